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

#include "base/event.h"
#include "common/NotificationManager.h"
#include "common/PMPropertySheet.h"
#include "common/PropertyManager.h"
#include "tests/support/Gate.h"

namespace {

using pmtest::Gate;

const int kWaitMs = 20000;  // generous: the ARM run is emulated
// How long a removal that has to wait is watched not to return. A faulty removal returns at
// once, so a short watch is enough to catch it.
const int kStillWaitingMs = 300;

// Both kinds of observer: counts its calls and runs |onCall| inside each.
class Callee : public PMPropertyObserver, public PMNotification {
 public:
  void OnPropertyChange(const std::string&, PMObj&, PMObj&) override { Called(); }
  void OnNotified(const std::string&, PMDictionary*) override { Called(); }

  std::atomic<int> calls{0};
  std::function<void()> onCall;

 private:
  void Called() {
    ++calls;
    if (onCall)
      onCall();
  }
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

// Each place that calls observers back, with one way to add, call and remove.
struct Place {
  const char* what;
  std::function<void(ObserverLifetime*, Callee*)> add;
  std::function<void(ObserverLifetime*)> call;  // one change or post to whatever is registered
  std::function<void(ObserverLifetime*, Callee*)> remove;
};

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
  for (const Place& p : Places()) {
    SCOPED_TRACE(p.what);
    Gate gate;
    Callee callee;
    callee.onCall = [&gate] { gate.Pass(); };
    p.add(this, &callee);
    std::thread caller([&] { p.call(this); });
    ASSERT_TRUE(gate.entered.Wait(kWaitMs));

    talk_base::Event removed(true, false);
    std::atomic<bool> returnedBeforeRemoval{false};
    std::thread remover([&] {
      p.remove(this, &callee);
      returnedBeforeRemoval = gate.returned.load();
      removed.Set();
    });
    EXPECT_FALSE(removed.Wait(kStillWaitingMs)) << "removal returned while the call was running";
    gate.release.Set();
    EXPECT_TRUE(removed.Wait(kWaitMs));
    remover.join();
    caller.join();
    EXPECT_TRUE(returnedBeforeRemoval);

    // Removed: a later call does not reach it.
    callee.onCall = nullptr;
    p.call(this);
    EXPECT_EQ(callee.calls.load(), 1);
  }
}

TEST_F(ObserverLifetime, RemovalFromInsideItsOwnCallDoesNotWaitForItself) {
  for (const Place& p : Places()) {
    SCOPED_TRACE(p.what);
    Callee callee;
    callee.onCall = [&] { p.remove(this, &callee); };
    p.add(this, &callee);
    p.call(this);  // would never return if the removal waited for its own call
    EXPECT_EQ(callee.calls.load(), 1);
    p.call(this);
    EXPECT_EQ(callee.calls.load(), 1);
  }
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
      ASSERT_TRUE(gate.entered.Wait(kWaitMs));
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

}  // namespace
