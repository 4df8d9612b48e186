// A manual library tick for the device library's tests: installs itself as the time seam while
// it lives. TickCount gives the current value; Sleep(ms) and Advance(ms) move it on (wrapping at
// 2^32 like the real counter). JumpAt makes the tick go back once: the first time it reaches
// `at` it becomes `to`. The simulated devices advance it per transfer. One at a time; any thread.
#ifndef TESTS_SUPPORT_UPDATE_TOOL_SIMCLOCK_H_
#define TESTS_SUPPORT_UPDATE_TOOL_SIMCLOCK_H_

#include <atomic>

#include "platform/win32/Win32Seams.h"

namespace sim {

class SimClock {
 public:
  explicit SimClock(DWORD start = 1000);
  ~SimClock();
  SimClock(const SimClock&) = delete;
  SimClock& operator=(const SimClock&) = delete;

  DWORD Now() const { return now_.load(); }
  void Set(DWORD now) { now_.store(now); }
  void Advance(DWORD ms);
  void JumpAt(DWORD at, DWORD to);
  // Total of the Sleep calls the library made.
  DWORD Slept() const { return slept_.load(); }
  int Sleeps() const { return sleeps_.load(); }

  // The installed clock, or null.
  static SimClock* Active();
  // Advances the installed clock, if any (the simulated devices' transfer time).
  static void AdvanceActive(DWORD ms);

 private:
  std::atomic<DWORD> now_;
  std::atomic<DWORD> slept_{0};
  std::atomic<int> sleeps_{0};
  std::atomic<bool> jump_armed_{false};
  std::atomic<DWORD> jump_at_{0};
  std::atomic<DWORD> jump_to_{0};
  w32::TimeCalls table_;
  const w32::TimeCalls* old_;
};

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_SIMCLOCK_H_
