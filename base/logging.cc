/*
 * Formats each log line in LogMessage's destructor and writes it to the console, an optional file
 * and any registered streams, all held in one process-wide LogState. The sink setters change
 * LogState under its mutex and then recompute a cached minimum severity. Loggable reads that
 * minimum without a lock to decide whether a message is built at all. The destructor builds the
 * whole line first and takes the mutex only to write it, checking each sink's own level again at
 * that point.
 */
#include "base/logging.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

namespace talk_base {

namespace {

// Sink configuration. Everything except the cached minimum and the two flags is guarded by
// the mutex, which is also held while a line is written so that lines never mix.
struct LogState {
  std::mutex mutex;
  // Starts at LS_INFO, so before any call to LogToDebug the console takes INFO, WARNING and ERROR.
  int console_sev = LS_INFO;
  FILE* file = nullptr;
  int file_sev = LS_INFO;
  std::vector<std::pair<std::ostream*, int>> streams;

  // Lowest level over the console, the open file and every stream. It is kept apart from the mutex
  // so the LOG macros' check needs no lock.
  std::atomic<int> min_sev{LS_INFO};
  std::atomic<bool> threads{false};
  std::atomic<bool> timestamps{false};

  // Called with the mutex held after any sink change.
  void UpdateMinSev() {
    // Example: console at LS_INFO (2), an open file at LS_VERBOSE (1) and one stream at LS_WARNING
    // (3) give 1. With no file open, file_sev is left out.
    int m = console_sev;
    if (file)
      m = std::min(m, file_sev);
    for (const auto& s : streams)
      m = std::min(m, s.second);
    min_sev.store(m, std::memory_order_relaxed);
  }
};

// Never destroyed: other static objects may log from their destructors.
LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

long CurrentThreadId() {
  // thread_local runs the gettid system call once per thread and reuses the result after that.
  thread_local long tid = static_cast<long>(syscall(SYS_gettid));
  return tid;
}

const char* BaseName(const char* path) {
  // Drops everything up to the last '/': "a/b/c.cc" gives "c.cc", and a path without a slash comes
  // back whole.
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills the buffer).
[[maybe_unused]] const char* StrErrorResult(const char* text, const char*) {
  return text;
}
[[maybe_unused]] const char* StrErrorResult(int rc, const char* buf) {
  return rc == 0 ? buf : "Unknown error";
}

std::string TimeStamp() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  struct tm local;
  localtime_r(&secs, &local);
  char text[64];
  // strftime fills the 19 characters of date and time, and snprintf then appends the milliseconds
  // at that point. For example, tv_usec 45678 gives ".045".
  size_t n = strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  snprintf(text + n, sizeof(text) - n, ".%03d", static_cast<int>(tv.tv_usec / 1000));
  return text;
}

}  // namespace

LogMessage::LogMessage(const char* file,
                       int line,
                       LoggingSeverity sev,
                       LogErrorContext err_ctx,
                       int err)
    : file_(file), line_(line), severity_(sev), err_ctx_(err_ctx), err_(err) {}

LogMessage::~LogMessage() {
  LogState& state = State();
  std::string line;
  line.reserve(128);
  // Everything up to the lock is built on the calling thread without the mutex, so slow formatting
  // never holds up other loggers.
  if (state.timestamps.load(std::memory_order_relaxed)) {
    line += '[';
    line += TimeStamp();
    line += "] ";
  }
  if (state.threads.load(std::memory_order_relaxed)) {
    line += '[';
    line += std::to_string(CurrentThreadId());
    line += "] ";
  }
  line += BaseName(file_);
  line += ':';
  line += std::to_string(line_);
  line += ' ';
  line += SeverityName(severity_);
  line += ": ";
  line += print_stream_.str();
  // err_ was captured when the message was made, so changes to errno while the operands ran do not
  // alter the text.
  if (err_ctx_ == ERRCTX_ERRNO) {
    char buf[128];
    line += ": [";
    line += std::to_string(err_);
    line += "] ";
    line += StrErrorResult(strerror_r(err_, buf, sizeof(buf)), buf);
  }
  line += '\n';

  // Held across all sinks, so each line is written whole to every sink before another thread's
  // line.
  std::lock_guard<std::mutex> lock(state.mutex);
  // A message that passed Loggable is still compared here with each sink's own level.
  if (severity_ >= state.console_sev) {
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
  }
  if (state.file && severity_ >= state.file_sev) {
    fwrite(line.data(), 1, line.size(), state.file);
  }
  for (const auto& s : state.streams) {
    if (severity_ >= s.second) {
      s.first->write(line.data(), static_cast<std::streamsize>(line.size()));
      s.first->flush();
    }
  }
}

bool LogMessage::Loggable(LoggingSeverity sev) {
  // Relaxed load: another thread's sink change may be seen a little late, but each sink's level is
  // checked again under the lock.
  return sev >= State().min_sev.load(std::memory_order_relaxed);
}

int LogMessage::GetMinLogSeverity() {
  return State().min_sev.load(std::memory_order_relaxed);
}

void LogMessage::LogToDebug(int min_sev) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.console_sev = min_sev;
  state.UpdateMinSev();
}

int LogMessage::GetLogToDebug() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.console_sev;
}

void LogMessage::LogThreads(bool on) {
  State().threads.store(on, std::memory_order_relaxed);
}

void LogMessage::LogTimestamps(bool on) {
  State().timestamps.store(on, std::memory_order_relaxed);
}

bool LogMessage::LogToFile(const std::string& path, LoggingSeverity min_sev) {
  // Open outside the lock: a slow file system must not stall the other threads' logging.
  FILE* file = nullptr;
  if (!path.empty()) {
    file = fopen(path.c_str(), "wb");
    // Unbuffered, so each line reaches the file as soon as it is written. If that cannot be set,
    // the file is dropped and the call returns false.
    if (file && setvbuf(file, nullptr, _IONBF, 0) != 0) {
      fclose(file);
      file = nullptr;
    }
  }
  FILE* old = nullptr;
  {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Swapped under the mutex, so no writer still uses the old file once the lock is released. The
    // old file is closed afterwards, outside the lock.
    old = state.file;
    state.file = file;
    state.file_sev = min_sev;
    state.UpdateMinSev();
  }
  if (old)
    fclose(old);
  // With an empty path, file stays null, the file sink is removed and false is returned.
  return file != nullptr;
}

void LogMessage::AddLogToStream(std::ostream* stream, LoggingSeverity min_sev) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // A stream that is already registered only gets its level changed, so each stream appears once
  // and gets each line once.
  for (auto& s : state.streams) {
    if (s.first == stream) {
      s.second = min_sev;
      state.UpdateMinSev();
      return;
    }
  }
  state.streams.emplace_back(stream, min_sev);
  state.UpdateMinSev();
}

void LogMessage::RemoveLogToStream(std::ostream* stream) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.streams.erase(std::remove_if(state.streams.begin(), state.streams.end(),
                                     [stream](const std::pair<std::ostream*, int>& s) {
                                       return s.first == stream;
                                     }),
                      state.streams.end());
  // Writes happen under the same mutex, so once this returns no destructor is still writing to the
  // removed stream.
  state.UpdateMinSev();
}

const char* LogMessage::SeverityName(int sev) {
  switch (sev) {
    case LS_SENSITIVE:
      return "SENSITIVE";
    case LS_VERBOSE:
      return "VERBOSE";
    case LS_INFO:
      return "INFO";
    case LS_WARNING:
      return "WARNING";
    case LS_ERROR:
      return "ERROR";
    default:
      // Out-of-range values clamp to the nearer end: anything below LS_SENSITIVE prints
      // "SENSITIVE", and anything above LS_ERROR (such as 7) prints "ERROR".
      return sev < LS_SENSITIVE ? "SENSITIVE" : "ERROR";
  }
}

}  // namespace talk_base
