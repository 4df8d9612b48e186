#include "RERireza/BelongingsManager.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "RERireza/BelongingsScanObserver.h"
#include "base/event.h"
#include "tests/support/rerireza/LiveDomainTestSupport.h"

namespace belongings_manager_test {

using Calls = std::vector<std::string>;

// Listens to the manager's relayed reports as the system facade does, as "<domain>:<event>:<peer>".
class Relay : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  explicit Relay(BelongingsManager* manager) : seen_five(false, false) {
    manager->SignalStatusReport.connect(this, &Relay::OnReport);
  }
  ~Relay() override { disconnect_all(); }
  void OnReport(PMLiveDomain* domain, int event, BelongingsRecord& peer) {
    log.Add(domain->GetDomainName() + ":" + std::to_string(event) + ":" + peer.PeerName);
    if (event == BELONGINGS_SCAN_SWEEP_FINISHED)
      seen_five.Set();
  }
  pmtest::CallLog log;
  talk_base::Event seen_five;
};

class BelongingsManagerTest : public ::testing::Test {
 protected:
  BelongingsManagerTest() : lan_("lan", &calls_), wan_("wan", &calls_), relay_(&manager_) {
    EXPECT_TRUE(manager_.Init());
    peer_.PeerName = "rx";
    peer_.State = 1;
  }

  pmtest::CallLog calls_;  // what the tracers were asked
  pmtest::FakeDomain lan_;
  pmtest::FakeDomain wan_;
  BelongingsManager manager_;
  Relay relay_;
  BelongingsRecord peer_;
};

TEST_F(BelongingsManagerTest, UnsetOfADomainNeverAttachedChangesNothing) {
  manager_.SetLiveDomain(&lan_);
  manager_.StartScanBelongings();
  calls_.Take();
  EXPECT_FALSE(manager_.UnsetLiveDomain(&wan_));
  EXPECT_EQ(Calls(), calls_.Take());
  lan_.Query()->Report(1, peer_);
  EXPECT_EQ(Calls{"lan:1:rx"}, relay_.log.Take());
}

TEST_F(BelongingsManagerTest, StopWithoutStartDoesNothing) {
  manager_.SetLiveDomain(&lan_);
  manager_.StopScanBelongings();
  EXPECT_EQ(Calls(), calls_.Take());
}

TEST_F(BelongingsManagerTest, DomainAttachedWhileScanningStartsAtOnce) {
  manager_.SetLiveDomain(&lan_);
  EXPECT_EQ(Calls(), calls_.Take());  // only remembered while not scanning
  lan_.Query()->Report(1, peer_);
  EXPECT_EQ(Calls(), relay_.log.Take());

  manager_.StartScanBelongings();
  EXPECT_EQ(Calls{"lan.0:StartScan"}, calls_.Take());
  manager_.SetLiveDomain(&wan_);
  EXPECT_EQ(Calls{"wan.0:StartScan"}, calls_.Take());
  lan_.Query()->Report(1, peer_);
  wan_.Query()->Report(4, peer_);
  EXPECT_EQ((Calls{"lan:1:rx", "wan:4:rx"}), relay_.log.Take());

  // Stopping goes through the domains in attach order and ends the relay.
  manager_.StopScanBelongings();
  EXPECT_EQ((Calls{"lan.0:StopScan", "wan.0:StopScan"}), calls_.Take());
  lan_.Query()->Report(1, peer_);
  EXPECT_EQ(Calls(), relay_.log.Take());
}

TEST_F(BelongingsManagerTest, DomainDetachedWhileScanningLeavesTheScan) {
  manager_.SetLiveDomain(&lan_);
  manager_.SetLiveDomain(&wan_);
  manager_.StartScanBelongings();
  calls_.Take();
  EXPECT_TRUE(manager_.UnsetLiveDomain(&lan_));
  EXPECT_EQ(Calls{"lan.0:StopScan"}, calls_.Take());
  lan_.Query()->Report(1, peer_);
  wan_.Query()->Report(1, peer_);
  EXPECT_EQ(Calls{"wan:1:rx"}, relay_.log.Take());
  EXPECT_FALSE(manager_.UnsetLiveDomain(&lan_));
}

TEST_F(BelongingsManagerTest, StartingTwiceRelaysEachReportOnce) {
  manager_.SetLiveDomain(&lan_);
  manager_.StartScanBelongings();
  manager_.StartScanBelongings();
  lan_.Query()->Report(1, peer_);
  EXPECT_EQ(Calls{"lan:1:rx"}, relay_.log.Take());
}

TEST_F(BelongingsManagerTest, ProbeGoesThroughTheRecordsDomain) {
  manager_.SetLiveDomain(&lan_);
  // A record whose domain is not attached is not probed.
  peer_.Domain = &wan_;
  EXPECT_FALSE(manager_.ProbeBelonging(peer_));
  peer_.Domain = nullptr;
  EXPECT_FALSE(manager_.ProbeBelonging(peer_));
  EXPECT_EQ(Calls(), calls_.Take());

  peer_.Domain = &lan_;
  EXPECT_TRUE(manager_.ProbeBelonging(peer_));
  EXPECT_EQ(Calls{"lan.0:DirectProbe"}, calls_.Take());
  EXPECT_EQ("probed", peer_.PeerName);  // the tracer completed the record
  lan_.Query()->probe_result = false;
  EXPECT_FALSE(manager_.ProbeBelonging(peer_));
}

TEST_F(BelongingsManagerTest, SweepIsRelayedUntilItsEndReport) {
  lan_.Sweep()->start_result = false;
  EXPECT_FALSE(manager_.StartProbeDomain(&lan_));  // the tracer's answer, domain not attached
  lan_.Sweep()->start_result = true;
  EXPECT_TRUE(manager_.StartProbeDomain(&lan_));
  EXPECT_EQ((Calls{"lan.1:StartScan", "lan.1:StartScan"}), calls_.Take());

  BelongingsRecord empty;
  lan_.Sweep()->Report(3, empty);
  lan_.Sweep()->Report(4, peer_);
  manager_.StopProbeDomain(&lan_);  // the connection stays until the end report
  EXPECT_EQ(Calls{"lan.1:StopScan"}, calls_.Take());
  lan_.Sweep()->Report(5, empty);
  // The end report is still relayed; nothing of that sweep after it.
  lan_.Sweep()->Report(4, peer_);
  EXPECT_EQ((Calls{"lan:3:", "lan:4:rx", "lan:5:"}), relay_.log.Take());

  EXPECT_TRUE(manager_.StartProbeDomain(&lan_));
  lan_.Sweep()->Report(4, peer_);
  EXPECT_EQ(Calls{"lan:4:rx"}, relay_.log.Take());
}

// The manager drops its connection inside the tracer's own emission; other listeners of the
// same report still get it, and the manager's later ones do not (ASan checks the lists).
TEST_F(BelongingsManagerTest, EndReportDisconnectsInsideTheEmission) {
  Relay second(&manager_);  // another listener of the manager
  class Direct : public sigslot::has_slots<sigslot::multi_threaded_local> {
   public:
    void On(PMLiveDomain*, int event, BelongingsRecord&) { events.push_back(event); }
    std::vector<int> events;
  } direct;
  ASSERT_TRUE(manager_.StartProbeDomain(&lan_));
  lan_.Sweep()->SignalStatusReport.connect(&direct, &Direct::On);
  BelongingsRecord empty;
  lan_.Sweep()->Report(5, empty);
  lan_.Sweep()->Report(5, empty);
  EXPECT_EQ(Calls{"lan:5:"}, relay_.log.Take());
  EXPECT_EQ(Calls{"lan:5:"}, second.log.Take());
  EXPECT_EQ((std::vector<int>{5, 5}), direct.events);
}

// As the sweep tracer does it: every report on the tracer's own thread, the end report
// disconnecting there while the facade's thread waits and then starts the next sweep.
TEST_F(BelongingsManagerTest, SweepReportsFromTheTracersThread) {
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(manager_.StartProbeDomain(&lan_));
    std::thread sweeper([this] {
      BelongingsRecord empty;
      lan_.Sweep()->Report(3, empty);
      for (int i = 0; i < 10; ++i)
        lan_.Sweep()->Report(4, peer_);
      lan_.Sweep()->Report(5, empty);
    });
    ASSERT_TRUE(relay_.seen_five.Wait(10000));
    sweeper.join();
    const Calls relayed = relay_.log.Take();
    ASSERT_EQ(12u, relayed.size());
    EXPECT_EQ("lan:3:", relayed.front());
    EXPECT_EQ("lan:5:", relayed.back());
  }
}

TEST_F(BelongingsManagerTest, DomainWithoutTracersIsSkipped) {
  pmtest::FakeDomain bare("bare", &calls_, false);
  manager_.SetLiveDomain(&bare);
  manager_.SetLiveDomain(&lan_);
  manager_.StartScanBelongings();
  EXPECT_EQ(Calls{"lan.0:StartScan"}, calls_.Take());
  peer_.Domain = &bare;
  EXPECT_FALSE(manager_.ProbeBelonging(peer_));
  EXPECT_FALSE(manager_.StartProbeDomain(&bare));
  EXPECT_FALSE(manager_.StartProbeDomain(nullptr));
  manager_.StopProbeDomain(&bare);
  manager_.StopScanBelongings();
  EXPECT_EQ(Calls{"lan.0:StopScan"}, calls_.Take());
  EXPECT_TRUE(manager_.UnsetLiveDomain(&bare));
}

}  // namespace belongings_manager_test
