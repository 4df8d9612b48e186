// Watches a removal that promises its caller may delete the callee afterwards: while a call of
// the callee is held in a gate on another thread, the removal must not return, and once the call
// is let go it must return, after the call did.
#ifndef TESTS_SUPPORT_REMOVALWATCH_H_
#define TESTS_SUPPORT_REMOVALWATCH_H_

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <type_traits>
#include <vector>

#include "tests/support/Gate.h"

namespace pmtest {

// How long a held call or a removal is waited for: generous, the ARM run is emulated.
const int kRemovalWaitMs = 20000;
// How long a removal that has to wait is watched not to return. A faulty removal returns at
// once, so a short watch is enough to catch it.
const int kStillWaitingMs = 300;

// Runs |call| on a thread of its own until the callee holds it in |gate| (not owned), then
// |remove| on another thread, and expects as above. Returns true once both threads have ended.
// False when the removal did not return after the call was let go (a removal and a call waiting
// for each other): both threads are then left running, and the test must keep alive what they
// use.
bool ExpectRemovalWaitsForTheCall(Gate* gate,
                                  std::function<void()> call,
                                  std::function<void()> remove);

// What a callee of the tests below carries: a count of its calls and what it does inside each.
struct CallCounter {
  // Inside each call of the callee.
  void Called();
  std::atomic<int> calls{0};
  std::function<void()> onCall;
};

// One way of registering a callee whose removal promises that the caller may delete it: |add|
// and |remove| the callee, and make one |call| of whatever is registered. |Callee| is a
// CallCounter.
template <class Fixture, class Callee>
struct Registration {
  const char* what;
  std::function<void(Fixture*, Callee*)> add;
  std::function<void(Fixture*)> call;
  std::function<void(Fixture*, Callee*)> remove;
};

// For each registration: the removal waits for a call held on another thread, and the removed
// callee is not called again.
template <class Fixture, class Callee>
void ExpectEachRemovalWaitsForACallOnAnotherThread(
    std::common_type_t<Fixture>* f,
    const std::vector<Registration<Fixture, Callee>>& registrations) {
  for (const Registration<Fixture, Callee>& r : registrations) {
    SCOPED_TRACE(r.what);
    Gate gate;
    Callee callee;
    callee.onCall = [&gate] { gate.Pass(); };
    r.add(f, &callee);
    ASSERT_TRUE(ExpectRemovalWaitsForTheCall(
        &gate, [&] { r.call(f); }, [&] { r.remove(f, &callee); }));
    callee.onCall = nullptr;
    r.call(f);
    EXPECT_EQ(callee.calls.load(), 1);
  }
}

// For each registration: a callee that removes itself from inside its own call is not waited
// for (the call would never return) and is not called again.
template <class Fixture, class Callee>
void ExpectEachRemovalFromInsideItsOwnCallReturns(
    std::common_type_t<Fixture>* f,
    const std::vector<Registration<Fixture, Callee>>& registrations) {
  for (const Registration<Fixture, Callee>& r : registrations) {
    SCOPED_TRACE(r.what);
    Callee callee;
    callee.onCall = [&] { r.remove(f, &callee); };
    r.add(f, &callee);
    r.call(f);
    EXPECT_EQ(callee.calls.load(), 1);
    r.call(f);
    EXPECT_EQ(callee.calls.load(), 1);
  }
}

}  // namespace pmtest

#endif  // TESTS_SUPPORT_REMOVALWATCH_H_
