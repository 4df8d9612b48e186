// Helpers of the socket tests: loopback connections made with plain system
// calls, a fault-injecting table for the socket-call seam, and a log sink
// that can be waited on.

#ifndef TESTS_SUPPORT_NET_SOCKETTESTUTIL_H_
#define TESTS_SUPPORT_NET_SOCKETTESTUTIL_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "base/criticalsection.h"
#include "base/event.h"
#include "base/logging.h"
#include "common/PMSocketCalls.h"

namespace sockettest {

// Generous bound for anything a test waits for (qemu is slow).
const int kEventTimeoutMs = 20000;

sockaddr_in Loopback(int port);

// A blocking listening TCP socket on 127.0.0.1 with a kernel-chosen port.
class Listener {
 public:
  Listener();
  ~Listener();
  int port() const { return port_; }
  int fd() const { return fd_; }
  // Blocks until a connection arrives; the caller owns the descriptor.
  int Accept();

 private:
  int fd_;
  int port_;
};

// A connected pair of blocking TCP descriptors over loopback; the caller
// owns both.
void TcpPair(int* client, int* server);

void SetNoDelay(int fd);

// Writes all of `data` on a blocking descriptor.
bool WriteAll(int fd, const void* data, size_t len);

// Writes all of the `count` parts on a blocking descriptor, past short writes; the parts'
// entries are advanced over what went.
bool WritevAll(int fd, iovec* parts, int count);

// Reads exactly `len` bytes from a blocking descriptor; fewer at the end.
size_t ReadAll(int fd, void* buf, size_t len);

// A scripted fault for one call on one descriptor (-1: any descriptor).
struct Fault {
  enum Call { RECV, SEND, SELECT };
  Call call;
  int fd;
  int error;   // non-zero: the call fails with this errno
  size_t cap;  // else: the call moves at most this many bytes
};

// The fault-injecting table. Faults are consumed in order, one per matching
// call; calls without a fault go to the system. Install with Install(),
// always paired with Uninstall() (the fixtures do it).
class FaultCalls {
 public:
  static void Install();
  static void Uninstall();

  static void Add(Fault::Call call, int fd, int error, size_t cap = 0);
  static void Reset();
  static size_t Pending();
  // Counters of select calls made through the seam.
  static std::atomic<int>& select_calls();
  static std::atomic<int>& select_timeouts();
  static std::atomic<int>& send_calls();
  // When positive, every new socket() descriptor is moved to this number or
  // above (to test descriptors select cannot hold).
  static std::atomic<int>& socket_fd_floor();
  // Set (when not null) just before every select: "a wait is under way".
  static std::atomic<talk_base::Event*>& on_select();
  // Runs `f` once, on the selecting thread, when the next select has its sets
  // filled and is about to reach the system.
  static void BeforeNextSelect(std::function<void()> f);

 private:
  static bool Take(Fault::Call call, int fd, Fault* out);
  static ssize_t Recv(int fd, void* buf, size_t len, int flags);
  static int Socket(int domain, int type, int protocol);
  static ssize_t Send(int fd, const void* buf, size_t len, int flags);
  static int Select(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* tv);
  static PMSocketCalls Make();
};

// A log sink that keeps the lines and lets a test wait for one containing a
// text. Any thread may log into it.
class LogCapture : private std::streambuf {
 public:
  explicit LogCapture(talk_base::LoggingSeverity sev = talk_base::LS_VERBOSE);
  ~LogCapture() override;

  // Set the text that WaitFor waits for (before it can appear).
  void Watch(const std::string& text);
  bool WaitFor(int ms = kEventTimeoutMs) { return found_.Wait(ms); }
  int Count(const std::string& text);
  std::vector<std::string> Lines();

 private:
  int overflow(int c) override;

  std::ostream stream_;
  // A lock whose destruction the thread sanitizer sees: a std::mutex on the stack is never
  // destroyed as far as it knows, and a later lock at the same address inherits its lock order.
  talk_base::CriticalSection mu_;
  std::string current_;
  std::vector<std::string> lines_;
  std::string watch_;
  talk_base::Event found_;
};

}  // namespace sockettest

#endif  // TESTS_SUPPORT_NET_SOCKETTESTUTIL_H_
