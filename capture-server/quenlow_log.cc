/*
 * Formats each log call into one string, then hands it whole to the sink or standard output under
 * one lock, so the lines of different threads never interleave.
 */
#include "capture-server/quenlow_log.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>
#include <vector>

namespace {

std::mutex sink_lock;  // guards sink
quenlow::LogSink sink;

}  // namespace

void quenlow_log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The copy is needed because the measuring vsnprintf consumes its argument list.
  va_copy(copy, args);
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  // A format error (negative length) or an empty result still reaches the sink, as empty text.
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(args);
  // The lock is held across the sink call, so a sink must not call quenlow_log itself.
  std::lock_guard<std::mutex> lock(sink_lock);
  if (sink) {
    sink(text);
    return;
  }
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

namespace quenlow {

void SetLogSink(LogSink new_sink) {
  std::lock_guard<std::mutex> lock(sink_lock);
  sink = std::move(new_sink);
}

}  // namespace quenlow
