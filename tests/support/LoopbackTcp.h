// A TCP listener on a free port of 127.0.0.1 for tests, and the reads a test needs of what it
// accepted: exact byte counts with a time-out. Connections wait in the backlog until accepted.
#ifndef TESTS_SUPPORT_LOOPBACKTCP_H_
#define TESTS_SUPPORT_LOOPBACKTCP_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace pmtest {

class LoopbackTcpListener {
 public:
  LoopbackTcpListener();
  ~LoopbackTcpListener();
  LoopbackTcpListener(const LoopbackTcpListener&) = delete;
  LoopbackTcpListener& operator=(const LoopbackTcpListener&) = delete;

  uint16_t port() const { return port_; }

  // The next connection, waiting up to |ms|; -1 when none came. The caller closes it.
  int Accept(int ms);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Reads exactly |count| bytes from |fd| into |out|, each wait up to |ms|. False on time-out,
// end of stream or error (what was read stays in |out|).
bool ReadExactly(int fd, size_t count, std::string* out, int ms);

}  // namespace pmtest

#endif  // TESTS_SUPPORT_LOOPBACKTCP_H_
