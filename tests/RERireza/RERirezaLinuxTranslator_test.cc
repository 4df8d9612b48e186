// The player's Linux front: the player and its thread, the host name and the device type it
// gives the board, and its forwarding before and after Init.
#include "RERireza/RERirezaLinuxTranslator.h"

#include <gtest/gtest.h>

#include <string>

#include "RERireza/PMHostName.h"
#include "RERireza/RERireza.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/NotificationManager.h"
#include "tests/support/TempRoot.h"

namespace {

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
  void TearDown() override {
    PostSetting("PM_Player_Config_LogFile", PMObj("RERireza.log"));
    talk_base::LogMessage::LogToDebug(console_level_);
  }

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

}  // namespace
