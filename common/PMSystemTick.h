// The process-wide tick source: monotonic milliseconds since first use. Every
// timed component reads its time here (job time-outs, the ageing of queued
// data packets, the scheduler, the benchmarker), so that one settable source
// lets tests drive all of them.
#ifndef COMMON_PMSYSTEMTICK_H_
#define COMMON_PMSYSTEMTICK_H_

#include <cstdint>
#include <string>

#include "common/FacilityManager.h"

// The facility category and name under which the POSIX tick registers.
enum { PM_SYSTEM_TICK_CATEGORY = 27 };
extern const char kPMSystemTickPosixName[];  // "PM_SYSUtils_Tick_Posix"

// A tick source. Ticks are unsigned 32-bit milliseconds that wrap after 2^32
// ms; compare two ticks by their signed 32-bit difference (PMTickDiff).
class PMSystemTick {
 public:
  virtual ~PMSystemTick() {}
  // Creating thread, once, before the source is shared. Returns true.
  virtual bool Init() = 0;
  // Any thread; never blocks. Milliseconds since Init.
  virtual uint32_t GetTicks() = 0;
  // Any thread; never blocks. The current clock as one count.
  virtual int64_t GetPerformanceCounter() = 0;
  // Any thread; never blocks. Counts of GetPerformanceCounter per second.
  virtual int64_t GetPerformanceFrequency() = 0;
  // Any thread; blocks the caller for the given milliseconds, also across
  // signals.
  virtual void Delay(unsigned int milliseconds) = 0;
};

// The signed distance from tick b to tick a, right across the 2^32 wrap as
// long as the two are less than 2^31 ms apart.
inline int32_t PMTickDiff(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b);
}

// The POSIX tick: CLOCK_MONOTONIC, or gettimeofday when that clock cannot be
// read (both through the clock seam, common/PMClockCalls.h). Holds only values
// fixed by Init, so any thread may use it at once.
class PosixSystemTick : public PMSystemTick {
 public:
  PosixSystemTick();
  ~PosixSystemTick() override;

  bool Init() override;
  uint32_t GetTicks() override;
  int64_t GetPerformanceCounter() override;
  int64_t GetPerformanceFrequency() override;
  void Delay(unsigned int milliseconds) override;

 private:
  bool monotonic_;
  int32_t monotonic_start_sec_;
  int32_t monotonic_start_nsec_;
  int32_t wall_start_sec_;
  int32_t wall_start_usec_;
};

// Registers itself under category 27 and "PM_SYSUtils_Tick_Posix" while it
// exists; one static instance lives for the life of the process.
class PosixSystemTickFactory : public FacilityFactory {
 public:
  PosixSystemTickFactory();
  ~PosixSystemTickFactory() override;

  // Any thread. For "PM_SYSUtils_Tick_Posix" a new, initialised
  // PosixSystemTick that the caller owns; null for any other name.
  void* CreateFacility(const std::string& name) override;

  // Built during static initialisation; lives until exit.
  static PosixSystemTickFactory g_Factory;
};

// Any thread; never blocks but for a concurrent first creation. The
// process-wide tick source: the one installed with PMSetSystemTick, or else
// the registry's, created through the facility registry (category 27) on first
// use and never deleted; null while neither exists (the registry is asked
// again on the next call). The caller does not own it.
PMSystemTick* PMGetSystemTick();

// Any thread; never blocks. The process-wide source's GetTicks, 0 when there
// is no source.
uint32_t PMGetTicks();

// Any thread; blocks for |milliseconds| through the process-wide source's
// Delay (the fake time of tests may move on instead of sleeping), or through
// the clock seam's nanosleep while there is no source. Every pause of the
// system goes through here.
void PMDelay(unsigned int milliseconds);

// Installs |tick| (not owned) as the process-wide tick source in place of the
// registry's, or with null goes back to the registry's. Returns the source
// installed before (null: the registry's). Set it from one thread at a time:
// the program's start-up, or a test's main thread. Reading stays safe from any
// thread meanwhile: a reader gets the old source or the new one. A source must
// therefore outlive every reader that may still hold it; tests install the
// process-lifetime fake tick of tests/support/time/FakeTick.h, which also puts
// the previous source back when its scope ends. Components that keep the
// source (the scheduler takes it once, at Init) must be made after it is set.
PMSystemTick* PMSetSystemTick(PMSystemTick* tick);

#endif  // COMMON_PMSYSTEMTICK_H_
