/*
 * Loopback socket helpers for tests, plus a fault table that replaces the process's socket calls.
 * Install resets the shared state and installs the system calls with socket, recv, send and select
 * wrapped. Each wrapped call takes the first queued Fault that matches its call and descriptor,
 * then either fails with its errno or caps the length before passing through. Counters, an event
 * and a one-shot callback let tests watch select. LogCapture collects log output line by line and
 * signals when a watched text appears.
 */
#include "tests/support/net/socket_test_util.h"

namespace sockettest {
namespace {

// The table's state: shared by the seam's calls on any thread and the test that scripts them.
std::mutex& Mu() {
  // Function-local statics are built on first use, so the seam works regardless of the order of
  // static initialisation.
  static std::mutex m;
  return m;
}

std::deque<Fault>& Faults() {
  static std::deque<Fault> f;
  return f;
}

std::function<void()>& BeforeSelect() {
  static std::function<void()> f;
  return f;
}

}  // namespace

sockaddr_in Loopback(int port) {
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Port 0 lets the kernel choose a free port, and getsockname then reads that port back into port_.
Listener::Listener() : fd_(socket(AF_INET, SOCK_STREAM, 0)), port_(0) {
  sockaddr_in a = Loopback(0);
  bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  listen(fd_, 8);
  socklen_t len = sizeof(a);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

Listener::~Listener() {
  close(fd_);
}

int Listener::Accept() {
  return accept(fd_, NULL, NULL);
}

void TcpPair(int* client, int* server) {
  // The loopback connect completes against the listen backlog before Accept runs, so one thread
  // can make both ends; the listener closes at scope end and both sockets stay open.
  Listener l;
  *client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(l.port());
  connect(*client, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  *server = l.Accept();
}

void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

bool WriteAll(int fd, const void* data, size_t len) {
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

bool WritevAll(int fd, iovec* parts, int count) {
  for (;;) {
    // Empty parts are skipped first, so a writev of zero bytes is never taken as a failure.
    while (count > 0 && parts->iov_len == 0) {
      ++parts;
      --count;
    }
    if (count == 0)
      return true;
    const ssize_t n = writev(fd, parts, count);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    size_t done = static_cast<size_t>(n);
    // Example: with parts of 3 and 5 bytes and n = 4, the first part is emptied and the second
    // advances by 1, leaving 4 bytes to send.
    for (int i = 0; i < count && done > 0; ++i) {
      const size_t take = std::min(done, parts[i].iov_len);
      parts[i].iov_base = static_cast<char*>(parts[i].iov_base) + take;
      parts[i].iov_len -= take;
      done -= take;
    }
  }
}

size_t ReadAll(int fd, void* buf, size_t len) {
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

void FaultCalls::Install() {
  Reset();
  // The table is built once, and Make copies the system table and overrides four of its entries.
  static PMSocketCalls table = Make();
  PMSetSocketCalls(&table);
}

void FaultCalls::Uninstall() {
  PMSetSocketCalls(NULL);
}

void FaultCalls::Add(Fault::Call call, int fd, int error, size_t cap) {
  std::lock_guard<std::mutex> lock(Mu());
  Faults().push_back(Fault{call, fd, error, cap});
}

void FaultCalls::Reset() {
  std::lock_guard<std::mutex> lock(Mu());
  Faults().clear();
  select_calls() = 0;
  select_timeouts() = 0;
  send_calls() = 0;
  socket_fd_floor() = 0;
  on_select().store(NULL);
  BeforeSelect() = nullptr;
}

size_t FaultCalls::Pending() {
  std::lock_guard<std::mutex> lock(Mu());
  return Faults().size();
}

std::atomic<int>& FaultCalls::select_calls() {
  static std::atomic<int> n(0);
  return n;
}

std::atomic<int>& FaultCalls::select_timeouts() {
  static std::atomic<int> n(0);
  return n;
}

std::atomic<int>& FaultCalls::send_calls() {
  static std::atomic<int> n(0);
  return n;
}

std::atomic<int>& FaultCalls::socket_fd_floor() {
  static std::atomic<int> n(0);
  return n;
}

std::atomic<talk_base::Event*>& FaultCalls::on_select() {
  static std::atomic<talk_base::Event*> e(NULL);
  return e;
}

void FaultCalls::BeforeNextSelect(std::function<void()> f) {
  std::lock_guard<std::mutex> lock(Mu());
  BeforeSelect() = std::move(f);
}

bool FaultCalls::Take(Fault::Call call, int fd, Fault* out) {
  std::lock_guard<std::mutex> lock(Mu());
  for (std::deque<Fault>::iterator i = Faults().begin(); i != Faults().end(); ++i) {
    // A fault with fd -1 matches any descriptor; the oldest match is taken, so faults for one call
    // fire in the order they were added.
    if (i->call == call && (i->fd == -1 || i->fd == fd)) {
      *out = *i;
      Faults().erase(i);
      return true;
    }
  }
  return false;
}

ssize_t FaultCalls::Recv(int fd, void* buf, size_t len, int flags) {
  Fault f;
  // Peeks of the select loop and drains are left alone.
  if (!(flags & (MSG_PEEK | MSG_DONTWAIT)) && Take(Fault::RECV, fd, &f)) {
    if (f.error) {
      errno = f.error;
      return -1;
    }
    // A cap shorter than the request makes a partial read; for example, cap 2 on a 10-byte recv
    // reads at most 2 bytes.
    len = std::min(len, f.cap);
  }
  return PMSystemSocketCalls().recv(fd, buf, len, flags);
}

int FaultCalls::Socket(int domain, int type, int protocol) {
  int fd = PMSystemSocketCalls().socket(domain, type, protocol);
  const int floor = socket_fd_floor();
  if (fd >= 0 && floor > 0) {
    // F_DUPFD returns the lowest free descriptor at or above the floor, letting tests force high
    // descriptor numbers; the original descriptor is closed.
    int high = fcntl(fd, F_DUPFD, floor);
    close(fd);
    fd = high;
  }
  return fd;
}

ssize_t FaultCalls::Send(int fd, const void* buf, size_t len, int flags) {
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

int FaultCalls::Select(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* tv) {
  ++select_calls();
  Fault f;
  // Taking with fd -1 means only faults added with fd -1 apply to select.
  if (Take(Fault::SELECT, -1, &f)) {
    errno = f.error;
    return -1;
  }
  if (talk_base::Event* e = on_select().load())
    e->Set();
  std::function<void()> before;
  {
    std::lock_guard<std::mutex> lock(Mu());
    // Swapping under the lock clears the callback, so it runs once, outside the lock, and can call
    // back into the table without deadlock.
    before.swap(BeforeSelect());
  }
  if (before)
    before();
  int n = PMSystemSocketCalls().select(nfds, rd, wr, ex, tv);
  if (n == 0)
    ++select_timeouts();
  return n;
}

PMSocketCalls FaultCalls::Make() {
  PMSocketCalls t = PMSystemSocketCalls();
  t.socket = &Socket;
  t.recv = &Recv;
  t.send = &Send;
  t.select = &Select;
  return t;
}

LogCapture::LogCapture(talk_base::LoggingSeverity sev) : stream_(this), found_(false, false) {
  talk_base::LogMessage::AddLogToStream(&stream_, sev);
}

LogCapture::~LogCapture() {
  talk_base::LogMessage::RemoveLogToStream(&stream_);
}

void LogCapture::Watch(const std::string& text) {
  talk_base::CritScope lock(&mu_);
  watch_ = text;
  found_.Reset();
}

int LogCapture::Count(const std::string& text) {
  talk_base::CritScope lock(&mu_);
  int n = 0;
  for (const std::string& l : lines_)
    n += l.find(text) != std::string::npos;
  return n;
}

std::vector<std::string> LogCapture::Lines() {
  talk_base::CritScope lock(&mu_);
  return lines_;
}

int LogCapture::overflow(int c) {
  // EOF is ignored and only a newline ends a line, so a trailing partial line stays in current_
  // and is absent from Lines.
  if (c == EOF)
    return 0;
  talk_base::CritScope lock(&mu_);
  if (c == '\n') {
    lines_.push_back(current_);
    // Watch resets the event, so found_ reports only lines logged after the latest Watch.
    if (!watch_.empty() && current_.find(watch_) != std::string::npos)
      found_.Set();
    current_.clear();
  } else {
    current_.push_back(static_cast<char>(c));
  }
  return c;
}

}  // namespace sockettest
