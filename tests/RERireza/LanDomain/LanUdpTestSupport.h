// Shared by the tests of the LAN domain's datagram senders: a recorder behind the socket-call
// seam that notes every datagram sent (and really sends it only where the test allows: inside
// a namespace of its own), and a UDP receiver that reports each datagram's destination address.
#ifndef TESTS_RERIREZA_LANDOMAIN_LANUDPTESTSUPPORT_H_
#define TESTS_RERIREZA_LANDOMAIN_LANUDPTESTSUPPORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/PMSocketCalls.h"

namespace udptest {

typedef std::vector<unsigned char> Bytes;

// Generous bound for anything a test waits for: qemu and the sanitizers are slow, and a python3
// helper started in a namespace took up to 17 s to come up on a busy machine.
const int kWaitMs = 60000;

struct Sent {
  int fd;
  std::string to;  // dotted destination address
  int port;
  int flags;
  Bytes bytes;
};

// Installed while it lives (one at a time). Without |forward| nothing leaves the process: each
// send answers with the next of the results set (the length when none is left) and socket()
// answers -1 after FailSocket. With |forward| the sends are real, through the system's calls,
// which refuse what the test did not declare (common/PMTestSubnets.h); use it only inside a
// namespace of the test.
class SendRecorder {
 public:
  explicit SendRecorder(bool forward) : forward_(forward) {
    current_ = this;
    table_ = PMSystemSocketCalls();
    table_.socket = &Socket;
    table_.sendto = &SendTo;
    table_.setsockopt = &SetSockOpt;
    table_.close = &Close;
    PMSetSocketCalls(&table_);
  }
  ~SendRecorder() {
    PMSetSocketCalls(NULL);
    current_ = NULL;
  }
  SendRecorder(const SendRecorder&) = delete;
  SendRecorder& operator=(const SendRecorder&) = delete;

  void FailSocket() { fail_socket_ = true; }
  void SetResults(const std::vector<int>& results) { results_ = results; }

  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<std::string> destinations() {
    std::vector<std::string> out;
    for (const Sent& s : sent())
      out.push_back(s.to);
    return out;
  }
  // The value set for |name| at level SOL_SOCKET, or -1 when it was not set.
  int option(int name) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& o : options_) {
      if (o.first == name)
        return o.second;
    }
    return -1;
  }
  int opened() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }
  int closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 private:
  static int Socket(int domain, int type, int protocol) {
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
  static int Close(int fd) {
    {
      std::lock_guard<std::mutex> lock(current_->mutex_);
      ++current_->closed_;
    }
    return ::close(fd);
  }
  static int SetSockOpt(int fd, int level, int name, const void* value, socklen_t len) {
    if (level == SOL_SOCKET && len == sizeof(int)) {
      std::lock_guard<std::mutex> lock(current_->mutex_);
      current_->options_.emplace_back(name, *static_cast<const int*>(value));
    }
    return ::setsockopt(fd, level, name, value, len);
  }
  static ssize_t SendTo(int fd,
                        const void* buf,
                        size_t len,
                        int flags,
                        const sockaddr* addr,
                        socklen_t alen) {
    SendRecorder* self = current_;
    Sent s;
    s.fd = fd;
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
    if (self->next_ < self->results_.size())
      return self->results_[self->next_++];
    return static_cast<ssize_t>(len);
  }

  static SendRecorder* current_;
  const bool forward_;
  PMSocketCalls table_;
  bool fail_socket_ = false;
  std::vector<int> results_;
  size_t next_ = 0;
  std::mutex mutex_;  // the sender may run on a thread of its own
  std::vector<Sent> sent_;
  std::vector<std::pair<int, int>> options_;
  int opened_ = 0;
  int closed_ = 0;
};

inline SendRecorder* SendRecorder::current_ = NULL;

struct Received {
  std::string to;    // the datagram's destination address
  std::string from;  // the sender's address
  Bytes bytes;
};

// A UDP socket on |address| and |port| (the system picks the port when it is 0) that reports
// where each datagram was sent. Made on the thread whose network it listens on.
class UdpReceiver {
 public:
  explicit UdpReceiver(const char* address = "0.0.0.0", int port = 0)
      : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    const int on = 1;
    setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpReceiver() { ::close(fd_); }
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }

  // The next datagram, waiting at most |ms|; false when none came.
  bool Receive(Received* out, int ms = kWaitMs) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
      return false;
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

 private:
  int fd_;
  bool ok_;
  int port_ = 0;
};

}  // namespace udptest

#endif  // TESTS_RERIREZA_LANDOMAIN_LANUDPTESTSUPPORT_H_
