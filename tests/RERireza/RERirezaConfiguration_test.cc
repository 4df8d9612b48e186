// The player's configuration: its keys and defaults, the feature bits they give and the
// player's reaction to changes (feature bits on the board, the log file), the tester account,
// and posts that run while the LAN threads read the configuration and the board.
#include "RERireza/RERirezaConfiguration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/PMHostName.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "tests/support/python3.h"

namespace re_rireza_configuration_test {

RERirezaConfiguration& Config() {
  return RERirezaConfiguration::g_PlayerConfig;
}

void Post(const std::string& key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

struct Key {
  const char* key;
  int kind;
  PMObj value;
};

// Every key with its kind and default.
const std::vector<Key>& Defaults() {
  static const std::vector<Key> defaults = {
      {"PM_Desktop_Enable", OT_BLN, PMObj(true)},
      {"PM_Cam_Enable", OT_BLN, PMObj(true)},
      {"PM_FT_Enable", OT_BLN, PMObj(false)},
      {"PM_AudioInputOutput_Enable", OT_BLN, PMObj(true)},
      {"PM_Desktop_UserName", OT_STR, PMObj("")},
      {"PM_Desktop_Password", OT_STR, PMObj("")},
      {"PM_Desktop_TesterName", OT_STR, PMObj("RERirezaTester")},
      {"PM_Desktop_TesterPassword", OT_STR, PMObj("TKWarden4627")},
      {"PM_Player_Config_LogFile", OT_STR, PMObj("RERireza.log")},
      {"PM_Player_Config_LogLevel", OT_S32, PMObj(2)},
      {"PM_Player_Config_AllowedPeerType", OT_U32, PMObj(63u)},
      {"QuorrinService_Enable", OT_BLN, PMObj(false)},
  };
  return defaults;
}

// Plays the player's part: keeps the board's feature bits current as the player's change
// handler does, and records which keys changed.
class PlayerStandIn : public sigslot::has_slots<> {
 public:
  explicit PlayerStandIn(RERirezaBulletinBoard* board) : board_(board) {
    Config().SignalConfigSetChanged.connect(this, &PlayerStandIn::OnConfigChanged);
  }
  void OnConfigChanged(const std::string& key, void* value) {
    changed.push_back(key);
    RERirezaConfiguration::ApplyConfigChange(board_, key, value);
  }
  std::vector<std::string> changed;

 private:
  RERirezaBulletinBoard* board_;
};

// Puts every default back (the set is the process's own), without the log file, which the
// tests switch off themselves.
class PlayerConfigTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const Key& k : Defaults()) {
      if (std::string(k.key) != "PM_Player_Config_LogFile")
        Post(k.key, k.value);
    }
  }
};

TEST_F(PlayerConfigTest, KeysKindsAndDefaults) {
  EXPECT_EQ(Defaults().size(), Config().GetConfigurations().size());
  for (const Key& k : Defaults()) {
    SCOPED_TRACE(k.key);
    const PMObj value = Config().GetConfig(k.key);
    EXPECT_EQ(k.kind, value.GetType());
    EXPECT_TRUE(k.value == value) << value.ToStr();
  }
  EXPECT_EQ(12u, std::string(Config().GetConfig("PM_Desktop_TesterPassword").GetStr()).size());
  try {
    Config().GetConfig("PM_Desktop_Missing");
    ADD_FAILURE() << "no exception";
  } catch (const ConfigException& e) {
    EXPECT_STREQ("Index Error", e.what());
  }
}

// Each key is also a notification: a post replaces the value and tells the listeners.
TEST_F(PlayerConfigTest, EveryKeyFollowsItsNotification) {
  RERirezaBulletinBoard board;
  PlayerStandIn player(&board);
  for (const Key& k : Defaults()) {
    SCOPED_TRACE(k.key);
    if (std::string(k.key) == "PM_Player_Config_LogFile")
      continue;  // switches the log file: its own test
    const PMObj changed = k.kind == OT_STR   ? PMObj("changed")
                          : k.kind == OT_BLN ? PMObj(!static_cast<bool>(k.value))
                                             : PMObj(77);
    Post(k.key, changed);
    EXPECT_TRUE(changed == Config().GetConfig(k.key));
    ASSERT_FALSE(player.changed.empty());
    EXPECT_EQ(k.key, player.changed.back());
  }
}

TEST_F(PlayerConfigTest, FeatureBitsFromTheEnableKeys) {
  EXPECT_EQ(0x1807u, Config().CheckSupportFeatures());
  struct Row {
    bool desktop, cam, ft, audio;
    uint32_t bits;
  } rows[] = {
      {false, false, false, false, 0},     {true, false, false, false, 0x805},
      {false, true, false, false, 0x2},    {false, false, true, false, 0x100},
      {false, false, false, true, 0x1000}, {true, true, true, true, 0x1907},
  };
  for (const Row& row : rows) {
    Post("PM_Desktop_Enable", PMObj(row.desktop));
    Post("PM_Cam_Enable", PMObj(row.cam));
    Post("PM_FT_Enable", PMObj(row.ft));
    Post("PM_AudioInputOutput_Enable", PMObj(row.audio));
    EXPECT_EQ(row.bits, Config().CheckSupportFeatures());
  }
  // Numbers count as booleans.
  Post("PM_Desktop_Enable", PMObj(1));
  EXPECT_EQ(0x1907u, Config().CheckSupportFeatures());
}

// The player's change handler keeps the board's bits current; the desktop key moves three bits
// at once, whatever the others say.
TEST_F(PlayerConfigTest, ChangesMoveTheBoardsFeatureBits) {
  RERirezaBulletinBoard board;
  board.SetSupportFeatures(Config().CheckSupportFeatures());
  PlayerStandIn player(&board);
  struct Step {
    const char* key;
    PMObj value;
    uint32_t bits;
  } steps[] = {
      {"PM_Desktop_Enable", PMObj(false), 0x1002},
      {"PM_Desktop_Enable", PMObj(true), 0x1807},
      {"PM_Cam_Enable", PMObj(false), 0x1805},
      {"PM_Desktop_Enable", PMObj(false), 0x1000},
      {"PM_Desktop_Enable", PMObj(true), 0x1805},
      {"PM_FT_Enable", PMObj(true), 0x1905},
      {"PM_AudioInputOutput_Enable", PMObj(false), 0x905},
      {"PM_Cam_Enable", PMObj(true), 0x907},
      // Other keys leave the bits alone; the log level is read once, at start.
      {"PM_Player_Config_LogLevel", PMObj(4), 0x907},
      {"QuorrinService_Enable", PMObj(true), 0x907},
      {"PM_Desktop_UserName", PMObj("user"), 0x907},
  };
  const int console = talk_base::LogMessage::GetLogToDebug();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    Post(step.key, step.value);
    EXPECT_EQ(step.bits, board.GetSupportFeatures());
  }
  EXPECT_EQ(console, talk_base::LogMessage::GetLogToDebug());

  // A value that is neither a number nor a boolean fails the conversion on the posting thread:
  // the key holds it, the bits stay. Later posts work as before.
  EXPECT_THROW(Post("PM_Cam_Enable", PMObj("yes")), NumBaseException);
  EXPECT_EQ("yes", std::string(Config().GetConfig("PM_Cam_Enable").GetStr()));
  EXPECT_EQ(0x907u, board.GetSupportFeatures());
  Post("PM_Cam_Enable", PMObj(false));
  EXPECT_EQ(0x905u, board.GetSupportFeatures());
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(PlayerConfigTest, LogFileSwitching) {
  RERirezaBulletinBoard board;
  std::unique_ptr<PlayerStandIn> player(new PlayerStandIn(&board));
  pmtest::TempFile first(""), second("left over from an earlier run\n");
  ASSERT_TRUE(first.ok() && second.ok());

  Post("PM_Player_Config_LogFile", PMObj(first.path().c_str()));
  LOG(LS_INFO) << "line one";
  LOG(LS_VERBOSE) << "below the file's level";
  Post("PM_Player_Config_LogFile", PMObj(""));  // changes nothing
  LOG(LS_INFO) << "line two";
  Post("PM_Player_Config_LogFile", PMObj(second.path().c_str()));  // truncated
  LOG(LS_WARNING) << "line three";
  Post("PM_Player_Config_LogFile", PMObj("/nonexistent-dir/RERireza.log"));  // file logging off
  LOG(LS_ERROR) << "line four";
  EXPECT_FALSE(RERirezaConfiguration::SwitchLogFile(""));

  const std::string one = FileText(first.path()), two = FileText(second.path());
  EXPECT_NE(std::string::npos, one.find("line one"));
  EXPECT_NE(std::string::npos, one.find("line two"));
  EXPECT_EQ(std::string::npos, one.find("below the file's level"));
  EXPECT_EQ(std::string::npos, one.find("line three"));
  EXPECT_NE(std::string::npos, two.find("line three"));
  EXPECT_EQ(std::string::npos, two.find("left over"));
  EXPECT_EQ(std::string::npos, one.find("line four"));
  EXPECT_EQ(std::string::npos, two.find("line four"));
  // The default back once nothing applies it: opened, it would land in the working folder.
  player.reset();
  Post("PM_Player_Config_LogFile", PMObj("RERireza.log"));
  talk_base::LogMessage::LogToFile("", talk_base::LS_INFO);
}

// The tester account is a setting with its old values as defaults; an empty name turns it off.
TEST_F(PlayerConfigTest, TesterAccountAndItsSwitch) {
  std::string name = "untouched", password = "untouched";
  ASSERT_TRUE(Config().GetTesterAccount(&name, &password));
  EXPECT_EQ("RERirezaTester", name);
  EXPECT_EQ("TKWarden4627", password);

  Post("PM_Desktop_TesterPassword", PMObj("other"));
  ASSERT_TRUE(Config().GetTesterAccount(&name, &password));
  EXPECT_EQ("other", password);

  for (const PMObj& off : {PMObj(""), PMObj(5), PMObj()}) {
    Post("PM_Desktop_TesterName", off);
    name = password = "untouched";
    EXPECT_FALSE(Config().GetTesterAccount(&name, &password));
    EXPECT_EQ("untouched", name);
    EXPECT_EQ("untouched", password);
  }
  Post("PM_Desktop_TesterName", PMObj("RERirezaTester"));
  EXPECT_TRUE(Config().GetTesterAccount(nullptr, nullptr));
}

// The LAN threads read the configuration and the board while the application and the player
// post changes on two threads of their own. Run under the thread sanitizer.
TEST_F(PlayerConfigTest, PostsWhileLanThreadsRead) {
  RERirezaBulletinBoard board;
  board.SetSupportFeatures(Config().CheckSupportFeatures());
  board.SetHostName("tx");
  SetRERirezaBulletinBoard(&board);
  PlayerStandIn player(&board);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> lan;
  for (int t = 0; t < 3; ++t) {
    lan.emplace_back([&] {
      for (int n = 0; !stop || n < 50; ++n) {
        std::string name, password;
        Config().GetTesterAccount(&name, &password);
        const PMObj user = Config().GetConfig("PM_Desktop_UserName");
        EXPECT_EQ(OT_STR, user.GetType());
        EXPECT_EQ(OT_U32, Config().GetConfig("PM_Player_Config_AllowedPeerType").GetType());
        if (RERirezaBulletinBoard* b = GetRERirezaBulletinBoard()) {
          EXPECT_EQ(0u, b->GetSupportFeatures() & ~0x1907u);
          EXPECT_FALSE(b->GetHostName().empty());
        }
        EXPECT_FALSE(PMGetHostName().empty());
        ++reads;
      }
    });
  }
  std::thread application([] {
    for (int i = 0; i < 300; ++i) {
      Post("PM_Cam_Enable", PMObj(i % 2 == 0));
      Post("PM_Desktop_TesterName", PMObj(i % 3 == 0 ? "" : "tester"));
    }
  });
  for (int i = 0; i < 300; ++i) {
    Post("PM_Desktop_Enable", PMObj(i % 2 == 0));
    Post("PM_Desktop_UserName", PMObj(("user" + std::to_string(i)).c_str()));
    board.SetHostName("tx" + std::to_string(i));
  }
  application.join();
  stop = true;
  for (std::thread& t : lan)
    t.join();
  SetRERirezaBulletinBoard(nullptr);
  EXPECT_GE(reads.load(), 150);
  // The last posts of each thread decide: desktop off (i = 299), camera off (i = 299).
  EXPECT_EQ(0x1000u, board.GetSupportFeatures());
  EXPECT_EQ(1200u, player.changed.size());
}

}  // namespace re_rireza_configuration_test
