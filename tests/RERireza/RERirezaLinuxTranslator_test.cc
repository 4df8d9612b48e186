// The player's Linux front: the player and its thread, the host name and the device type it
// gives the board, and its forwarding before and after Init.
#include "RERireza/RERirezaLinuxTranslator.h"

#include <gtest/gtest.h>

#include <string>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/PMHostName.h"
#include "RERireza/RERireza.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/NotificationManager.h"
#include "tests/support/TempRoot.h"

namespace re_rireza_linux_translator_test {

void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

// The tests write no log file and keep the console level they found.
class TranslatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_level_ = talk_base::LogMessage::GetLogToDebug();
    PostSetting("PM_Player_Config_LogFile", PMObj(""));
    ASSERT_FALSE(root_.root().empty());
  }
  void TearDown() override { talk_base::LogMessage::LogToDebug(console_level_); }

  int console_level_ = 0;
  pmtest::TempRoot root_;
};

TEST_F(TranslatorTest, NothingBeforeInit) {
  RERirezaLinuxTranslator translator;
  EXPECT_EQ(nullptr, translator.GetPlayer());
  EXPECT_EQ(nullptr, translator.GetPlayerThread());
  EXPECT_EQ(nullptr, translator.GetBelongingsManager());
  EXPECT_EQ(nullptr, translator.GetCommandManager());
  EXPECT_EQ(nullptr, translator.GetDisplayViewManager());
  EXPECT_EQ(nullptr, translator.GetDomain("LiveDomain_Lan", "n"));
  EXPECT_TRUE(translator.GetPlaybackControllers().empty());
  translator.SetHostName("early");
  EXPECT_EQ("", translator.GetHostName());
  translator.LoginDomain("LiveDomain_Lan", "", "", "n");
  translator.LogoutDomain("LiveDomain_Lan");
  // Forwards without a player: "not initialised", false, or nothing.
  BelongingsRecord record;
  PMPlaybackController* controller = nullptr;
  EXPECT_EQ(1, translator.Connect(&record, "PBC", &controller));
  EXPECT_EQ(nullptr, controller);
  EXPECT_EQ(1, translator.PlayMedia(&record));
  EXPECT_FALSE(translator.Command(0, nullptr));
  EXPECT_FALSE(translator.StartService());
  translator.Disconnect(nullptr);
  translator.StopMedia();
  translator.StopService();
}

// After Init every forward reaches the player: its answers come back, and the service it starts
// and stops is the player's.
TEST_F(TranslatorTest, ForwardsReachThePlayer) {
  RERirezaLinuxTranslator translator;
  ASSERT_TRUE(translator.Init());
  RERireza* player = translator.GetPlayer();
  ASSERT_NE(nullptr, player);
  PMPlaybackController* controller = nullptr;
  // A connect without a record is refused by the player (1) and leaves the out-pointer alone.
  EXPECT_EQ(1, translator.Connect(nullptr, "PBC", &controller));
  EXPECT_EQ(nullptr, controller);
  EXPECT_EQ(player->PlayMedia(nullptr), translator.PlayMedia(nullptr));
  EXPECT_FALSE(player->IsMediaPlaying());
  translator.StopMedia();
  EXPECT_TRUE(translator.Command(0, nullptr));
  EXPECT_TRUE(player->IsServiceStopped());
  EXPECT_TRUE(translator.StartService());
  translator.StopService();
  translator.Disconnect(nullptr);
}

TEST_F(TranslatorTest, InitMakesThePlayerOnARunningThreadAndNamesTheDevice) {
  ASSERT_TRUE(root_.Write("/tmp/ifconfig_result", "tx\n"));
  {
    RERirezaLinuxTranslator translator;
    ASSERT_TRUE(translator.Init());
    ASSERT_NE(nullptr, translator.GetPlayer());
    talk_base::Thread* thread = translator.GetPlayerThread();
    ASSERT_NE(nullptr, thread);
    EXPECT_EQ(0u, thread->name().rfind("RERirezaExecThread", 0)) << thread->name();
    EXPECT_TRUE(thread->started());
    EXPECT_FALSE(thread->IsCurrent());
    EXPECT_EQ(translator.GetPlayer()->GetBelongingsManager(), translator.GetBelongingsManager());
    EXPECT_NE(nullptr, translator.GetCommandManager());
    EXPECT_NE(nullptr, translator.GetDisplayViewManager());

    // The name read at start-up carries no line break; the application's name replaces it.
    EXPECT_EQ("tx", translator.GetHostName());
    EXPECT_EQ("tx", PMGetHostName());
    translator.SetHostName("Kestrel-TX");
    EXPECT_EQ("Kestrel-TX", translator.GetHostName());
    EXPECT_EQ("Kestrel-TX", PMGetHostName());
    // SetHostName without a name reads the device again.
    ASSERT_TRUE(root_.Write("/tmp/ifconfig_result", "renamed\n"));
    translator.SetHostName();
    EXPECT_EQ("renamed", PMGetHostName());
  }
  // The player and its board are gone with the translator.
  EXPECT_EQ(nullptr, GetRERirezaBulletinBoard());
}

TEST_F(TranslatorTest, DeviceIdIsTheDeviceTypeOrSixWhenUnset) {
  struct Case {
    bool set;
    TDeviceType type;
    uint32_t expected;
  } cases[] = {
      {false, 0, 6}, {true, 6, 6},      {true, 3, 3},
      {true, 0, 0},  {true, 0xffff, 6},  // the "not set" value itself
  };
  for (const Case& c : cases) {
    RERirezaLinuxTranslator translator;
    if (c.set)
      translator.SetDeviceType(c.type);
    ASSERT_TRUE(translator.Init());
    ASSERT_NE(nullptr, GetRERirezaBulletinBoard());
    EXPECT_EQ(c.expected, GetRERirezaBulletinBoard()->DeviceID)
        << (c.set ? std::to_string(c.type) : std::string("unset"));
  }
}

}  // namespace re_rireza_linux_translator_test
