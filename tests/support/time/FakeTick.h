// The fake time (FakeTime.h) as the process tick: milliseconds of it through the PMSystemTick
// seam, and a scope that installs it as the process-wide tick source (PMSetSystemTick) and puts
// the previous source back at its end. Every component that reads the system tick or pauses
// through PMDelay (job alarms, the ageing of queued data packets, the benchmarker, stage
// workers, schedulers made inside the scope) then runs on the test's time.
#ifndef TESTS_SUPPORT_TIME_FAKETICK_H_
#define TESTS_SUPPORT_TIME_FAKETICK_H_

#include <cstdint>

#include "common/PMSystemTick.h"
#include "tests/support/time/FakeTime.h"

namespace pmtest {

// The ticks are the fake time's milliseconds, wrapping at 2^32 like the real tick; the
// performance counter counts the same milliseconds without wrapping. Any thread may read it and
// pause on it; the controls are the test's (FakeTime.h says what each does). One instance lives
// for the whole process, so that a thread that still holds it after its scope ended never reads
// freed memory.
class FakeTick : public PMSystemTick {
 public:
  static FakeTick* Instance();

  bool Init() override { return true; }
  uint32_t GetTicks() override { return static_cast<uint32_t>(Millis()); }
  int64_t GetPerformanceCounter() override { return Millis(); }
  int64_t GetPerformanceFrequency() override { return 1000; }
  // A sleep on the fake time: running free it moves the time on at once; held, it waits for the
  // test's steps.
  void Delay(unsigned int milliseconds) override;

  void Set(uint32_t ms);
  void Advance(uint32_t ms);
  uint32_t Now() { return GetTicks(); }

  void Hold() { time()->Hold(); }
  void RunFree() { time()->RunFree(); }
  int Sleepers() { return time()->Sleepers(); }
  int Sleeps() { return static_cast<int>(time()->Sleeps()); }
  // Real milliseconds at most; whether |n| threads waited on the held clock, or |n| pauses had
  // begun since the scope began.
  bool WaitSleepers(int n, int realMs = 20000) { return time()->WaitSleepers(n, realMs); }
  bool WaitSleeps(int n, int realMs = 20000) { return time()->WaitSleeps(n, realMs); }

  FakeTime* time() { return FakeTime::Instance(); }

 private:
  FakeTick() {}
  int64_t Millis() { return time()->NowUs() / 1000; }
};

// The test's thread. Sets the fake time to |startMs| in |mode| and installs the fake tick for
// the scope's life; at its end the clock runs free (a thread still pausing goes on) and the
// previous tick source is back. Components that keep the source they found (the scheduler, from
// its Init) must be made inside the scope; the threads that read the tick should be stopped
// before it ends.
class ScopedFakeTick {
 public:
  explicit ScopedFakeTick(uint32_t startMs = 1000, FakeTime::Mode mode = FakeTime::Mode::kRunsFree);
  ~ScopedFakeTick();
  ScopedFakeTick(const ScopedFakeTick&) = delete;
  ScopedFakeTick& operator=(const ScopedFakeTick&) = delete;

  FakeTick* tick() { return FakeTick::Instance(); }
  FakeTick* operator->() { return tick(); }
  void Set(uint32_t ms) { tick()->Set(ms); }
  void Advance(uint32_t ms) { tick()->Advance(ms); }
  uint32_t Now() { return tick()->Now(); }

 private:
  PMSystemTick* previous_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_TIME_FAKETICK_H_
