// A clock for tests and fuzzing: time moves only when a thread sleeps on it or the test advances
// it, so a loop that sleeps 1 s a pass runs at once. A sleeper still yields the processor for a
// moment each time, so that a loop which sleeps until another thread acts does not spin hot.
#ifndef CAPTURE_SERVER_MANUAL_CLOCK_H_
#define CAPTURE_SERVER_MANUAL_CLOCK_H_

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "capture-server/quenlow_clock.h"

namespace quenlow {

// Installed for the object's life. Every method may be called from any thread.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t startUs = 1700000000LL * 1000000) : now_(startUs) {
    previous_ = InstallClock(this);
  }
  ~ManualClock() override { InstallClock(previous_); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  int64_t NowUs() override { return now_.load(); }
  void SleepUs(int64_t us) override {
    now_ += us > 0 ? us : 0;
    sleeps_++;
    std::function<void(int64_t)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = on_sleep_;
    }
    if (hook)
      hook(us);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  // Woken at once when |wakeFd| is readable; else a sleep of |us|, woken when |wakeFd| turned
  // readable meanwhile.
  bool WaitUs(int64_t us, int wakeFd) override {
    if (Readable(wakeFd))
      return true;
    SleepUs(us);
    return Readable(wakeFd);
  }

  void Advance(int64_t us) { now_ += us; }
  int64_t sleeps() const { return sleeps_.load(); }
  // Called on the sleeping thread after each sleep has moved the time, with the sleep's length.
  void OnSleep(std::function<void(int64_t us)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_sleep_ = std::move(hook);
  }

 private:
  static bool Readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return fd >= 0 && poll(&p, 1, 0) == 1;
  }

  std::atomic<int64_t> now_;
  std::atomic<int64_t> sleeps_{0};
  std::mutex mutex_;  // guards on_sleep_
  std::function<void(int64_t)> on_sleep_;
  Clock* previous_ = nullptr;
};

}  // namespace quenlow

#endif  // CAPTURE_SERVER_MANUAL_CLOCK_H_
