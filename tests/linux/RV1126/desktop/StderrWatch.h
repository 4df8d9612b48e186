// Standard error as lines a test can count and wait for: the gadget writer reports a refused or
// missing device with perror, which writes there and nowhere else. For its scope, descriptor 2
// is a pipe whose lines a thread of its own collects (and passes on to the real standard error).
#ifndef TESTS_LINUX_RV1126_DESKTOP_STDERRWATCH_H_
#define TESTS_LINUX_RV1126_DESKTOP_STDERRWATCH_H_

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/criticalsection.h"
#include "base/event.h"
#include "tests/support/net/socket_test_util.h"

namespace gadgettest {

// The text perror writes for the gadget that refuses a write.
const char kRefused[] = "/dev/hidg0: Resource temporarily unavailable";

// Made and destroyed on the test's thread, one at a time.
class StderrWatch {
 public:
  StderrWatch() : found_(false, false) {
    fflush(stderr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return;
    saved_ = fcntl(2, F_DUPFD_CLOEXEC, 0);
    dup2(fds[1], 2);
    close(fds[1]);
    reader_ = fds[0];
    thread_ = std::thread([this] { Collect(); });
  }
  ~StderrWatch() {
    if (reader_ < 0)
      return;
    fflush(stderr);
    // The pipe's last writing end goes: the collector reads to its end and stops.
    dup2(saved_, 2);
    thread_.join();
    close(saved_);
    close(reader_);
  }
  StderrWatch(const StderrWatch&) = delete;
  StderrWatch& operator=(const StderrWatch&) = delete;

  // Sets the text that WaitFor waits for; a line already seen counts.
  void Watch(const std::string& text) {
    talk_base::CritScope lock(&mu_);
    watch_ = text;
    found_.Reset();
    for (const std::string& l : lines_) {
      if (l.find(text) != std::string::npos)
        found_.Set();
    }
  }
  bool WaitFor(int ms = sockettest::kEventTimeoutMs) { return found_.Wait(ms); }
  // Every line written before the call has been collected when it returns true: a line of its
  // own follows them through the pipe. Replaces the watched text.
  bool Sync() {
    static int serial = 0;
    const std::string marker = "-- stderr watch " + std::to_string(++serial) + " --";
    Watch(marker);
    fprintf(stderr, "%s\n", marker.c_str());
    fflush(stderr);
    return WaitFor();
  }
  // The lines seen so far that hold |text|.
  int Count(const std::string& text) {
    talk_base::CritScope lock(&mu_);
    int n = 0;
    for (const std::string& l : lines_)
      n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  void Collect() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(reader_, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return;
      if (write(saved_, buffer, static_cast<size_t>(n)) < 0) {
        // Passing the text on is a courtesy; the lines are kept all the same.
      }
      talk_base::CritScope lock(&mu_);
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          current_ += buffer[i];
          continue;
        }
        lines_.push_back(current_);
        if (!watch_.empty() && current_.find(watch_) != std::string::npos)
          found_.Set();
        current_.clear();
      }
    }
  }

  int reader_ = -1;
  int saved_ = -1;
  std::thread thread_;
  talk_base::CriticalSection mu_;  // guards the three below
  std::vector<std::string> lines_;
  std::string current_;
  std::string watch_;
  talk_base::Event found_;
};

}  // namespace gadgettest

#endif  // TESTS_LINUX_RV1126_DESKTOP_STDERRWATCH_H_
