// The one way the firmware starts helper programs (reboot, the soft-AP program, the throughput
// test server, the WPA tools): a program path and its argument vector, never a shell line. Tests
// install a recorder in place of the real runner, so that no test starts a real helper.
#ifndef COMMON_PMCOMMANDRUNNER_H_
#define COMMON_PMCOMMANDRUNNER_H_

#include <cstddef>
#include <string>
#include <vector>

// A started helper program. Owned by whoever started it, who must Wait for it (from any one
// thread) before deleting it, so that it is reaped.
class PMProcess {
 public:
  virtual ~PMProcess() {}
  // Any one thread, once. Blocks without time-out until the program has ended and reaps it.
  // Its exit status, 128 plus the signal that ended it, or -1 when it cannot be waited for.
  virtual int Wait() = 0;
  // Any thread; never blocks. Sends |signal| to the program and to what it started in its
  // process group, while it has not been reaped (so that no other process that took its id is
  // hit); false once reaped or when kill fails.
  virtual bool Signal(int signal) = 0;
};

class PMCommandRunner {
 public:
  virtual ~PMCommandRunner() {}

  // Any thread; never blocks on the program. Starts |argv[0]| (an absolute path) with |argv|
  // as its argument vector (the program's name first) and the process's environment, in a
  // process group of its own. The
  // started program (the caller's), or null when |argv| is empty or it could not be started.
  virtual PMProcess* Start(const std::vector<std::string>& argv) = 0;
  // Any thread. Starts |argv| and waits for it: the status Wait gives, or -1 when it could not
  // be started.
  int Run(const std::vector<std::string>& argv);
  // Any thread. Starts |argv| as Start does, with its standard output on a pipe, and blocks until
  // it has ended: at most |limit| bytes of that output go to |output| (replaced); once the limit
  // is reached the pipe is closed, so a program that writes on gets SIGPIPE rather than filling
  // memory. The status Wait gives, or -1 when it could not be started. A runner that does not
  // capture (a test's logging runner) runs the program as Run does and leaves |output| empty.
  virtual int Capture(const std::vector<std::string>& argv, size_t limit, std::string* output);

  // Any thread. The runner in force: the real one unless a test installed another.
  static PMCommandRunner* Get();
  // Any thread, while no helper is being started. Makes |runner| (not owned; null: the real
  // one) the runner in force; returns the one it replaces.
  static PMCommandRunner* Install(PMCommandRunner* runner);
};

#endif  // COMMON_PMCOMMANDRUNNER_H_
