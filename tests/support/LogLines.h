// Hands each log line that contains one of a set of texts to a sink, as "log:<text>", while it
// lives: for tests that put log lines into one ordered record with other events. Lines arrive
// whole under the logging lock, one at a time, from whichever thread logs them.
#ifndef TESTS_SUPPORT_LOGLINES_H_
#define TESTS_SUPPORT_LOGLINES_H_

#include <cstdio>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace testsupport {

class LogLines : private std::streambuf {
 public:
  LogLines(std::vector<std::string> watched, std::function<void(const std::string&)> sink)
      : watched_(std::move(watched)), sink_(std::move(sink)), stream_(this) {
    talk_base::LogMessage::AddLogToStream(&stream_, talk_base::LS_INFO);
  }
  ~LogLines() override { talk_base::LogMessage::RemoveLogToStream(&stream_); }

 private:
  int overflow(int c) override {
    if (c == EOF)
      return 0;
    if (c != '\n') {
      line_.push_back(static_cast<char>(c));
      return c;
    }
    for (const std::string& text : watched_) {
      if (line_.find(text) != std::string::npos)
        sink_("log:" + text);
    }
    line_.clear();
    return c;
  }

  const std::vector<std::string> watched_;
  std::function<void(const std::string&)> sink_;
  std::ostream stream_;
  std::string line_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_LOGLINES_H_
