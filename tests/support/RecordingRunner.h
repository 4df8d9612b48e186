// A command runner for tests: it starts nothing. Each start is recorded as its argument vector
// joined by spaces; the "program" runs until a signal reaches it or the test ends it, and its
// Wait blocks until then (with end_at_once, it has ended as soon as it started). Capture
// records the same way and gives the output and status scripted for the program's path.
// Installed for the object's life.
#ifndef TESTS_SUPPORT_RECORDINGRUNNER_H_
#define TESTS_SUPPORT_RECORDINGRUNNER_H_

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/PMCommandRunner.h"

namespace pmtest {

class RecordingRunner : public PMCommandRunner {
 public:
  // One started program; shared by the runner and the process handle.
  struct Program {
    std::vector<std::string> argv;
    bool ended = false;        // guarded by the runner's mutex
    int status = 0;            // guarded by the runner's mutex
    bool waited = false;       // guarded by the runner's mutex
    std::vector<int> signals;  // guarded by the runner's mutex
  };

  RecordingRunner();
  ~RecordingRunner() override;

  PMProcess* Start(const std::vector<std::string>& argv) override;

  // Records |argv| as Start does; the program has ended at once with the output (cut to |limit|)
  // and status scripted for argv[0] (none scripted: no output, status 0). -1 with fail_starts.
  int Capture(const std::vector<std::string>& argv, size_t limit, std::string* output) override;

  // Any thread. Capture of |program| (a path) gives |output| and |status| from now on.
  void ScriptOutput(const std::string& program, const std::string& output, int status = 0);

  // The argument vectors started so far, as lines, also those that failed to start.
  std::vector<std::string> started();
  // The n-th program started (null when there is none).
  std::shared_ptr<Program> program(size_t n);
  // Ends the n-th program by itself with |status|.
  void End(size_t n, int status = 0);
  // The signals the n-th program received.
  std::vector<int> signals(size_t n);
  // Waits up to |ms| until |count| programs have been started (or refused).
  bool WaitStarted(size_t count, int ms = 20000);
  // Waits up to |ms| until the n-th program has been reaped by its owner.
  bool WaitReaped(size_t n, int ms = 20000);
  // The number of programs started and not yet reaped.
  size_t unreaped();

  // The most programs that were running at the same time.
  size_t max_running();

  bool fail_starts = false;  // set before the starts it should refuse
  bool end_at_once = false;  // set before the starts it applies to

 private:
  // The handle of one started program, which waits on and signals it through the runner.
  class Process;

  // Caller holds mutex_.
  void Finish(Program* program, int status);

  PMCommandRunner* previous_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  std::vector<std::shared_ptr<Program>> programs_;
  size_t max_running_ = 0;
  std::map<std::string, std::pair<std::string, int>> scripted_;  // guarded by mutex_
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_RECORDINGRUNNER_H_
