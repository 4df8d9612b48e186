// What the HID benchmarks share: one loopback connection that every run of a program uses, and
// the raw loop's blocking read of one whole 20-byte record.
#ifndef BENCH_HIDRECORDLOOP_H_
#define BENCH_HIDRECORDLOOP_H_

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

#include "PMDesktop/HIDEvent.h"
#include "tests/support/net/socket_test_util.h"

namespace hidbench {

// The peer's (writing) end and the reading end.
struct Connection {
  int writer = -1;
  int reader = -1;
  Connection() {
    sockettest::TcpPair(&writer, &reader);
    sockettest::SetNoDelay(writer);
    sockettest::SetNoDelay(reader);
  }
};

inline Connection& Shared() {
  static Connection c;
  return c;
}

// Reads one whole record from |fd| (blocking or not); false when the stream ends or fails.
inline bool RawRead(int fd, HIDEvent* ev) {
  char* p = reinterpret_cast<char*>(ev);
  size_t got = 0;
  while (got < sizeof(*ev)) {
    const ssize_t n = recv(fd, p + got, sizeof(*ev) - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0)
      return false;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return false;
    pollfd pfd = {fd, POLLIN, 0};
    poll(&pfd, 1, -1);
  }
  return true;
}

}  // namespace hidbench

#endif  // BENCH_HIDRECORDLOOP_H_
