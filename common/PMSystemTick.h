// The process-wide tick source: monotonic milliseconds since first use.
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
// read. Holds only values fixed by Init, so any thread may use it at once.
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
};

// Any thread. The process-wide tick source, created through the facility
// registry (category 27) on first use and never deleted; null while nothing is
// registered in that category (asked again on the next call). Blocks only for
// a concurrent first creation.
PMSystemTick* PMGetSystemTick();

#endif  // COMMON_PMSYSTEMTICK_H_
