// A process tick that a test steps: time stands still until the test moves it, and a Delay blocks
// its caller until the clock has been stepped past the delay's end. A test can so hold a stage's
// worker at each of its pauses, step the clock by as much as it likes, and look at what came out
// in between. A scope installs it as the process-wide tick source (PMSetSystemTick).
#ifndef TESTS_SUPPORT_MEDIA_STEPPEDCLOCK_H_
#define TESTS_SUPPORT_MEDIA_STEPPEDCLOCK_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/PMSystemTick.h"

namespace pmtest {

// Any thread may read the clock and sleep on it; the test's thread steps it. One instance lives
// for the whole process, so that a thread that still holds it after its scope ended never reads
// freed memory.
class SteppedClock : public PMSystemTick {
 public:
  static SteppedClock* Instance();

  bool Init() override { return true; }
  uint32_t GetTicks() override;
  // Milliseconds that never wrap.
  int64_t GetPerformanceCounter() override;
  int64_t GetPerformanceFrequency() override { return 1000; }
  // While held: blocks until the clock has been stepped |milliseconds| past the call. While free:
  // moves the clock on at once and returns, as the manual tick does.
  void Delay(unsigned int milliseconds) override;

  // The test's thread.
  void Set(uint32_t ms);
  // Moves the clock |ms| on; every Delay that came due returns.
  void Step(uint32_t ms);
  // |ms| steps of one millisecond; before each, waits (at most |realMs| real milliseconds) until
  // |sleepers| threads sleep on the clock, so that a worker that pauses 1 ms a pass makes one pass
  // per step. False when they did not come.
  bool StepEach(uint32_t ms, int sleepers, int realMs = 20000);
  // Waits at most |realMs| real milliseconds until |n| threads sleep on the clock.
  bool WaitSleepers(int n, int realMs = 20000);
  int Sleepers();
  // Waits at most |realMs| real milliseconds until |n| pauses have begun on the held clock since
  // it was installed (each Delay is one), so that a test can step a pause it knows has begun.
  bool WaitPauses(int n, int realMs = 20000);
  int Pauses();
  uint32_t Now();
  // Held, Delay waits for steps; free, it returns at once.
  void Hold();
  void RunFree();

 private:
  SteppedClock();

  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t now_;  // guarded by mu_
  int sleepers_;  // guarded by mu_
  int pauses_;    // guarded by mu_
  bool free_;     // guarded by mu_
};

// The test's thread. Installs the held clock, set to |start| ms, for the scope's life; at its end
// the clock runs free (a thread still pausing goes on) and the previous tick source is back.
class ScopedSteppedClock {
 public:
  explicit ScopedSteppedClock(uint32_t start = 1000);
  ~ScopedSteppedClock();
  SteppedClock* operator->() { return SteppedClock::Instance(); }
  SteppedClock* clock() { return SteppedClock::Instance(); }

 private:
  PMSystemTick* previous_;
  ScopedSteppedClock(const ScopedSteppedClock&) = delete;
  ScopedSteppedClock& operator=(const ScopedSteppedClock&) = delete;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_STEPPEDCLOCK_H_
