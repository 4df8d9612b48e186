// The fake time (FakeTime.h) behind the update tool's time seam (w32::TimeSeam): TickCount is
// its milliseconds, wrapping at 2^32 like the real counter, and Sleep(ms) is a sleep on it.
// Installed for the object's life; one at a time.
#ifndef TESTS_SUPPORT_TIME_FAKEWIN32TIME_H_
#define TESTS_SUPPORT_TIME_FAKEWIN32TIME_H_

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/win32/Win32Seams.h"
#include "tests/support/time/FakeTime.h"

namespace pmtest {

// The test's thread makes and destroys it, while no other thread uses the seam (Install's rule);
// every other method may be called from any thread.
class FakeWin32Time {
 public:
  // The fake time set to |startMs| (running free).
  explicit FakeWin32Time(DWORD startMs = 1000);
  ~FakeWin32Time();
  FakeWin32Time(const FakeWin32Time&) = delete;
  FakeWin32Time& operator=(const FakeWin32Time&) = delete;

  // The tick count.
  DWORD Now() const { return static_cast<DWORD>(Millis()); }
  // Milliseconds since the object was made with |startMs| 0 (or set to 0): they do not wrap.
  uint64_t Millis() const { return static_cast<uint64_t>(FakeTime::Instance()->NowUs() / 1000); }
  void Set(DWORD ms);
  void Advance(DWORD ms);
  // The first time the tick count reaches |at| (by sleeps or Advance), it becomes |to| instead,
  // once: the counter going back (or on) under the library.
  void JumpAt(DWORD at, DWORD to);
  // Total of the Sleep calls made through the seam, in milliseconds, and their number.
  DWORD Slept() const { return static_cast<DWORD>(time()->SleptUs() / 1000); }
  int Sleeps() const { return static_cast<int>(time()->Sleeps()); }
  // Called on the sleeping thread after every Sleep with its length in milliseconds.
  void OnSleep(std::function<void(DWORD ms)> hook);

  FakeTime* time() const { return FakeTime::Instance(); }

  // The installed one, or null.
  static FakeWin32Time* Active();
  // Advances the installed one, if any: the time a simulated device's transfer takes.
  static void AdvanceActive(DWORD ms);

 private:
  w32::TimeCalls table_;
  const w32::TimeCalls* old_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_TIME_FAKEWIN32TIME_H_
