/*
 * Replaces the installed command runner with a fake that records each start and keeps every
 * program as a shared record under one mutex. Start and Capture log the joined argv, and Start
 * returns a Process handle that shares the record. The handle's Wait blocks on the runner's
 * condition variable until the program is ended by End, by Signal, or at once with end_at_once.
 * Every state change notifies that same condition variable, which also serves the test's waits for
 * starts and reaps.
 */
#include "tests/support/RecordingRunner.h"

#include <algorithm>
#include <chrono>

namespace pmtest {

class RecordingRunner::Process : public PMProcess {
 public:
  Process(RecordingRunner* runner, std::shared_ptr<Program> program)
      : runner_(runner), program_(std::move(program)) {}
  int Wait() override {
    std::unique_lock<std::mutex> lock(runner_->mutex_);
    // Waits on the runner's mutex and condition variable because End and Signal change ended under
    // that mutex.
    runner_->changed_.wait(lock, [&] { return program_->ended; });
    // Marking the program waited and notifying lets WaitReaped see the reap, and makes later
    // Signal calls fail.
    program_->waited = true;
    runner_->changed_.notify_all();
    return program_->status;
  }
  bool Signal(int signal) override {
    std::lock_guard<std::mutex> lock(runner_->mutex_);
    // Once Wait has returned, signals are refused and not recorded.
    if (program_->waited)
      return false;
    program_->signals.push_back(signal);
    // The status is 128 plus the signal, so SIGTERM (15) gives 143; Finish keeps an earlier status
    // if the program had already ended.
    runner_->Finish(program_.get(), 128 + signal);
    return true;
  }

 private:
  RecordingRunner* runner_;
  std::shared_ptr<Program> program_;
};

RecordingRunner::RecordingRunner() {
  // Install returns the runner it replaces, and the destructor puts that one back.
  previous_ = PMCommandRunner::Install(this);
}

RecordingRunner::~RecordingRunner() {
  PMCommandRunner::Install(previous_);
}

PMProcess* RecordingRunner::Start(const std::vector<std::string>& argv) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string line;
  for (const std::string& arg : argv)
    line += (line.empty() ? "" : " ") + arg;
  started_.push_back(line);
  // A refused start is still in started_, so WaitStarted counts it.
  if (fail_starts)
    return nullptr;
  std::shared_ptr<Program> program = std::make_shared<Program>();
  program->argv = argv;
  if (end_at_once) {
    program->ended = true;
    program->status = 0;
  }
  programs_.push_back(program);
  // Counts programs not yet ended, including this one unless end_at_once already ended it.
  size_t running = 0;
  for (const auto& p : programs_)
    running += p->ended ? 0 : 1;
  max_running_ = std::max(max_running_, running);
  changed_.notify_all();
  // The runner does not keep the handle; the record stays alive through the shared pointer as long
  // as the runner or the handle holds it.
  return new Process(this, program);
}

int RecordingRunner::Capture(const std::vector<std::string>& argv,
                             size_t limit,
                             std::string* output) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string line;
  for (const std::string& arg : argv)
    line += (line.empty() ? "" : " ") + arg;
  started_.push_back(line);
  changed_.notify_all();
  output->clear();
  if (fail_starts)
    return -1;
  // Output is looked up by an exact match on argv[0]; an empty argv or an unscripted program gives
  // empty output and status 0.
  auto it = argv.empty() ? scripted_.end() : scripted_.find(argv[0]);
  if (it == scripted_.end())
    return 0;
  *output = it->second.first.substr(0, limit);
  return it->second.second;
}

void RecordingRunner::ScriptOutput(const std::string& program,
                                   const std::string& output,
                                   int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripted_[program] = {output, status};
}

std::vector<std::string> RecordingRunner::started() {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

std::shared_ptr<RecordingRunner::Program> RecordingRunner::program(size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  return n < programs_.size() ? programs_[n] : nullptr;
}

void RecordingRunner::End(size_t n, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An index past the started programs is ignored.
  if (n < programs_.size())
    Finish(programs_[n].get(), status);
}

std::vector<int> RecordingRunner::signals(size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  return n < programs_.size() ? programs_[n]->signals : std::vector<int>();
}

bool RecordingRunner::WaitStarted(size_t count, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return started_.size() >= count; });
}

bool RecordingRunner::WaitReaped(size_t n, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return n < programs_.size() && programs_[n]->waited; });
}

size_t RecordingRunner::unreaped() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& p : programs_)
    n += p->waited ? 0 : 1;
  return n;
}

size_t RecordingRunner::max_running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_running_;
}

void RecordingRunner::Finish(Program* program, int status) {
  // Only the first end counts: a later End or Signal leaves the status unchanged but still
  // notifies.
  if (!program->ended) {
    program->ended = true;
    program->status = status;
  }
  changed_.notify_all();
}

}  // namespace pmtest
