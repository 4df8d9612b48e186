/*
 * Supplies the process-wide millisecond tick. PosixSystemTick takes a start point in Init from
 * CLOCK_MONOTONIC, or from gettimeofday when that clock cannot be read, and GetTicks measures from
 * that point; every clock read and sleep goes through PMClkCalls. The static factory registers the
 * POSIX source with the facility manager. PMGetSystemTick returns an installed source first;
 * otherwise it creates the registry's source once, using a lock and double-checked atomics.
 * PMGetTicks and PMDelay route through that source.
 */
#include "common/PMSystemTick.h"

#include <errno.h>

#include <atomic>

#include "base/criticalsection.h"
#include "common/PMClockCalls.h"

const char kPMSystemTickPosixName[] = "PM_SYSUtils_Tick_Posix";

// Constructing this static registers the factory before main runs; its destructor unregisters it
// at exit.
PosixSystemTickFactory PosixSystemTickFactory::g_Factory;

namespace {

// The registry's source, made on first use.
std::atomic<PMSystemTick*> g_system_tick{nullptr};
// The source installed in its place, if any.
std::atomic<PMSystemTick*> g_installed_tick{nullptr};

// Guards the first creation of g_system_tick. Built on first use so that a
// static initialiser elsewhere may already ask for the tick.
talk_base::CriticalSection& SystemTickLock() {
  // Allocated and never deleted, so the lock stays usable during static destruction as well.
  static talk_base::CriticalSection* lock = new talk_base::CriticalSection();
  return *lock;
}

// Milliseconds from (start_sec, start_frac) to (now_sec, now_frac), where
// frac_per_ms sub-second units make a millisecond. The sub-second division is
// signed and truncates toward zero; the sum is reduced to 32 bits.
uint32_t MillisecondsSince(int64_t now_sec,
                           int64_t now_frac,
                           int32_t start_sec,
                           int32_t start_frac,
                           int64_t frac_per_ms) {
  // Example with frac_per_ms 1000000: now 12 s 300000000 ns and start 10 s 900000000 ns give 2000
  // + (-600) = 1400 ms.
  int64_t ms = (now_sec - start_sec) * 1000 + (now_frac - start_frac) / frac_per_ms;
  // Reducing to 32 bits makes the tick wrap modulo 2^32, as PMTickDiff expects.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

// Sleeps through the clock seam for the whole time, across signals.
void SleepThroughSeam(unsigned int milliseconds) {
  struct timespec request;
  // Example: 1500 ms becomes tv_sec 1 and tv_nsec 500000000.
  request.tv_sec = static_cast<time_t>(milliseconds / 1000);
  request.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
  struct timespec remaining;
  for (;;) {
    // Cleared so that a stale EINTR cannot keep the loop going after a failure that leaves errno
    // unset.
    errno = 0;
    if (PMClkCalls().nanosleep(&request, &remaining) == 0)
      return;
    if (errno != EINTR)
      return;  // any other failure ends the delay early, unreported
    // An interrupted sleep resumes with only the time still left, not the full request.
    request = remaining;
  }
}

}  // namespace

PosixSystemTick::PosixSystemTick()
    : monotonic_(false),
      monotonic_start_sec_(0),
      monotonic_start_nsec_(0),
      wall_start_sec_(0),
      wall_start_usec_(0) {}

PosixSystemTick::~PosixSystemTick() {}

bool PosixSystemTick::Init() {
  struct timespec ts;
  // The clock is chosen once here; monotonic_ then fixes the fields and units that GetTicks,
  // GetPerformanceCounter and GetPerformanceFrequency use.
  if (PMClkCalls().clock_gettime(CLOCK_MONOTONIC, &ts) == 0) {
    monotonic_start_sec_ = static_cast<int32_t>(ts.tv_sec);
    monotonic_start_nsec_ = static_cast<int32_t>(ts.tv_nsec);
    monotonic_ = true;
  } else {
    struct timeval tv;
    PMClkCalls().gettimeofday(&tv);
    wall_start_sec_ = static_cast<int32_t>(tv.tv_sec);
    wall_start_usec_ = static_cast<int32_t>(tv.tv_usec);
    monotonic_ = false;
  }
  // A failed monotonic read only switches to the wall clock, so Init reports true either way.
  return true;
}

uint32_t PosixSystemTick::GetTicks() {
  if (monotonic_) {
    struct timespec ts;
    PMClkCalls().clock_gettime(CLOCK_MONOTONIC, &ts);
    return MillisecondsSince(static_cast<int32_t>(ts.tv_sec), ts.tv_nsec, monotonic_start_sec_,
                             monotonic_start_nsec_, 1000000);
  }
  struct timeval tv;
  PMClkCalls().gettimeofday(&tv);
  return MillisecondsSince(static_cast<int32_t>(tv.tv_sec), tv.tv_usec, wall_start_sec_,
                           wall_start_usec_, 1000);
}

int64_t PosixSystemTick::GetPerformanceCounter() {
  if (monotonic_) {
    struct timespec ts;
    PMClkCalls().clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds, which matches the frequency of 1000000000 reported for this branch.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  struct timeval tv;
  PMClkCalls().gettimeofday(&tv);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t PosixSystemTick::GetPerformanceFrequency() {
  return monotonic_ ? 1000000000 : 1000000;
}

void PosixSystemTick::Delay(unsigned int milliseconds) {
  SleepThroughSeam(milliseconds);
}

PosixSystemTickFactory::PosixSystemTickFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(PM_SYSTEM_TICK_CATEGORY,
                                                         kPMSystemTickPosixName, this);
}

PosixSystemTickFactory::~PosixSystemTickFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(PM_SYSTEM_TICK_CATEGORY,
                                                           kPMSystemTickPosixName);
}

void* PosixSystemTickFactory::CreateFacility(const std::string& name) {
  if (name != kPMSystemTickPosixName)
    return nullptr;
  PosixSystemTick* tick = new PosixSystemTick();
  // The source is initialised here, so a caller never sees a source without a start point.
  tick->Init();
  // Category 27 hands out PMSystemTick pointers through void*.
  return static_cast<PMSystemTick*>(tick);
}

PMSystemTick* PMGetSystemTick() {
  // An installed source takes precedence even after the registry's source exists; the registry's
  // source is kept for when null is installed again.
  PMSystemTick* tick = g_installed_tick.load(std::memory_order_acquire);
  if (tick)
    return tick;
  tick = g_system_tick.load(std::memory_order_acquire);
  if (tick)
    return tick;
  talk_base::CritScope cs(&SystemTickLock());
  // Re-read under the lock so that threads racing on first use create only one source. If
  // CreateFacility yields null, null is stored and the next call tries again.
  tick = g_system_tick.load(std::memory_order_relaxed);
  if (!tick) {
    tick = static_cast<PMSystemTick*>(
        FacilityManager::GetFacilityManager()->CreateFacility(PM_SYSTEM_TICK_CATEGORY));
    g_system_tick.store(tick, std::memory_order_release);
  }
  return tick;
}

uint32_t PMGetTicks() {
  PMSystemTick* tick = PMGetSystemTick();
  return tick ? tick->GetTicks() : 0;
}

void PMDelay(unsigned int milliseconds) {
  if (PMSystemTick* tick = PMGetSystemTick())
    tick->Delay(milliseconds);
  else
    SleepThroughSeam(milliseconds);
}

PMSystemTick* PMSetSystemTick(PMSystemTick* tick) {
  // The exchange returns the previous source, so a caller can put it back later.
  return g_installed_tick.exchange(tick, std::memory_order_acq_rel);
}
