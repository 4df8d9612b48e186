/*
 * Follows the kernel's IPv4 address events on a thread of its own and drives the receiver login
 * from them. Run first looks at wlan0's current IPv4 addresses and logs in when a receiver address
 * is stored. It then opens the rtnetlink socket, sets listening_, and polls the socket together
 * with the wake pipe until Stop writes a byte. Each time the socket is readable, read_netlink
 * receives one datagram and DispatchNetlinkDatagram hands the messages it walks to msg_handler,
 * which picks out the address attributes with parse_rtattr. The stored pairing texts are read
 * through ReadPairingTexts, under the pairing-text lock each time.
 */
#include "linux/RV1126/common/IPNLHandler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "RERireza/BelongingsRecord.h"
#include "base/ifaddrscalls.h"
#include "base/logging.h"
#include "linux/RV1126/common/PairingState.h"
#include "linux/RV1126/common/ReceiverLogin.h"

namespace {

const char kRunName[] = "virtual void IPNLHandler::Run()";
const char kReadName[] =
    "int read_netlink(SOCKET, ScreenStreamerInstance*, int (*)(ScreenStreamerInstance*, "
    "sockaddr_nl*, nlmsghdr*))";
const char kWifiInterface[] = "wlan0";
// The address attributes msg_handler looks at: types 0 to 9.
const int kAddressAttributeMax = 9;
const size_t kDatagramMax = 4096;

struct PairingTexts {
  std::string ip;
  std::string name;
};

// Copies both texts while holding the pairing-text lock, so the address and the name come from the
// same moment even when another thread rewrites them.
PairingTexts ReadPairingTexts() {
  std::lock_guard<std::mutex> lock(PairingTextLock());
  return PairingTexts{sRX_IP, sRX_Name};
}

// Logs in to the stored receiver, blocking until the controller has done it.
void LoginToStoredReceiver(ScreenStreamerCalls* streamer) {
  BelongingsRecord record;
  FillReceiverLoginRecord(&record);
  streamer->Login(record);
}

}  // namespace

// Shared by every handler: each constructor overwrites it with its own controller.
ScreenStreamerCalls* IPNLHandler::m_Streamer = nullptr;

IPNLHandler::IPNLHandler(ScreenStreamerCalls* streamer)
    : m_Socket(-1), stop_(false), listening_(true, false) {
  m_Streamer = streamer;
  // The pipe is non-blocking so that Stop's write can never block. If the pipe cannot be made,
  // both ends become -1: the destructor then closes nothing and Run polls the socket alone.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
    wake_[0] = wake_[1] = -1;
}

IPNLHandler::~IPNLHandler() {
  Stop();
  for (int fd : wake_) {
    if (fd >= 0)
      close(fd);
  }
}

void IPNLHandler::Stop() {
  stop_ = true;
  if (wake_[1] >= 0) {
    const char byte = 1;
    // The result is ignored. If the pipe is already full, it is already readable, so poll wakes
    // either way.
    ssize_t ignored = write(wake_[1], &byte, 1);
    (void)ignored;
  }
  talk_base::Thread::Stop();
}

bool IPNLHandler::WaitUntilListening(int cms) {
  return listening_.Wait(cms);
}

uint32_t IPNLHandler::PortId() {
  sockaddr_nl address = {};
  socklen_t length = sizeof(address);
  const int fd = m_Socket.load();
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  return address.nl_pid;
}

void IPNLHandler::Run() {
  const PairingTexts stored = ReadPairingTexts();
  if (!stored.ip.empty()) {
    const talk_base::IfAddrsCalls& calls = talk_base::GetIfAddrsCalls();
    ifaddrs* list = nullptr;
    // A login is made for each IPv4 address found on wlan0; entries without an address or a name,
    // on other interfaces or of other families are skipped.
    if (calls.getifaddrs(&list) == 0) {
      for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_name || strcmp(entry->ifa_name, kWifiInterface) != 0 ||
            entry->ifa_addr->sa_family != AF_INET)
          continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                  sizeof(text));
        LOG(LS_INFO) << kRunName << ": " << text;
        LoginToStoredReceiver(m_Streamer);
        // Read again after the login, so the log shows the texts as they stand once it is done.
        const PairingTexts now = ReadPairingTexts();
        LOG(LS_INFO) << kRunName << ": " << now.name << " " << now.ip;
      }
      calls.freeifaddrs(list);
    }
  }

  m_Socket = open_netlink();
  // Set even when open_netlink returned -1, so waiters in WaitUntilListening are released; the
  // loop below is then skipped.
  listening_.Set();
  const int fd = m_Socket.load();
  while (fd != -1 && !stop_) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // With no pipe only the first entry is polled. The time-out of -1 waits until the socket or
    // the pipe is readable.
    const int n = poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    // Stop sets stop_ before writing to the pipe, so a wake by the pipe always finds stop_ already
    // true here.
    if (stop_)
      break;
    if (n < 0 && errno != EINTR)
      break;
    if (n > 0 && fds[0].revents)
      read_netlink(fd, m_Streamer, msg_handler);
  }
  // m_Socket goes back to -1 before the close, so PortId stops using the descriptor before it is
  // released.
  if (fd != -1) {
    m_Socket = -1;
    close(fd);
  }
}

SOCKET open_netlink() {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0)
    return -1;
  sockaddr_nl address = {};
  address.nl_family = AF_NETLINK;
  // A port id of 0 lets the kernel choose one; PortId reads it back with getsockname.
  address.nl_pid = 0;
  address.nl_groups = RTMGRP_IPV4_IFADDR;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
    LOG(LS_INFO) << "SOCKET open_netlink()"
                 << ": " << strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int read_netlink(SOCKET sock, ScreenStreamerCalls* streamer, NetlinkMessageHandler handler) {
  // Aligned for the message headers.
  alignas(nlmsghdr) char buffer[kDatagramMax];
  sockaddr_nl sender = {};
  socklen_t sender_length = sizeof(sender);
  ssize_t got;
  do {
    // MSG_DONTWAIT keeps this receive from blocking even on a blocking socket; an EINTR is
    // retried.
    got = recvfrom(sock, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender),
                   &sender_length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return 0;
    // ENOBUFS too: events were lost, and the next receive goes on with those that follow.
    LOG(LS_INFO) << kReadName << ": " << strerror(errno);
    return static_cast<int>(got);
  }
  // The sender as the kernel reports it; anything else is no netlink sender.
  if (sender_length != sizeof(sender) || sender.nl_family != AF_NETLINK) {
    sender = sockaddr_nl();
    // A port of UINT32_MAX is non-zero, so msg_handler ignores every message of such a datagram.
    sender.nl_pid = UINT32_MAX;
  }
  return DispatchNetlinkDatagram(buffer, static_cast<size_t>(got), &sender, streamer, handler);
}

int DispatchNetlinkDatagram(const void* data,
                            size_t size,
                            sockaddr_nl* sender,
                            ScreenStreamerCalls* streamer,
                            NetlinkMessageHandler handler) {
  const char* at = static_cast<const char*>(data);
  size_t remaining = size;
  while (remaining >= sizeof(nlmsghdr)) {
    nlmsghdr* msg = reinterpret_cast<nlmsghdr*>(const_cast<char*>(at));
    const size_t length = msg->nlmsg_len;
    // Example: with 100 bytes left, a length of 12 or of 120 ends the walk, so no message is read
    // past the datagram.
    if (length < sizeof(nlmsghdr) || length > remaining)
      break;
    if (msg->nlmsg_type == NLMSG_DONE)
      break;
    if (msg->nlmsg_type == NLMSG_ERROR)
      return -1;
    handler(streamer, sender, msg);
    const size_t step = NLMSG_ALIGN(length);
    // This check keeps the unsigned remainder from wrapping: with 100 bytes left, a 50-byte
    // message steps NLMSG_ALIGN(50) = 52 and leaves 48, while a last message of 98 bytes steps 100
    // and ends the walk.
    if (step >= remaining)
      break;
    at += step;
    remaining -= step;
  }
  return 0;
}

int msg_handler(ScreenStreamerCalls* streamer, sockaddr_nl* sender, nlmsghdr* msg) {
  if (sender->nl_pid != 0) {
    LOG(LS_VERBOSE) << "msg_handler: message from port " << sender->nl_pid << " ignored";
    return 0;
  }
  if (msg->nlmsg_type != RTM_NEWADDR && msg->nlmsg_type != RTM_DELADDR)
    return 0;
  // 16 bytes of netlink header plus the 8-byte ifaddrmsg give 24; the attributes take the rest of
  // nlmsg_len.
  const size_t header = NLMSG_LENGTH(sizeof(ifaddrmsg));
  if (msg->nlmsg_len < header)
    return 0;
  // Zeroed here because parse_rtattr never clears entries, so any attribute that is absent stays
  // null.
  rtattr* tb[kAddressAttributeMax + 1] = {};
  ifaddrmsg* address = static_cast<ifaddrmsg*>(NLMSG_DATA(msg));
  parse_rtattr(tb, kAddressAttributeMax, IFA_RTA(address),
               static_cast<int>(msg->nlmsg_len - header));

  // The label's data need not be terminated within its attribute.
  char name[IF_NAMESIZE + 1] = "na";
  if (rtattr* label = tb[IFA_LABEL]) {
    size_t payload = RTA_PAYLOAD(label);
    if (payload > IF_NAMESIZE)
      payload = IF_NAMESIZE;
    memcpy(name, RTA_DATA(label), payload);
    name[payload] = '\0';
  }

  if (msg->nlmsg_type == RTM_NEWADDR) {
    if (strcmp(name, kWifiInterface) != 0)
      return 0;
    LOG(LS_INFO) << "RTM_NEWADDR " << name;
    if (!ReadPairingTexts().ip.empty()) {
      LoginToStoredReceiver(streamer);
      const PairingTexts now = ReadPairingTexts();
      LOG(LS_INFO) << now.name << " " << now.ip;
    } else {
      streamer->StartDiscovery();
    }
  } else {
    LOG(LS_INFO) << "RTM_DELADDR " << name;
  }
  return 0;
}

void parse_rtattr(rtattr* tb[], int max, rtattr* rta, int len) {
  while (len >= static_cast<int>(sizeof(rtattr)) && rta->rta_len >= sizeof(rtattr) &&
         rta->rta_len <= len) {
    if (rta->rta_type <= max)
      tb[rta->rta_type] = rta;
    // An attribute's length is rounded up to 4 bytes. Example: with len 20 and rta_len 5, the step
    // is 8 and 12 bytes remain. With len 6 and rta_len 5, len becomes -2 and the loop ends.
    const int step = static_cast<int>(RTA_ALIGN(rta->rta_len));
    len -= step;
    rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(rta) + step);
  }
}
