/*
 * Gives command tests real loopback TCP connections behind the stream interfaces. MakeTcpPair
 * makes a connected pair, LoopbackStream wraps one end with non-blocking calls, time-bounded sync
 * calls that Close can interrupt through a pipe, and an optional thread that signals SE_READ and
 * SE_CLOSE. LinkedHubs wires two hubs so each one's OUT streams reach the other's IN streams;
 * TestBroker hands out one end of a fresh pair. RecordingHandler keeps the commands and errors it
 * sees with waits on their counts, and LogCapture collects the talk_base log behind a lock.
 */
#include "tests/support/rerireza/CommandTestSupport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace cmdtest {

// The zeroed address has port 0, so the kernel picks a free port that getsockname reads back for
// the connect; on any failure every descriptor opened so far is closed and |a| and |b| are left
// untouched.
bool MakeTcpPair(int* a, int* b) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0)
    return false;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listener);
    return false;
  }
  int client = socket(AF_INET, SOCK_STREAM, 0);
  if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(listener);
    if (client >= 0)
      close(client);
    return false;
  }
  // The loopback connect has already completed into the backlog of one, so accept returns at once
  // and the listener is no longer needed.
  int server = accept(listener, NULL, NULL);
  close(listener);
  if (server < 0) {
    close(client);
    return false;
  }
  int one = 1;
  // TCP_NODELAY on both ends sends small packets at once instead of holding them back.
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  *a = client;
  *b = server;
  return true;
}

// Two pipes: a byte in the abort pipe ends a Transfer wait, a byte in the stop pipe ends the event
// thread; non-blocking ends keep the writes and the drain loop from ever blocking.
LoopbackStream::LoopbackStream(int fd) : fd_(fd), closed_(false), stop_(false) {
  if (pipe(abort_pipe_) != 0 || pipe(stop_pipe_) != 0)
    abort();
  for (int p : {abort_pipe_[0], abort_pipe_[1], stop_pipe_[0], stop_pipe_[1]})
    fcntl(p, F_SETFL, O_NONBLOCK);
  SetTimeoutInterval(10);
}

LoopbackStream::~LoopbackStream() {
  // The event thread is joined before the descriptor closes, so it never polls a closed socket.
  StopEvents();
  close(fd_);
  for (int p : {abort_pipe_[0], abort_pipe_[1], stop_pipe_[0], stop_pipe_[1]})
    close(p);
}

void LoopbackStream::StartEvents() {
  // A second call while the thread exists starts nothing.
  if (!events_.joinable())
    events_ = std::thread([this] { EventLoop(); });
}

void LoopbackStream::StopEvents() {
  // stop_ is set before the wake-up byte, so the loop sees it as soon as it wakes.
  stop_ = true;
  char c = 1;
  ssize_t n = write(stop_pipe_[1], &c, 1);
  (void)n;
  if (events_.joinable())
    events_.join();
}

void LoopbackStream::ShutdownSocket() {
  shutdown(fd_, SHUT_RDWR);
}

talk_base::StreamState LoopbackStream::GetState() const {
  return closed_ ? talk_base::SS_CLOSED : talk_base::SS_OPEN;
}

talk_base::StreamResult LoopbackStream::Read(void* buffer, size_t len, size_t* read, int* error) {
  // One non-blocking attempt: bytes give success, 0 is the end of stream, EAGAIN becomes SR_BLOCK;
  // |read| is set only on success.
  ssize_t n = Step(true, static_cast<char*>(buffer), len);
  if (n > 0) {
    if (read)
      *read = static_cast<size_t>(n);
    return talk_base::SR_SUCCESS;
  }
  if (n == 0)
    return talk_base::SR_EOS;
  if (errno == EAGAIN || errno == EWOULDBLOCK)
    return talk_base::SR_BLOCK;
  if (error)
    *error = errno;
  return talk_base::SR_ERROR;
}

talk_base::StreamResult LoopbackStream::Write(const void* data,
                                              size_t len,
                                              size_t* written,
                                              int* error) {
  // After Close every write fails with error 88 without touching the socket.
  if (closed_) {
    if (error)
      *error = 88;
    return talk_base::SR_ERROR;
  }
  // Step sends with MSG_NOSIGNAL, so a closed peer gives EPIPE rather than a signal; a length of
  // zero counts as success.
  ssize_t n = Step(false, const_cast<char*>(static_cast<const char*>(data)), len);
  if (n >= 0) {
    if (written)
      *written = static_cast<size_t>(n);
    return talk_base::SR_SUCCESS;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK)
    return talk_base::SR_BLOCK;
  if (error)
    *error = errno;
  return talk_base::SR_ERROR;
}

void LoopbackStream::Close() {
  // closed_ comes first, so the waits that shutdown and AbortWait wake find it set; Transfer then
  // ends with error 88.
  closed_ = true;
  shutdown(fd_, SHUT_RDWR);
  AbortWait();
}

talk_base::StreamResult LoopbackStream::SyncRead(void* buffer,
                                                 size_t len,
                                                 size_t* read,
                                                 int* error,
                                                 int seconds,
                                                 int microseconds) {
  return Transfer(true, static_cast<char*>(buffer), len, read, error, seconds, microseconds);
}

talk_base::StreamResult LoopbackStream::SyncWrite(const void* data,
                                                  size_t len,
                                                  size_t* written,
                                                  int* error,
                                                  int seconds,
                                                  int microseconds) {
  return Transfer(false, const_cast<char*>(static_cast<const char*>(data)), len, written, error,
                  seconds, microseconds);
}

talk_base::StreamResult LoopbackStream::SyncReadAll(void* buffer,
                                                    size_t len,
                                                    size_t* read,
                                                    int* error,
                                                    int tries,
                                                    int seconds,
                                                    int microseconds) {
  // Repeats SyncRead until |len| bytes arrived; every try that brings no bytes counts toward
  // |tries| (not only consecutive ones), so with tries 3 the third empty try ends with SR_ERROR,
  // error -1 and the count so far; tries of zero or less give up at the first empty try.
  size_t total = 0;
  int empty = 0;
  while (total < len) {
    size_t got = 0;
    int err = 0;
    talk_base::StreamResult r = SyncRead(static_cast<char*>(buffer) + total, len - total, &got,
                                         &err, seconds, microseconds);
    total += got;
    if (r == talk_base::SR_ERROR) {
      if (read)
        *read = total;
      if (error)
        *error = err;
      return r;
    }
    if (got == 0 && ++empty >= tries) {
      if (read)
        *read = total;
      if (error)
        *error = -1;
      return talk_base::SR_ERROR;
    }
  }
  if (read)
    *read = total;
  return talk_base::SR_SUCCESS;
}

talk_base::StreamResult LoopbackStream::SyncWriteAll(const void* data,
                                                     size_t len,
                                                     size_t* written,
                                                     int* error) {
  // Zero seconds and microseconds mean the default write time-out in Transfer.
  return SyncWrite(data, len, written, error, 0, 0);
}

void LoopbackStream::AbortWait() {
  char c = 1;
  ssize_t n = write(abort_pipe_[1], &c, 1);
  (void)n;
}

// Non-blocking; bytes read are added to consumed_ so the event loop can tell whether a handler
// took any.
ssize_t LoopbackStream::Step(bool reading, char* p, size_t len) {
  ssize_t n =
      reading ? recv(fd_, p, len, MSG_DONTWAIT) : send(fd_, p, len, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n > 0 && reading)
    consumed_ += static_cast<uint64_t>(n);
  return n;
}

talk_base::StreamResult LoopbackStream::Transfer(bool reading,
                                                 char* p,
                                                 size_t len,
                                                 size_t* count,
                                                 int* error,
                                                 int seconds,
                                                 int microseconds) {
  size_t done = 0;
  int timeoutMs;
  // A negative |seconds| waits without limit; 0 and 0 use the stream's read or write time-out in
  // seconds; otherwise, say, 1 s and 500000 µs give 1500 ms.
  if (seconds < 0)
    timeoutMs = -1;
  else if (seconds == 0 && microseconds == 0)
    timeoutMs = (reading ? read_timeout_ : write_timeout_) * 1000;
  else
    timeoutMs = seconds * 1000 + microseconds / 1000;
  talk_base::StreamResult result = talk_base::SR_SUCCESS;
  int err = 0;
  while (done < len) {
    if (closed_) {
      result = talk_base::SR_ERROR;
      err = 88;
      break;
    }
    // Try at once; wait only when the socket has nothing (or no room) now.
    ssize_t first = Step(reading, p + done, len - done);
    if (first > 0) {
      done += static_cast<size_t>(first);
      continue;
    }
    // A read of 0 means the peer closed: error 32.
    if (first == 0 && reading) {
      result = talk_base::SR_ERROR;
      err = 32;
      break;
    }
    if (first < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      result = talk_base::SR_ERROR;
      // A broken or reset connection is reported as 32, any other failure as its errno.
      err = (errno == EPIPE || errno == ECONNRESET) ? 32 : errno;
      break;
    }
    pollfd fds[2] = {{fd_, static_cast<short>(reading ? POLLIN : POLLOUT), 0},
                     {abort_pipe_[0], POLLIN, 0}};
    int r = poll(fds, 2, timeoutMs);
    if (r < 0 && errno == EINTR)
      continue;
    // On a time-out or an abort byte the pipe is drained so an old wake-up cannot cut the next
    // wait short; a closed stream then ends with 88 at the loop's top, otherwise SR_BLOCK with
    // error 11 and the bytes moved so far in |count|.
    if (r == 0 || (fds[1].revents & POLLIN)) {
      char drain[16];
      while (read_pipe(drain, sizeof(drain)) > 0) {
      }
      if (closed_)
        continue;
      result = talk_base::SR_BLOCK;
      err = 11;
      break;
    }
    // poll said the socket is ready; a spurious EAGAIN just goes round again.
    ssize_t n = Step(reading, p + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      continue;
    result = talk_base::SR_ERROR;
    // A zero-length result here, or a broken connection, is reported as 32.
    err = (n == 0 || errno == EPIPE || errno == ECONNRESET) ? 32 : errno;
    break;
  }
  if (count)
    *count = done;
  if (error)
    *error = err;
  return result;
}

// The abort pipe is non-blocking, so the drain loop ends with -1 once it is empty.
ssize_t LoopbackStream::read_pipe(char* buf, size_t len) {
  return read(abort_pipe_[0], buf, len);
}

void LoopbackStream::EventLoop() {
  while (!stop_) {
    // POLLRDHUP reports the peer shutting its writing side down, which POLLIN alone would not tell
    // apart from data.
    pollfd fds[2] = {{fd_, POLLIN | POLLRDHUP, 0}, {stop_pipe_[0], POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR)
      continue;
    if (stop_ || (fds[1].revents & POLLIN))
      return;
    if (closed_)
      return;
    if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
      int waiting = 0;
      // After a hang-up, bytes still queued keep being signalled as SE_READ; only when none remain
      // does SE_CLOSE go out, once, and the thread ends.
      if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting == 0) {
        SignalEvent(this, talk_base::SE_CLOSE, 0);
        return;
      }
    }
    // poll is level-triggered, so unread bytes would wake it again at once; comparing consumed_
    // before and after the signal shows whether the handler read anything.
    uint64_t before = consumed_;
    // Tests can read how many SE_READ signals went out.
    ++readEvents;
    SignalEvent(this, talk_base::SE_READ, 0);
    if (consumed_ == before) {
      // Nobody took anything: give the bytes time instead of spinning.
      pollfd stop = {stop_pipe_[0], POLLIN, 0};
      poll(&stop, 1, 20);
    }
  }
}

void RecordingHandler::OnCommand(const std::string& name,
                                 PMDictionary* args,
                                 PMDictionary* result) {
  // The answer goes into the result dictionary only when the caller passed one and |answer| is
  // set.
  if (result && answer)
    (*result)["Answer"] = PMObj(static_cast<int>(answerValue));
  std::lock_guard<std::mutex> lock(mutex_);
  // A null |args| is recorded as an empty dictionary; the last field records whether a result was
  // asked for.
  calls_.push_back(Call{name, args ? *args : PMDictionary(), result != NULL});
  cv_.notify_all();
}

void RecordingHandler::OnCommandError(const std::string& name, int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back(std::make_pair(name, code));
  cv_.notify_all();
}

bool RecordingHandler::WaitCalls(size_t n, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts calls recorded before the wait too; true as soon as |n| are there, false when |ms| pass
  // first.
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return calls_.size() >= n; });
}

bool RecordingHandler::WaitErrors(size_t n, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return errors_.size() >= n; });
}

std::vector<RecordingHandler::Call> RecordingHandler::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Hands back a copy taken under the lock, so the caller may read it while OnCommand appends.
  return calls_;
}

std::vector<std::pair<std::string, int32_t>> RecordingHandler::Errors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

bool LinkedHubs::Make() {
  int fds[4];
  // a.0x10 <-> b.0x8, b.0x10 <-> a.0x8, a.0x40 <-> b.0x20, b.0x40 <-> a.0x20
  if (!MakeTcpPair(&fds[0], &fds[1]) || !MakeTcpPair(&fds[2], &fds[3]))
    return false;
  // Index order follows |types|: 0 COMMAND_IN, 1 COMMAND_OUT, 2 DATA_IN, 3 DATA_OUT; each pair
  // joins one hub's OUT stream to the other's IN stream, in both directions.
  a[1] = new LoopbackStream(fds[0]);
  b[0] = new LoopbackStream(fds[1]);
  b[1] = new LoopbackStream(fds[2]);
  a[0] = new LoopbackStream(fds[3]);
  // If the second round fails, the streams of the first stay in |a| and |b|.
  if (!MakeTcpPair(&fds[0], &fds[1]) || !MakeTcpPair(&fds[2], &fds[3]))
    return false;
  a[3] = new LoopbackStream(fds[0]);
  b[2] = new LoopbackStream(fds[1]);
  b[3] = new LoopbackStream(fds[2]);
  a[2] = new LoopbackStream(fds[3]);
  const PMStreamTypeFlag types[4] = {PMSTREAM_TYPE_COMMAND_IN, PMSTREAM_TYPE_COMMAND_OUT,
                                     PMSTREAM_TYPE_DATA_IN, PMSTREAM_TYPE_DATA_OUT};
  for (int i = 0; i < 4; ++i) {
    hubA.Set(types[i], a[i]);
    hubB.Set(types[i], b[i]);
  }
  return true;
}

void LinkedHubs::StartEvents() {
  // Only the two COMMAND_IN streams get an event thread; the others signal no events.
  a[0]->StartEvents();
  b[0]->StartEvents();
}

void LinkedHubs::StopEvents() {
  for (int i = 0; i < 4; ++i) {
    if (a[i])
      a[i]->StopEvents();
    if (b[i])
      b[i]->StopEvents();
  }
}

LinkedHubs::~LinkedHubs() {
  // The event threads stop before any stream is deleted.
  StopEvents();
  for (int i = 0; i < 4; ++i) {
    delete a[i];
    delete b[i];
  }
}

PMStream* TestBroker::GetAuthChannel(BelongingsRecord* record) {
  (void)record;
  // Every call is counted, the unreachable ones too.
  ++calls;
  if (!reachable)
    return NULL;
  int mine, theirs;
  if (!MakeTcpPair(&mine, &theirs))
    return NULL;
  LoopbackStream* peer = new LoopbackStream(theirs);
  // |onPeerEnd| takes the peer's end; without it that end is deleted at once, so the returned
  // stream faces a closed peer.
  if (onPeerEnd)
    onPeerEnd(peer);
  else
    delete peer;
  return new LoopbackStream(mine);
}

LogCapture::LogCapture() : stream_(&buf_) {
  // Every log message at verbose level and above is written into buf_.
  talk_base::LogMessage::AddLogToStream(&stream_, talk_base::LS_VERBOSE);
}

LogCapture::~LogCapture() {
  talk_base::LogMessage::RemoveLogToStream(&stream_);
}

std::string LogCapture::Text() {
  // The same recursive mutex guards LockedBuf's writes, so the text is never read halfway through
  // one; being recursive lets xsputn's lock stay held if the stringbuf calls overflow inside it.
  std::lock_guard<std::recursive_mutex> lock(buf_.mutex);
  return buf_.str();
}

int LogCapture::Count(const std::string& needle) {
  std::string text = Text();
  int n = 0;
  // Matches do not overlap: "aa" counts once in "aaa".
  for (size_t pos = text.find(needle); pos != std::string::npos;
       pos = text.find(needle, pos + needle.size()))
    ++n;
  return n;
}

std::streamsize LogCapture::LockedBuf::xsputn(const char* s, std::streamsize n) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return std::stringbuf::xsputn(s, n);
}

LogCapture::LockedBuf::int_type LogCapture::LockedBuf::overflow(int_type c) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return std::stringbuf::overflow(c);
}

}  // namespace cmdtest
