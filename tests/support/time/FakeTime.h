// The one fake time of the tests. Every clock seam of the tree reads and sleeps on it through a
// thin adapter: the process tick (FakeTick.h), the capture server's clock (FakeQuenlowClock.h)
// and the update tool's time calls (FakeWin32Time.h). It depends on nothing but the C++ library,
// so that it builds in every tree, the Windows one included.
//
// How time advances. The time is a count of microseconds that stands still until something
// moves it: the test, with Set and Advance, or a thread that sleeps while the clock runs free.
//
// How sleepers are woken. A sleep of d that begins at time t ends once the time has reached t + d.
//  - Running free (the default): the sleeper moves the time on by d itself and goes on, so that
//    a loop that sleeps a second a pass runs at once (sleeps on several threads add up, each
//    moving the time by its own length). It then gives up the processor for kFreeSleepPause of real
//    time, so that a loop which sleeps until another thread acts lets that thread run instead of
//    racing the time ahead.
//  - Held (Hold, or a scope made held): the sleeper waits until the test's Set or Advance has
//    moved the time to t + d, or until the clock runs free again (RunFree, the scope's end). A
//    sleep that something else may end as well (the capture server's wake descriptor) looks at
//    that condition before it sleeps and about every real millisecond while it waits.
// Every sleep then calls the hook set with OnSleep, on the sleeping thread.
//
// How a test steps it and waits for sleepers. Advance moves the time on and wakes every held
// sleep that came due. Sleepers() is the number of threads that wait on the held clock now;
// Sleeps() the number of sleeps begun since the scope began (held or free). WaitSleepers and
// WaitSleeps wait for either, bounded in real time, so that a test can hold a worker at each of
// its pauses: wait until it sleeps, step, look at what came out, and so on.
//
// Threads: any thread may read the time and sleep on it; the test's thread sets it up, moves it
// and waits on it. One instance lives for the whole process (Instance), so that a thread which
// still sleeps or reads after a test's scope ended never touches freed memory; scopes follow one
// another, the later one resetting it.
#ifndef TESTS_SUPPORT_TIME_FAKETIME_H_
#define TESTS_SUPPORT_TIME_FAKETIME_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace pmtest {

class FakeTime {
 public:
  enum class Mode {
    kRunsFree,  // a sleep moves the time on at once
    kHeld,      // a sleep waits for the test to move the time
  };

  // The real pause that follows every sleep while the clock runs free.
  static constexpr std::chrono::microseconds kFreeSleepPause{200};

  // Any thread. The process's fake time; never deleted.
  static FakeTime* Instance();

  // The test's thread, as a scope begins: the time set to |startUs|, the clock in |mode|, the
  // counts back to 0, no hook and no jump. A sleep left from an earlier scope is woken.
  void Reset(int64_t startUs, Mode mode);
  // The test's thread, as a scope ends: the clock runs free (every held sleep ends), and the hook
  // and the jump are dropped (a sleeper that already took the hook may still call it).
  void EndScope();

  // Any thread; never blocks.
  int64_t NowUs() const { return now_us_.load(); }

  // The test's thread (any thread may, for a simulated world that takes time, such as a device's
  // transfer). Moves the time to |us|, also backwards; wakes the held sleeps that came due.
  void Set(int64_t us);
  // Moves the time |us| on (a negative |us| counts as 0), passing through a jump point (JumpAt)
  // on the way; wakes the held sleeps that came due.
  void Advance(int64_t us);
  // The test's thread. The first time the time moves forward onto or past |atUs| (Advance or a
  // sleep; not Set), it becomes |toUs| instead, once: a counter that goes back, or jumps on.
  void JumpAt(int64_t atUs, int64_t toUs);

  // Any thread; blocks as the header comment says. Sleeps |us| (0 or less: only counts).
  void Sleep(int64_t us);
  // Any thread. Like Sleep, but |woken| (called on the sleeping thread, without the clock's lock)
  // may end the sleep early: it is asked first, and while held about every real millisecond.
  // Returns |woken|'s last answer, asked once more at the end.
  bool SleepUnless(int64_t us, const std::function<bool()>& woken);

  // The test's thread. Held: sleeps wait for the test's steps. Free: they end at once, and the
  // ones that wait are woken.
  void Hold();
  void RunFree();

  // Any thread. Threads that wait on the held clock now.
  int Sleepers() const;
  // Any thread. Sleeps begun since the scope began, and the time they asked for in all.
  int64_t Sleeps() const;
  int64_t SleptUs() const;
  // The test's thread. Waits at most |realMs| real milliseconds until |n| threads wait on the
  // held clock, or until |n| sleeps have begun; whether they did.
  bool WaitSleepers(int n, int realMs);
  bool WaitSleeps(int64_t n, int realMs);

  // The test's thread, before the threads that sleep start (or with them quiet): |hook| is called
  // on the sleeping thread after each sleep ended, with the sleep's length, without the clock's
  // lock held. Null: none.
  void OnSleep(std::function<void(int64_t us)> hook);

 private:
  FakeTime();
  // mu_ held. Moves the time |us| on, through the jump point; wakes the sleeps that came due.
  void AdvanceLocked(int64_t us);

  mutable std::mutex mu_;  // guards every member below but now_us_, and every write of now_us_
  std::condition_variable changed_;
  std::atomic<int64_t> now_us_;  // read without the lock
  bool held_ = false;
  int sleepers_ = 0;
  int64_t sleeps_ = 0;
  int64_t slept_us_ = 0;
  // Bumped by Reset and RunFree: a held sleep that began under an older one ends.
  uint64_t release_ = 0;
  bool jump_armed_ = false;
  int64_t jump_at_us_ = 0;
  int64_t jump_to_us_ = 0;
  std::function<void(int64_t)> hook_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_TIME_FAKETIME_H_
