/*
 * Checks the logging front end in six areas: the layout of a line with timestamps and thread ids,
 * the LOG macro variants, that messages below every sink's level are not even formatted, the file
 * sink's truncation and level, console filtering on stderr, and that concurrent lines stay whole.
 * The LogMessage settings are static and shared between tests. So a fixture silences the console
 * and captures verbose and higher lines into a string stream for each test, then puts the global
 * settings back afterwards.
 */
#include "base/logging.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace logging_test {

using talk_base::LogMessage;

// Splits text at newlines; a trailing newline adds no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Read with the clock the log lines read: time() runs on the coarse clock and can still show the
// previous second when gettimeofday has passed into the next.
std::string NowText() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Only whole seconds are kept, matching the part of the timestamp that the regex captures; the
  // milliseconds are left out.
  time_t now = tv.tv_sec;
  struct tm local;
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// The kernel thread id, compared with the number the log prints for a thread.
long ThreadId() {
  return static_cast<long>(syscall(SYS_gettid));
}

// Starts every test from a silent console and no file, and captures lines from LS_VERBOSE up.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One above LS_ERROR, so no severity logged in these tests reaches the console.
    LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
    LogMessage::LogThreads(false);
    LogMessage::LogTimestamps(false);
    LogMessage::AddLogToStream(&captured_, talk_base::LS_VERBOSE);
  }
  void TearDown() override {
    LogMessage::RemoveLogToStream(&captured_);
    // An empty path closes any file sink a test opened.
    LogMessage::LogToFile("", talk_base::LS_INFO);
    LogMessage::LogThreads(false);
    LogMessage::LogTimestamps(false);
    LogMessage::LogToDebug(talk_base::LS_INFO);
  }

  std::ostringstream captured_;
};

TEST_F(LoggingTest, LineCarriesTimeThreadFileLineSeverityAndMessage) {
  LogMessage::LogThreads(true);
  LogMessage::LogTimestamps(true);
  // Fixed-width timestamps compare correctly as strings, so the logged time must lie between these
  // two readings.
  std::string before = NowText();
  // clang-format off
  LOG(LS_WARNING) << "hello " << 42; const int line = __LINE__;
  // clang-format on
  std::string after = NowText();

  std::smatch m;
  std::string text = captured_.str();
  // The groups are: time to the second, thread id, file base name, line, severity name and message
  // text. The whole capture must be exactly this one line.
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex(
          R"(\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.\d{3}\] \[(\d+)\] (\S+):(\d+) (\w+): (.*)\n)")))
      << text;
  EXPECT_LE(before, m[1].str());
  EXPECT_GE(after, m[1].str());
  EXPECT_EQ(m[2].str(), std::to_string(ThreadId()));
  EXPECT_EQ(m[3].str(), "logging_test.cc");
  EXPECT_EQ(m[4].str(), std::to_string(line));
  EXPECT_EQ(m[5].str(), "WARNING");
  EXPECT_EQ(m[6].str(), "hello 42");

  // Another thread's line names that thread.
  long other_id = 0;
  // Cleared so the search below sees only the other thread's line.
  captured_.str("");
  std::thread t([&other_id] {
    other_id = ThreadId();
    LOG(LS_INFO) << "from thread";
  });
  t.join();
  EXPECT_NE(other_id, ThreadId());
  EXPECT_NE(captured_.str().find("] [" + std::to_string(other_id) + "] "), std::string::npos)
      << captured_.str();
}

TEST_F(LoggingTest, MacroFormsAndSeverityNames) {
  errno = ENOENT;
  // LOG_ERRNO appends the errno number in brackets and its strerror text.
  LOG_ERRNO(LS_ERROR) << "open";
  LOG_F(INFO) << "inside";
  int runtime_level = 3;
  // A severity chosen at run time; the value 3 is shown as WARNING.
  LOG_V(runtime_level) << "runtime";
  LOG(LERROR) << "alias";
  LOG(LS_VERBOSE) << "verbose";
  LOG(LS_SENSITIVE) << "hidden";  // below the capturing sink's level

  std::vector<std::string> lines = Lines(captured_.str());
  // Five lines, because LS_SENSITIVE is below the sink's LS_VERBOSE level.
  ASSERT_EQ(lines.size(), 5u) << captured_.str();
  EXPECT_TRUE(
      std::regex_search(lines[0], std::regex(R"(^logging_test\.cc:\d+ ERROR: open: \[2\] .+)")))
      << lines[0];
  EXPECT_NE(lines[0].find(std::strerror(ENOENT)), std::string::npos);
  EXPECT_NE(lines[1].find(std::string(" INFO: ") + __PRETTY_FUNCTION__ + ": inside"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find(" WARNING: runtime"), std::string::npos);
  EXPECT_NE(lines[3].find(" ERROR: alias"), std::string::npos);
  EXPECT_NE(lines[4].find(" VERBOSE: verbose"), std::string::npos);
}

// LOG evaluates its stream arguments only when some sink takes the severity, so count() runs once,
// for the warning.
TEST_F(LoggingTest, MessagesBelowEverySinkAreNotFormatted) {
  LogMessage::RemoveLogToStream(&captured_);
  LogMessage::AddLogToStream(&captured_, talk_base::LS_WARNING);
  int evaluated = 0;
  auto count = [&evaluated] { return ++evaluated; };
  LOG(LS_INFO) << count();
  EXPECT_EQ(evaluated, 0);
  EXPECT_FALSE(LogMessage::Loggable(talk_base::LS_INFO));
  LOG(LS_WARNING) << count();
  EXPECT_EQ(evaluated, 1);

  // Removing the last sink that takes warnings silences them too.
  LogMessage::RemoveLogToStream(&captured_);
  EXPECT_FALSE(LogMessage::Loggable(talk_base::LS_ERROR));
  LOG(LS_ERROR) << count();
  EXPECT_EQ(evaluated, 1);
  // Only the warning line reached the stream.
  EXPECT_EQ(Lines(captured_.str()).size(), 1u);
}

TEST_F(LoggingTest, FileSinkTruncatesOnOpenAndRespectsItsLevel) {
  std::string path = ::testing::TempDir() + "logging_test_" + std::to_string(getpid()) + ".log";
  {
    std::ofstream old(path);
    old << "left over from an earlier run\n";
  }
  ASSERT_TRUE(LogMessage::LogToFile(path, talk_base::LS_WARNING));
  // Opening the file truncated the leftover text written above.
  EXPECT_EQ(ReadFile(path), "");

  LOG(LS_INFO) << "too low";
  LOG(LS_WARNING) << "kept";
  std::vector<std::string> lines = Lines(ReadFile(path));  // unbuffered: visible at once
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARNING: kept"), std::string::npos);

  // Opening the same file again starts it afresh.
  ASSERT_TRUE(LogMessage::LogToFile(path, talk_base::LS_INFO));
  LOG(LS_INFO) << "second";
  lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("INFO: second"), std::string::npos);

  // An empty path, or one that cannot be opened, leaves no file sink.
  EXPECT_FALSE(LogMessage::LogToFile("", talk_base::LS_INFO));
  LOG(LS_ERROR) << "after close";
  EXPECT_EQ(Lines(ReadFile(path)).size(), 1u);
  // Reopening empties the file again. The failed open that follows also closes this sink, so the
  // later error never lands in the file.
  ASSERT_TRUE(LogMessage::LogToFile(path, talk_base::LS_INFO));
  EXPECT_FALSE(LogMessage::LogToFile("/nonexistent-dir/x.log", talk_base::LS_INFO));
  LOG(LS_ERROR) << "after failed open";
  EXPECT_EQ(ReadFile(path), "");
  unlink(path.c_str());
}

// Redirects file descriptor 2 into a temporary file for the lifetime of the object.
class StderrCapture {
 public:
  // Flushing first sends any buffered stderr text to the real descriptor before descriptor 2 is
  // redirected.
  StderrCapture() {
    path_ = ::testing::TempDir() + "stderr_" + std::to_string(getpid());
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    // Descriptor 2 now refers to the file, so the extra descriptor can be closed.
    close(fd);
  }
  ~StderrCapture() { Restore(); }
  // Undoes the redirection once and reads the file; later calls, including the destructor's, just
  // return the saved text.
  std::string Restore() {
    if (saved_ >= 0) {
      fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
      text_ = ReadFile(path_);
      unlink(path_.c_str());
    }
    return text_;
  }

 private:
  std::string path_;
  std::string text_;
  // A duplicate of the original stderr, or -1 once restored.
  int saved_ = -1;
};

TEST_F(LoggingTest, ConsoleLevelFilters) {
  LogMessage::LogToDebug(talk_base::LS_WARNING);
  EXPECT_EQ(LogMessage::GetLogToDebug(), talk_base::LS_WARNING);
  StderrCapture capture;
  LOG(LS_INFO) << "console info";
  LOG(LS_WARNING) << "console warning";
  LOG(LS_ERROR) << "console error";
  // Raising the console level above ERROR drops the next line from stderr only.
  LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
  LOG(LS_ERROR) << "console silenced";
  std::vector<std::string> lines = Lines(capture.Restore());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("WARNING: console warning"), std::string::npos);
  EXPECT_NE(lines[1].find("ERROR: console error"), std::string::npos);
  // The capturing sink kept its own, lower level throughout.
  EXPECT_EQ(Lines(captured_.str()).size(), 4u);
}

TEST_F(LoggingTest, ConcurrentLinesNeverMix) {
  LogMessage::LogThreads(true);
  const int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        LOG(LS_INFO) << "thread " << t << " line " << i << " end";
    });
  }
  for (std::thread& th : threads)
    th.join();
  std::vector<std::string> lines = Lines(captured_.str());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // Timestamps are off, so each line starts at the thread id; a line interleaved with another
  // would not match this shape.
  std::regex shape(R"(\[\d+\] logging_test\.cc:\d+ INFO: thread \d line \d+ end)");
  for (const std::string& line : lines)
    ASSERT_TRUE(std::regex_match(line, shape)) << line;
}

}  // namespace logging_test
