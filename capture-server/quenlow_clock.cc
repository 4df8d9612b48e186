/*
 * Supplies the real clock and the switch between it and a test clock. All time reads and sleeps go
 * through the atomic pointer to the clock in force, so installing a clock redirects every thread
 * at its next call.
 */
#include "capture-server/quenlow_clock.h"

#include <poll.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace quenlow {
namespace {

class SystemClock : public Clock {
 public:
  int64_t NowUs() override {
    timeval now;
    gettimeofday(&now, nullptr);
    // gettimeofday is the wall clock, so this value jumps when the system time is set.
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
  }
  void SleepUs(int64_t us) override {
    if (us <= 0)
      return;
    timespec rest = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    // nanosleep writes the time left into |rest|, so a signal resumes the same sleep instead of
    // restarting it.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
  }
  bool WaitUs(int64_t us, int wakeFd) override {
    if (wakeFd < 0) {
      SleepUs(us);
      return false;
    }
    using std::chrono::steady_clock;
    // The deadline is on the steady clock, so a change of wall time neither lengthens nor shortens
    // the wait.
    const steady_clock::time_point until =
        steady_clock::now() + std::chrono::microseconds(us > 0 ? us : 0);
    for (;;) {
      const int64_t leftUs =
          std::chrono::duration_cast<std::chrono::microseconds>(until - steady_clock::now())
              .count();
      // Rounded up, so that the wait never ends before its time.
      const int leftMs = leftUs > 0 ? static_cast<int>((leftUs + 999) / 1000) : 0;
      pollfd wake = {wakeFd, POLLIN, 0};
      const int ready = poll(&wake, 1, leftMs);
      if (ready > 0)
        return true;
      // A timeout with time still left, or an interrupted poll, goes round again with the time
      // recomputed.
      if (ready == 0 && leftMs == 0)
        return false;
      if (ready < 0 && errno != EINTR) {
        // A descriptor that cannot be waited on: the time still passes.
        SleepUs(leftUs);
        return false;
      }
    }
  }
};

SystemClock system_clock;
std::atomic<Clock*> clock_in_force{&system_clock};

}  // namespace

Clock* GetClock() {
  return clock_in_force.load();
}

Clock* InstallClock(Clock* clock) {
  // Null brings back the system clock, so a test clock's destructor can restore what it replaced.
  return clock_in_force.exchange(clock ? clock : &system_clock);
}

void SleepMs(int64_t ms) {
  GetClock()->SleepUs(ms * 1000);
}

bool WaitMs(int64_t ms, int wakeFd) {
  return GetClock()->WaitUs(ms * 1000, wakeFd);
}

}  // namespace quenlow

int64_t get_time_us() {
  return quenlow::GetClock()->NowUs();
}
