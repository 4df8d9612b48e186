// The one clock of the capture server: every read of the time and every sleep goes through it,
// so that tests run the 1-s, 10-s and longer rules without waiting.
#ifndef CAPTURE_SERVER_QUENLOW_CLOCK_H_
#define CAPTURE_SERVER_QUENLOW_CLOCK_H_

#include <cstdint>

namespace quenlow {

class Clock {
 public:
  virtual ~Clock() {}
  // Any thread; never blocks. Wall-clock microseconds since the epoch.
  virtual int64_t NowUs() = 0;
  // Any thread. Blocks the caller for |us| microseconds of this clock's time.
  virtual void SleepUs(int64_t us) = 0;
  // Any thread. Blocks the caller for |us| microseconds of this clock's time, or until |wakeFd|
  // is readable (at once when it already is); a descriptor that stays readable once woken, such
  // as abort_wake_fd. True when |wakeFd| ended the wait. A negative |wakeFd| only sleeps.
  virtual bool WaitUs(int64_t us, int wakeFd) = 0;
};

// Any thread. The clock in force: the system's wall clock unless a test installed another.
Clock* GetClock();
// Any thread, while no thread uses the clock. Makes |clock| (not owned; null: the system's) the
// clock in force; returns the one it replaces.
Clock* InstallClock(Clock* clock);

// Any thread. Sleeps |ms| milliseconds on the clock in force.
void SleepMs(int64_t ms);
// Any thread. Waits |ms| milliseconds on the clock in force, or until |wakeFd| is readable; true
// when |wakeFd| ended the wait.
bool WaitMs(int64_t ms, int wakeFd);

}  // namespace quenlow

// Any thread; never blocks. The time of the clock in force: seconds times 1,000,000 plus
// microseconds.
int64_t get_time_us();

#endif  // CAPTURE_SERVER_QUENLOW_CLOCK_H_
