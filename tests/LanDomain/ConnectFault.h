// Refuses a chosen connect to a peer's ports behind the socket-call seam, counting the
// connects made to them: shared by the tests of the set-ups that open plain connections beside
// a peer's port (the unicast group's members and the LAN domain's older client).
#ifndef TESTS_LANDOMAIN_CONNECTFAULT_H_
#define TESTS_LANDOMAIN_CONNECTFAULT_H_

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>
#include <vector>

#include "common/PMSocketCalls.h"

namespace channeltest {

// Counts the connects to one port pair behind the socket-call seam and refuses the one of a
// given number (0 first; -1 none).
class ConnectFault {
 public:
  ConnectFault(int port, int fail_at) : port_(port), fail_at_(fail_at) {
    Current() = this;
    calls_ = PMSystemSocketCalls();
    calls_.connect = &Connect;
    PMSetSocketCalls(&calls_);
  }
  ~ConnectFault() {
    PMSetSocketCalls(NULL);
    Current() = NULL;
  }
  // The offsets from the peer's port of the connects made, in order.
  std::vector<int> offsets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return offsets_;
  }

 private:
  static ConnectFault*& Current() {
    static ConnectFault* current = NULL;
    return current;
  }
  static int Connect(int fd, const sockaddr* addr, socklen_t len) {
    ConnectFault* self = Current();
    const int port = ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port);
    if (port > self->port_ && port <= self->port_ + 2) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->offsets_.push_back(port - self->port_);
      if (static_cast<int>(self->offsets_.size()) - 1 == self->fail_at_) {
        errno = ECONNREFUSED;
        return -1;
      }
    }
    return PMSystemSocketCalls().connect(fd, addr, len);
  }

  const int port_;
  const int fail_at_;
  PMSocketCalls calls_;
  std::mutex mutex_;
  std::vector<int> offsets_;
};

}  // namespace channeltest

#endif  // TESTS_LANDOMAIN_CONNECTFAULT_H_
