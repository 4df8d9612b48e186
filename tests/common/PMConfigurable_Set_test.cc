/*
 * Exercises PMConfigurable_Set, whose entries each hold either a single PMObj or a whole
 * PMDictionary, and ConfigData, the holder of one such entry. TestSet adds two keys in its
 * constructor and removes them in its destructor. A post through the global NotificationManager
 * replaces the stored entry, then calls the OnConfigChanged hook and then SignalConfigSetChanged,
 * and both calls are logged in seen. The tests cover accessor errors, how each entry kind takes a
 * payload, removal and unsubscription, posts from several threads, and ConfigData's deep copies.
 */
#include "common/PMConfigurable_Set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pm_configurable_set_test {

// The tests read their results as soon as this returns, so they rely on the post being handled on
// the calling thread before it comes back.
void Post(const std::string& name, PMDictionary* payload) {
  NotificationManager::GetNotificationManager()->PostNotification(name, payload);
}

// Each pair becomes an integer PMObj under its name; a repeated name keeps the later value because
// operator[] overwrites.
PMDictionary Dict(std::initializer_list<std::pair<const char*, int>> entries) {
  PMDictionary d;
  for (const auto& e : entries)
    d[e.first] = PMObj(e.second);
  return d;
}

// Deriving from sigslot::has_slots lets the set connect its own OnSignal, so one log shows the
// hook and the signal in the order they ran.
class TestSet : public PMConfigurable_Set, public sigslot::has_slots<> {
 public:
  TestSet() {
    AddConfiguration("Test_Set_Enable", PMObj(true));
    PMDictionary defaults = Dict({{"X", 1}});
    AddConfiguration("Test_Set_Options", defaults);
    SignalConfigSetChanged.connect(this, &TestSet::OnSignal);
  }
  // Removing the keys unsubscribes them, so a post after destruction reaches nothing; the last
  // part of the third test depends on this.
  ~TestSet() override {
    RemoveConfiguration("Test_Set_Enable");
    RemoveConfiguration("Test_Set_Options");
  }
  void OnConfigChanged(const std::string& key, void* data) override {
    seen.push_back({"hook", key, data});
  }
  void OnSignal(const std::string& key, void* data) { seen.push_back({"signal", key, data}); }

  struct Seen {
    std::string source;
    std::string key;
    // Points at the object stored inside the set, not at the payload; the tests compare it with
    // GetConfigurations().at(key).data().
    void* data;
  };
  std::vector<Seen> seen;
};

// Only ConfigException is caught; any other exception escapes and fails the test.
std::string ThrownBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const ConfigException& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// Each bad access must throw its message, and the size must stay at 2, which shows a failed lookup
// adds no entry.
TEST(PMConfigurableSetTest, AccessorsThrowOnMissingKeysAndWrongSortsWithoutInserting) {
  TestSet set;
  struct Case {
    const char* label;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"GetConfig of a missing key", [&] { set.GetConfig("Test_Set_Missing"); }, "Index Error"},
      {"GetConfigSet of a missing key", [&] { set.GetConfigSet("Test_Set_Missing"); },
       "Index Error"},
      {"GetConfig of a dictionary entry", [&] { set.GetConfig("Test_Set_Options"); },
       "Config DataType Error"},
      {"GetConfigSet of a value entry", [&] { set.GetConfigSet("Test_Set_Enable"); },
       "Config DataType Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ThrownBy(c.call), c.message);
    EXPECT_EQ(set.GetConfigurations().size(), 2u);
  }
  EXPECT_TRUE(static_cast<bool>(set.GetConfig("Test_Set_Enable")));
  EXPECT_EQ(static_cast<int>((*set.GetConfigSet("Test_Set_Options"))["X"]), 1);
}

// The bool default is replaced by the S32 under "VALUE" even though the kind changes; "OTHER" is
// ignored and the payload keeps both of its entries.
TEST(PMConfigurableSetTest, ValueEntryTakesVALUEAndReportsTheStoredObject) {
  TestSet set;
  PMDictionary payload = Dict({{"VALUE", 0}, {"OTHER", 5}});
  Post("Test_Set_Enable", &payload);
  PMObj now = set.GetConfig("Test_Set_Enable");
  EXPECT_EQ(now.GetType(), OT_S32);
  EXPECT_EQ(static_cast<int>(now), 0);
  ASSERT_EQ(set.seen.size(), 2u);
  EXPECT_EQ(set.seen[0].source, "hook");
  EXPECT_EQ(set.seen[1].source, "signal");
  for (const TestSet::Seen& s : set.seen) {
    EXPECT_EQ(s.key, "Test_Set_Enable");
    EXPECT_EQ(s.data, set.GetConfigurations().at("Test_Set_Enable").data());
    EXPECT_EQ(static_cast<int>(*static_cast<PMObj*>(s.data)), 0);
  }
  EXPECT_EQ(payload.size(), 2u);

  // Without "VALUE" (or without a payload) the value becomes nil.
  Post("Test_Set_Enable", nullptr);
  EXPECT_EQ(set.GetConfig("Test_Set_Enable").GetType(), OT_NIL);
}

// The whole payload replaces the defaults {X: 1} rather than being merged into them: the size is
// 2, with no X. The set keeps its own copy at a different address.
TEST(PMConfigurableSetTest, DictionaryEntryBecomesTheWholePayload) {
  TestSet set;
  PMDictionary payload = Dict({{"A", 1}, {"B", 2}});
  Post("Test_Set_Options", &payload);
  PMDictionary* options = set.GetConfigSet("Test_Set_Options");
  ASSERT_EQ(options->size(), 2u);
  EXPECT_EQ(static_cast<int>(options->at("A")), 1);
  EXPECT_EQ(static_cast<int>(options->at("B")), 2);
  EXPECT_NE(options, &payload);
  ASSERT_EQ(set.seen.size(), 2u);
  EXPECT_EQ(set.seen[1].data, options);

  Post("Test_Set_Options", nullptr);
  EXPECT_TRUE(set.GetConfigSet("Test_Set_Options")->empty());
}

// AddConfiguration returns false for a key that already exists, whatever kind is offered, and the
// stored true is kept.
TEST(PMConfigurableSetTest, KeysAreAddedOnceRemovedAndUnsubscribed) {
  auto set = std::make_unique<TestSet>();
  EXPECT_FALSE(set->AddConfiguration("Test_Set_Enable", PMObj(false)));
  PMDictionary other = Dict({{"Y", 2}});
  EXPECT_FALSE(set->AddConfiguration("Test_Set_Enable", other));
  EXPECT_TRUE(static_cast<bool>(set->GetConfig("Test_Set_Enable")));

  set->RemoveConfiguration("Test_Set_Enable");
  set->RemoveConfiguration("Test_Set_Missing");
  PMDictionary payload = Dict({{"VALUE", 3}});
  Post("Test_Set_Enable", &payload);
  EXPECT_TRUE(set->seen.empty());
  EXPECT_EQ(ThrownBy([&] { set->GetConfig("Test_Set_Enable"); }), "Index Error");

  ASSERT_TRUE(set->AddConfiguration("Test_Set_Forgotten", PMObj(1)));
  set.reset();
  // No object is subscribed any more, so this post must not touch the freed set.
  Post("Test_Set_Forgotten", &payload);  // the destructor unsubscribed it
}

// A set that checks, inside its hook, that the entry it is told about still holds what this
// post stored, while other threads post and read the same key. Run under the thread sanitizer.
class CheckingSet : public PMConfigurable_Set {
 public:
  CheckingSet() { AddConfiguration("Test_Set_Shared", PMObj(0)); }
  ~CheckingSet() override { RemoveConfiguration("Test_Set_Shared"); }
  // The stored value is read twice around a yield; a difference means another post replaced the
  // entry while this hook was still using it.
  void OnConfigChanged(const std::string&, void* data) override {
    const int stored = static_cast<int>(*static_cast<PMObj*>(data));
    std::this_thread::yield();  // give another post the chance to replace it
    if (static_cast<int>(*static_cast<PMObj*>(data)) != stored)
      ++torn;
    ++calls;
  }
  std::atomic<int> torn{0};
  std::atomic<int> calls{0};
};

TEST(PMConfigurableSetTest, PostsAndReadsOnSeveralThreads) {
  CheckingSet set;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    // The reader keeps going until stop is set and has done at least 50 reads. Every post stores
    // an integer over the S32 default, so each read is OT_S32.
    for (int n = 0; !stop || n < 50; ++n) {
      const PMObj value = set.GetConfig("Test_Set_Shared");
      EXPECT_EQ(OT_S32, value.GetType());
    }
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        PMDictionary payload = Dict({{"VALUE", t * 1000 + i}});
        Post("Test_Set_Shared", &payload);
      }
    });
  }
  for (std::thread& p : posters)
    p.join();
  stop = true;
  reader.join();
  // 3 posters times 200 posts gives 600 hook calls.
  EXPECT_EQ(600, set.calls.load());
  EXPECT_EQ(0, set.torn.load());
}

TEST(ConfigDataTest, CopiesAreDeepAndIndependent) {
  PMDictionary d = Dict({{"A", 1}});
  ConfigData original(d);
  ConfigData copy(original);
  (*copy.dictionary())["A"] = PMObj(2);
  EXPECT_EQ(static_cast<int>(original.dictionary()->at("A")), 1);

  copy = PMObj("text");
  EXPECT_EQ(copy.kind(), ConfigData::kValue);
  EXPECT_EQ(original.kind(), ConfigData::kDictionary);

  ConfigData value(PMObj(7));
  ConfigData assigned;
  assigned = value;
  // Assigning from its own value and then from an alias of itself must keep 7. Changing `value`
  // afterwards must not reach `assigned`.
  assigned = *assigned.value();  // from its own value
  ConfigData& alias = assigned;
  assigned = alias;
  *value.value() = PMObj(8);
  EXPECT_EQ(static_cast<int>(*assigned.value()), 7);

  ConfigData empty;
  // An empty source makes the target empty with a null data(), the same state DeleteData leaves.
  assigned = empty;
  EXPECT_EQ(assigned.kind(), ConfigData::kEmpty);
  EXPECT_EQ(assigned.data(), nullptr);
  value.DeleteData();
  EXPECT_EQ(value.kind(), ConfigData::kEmpty);
  ConfigData empty_copy(empty);
  EXPECT_EQ(empty_copy.kind(), ConfigData::kEmpty);
}

}  // namespace pm_configurable_set_test
