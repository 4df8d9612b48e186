// A command runner for tests: it starts nothing. Each start is recorded as its argument vector
// joined by spaces; the "program" runs until a signal reaches it or the test ends it, and its
// Wait blocks until then (with end_at_once, it has ended as soon as it started). Capture
// records the same way and gives the output and status scripted for the program's path.
// Installed for the object's life.
#ifndef TESTS_SUPPORT_RECORDINGRUNNER_H_
#define TESTS_SUPPORT_RECORDINGRUNNER_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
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

  RecordingRunner() { previous_ = PMCommandRunner::Install(this); }
  ~RecordingRunner() override { PMCommandRunner::Install(previous_); }

  PMProcess* Start(const std::vector<std::string>& argv) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string line;
    for (const std::string& arg : argv)
      line += (line.empty() ? "" : " ") + arg;
    started_.push_back(line);
    if (fail_starts)
      return nullptr;
    std::shared_ptr<Program> program = std::make_shared<Program>();
    program->argv = argv;
    if (end_at_once) {
      program->ended = true;
      program->status = 0;
    }
    programs_.push_back(program);
    size_t running = 0;
    for (const auto& p : programs_)
      running += p->ended ? 0 : 1;
    max_running_ = std::max(max_running_, running);
    changed_.notify_all();
    return new Process(this, program);
  }

  // Records |argv| as Start does; the program has ended at once with the output (cut to |limit|)
  // and status scripted for argv[0] (none scripted: no output, status 0). -1 with fail_starts.
  int Capture(const std::vector<std::string>& argv, size_t limit, std::string* output) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string line;
    for (const std::string& arg : argv)
      line += (line.empty() ? "" : " ") + arg;
    started_.push_back(line);
    changed_.notify_all();
    output->clear();
    if (fail_starts)
      return -1;
    auto it = argv.empty() ? scripted_.end() : scripted_.find(argv[0]);
    if (it == scripted_.end())
      return 0;
    *output = it->second.first.substr(0, limit);
    return it->second.second;
  }

  // Any thread. Capture of |program| (a path) gives |output| and |status| from now on.
  void ScriptOutput(const std::string& program, const std::string& output, int status = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripted_[program] = {output, status};
  }

  // The argument vectors started so far, as lines, also those that failed to start.
  std::vector<std::string> started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  // The n-th program started (null when there is none).
  std::shared_ptr<Program> program(size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    return n < programs_.size() ? programs_[n] : nullptr;
  }
  // Ends the n-th program by itself with |status|.
  void End(size_t n, int status = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (n < programs_.size())
      Finish(programs_[n].get(), status);
  }
  // The signals the n-th program received.
  std::vector<int> signals(size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    return n < programs_.size() ? programs_[n]->signals : std::vector<int>();
  }
  // Waits up to |ms| until |count| programs have been started (or refused).
  bool WaitStarted(size_t count, int ms = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return started_.size() >= count; });
  }
  // Waits up to |ms| until the n-th program has been reaped by its owner.
  bool WaitReaped(size_t n, int ms = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return n < programs_.size() && programs_[n]->waited; });
  }
  // The number of programs started and not yet reaped.
  size_t unreaped() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& p : programs_)
      n += p->waited ? 0 : 1;
    return n;
  }

  // The most programs that were running at the same time.
  size_t max_running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return max_running_;
  }

  bool fail_starts = false;  // set before the starts it should refuse
  bool end_at_once = false;  // set before the starts it applies to

 private:
  class Process : public PMProcess {
   public:
    Process(RecordingRunner* runner, std::shared_ptr<Program> program)
        : runner_(runner), program_(std::move(program)) {}
    int Wait() override {
      std::unique_lock<std::mutex> lock(runner_->mutex_);
      runner_->changed_.wait(lock, [&] { return program_->ended; });
      program_->waited = true;
      runner_->changed_.notify_all();
      return program_->status;
    }
    bool Signal(int signal) override {
      std::lock_guard<std::mutex> lock(runner_->mutex_);
      if (program_->waited)
        return false;
      program_->signals.push_back(signal);
      runner_->Finish(program_.get(), 128 + signal);
      return true;
    }

   private:
    RecordingRunner* runner_;
    std::shared_ptr<Program> program_;
  };

  // Caller holds mutex_.
  void Finish(Program* program, int status) {
    if (!program->ended) {
      program->ended = true;
      program->status = status;
    }
    changed_.notify_all();
  }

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
