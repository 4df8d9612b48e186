/*
 * Tests the RERireza player: the bulletin board's lifetime, the managers and settings set up by
 * Init, logging in and out of domains, state notices, unknown message ids and destruction. A
 * factory registered under four facility names makes ScriptedDomains, which write every call into
 * the global g_domains log. StateListener records each notice posted under kNotification, and
 * whether it arrived on the player thread. PlayerTest builds a player, hands it a thread in Init
 * and only then starts that thread. Player calls are carried out on that thread, so each test
 * calls Flush before it reads either log. Teardown stops the thread before it deletes the player.
 */
#include "RERireza/RERireza.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/BelongingsManager.h"
#include "RERireza/CommandManager.h"
#include "RERireza/DataManager.h"
#include "RERireza/PMDisplayViewManager.h"
#include "RERireza/PMHostName.h"
#include "RERireza/PMLiveDomain.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/criticalsection.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/NotificationManager.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/rerireza/LiveDomainTestSupport.h"

namespace re_rireza_test {

using featuretest::CallLog;
using featuretest::CheckpointListener;
using featuretest::Flush;
using sockettest::LogCapture;

// The facility names the test's factory serves, in place of the LAN domain.
const char kDomain[] = "Test_LiveDomain";
const char kOtherDomain[] = "Test_LiveDomain_Other";
// kInitFails yields a domain whose Init returns false, and kNoObject makes the factory return no
// object at all.
const char kInitFails[] = "Test_LiveDomain_InitFails";
const char kNoObject[] = "Test_LiveDomain_NoObject";
const char kNotification[] = "Test_Notification_Domain_Status";

// The setting's key is the notification's name, and its value travels under "VALUE" in the
// payload.
void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

// What the factory's domains were asked: "<name>:created", ":Login:<user>:<password>",
// ":Logout", ":deleted", and their tracers' calls.
CallLog g_domains;

// Logs in as the LAN domain does: states 2 and then 1 from inside Login, on the calling thread;
// Logout reports 3.
class ScriptedDomain : public pmtest::FakeDomain {
 public:
  // Recording creation and deletion lets a test see when the player makes a domain, reuses one or
  // frees one.
  ScriptedDomain(const std::string& name, bool init_result)
      : FakeDomain(name, &g_domains), name_(name), init_result_(init_result) {
    g_domains.Add(name_ + ":created");
  }
  ~ScriptedDomain() override { g_domains.Add(name_ + ":deleted"); }

  bool Init() override { return init_result_; }
  // Both states are signalled from inside the call, on the calling thread, so the thread that runs
  // Login is the thread on which the notices start.
  bool Login(std::string user, std::string password) override {
    g_domains.Add(name_ + ":Login:" + user + ":" + password);
    SignalDomainStatusChanged(this, PMLIVEDOMAIN_STATE_LOGGING_IN);
    SignalDomainStatusChanged(this, PMLIVEDOMAIN_STATE_LOGGED_IN);
    return true;
  }
  bool Logout() override {
    g_domains.Add(name_ + ":Logout");
    SignalDomainStatusChanged(this, PMLIVEDOMAIN_STATE_LOGGED_OUT);
    return true;
  }

 private:
  std::string name_;
  bool init_result_;
};

class ScriptedDomainFactory : public FacilityFactory {
 public:
  ScriptedDomainFactory() {
    // The manager keeps this pointer under each name, so the factory must outlive every lookup;
    // the destructor removes all four names again.
    for (const char* name : {kDomain, kOtherDomain, kInitFails, kNoObject})
      FacilityManager::GetFacilityManager()->RegisterFactory(name, this);
  }
  ~ScriptedDomainFactory() override {
    for (const char* name : {kDomain, kOtherDomain, kInitFails, kNoObject})
      FacilityManager::GetFacilityManager()->UnregisterFactory(name);
  }
  // The result is converted to PMLiveDomain* before it becomes void*, so the pointer it returns
  // addresses that base, which is what a consumer that casts back expects.
  void* CreateFacility(const std::string& name) override {
    if (name == kNoObject)
      return nullptr;
    PMLiveDomain* domain = new ScriptedDomain(name, name != kInitFails);
    return domain;
  }
};

// The domain-state notices posted under kNotification.
class StateListener : public PMNotification {
 public:
  struct Notice {
    int state;
    PMLiveDomain* domain;
    bool on_player_thread;
  };

  explicit StateListener(talk_base::Thread* player_thread) : player_thread_(player_thread) {
    NotificationManager::GetNotificationManager()->AddNotification(kNotification, this);
  }
  ~StateListener() {
    NotificationManager::GetNotificationManager()->RemoveNotification(kNotification, this);
  }

  // Notices may arrive on any thread while the test thread drains them, so the push takes the
  // lock.
  void OnNotified(const std::string&, PMDictionary* payload) override {
    const PMObj& state = payload->at("STATE");
    const PMObj& handle = payload->at("DOMAINHANDLE");
    EXPECT_EQ(OT_S32, state.GetType());
    EXPECT_EQ(OT_PTR, handle.GetType());
    talk_base::CritScope lock(&lock_);
    notices_.push_back({static_cast<int>(state), static_cast<PMLiveDomain*>(handle.GetPtr()),
                        player_thread_->IsCurrent()});
  }

  // The states noticed since the last call.
  std::vector<int> States() {
    std::vector<int> states;
    for (const Notice& notice : Take())
      states.push_back(notice.state);
    return states;
  }
  // Swapping under the lock hands out each notice exactly once; the next call returns only notices
  // that came after this one.
  std::vector<Notice> Take() {
    talk_base::CritScope lock(&lock_);
    std::vector<Notice> notices;
    notices.swap(notices_);
    return notices;
  }

 private:
  talk_base::Thread* player_thread_;
  talk_base::CriticalSection lock_;  // guards notices_
  std::vector<Notice> notices_;
};

// A running player on its own thread, with the test's domain factory.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Init applies the configured log level, so the level is saved here and restored in TearDown.
    console_level_ = talk_base::LogMessage::GetLogToDebug();
    // The tests write no log file.
    PostSetting("PM_Player_Config_LogFile", PMObj(""));
    // g_domains is global, so entries left by an earlier test are dropped before this test's
    // player exists.
    g_domains.Take();
    player_ = new RERireza();
    // Init is given the thread before it runs; Start comes second.
    ASSERT_TRUE(player_->Init(&thread_));
    ASSERT_TRUE(thread_.Start());
  }

  void TearDown() override {
    DestroyPlayer();
    talk_base::LogMessage::LogToDebug(console_level_);
  }

  // As the translator does it: the thread stops first.
  void DestroyPlayer() {
    // Stopping first means no queued message can run against the player while it is being deleted.
    thread_.Stop();
    delete player_;
    player_ = nullptr;
  }

  // Logs in to |name| and waits until the player thread has handled it.
  void Login(const char* name) {
    // The login is only queued here, and Flush returns once the player thread has handled it.
    player_->LoginDomain(name, "user", "pass", kNotification);
    ASSERT_TRUE(Flush(&thread_));
  }

  // Declaration order matters: listener_ takes &thread_, so thread_ comes first, and factory_ is
  // destroyed last, after TearDown has already deleted the player.
  int console_level_ = 0;
  ScriptedDomainFactory factory_;
  talk_base::Thread thread_;
  StateListener listener_{&thread_};
  RERireza* player_ = nullptr;
};

// The board is published by the constructor and withdrawn by the destructor, even when Init is
// never called; without Init there is no command manager.
TEST(RERirezaPlayer, BoardIsPublishedForTheLifeOfThePlayer) {
  EXPECT_EQ(nullptr, GetRERirezaBulletinBoard());
  {
    // Never initialised: its teardown copes with the managers it does not have.
    RERireza player;
    RERirezaBulletinBoard* board = GetRERirezaBulletinBoard();
    ASSERT_NE(nullptr, board);
    board->SetHostName("transmitter");
    EXPECT_EQ("transmitter", board->GetHostName());
    EXPECT_EQ("transmitter", PMGetHostName());
    EXPECT_EQ(nullptr, player.GetCommandManager());
  }
  EXPECT_EQ(nullptr, GetRERirezaBulletinBoard());
}

// The thread is never started, so everything checked here happens on the test thread during Init
// or PostSetting.
TEST(RERirezaPlayer, InitMakesTheManagersAndFollowsTheSettings) {
  const int console_level = talk_base::LogMessage::GetLogToDebug();
  PostSetting("PM_Player_Config_LogFile", PMObj(""));
  PostSetting("PM_Player_Config_LogLevel", PMObj(4));
  CallLog log;
  CheckpointListener checkpoints(&log);
  LogCapture lines;
  talk_base::Thread thread;
  {
    RERireza player;
    ASSERT_TRUE(player.Init(&thread));

    // The level posted before construction (4) is picked up by Init.
    EXPECT_EQ(4, talk_base::LogMessage::GetLogToDebug());
    EXPECT_EQ(1, lines.Count("RERireza init"));
    EXPECT_EQ(std::vector<std::string>{"checkpoint:1"}, log.Take());
    ASSERT_NE(nullptr, player.GetBelongingsManager());
    ASSERT_NE(nullptr, player.GetCommandManager());
    EXPECT_EQ(player.GetCommandManager(), PMCommandManager::GetCommandManager());
    EXPECT_EQ(player.GetDataManager(), DataManager::GetDataManager());
    EXPECT_EQ(player.GetDisplayViewManager(), PMDisplayViewManager::GetDefaultDisplayViewManager());
    EXPECT_NE(nullptr, player.GetDataManager());
    EXPECT_TRUE(player.GetPlaybackControllers().empty());

    // The player answers its two system commands (here without their argument).
    PMDictionary args;
    for (const char* name : {"PMS_Command_Cal_Statistics", "PMS_Command_Launch_Iperf"}) {
      PMDictionary result;
      // Even with an empty argument dictionary, each handler reports that it handled the command
      // and fills in an ErrorCode.
      EXPECT_TRUE(player.GetCommandManager()->CallCommandHandler(name, &args, &result));
      EXPECT_EQ(1, lines.Count(std::string("System command handling, Command Name:") + name));
      EXPECT_EQ(1u, result.count("ErrorCode"));
    }

    // Offered features follow the settings.
    RERirezaBulletinBoard* board = GetRERirezaBulletinBoard();
    // With no running thread, each posted setting must change the mask before PostSetting returns.
    // Disabling the two features one at a time narrows it, and enabling both restores the starting
    // mask.
    EXPECT_EQ(0x1807u, board->GetSupportFeatures());
    EXPECT_EQ(0x1807u, player.CheckSupportFeatures());
    PostSetting("PM_Desktop_Enable", PMObj(false));
    EXPECT_EQ(0x1002u, board->GetSupportFeatures());
    PostSetting("PM_Cam_Enable", PMObj(false));
    EXPECT_EQ(0x1000u, board->GetSupportFeatures());
    PostSetting("PM_Desktop_Enable", PMObj(true));
    PostSetting("PM_Cam_Enable", PMObj(true));
    EXPECT_EQ(0x1807u, board->GetSupportFeatures());
  }
  // The player is gone: a setting posted now reaches nothing of it.
  PostSetting("PM_Desktop_Enable", PMObj(true));
  // Destroying the player also clears the global command manager.
  EXPECT_EQ(nullptr, PMCommandManager::GetCommandManager());
  PostSetting("PM_Player_Config_LogLevel", PMObj(2));
  talk_base::LogMessage::LogToDebug(console_level);
}

TEST_F(PlayerTest, LoginPostsLoggingInThenLoggedInOnThePlayerThread) {
  Login(kDomain);
  const std::vector<StateListener::Notice> notices = listener_.Take();
  ASSERT_EQ(2u, notices.size());
  EXPECT_EQ(PMLIVEDOMAIN_STATE_LOGGING_IN, notices[0].state);
  EXPECT_EQ(PMLIVEDOMAIN_STATE_LOGGED_IN, notices[1].state);
  EXPECT_NE(nullptr, notices[0].domain);
  EXPECT_EQ(notices[0].domain, notices[1].domain);
  EXPECT_TRUE(notices[0].on_player_thread);
  EXPECT_TRUE(notices[1].on_player_thread);
  // GetDomain returns the domain that logged in rather than making a new one.
  EXPECT_EQ(notices[0].domain, player_->GetDomain(kDomain, kNotification));
  EXPECT_EQ(
      (std::vector<std::string>{"Test_LiveDomain:created", "Test_LiveDomain:Login:user:pass"}),
      g_domains.Take());

  // Online: the peer manager has it, and scanning starts its query tracer.
  player_->GetBelongingsManager()->StartScanBelongings();
  player_->GetBelongingsManager()->StopScanBelongings();
  EXPECT_EQ((std::vector<std::string>{"Test_LiveDomain.0:StartScan", "Test_LiveDomain.0:StopScan"}),
            g_domains.Take());

  // A second login to the online domain changes nothing.
  Login(kDomain);
  EXPECT_TRUE(listener_.Take().empty());
  EXPECT_TRUE(g_domains.Take().empty());
}

TEST_F(PlayerTest, DomainsThatCannotBeMadeAreNotEntered) {
  LogCapture lines;
  // Both a null object and a name with no factory are logged as "no domain found".
  Login(kNoObject);
  Login("No_Such_Facility");
  EXPECT_EQ(2, lines.Count("Login domain error - no domain found"));
  // The failed domain is created and then deleted at once, and it posts no state.
  Login(kInitFails);
  EXPECT_EQ(1, lines.Count("Login domain error - init domain error"));
  EXPECT_EQ((std::vector<std::string>{"Test_LiveDomain_InitFails:created",
                                      "Test_LiveDomain_InitFails:deleted"}),
            g_domains.Take());
  EXPECT_TRUE(listener_.Take().empty());
  EXPECT_EQ(nullptr, player_->GetDomain(kNoObject, kNotification));
  // The count goes from 2 to 3 because GetDomain also tries to make the domain and logs the same
  // error.
  EXPECT_EQ(3, lines.Count("Login domain error - no domain found"));
}

TEST_F(PlayerTest, LogoutOfAnOnlineDomainOnly) {
  Login(kDomain);
  listener_.Take();
  g_domains.Take();
  // Made but not logged in: pending, so a logout does nothing.
  PMLiveDomain* other = player_->GetDomain(kOtherDomain, kNotification);
  ASSERT_NE(nullptr, other);
  player_->LogoutDomain(kOtherDomain);
  player_->LogoutDomain("Unknown_Domain");
  ASSERT_TRUE(Flush(&thread_));
  EXPECT_EQ(std::vector<std::string>{"Test_LiveDomain_Other:created"}, g_domains.Take());

  player_->LogoutDomain(kDomain);
  ASSERT_TRUE(Flush(&thread_));
  EXPECT_EQ(std::vector<std::string>{"Test_LiveDomain:Logout"}, g_domains.Take());
  // Only Logout's own state 3 is posted, and the domain then drops out of the belongings manager's
  // scan.
  EXPECT_EQ(std::vector<int>{PMLIVEDOMAIN_STATE_LOGGED_OUT}, listener_.States());
  // Logged out: the peer manager no longer scans it.
  player_->GetBelongingsManager()->StartScanBelongings();
  player_->GetBelongingsManager()->StopScanBelongings();
  EXPECT_TRUE(g_domains.Take().empty());
}

TEST_F(PlayerTest, StatesReportedOnOtherThreadsMoveTheDomainOnThePlayerThread) {
  Login(kDomain);
  listener_.Take();
  PMLiveDomain* domain = player_->GetDomain(kDomain, kNotification);
  ASSERT_NE(nullptr, domain);

  // The state is reported off the player thread, yet the notice arrives on it, so the player
  // passes reports over to its own thread.
  std::thread([domain] {
    domain->SignalDomainStatusChanged(domain, PMLIVEDOMAIN_STATE_NONE);
  }).join();
  ASSERT_TRUE(Flush(&thread_));
  std::vector<StateListener::Notice> notices = listener_.Take();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(PMLIVEDOMAIN_STATE_NONE, notices[0].state);
  EXPECT_TRUE(notices[0].on_player_thread);

  // Pending again: a logged-out report is not for it, and a new login logs the same domain in.
  std::thread([domain] {
    // State 0 made the domain pending again, so this logged-out report is not posted; the login
    // that follows reuses the same object without a new ":created".
    domain->SignalDomainStatusChanged(domain, PMLIVEDOMAIN_STATE_LOGGED_OUT);
  }).join();
  ASSERT_TRUE(Flush(&thread_));
  EXPECT_TRUE(listener_.Take().empty());
  g_domains.Take();
  Login(kDomain);
  EXPECT_EQ(std::vector<std::string>{"Test_LiveDomain:Login:user:pass"}, g_domains.Take());
  EXPECT_EQ((std::vector<int>{PMLIVEDOMAIN_STATE_LOGGING_IN, PMLIVEDOMAIN_STATE_LOGGED_IN}),
            listener_.States());
  EXPECT_EQ(domain, player_->GetDomain(kDomain, kNotification));
}

TEST_F(PlayerTest, LoggedInNoticesForNoDomainOrAnUnpendingOneAreIgnored) {
  Login(kDomain);
  listener_.Take();
  PMLiveDomain* domain = player_->GetDomain(kDomain, kNotification);
  CallLog unused;
  pmtest::FakeDomain stranger("Stranger", &unused);
  LogCapture lines;

  domain->SignalDomainStatusChanged(domain, PMLIVEDOMAIN_STATE_LOGGED_IN);  // online already
  // These calls come straight from the test thread with no domain, or with a domain the player
  // never made.
  player_->OnDomainStatusChanged(nullptr, PMLIVEDOMAIN_STATE_LOGGED_IN);
  player_->OnDomainStatusChanged(&stranger, PMLIVEDOMAIN_STATE_LOGGED_IN);
  // None of these states from the unknown domain is posted, as the empty listener below shows.
  for (int state : {0, 2, 3, 7})
    player_->OnDomainStatusChanged(&stranger, state);
  ASSERT_TRUE(Flush(&thread_));

  EXPECT_TRUE(listener_.Take().empty());
  // Each ignored logged-in report is logged once, with its reason.
  EXPECT_EQ(1, lines.Count("state 1 of a domain that is not pending (already online) ignored"));
  EXPECT_EQ(1, lines.Count("state 1 of a domain that is not pending (unknown) ignored"));
  EXPECT_EQ(1, lines.Count("Domain status changed - no domain, state 1 ignored"));
  // Still online and attached once: logging in again does nothing.
  Login(kDomain);
  EXPECT_TRUE(listener_.Take().empty());
}

TEST_F(PlayerTest, OtherStatesArePostedForKnownDomains) {
  // The domain is made without a login, and every state it reports, including 0, is posted in
  // order.
  PMLiveDomain* domain = player_->GetDomain(kDomain, kNotification);
  ASSERT_NE(nullptr, domain);
  EXPECT_EQ(std::vector<std::string>{"Test_LiveDomain:created"}, g_domains.Take());
  // Pending: a state of its own (2, or any other) is posted; state 0 keeps it pending.
  for (int state : {2, 5, 0})
    domain->SignalDomainStatusChanged(domain, state);
  ASSERT_TRUE(Flush(&thread_));
  EXPECT_EQ((std::vector<int>{2, 5, 0}), listener_.States());
}

// A payload that counts its deletion.
class CountedData : public talk_base::MessageData {
 public:
  // The counter is atomic because the payload is deleted on the player thread while the test
  // thread reads it.
  explicit CountedData(std::atomic<int>* deleted) : deleted_(deleted) {}
  ~CountedData() override { ++*deleted_; }

 private:
  std::atomic<int>* deleted_;
};

TEST_F(PlayerTest, MessageIdsWithoutAHandlerAreIgnoredAndTheirPayloadsFreed) {
  std::atomic<int> deleted(0);
  // Each of these ids has no handler; every payload must still be deleted exactly once.
  const uint32_t ids[] = {0, 3, 4, 5, 9, 15, 1000};
  for (uint32_t id : ids)
    thread_.Post(player_, id, new CountedData(&deleted));
  // Known ids without a payload are ignored too.
  for (uint32_t id : {1u, 2u, 11u})
    thread_.Post(player_, id, nullptr);
  ASSERT_TRUE(Flush(&thread_));
  // sizeof(ids) / sizeof(ids[0]) is 7, one deletion for each payload posted above.
  EXPECT_EQ(static_cast<int>(sizeof(ids) / sizeof(ids[0])), deleted.load());
  EXPECT_TRUE(listener_.Take().empty());
  EXPECT_TRUE(g_domains.Take().empty());

  Login(kDomain);
  // The ignored messages leave the player working: a login still posts 2 and then 1.
  EXPECT_EQ((std::vector<int>{2, 1}), listener_.States());
}

TEST_F(PlayerTest, GetDomainFindsOrMakesAPendingDomainWithoutLoggingIn) {
  PMLiveDomain* made = player_->GetDomain(kDomain, kNotification);
  ASSERT_NE(nullptr, made);
  // A lookup by name returns the same pending domain whatever notification name is given, and it
  // creates only once.
  EXPECT_EQ(made, player_->GetDomain(kDomain, "Ignored_Notification"));
  EXPECT_EQ(std::vector<std::string>{"Test_LiveDomain:created"}, g_domains.Take());
  // The pending domain is the one a login takes.
  Login(kDomain);
  EXPECT_EQ(std::vector<std::string>{"Test_LiveDomain:Login:user:pass"}, g_domains.Take());
  const std::vector<StateListener::Notice> notices = listener_.Take();
  ASSERT_EQ(2u, notices.size());
  EXPECT_EQ(made, notices[1].domain);
  EXPECT_EQ(made, player_->GetDomain(kDomain, kNotification));
  // A domain whose Init fails is not returned.
  EXPECT_EQ(nullptr, player_->GetDomain(kInitFails, kNotification));
}

TEST_F(PlayerTest, DestructionDeletesOnlineAndPendingDomains) {
  Login(kDomain);
  ASSERT_NE(nullptr, player_->GetDomain(kOtherDomain, kNotification));
  // Scanning while the domains go: the peer manager lets go of the online one first.
  player_->GetBelongingsManager()->StartScanBelongings();
  g_domains.Take();
  DestroyPlayer();
  std::vector<std::string> calls = g_domains.Take();
  // The online domain's scan is stopped before any domain is deleted, and the online domain goes
  // before the pending one.
  EXPECT_EQ((std::vector<std::string>{"Test_LiveDomain.0:StopScan", "Test_LiveDomain:deleted",
                                      "Test_LiveDomain_Other:deleted"}),
            calls);
  EXPECT_EQ(nullptr, GetRERirezaBulletinBoard());
}

}  // namespace re_rireza_test
