/*
 * Binds a listening socket to port 0 of the loopback address, reads back the port the system
 * chose, and reads accepted streams with poll-bounded reads.
 */
#include "tests/support/LoopbackTcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pmtest {

LoopbackTcpListener::LoopbackTcpListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(local);
  // Any failed step leaves port_ at 0.
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
      listen(fd_, 16) == 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0)
    port_ = ntohs(local.sin_port);
}

LoopbackTcpListener::~LoopbackTcpListener() {
  if (fd_ >= 0)
    close(fd_);
}

int LoopbackTcpListener::Accept(int ms) {
  pollfd p = {fd_, POLLIN, 0};
  if (poll(&p, 1, ms) != 1)
    return -1;
  return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

bool ReadExactly(int fd, size_t count, std::string* out, int ms) {
  char chunk[65536];
  while (count > 0) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
      return false;
    // Reads no more than is still owed, so bytes past |count| stay in the socket; each poll waits
    // up to |ms| afresh.
    const ssize_t n = read(fd, chunk, count < sizeof(chunk) ? count : sizeof(chunk));
    if (n <= 0)
      return false;
    out->append(chunk, static_cast<size_t>(n));
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace pmtest
