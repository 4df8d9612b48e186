// The system facade on the test's main thread, with a LAN domain stand-in served under
// "LiveDomain_Lan": what it sets up, when it has a current domain, the discovery report relay,
// and the operations it runs on the main thread.
#include "RERireza/PMSystem.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/BelongingsScanObserver.h"
#include "RERireza/PMHostName.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "RERireza/RERirezaLinuxTranslator.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/NotificationManager.h"
#include "common/PMOperationManager.h"
#include "tests/support/TempRoot.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/rerireza/LiveDomainTestSupport.h"
#include "tests/support/time/WaitUntil.h"

namespace pm_system_test {

using featuretest::Flush;

const char kLan[] = "LiveDomain_Lan";

void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

pmtest::CallLog g_calls;

// Logs in as far as "logging in" (state 2); the test reports the rest.
class LanStandIn : public pmtest::FakeDomain {
 public:
  LanStandIn() : FakeDomain(kLan, &g_calls) {}
  bool Login(std::string user, std::string password) override {
    g_calls.Add("Login:" + user + ":" + password);
    SignalDomainStatusChanged(this, PMLIVEDOMAIN_STATE_LOGGING_IN);
    return true;
  }
};

class LanStandInFactory : public FacilityFactory {
 public:
  LanStandInFactory() { FacilityManager::GetFacilityManager()->RegisterFactory(kLan, this); }
  ~LanStandInFactory() override { FacilityManager::GetFacilityManager()->UnregisterFactory(kLan); }
  void* CreateFacility(const std::string& name) override {
    if (name != kLan)
      return nullptr;
    LanStandIn* domain = new LanStandIn();
    created = domain;
    return static_cast<PMLiveDomain*>(domain);
  }
  std::atomic<LanStandIn*> created{nullptr};
};

// The settings the facade posts, as "<key>=<value>".
class SettingsListener : public PMNotification {
 public:
  SettingsListener() {
    for (const char* key : kKeys)
      NotificationManager::GetNotificationManager()->AddNotification(key, this);
  }
  ~SettingsListener() {
    for (const char* key : kKeys)
      NotificationManager::GetNotificationManager()->RemoveNotification(key, this);
  }
  void OnNotified(const std::string& name, PMDictionary* payload) override {
    const PMObj& value = payload->at("VALUE");
    std::lock_guard<std::mutex> lock(mutex_);
    if (value.GetType() == OT_STR)
      posts_.push_back(name + "=" + value.GetStr());
    else if (value.GetType() == OT_S32)
      posts_.push_back(name + "=" + std::to_string(static_cast<int>(value)));
    else
      posts_.push_back(name + "=?");
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> posts;
    posts.swap(posts_);
    return posts;
  }

 private:
  static constexpr const char* kKeys[] = {"PM_Player_Config_LogFile",
                                          "PM_LanDomain_Config_AdvProtocol"};
  std::mutex mutex_;
  std::vector<std::string> posts_;
};

class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_level_ = talk_base::LogMessage::GetLogToDebug();
    PostSetting("PM_Player_Config_LogFile", PMObj(""));
    g_calls.Take();
    main_ = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main_);
  }
  void TearDown() override {
    system_.reset();
    talk_base::ThreadManager::UnwrapCurrentThread();
    talk_base::LogMessage::LogToDebug(console_level_);
  }

  void MakeSystem(const std::string& log_file = "") {
    system_.reset(new PMSystem(log_file, main_));
    Settle();
  }
  // Lets the player thread finish what it was asked and the main thread what that posted.
  void Settle() {
    ASSERT_TRUE(Flush(system_->Translator->GetPlayerThread()));
    Drain();
  }
  // Runs what is queued for the main thread (one pass may stop after a message).
  void Drain() {
    for (int i = 0; i < 1000 && !main_->empty(); ++i)
      main_->ProcessMessages(0);
  }
  // The stand-in reports |state| as the LAN domain does, from its own thread.
  void Report(int state) {
    LanStandIn* domain = factory_.created;
    ASSERT_NE(nullptr, domain);
    std::thread lan([&] { domain->SignalDomainStatusChanged(domain, state); });
    lan.join();
    Settle();
  }

  int console_level_ = 0;
  pmtest::TempRoot root_;
  LanStandInFactory factory_;
  talk_base::Thread* main_ = nullptr;
  std::unique_ptr<PMSystem> system_;
};

TEST_F(SystemTest, ConstructionBringsThePlayerUpAndLogsInToTheLanDomain) {
  ASSERT_TRUE(root_.Write("/tmp/ifconfig_result", "tx\n"));
  SettingsListener settings;
  EXPECT_EQ(nullptr, PMSystem::GetDefaultPMSystem());
  MakeSystem();
  // An empty log-file path posts nothing; the advertisement protocol becomes 1.
  EXPECT_EQ(settings.Take(), (std::vector<std::string>{"PM_LanDomain_Config_AdvProtocol=1"}));
  EXPECT_EQ(system_.get(), PMSystem::GetDefaultPMSystem());
  EXPECT_EQ(g_calls.Take(), (std::vector<std::string>{"Login::"}));
  ASSERT_NE(nullptr, GetRERirezaBulletinBoard());
  EXPECT_EQ(6u, GetRERirezaBulletinBoard()->DeviceID);
  EXPECT_EQ("tx", PMGetHostName());
  system_->SetHostName("Kestrel-TX");
  EXPECT_EQ("Kestrel-TX", system_->Translator->GetHostName());
  // The executor keeps the manager's default for operations of its own.
  PMDictionary result;
  EXPECT_FALSE(PMOperationManager::GetOperationManager()->ExecSelfOperation(
      "GUIThreadExecutor", "FeatureInit", nullptr, &result));

  PMSystem::ReleaseDefaultPMSystem();
  EXPECT_EQ(nullptr, PMSystem::GetDefaultPMSystem());
  system_.reset();
  EXPECT_EQ(nullptr, GetRERirezaBulletinBoard());
  // Withdrawn with the facade.
  EXPECT_FALSE(PMOperationManager::GetOperationManager()->ExecOperation(
      "GUIThreadExecutor", nullptr, "FeatureInit", PMDictionary(), false));
}

TEST_F(SystemTest, ALogFilePathIsPostedBeforeThePlayerOpensIt) {
  SettingsListener settings;
  const std::string path = root_.root() + "/player.log";
  MakeSystem(path);
  EXPECT_EQ(settings.Take(), (std::vector<std::string>{"PM_Player_Config_LogFile=" + path,
                                                       "PM_LanDomain_Config_AdvProtocol=1"}));
  EXPECT_EQ(0, access(path.c_str(), F_OK));
  system_.reset();
  PMSystem::ReleaseDefaultPMSystem();
}

TEST_F(SystemTest, CurrentDomainOnlyAfterStateOne) {
  MakeSystem();
  g_calls.Take();
  // Logging in (state 2) gives no current domain: no sweep, no probe.
  EXPECT_FALSE(system_->StartProbeLanDomain());
  system_->StopProbeLanDomain();
  BelongingsRecord peer;
  EXPECT_FALSE(system_->ProbeBelonging(peer));
  EXPECT_TRUE(g_calls.Take().empty());

  Report(PMLIVEDOMAIN_STATE_LOGGED_IN);
  EXPECT_TRUE(system_->StartProbeLanDomain());
  system_->StopProbeLanDomain();
  EXPECT_EQ(g_calls.Take(),
            (std::vector<std::string>{"LiveDomain_Lan.1:StartScan", "LiveDomain_Lan.1:StopScan"}));
  // A later state does not take the current domain away.
  Report(PMLIVEDOMAIN_STATE_LOGGED_OUT);
  EXPECT_TRUE(system_->StartProbeLanDomain());
  system_->StopProbeLanDomain();
  EXPECT_EQ(g_calls.Take(),
            (std::vector<std::string>{"LiveDomain_Lan.1:StartScan", "LiveDomain_Lan.1:StopScan"}));
  PMSystem::ReleaseDefaultPMSystem();
}

// Records what reaches it, as "<event>", "+<name>" and "-<name>".
class RecordingObserver : public BelongingsScanObserver {
 public:
  void addDiscoverBelongingRecord(BelongingsRecord* record) override {
    calls.push_back("+" + record->PeerName);
  }
  void delDiscoverBelongingRecord(BelongingsRecord* record) override {
    calls.push_back("-" + record->PeerName);
  }
  void OnScanEvent(int event) override { calls.push_back(std::to_string(event)); }
  std::vector<std::string> calls;
};

TEST_F(SystemTest, DiscoveryReportsReachTheObserversInOrder) {
  MakeSystem();
  Report(PMLIVEDOMAIN_STATE_LOGGED_IN);
  RecordingObserver first, second, never;
  EXPECT_TRUE(system_->AddBelongingsObserver(&first));
  EXPECT_TRUE(system_->AddBelongingsObserver(&second));
  EXPECT_TRUE(system_->AddBelongingsObserver(&first));  // listed once
  EXPECT_FALSE(system_->RemoveBelongingsObserver(&never));

  // The UDP query tracer of the logged-in domain reports, on a discovery thread of its own.
  EXPECT_TRUE(system_->StartScanBelongings());
  EXPECT_EQ(g_calls.Take().back(), "LiveDomain_Lan.0:StartScan");
  pmtest::ProbingTracer* tracer = factory_.created.load()->Query();
  struct Case {
    int event;
    int state;
  } cases[] = {
      {BELONGINGS_SCAN_FOUND_BY_UDP, 1},    // present: added
      {BELONGINGS_SCAN_FOUND_BY_PROBE, 0},  // gone: deleted
      {BELONGINGS_SCAN_FOUND_BY_UDP, 2},    // neither: the event only
      {6, 1},                               // not an event: nobody
      {-1, 1},
      {0, 1},
      {BELONGINGS_SCAN_SWEEP_STARTED, 1},
  };
  std::thread lan([&] {
    for (const Case& c : cases) {
      BelongingsRecord record;
      record.PeerName = "rx";
      record.State = c.state;
      tracer->Report(c.event, record);
    }
  });
  lan.join();
  const std::vector<std::string> expected{"1", "+rx", "4", "-rx", "1", "0", "3"};
  EXPECT_EQ(expected, first.calls);
  EXPECT_EQ(expected, second.calls);

  EXPECT_TRUE(system_->RemoveBelongingsObserver(&first));
  BelongingsRecord record;
  tracer->Report(BELONGINGS_SCAN_SWEEP_STARTED, record);
  EXPECT_EQ(expected.size(), first.calls.size());
  EXPECT_EQ(expected.size() + 1, second.calls.size());
  system_->StopScanBelongings();
  EXPECT_EQ(g_calls.Take(), (std::vector<std::string>{"LiveDomain_Lan.0:StopScan"}));
  PMSystem::ReleaseDefaultPMSystem();
}

// Hands each scan event to the main thread and waits until the main thread has taken it, as the
// session model does. The wait has a bound, so that a deadlock fails the test instead of hanging
// it; |answered| says whether every wait ended in time.
class MainThreadObserver : public BelongingsScanObserver, public talk_base::MessageHandler {
 public:
  static const int kBoundMs = 10000;
  explicit MainThreadObserver(talk_base::Thread* main) : main_(main) {}
  void addDiscoverBelongingRecord(BelongingsRecord*) override {}
  void delDiscoverBelongingRecord(BelongingsRecord*) override {}
  void OnScanEvent(int) override {
    inside.Set();
    main_->Post(this);
    if (!taken_.Wait(kBoundMs))
      answered = false;
  }
  // Main thread.
  void OnMessage(talk_base::Message*) override {
    served = true;
    taken_.Set();
  }

  talk_base::Event inside{false, false};  // a call has begun
  std::atomic<bool> answered{true};
  bool served = false;  // main thread only

 private:
  talk_base::Thread* main_;
  talk_base::Event taken_{false, false};
};

// An observer of a report waits for the main thread while the main thread adds and removes
// observers: the report must not hold what the main thread needs for that.
TEST_F(SystemTest, AnObserverMayWaitForTheMainThreadWhileItChangesTheList) {
  MakeSystem();
  Report(PMLIVEDOMAIN_STATE_LOGGED_IN);
  MainThreadObserver waiting(main_);
  RecordingObserver added, removed;
  EXPECT_TRUE(system_->AddBelongingsObserver(&removed));
  EXPECT_TRUE(system_->AddBelongingsObserver(&waiting));
  EXPECT_TRUE(system_->StartScanBelongings());
  pmtest::ProbingTracer* tracer = factory_.created.load()->Query();
  std::thread lan([&] {
    BelongingsRecord record;
    tracer->Report(BELONGINGS_SCAN_SWEEP_STARTED, record);
  });
  ASSERT_TRUE(waiting.inside.Wait(MainThreadObserver::kBoundMs));
  EXPECT_TRUE(system_->AddBelongingsObserver(&added));
  // Its call is over already; the report's copy skips nothing it should still call.
  EXPECT_TRUE(system_->RemoveBelongingsObserver(&removed));
  EXPECT_TRUE(main_->ProcessMessagesUntil(waiting.served, MainThreadObserver::kBoundMs));
  lan.join();
  EXPECT_TRUE(waiting.answered) << "the report held the list while it waited for the main thread";
  EXPECT_EQ(removed.calls, (std::vector<std::string>{"3"}));
  EXPECT_TRUE(added.calls.empty()) << "added after the report's turn had passed";

  // The next report reaches the observer added meanwhile, and not the one removed.
  waiting.served = false;
  std::thread again([&] {
    BelongingsRecord record;
    tracer->Report(BELONGINGS_SCAN_SWEEP_FINISHED, record);
  });
  EXPECT_TRUE(main_->ProcessMessagesUntil(waiting.served, MainThreadObserver::kBoundMs));
  again.join();
  EXPECT_TRUE(waiting.answered);
  EXPECT_EQ(added.calls, (std::vector<std::string>{"5"}));
  EXPECT_EQ(removed.calls.size(), 1u);
  EXPECT_TRUE(system_->RemoveBelongingsObserver(&waiting));
  EXPECT_TRUE(system_->RemoveBelongingsObserver(&added));
  system_->StopScanBelongings();
  PMSystem::ReleaseDefaultPMSystem();
}

// An observer may take itself off the list from inside its own call on the reporting thread.
TEST_F(SystemTest, AnObserverMayRemoveItselfDuringAReport) {
  MakeSystem();
  Report(PMLIVEDOMAIN_STATE_LOGGED_IN);
  struct Leaving : public RecordingObserver {
    void OnScanEvent(int event) override {
      RecordingObserver::OnScanEvent(event);
      removed = system->RemoveBelongingsObserver(this);
    }
    PMSystem* system = nullptr;
    bool removed = false;
  } leaving;
  leaving.system = system_.get();
  RecordingObserver staying;
  EXPECT_TRUE(system_->AddBelongingsObserver(&leaving));
  EXPECT_TRUE(system_->AddBelongingsObserver(&staying));
  EXPECT_TRUE(system_->StartScanBelongings());
  pmtest::ProbingTracer* tracer = factory_.created.load()->Query();
  std::thread lan([&] {
    BelongingsRecord record;
    record.PeerName = "rx";
    record.State = BELONGINGS_STATE_PRESENT;
    tracer->Report(BELONGINGS_SCAN_FOUND_BY_UDP, record);
    tracer->Report(BELONGINGS_SCAN_SWEEP_STARTED, record);
  });
  lan.join();
  EXPECT_TRUE(leaving.removed);
  // Gone before the report's second round: the record reaches only the one that stayed.
  EXPECT_EQ(leaving.calls, (std::vector<std::string>{"1"}));
  EXPECT_EQ(staying.calls, (std::vector<std::string>{"1", "+rx", "3"}));
  system_->StopScanBelongings();
  PMSystem::ReleaseDefaultPMSystem();
}

// Records the thread and the order of its operations.
class MainThreadDefs : public PMOperationDefs {
 public:
  void OnExecute(const std::string& name, PMDictionary* arguments, PMDictionary*) override {
    std::lock_guard<std::mutex> lock(mutex);
    on_main = on_main && pthread_equal(pthread_self(), main);
    calls.push_back("execute " + name + " " + std::to_string(static_cast<int>((*arguments)["N"])));
  }
  void OnReturn(const std::string& name, PMDictionary*) override {
    std::lock_guard<std::mutex> lock(mutex);
    on_main = on_main && pthread_equal(pthread_self(), main);
    calls.push_back("return " + name);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  std::mutex mutex;
  const pthread_t main = pthread_self();
  bool on_main = true;
  std::vector<std::string> calls;
};

bool Exec(PMOperationDefs* defs, const char* name, int n, bool synchronous) {
  PMDictionary args;
  args["N"] = PMObj(n);
  return PMOperationManager::GetOperationManager()->ExecOperation("GUIThreadExecutor", defs, name,
                                                                  args, synchronous);
}

TEST_F(SystemTest, OperationsRunOnTheMainThread) {
  MakeSystem();
  MainThreadDefs defs;

  // Asynchronous: handed over at once, run by the main thread's loop, in order.
  EXPECT_TRUE(Exec(&defs, "FeatureInit", 1, false));
  EXPECT_TRUE(Exec(&defs, "FeatureStart", 2, false));
  EXPECT_TRUE(defs.Calls().empty());
  Drain();
  EXPECT_EQ(defs.Calls(),
            (std::vector<std::string>{"execute FeatureInit 1", "return FeatureInit",
                                      "execute FeatureStart 2", "return FeatureStart"}));

  // Synchronous from the main thread itself: run in place, not waited for.
  EXPECT_TRUE(Exec(&defs, "Restart_Feature", 3, true));
  EXPECT_EQ(6u, defs.Calls().size());
  EXPECT_EQ("return Restart_Feature", defs.Calls().back());

  // Synchronous from another thread: returns after the main thread ran it.
  struct Finished : public talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override { done = true; }
    bool done = false;  // main thread only
  } finished;
  std::vector<std::string> seen_at_return;
  std::thread conference([&] {
    EXPECT_TRUE(Exec(&defs, "Restart_Feature_Hoster", 4, true));
    seen_at_return = defs.Calls();
    main_->Post(&finished);
  });
  EXPECT_TRUE(main_->ProcessMessagesUntil(finished.done, 20000));
  conference.join();
  EXPECT_EQ(8u, seen_at_return.size());
  EXPECT_TRUE(defs.on_main);
  PMSystem::ReleaseDefaultPMSystem();
}

// Going away, the facade runs nothing more: queued operations are freed unrun (ASan's leak check
// watches them) and a caller waiting for its synchronous request is released.
TEST_F(SystemTest, DestructionDropsQueuedOperationsAndReleasesWaiters) {
  MakeSystem();
  MainThreadDefs defs;
  EXPECT_TRUE(Exec(&defs, "FeatureInit", 1, false));
  std::atomic<bool> returned(false);
  std::thread conference([&] {
    EXPECT_TRUE(Exec(&defs, "FeatureStart", 2, true));
    returned = true;
  });
  // The queue has no signal for a post: look until the request is there.
  pmtest::WaitUntil([this] { return main_->size() >= 2u; }, 10000);
  EXPECT_EQ(2u, main_->size());
  EXPECT_FALSE(returned);
  PMSystem::ReleaseDefaultPMSystem();
  system_.reset();
  conference.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(defs.Calls().empty());
  Drain();
  EXPECT_TRUE(defs.Calls().empty());
}

}  // namespace pm_system_test
