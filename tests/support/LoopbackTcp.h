// A TCP listener on a free port of 127.0.0.1 for tests, and the reads a test needs of what it
// accepted: exact byte counts with a time-out. Connections wait in the backlog until accepted.
#ifndef TESTS_SUPPORT_LOOPBACKTCP_H_
#define TESTS_SUPPORT_LOOPBACKTCP_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace pmtest {

class LoopbackTcpListener {
 public:
  LoopbackTcpListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(local);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
        listen(fd_, 16) == 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0)
      port_ = ntohs(local.sin_port);
  }
  ~LoopbackTcpListener() {
    if (fd_ >= 0)
      close(fd_);
  }
  LoopbackTcpListener(const LoopbackTcpListener&) = delete;
  LoopbackTcpListener& operator=(const LoopbackTcpListener&) = delete;

  uint16_t port() const { return port_; }

  // The next connection, waiting up to |ms|; -1 when none came. The caller closes it.
  int Accept(int ms) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
      return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Reads exactly |count| bytes from |fd| into |out|, each wait up to |ms|. False on time-out,
// end of stream or error (what was read stays in |out|).
inline bool ReadExactly(int fd, size_t count, std::string* out, int ms) {
  char chunk[65536];
  while (count > 0) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
      return false;
    const ssize_t n = read(fd, chunk, count < sizeof(chunk) ? count : sizeof(chunk));
    if (n <= 0)
      return false;
    out->append(chunk, static_cast<size_t>(n));
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace pmtest

#endif  // TESTS_SUPPORT_LOOPBACKTCP_H_
