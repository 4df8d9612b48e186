// The exception observers of a data service: told on the event thread while the owner adds and
// removes them, and safe to delete once their removal has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "RERireza/DataService.h"
#include "base/event.h"
#include "tests/support/Gate.h"

namespace data_service_observers_test {

const int kWaitMs = 20000;

// An exception observer that can be held inside its call.
class HeldObserver : public PMDataHandler, public pmtest::Gate {
 public:
  HeldObserver() : pmtest::Gate(kWaitMs) {}
  void OnDataEvent(void*,
                   unsigned int,
                   unsigned int,
                   unsigned char*,
                   unsigned int,
                   talk_base::StreamResult) override {
    ++calls;
    if (inside)
      inside();
    Pass();
  }
  std::atomic<int> calls{0};
  std::function<void()> inside;
};

// An observer may be deleted as soon as its removal returns: removal waits for a call of it in
// progress elsewhere, and no call starts afterwards.
TEST(DataServiceObservers, RemovalWaitsForACallInProgressOnAnotherThread) {
  DataServiceImp s(NULL);
  HeldObserver o;
  ASSERT_TRUE(s.AddExceptionObserver(&o));
  EXPECT_FALSE(s.AddExceptionObserver(&o));
  std::thread notifier([&] { s.NotifyException(talk_base::SR_ERROR); });
  ASSERT_TRUE(o.entered.Wait(kWaitMs));
  talk_base::Event removed(true, false);
  std::thread remover([&] {
    s.RemoveExceptionObserver(&o);
    removed.Set();
  });
  // A removal that does not wait returns at once; this watch is long enough to see it.
  EXPECT_FALSE(removed.Wait(300));
  o.release.Set();
  EXPECT_TRUE(removed.Wait(kWaitMs));
  notifier.join();
  remover.join();
  s.NotifyException(talk_base::SR_ERROR);
  EXPECT_EQ(1, o.calls.load());
}

TEST(DataServiceObservers, AnObserverMayRemoveItselfFromInsideItsCall) {
  DataServiceImp s(NULL);
  HeldObserver o;
  o.release.Set();
  o.inside = [&] { s.RemoveExceptionObserver(&o); };
  ASSERT_TRUE(s.AddExceptionObserver(&o));
  std::thread notifier([&] { s.NotifyException(talk_base::SR_ERROR); });
  notifier.join();  // returns: the removal did not wait for its own call
  s.NotifyException(talk_base::SR_ERROR);
  EXPECT_EQ(1, o.calls.load());
}

// Failures are told on the event thread while the owner adds and removes observers.
TEST(DataServiceObservers, ChangesDuringNotificationsOnAnotherThread) {
  DataServiceImp s(NULL);
  HeldObserver steady, coming;
  steady.release.Set();
  coming.release.Set();
  ASSERT_TRUE(s.AddExceptionObserver(&steady));
  std::atomic<bool> stop(false);
  std::thread notifier([&] {
    while (!stop)
      s.NotifyException(talk_base::SR_ERROR);
  });
  for (int i = 0; i < 2000; ++i) {
    s.AddExceptionObserver(&coming);
    s.RemoveExceptionObserver(&coming);
  }
  stop = true;
  notifier.join();
  const int told = coming.calls.load();
  s.NotifyException(talk_base::SR_ERROR);
  EXPECT_EQ(told, coming.calls.load());
  EXPECT_GT(steady.calls.load(), 0);
}

}  // namespace data_service_observers_test
