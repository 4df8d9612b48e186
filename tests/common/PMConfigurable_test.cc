#include "common/PMConfigurable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/event.h"
#include "tests/support/Gate.h"
#include "tests/support/RemovalWatch.h"

namespace pm_configurable_test {

void Post(const std::string& name, PMDictionary* payload) {
  NotificationManager::GetNotificationManager()->PostNotification(name, payload);
}

void PostValue(const std::string& name, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  Post(name, &payload);
}

// A component's configuration, made the usual way: keys added in the constructor, removed in
// the destructor. It records what the change hook and the change signal saw, in order.
class TestConfig : public PMConfigurable, public sigslot::has_slots<> {
 public:
  struct Change {
    std::string source;
    std::string key;
    PMObj value;
    std::thread::id thread;
    bool stored;  // the new value was already stored when the hook or the slot ran
  };

  TestConfig() {
    AddConfiguration("Test_Config_Count", PMObj(10));
    AddConfiguration("Test_Config_Name", PMObj("Default"));
    SignalConfigChanged.connect(this, &TestConfig::OnSignal);
  }
  ~TestConfig() override {
    RemoveConfiguration("Test_Config_Count");
    RemoveConfiguration("Test_Config_Name");
  }

  void OnConfigChanged(const std::string& key, PMObj& value) override {
    changes.push_back({"hook", key, value, std::this_thread::get_id(), Stored(key, value)});
  }
  void OnSignal(const std::string& key, PMObj& value) {
    changes.push_back({"signal", key, value, std::this_thread::get_id(), Stored(key, value)});
  }

  std::vector<Change> changes;

 private:
  bool Stored(const std::string& key, const PMObj& value) {
    const PMObj now = GetConfig(key);
    return now.GetType() == value.GetType() && !(now != value);
  }
};

struct PostCase {
  const char* label;
  std::function<void(const std::string&)> post;
  PMObj expected;
};

TEST(PMConfigurableTest, PostedValuesReplaceTheSettingThenHookThenSignal) {
  const PostCase cases[] = {
      {"integer", [](const std::string& key) { PostValue(key, PMObj(25)); }, PMObj(25)},
      {"text where the default was an integer",
       [](const std::string& key) { PostValue(key, PMObj("Twenty")); }, PMObj("Twenty")},
      {"payload without VALUE",
       [](const std::string& key) {
         PMDictionary payload;
         payload["OTHER"] = PMObj(1);
         Post(key, &payload);
         EXPECT_EQ(payload.size(), 1u);  // the payload is not changed
       },
       PMObj()},
      {"null payload", [](const std::string& key) { Post(key, nullptr); }, PMObj()},
  };
  for (const PostCase& c : cases) {
    SCOPED_TRACE(c.label);
    TestConfig config;
    c.post("Test_Config_Count");
    PMObj now = config.GetConfig("Test_Config_Count");
    EXPECT_EQ(now.GetType(), c.expected.GetType());
    EXPECT_FALSE(now != c.expected);
    ASSERT_EQ(config.changes.size(), 2u);
    EXPECT_EQ(config.changes[0].source, "hook");
    EXPECT_EQ(config.changes[1].source, "signal");
    for (const TestConfig::Change& change : config.changes) {
      EXPECT_EQ(change.key, "Test_Config_Count");
      EXPECT_FALSE(change.value != c.expected);
      EXPECT_EQ(change.thread, std::this_thread::get_id());
      EXPECT_TRUE(change.stored) << change.source;
    }
    // The other key is untouched.
    EXPECT_STREQ(config.GetConfig("Test_Config_Name").GetStr(), "Default");
  }
}

TEST(PMConfigurableTest, KeysAreAddedOnceAndAbsentKeysGiveNilWithoutInsertion) {
  TestConfig config;
  EXPECT_FALSE(config.AddConfiguration("Test_Config_Count", PMObj(99)));
  EXPECT_EQ(static_cast<int>(config.GetConfig("Test_Config_Count")), 10);

  EXPECT_EQ(config.GetConfig("Test_Config_Late").GetType(), OT_NIL);
  EXPECT_EQ(config.GetConfigurations().count("Test_Config_Late"), 0u);
  EXPECT_EQ(config.GetConfigurations().size(), 2u);

  // A name that is not a key is ignored, even when delivered directly.
  PMDictionary payload;
  payload["VALUE"] = PMObj(1);
  config.OnNotified("Test_Config_Late", &payload);
  EXPECT_TRUE(config.changes.empty());
  EXPECT_EQ(config.GetConfigurations().size(), 2u);

  // The key can still be added afterwards, and it is subscribed.
  ASSERT_TRUE(config.AddConfiguration("Test_Config_Late", PMObj(false)));
  PostValue("Test_Config_Late", PMObj(true));
  EXPECT_TRUE(static_cast<bool>(config.GetConfig("Test_Config_Late")));
  config.RemoveConfiguration("Test_Config_Late");
}

TEST(PMConfigurableTest, RemovedKeysAndDestroyedObjectsNoLongerHearPosts) {
  auto config = std::make_unique<TestConfig>();
  config->RemoveConfiguration("Test_Config_Count");
  config->RemoveConfiguration("Test_Config_Absent");  // nothing happens
  PostValue("Test_Config_Count", PMObj(5));
  EXPECT_TRUE(config->changes.empty());
  EXPECT_EQ(config->GetConfig("Test_Config_Count").GetType(), OT_NIL);

  // A configuration object that forgets to remove a key is still unsubscribed when destroyed.
  ASSERT_TRUE(config->AddConfiguration("Test_Config_Forgotten", PMObj(1)));
  config.reset();
  PostValue("Test_Config_Forgotten", PMObj(2));  // reaches nobody (ASan: no use after free)
  PostValue("Test_Config_Name", PMObj(2));
}

// Readers copy values on their own threads while another thread's posts replace them; every
// copy must be one whole value (run under TSan and ASan).
TEST(PMConfigurableTest, GetConfigIsSafeWhileAnotherThreadReplacesTheValue) {
  const std::string kLongText(200, 'x');
  TestConfig config;
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        PMObj value = config.GetConfig("Test_Config_Name");
        if (value.GetType() == OT_STR) {
          const std::string text = value.GetStr();
          EXPECT_TRUE(text == "Default" || text == kLongText) << text.size();
        } else {
          ASSERT_EQ(value.GetType(), OT_S32);
          EXPECT_EQ(static_cast<int>(value), 1234);
        }
        PMDictionary all = config.GetConfigurations();
        EXPECT_EQ(all.size(), 2u);
        reads.fetch_add(1);
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i)
      PostValue("Test_Config_Name", i % 2 ? PMObj(1234) : PMObj(kLongText.c_str()));
  });
  writer.join();
  stop = true;
  for (std::thread& t : readers)
    t.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(config.changes.size(), 4000u);  // written by the writer thread only
}

// The hook runs with the object's lock released: another thread can read the configuration
// while the hook waits for it. The hook counts its calls and keeps what it saw, for the test to
// judge after the post.
class WaitingConfig : public PMConfigurable {
 public:
  WaitingConfig() { AddConfiguration("Test_Config_Wait", PMObj(0)); }
  ~WaitingConfig() override { RemoveConfiguration("Test_Config_Wait"); }
  void OnConfigChanged(const std::string& key, PMObj&) override {
    ++calls;
    talk_base::Event read(false, false);
    std::thread reader([&] {
      seen = GetConfig(key);
      read.Set();
    });
    readerFinished = read.Wait(5000);
    if (readerFinished)
      reader.join();
    else
      reader.detach();
  }
  int calls = 0;
  bool readerFinished = false;
  PMObj seen;
};

TEST(PMConfigurableTest, HookRunsWithoutTheObjectLock) {
  WaitingConfig config;
  PostValue("Test_Config_Wait", PMObj(42));
  ASSERT_EQ(config.calls, 1);
  EXPECT_TRUE(config.readerFinished) << "configuration lock held during OnConfigChanged";
  if (config.readerFinished) {
    EXPECT_EQ(static_cast<int>(config.seen), 42);
  }
}

// A hook held on the posting thread, which reads its configuration (taking the object's lock)
// once let go.
class HeldConfig : public PMConfigurable {
 public:
  explicit HeldConfig(pmtest::Gate* gate) : gate_(gate) {
    AddConfiguration("Test_Config_Held", PMObj(0));
  }
  ~HeldConfig() override { RemoveConfiguration("Test_Config_Held"); }
  void OnConfigChanged(const std::string& key, PMObj&) override {
    gate_->Pass();
    GetConfig(key);
  }

 private:
  pmtest::Gate* gate_;
};

// Taking a key back, or destroying the object, while a post runs its hook on another thread
// waits for the hook, without holding the object's lock that the hook may still take.
TEST(PMConfigurableTest, RemovalWaitsForAPostRunningOnAnotherThread) {
  struct Case {
    const char* what;
    bool destroy;
  };
  const Case cases[] = {{"key removed", false}, {"object destroyed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both left behind, not destroyed, if the threads hang.
    pmtest::Gate* gate = new pmtest::Gate();
    HeldConfig* config = new HeldConfig(gate);
    const bool ended = pmtest::ExpectRemovalWaitsForTheCall(
        gate, [] { PostValue("Test_Config_Held", PMObj(7)); },
        [&] {
          if (c.destroy)
            delete config;
          else
            config->RemoveConfiguration("Test_Config_Held");
        });
    if (!ended)
      return;
    if (!c.destroy)
      delete config;
    delete gate;
  }
}

}  // namespace pm_configurable_test
