/*
 * Finds the server's current address by broadcast. UpdateServerIP waits until a request has gone
 * out, then in each cycle broadcasts the discovery word with the stored MAC and waits up to 1 s
 * for an answer. handle_discovery_reply checks that answer and stores a changed address through
 * update_server_data. Every wait either checks sDoAbort or polls the abort descriptor, so a
 * shutdown ends the thread within about a second.
 */
#include "capture-server/discovery.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "capture-server/net_config.h"
#include "capture-server/quenlow_clock.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/server_address.h"
#include "capture-server/socket_seam.h"

namespace {

constexpr char kDiscoveryWord[] = "vkt880_multicast";
// Caps the sent text; a stored MAC long enough to pass this is cut at the end.
constexpr size_t kMaxDiscoveryText = 144;
constexpr int kReceiveWaitMs = 1000;
constexpr int kSleepStepMs = 100;

// Sleeps |ms| on the clock in steps, so that sDoAbort ends it early; false when it did.
bool sleep_unless_abort(int ms) {
  for (int slept = 0; slept < ms; slept += kSleepStepMs) {
    if (sDoAbort)
      return false;
    // Example: ms 250 sleeps 100, 100, then 50.
    quenlow::SleepMs(kSleepStepMs < ms - slept ? kSleepStepMs : ms - slept);
  }
  return !sDoAbort;
}

}  // namespace

DiscoveryAnswer handle_discovery_reply(const char* data, size_t length, const sockaddr_in& from) {
  // One byte larger than the copy limit and zeroed, so the text always ends; an embedded NUL ends
  // it early.
  char buffer[kDiscoveryReplyBytes + 1] = {};
  memcpy(buffer, data, length < kDiscoveryReplyBytes ? length : kDiscoveryReplyBytes);
  quenlow_log("recv data len is %d\n", static_cast<int>(length));
  const std::string text(buffer);
  // The text splits at the first "[m]" into the MAC before it and the address after it.
  const size_t mark = text.find("[m]");
  if (mark == std::string::npos)
    return DiscoveryAnswer::kIgnored;
  const std::string mac = text.substr(0, mark);
  const std::string ip = text.substr(mark + 3);
  quenlow_log("recv_buf is %s\n", buffer);
  quenlow_log("mac[%s] ip[%s]\n", mac.c_str(), ip.c_str());
  quenlow_log("mac_len[%d] ip_len[%d]\n", static_cast<int>(mac.size()),
              static_cast<int>(ip.size()));
  if (mac != server_mac_copy())
    return DiscoveryAnswer::kIgnored;
  in_addr announced;
  // inet_pton rejects trailing characters such as a newline, so the part after "[m]" must be
  // exactly a dotted IPv4 address.
  if (inet_pton(AF_INET, ip.c_str(), &announced) != 1) {
    quenlow_log("recv ip %s is no IPv4 address\n", ip.c_str());
    return DiscoveryAnswer::kIgnored;
  }
  // Both values are in network order; the datagram's sender must be the host it announces.
  if (announced.s_addr != from.sin_addr.s_addr) {
    char sender[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &from.sin_addr, sender, sizeof(sender));
    quenlow_log("recv answer for %s from %s refused\n", ip.c_str(), sender);
    return DiscoveryAnswer::kIgnored;
  }
  quenlow_log("recv mac equals SERVERMAC_buf\n");
  const std::string stored = server_ip_copy();
  // Compared as text with the stored address.
  if (ip == stored)
    return DiscoveryAnswer::kSame;
  quenlow_log("recv ip is not equal to  SERVERIP_buf\n");
  quenlow_log("recv ip=%s,SERVERIP_buf=%s\n", ip.c_str(), stored.c_str());
  update_server_data(mac.c_str(), ip.c_str());
  return DiscoveryAnswer::kUpdated;
}

void UpdateServerIP() {
  quenlow_log("UpdateServerIP start\n");
  // The first request that went out shows that the network is up.
  while (!udp_send_ok) {
    if (!sleep_unless_abort(1000))
      return;
  }
  const int fd = quenlow::SeamSocket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    quenlow_log("create socket error\n");
    return;
  }
  const int on = 1;
  // Without SO_BROADCAST, sending to a broadcast address fails.
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  // Read once, so a later change of port or broadcast address is not seen by this run.
  const quenlow::NetConfig config = quenlow::GetNetConfig();
  // Every cycle goes to the broadcast address; answers are received into a record of their own.
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(config.discoveryPort);
  inet_pton(AF_INET, config.broadcastAddress.c_str(), &to.sin_addr);
  while (!sDoAbort) {
    // Seeded from whole seconds in each cycle; the draw is 0 to 5, and 0 is lifted to 1, giving 1
    // to 5 s.
    unsigned int seed = static_cast<unsigned int>(get_time_us() / 1000000);
    int delay = rand_r(&seed) % 6;
    if (delay == 0)
      delay = 1;
    quenlow_log("rand time %d\n", delay);
    if (!sleep_unless_abort(delay * 1000))
      break;
    std::string data = std::string(kDiscoveryWord) + "," + server_mac_copy();
    if (data.size() > kMaxDiscoveryText)
      data.resize(kMaxDiscoveryText);
    quenlow_log("mcast string=%s,strlen(data)=%d\n", data.c_str(), static_cast<int>(data.size()));
    // The result is only logged; after a failed send the loop still waits for an answer.
    const ssize_t ret = quenlow::SeamSendTo(fd, data.data(), data.size(), 0,
                                            reinterpret_cast<sockaddr*>(&to), sizeof(to));
    quenlow_log("send ret=%d,send buff %s\n", static_cast<int>(ret), data.c_str());
    pollfd fds[2] = {{fd, POLLIN, 0}, {abort_wake_fd(), POLLIN, 0}};
    // A timeout, an error or an abort wake loops back, where the while condition sees sDoAbort.
    if (poll(fds, 2, kReceiveWaitMs) <= 0 || !(fds[0].revents & POLLIN))
      continue;
    char buffer[kDiscoveryReplyBytes];
    sockaddr_in from = {};
    socklen_t fromLength = sizeof(from);
    // MSG_DONTWAIT keeps the read from blocking; an answer longer than the buffer is cut to 150
    // bytes.
    const ssize_t received = recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received <= 0)
      continue;
    // Any accepted answer, same or new, ends discovery; ignored answers keep the cycle going.
    if (handle_discovery_reply(buffer, static_cast<size_t>(received), from) !=
        DiscoveryAnswer::kIgnored)
      break;
  }
  close(fd);
}
