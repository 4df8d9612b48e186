/*
 * Checks Event signalling. An auto-reset event is consumed by one Wait, while a manual-reset event
 * stays set until Reset. Wait with a timeout returns false after at least that long, and Set from
 * one thread wakes waiters in other threads.
 */
#include "base/event.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace talk_base {
namespace event_test {

// Whole milliseconds on the monotonic clock since start, truncated toward zero.
int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

TEST(EventTest, SignalledStateAcrossWaits) {
  struct Case {
    bool manual;
    bool initial;
    bool set;
    bool first_wait;
    bool second_wait;
  };
  const Case cases[] = {
      // manual, initial, set -> first Wait(0), second Wait(0)
      {false, false, false, false, false},
      {false, true, false, true, false},  // auto reset: one waiter only
      {false, false, true, true, false},
      {true, false, false, false, false},
      {true, true, false, true, true},  // manual: stays signalled
      {true, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "manual=" << c.manual << " initial=" << c.initial << " set=" << c.set);
    Event e(c.manual, c.initial);
    if (c.set)
      e.Set();
    EXPECT_EQ(c.first_wait, e.Wait(0));
    EXPECT_EQ(c.second_wait, e.Wait(0));
    // Reset clears either kind of event, so a third Wait(0) fails in every row.
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
  }
}

TEST(EventTest, WaitTimesOutAfterRoughlyTheTimeGiven) {
  for (int cms : {20, 150}) {
    SCOPED_TRACE(cms);
    Event e(false, false);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.Wait(cms));
    int64_t elapsed = MsSince(start);
    EXPECT_GE(elapsed, cms);
    // The upper bound allows a second of scheduling slack.
    EXPECT_LT(elapsed, cms + 1000);
  }
}

TEST(EventTest, SetFromAnotherThreadWakesWaiter) {
  for (int cms : {-1, 10000}) {
    SCOPED_TRACE(cms);
    Event e(false, false);
    // This event only shows that the waiter thread has started. If e.Set() lands before e.Wait,
    // the auto-reset event keeps the signal until that Wait takes it, so the result is true either
    // way.
    Event waiting(true, false);
    bool result = false;
    int64_t elapsed = 0;
    std::thread waiter([&] {
      auto start = std::chrono::steady_clock::now();
      waiting.Set();
      result = e.Wait(cms);
      elapsed = MsSince(start);
    });
    ASSERT_TRUE(waiting.Wait(10000));
    e.Set();
    waiter.join();
    EXPECT_TRUE(result);
    EXPECT_LT(elapsed, 5000);  // woken, not timed out
  }
}

// Some threads may not be waiting yet when Set runs. A manual-reset event stays signalled, so each
// of the three Waits still returns true.
TEST(EventTest, ManualResetReleasesEveryWaiter) {
  Event e(true, false);
  std::thread waiters[3];
  bool results[3] = {false, false, false};
  for (int i = 0; i < 3; ++i)
    waiters[i] = std::thread([&, i] { results[i] = e.Wait(10000); });
  e.Set();
  for (auto& t : waiters)
    t.join();
  for (bool r : results)
    EXPECT_TRUE(r);
}

}  // namespace event_test
}  // namespace talk_base
