/*
 * Tests PMPropertySheet. Setting a property notifies that name's observers on the setter's own
 * thread, passing the old and new values, but only when the new value differs by operator!=.
 * Observers are called in the order added, once per entry, and removing one during a delivery
 * takes effect at once. Scopes record the names set in them, and RemoveScope removes those names.
 * CloneProperties copies values and scope records but no observers. Recorder appends each change
 * to a shared vector whose order the tests read back through Order.
 */
#include "common/PMPropertySheet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/event.h"

namespace pm_property_sheet_test {

// One notification as a Recorder saw it; thread lets the tests check that delivery happens on the
// setter's thread.
struct Change {
  int observer;
  std::string name;
  PMObj old_value;
  PMObj new_value;
  std::thread::id thread;
};

// Records every change; an optional action runs inside OnPropertyChange.
class Recorder : public PMPropertyObserver {
 public:
  Recorder(int id, std::vector<Change>* log) : id_(id), log_(log) {}
  // Logs the change before running action, so the entry comes ahead of any notification the action
  // itself triggers.
  void OnPropertyChange(const std::string& name, PMObj& old_value, PMObj& new_value) override {
    log_->push_back({id_, name, old_value, new_value, std::this_thread::get_id()});
    if (action)
      action();
  }
  // Public so a test can set or clear it between sets; when empty, nothing runs after logging.
  std::function<void()> action;

 private:
  int id_;
  // Not owned; several recorders share one vector so a single log shows their interleaved order.
  std::vector<Change>* log_;
};

// Reduces a log to observer ids, the form the order checks compare.
std::vector<int> Order(const std::vector<Change>& log) {
  std::vector<int> ids;
  for (const Change& c : log)
    ids.push_back(c.observer);
  return ids;
}

// Uses only GetProperty's result; the value read is thrown away.
bool Has(PMPropertySheet& sheet, const std::string& name) {
  PMObj value;
  return sheet.GetProperty(name, value);
}

TEST(PMPropertySheetTest, NotifiesOnlyWhenTheValueDiffersByInequality) {
  struct Case {
    const char* label;
    PMObj stored;
    PMObj set;
    // Whether the second set should reach the observer: PMObj(5) against PMObj(5u), or 0.0f
    // against -0.0f, differ by operator!= and so notify, while equal values of one kind do not.
    bool notifies;
  } cases[] = {
      {"same signed value", PMObj(5), PMObj(5), false},
      {"unsigned where signed is stored", PMObj(5), PMObj(5u), true},
      {"other value", PMObj(5), PMObj(6), true},
      {"same text", PMObj("a"), PMObj("a"), false},
      {"other text", PMObj("a"), PMObj("b"), true},
      {"text where a number is stored", PMObj(1), PMObj("1"), true},
      {"minus zero where zero is stored", PMObj(0.0f), PMObj(-0.0f), true},
      {"nil where nil is stored", PMObj(), PMObj(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh sheet per case, so the first set always meets a new name.
    PMPropertySheet sheet;
    std::vector<Change> log;
    Recorder observer(1, &log);
    sheet.AddObserver("Test_Prop", &observer);
    EXPECT_TRUE(sheet.SetProperty("Test_Prop", c.stored));
    ASSERT_EQ(log.size(), 1u);  // a new name always notifies, with a nil old value
    EXPECT_EQ(log[0].old_value.GetType(), OT_NIL);
    // Compared through operator!=, the same test the sheet applies.
    EXPECT_FALSE(log[0].new_value != c.stored);
    EXPECT_EQ(log[0].thread, std::this_thread::get_id());

    log.clear();
    EXPECT_TRUE(sheet.SetProperty("Test_Prop", c.set));
    ASSERT_EQ(log.size(), c.notifies ? 1u : 0u);
    PMObj now;
    ASSERT_TRUE(sheet.GetProperty("Test_Prop", now));
    // Without a notification the stored value stays; for "same signed value" the sheet still holds
    // the first 5.
    EXPECT_FALSE(now != (c.notifies ? c.set : c.stored));
    if (c.notifies) {
      EXPECT_FALSE(log[0].old_value != c.stored);
      EXPECT_FALSE(log[0].new_value != c.set);
    }
  }
}

TEST(PMPropertySheetTest, ObserversInOrderAddedTwiceAndRemovedDuringDelivery) {
  PMPropertySheet sheet;
  std::vector<Change> log;
  Recorder first(1, &log), second(2, &log), other(3, &log);
  sheet.AddObserver("Test_Prop", &first);
  sheet.AddObserver("Test_Prop", &second);
  // Added twice, so second has two entries and hears each change twice: {1, 2, 2}.
  sheet.AddObserver("Test_Prop", &second);
  sheet.AddObserver("Test_Other", &other);
  sheet.SetProperty("Test_Prop", PMObj(1));
  EXPECT_EQ(Order(log), (std::vector<int>{1, 2, 2}));

  // Removes one entry only; second keeps its other one and the next set gives {1, 2}.
  sheet.RemoveObserver("Test_Prop", &second);
  sheet.RemoveObserver("Test_Prop", &other);  // not an observer of this name
  log.clear();
  sheet.SetProperty("Test_Prop", PMObj(2));
  EXPECT_EQ(Order(log), (std::vector<int>{1, 2}));

  // The first removes itself and the second: the second, removed before its turn, does not
  // hear this change.
  first.action = [&] {
    sheet.RemoveObserver("Test_Prop", &first);
    sheet.RemoveObserver("Test_Prop", &second);
  };
  log.clear();
  sheet.SetProperty("Test_Prop", PMObj(3));
  EXPECT_EQ(Order(log), (std::vector<int>{1}));
  log.clear();
  sheet.SetProperty("Test_Prop", PMObj(4));
  EXPECT_TRUE(log.empty());

  // Added twice, an observer that removes itself once during its first call still hears the
  // change in progress through its second entry.
  bool removed = false;
  second.action = [&] {
    if (!removed)
      sheet.RemoveObserver("Test_Prop", &second);
    removed = true;
  };
  // The entries are now second, first, second; second's first call removes one of its entries, yet
  // the change in progress still reaches the other.
  sheet.AddObserver("Test_Prop", &second);
  sheet.AddObserver("Test_Prop", &first);
  sheet.AddObserver("Test_Prop", &second);
  first.action = nullptr;
  sheet.SetProperty("Test_Prop", PMObj(5));
  EXPECT_EQ(Order(log), (std::vector<int>{2, 1, 2}));
  log.clear();
  sheet.SetProperty("Test_Prop", PMObj(6));
  // Only one entry of second is left, after first, so one entry went at the removal and the next
  // set gives {1, 2}.
  EXPECT_EQ(Order(log), (std::vector<int>{1, 2}));
}

TEST(PMPropertySheetTest, AbsentNamesGiveFalseAndInsertNothing) {
  PMPropertySheet sheet;
  PMObj out(17);
  EXPECT_FALSE(sheet.GetProperty("Test_Absent", out));
  // A failed GetProperty leaves the caller's value as it was.
  EXPECT_EQ(static_cast<int>(out), 17);
  // Still false the second time, so the first lookup inserted no entry for the name.
  EXPECT_FALSE(sheet.GetProperty("Test_Absent", out));
  sheet.RemoveProperty("Test_Absent");
  sheet.RemoveScope("Test_NoScope");
  // The clone of an empty sheet lacks the name as well.
  std::unique_ptr<PMPropertySheet> clone(sheet.CloneProperties());
  EXPECT_FALSE(Has(*clone, "Test_Absent"));
}

TEST(PMPropertySheetTest, RemovePropertyTellsNobodyAndScopesRemoveTheirOwn) {
  PMPropertySheet sheet;
  std::vector<Change> log;
  Recorder observer(1, &log);
  sheet.AddObserver("Test_A", &observer);
  sheet.SetProperty("Scope1", "Test_A", PMObj(1));
  sheet.SetProperty("Scope1", "Test_A", PMObj(2));  // recorded twice
  sheet.SetProperty("Scope1", "Test_B", PMObj(3));
  sheet.SetProperty("Scope2", "Test_C", PMObj(4));
  sheet.SetProperty("Test_D", PMObj(5));
  log.clear();

  // RemoveProperty removes the value only; Test_B's record in Scope1 stays, as the clone test
  // relies on.
  sheet.RemoveProperty("Test_B");
  EXPECT_FALSE(Has(sheet, "Test_B"));
  sheet.RemoveScope("Scope1");
  // Neither removal notifies, although the observer watches Test_A.
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(Has(sheet, "Test_A"));
  EXPECT_TRUE(Has(sheet, "Test_C"));
  EXPECT_TRUE(Has(sheet, "Test_D"));

  // Both records of Scope1 went with it: a later Test_A in another scope survives Scope1.
  sheet.SetProperty("Scope3", "Test_A", PMObj(6));
  // Scope1 already went, records and all, so removing it again leaves Test_A from Scope3 in place.
  sheet.RemoveScope("Scope1");
  EXPECT_TRUE(Has(sheet, "Test_A"));
  sheet.RemoveScope("Scope3");
  EXPECT_FALSE(Has(sheet, "Test_A"));
}

TEST(PMPropertySheetTest, CloneHasValuesAndScopesButNoObservers) {
  PMPropertySheet sheet;
  std::vector<Change> log;
  Recorder observer(1, &log);
  PMDictionary nested;
  nested["N"] = PMObj(1);
  sheet.SetProperty("Scope1", "Test_Dic", PMObj(nested));
  sheet.SetProperty("Scope1", "Test_Gone", PMObj(2));
  sheet.RemoveProperty("Test_Gone");  // its scope record stays
  sheet.SetProperty("Test_Plain", PMObj("p"));
  sheet.AddObserver("Test_Plain", &observer);
  sheet.AddObserver("Test_Dic", &observer);

  std::unique_ptr<PMPropertySheet> clone(sheet.CloneProperties());
  PMObj value;
  ASSERT_TRUE(clone->GetProperty("Test_Dic", value));
  EXPECT_EQ(static_cast<int>(value.GetDic()->at("N")), 1);
  ASSERT_TRUE(clone->GetProperty("Test_Plain", value));
  EXPECT_STREQ(value.GetStr(), "p");
  EXPECT_FALSE(Has(*clone, "Test_Gone"));  // the same properties as the original

  clone->SetProperty("Test_Plain", PMObj("changed"));
  // The clone has no observers, so its set notifies nobody, and the original keeps "p".
  EXPECT_TRUE(log.empty());
  ASSERT_TRUE(sheet.GetProperty("Test_Plain", value));
  EXPECT_STREQ(value.GetStr(), "p");

  // The clone carries Scope1's records, so removing the scope there drops Test_Dic from the clone
  // only.
  clone->RemoveScope("Scope1");
  EXPECT_FALSE(Has(*clone, "Test_Dic"));
  EXPECT_TRUE(Has(*clone, "Test_Plain"));
  EXPECT_TRUE(Has(sheet, "Test_Dic"));
}

// Observers run with no lock of the sheet held: another thread can use the sheet while an
// observer waits for it. A scoped set keeps the scope lock, so the other thread only sets
// unscoped properties there.
TEST(PMPropertySheetTest, ObserversRunWithoutLocksOnTheSettersThread) {
  PMPropertySheet sheet;
  std::vector<Change> log;
  Recorder observer(1, &log), helper_observer(2, &log);
  bool helper_finished = false;
  // The helper uses the sheet from another thread while this observer waits up to 5000 ms; if a
  // sheet lock were held here the helper would block, the wait would time out, and the helper
  // would be detached.
  observer.action = [&] {
    talk_base::Event done(false, false);
    std::thread helper([&] {
      PMObj value;
      sheet.GetProperty("Test_Watched", value);
      sheet.AddObserver("Test_Helper", &helper_observer);
      sheet.RemoveObserver("Test_Helper", &helper_observer);
      sheet.SetProperty("Test_Helper", PMObj(1));
      done.Set();
    });
    helper_finished = done.Wait(5000);
    if (helper_finished)
      helper.join();
    else
      helper.detach();
  };
  sheet.AddObserver("Test_Watched", &observer);
  sheet.SetProperty("Test_Watched", PMObj(1));
  EXPECT_TRUE(helper_finished) << "a lock was held while observers ran";
  // A scoped set delivers while the scope lock is held, which is why the helper sets only unscoped
  // properties.
  sheet.SetProperty("Scope", "Test_Watched", PMObj(2));
  EXPECT_TRUE(helper_finished);
  // Re-entering on the setter's own thread, also the scope lock, is allowed.
  observer.action = [&] { sheet.SetProperty("Scope", "Test_Other", PMObj(9)); };
  sheet.SetProperty("Scope", "Test_Watched", PMObj(3));
  EXPECT_TRUE(Has(sheet, "Test_Other"));
}

class CountingObserver : public PMPropertyObserver {
 public:
  // Each observer watches one thread's property, so its calls come from that thread only.
  void OnPropertyChange(const std::string&, PMObj& old_value, PMObj& new_value) override {
    // Each thread sets its own property to increasing values, so every change is visible.
    if (old_value.GetType() != OT_NIL) {
      // The first call has a nil old value; after that each value must be one more than the last,
      // so a lost or reordered change fails.
      EXPECT_EQ(static_cast<int>(new_value), static_cast<int>(old_value) + 1);
    }
    calls.fetch_add(1);
  }
  std::atomic<int> calls{0};
};

TEST(PMPropertySheetTest, SettersOnSeveralThreadsShareOneSheet) {
  const int kThreads = 4;
  const int kSets = 500;
  PMPropertySheet sheet;
  CountingObserver observers[kThreads];
  for (int t = 0; t < kThreads; ++t)
    sheet.AddObserver("Test_Thread_" + std::to_string(t), &observers[t]);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sheet, t] {
      const std::string name = "Test_Thread_" + std::to_string(t);
      for (int i = 0; i < kSets; ++i) {
        // Threads 0 and 2 share Scope_0 and threads 1 and 3 share Scope_1, so scoped sets contend
        // for the same scope.
        sheet.SetProperty("Scope_" + std::to_string(t % 2), name, PMObj(i));
        PMObj shared;
        // Every thread reads thread 0's property while thread 0 keeps setting it.
        sheet.GetProperty("Test_Thread_0", shared);
        if (i % 100 == 0) {
          std::unique_ptr<PMPropertySheet> clone(sheet.CloneProperties());
          EXPECT_TRUE(Has(*clone, name));
        }
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  for (CountingObserver& o : observers)
    EXPECT_EQ(o.calls.load(), kSets);
  // Scope_0 holds the properties of threads 0 and 2; thread 1's property lives in Scope_1 and
  // survives.
  sheet.RemoveScope("Scope_0");
  EXPECT_FALSE(Has(sheet, "Test_Thread_0"));
  EXPECT_TRUE(Has(sheet, "Test_Thread_1"));
}

}  // namespace pm_property_sheet_test
