/*
 * Polls |done| against a steady_clock deadline, so fake time never moves the bound. Between looks
 * it waits either in the caller's pause, given the remaining milliseconds rounded up and capped at
 * kWaitUntilLookMs, or in a sleep that doubles from 50 µs to 5 ms.
 */
#include "tests/support/time/WaitUntil.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace pmtest {

bool WaitUntil(const std::function<bool()>& done,
               int realMs,
               const std::function<void(int ms)>& pause) {
  using std::chrono::steady_clock;
  const steady_clock::time_point bound = steady_clock::now() + std::chrono::milliseconds(realMs);
  std::chrono::microseconds sleep(50);
  const std::chrono::microseconds longest_sleep(5000);
  for (;;) {
    if (done())
      return true;
    const steady_clock::time_point now = steady_clock::now();
    if (now >= bound)
      return done();
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(bound - now);
    if (pause) {
      // Rounded up, so that a pause near the bound still waits.
      const int left_ms = static_cast<int>((left.count() + 999) / 1000);
      pause(std::min(left_ms, kWaitUntilLookMs));
    } else {
      // Never sleeps past the bound: with 2 ms left and the sleep grown to 5 ms, it sleeps 2 ms.
      std::this_thread::sleep_for(std::min(sleep, left));
      sleep = std::min(sleep * 2, longest_sleep);
    }
  }
}

}  // namespace pmtest
