// The application controller against the receiver peer on a LAN of its own
// (ControllerLoginFixture.h): which discovered receiver it logs in to and when (pairing by name,
// the list checks' ageing and retries on the manual tick, a login from another thread or before
// the LAN domain is up), and discovery stopped while the scanner reports.
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "RERireza/PMSystem.h"
#include "base/thread.h"
#include "linux/RV1126/app/ScreenStreamerInstance.h"
#include "linux/RV1126/common/PairingState.h"
#include "tests/linux/RV1126/app/ControllerLoginFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/time/FakeTick.h"

namespace screen_streamer_login_test {

using controller_login::Answer;
using controller_login::ControllerLoginTest;
using controller_login::Drain;
using controller_login::kRxAddress;
using controller_login::PumpUntil;
using controller_login::RunPeer;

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

const pmtest::HelperRole kReceiver(e2etest::kReceiverFlag,
                                   __FILE__,
                                   &e2etest::AsReceiver<&RunPeer>);

}  // namespace screen_streamer_login_test
