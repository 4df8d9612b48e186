// Line-oriented diagnostic logging.
//
//   LOG(LS_INFO) << "Connected to " << address;
//   LOG_F(LS_ERROR) << "bad length " << n;    // "<full signature>: bad length ..."
//   LOG_V(level) << "...";                    // level known only at run time
//   LOG_ERRNO(LS_WARNING) << "open failed";   // errno number and text appended
//
// Every line carries, in this order: the wall-clock time stamp with milliseconds (when
// LogTimestamps is on), the id of the calling thread (when LogThreads is on), the source
// file's base name and line, the severity name, then the message:
//   [2024-05-01 13:45:07.123] [4711] pmsocket.cc:120 INFO: Connected to 10.0.0.2:5000
//
// Sinks: the console (stderr, minimum level set with LogToDebug, LS_INFO at start), one log file
// (LogToFile) and any number of caller-owned streams (AddLogToStream). A line goes to each sink
// whose minimum severity it reaches. Lines are assembled first and written under one lock, so
// lines from concurrent threads never mix. A message below the level of every sink is not
// formatted at all: the operands after << are then not evaluated.
#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <cerrno>
#include <ostream>
#include <sstream>
#include <string>

namespace talk_base {

enum LoggingSeverity {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_INFO = 2,
  LS_WARNING = 3,
  LS_ERROR = 4,
  INFO = LS_INFO,
  WARNING = LS_WARNING,
  LERROR = LS_ERROR
};

// What extra error text a message appends.
enum LogErrorContext { ERRCTX_NONE, ERRCTX_ERRNO };

// One log line. Made by the LOG macros on the logging thread; the line is written to the sinks
// when the object is destroyed at the end of the full expression.
class LogMessage {
 public:
  // |file| must outlive the object (the macros pass __FILE__). With ERRCTX_ERRNO, |err| is the
  // errno value whose number and text are appended to the message.
  LogMessage(const char* file,
             int line,
             LoggingSeverity sev,
             LogErrorContext err_ctx = ERRCTX_NONE,
             int err = 0);
  ~LogMessage();

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return print_stream_; }

  // True when some sink takes messages of |sev|. Any thread; lock-free.
  static bool Loggable(LoggingSeverity sev);

  // Lowest severity any sink takes. Any thread; lock-free.
  static int GetMinLogSeverity();

  // Minimum severity of the console sink; a value above LS_ERROR silences the console.
  // Any thread; does not block beyond the sink lock.
  static void LogToDebug(int min_sev);
  static int GetLogToDebug();

  // Switch the thread id / the time stamp in front of each line on or off. Any thread.
  static void LogThreads(bool on = true);
  static void LogTimestamps(bool on = true);

  // Replaces the file sink: closes the current log file, then opens |path| for writing,
  // truncating it, unbuffered, taking messages from |min_sev| up. An empty path or a file that
  // cannot be opened leaves no file sink and returns false. Any thread; blocks for the open.
  static bool LogToFile(const std::string& path, LoggingSeverity min_sev);

  // Adds a sink writing whole lines to |stream|, which the caller owns and keeps alive until
  // RemoveLogToStream. Adding a stream again changes its level. Any thread.
  static void AddLogToStream(std::ostream* stream, LoggingSeverity min_sev);
  // Removes the sink; after the return no line is written to |stream| any more. Any thread.
  static void RemoveLogToStream(std::ostream* stream);

  // The name printed for |sev| ("SENSITIVE", "VERBOSE", "INFO", "WARNING", "ERROR").
  static const char* SeverityName(int sev);

 private:
  const char* file_;
  int line_;
  LoggingSeverity severity_;
  LogErrorContext err_ctx_;
  int err_;
  std::ostringstream print_stream_;
};

// Lets the conditional in the LOG macros have type void on both branches. The & binds more
// loosely than << and more tightly than ?:.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace talk_base

#define LOG_SEVERITY_PRECONDITION(sev) \
  !(talk_base::LogMessage::Loggable(sev)) ? (void)0 : talk_base::LogMessageVoidify()&

// |sev| is a bare severity name: LS_INFO, LS_ERROR, INFO, WARNING, LERROR ...
#define LOG(sev)                            \
  LOG_SEVERITY_PRECONDITION(talk_base::sev) \
  talk_base::LogMessage(__FILE__, __LINE__, talk_base::sev).stream()

// |sev| is an expression of severity value (LoggingSeverity or int); it is evaluated twice.
#define LOG_V(sev)                                                        \
  LOG_SEVERITY_PRECONDITION(static_cast<talk_base::LoggingSeverity>(sev)) \
  talk_base::LogMessage(__FILE__, __LINE__, static_cast<talk_base::LoggingSeverity>(sev)).stream()

// As LOG, the message starting with the calling function's full signature and ": ".
#define LOG_F(sev) LOG(sev) << __PRETTY_FUNCTION__ << ": "

// As LOG, with errno's number and text appended (errno is read before the operands).
#define LOG_ERRNO(sev)                      \
  LOG_SEVERITY_PRECONDITION(talk_base::sev) \
  talk_base::LogMessage(__FILE__, __LINE__, talk_base::sev, talk_base::ERRCTX_ERRNO, errno).stream()

#endif  // BASE_LOGGING_H_
