/*
 * Swaps the library's socket calls for static hooks that record what the code under test does:
 * sockets opened and closed, int-sized SOL_SOCKET options, and each sendto's destination, flags
 * and bytes. Sends either go out for real or return scripted results. The constructor installs the
 * table and the destructor withdraws it. UdpReceiver binds a real datagram socket and reports each
 * datagram's source and, through IP_PKTINFO, its destination address.
 */
#include "tests/support/lan/LanUdpTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace udptest {

// The hooks are plain functions, so they reach the live recorder only through this pointer; just
// one recorder can be in effect at a time.
SendRecorder* SendRecorder::current_ = NULL;

SendRecorder::SendRecorder(bool forward) : forward_(forward) {
  current_ = this;
  // The table starts from the system calls, so every entry not replaced below keeps its normal
  // behaviour.
  table_ = PMSystemSocketCalls();
  table_.socket = &Socket;
  table_.sendto = &SendTo;
  table_.setsockopt = &SetSockOpt;
  table_.close = &Close;
  PMSetSocketCalls(&table_);
}

SendRecorder::~SendRecorder() {
  // The table is withdrawn before current_ is cleared, since the hooks dereference current_.
  PMSetSocketCalls(NULL);
  current_ = NULL;
}

std::vector<Sent> SendRecorder::sent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

std::vector<std::string> SendRecorder::destinations() {
  std::vector<std::string> out;
  for (const Sent& s : sent())
    out.push_back(s.to);
  return out;
}

// Returns the first recorded value for |name|, or -1 if it was never set; later settings of the
// same option are not returned here.
int SendRecorder::option(int name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& o : options_) {
    if (o.first == name)
      return o.second;
  }
  return -1;
}

int SendRecorder::opened() {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

int SendRecorder::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

int SendRecorder::Socket(int domain, int type, int protocol) {
  // This simulates descriptor exhaustion; only sockets actually opened are counted.
  if (current_->fail_socket_) {
    errno = EMFILE;
    return -1;
  }
  const int fd = ::socket(domain, type, protocol);
  std::lock_guard<std::mutex> lock(current_->mutex_);
  if (fd >= 0)
    ++current_->opened_;
  return fd;
}

int SendRecorder::Close(int fd) {
  {
    std::lock_guard<std::mutex> lock(current_->mutex_);
    // Every close is counted, even one that fails.
    ++current_->closed_;
  }
  return ::close(fd);
}

int SendRecorder::SetSockOpt(int fd, int level, int name, const void* value, socklen_t len) {
  // Only int-sized SOL_SOCKET options are recorded; all calls are still passed through to the
  // system.
  if (level == SOL_SOCKET && len == sizeof(int)) {
    std::lock_guard<std::mutex> lock(current_->mutex_);
    current_->options_.emplace_back(name, *static_cast<const int*>(value));
  }
  return ::setsockopt(fd, level, name, value, len);
}

ssize_t SendRecorder::SendTo(int fd,
                             const void* buf,
                             size_t len,
                             int flags,
                             const sockaddr* addr,
                             socklen_t alen) {
  SendRecorder* self = current_;
  Sent s;
  s.fd = fd;
  // The destination is read as IPv4 and recorded before anything is decided, so sends that fail
  // are recorded too.
  const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(addr);
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
  s.to = text;
  s.port = ntohs(in->sin_port);
  s.flags = flags;
  s.bytes.assign(static_cast<const unsigned char*>(buf),
                 static_cast<const unsigned char*>(buf) + len);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->sent_.push_back(s);
  if (self->forward_)
    return PMSystemSocketCalls().sendto(fd, buf, len, flags, addr, alen);
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  // Scripted results are used in order, then the full length is reported. With results_ {-1}, the
  // first send returns -1 and the second returns len.
  if (self->next_ < self->results_.size())
    return self->results_[self->next_++];
  return static_cast<ssize_t>(len);
}

UdpReceiver::UdpReceiver(const char* address, int port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
  const int on = 1;
  // IP_PKTINFO makes recvmsg report each datagram's destination address, which Receive puts in
  // |to|.
  setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  socklen_t len = sizeof(a);
  // getsockname reads back the port actually bound, which is the system's choice when |port| is 0.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

UdpReceiver::~UdpReceiver() {
  ::close(fd_);
}

bool UdpReceiver::Receive(Received* out, int ms) {
  pollfd p = {fd_, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0)
    return false;
  // One datagram per call; anything beyond 2048 bytes is cut off.
  unsigned char buf[2048];
  char control[256];
  sockaddr_in from = {};
  iovec iov = {buf, sizeof(buf)};
  msghdr msg = {};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof(from);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  const ssize_t n = recvmsg(fd_, &msg, 0);
  if (n < 0)
    return false;
  out->bytes.assign(buf, buf + n);
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
  out->from = text;
  // |to| stays empty when no IP_PKTINFO control message came with the datagram.
  out->to.clear();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      memcpy(&info, CMSG_DATA(c), sizeof(info));
      inet_ntop(AF_INET, &info.ipi_addr, text, sizeof(text));
      out->to = text;
    }
  }
  return true;
}

}  // namespace udptest
