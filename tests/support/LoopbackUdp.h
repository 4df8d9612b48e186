// A UDP socket on 127.0.0.x for tests: a free port, sends, and bounded receives.
#ifndef TESTS_SUPPORT_LOOPBACKUDP_H_
#define TESTS_SUPPORT_LOOPBACKUDP_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace pmtest {

class LoopbackUdp {
 public:
  // Bound to |address| (a 127.x.y.z address), port 0: the system picks a free one.
  explicit LoopbackUdp(const char* address = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0) {
      socklen_t length = sizeof(local);
      getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
      port_ = ntohs(local.sin_port);
    }
  }
  ~LoopbackUdp() {
    if (fd_ >= 0)
      close(fd_);
  }
  LoopbackUdp(const LoopbackUdp&) = delete;
  LoopbackUdp& operator=(const LoopbackUdp&) = delete;

  uint16_t port() const { return port_; }
  int fd() const { return fd_; }

  bool SendTo(uint16_t port, const std::string& bytes, const char* address = "127.0.0.1") {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address, &to.sin_addr);
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof(to)) == static_cast<ssize_t>(bytes.size());
  }

  // The next datagram within |ms|; false on time-out.
  bool Receive(std::string* bytes, int ms) {
    pollfd pfd = {fd_, POLLIN, 0};
    if (poll(&pfd, 1, ms) != 1)
      return false;
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n < 0)
      return false;
    bytes->assign(buffer, static_cast<size_t>(n));
    return true;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_LOOPBACKUDP_H_
