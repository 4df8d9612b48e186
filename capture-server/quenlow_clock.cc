#include "capture-server/quenlow_clock.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace quenlow {
namespace {

class SystemClock : public Clock {
 public:
  int64_t NowUs() override {
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
  }
  void SleepUs(int64_t us) override {
    if (us <= 0)
      return;
    timespec rest = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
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
  return clock_in_force.exchange(clock ? clock : &system_clock);
}

void SleepMs(int64_t ms) {
  GetClock()->SleepUs(ms * 1000);
}

}  // namespace quenlow

int64_t get_time_us() {
  return quenlow::GetClock()->NowUs();
}
