// Helpers of the socket tests: loopback connections made with plain system
// calls, a fault-injecting table for the socket-call seam, and a log sink
// that can be waited on.

#ifndef TESTS_COMMON_SOCKET_TEST_UTIL_H_
#define TESTS_COMMON_SOCKET_TEST_UTIL_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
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

inline sockaddr_in Loopback(int port) {
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A blocking listening TCP socket on 127.0.0.1 with a kernel-chosen port.
class Listener {
 public:
  Listener() : fd_(socket(AF_INET, SOCK_STREAM, 0)), port_(0) {
    sockaddr_in a = Loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(fd_, 8);
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  int fd() const { return fd_; }
  // Blocks until a connection arrives; the caller owns the descriptor.
  int Accept() { return accept(fd_, NULL, NULL); }

 private:
  int fd_;
  int port_;
};

// A connected pair of blocking TCP descriptors over loopback; the caller
// owns both.
inline void TcpPair(int* client, int* server) {
  Listener l;
  *client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(l.port());
  connect(*client, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  *server = l.Accept();
}

inline void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// Writes all of `data` on a blocking descriptor.
inline bool WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly `len` bytes from a blocking descriptor; fewer at the end.
inline size_t ReadAll(int fd, void* buf, size_t len) {
  char* p = static_cast<char*>(buf);
  size_t got = 0;
  while (got < len) {
    ssize_t n = recv(fd, p + got, len - got, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  return got;
}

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
  static void Install() {
    Reset();
    static PMSocketCalls table = Make();
    PMSetSocketCalls(&table);
  }
  static void Uninstall() { PMSetSocketCalls(NULL); }

  static void Add(Fault::Call call, int fd, int error, size_t cap = 0) {
    std::lock_guard<std::mutex> lock(mu());
    faults().push_back(Fault{call, fd, error, cap});
  }
  static void Reset() {
    std::lock_guard<std::mutex> lock(mu());
    faults().clear();
    select_calls() = 0;
    select_timeouts() = 0;
    send_calls() = 0;
    socket_fd_floor() = 0;
    on_select().store(NULL);
    before_select() = nullptr;
  }
  static size_t Pending() {
    std::lock_guard<std::mutex> lock(mu());
    return faults().size();
  }
  // Counters of select calls made through the seam.
  static std::atomic<int>& select_calls() {
    static std::atomic<int> n(0);
    return n;
  }
  static std::atomic<int>& select_timeouts() {
    static std::atomic<int> n(0);
    return n;
  }
  static std::atomic<int>& send_calls() {
    static std::atomic<int> n(0);
    return n;
  }
  // When positive, every new socket() descriptor is moved to this number or
  // above (to test descriptors select cannot hold).
  static std::atomic<int>& socket_fd_floor() {
    static std::atomic<int> n(0);
    return n;
  }
  // Set (when not null) just before every select: "a wait is under way".
  static std::atomic<talk_base::Event*>& on_select() {
    static std::atomic<talk_base::Event*> e(NULL);
    return e;
  }
  // Runs `f` once, on the selecting thread, when the next select has its sets
  // filled and is about to reach the system.
  static void BeforeNextSelect(std::function<void()> f) {
    std::lock_guard<std::mutex> lock(mu());
    before_select() = std::move(f);
  }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::deque<Fault>& faults() {
    static std::deque<Fault> f;
    return f;
  }
  static std::function<void()>& before_select() {
    static std::function<void()> f;
    return f;
  }
  static bool Take(Fault::Call call, int fd, Fault* out) {
    std::lock_guard<std::mutex> lock(mu());
    for (std::deque<Fault>::iterator i = faults().begin(); i != faults().end(); ++i) {
      if (i->call == call && (i->fd == -1 || i->fd == fd)) {
        *out = *i;
        faults().erase(i);
        return true;
      }
    }
    return false;
  }
  static ssize_t Recv(int fd, void* buf, size_t len, int flags) {
    Fault f;
    // Peeks of the select loop and drains are left alone.
    if (!(flags & (MSG_PEEK | MSG_DONTWAIT)) && Take(Fault::RECV, fd, &f)) {
      if (f.error) {
        errno = f.error;
        return -1;
      }
      len = std::min(len, f.cap);
    }
    return PMSystemSocketCalls().recv(fd, buf, len, flags);
  }
  static int Socket(int domain, int type, int protocol) {
    int fd = PMSystemSocketCalls().socket(domain, type, protocol);
    const int floor = socket_fd_floor();
    if (fd >= 0 && floor > 0) {
      int high = fcntl(fd, F_DUPFD, floor);
      close(fd);
      fd = high;
    }
    return fd;
  }
  static ssize_t Send(int fd, const void* buf, size_t len, int flags) {
    ++send_calls();
    Fault f;
    if (Take(Fault::SEND, fd, &f)) {
      if (f.error) {
        errno = f.error;
        return -1;
      }
      len = std::min(len, f.cap);
    }
    return PMSystemSocketCalls().send(fd, buf, len, flags);
  }
  static int Select(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* tv) {
    ++select_calls();
    Fault f;
    if (Take(Fault::SELECT, -1, &f)) {
      errno = f.error;
      return -1;
    }
    if (talk_base::Event* e = on_select().load())
      e->Set();
    std::function<void()> before;
    {
      std::lock_guard<std::mutex> lock(mu());
      before.swap(before_select());
    }
    if (before)
      before();
    int n = PMSystemSocketCalls().select(nfds, rd, wr, ex, tv);
    if (n == 0)
      ++select_timeouts();
    return n;
  }
  static PMSocketCalls Make() {
    PMSocketCalls t = PMSystemSocketCalls();
    t.socket = &Socket;
    t.recv = &Recv;
    t.send = &Send;
    t.select = &Select;
    return t;
  }
};

// A log sink that keeps the lines and lets a test wait for one containing a
// text. Any thread may log into it.
class LogCapture : private std::streambuf {
 public:
  explicit LogCapture(talk_base::LoggingSeverity sev = talk_base::LS_VERBOSE)
      : stream_(this), found_(false, false) {
    talk_base::LogMessage::AddLogToStream(&stream_, sev);
  }
  ~LogCapture() override { talk_base::LogMessage::RemoveLogToStream(&stream_); }

  // Set the text that WaitFor waits for (before it can appear).
  void Watch(const std::string& text) {
    talk_base::CritScope lock(&mu_);
    watch_ = text;
    found_.Reset();
  }
  bool WaitFor(int ms = kEventTimeoutMs) { return found_.Wait(ms); }
  int Count(const std::string& text) {
    talk_base::CritScope lock(&mu_);
    int n = 0;
    for (const std::string& l : lines_)
      n += l.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> Lines() {
    talk_base::CritScope lock(&mu_);
    return lines_;
  }

 private:
  int overflow(int c) override {
    if (c == EOF)
      return 0;
    talk_base::CritScope lock(&mu_);
    if (c == '\n') {
      lines_.push_back(current_);
      if (!watch_.empty() && current_.find(watch_) != std::string::npos)
        found_.Set();
      current_.clear();
    } else {
      current_.push_back(static_cast<char>(c));
    }
    return c;
  }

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

#endif  // TESTS_COMMON_SOCKET_TEST_UTIL_H_
