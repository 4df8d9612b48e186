// The command runner of a build for this PC: it starts no program (the reboot, the soft access
// point program and the Wi-Fi tools belong to the device) and logs each argument vector instead.
// Every "program" has ended at once with status 0.
#ifndef LINUX_RV1126_APP_LOGGINGCOMMANDRUNNER_H_
#define LINUX_RV1126_APP_LOGGINGCOMMANDRUNNER_H_

#include <string>
#include <vector>

#include "common/PMCommandRunner.h"

class LoggingCommandRunner : public PMCommandRunner {
 public:
  // Any thread; never blocks. Logs "command runner: not run on this PC: <argv joined by spaces>"
  // and returns a process (the caller's) whose Wait gives 0 at once; null for an empty |argv|.
  PMProcess* Start(const std::vector<std::string>& argv) override;
};

#endif  // LINUX_RV1126_APP_LOGGINGCOMMANDRUNNER_H_
