/*
 * Holds the clock-call table in force, starting with the system's own calls; PMSetClockCalls swaps
 * it atomically and PMClkCalls reads it with acquire ordering.
 */
#include "common/PMClockCalls.h"

#include <atomic>

namespace {

int SysClockGetTime(clockid_t clock, timespec* now) {
  return ::clock_gettime(clock, now);
}
int SysGetTimeOfDay(timeval* now) {
  return ::gettimeofday(now, nullptr);
}
int SysNanoSleep(const timespec* request, timespec* remaining) {
  return ::nanosleep(request, remaining);
}

const PMClockCalls kSystemCalls = {SysClockGetTime, SysGetTimeOfDay, SysNanoSleep};

std::atomic<const PMClockCalls*> g_calls(&kSystemCalls);

}  // namespace

const PMClockCalls& PMSystemClockCalls() {
  return kSystemCalls;
}

const PMClockCalls& PMClkCalls() {
  return *g_calls.load(std::memory_order_acquire);
}

void PMSetClockCalls(const PMClockCalls* calls) {
  // Null restores the system table, so PMClkCalls never dereferences null.
  g_calls.store(calls ? calls : &kSystemCalls, std::memory_order_release);
}
