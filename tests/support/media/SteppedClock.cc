/*
 * A process tick whose time moves only when a test steps it. On a held clock, Delay counts a
 * sleeper and a pause, then waits on the condition variable until Step carries now_ past its due
 * time or RunFree releases it. On a free clock, Delay just advances time. ScopedSteppedClock sets
 * and holds the single instance and installs it as the tick source; on destruction it frees the
 * clock before restoring the previous source.
 */
#include "tests/support/media/SteppedClock.h"

#include <chrono>

namespace pmtest {

SteppedClock* SteppedClock::Instance() {
  static SteppedClock* const clock = new SteppedClock();
  return clock;
}

SteppedClock::SteppedClock() : now_(0), sleepers_(0), pauses_(0), free_(true) {}

uint32_t SteppedClock::GetTicks() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<uint32_t>(now_);
}

int64_t SteppedClock::GetPerformanceCounter() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int64_t>(now_);
}

void SteppedClock::Delay(unsigned int milliseconds) {
  std::unique_lock<std::mutex> lock(mu_);
  if (free_) {
    now_ += milliseconds;
    return;
  }
  const uint64_t due = now_ + milliseconds;
  ++sleepers_;
  ++pauses_;
  // Waking waiters here lets WaitSleepers and WaitPauses see the new counts.
  cv_.notify_all();
  cv_.wait(lock, [&] { return free_ || now_ >= due; });
  --sleepers_;
  cv_.notify_all();
}

void SteppedClock::Set(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ = ms;
}

void SteppedClock::Step(uint32_t ms) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += ms;
  }
  cv_.notify_all();
}

bool SteppedClock::StepEach(uint32_t ms, int sleepers, int realMs) {
  // Example: StepEach(3, 1) waits for one sleeper and steps to now+1, then repeats twice more, so
  // a worker that delays 1 ms per pass makes three passes.
  for (uint32_t i = 0; i < ms; ++i) {
    if (!WaitSleepers(sleepers, realMs))
      return false;
    Step(1);
  }
  return true;
}

bool SteppedClock::WaitSleepers(int n, int realMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return sleepers_ >= n; });
}

bool SteppedClock::WaitPauses(int n, int realMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return pauses_ >= n; });
}

int SteppedClock::Pauses() {
  std::lock_guard<std::mutex> lock(mu_);
  return pauses_;
}

int SteppedClock::Sleepers() {
  std::lock_guard<std::mutex> lock(mu_);
  return sleepers_;
}

uint32_t SteppedClock::Now() {
  return GetTicks();
}

void SteppedClock::Hold() {
  std::lock_guard<std::mutex> lock(mu_);
  free_ = false;
  pauses_ = 0;
}

void SteppedClock::RunFree() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    free_ = true;
  }
  cv_.notify_all();
}

ScopedSteppedClock::ScopedSteppedClock(uint32_t start) {
  SteppedClock::Instance()->Set(start);
  SteppedClock::Instance()->Hold();
  previous_ = PMSetSystemTick(SteppedClock::Instance());
}

ScopedSteppedClock::~ScopedSteppedClock() {
  SteppedClock::Instance()->RunFree();
  PMSetSystemTick(previous_);
}

}  // namespace pmtest
