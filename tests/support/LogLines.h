// Hands each log line that contains one of a set of texts to a sink, as "log:<text>", while it
// lives: for tests that put log lines into one ordered record with other events. Lines arrive
// whole under the logging lock, one at a time, from whichever thread logs them.
#ifndef TESTS_SUPPORT_LOGLINES_H_
#define TESTS_SUPPORT_LOGLINES_H_

#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace testsupport {

class LogLines : private std::streambuf {
 public:
  LogLines(std::vector<std::string> watched, std::function<void(const std::string&)> sink);
  ~LogLines() override;

 private:
  int overflow(int c) override;

  const std::vector<std::string> watched_;
  std::function<void(const std::string&)> sink_;
  std::ostream stream_;
  std::string line_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_LOGLINES_H_
