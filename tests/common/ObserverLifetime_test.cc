// The lifetime of what the property boards and the notification manager call back: an observer
// or subscriber may be deleted as soon as its removal returns, so removal waits for a call of it
// in progress on another thread (and never for one on its own thread), and one removed while a
// change or post is being delivered is not called for it afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/NotificationManager.h"
#include "common/PMPropertySheet.h"
#include "common/PropertyManager.h"
#include "tests/support/Gate.h"
#include "tests/support/RemovalWatch.h"

namespace observer_lifetime_test {

using pmtest::Gate;

using pmtest::kRemovalWaitMs;

// Both kinds of observer: counts its calls and runs |onCall| inside each.
class Callee : public PMPropertyObserver, public PMNotification, public pmtest::CallCounter {
 public:
  void OnPropertyChange(const std::string&, PMObj&, PMObj&) override { Called(); }
  void OnNotified(const std::string&, PMDictionary*) override { Called(); }
};

class ObserverLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PropertyManager::GetPropertyManager()->AddProperty(kName, PMObj(0)));
  }
  void TearDown() override { PropertyManager::GetPropertyManager()->RemoveProperty(kName); }

 public:  // the table of places below works on these
  static constexpr const char* kName = "Test_Observer_Lifetime";
  PMPropertySheet sheet;
  std::atomic<int> value{0};  // every set is a change
};

// Each place that calls observers back, with one way to add, call (one change or post to
// whatever is registered) and remove.
typedef pmtest::Registration<ObserverLifetime, Callee> Place;

std::vector<Place> Places() {
  const std::string name = ObserverLifetime::kName;
  return {
      {"property sheet", [name](ObserverLifetime* t, Callee* c) { t->sheet.AddObserver(name, c); },
       [name](ObserverLifetime* t) { t->sheet.SetProperty(name, PMObj(++t->value)); },
       [name](ObserverLifetime* t, Callee* c) { t->sheet.RemoveObserver(name, c); }},
      {"property board",
       [name](ObserverLifetime*, Callee* c) {
         PropertyManager::GetPropertyManager()->AddObserver(name, c);
       },
       [name](ObserverLifetime* t) {
         PropertyManager::GetPropertyManager()->SetProperty(name, PMObj(++t->value));
       },
       [name](ObserverLifetime*, Callee* c) {
         PropertyManager::GetPropertyManager()->RemoveObserver(name, c);
       }},
      {"notification",
       [name](ObserverLifetime*, Callee* c) {
         NotificationManager::GetNotificationManager()->AddNotification(name, c);
       },
       [name](ObserverLifetime*) {
         NotificationManager::GetNotificationManager()->PostNotification(name, nullptr);
       },
       [name](ObserverLifetime*, Callee* c) {
         NotificationManager::GetNotificationManager()->RemoveNotification(name, c);
       }},
  };
}

TEST_F(ObserverLifetime, RemovalWaitsForACallInProgressOnAnotherThread) {
  pmtest::ExpectEachRemovalWaitsForACallOnAnotherThread(this, Places());
}

TEST_F(ObserverLifetime, RemovalFromInsideItsOwnCallDoesNotWaitForItself) {
  pmtest::ExpectEachRemovalFromInsideItsOwnCallReturns(this, Places());
}

// Observers are called from a copy of the list: one removed (and free to be deleted) before its
// turn must not be called afterwards, whether another thread removed it or an earlier observer
// did from inside its call.
TEST_F(ObserverLifetime, ObserverRemovedBeforeItsTurnIsNotCalled) {
  for (const Place& p : Places()) {
    SCOPED_TRACE(p.what);
    {
      SCOPED_TRACE("removed on another thread");
      Gate gate;
      Callee first, second;
      first.onCall = [&gate] { gate.Pass(); };
      p.add(this, &first);
      p.add(this, &second);
      std::thread caller([&] { p.call(this); });
      ASSERT_TRUE(gate.entered.Wait(kRemovalWaitMs));
      p.remove(this, &second);  // no call of it in progress: returns at once
      gate.release.Set();
      caller.join();
      EXPECT_EQ(first.calls.load(), 1);
      EXPECT_EQ(second.calls.load(), 0);
      p.remove(this, &first);
    }
    {
      SCOPED_TRACE("removed by an earlier observer");
      Callee first, second;
      first.onCall = [&] { p.remove(this, &second); };
      p.add(this, &first);
      p.add(this, &second);
      p.call(this);
      EXPECT_EQ(first.calls.load(), 1);
      EXPECT_EQ(second.calls.load(), 0);
      p.remove(this, &first);
    }
  }
}

}  // namespace observer_lifetime_test
