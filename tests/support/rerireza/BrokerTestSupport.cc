/*
 * Byte helpers for the broker's packet tables, a peer thread that serves one request on a loopback
 * port, and fake domain, group and reception objects. The fakes log each call to a CallLog, hand
 * out the hub and types a test set, and open authentication channels as real loopback connections
 * through ChannelMaker.
 */
#include "tests/support/rerireza/BrokerTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace brokertest {

// Most significant byte first: 0x1234 gives {0x12, 0x34}.
Bytes BE16(uint16_t v) {
  return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes BE32(uint32_t v) {
  return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Least significant byte first: 0x01020304 gives {0x04, 0x03, 0x02, 0x01}.
Bytes LE32(uint32_t v) {
  return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 24)};
}

Bytes Raw(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Six bytes: type high and low, major, minor, length high and low; Header(0x0102, 1, 0, 8) gives
// 01 02 01 00 00 08, the layout Serve reads the body length from.
Bytes Header(uint16_t type, uint8_t major, uint8_t minor, uint16_t length) {
  return authtest::Cat({BE16(type), Bytes{major, minor}, BE16(length)});
}

// Lower-case hex without prefix or padding, so 255 logs as "ff".
std::string Hex32(uint32_t v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

bool WaitReadable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  // poll gives 1 only when the descriptor is ready; a time-out (0) or an error (-1) both give
  // false.
  return poll(&p, 1, kWaitMs) == 1;
}

Bytes ReadToEnd(int fd) {
  Bytes all;
  uint8_t chunk[4096];
  // Each chunk may wait up to kWaitMs; the loop ends on the peer's close (recv of 0), an error, or
  // that much silence.
  while (WaitReadable(fd)) {
    ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0)
      break;
    all.insert(all.end(), chunk, chunk + n);
  }
  return all;
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = sockettest::Loopback(port);
  // A failed connect closes the new descriptor, so the caller only ever gets a connected one or
  // -1.
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

ScriptedPeer::ScriptedPeer(const Bytes& reply) : reply_(reply) {
  // The pipe lets the destructor wake Serve; without it the peer could not stop.
  if (pipe(stop_) != 0)
    abort();
  // The thread starts in the body, so every member it uses is already built.
  thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer() {
  char c = 1;
  // The byte wakes Serve while it still waits for a connection; after the request was served it
  // just stays in the pipe.
  ssize_t n = write(stop_[1], &c, 1);
  (void)n;
  thread_.join();
  close(stop_[0]);
  close(stop_[1]);
}

Bytes ScriptedPeer::Request() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits at most kWaitMs; on a time-out it returns what request_ holds, empty unless the peer
  // served.
  done_cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return done_; });
  return request_;
}

void ScriptedPeer::Serve() {
  pollfd p[2] = {{listener_.fd(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
  // Anything but the listener alone being ready (the stop byte, both ready, a time-out) ends the
  // peer with an empty request.
  if (poll(p, 2, kWaitMs) != 1 || !(p[0].revents & POLLIN))
    return Finish(Bytes());
  const int fd = listener_.Accept();
  Bytes request(6);
  // A header shorter than six bytes means the client closed early; the request then keeps only the
  // bytes that came.
  size_t got = WaitReadable(fd) ? sockettest::ReadAll(fd, request.data(), 6) : 0;
  request.resize(got);
  if (got == 6) {
    // The body length is header bytes 4 and 5, big-endian: 00 0A reads ten more bytes, and a short
    // read trims the body to what arrived.
    Bytes body((request[4] << 8) | request[5]);
    body.resize(sockettest::ReadAll(fd, body.data(), body.size()));
    request.insert(request.end(), body.begin(), body.end());
  }
  // An empty reply makes the peer close without answering.
  if (!reply_.empty())
    sockettest::WriteAll(fd, reply_.data(), reply_.size());
  close(fd);
  // Finish comes after the close, so Request returns only once the client's side has been closed.
  Finish(request);
}

void ScriptedPeer::Finish(const Bytes& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  request_ = request;
  done_ = true;
  done_cv_.notify_all();
}

PMStream* ChannelMaker::Make() {
  // A port of 0 stands for a peer that cannot be reached: no channel.
  if (port == 0)
    return nullptr;
  const int fd = ConnectLoopback(port);
  if (fd < 0)
    return nullptr;
  // The hook sees the raw descriptor before the stream wraps it.
  if (on_channel)
    on_channel(fd);
  return new PMLanStream(new PMSocket(&manager_, fd));
}

PMStream* BrokerDomain::GetPeerAuthChannel(BelongingsRecord& peer, int timeout_ms) {
  log_->Add("GetPeerAuthChannel:" + peer.IP + ":" + std::to_string(timeout_ms));
  return channels.Make();
}

PMStreamHub* BrokerDomain::SetupChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& got) {
  log_->Add("SetupChannels:" + Hex32(wanted));
  got = obtained;
  return hub;
}

PMStreamHub* BrokerDomain::OpenHostChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& got) {
  log_->Add("OpenHostChannels:" + Hex32(wanted));
  got = obtained;
  return hub;
}

PMStreamHub* BrokerDomain::SetupChannels(uint32_t port,
                                         PMStreamTypeFlag wanted,
                                         PMStreamTypeFlag& got,
                                         int token,
                                         int* error) {
  log_->Add("SetupChannels:" + std::to_string(port) + ":" + Hex32(wanted) + ":" +
            std::to_string(token));
  got = obtained;
  // Error 8 is set only when there is no hub and the caller gave a place for it; otherwise |error|
  // is left alone.
  if (!hub && error)
    *error = 8;
  return hub;
}

PMStreamHub* BrokerDomain::OpenHostChannels(PMStreamTypeFlag wanted,
                                            PMStreamTypeFlag& got,
                                            int token) {
  log_->Add("OpenHostChannels:" + Hex32(wanted) + ":" + std::to_string(token));
  got = obtained;
  return hub;
}

buzz::XmlElement* BrokerDomain::GetChannelInfo() {
  buzz::XmlElement* info = new buzz::XmlElement(buzz::QName("ChannelInfo"));
  info->SetAttr(buzz::QName("VideoPort"), "7000");
  info->SetAttr(buzz::QName("AudioPort"), "7001");
  return info;
}

PMStream* BrokerGroup::GetAuthChannel() {
  log_->Add("Group.GetAuthChannel");
  return channels.Make();
}

PMStreamHub* BrokerGroup::SetupChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& got) {
  log_->Add("Group.SetupChannels:" + Hex32(wanted));
  got = obtained;
  return hub;
}

void LoggingReception::Start() {
  log_->Add("Reception.Start");
}

void LoggingReception::Stop() {
  log_->Add("Reception.Stop");
}

}  // namespace brokertest
