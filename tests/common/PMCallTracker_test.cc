#include "common/PMCallTracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <thread>
#include <vector>

#include "base/criticalsection.h"
#include "base/event.h"
#include "tests/support/Gate.h"
#include "tests/support/RemovalWatch.h"

namespace pm_call_tracker_test {

using pmtest::Gate;

using pmtest::kRemovalWaitMs;

int g_first, g_second;  // two keys

// A wait ends only when the calls of its key on other threads have ended; calls of other keys
// and a call on the waiting thread itself do not hold it.
TEST(PMCallTrackerTest, WaitForOthersWaitsForCallsOfItsKeyOnOtherThreadsOnly) {
  PMCallTracker tracker;
  tracker.WaitForOthers(&g_first);  // nothing running: returns at once
  tracker.Begin(&g_first);
  tracker.WaitForOthers(&g_first);  // its own call: returns at once
  tracker.End(&g_first);

  Gate gate;
  EXPECT_TRUE(pmtest::ExpectRemovalWaitsForTheCall(
      &gate,
      [&] {
        tracker.Begin(&g_first);
        PMCallTracker::Ending ending(&tracker, &g_first);
        gate.Pass();
      },
      [&] {
        tracker.WaitForOthers(&g_second);  // another key: returns at once
        tracker.WaitForOthers(&g_first);
      }));
}

// An object called on two threads at once removes itself from inside both calls: each removal
// would wait for the other call for ever. The first to wait waits only until the other removal
// has returned and its call has ended.
TEST(PMCallTrackerTest, TwoCallsRemovingTheirOwnObjectDoNotWaitForEachOther) {
  // Left behind, not destroyed, if the calls hang.
  PMCallTracker* tracker = new PMCallTracker();
  talk_base::Event inside[2] = {talk_base::Event(true, false), talk_base::Event(true, false)};
  talk_base::Event removed[2] = {talk_base::Event(true, false), talk_base::Event(true, false)};
  std::vector<std::thread> calls;
  for (int i = 0; i < 2; ++i) {
    calls.emplace_back([&, i] {
      tracker->Begin(&g_first);
      inside[i].Set();
      inside[1 - i].Wait(kRemovalWaitMs);
      tracker->WaitForOthers(&g_first);
      removed[i].Set();
      tracker->End(&g_first);
    });
  }
  const bool bothRemoved = removed[0].Wait(kRemovalWaitMs) && removed[1].Wait(kRemovalWaitMs);
  EXPECT_TRUE(bothRemoved) << "the two removals wait for each other";
  for (std::thread& t : calls) {
    if (bothRemoved)
      t.join();
    else
      t.detach();
  }
  if (bothRemoved)
    delete tracker;
}

// Each registered object in order, from a copy: an object removed before its turn is skipped, one
// added meanwhile waits for the next round, and the calls run with the lock free.
TEST(PMCallTrackerTest, CallEachRegisteredSkipsWhatWasRemovedBeforeItsTurn) {
  PMCallTracker tracker;
  talk_base::CriticalSection lock;
  std::list<int*> registered;
  int a = 1, b = 2, c = 3, late = 4;
  registered = {&a, &b, &c};
  std::vector<int> order;
  auto call = [&](int* object) {
    order.push_back(*object);
    if (object == &a) {
      talk_base::CritScope cs(&lock);  // free: taken from inside a call
      registered.remove(&b);
      registered.push_back(&late);
    }
  };
  tracker.CallEachRegistered(&lock, registered, call);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  order.clear();
  tracker.CallEachRegistered(&lock, registered, call);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
}

}  // namespace pm_call_tracker_test
