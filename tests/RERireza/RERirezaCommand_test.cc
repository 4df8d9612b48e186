// The player's system commands as the command manager delivers them, with a recording command
// runner in place of the real one (no throughput-test server is ever started), and its local
// command entry with the variant conversion.
#include "RERireza/RERireza.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RERireza/CommandManager.h"
#include "RERireza/PMVariant.h"
#include "base/thread.h"
#include "common/NotificationManager.h"
#include "tests/support/RecordingRunner.h"
#include "tests/support/net/socket_test_util.h"

namespace re_rireza_command_test {

using sockettest::LogCapture;

void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

// Keeps every payload posted under |name| while it exists.
class Posted : public PMNotification {
 public:
  // Registers for |name| when built and unregisters when destroyed, so a Posted made inside a loop
  // sees only what that one case posts.
  explicit Posted(const char* name) : name_(name) {
    NotificationManager::GetNotificationManager()->AddNotification(name_, this);
  }
  ~Posted() { NotificationManager::GetNotificationManager()->RemoveNotification(name_, this); }
  // Copies each payload, so the checks still work after the poster's own dictionary is gone.
  void OnNotified(const std::string&, PMDictionary* payload) override {
    payloads.push_back(*payload);
  }
  std::vector<PMDictionary> payloads;

 private:
  std::string name_;
};

PMDictionary Args(const char* key, const PMObj& value) {
  PMDictionary args;
  args[key] = value;
  return args;
}

class SystemCommandTest : public ::testing::Test {
 protected:
  // The log-file setting is posted as an empty path before the player is built, so each test
  // starts from the same setting.
  void SetUp() override {
    PostSetting("PM_Player_Config_LogFile", PMObj(""));
    player_.reset(new RERireza());
    // Init is given the fixture's own thread; if it fails, the test stops here.
    ASSERT_TRUE(player_->Init(&thread_));
  }
  void TearDown() override { player_.reset(); }

  // Delivers |name| as the command manager does; the result dictionary comes back.
  PMDictionary Deliver(const std::string& name, PMDictionary args) {
    PMDictionary result;
    // A key put in before delivery; each test checks it is still there, which shows the handler
    // adds to the result instead of replacing it.
    result["Kept"] = PMObj(1);  // what the manager prepared stays
    // True only when the manager has a handler under |name|, so a misspelt command name fails
    // here.
    EXPECT_TRUE(player_->GetCommandManager()->CallCommandHandler(name, &args, &result));
    return result;
  }

  // Declared before player_, so it is destroyed after it; the player's destructor can still signal
  // through it in the iperf test.
  pmtest::RecordingRunner runner_;
  talk_base::Thread thread_;
  std::unique_ptr<RERireza> player_;
};

TEST_F(SystemCommandTest, StatisticsSwitchIsPostedAsABoolean) {
  const struct {
    const char* name;
    PMObj value;
    bool posted;
    const char* log;
  } cases[] = {
      {"zero", PMObj(0), false, "Command, Cal_Statistics; Value:No"},
      {"five", PMObj(5), true, "Command, Cal_Statistics; Value:Yes"},
      {"true", PMObj(true), true, "Command, Cal_Statistics; Value:Yes"},
      {"unsigned zero", PMObj(0u), false, "Command, Cal_Statistics; Value:No"},
      // Peers send the switch as a number of any kind.
      {"half", PMObj(0.5), true, "Command, Cal_Statistics; Value:Yes"},
      {"float zero", PMObj(0.0f), false, "Command, Cal_Statistics; Value:No"},
      {"64-bit above 32 bits", PMObj(0x100000000ULL), true, "Command, Cal_Statistics; Value:Yes"},
  };
  // Each case gets a fresh listener and log capture, so the counts of 1 below belong to that case
  // alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Posted posted("PM_VS_Config_Cal_Statistics");
    LogCapture lines;
    PMDictionary result = Deliver("PMS_Command_Cal_Statistics", Args("Cal_Statistics", c.value));
    ASSERT_EQ(1u, posted.payloads.size());
    // Whatever number type came in, the posted VALUE must be a boolean.
    const PMObj& value = posted.payloads[0]["VALUE"];
    EXPECT_EQ(OT_BLN, value.GetType());
    EXPECT_EQ(c.posted, static_cast<bool>(value));
    EXPECT_EQ(1, lines.Count("System command handling, Command Name:PMS_Command_Cal_Statistics"));
    EXPECT_EQ(1, lines.Count(c.log));
    // The "Kept" entry is the only one, so a successful switch writes nothing into the result.
    EXPECT_EQ(1u, result.size());
    EXPECT_EQ(1u, result.count("Kept"));
  }
}

TEST_F(SystemCommandTest, ArgumentErrorsAreAnsweredAndChangeNothing) {
  PMDictionary nested;
  nested["x"] = PMObj(1);
  const struct {
    const char* name;
    const char* command;
    PMDictionary args;
  } cases[] = {
      {"statistics without argument", "PMS_Command_Cal_Statistics", PMDictionary()},
      {"statistics with text", "PMS_Command_Cal_Statistics", Args("Cal_Statistics", PMObj("yes"))},
      {"statistics with nil", "PMS_Command_Cal_Statistics", Args("Cal_Statistics", PMObj())},
      {"iperf without argument", "PMS_Command_Launch_Iperf", PMDictionary()},
      {"iperf under another key", "PMS_Command_Launch_Iperf", Args("Cal_Statistics", PMObj(true))},
      {"iperf with a dictionary", "PMS_Command_Launch_Iperf", Args("Launch_Iperf", PMObj(nested))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Posted posted("PM_VS_Config_Cal_Statistics");
    PMDictionary result = Deliver(c.command, c.args);
    // Every bad argument gets the same S32 error code, whether the value is missing, text, nil, a
    // dictionary or under the wrong key.
    ASSERT_EQ(1u, result.count("ErrorCode"));
    EXPECT_EQ(OT_S32, result["ErrorCode"].GetType());
    EXPECT_EQ(21, static_cast<int>(result["ErrorCode"]));
    EXPECT_EQ(1u, result.count("Kept"));
    // An answered error posts nothing, so the statistics setting stays as it was.
    EXPECT_TRUE(posted.payloads.empty());
  }
  // Without any dictionary at all.
  player_->OnCommand("PMS_Command_Launch_Iperf", nullptr, nullptr);
  // A call with no argument or result dictionary at all must not crash, and no case above started
  // a server.
  EXPECT_TRUE(runner_.started().empty());
}

TEST_F(SystemCommandTest, IperfRunsOnceAtATimeAndStopsTheOneStarted) {
  LogCapture lines;
  EXPECT_TRUE(Deliver("PMS_Command_Launch_Iperf", Args("Launch_Iperf", PMObj(true))).size() == 1);
  EXPECT_EQ(1, lines.Count("Command, Launch Iperf; Value:Yes"));
  // A proper argument vector: the program's name first; no shell.
  EXPECT_EQ(std::vector<std::string>{"/sbin/iperf"}, runner_.started());

  // A second start while it runs starts nothing.
  Deliver("PMS_Command_Launch_Iperf", Args("Launch_Iperf", PMObj(1)));
  // A start while one is running is still logged, but the runner records no new process.
  EXPECT_EQ(1u, runner_.started().size());
  EXPECT_EQ(1, lines.Count("Iperf server already running"));

  // Stop ends the one started, with signal 9, and reaps it; no killall.
  Deliver("PMS_Command_Launch_Iperf", Args("Launch_Iperf", PMObj(false)));
  EXPECT_EQ(1, lines.Count("Command, Launch Iperf; Value:No"));
  // signals(0) lists the signals sent to the first process started; exactly one SIGKILL went to
  // it.
  EXPECT_EQ(std::vector<int>{SIGKILL}, runner_.signals(0));
  // Reaped after the kill, so no child is left behind.
  EXPECT_EQ(0u, runner_.unreaped());
  EXPECT_EQ(1u, runner_.started().size());

  // Stop with none running does nothing; a new start runs a new one.
  Deliver("PMS_Command_Launch_Iperf", Args("Launch_Iperf", PMObj(0)));
  EXPECT_EQ(1, lines.Count("Iperf server not running"));
  Deliver("PMS_Command_Launch_Iperf", Args("Launch_Iperf", PMObj(true)));
  EXPECT_EQ(2u, runner_.started().size());
  // The second server runs and is not yet reaped; the player's destructor below takes care of it.
  EXPECT_EQ(1u, runner_.unreaped());

  // The player takes a running server with it.
  player_.reset();
  // Destroying the player kills the second process, signals(1), and reaps it too.
  EXPECT_EQ(std::vector<int>{SIGKILL}, runner_.signals(1));
  EXPECT_EQ(0u, runner_.unreaped());
}

TEST_F(SystemCommandTest, IperfThatCannotStartIsLogged) {
  runner_.fail_starts = true;
  LogCapture lines;
  Deliver("PMS_Command_Launch_Iperf", Args("Launch_Iperf", PMObj(true)));
  EXPECT_EQ(1, lines.Count("Iperf server could not be started"));
  runner_.fail_starts = false;
  Deliver("PMS_Command_Launch_Iperf", Args("Launch_Iperf", PMObj(true)));
  // The failed attempt is still listed in started(), so there are two entries, but only the server
  // that is running is left to reap.
  EXPECT_EQ(2u, runner_.started().size());
  EXPECT_EQ(1u, runner_.unreaped());
}

TEST(RERirezaCommand, VariantsBecomeTheNotificationsValue) {
  // Used only to compare the value that comes back out of the notification.
  void* const ptr = reinterpret_cast<void*>(0x1234);
  PMVariant unknown;
  // A type code outside the kinds the other cases build; the case expects it to arrive as a nil
  // VALUE.
  unknown.setType(7);
  const struct {
    const char* name;
    PMVariant* variant;
    bool has_value;
    int type;
  } cases[] = {
      {"no variant", nullptr, false, OT_NIL},
      {"none", new PMVariant(), true, OT_NIL},
      {"unsigned", new PMVariant(static_cast<uint32_t>(0xfffffff0u)), true, OT_U32},
      {"pointer", new PMVariant(ptr), true, OT_PTR},
      {"boolean", new PMVariant(true), true, OT_BLN},
      {"type code 7", new PMVariant(unknown), true, OT_NIL},
  };
  // Neither Init nor a thread is needed; Command posts straight away.
  RERireza player;  // the entry needs no initialisation
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Posted posted("Notification_Command");
    // A negative command number must come through unchanged as the S32 "CMD".
    EXPECT_TRUE(player.Command(-3, c.variant));
    ASSERT_EQ(1u, posted.payloads.size());
    PMDictionary& payload = posted.payloads[0];
    // Without a variant the payload holds only "CMD"; with any variant, even an empty one, "VALUE"
    // is added.
    EXPECT_EQ(c.has_value ? 2u : 1u, payload.size());
    EXPECT_EQ(OT_S32, payload["CMD"].GetType());
    EXPECT_EQ(-3, static_cast<int>(payload["CMD"]));
    if (c.has_value) {
      EXPECT_EQ(c.type, payload["VALUE"].GetType());
    }
    if (c.type == OT_U32) {
      // 0xfffffff0 is above the signed 32-bit range, so reading it as unsigned checks that it was
      // not turned into a negative S32.
      EXPECT_EQ(0xfffffff0u, static_cast<unsigned int>(payload["VALUE"]));
    }
    if (c.type == OT_PTR) {
      EXPECT_EQ(ptr, payload["VALUE"].GetPtr());
    }
    if (c.type == OT_BLN) {
      EXPECT_TRUE(static_cast<bool>(payload["VALUE"]));
    }
    // The test owns each variant it made; the nullptr case deletes nothing.
    delete c.variant;
  }
}

}  // namespace re_rireza_command_test
