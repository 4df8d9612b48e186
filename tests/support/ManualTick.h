// A system tick that moves only when the test moves it, and a scope that installs it as the
// process-wide tick source (PMSetSystemTick) and puts the previous source back at its end. Every
// component that reads the system tick (job alarms, the ageing of queued data packets, the
// benchmarker, schedulers made inside the scope) then runs on the test's time.
#ifndef TESTS_SUPPORT_MANUALTICK_H_
#define TESTS_SUPPORT_MANUALTICK_H_

#include <atomic>
#include <cstdint>

#include "common/PMSystemTick.h"

namespace pmtest {

// Any thread may read or move it. One instance lives for the whole process, so a thread that
// still holds it after its scope ended never reads freed memory.
class ManualTick : public PMSystemTick {
 public:
  static ManualTick* Instance() {
    static ManualTick* const tick = new ManualTick();
    return tick;
  }

  bool Init() override { return true; }
  uint32_t GetTicks() override { return static_cast<uint32_t>(now_.load()); }
  // Milliseconds that never wrap.
  int64_t GetPerformanceCounter() override { return static_cast<int64_t>(now_.load()); }
  int64_t GetPerformanceFrequency() override { return 1000; }
  // Time passes at once: a delay moves the clock on instead of sleeping.
  void Delay(unsigned int milliseconds) override { now_ += milliseconds; }

  void Set(uint32_t ms) { now_ = ms; }
  void Advance(uint32_t ms) { now_ += ms; }
  uint32_t Now() const { return static_cast<uint32_t>(now_.load()); }

 private:
  ManualTick() : now_(0) {}
  std::atomic<uint64_t> now_;
};

// The test's main thread. Installs the manual tick, set to |start| ms, for the scope's life.
// Components that keep the source they found (the scheduler, from its Init) must be made inside
// the scope; the threads that read the tick should be stopped before it ends.
class ScopedManualTick {
 public:
  explicit ScopedManualTick(uint32_t start = 1000) {
    ManualTick::Instance()->Set(start);
    previous_ = PMSetSystemTick(ManualTick::Instance());
  }
  ~ScopedManualTick() { PMSetSystemTick(previous_); }

  ManualTick* tick() { return ManualTick::Instance(); }
  void Set(uint32_t ms) { tick()->Set(ms); }
  void Advance(uint32_t ms) { tick()->Advance(ms); }
  uint32_t Now() { return tick()->Now(); }

 private:
  PMSystemTick* previous_;
  ScopedManualTick(const ScopedManualTick&) = delete;
  ScopedManualTick& operator=(const ScopedManualTick&) = delete;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MANUALTICK_H_
