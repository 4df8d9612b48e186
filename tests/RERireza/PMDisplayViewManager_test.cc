// The display-view manager: modes and the indexes they accept, the view table, acquisitions and
// releases through the GUI's controller, and changes refused while another one runs.
#include "RERireza/PMDisplayViewManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/NotificationManager.h"
#include "tests/support/Gate.h"

namespace pm_display_view_manager_test {

// A GUI controller that records its calls and answers as told; |gate|, when set, holds a mode
// or appearance change inside the controller until the test lets it go.
class FakeController : public PMGUIDisplayViewController {
 public:
  bool SetDisplayMode(int mode) override {
    Record("SetDisplayMode:" + std::to_string(mode));
    if (pmtest::Gate* g = gate.load())
      g->Pass();
    return agree;
  }
  bool ChangeDisplayViewAppearance(int view, PMDictionary*) override {
    Record("ChangeAppearance:" + std::to_string(view));
    if (pmtest::Gate* g = gate.load())
      g->Pass();
    return agree;
  }
  bool AcquireDisplayView(int view, void** out) override {
    Record("Acquire:" + std::to_string(view) + (out ? ":out" : ""));
    if (out)
      *out = handed_out;
    return agree;
  }
  void ReleaseDisplayView(int view) override { Record("Release:" + std::to_string(view)); }
  int GetDisplayMode() override { return 7; }

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> calls;
    calls.swap(calls_);
    return calls;
  }

  bool agree = true;
  void* handed_out = nullptr;
  std::atomic<pmtest::Gate*> gate{nullptr};

 private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Listens to "PM_Display_DefaultDisplayView".
class DefaultViewWatch : public PMNotification {
 public:
  DefaultViewWatch() {
    NotificationManager::GetNotificationManager()->AddNotification(kName, this);
  }
  ~DefaultViewWatch() {
    NotificationManager::GetNotificationManager()->RemoveNotification(kName, this);
  }
  void OnNotified(const std::string&, PMDictionary* payload) override {
    posts.push_back((*payload)["VALUE"].GetPtr());
  }
  std::vector<void*> posts;
  static constexpr const char* kName = "PM_Display_DefaultDisplayView";
};

int views[17];

// A table of |n| views, "0" to "n-1", pointing into |views|.
PMDictionary Table(int n) {
  PMDictionary table;
  for (int i = 0; i < n; ++i)
    table[std::to_string(i)] = PMObj(static_cast<void*>(&views[i]));
  return table;
}

class PMDisplayViewManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager.Init());
    ASSERT_TRUE(manager.SetDisplayViewController(&controller));
    PMDictionary table = Table(17);
    ASSERT_TRUE(manager.SetDisplayViews(&table));
  }
  FakeController controller;
  PMDisplayViewManager manager;
};

TEST(PMDisplayViewManager, DefaultManagerIsTheOneConstructedLast) {
  EXPECT_EQ(nullptr, PMDisplayViewManager::GetDefaultDisplayViewManager());
  std::unique_ptr<PMDisplayViewManager> first(new PMDisplayViewManager());
  EXPECT_EQ(first.get(), PMDisplayViewManager::GetDefaultDisplayViewManager());
  std::unique_ptr<PMDisplayViewManager> second(new PMDisplayViewManager());
  EXPECT_EQ(second.get(), PMDisplayViewManager::GetDefaultDisplayViewManager());
  first.reset();  // no longer the default: the newer one stays published
  EXPECT_EQ(second.get(), PMDisplayViewManager::GetDefaultDisplayViewManager());
  second.reset();
  EXPECT_EQ(nullptr, PMDisplayViewManager::GetDefaultDisplayViewManager());
}

TEST(PMDisplayViewManager, WithoutAController) {
  PMDisplayViewManager manager;
  ASSERT_TRUE(manager.Init());
  EXPECT_EQ(0, manager.GetDisplayMode());
  EXPECT_EQ(nullptr, manager.AcquireDisplayView(0));  // mode 0 accepts none
  EXPECT_TRUE(manager.SetDisplayMode(2));
  EXPECT_EQ(2, manager.GetDisplayMode());
  PMDictionary table = Table(3);
  EXPECT_TRUE(manager.SetDisplayViews(&table));
  EXPECT_EQ(nullptr, manager.AcquireDisplayView(0));  // nobody to reserve it with
  EXPECT_FALSE(manager.ChangeDisplayViewAppearance(0, nullptr));
  EXPECT_TRUE(manager.SetDisplayMode(-1));
  EXPECT_EQ(-1, manager.GetDisplayMode());
  EXPECT_EQ(nullptr, manager.AcquireDisplayView(0));
  manager.ReleaseDisplayView(0);
}

TEST_F(PMDisplayViewManagerTest, EachModeAcceptsItsIndexes) {
  struct Row {
    int mode;
    std::vector<int> accepted;
    std::vector<int> refused;
  } rows[] = {
      {0, {}, {-1, 0, 1}}, {1, {0, 1}, {-1, 2}},   {2, {0, 1, 2}, {3}},
      {3, {0, 4}, {5}},    {4, {0, 16}, {17, -1}},  // 17 indexes, not 16
      {5, {}, {0, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    ASSERT_TRUE(manager.SetDisplayMode(row.mode));
    ASSERT_EQ(row.mode, manager.GetDisplayMode());
    for (int view : row.accepted) {
      EXPECT_EQ(&views[view], manager.AcquireDisplayView(view)) << view;
      manager.ReleaseDisplayView(view);
    }
    for (int view : row.refused)
      EXPECT_EQ(nullptr, manager.AcquireDisplayView(view)) << view;
  }
}

TEST_F(PMDisplayViewManagerTest, AcquireReleaseAndTheController) {
  ASSERT_TRUE(manager.SetDisplayMode(2));
  controller.Take();
  EXPECT_EQ(&views[1], manager.AcquireDisplayView(1));
  EXPECT_EQ(nullptr, manager.AcquireDisplayView(1));  // taken until released
  manager.ReleaseDisplayView(1);
  manager.ReleaseDisplayView(1);  // no longer taken: the controller is not told again
  EXPECT_EQ(&views[1], manager.AcquireDisplayView(1));
  controller.agree = false;
  EXPECT_EQ(nullptr, manager.AcquireDisplayView(2));
  EXPECT_EQ((std::vector<std::string>{"Acquire:1", "Release:1", "Acquire:1", "Acquire:2"}),
            controller.Take());

  // With a view taken: another mode is refused without asking, the same mode is granted, and
  // another controller cannot be installed.
  controller.agree = true;
  EXPECT_FALSE(manager.SetDisplayMode(3));
  EXPECT_TRUE(manager.SetDisplayMode(2));
  FakeController other;
  EXPECT_FALSE(manager.SetDisplayViewController(&other));
  EXPECT_TRUE(manager.SetDisplayViewController(&controller));
  EXPECT_TRUE(controller.Take().empty());
  manager.ReleaseDisplayView(1);
  EXPECT_TRUE(manager.SetDisplayMode(3));
  EXPECT_EQ((std::vector<std::string>{"Release:1", "SetDisplayMode:3"}), controller.Take());

  // A new controller forgets the table.
  EXPECT_TRUE(manager.SetDisplayViewController(&other));
  EXPECT_EQ(nullptr, manager.AcquireDisplayView(0));
}

TEST_F(PMDisplayViewManagerTest, ModeChangesAskTheControllerAndPostTheDefaultView) {
  DefaultViewWatch watch;
  controller.agree = false;
  EXPECT_FALSE(manager.SetDisplayMode(1));
  EXPECT_EQ(0, manager.GetDisplayMode());
  controller.agree = true;
  EXPECT_TRUE(manager.SetDisplayMode(1));
  EXPECT_TRUE(manager.SetDisplayMode(1));  // the current mode: granted without asking
  EXPECT_TRUE(manager.SetDisplayMode(2));  // posts nothing
  EXPECT_EQ((std::vector<std::string>{"SetDisplayMode:1", "SetDisplayMode:1", "SetDisplayMode:2"}),
            controller.Take());
  EXPECT_EQ(std::vector<void*>{&views[0]}, watch.posts);

  // Without a view 0 the post carries null.
  PMDictionary empty;
  ASSERT_TRUE(manager.SetDisplayViews(&empty));
  EXPECT_TRUE(manager.SetDisplayMode(1));
  EXPECT_EQ((std::vector<void*>{&views[0], nullptr}), watch.posts);
}

// Mode -1: the controller manages the views; the manager only forwards.
TEST_F(PMDisplayViewManagerTest, ModeOfTheController) {
  ASSERT_TRUE(manager.SetDisplayMode(-1));
  controller.Take();
  EXPECT_EQ(7, manager.GetDisplayMode());
  int handed;
  controller.handed_out = &handed;
  EXPECT_EQ(&handed, manager.AcquireDisplayView(40));
  EXPECT_EQ(&handed, manager.AcquireDisplayView(40));  // the controller decides
  controller.agree = false;
  EXPECT_EQ(&handed, manager.AcquireDisplayView(3));  // whatever it left, logged as refused
  manager.ReleaseDisplayView(40);
  EXPECT_FALSE(manager.SetDisplayMode(2));
  EXPECT_EQ((std::vector<std::string>{"Acquire:40:out", "Acquire:40:out", "Acquire:3:out",
                                      "Release:40", "SetDisplayMode:2"}),
            controller.Take());
  PMDictionary table = Table(2);
  EXPECT_FALSE(manager.SetDisplayViews(&table));  // the old table stays
}

// Keys that are not an index of the table, and values that are not pointers, leave their view
// null; nothing is written outside the table.
TEST_F(PMDisplayViewManagerTest, ViewTableKeysOutsideTheTable) {
  PMDictionary table;
  table["0"] = PMObj(5);  // not a pointer
  table["1"] = PMObj(static_cast<void*>(&views[1]));
  table["2"] = PMObj(static_cast<void*>(&views[2]));
  table["8"] = PMObj(static_cast<void*>(&views[8]));  // eight entries: index 7 is the last
  table["12"] = PMObj(static_cast<void*>(&views[12]));
  table["-1"] = PMObj(static_cast<void*>(&views[4]));
  table["x"] = PMObj(static_cast<void*>(&views[5]));
  table["99999999999999999999"] = PMObj(static_cast<void*>(&views[6]));
  ASSERT_EQ(8u, table.size());
  ASSERT_TRUE(manager.SetDisplayViews(&table));
  ASSERT_TRUE(manager.SetDisplayMode(4));
  EXPECT_EQ(nullptr, manager.AcquireDisplayView(0));
  EXPECT_EQ(&views[1], manager.AcquireDisplayView(1));
  EXPECT_EQ(&views[2], manager.AcquireDisplayView(2));
  EXPECT_EQ(nullptr, manager.AcquireDisplayView(3));  // an entry without a view
  EXPECT_EQ(nullptr, manager.AcquireDisplayView(8));  // past the eight entries
  EXPECT_EQ(nullptr, manager.AcquireDisplayView(12));
  EXPECT_FALSE(manager.SetDisplayViews(nullptr));
}

// A mode change and an appearance change each run once at a time; while a mode change is with
// the controller, acquisitions and other changes are refused.
TEST_F(PMDisplayViewManagerTest, ConcurrentChangesAreRefused) {
  pmtest::Gate gate;
  controller.gate = &gate;
  std::thread changing([&] { EXPECT_TRUE(manager.SetDisplayMode(2)); });
  ASSERT_TRUE(gate.entered.Wait(gate.bound));
  controller.gate = nullptr;
  EXPECT_FALSE(manager.SetDisplayMode(3));
  EXPECT_EQ(nullptr, manager.AcquireDisplayView(0));
  EXPECT_EQ(0, manager.GetDisplayMode());
  gate.release.Set();
  changing.join();
  EXPECT_EQ(2, manager.GetDisplayMode());
  EXPECT_EQ(&views[0], manager.AcquireDisplayView(0));

  pmtest::Gate look;
  controller.gate = &look;
  std::thread appearance([&] { EXPECT_TRUE(manager.ChangeDisplayViewAppearance(0, nullptr)); });
  ASSERT_TRUE(look.entered.Wait(look.bound));
  controller.gate = nullptr;
  EXPECT_FALSE(manager.ChangeDisplayViewAppearance(1, nullptr));
  look.release.Set();
  appearance.join();
  // Afterwards both kinds of change work as before.
  EXPECT_TRUE(manager.ChangeDisplayViewAppearance(1, nullptr));
  manager.ReleaseDisplayView(0);
  EXPECT_TRUE(manager.SetDisplayMode(3));
  EXPECT_EQ((std::vector<std::string>{"SetDisplayMode:2", "Acquire:0", "ChangeAppearance:0",
                                      "ChangeAppearance:1", "Release:0", "SetDisplayMode:3"}),
            controller.Take());
}

}  // namespace pm_display_view_manager_test
