// The one way the capture server writes its log: printf-style text to standard output, flushed
// at once so that a reader of a pipe sees each line as it happens. Tests put a sink in its place.
#ifndef CAPTURE_SERVER_QUENLOW_LOG_H_
#define CAPTURE_SERVER_QUENLOW_LOG_H_

#include <functional>
#include <string>

// Any thread; never blocks beyond the write to standard output (or the sink).
void quenlow_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace quenlow {

// Receives the text of each quenlow_log call, on the calling thread.
using LogSink = std::function<void(const std::string& text)>;

// Any thread, while no other thread logs. Sends every later log text to |sink| instead of
// standard output (an empty sink puts standard output back).
void SetLogSink(LogSink sink);

}  // namespace quenlow

#endif  // CAPTURE_SERVER_QUENLOW_LOG_H_
