/*
 * Logs each command instead of running it. Start joins the arguments with spaces and returns a
 * process that has already ended: Wait gives 0 and Signal fails.
 */
#include "linux/RV1126/app/LoggingCommandRunner.h"

#include "base/logging.h"

namespace {

class EndedProcess : public PMProcess {
 public:
  int Wait() override { return 0; }
  bool Signal(int /*signal*/) override { return false; }
};

}  // namespace

PMProcess* LoggingCommandRunner::Start(const std::vector<std::string>& argv) {
  if (argv.empty())
    return nullptr;
  std::string line;
  for (const std::string& arg : argv)
    line += (line.empty() ? "" : " ") + arg;
  LOG(LS_INFO) << "command runner: not run on this PC: " << line;
  return new EndedProcess();
}
