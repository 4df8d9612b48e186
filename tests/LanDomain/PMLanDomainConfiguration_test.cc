/*
 * Tests the process-wide LAN domain configuration: its eleven keys and their defaults, and how a
 * notification posted under a key, carrying a "VALUE" entry, replaces the value and fires
 * SignalConfigChanged. They also check how the boolean readers interpret raw values, and that one
 * post reaches every configurable object holding the key until that object is destroyed. All tests
 * share one static object, so any test that posts first creates a Restore for each key it touches.
 */
#include "LanDomain/PMLanDomainConfiguration.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/NotificationManager.h"

namespace pm_lan_domain_configuration_test {

// Every call returns the same static instance, so a change made by one test stays visible to later
// tests unless it is restored.
PMLanDomainConfiguration& Config() {
  return PMLanDomainConfiguration::g_LanDomainConfig;
}

// The value is wrapped under "VALUE" in a dictionary and posted under the key's own name, which is
// how the configuration objects here receive updates.
void Post(const std::string& key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

// Puts a key of the process-wide configuration back to its default when the test ends.
class Restore {
 public:
  // The value captured here is whatever is current at construction, which equals the default only
  // if no earlier test left a change behind.
  explicit Restore(const std::string& key) : key_(key), value_(Config().GetConfig(key)) {}
  ~Restore() { Post(key_, value_); }

 private:
  std::string key_;
  PMObj value_;
};

// Records every signalled key and value in arrival order, so a test can check both how many
// signals came and what they carried.
struct Change : public sigslot::has_slots<> {
  void On(const std::string& key, PMObj& value) {
    keys.push_back(key);
    values.push_back(value);
  }
  std::vector<std::string> keys;
  std::vector<PMObj> values;
};

TEST(PMLanDomainConfigurationTest, ElevenKeysWithTheirDefaults) {
  const struct {
    const char* key;
    PMObj value;
  } defaults[] = {
      {"PM_LanDomain_Config_DQ_Port", PMObj(6618)},
      {"PM_LanDomain_Config_DA_Port", PMObj(6619)},
      {"PM_LanDomain_Config_Video_Port", PMObj(6619)},
      {"PM_LanDomain_Config_Audio_Port", PMObj(6620)},
      {"PM_LanDomain_Config_Receiption_Port", PMObj(6618)},
      {"PM_LanDomain_Config_AdvProtocol", PMObj(0)},
      {"PM_LanDomain_Config_EnablePacketTransporter", PMObj(true)},
      {"PM_LanDomain_Config_ChannelsTakenByTransporter", PMObj(120u)},
      {"PM_Desktop_Password", PMObj("")},
      {"PM_Desktop_SupportMultiCast", PMObj(1)},
      {"PM_DESKTOP_CONFIG_TxMirroring", PMObj(0)},
  };
  // The table below must be kept in step with this count when a key is added.
  EXPECT_EQ(11u, Config().GetConfigurations().size());
  for (const auto& d : defaults) {
    const PMObj now = Config().GetConfig(d.key);
    // The type is checked separately from the value, so a default stored under another numeric
    // type fails here.
    EXPECT_EQ(d.value.GetType(), now.GetType()) << d.key;
    EXPECT_FALSE(now != d.value) << d.key;
  }
  EXPECT_FALSE(Config().UsesSecondAdvProtocol());
  EXPECT_FALSE(Config().AcceptsAnyAnswerType());
  EXPECT_TRUE(Config().SupportsMultiCast());
  EXPECT_FALSE(Config().TxMirroring());
  EXPECT_FALSE(Config().HasPassword());
}

// A post replaces the value for the next reader and is told on the posting thread.
TEST(PMLanDomainConfigurationTest, PostsReplaceValuesAndAreSignalled) {
  Restore restore("PM_LanDomain_Config_AdvProtocol");
  Change change;
  Config().SignalConfigChanged.connect(&change, &Change::On);
  Post("PM_LanDomain_Config_AdvProtocol", PMObj(1));
  // Disconnected straight after the one post, so only that signal is counted.
  Config().SignalConfigChanged.disconnect(&change);
  EXPECT_EQ(1, Config().GetInt("PM_LanDomain_Config_AdvProtocol"));
  ASSERT_EQ(1u, change.keys.size());
  EXPECT_EQ("PM_LanDomain_Config_AdvProtocol", change.keys[0]);
  EXPECT_EQ(1, static_cast<int>(change.values[0]));
}

TEST(PMLanDomainConfigurationTest, ReadersRules) {
  Restore adv("PM_LanDomain_Config_AdvProtocol");
  Restore multicast("PM_Desktop_SupportMultiCast");
  Restore mirroring("PM_DESKTOP_CONFIG_TxMirroring");
  Restore password("PM_Desktop_Password");
  const struct {
    PMObj adv;
    bool second;
    bool any_type;
  } protocols[] = {
      {PMObj(), false, false},        {PMObj(0), false, false},     {PMObj(1), true, false},
      {PMObj(2), false, false},       {PMObj(0x10001), true, true}, {PMObj(0x10000), false, true},
      {PMObj(0x20001u), true, false}, {PMObj(true), true, false},
  };
  for (const auto& p : protocols) {
    Post("PM_LanDomain_Config_AdvProtocol", p.adv);
    EXPECT_EQ(p.second, Config().UsesSecondAdvProtocol()) << p.adv.ToStr();
    EXPECT_EQ(p.any_type, Config().AcceptsAnyAnswerType()) << p.adv.ToStr();
  }
  const struct {
    PMObj value;
    bool counts;
  } flags[] = {{PMObj(1), true}, {PMObj(0), false}, {PMObj(2), false}, {PMObj(1u), true}};
  for (const auto& f : flags) {
    Post("PM_Desktop_SupportMultiCast", f.value);
    Post("PM_DESKTOP_CONFIG_TxMirroring", f.value);
    EXPECT_EQ(f.counts, Config().SupportsMultiCast()) << f.value.ToStr();
    EXPECT_EQ(f.counts, Config().TxMirroring()) << f.value.ToStr();
  }
  Post("PM_Desktop_Password", PMObj("secret"));
  EXPECT_TRUE(Config().HasPassword());
  Post("PM_Desktop_Password", PMObj(""));
  EXPECT_FALSE(Config().HasPassword());
}

// The player's configuration registers "PM_Desktop_Password" too: one post reaches both.
TEST(PMLanDomainConfigurationTest, OnePostUpdatesEveryObjectOfAKey) {
  Restore restore("PM_Desktop_Password");
  // A plain configurable object registering the same key stands in for a second owner.
  PMConfigurable other;
  ASSERT_TRUE(other.AddConfiguration("PM_Desktop_Password", PMObj("")));
  Post("PM_Desktop_Password", PMObj("both"));
  EXPECT_STREQ("both", Config().GetConfig("PM_Desktop_Password").GetStr());
  EXPECT_STREQ("both", other.GetConfig("PM_Desktop_Password").GetStr());
}

// A second object withdraws its keys when destroyed; the process-wide one still hears posts.
TEST(PMLanDomainConfigurationTest, DestroyedObjectsNoLongerHearPosts) {
  Restore restore("PM_LanDomain_Config_Video_Port");
  // The second object registers the same keys on construction; after reset, the next post must
  // reach the shared object without touching the destroyed one.
  std::unique_ptr<PMLanDomainConfiguration> second(new PMLanDomainConfiguration);
  Post("PM_LanDomain_Config_Video_Port", PMObj(7000));
  EXPECT_EQ(7000, second->GetInt("PM_LanDomain_Config_Video_Port"));
  second.reset();
  Post("PM_LanDomain_Config_Video_Port", PMObj(7001));
  EXPECT_EQ(7001, Config().GetInt("PM_LanDomain_Config_Video_Port"));
}

}  // namespace pm_lan_domain_configuration_test
