// The application controller against the receiver peer on a LAN of its own (the two namespaces
// of the LAN end-to-end test, the peer started again from this program in the receiver's
// namespace), on a main thread of the test's in the transmitter's namespace with its device files
// under a temporary root: which discovered receiver it logs in to and when (pairing by name, the
// list checks' ageing and retries on the manual tick, a login from another thread or before the
// LAN domain is up), discovery stopped while the scanner reports, and a button press that asks
// the receiver to mirror, with the receiver's answers and the controller's end while a start is
// outstanding.
#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RERireza/PMSystem.h"
#include "base/thread.h"
#include "linux/RV1126/app/ScreenStreamerInstance.h"
#include "linux/RV1126/common/ButtonHandler.h"
#include "linux/RV1126/common/PairingState.h"
#include "linux/RV1126/common/ReceiverLogin.h"
#include "tests/linux/RV1126/app/ControllerGlobals.h"
#include "tests/support/ButtonFifo.h"
#include "tests/support/LogLines.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestMain.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/time/FakeTick.h"
#include "tools/receiver/ReceiverPeer.h"

namespace screen_streamer_login_test {

using controller_globals::ResetGlobals;

bool PumpUntil(talk_base::Thread* main,
               const std::function<bool()>& done,
               int ms = e2etest::kWaitMs) {
  return pmtest::PumpUntil(main, done, ms);
}

const char kRxNameVariable[] = "PM_RX_NAME";
// How the receiver answers the job "TQ_CMD_Transfer": "accept", "refuse:<code>" or "accept-only";
// accepted when unset.
const char kRxTransferVariable[] = "PM_RX_TRANSFER";
const char kRxAddress[] = "192.168.77.2";

// The receiver process: the peer with the advertised name from the environment, letting in the
// transmitter's account (no user name, the fixed password).
int RunPeer() {
  const char* log = getenv("PM_E2E_RECEIVER_LOG");
  const int sink = open(log && *log ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
  dup2(sink, 2);
  static std::mutex out;
  auto say = [](const std::string& line) {
    std::lock_guard<std::mutex> lock(out);
    printf("E2E %s\n", line.c_str());
    fflush(stdout);
  };
  talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
  receiverpeer::ReceiverConfig config;
  const char* name = getenv(kRxNameVariable);
  config.name = name && *name ? name : "Receiver";
  config.domain_user = e2etest::kDomainUser;
  config.domain_password = e2etest::kDomainPassword;
  config.user = "";
  config.password = kReceiverLoginPassword;
  receiverpeer::ReceiverPeer peer(config, say);
  const char* transfer = getenv(kRxTransferVariable);
  const std::string answer = transfer ? transfer : "";
  receiverpeer::JobScript script;
  if (answer.compare(0, 7, "refuse:") == 0) {
    script.answer = receiverpeer::JobScript::kRefuse;
    script.code = atoi(answer.c_str() + 7);
  } else if (answer == "accept-only") {
    script.answer = receiverpeer::JobScript::kAcceptOnly;
  }
  peer.SetTransferScript(script);
  if (!peer.Start(20000)) {
    say("failed to start");
    return 1;
  }
  say("ready");
  for (;;)
    main->ProcessMessages(1000);
}

// Dispatches what is queued for |main| now (and what that posts at once).
void Drain(talk_base::Thread* main) {
  for (int i = 0; i < 100 && !main->empty(); ++i)
    main->ProcessMessages(0);
}

// A receiver's discovery answer as the scanner reports it.
BelongingsRecord Answer(const std::string& name, const std::string& ip) {
  BelongingsRecord record;
  record.Valid = 1;
  record.PeerName = name;
  record.IP = ip;
  record.Port = 6618;
  record.State = BELONGINGS_STATE_PRESENT;
  record.Source = BELONGINGS_SOURCE_ADV;
  record.Version = 0x20001;
  record.Domain = PMSystem::GetDefaultPMSystem()->GetLiveDomain();
  return record;
}

// Once armed, holds the scanner thread in its next report of a found receiver until released;
// listed before the controller, so the controller hears the report after the release. (Armed
// only once discovery runs: a held report holds the scan signal's lock, which starting the sweep
// needs.)
class ScanGate : public BelongingsScanObserver {
 public:
  void addDiscoverBelongingRecord(BelongingsRecord*) override {
    // Only the UDP scanner's reports: stopping the scan waits for that thread.
    if (last_event_ == BELONGINGS_SCAN_FOUND_BY_UDP && armed_.exchange(false)) {
      in_report.Set();
      release.Wait(e2etest::kWaitMs);
    }
  }
  void delDiscoverBelongingRecord(BelongingsRecord*) override {}
  // The event of a report comes first, on the reporting thread.
  void OnScanEvent(int event) override { last_event_ = event; }
  // The next report is held.
  void Arm() { armed_ = true; }
  talk_base::Event in_report{true, false};
  talk_base::Event release{true, false};

 private:
  std::atomic<bool> armed_{false};
  static thread_local int last_event_;
};

thread_local int ScanGate::last_event_ = 0;

// Ends the process when a test does not reach its end in time: a deadlock leaves the main
// thread blocked where no assertion can run.
class Watchdog {
 public:
  explicit Watchdog(const char* what, int ms = e2etest::kWaitMs)
      : thread_([this, what, ms] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; })) {
            fprintf(stderr, "Watchdog: %s\n", what);
            fflush(stderr);
            _exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

class ControllerLoginTest : public e2etest::EndToEndTest {
 protected:
  // The record the address handler logs in with: the stored receiver's address, no domain.
  static BelongingsRecord StoredReceiver() {
    BelongingsRecord record;
    record.Valid = 1;
    record.IP = kRxAddress;
    record.Port = 6618;
    record.Version = 0x20001;
    record.Password = kReceiverLoginPassword;
    return record;
  }
  void SetUp() override {}
  // Starts the receiver advertising |rxName|, answering the transfer job as |transfer| says
  // (kRxTransferVariable).
  void StartReceiver(const std::string& rxName, const std::string& transfer = "accept") {
    setenv(kRxNameVariable, rxName.c_str(), 1);
    setenv(kRxTransferVariable, transfer.c_str(), 1);
    e2etest::EndToEndTest::SetUp();
  }

  // Runs |body| on a main thread in the transmitter's namespace: a system facade online in the
  // LAN domain (made first, so that |before| may add observers ahead of the controller), then the
  // controller, paired with |rxName|, without its two threads.
  void WithController(const std::string& rxName,
                      const std::function<void(talk_base::Thread*, ScreenStreamerInstance*)>& body,
                      const std::function<void(PMSystem*)>& before = nullptr,
                      const std::function<void(talk_base::Thread*, PMSystem*)>& after = nullptr) {
    ResetGlobals(rxName);
    ASSERT_TRUE(root_.Write("/userdata/.keep", ""));
    tx_->RunInside([&] {
      testsupport::LogLines logged(kWatched,
                                   [this](const std::string& line) { tx_lines_.Add(line); });
      talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
      ASSERT_NE(nullptr, main);
      e2etest::PostSetting("PM_Player_Config_LogFile", PMObj(""));
      PMSystem::LanDomainUserName = e2etest::kDomainUser;
      PMSystem::LanDomainUserPassword = e2etest::kDomainPassword;
      std::unique_ptr<PMSystem> system(new PMSystem("", main));
      if (domain_up_first_) {
        ASSERT_TRUE(PumpUntil(main, [&] { return system->GetLiveDomain() != nullptr; }));
      }
      if (before)
        before(system.get());
      {
        ScreenStreamerSettings settings;
        settings.start_led_thread = false;
        settings.start_button_thread = false;
        std::unique_ptr<ScreenStreamerInstance> controller(
            new ScreenStreamerInstance(main, settings));
        joined_ = "joined:" + system->Translator->GetHostName();
        body(main, controller.get());
        // A session still up ends with the controller's session model.
      }
      if (after)
        after(main, system.get());
      system.reset();
      talk_base::ThreadManager::UnwrapCurrentThread();
    });
  }

  // Blocks TCP to the receiver's session ports (a reset, so a login fails at once) and its
  // discovery answers.
  void BlockReceiver() {
    Nft("table inet rxudp {\n chain input {\n type filter hook input priority 0;\n"
        " meta l4proto udp drop\n }\n}\n");
    Nft("table inet rxtcp {\n chain input {\n type filter hook input priority 0;\n"
        " tcp dport { 6618, 6619 } reject with tcp reset\n }\n}\n");
  }
  void UnblockLogins() { Nft("delete table inet rxtcp"); }
  // Discovery running and the paired receiver reported once while its logins are blocked: the
  // login fails and the receiver is the one listed entry.
  void ReportUnanswered(talk_base::Thread* main, ScreenStreamerInstance* c) {
    c->StartDiscovery();
    ASSERT_TRUE(PumpUntil(main, [&] { return c->m_bDiscovering.load(); }));
    BelongingsRecord paired = Answer("Office RX-123", kRxAddress);
    c->addDiscoverBelongingRecord(&paired);
    ASSERT_TRUE(PumpUntil(main, [&] { return tx_lines_.Count("log:Login Fail result:") == 1; }));
    ASSERT_EQ(1u, c->m_mapRecords.size());
  }
  // One list check, made due on the manual tick.
  static void CheckListOnce(pmtest::ScopedFakeTick* tick,
                            talk_base::Thread* main,
                            ScreenStreamerInstance* c) {
    tick->Advance(ScreenStreamerInstance::kCheckListIntervalMs);
    main->Send(c, ScreenStreamerInstance::MSG_CHECK_LIST);
  }

  const std::vector<std::string> kWatched = {"Login Fail result:", "No Rx name.",
                                             "execAddRecord URL:", "is removed, device left = 0"};
  pmtest::TempRoot root_;
  e2etest::Lines tx_lines_;
  std::string joined_;
  // Whether WithController waits for the LAN domain before it makes the controller.
  bool domain_up_first_ = true;
};

TEST_F(ControllerLoginTest, LogsInToTheReceiverWhoseNameHoldsThePairedNameOnce) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver("Lobby"));
  if (IsSkipped())
    return;
  e2etest::Lines& rx = receiver_.lines;
  WithController("RX-12", [&](talk_base::Thread* main, ScreenStreamerInstance* c) {
    // Case matters: no entry, and the LED asks for the receiver.
    BelongingsRecord other = Answer("rx-12", "192.168.77.5");
    c->addDiscoverBelongingRecord(&other);
    Drain(main);
    EXPECT_TRUE(c->m_mapRecords.empty());
    EXPECT_EQ(1, ucLED_Blink_State);
    EXPECT_FALSE(bRxFound);

    // A substring anywhere in the announced name; reported twice before the login runs.
    BelongingsRecord paired = Answer("Office RX-123", kRxAddress);
    c->addDiscoverBelongingRecord(&paired);
    c->addDiscoverBelongingRecord(&paired);
    ASSERT_TRUE(PumpUntil(main, [&] { return c->m_bLoggedIn.load(); })) << rx.All();
    EXPECT_TRUE(rx.WaitFor(joined_)) << rx.All();
    EXPECT_TRUE(bRxFound);
    EXPECT_EQ(1u, tx_lines_.Count("log:execAddRecord URL:"));
    ASSERT_EQ(1u, c->m_mapRecords.size());
    EXPECT_EQ(kRxAddress, c->m_mapRecords.begin()->first);
    {
      std::lock_guard<std::mutex> lock(PairingTextLock());
      EXPECT_STREQ(kRxAddress, sRX_IP);
    }
    std::ifstream pairIp(root_.root() + "/userdata/pair.ip", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(pairIp)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string(kRxAddress) + "\n", written);
    // The session reports its feature as stopped.
    EXPECT_EQ(5, c->Get_CurrentFeatureState());

    // Reported again: its age starts afresh and nobody logs in again.
    c->m_mapRecords.begin()->second->age = 20;
    c->addDiscoverBelongingRecord(&paired);
    Drain(main);
    EXPECT_EQ(0, c->m_mapRecords.begin()->second->age);
    EXPECT_FALSE(c->Login(std::string(kRxAddress)));
    EXPECT_EQ(1u, rx.Count(joined_));
    EXPECT_EQ(0u, tx_lines_.Count("log:Login Fail result:"));
  });
}

TEST_F(ControllerLoginTest, AnUnpairedTransmitterNeverLogsIn) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver("Office RX-123"));
  if (IsSkipped())
    return;
  WithController("", [&](talk_base::Thread* main, ScreenStreamerInstance* c) {
    BelongingsRecord paired = Answer("Office RX-123", kRxAddress);
    c->addDiscoverBelongingRecord(&paired);
    c->addDiscoverBelongingRecord(&paired);
    Drain(main);
    EXPECT_EQ(2u, tx_lines_.Count("log:No Rx name."));
    EXPECT_TRUE(c->m_mapRecords.empty());
    EXPECT_FALSE(c->m_bLoggedIn);
    EXPECT_FALSE(bRxFound);
  });
}

// Ageing on the manual tick: a receiver that cannot be logged in to stays listed for 30 list
// checks after its last report and goes at the 31st.
TEST_F(ControllerLoginTest, RemovesAnUnansweredReceiverAtThe31stListCheck) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver("Lobby"));
  if (IsSkipped())
    return;
  ASSERT_NO_FATAL_FAILURE(BlockReceiver());
  pmtest::ScopedFakeTick tick;
  WithController("RX-12", [&](talk_base::Thread* main, ScreenStreamerInstance* c) {
    ASSERT_NO_FATAL_FAILURE(ReportUnanswered(main, c));
    auto check = [&] { CheckListOnce(&tick, main, c); };
    for (int i = 0; i < 30; ++i)
      check();
    ASSERT_EQ(1u, c->m_mapRecords.size());
    EXPECT_EQ(30, c->m_mapRecords.begin()->second->age);
    // A message that is not due checks nothing.
    main->Send(c, ScreenStreamerInstance::MSG_CHECK_LIST);
    EXPECT_EQ(30, c->m_mapRecords.begin()->second->age);
    check();
    EXPECT_TRUE(c->m_mapRecords.empty());
    EXPECT_EQ(1u, tx_lines_.Count("log:is removed, device left = 0"));
    EXPECT_FALSE(c->m_bLoggedIn);
  });
}

// A failed login is tried again on the first report ten list checks after it; before that a
// report only restarts the entry's age.
TEST_F(ControllerLoginTest, RetriesAFailedLoginOnAReportTenListChecksLater) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver("Lobby"));
  if (IsSkipped())
    return;
  ASSERT_NO_FATAL_FAILURE(BlockReceiver());
  e2etest::Lines& rx = receiver_.lines;
  pmtest::ScopedFakeTick tick;
  WithController("RX-12", [&](talk_base::Thread* main, ScreenStreamerInstance* c) {
    ASSERT_NO_FATAL_FAILURE(ReportUnanswered(main, c));
    BelongingsRecord paired = Answer("Office RX-123", kRxAddress);
    EXPECT_TRUE(c->m_mapRecords.begin()->second->login_failed);
    EXPECT_FALSE(bRxFound);
    UnblockLogins();
    auto check = [&] { CheckListOnce(&tick, main, c); };
    for (int i = 0; i < 9; ++i)
      check();
    c->addDiscoverBelongingRecord(&paired);
    Drain(main);
    EXPECT_FALSE(c->m_bLoggedIn);
    EXPECT_EQ(0, c->m_mapRecords.begin()->second->age);
    EXPECT_EQ(0u, rx.Count(joined_));
    check();
    c->addDiscoverBelongingRecord(&paired);
    ASSERT_TRUE(PumpUntil(main, [&] { return c->m_bLoggedIn.load(); })) << rx.All();
    EXPECT_TRUE(rx.WaitFor(joined_)) << rx.All();
    EXPECT_EQ(1u, tx_lines_.Count("log:Login Fail result:"));
    // Logged in: discovery stops.
    EXPECT_TRUE(PumpUntil(main, [&] { return !c->m_bDiscovering; }));
  });
}

// The address handler's login: a record from another thread, which waits until the main thread
// has run the login; a second one is refused once logged in.
TEST_F(ControllerLoginTest, LogsInWithARecordFromAnotherThread) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver("Office RX-123"));
  if (IsSkipped())
    return;
  e2etest::Lines& rx = receiver_.lines;
  WithController("RX-12", [&](talk_base::Thread* main, ScreenStreamerInstance* c) {
    BelongingsRecord record = StoredReceiver();
    std::atomic<int> first{-1};
    std::thread handler([&] { first = c->Login(record) ? 1 : 0; });
    ASSERT_TRUE(PumpUntil(main, [&] { return first != -1; }));
    handler.join();
    EXPECT_EQ(1, first);
    EXPECT_TRUE(c->m_bLoggedIn);
    EXPECT_TRUE(rx.WaitFor(joined_)) << rx.All();
    // The controller named the domain the system is logged in to.
    EXPECT_EQ(PMSystem::GetDefaultPMSystem()->GetLiveDomain(), record.Domain);
    EXPECT_FALSE(record.LocalName.empty());
    std::atomic<int> second{-1};
    std::thread again([&] { second = c->Login(record) ? 1 : 0; });
    again.join();
    EXPECT_EQ(0, second);
    EXPECT_EQ(1u, rx.Count(joined_));
  });
}

// At start-up the address handler may ask for the stored receiver before the LAN domain is up:
// the login waits for the domain instead of failing, and runs once the domain is up.
TEST_F(ControllerLoginTest, ARecordLoginBeforeTheDomainIsUpRunsOnceItIsUp) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver("Office RX-123"));
  if (IsSkipped())
    return;
  e2etest::Lines& rx = receiver_.lines;
  domain_up_first_ = false;
  WithController("RX-12", [&](talk_base::Thread* main, ScreenStreamerInstance* c) {
    // Nothing has been dispatched yet, so the domain's report has not reached the system: on
    // the main thread the login runs in place, before it.
    ASSERT_EQ(nullptr, PMSystem::GetDefaultPMSystem()->GetLiveDomain());
    BelongingsRecord record = StoredReceiver();
    EXPECT_TRUE(c->Login(record));
    EXPECT_FALSE(c->m_bLoggedIn);
    EXPECT_EQ(0u, tx_lines_.Count("log:Login Fail result:"));
    ASSERT_TRUE(PumpUntil(main, [&] { return c->m_bLoggedIn.load(); }));
    EXPECT_TRUE(rx.WaitFor(joined_)) << rx.All();
    EXPECT_EQ(0u, tx_lines_.Count("log:Login Fail result:"));
    EXPECT_EQ(1u, rx.Count(joined_));
  });
}

// The scanner reports a receiver while the main thread stops discovery, which waits for the
// scanner thread: the report must not wait for the main thread.
TEST_F(ControllerLoginTest, StoppingDiscoveryReturnsWhileTheScannerReports) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver("Lobby"));
  if (IsSkipped())
    return;
  ScanGate gate;
  WithController(
      "RX-12",
      [&](talk_base::Thread* main, ScreenStreamerInstance* c) {
        Watchdog watchdog("stopping discovery did not return (deadlock with a scan report)");
        c->StartDiscovery();
        ASSERT_TRUE(PumpUntil(main, [&] { return c->m_bDiscovering.load(); }));
        gate.Arm();
        // The receiver answers every query (one each 5 s).
        ASSERT_TRUE(PumpUntil(main, [&] { return gate.in_report.Wait(0); }));
        // The stop is queued before the controller hears the report.
        c->StopDiscovery();
        gate.release.Set();
        ASSERT_TRUE(PumpUntil(main, [&] { return !c->m_bDiscovering; }));
        Drain(main);
        // The receiver's name is not the paired one: the report only lit the LED.
        EXPECT_TRUE(c->m_mapRecords.empty());
        EXPECT_EQ(1, ucLED_Blink_State);
      },
      [&](PMSystem* system) { system->AddBelongingsObserver(&gate); });
}

// The job's dictionary as the receiver reported it ("job:<name>:args:<key>=<type>:<value>,...",
// values without commas here), by key; empty when no report came.
std::map<std::string, std::string> JobArgs(e2etest::Lines& rx, const std::string& job) {
  const std::string prefix = "job:" + job + ":args:";
  std::map<std::string, std::string> args;
  std::istringstream all(rx.All());
  std::string line;
  while (std::getline(all, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0)
      continue;
    std::istringstream items(line.substr(prefix.size()));
    std::string item;
    while (std::getline(items, item, ',')) {
      const size_t equals = item.find('=');
      if (equals != std::string::npos)
        args[item.substr(0, equals)] = item.substr(equals + 1);
    }
    break;
  }
  return args;
}

// A short press of the main button, read from a FIFO standing in for the input device, while
// paired, logged in and with a signal: the receiver gets the job "TQ_CMD_Transfer" with the
// mirror's dictionary, and the transmitter follows the receiver's answer.
class PressFixture : public ControllerLoginTest {
 protected:
  // Logs in to the receiver (started with |transfer|), presses the main button once and waits
  // for the receiver's answer to the job; then |then|, still inside the controller's scope.
  void PressWhileLoggedIn(
      const std::string& transfer,
      const std::string& answered,
      const std::function<void(talk_base::Thread*, ScreenStreamerInstance*)>& then,
      const std::function<void(talk_base::Thread*, PMSystem*)>& after = nullptr) {
    ASSERT_NO_FATAL_FAILURE(StartReceiver("Office RX-123", transfer));
    if (IsSkipped())
      return;
    e2etest::Lines& rx = receiver_.lines;
    pmtest::ButtonFifo fifo(&root_);
    ASSERT_TRUE(fifo.ok());
    const std::vector<std::string> press =
        fifo.Pack({{{pmtest::kEvKey, 1, 1}, {pmtest::kEvKey, 1, 0}}});
    ASSERT_EQ(1u, press.size());
    WithController(
        "RX-12",
        [&](talk_base::Thread* main, ScreenStreamerInstance* c) {
          BelongingsRecord paired = Answer("Office RX-123", kRxAddress);
          c->addDiscoverBelongingRecord(&paired);
          ASSERT_TRUE(PumpUntil(main, [&] { return c->m_bLoggedIn.load(); })) << rx.All();
          c->m_bSignalValid = true;  // the bridge's attribute is absent here
          ButtonHandler reader(c);
          ASSERT_TRUE(reader.Start());
          ASSERT_TRUE(fifo.Attach());
          ASSERT_TRUE(fifo.Write(press[0], 2));
          EXPECT_TRUE(PumpUntil(main, [&] { return rx.Count("job:TQ_CMD_Transfer:arrived") == 1; }))
              << rx.All();
          EXPECT_TRUE(rx.WaitFor(answered)) << rx.All();
          reader.Stop();
          if (then)
            then(main, c);
        },
        nullptr, after);
  }
};

struct PressRow {
  const char* name;
  const char* transfer;  // the receiver's answer (kRxTransferVariable)
  const char* answered;  // the receiver's line for it
  int feature_state;     // the transmitter's feature status once the start has settled, or -1
};

std::string RowName(const char* name) {
  std::string out;
  for (const char* p = name; *p; ++p)
    out += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return out;
}

class PressTest : public PressFixture, public ::testing::WithParamInterface<PressRow> {};

TEST_P(PressTest, APressAsksTheLoggedInReceiverToMirror) {
  const PressRow& row = GetParam();
  PressWhileLoggedIn(
      row.transfer, row.answered, [&](talk_base::Thread* main, ScreenStreamerInstance* c) {
        // -1: not looked at (whether the feature comes up here depends on the program linking the
        // desktop feature, which this one does only as a shared build).
        if (row.feature_state >= 0) {
          EXPECT_TRUE(PumpUntil(main, [&] {
            return c->Get_CurrentFeatureState() == row.feature_state;
          })) << c->Get_CurrentFeatureState();
        }
        const std::map<std::string, std::string> args = JobArgs(receiver_.lines, "TQ_CMD_Transfer");
        auto value = [&](const char* key) {
          auto it = args.find(key);
          return it == args.end() ? std::string("(absent)") : it->second;
        };
        EXPECT_EQ("str:TQ_CMD_Transfer", value("JobName")) << receiver_.lines.All();
        // The receiver knows the transmitter by its host name, which it joined under.
        EXPECT_EQ("str:" + joined_.substr(strlen("joined:")), value("NextName"));
        EXPECT_EQ("u32:1", value("FeatureID"));
        EXPECT_EQ("bln:true", value("Force"));
      });
}

INSTANTIATE_TEST_SUITE_P(
    Answers,
    PressTest,
    ::testing::Values(
        // Accepted: the receiver goes on to start the feature.
        PressRow{"accepted", "accept", "job:TQ_CMD_Transfer:event:0", -1},
        // Refused: the start is given up here and the session stays with no feature.
        PressRow{"refused", "refuse:7", "job:TQ_CMD_Transfer:event:7", 5}),
    [](const ::testing::TestParamInfo<PressRow>& info) { return RowName(info.param.name); });

// The controller destroyed while the receiver's start of the mirror is still outstanding: the
// session ends with it, and the player holds no session afterwards, so the player system can go.
class DestroyWhileStartingTest : public PressFixture,
                                 public ::testing::WithParamInterface<PressRow> {};

TEST_P(DestroyWhileStartingTest, EndsTheSessionBeforeThePlayerSystemGoes) {
  const PressRow& row = GetParam();
  PressWhileLoggedIn(
      row.transfer, row.answered,
      [&](talk_base::Thread*, ScreenStreamerInstance* c) {
        // -1: not looked at (the receiver's start may be on its way).
        if (row.feature_state >= 0) {
          EXPECT_EQ(row.feature_state, c->GetServer()->getFeatureStatus());
        }
      },
      [&](talk_base::Thread*, PMSystem* system) {
        EXPECT_TRUE(system->Translator->GetPlaybackControllers().empty());
        EXPECT_TRUE(receiver_.lines.WaitForPrefix("left:")) << receiver_.lines.All();
      });
}

INSTANTIATE_TEST_SUITE_P(
    Answers,
    DestroyWhileStartingTest,
    ::testing::Values(
        // Accepted, and the feature never started: the start stays outstanding (status 1).
        PressRow{"accepted, never started", "accept-only", "job:TQ_CMD_Transfer:event:0", 1},
        // Accepted: the receiver starts the feature while the controller goes.
        PressRow{"accepted and starting", "accept", "job:TQ_CMD_Transfer:event:0", -1}),
    [](const ::testing::TestParamInfo<PressRow>& info) { return RowName(info.param.name); });

const pmtest::HelperRole kReceiver(e2etest::kReceiverFlag,
                                   __FILE__,
                                   &e2etest::AsReceiver<&RunPeer>);

}  // namespace screen_streamer_login_test
