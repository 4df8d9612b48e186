// The TCP subnet sweep, inside namespaces of the test only. This device sits at 192.168.7.23/24
// on a veth link; the other end's namespace takes the whole /24 as its own (but .23), so an
// absent host refuses at once, and python3 probe services answer on chosen addresses. Sweeps of
// several networks run against routes that refuse every connect at once.
#include "LanDomain/PMLanPeerTracerDirectProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RERireza/BelongingsScanObserver.h"
#include "base/event.h"
#include "base/sigslot.h"
#include "common/PMTestSubnets.h"
#include "tests/LanDomain/LanDiscoveryTestSupport.h"

namespace pm_lan_peer_tracer_direct_probe_test {

using discoverytest::Clock;
using discoverytest::CountThreads;
using discoverytest::FakeLanDomain;
using discoverytest::kWaitMs;
using discoverytest::MsSince;
using discoverytest::ProbeService;
using discoverytest::Report;
using discoverytest::ReportLog;
using discoverytest::SocketCallRecorder;

std::set<std::string> HostsOf(const std::string& prefix, int from, int to, int except) {
  std::set<std::string> hosts;
  for (int i = from; i <= to; ++i) {
    if (i != except)
      hosts.insert(prefix + std::to_string(i));
  }
  return hosts;
}

const Report* FoundAt(const std::vector<Report>& reports, const std::string& ip) {
  return discoverytest::FindReport(reports, [&](const Report& r) {
    return r.event == BELONGINGS_SCAN_FOUND_BY_PROBE && r.record.IP == ip;
  });
}

class SweepTest : public discoverytest::LinkedNamespacesTest {
 protected:
  void SetUpPeers() override {
    // Every address of the /24 but this device's is the peers' own: a connect to a host where
    // nothing listens is refused at once.
    ASSERT_TRUE(peers_->Ip({"route", "add", "local", "192.168.7.0/24", "dev", "lo"}));
    ASSERT_TRUE(peers_->Ip({"route", "add", "192.168.7.23/32", "dev", "rx0", "table", "local"}));
  }

  // Every host of the device's /24 but |served| refuses at once on the device's side: a route that
  // prohibits it leaves no neighbour entry behind. The kernel's neighbour table is shared by all
  // namespaces, and sweeps running side by side would fill it, so that probes go unsent.
  void RefuseAllBut(const std::vector<std::string>& served) {
    for (const std::string& host : served)
      ASSERT_TRUE(device_->Ip({"route", "add", host + "/32", "dev", "wlan0"}));
    ASSERT_TRUE(device_->Ip({"route", "add", "prohibit", "192.168.7.0/25"}));
    ASSERT_TRUE(device_->Ip({"route", "add", "prohibit", "192.168.7.128/25"}));
  }

  // A probe service in the peers' namespace on |host|:|port|.
  ProbeService* Serve(const std::string& host, int port, const std::string& mode) {
    services_.emplace_back(new ProbeService);
    EXPECT_TRUE(discoverytest::StartProbeService(services_.back().get(), peers_.get(), python_,
                                                 host, port, mode));
    return services_.back().get();
  }

  std::vector<std::unique_ptr<ProbeService>> services_;
};

// One /24 with this device at .23: probers start at .1-.16 and .254-.239, every host but .23
// and .255 is probed once, never more than 32 probers run, the hosts that answer are reported
// (an XML and a JSON answer; an answer that does not decode is no peer), and the sweep reports
// 3, then 4 per peer, then 5 once.
TEST_F(SweepTest, SweepOfOneNetworkReportsItsPeers) {
  ProbeService* xml = Serve("192.168.7.77", 6618, "xml");
  Serve("192.168.7.200", 6618, "json");
  Serve("192.168.7.100", 6618, "badxml");
  RefuseAllBut({"192.168.7.77", "192.168.7.200", "192.168.7.100"});
  ASSERT_FALSE(HasFailure());
  std::vector<Report> reports;
  std::vector<std::string> connects;
  std::vector<std::string> initial;
  int before = 0;
  double sweep_ms = 0;
  device_->RunInside([&] {
    SocketCallRecorder calls;
    PMLanPeerTracerDirectProbe tracer(&domain_, 6000);
    ASSERT_TRUE(tracer.Init());
    ReportLog log(&tracer, true);
    before = CountThreads();
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(tracer.StartScan());
    ASSERT_TRUE(log.WaitForEvent(BELONGINGS_SCAN_SWEEP_FINISHED));
    sweep_ms = MsSince(start);
    reports = log.reports();
    connects = calls.connects();
    initial = calls.first_connect_of_each_thread();
    EXPECT_EQ(PMLANSWEEP_IDLE, tracer.state());
  });
  // The natural bound of the sweep: plain blocking connects to the same hosts, one after the
  // other, each closed at once (refused by the same routes).
  double plain_ms = 0;
  device_->RunInside([&] {
    const Clock::time_point start = Clock::now();
    for (int host = 1; host <= 254; ++host) {
      if (host == 23)
        continue;
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_port = htons(6618);
      a.sin_addr.s_addr =
          htonl((192u << 24) | (168u << 16) | (7u << 8) | static_cast<uint32>(host));
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      close(fd);
    }
    plain_ms = MsSince(start);
  });
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(BELONGINGS_SCAN_SWEEP_STARTED, reports.front().event);
  EXPECT_EQ(BELONGINGS_SCAN_SWEEP_FINISHED, reports.back().event);
  EXPECT_EQ(1u, ReportLog::Count(reports, BELONGINGS_SCAN_SWEEP_STARTED));
  EXPECT_EQ(1u, ReportLog::Count(reports, BELONGINGS_SCAN_SWEEP_FINISHED));
  EXPECT_EQ(2u, ReportLog::Count(reports, BELONGINGS_SCAN_FOUND_BY_PROBE));
  EXPECT_EQ(0, reports.front().record.Valid);
  EXPECT_EQ(0, reports.back().record.Valid);

  const Report* found = FoundAt(reports, "192.168.7.77");
  ASSERT_TRUE(found);
  EXPECT_EQ("Receiver-77", found->record.PeerName);
  EXPECT_EQ(1u, found->record.Source);
  EXPECT_EQ(6618u, found->record.Port);
  EXPECT_EQ(1, found->record.Valid);
  EXPECT_EQ(1u, found->record.State);
  EXPECT_EQ(&domain_, found->record.Domain);
  EXPECT_EQ(&domain_, found->domain);
  EXPECT_EQ(16u, found->record.PeerUIDLength);
  found = FoundAt(reports, "192.168.7.200");
  ASSERT_TRUE(found);
  EXPECT_EQ("Json-Rx", found->record.PeerName);
  EXPECT_EQ(3u, found->record.Source);
  EXPECT_EQ(0u, found->record.PeerUIDLength);

  ASSERT_EQ(253u, connects.size());
  EXPECT_EQ(HostsOf("192.168.7.", 1, 254, 23),
            std::set<std::string>(connects.begin(), connects.end()));
  // 32 probers in all, each started with a host from either end.
  ASSERT_EQ(32u, initial.size());
  const std::set<std::string> first(initial.begin(), initial.end());
  std::set<std::string> ends = HostsOf("192.168.7.", 1, 16, 0);
  const std::set<std::string> top = HostsOf("192.168.7.", 239, 254, 0);
  ends.insert(top.begin(), top.end());
  EXPECT_EQ(ends, first);

  // The initial fill made all 32 probers; the pool never grew beyond.
  int peak = 0;
  for (const Report& r : reports) {
    if (r.event != BELONGINGS_SCAN_SWEEP_FINISHED)
      peak = std::max(peak, r.threads);
  }
  EXPECT_EQ(before + 32, reports.front().threads);
  EXPECT_EQ(before + 32, peak);
  printf(
      "benchmark: /24 sweep with one XML and one JSON peer: %.1f ms (plain sequential connects "
      "to the same hosts: %.1f ms, ratio %.1f); peak threads %d (%d before the sweep, 32 "
      "probers)\n",
      sweep_ms, plain_ms, plain_ms > 0 ? sweep_ms / plain_ms : 0.0, peak, before);

  std::vector<std::string> lines;
  ASSERT_TRUE(
      xml->ReadUntil([](const std::string& l) { return l.rfind("probe", 0) == 0; }, &lines));
  EXPECT_EQ(
      "probe 192.168.7.77 13 2.1 PMMsg/2.0 Brannock-6 alice 5ebe2294ecd0e0f08eab7690d2a6ee69 "
      "1536",
      lines.back());
}

// StopScan while every prober waits on a silent peer (with a probe time-out of a minute): no
// further host is probed, the probes end at once and the sweep ends with 5. StartScan during a
// sweep changes nothing; StopScan when idle does nothing; a new StartScan sweeps again.
TEST_F(SweepTest, StopScanMidSweepEndsWithEvent5Promptly) {
  ProbeService* silent = Serve("0.0.0.0", 6618, "silent");
  ASSERT_FALSE(HasFailure());
  device_->RunInside([&] {
    SocketCallRecorder calls;
    PMLanPeerTracerDirectProbe tracer(&domain_, 6000);
    ASSERT_TRUE(tracer.Init());
    tracer.SetScanInterval(60000);
    ReportLog log(&tracer);
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(tracer.StartScan());
      EXPECT_EQ(PMLANSWEEP_SWEEPING, tracer.state());
      EXPECT_TRUE(tracer.StartScan());  // under way: nothing new
      std::vector<std::string> lines;
      int accepted = 0;
      ASSERT_TRUE(silent->ReadUntil(
          [&](const std::string& l) { return l.rfind("accepted", 0) == 0 && ++accepted == 32; },
          &lines))
          << accepted << " accepted, " << calls.connects().size() << " connects, last line: "
          << (lines.empty() ? "-" : lines.back());
      const Clock::time_point stop = Clock::now();
      tracer.StopScan();
      ASSERT_TRUE(log.WaitForEvent(BELONGINGS_SCAN_SWEEP_FINISHED, round));
      printf("StopScan to event 5 with 32 probes under way: %.1f ms\n", MsSince(stop));
      EXPECT_EQ(32u * round, calls.connects().size());
      EXPECT_EQ(PMLANSWEEP_IDLE, tracer.state());
      tracer.StopScan();  // idle: nothing
    }
    EXPECT_EQ((std::vector<int>{3, 5, 3, 5}), log.events());
  });
}

// Starts the sweep again on the tracer thread when the first event 5 comes, as a discovery that
// starts over at the end of a sweep does. Made before the tracer, so that it outlives the
// tracer thread's emissions; watching after the test's log, which so records the 5 before the
// new sweep's 3.
class RestartOnFirstEnd : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  void Watch(PMLanPeerTracerDirectProbe* tracer) {
    tracer_ = tracer;
    tracer->SignalStatusReport.connect(this, &RestartOnFirstEnd::On);
  }
  void On(PMLiveDomain*, int event, BelongingsRecord&) {
    if (event != BELONGINGS_SCAN_SWEEP_FINISHED || restarted_.exchange(true))
      return;
    started_ = tracer_->StartScan();
    done_.Set();
  }
  // Waits until the restart ran; whether StartScan took it.
  bool Started() {
    EXPECT_TRUE(done_.Wait(kWaitMs)) << "no restart";
    return started_;
  }

 private:
  PMLanPeerTracerDirectProbe* tracer_ = nullptr;
  std::atomic<bool> restarted_{false};
  std::atomic<bool> started_{false};
  talk_base::Event done_{true, false};
};

// Waits until |thread| has dispatched every message posted to it before.
bool Flush(talk_base::Thread* thread) {
  struct Mark : public talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override { reached.Set(); }
    talk_base::Event reached{true, false};
  } mark;
  thread->Post(&mark);
  return mark.reached.Wait(kWaitMs);
}

// A sweep started from the handler of the stopped sweep's event 5 runs like any other: nothing
// left of the stop (its clean-up comes after the last probe's result) ends it. On a busy machine
// the same happens when StartScan from another thread gets in before that clean-up.
TEST_F(SweepTest, SweepStartedAtTheEndOfAStoppedSweepRunsOn) {
  ProbeService* silent = Serve("0.0.0.0", 6618, "silent");
  ASSERT_FALSE(HasFailure());
  device_->RunInside([&] {
    SocketCallRecorder calls;
    RestartOnFirstEnd restart;
    PMLanPeerTracerDirectProbe tracer(&domain_, 6000);
    ASSERT_TRUE(tracer.Init());
    tracer.SetScanInterval(60000);
    ReportLog log(&tracer);
    restart.Watch(&tracer);
    ASSERT_TRUE(tracer.StartScan());
    std::vector<std::string> lines;
    int accepted = 0;
    auto all_accepted = [&](const std::string& l) {
      return l.rfind("accepted", 0) == 0 && ++accepted == 32;
    };
    ASSERT_TRUE(silent->ReadUntil(all_accepted, &lines)) << accepted << " accepted";
    tracer.StopScan();
    ASSERT_TRUE(log.WaitForEvent(BELONGINGS_SCAN_SWEEP_FINISHED));
    EXPECT_TRUE(restart.Started());
    // The new sweep's 32 probes reach the silent peer, and it sweeps on once the tracer thread
    // has handled all that was posted to it until now.
    accepted = 0;
    EXPECT_TRUE(silent->ReadUntil(all_accepted, &lines))
        << accepted << " accepted, " << calls.connects().size() << " connects";
    ASSERT_TRUE(Flush(&tracer));
    EXPECT_EQ(PMLANSWEEP_SWEEPING, tracer.state());
    EXPECT_EQ((std::vector<int>{3, 5, 3}), log.events());
    tracer.StopScan();
    ASSERT_TRUE(log.WaitForEvent(BELONGINGS_SCAN_SWEEP_FINISHED, 2));
    EXPECT_EQ(64u, calls.connects().size());
    EXPECT_EQ(PMLANSWEEP_IDLE, tracer.state());
    EXPECT_EQ((std::vector<int>{3, 5, 3, 5}), log.events());
  });
}

TEST(SweepNamespaceTest, NoNetworkNoSweep) {
  PM_NETNS_OR_SKIP(ns);
  ns->RunInside([&] {
    FakeLanDomain domain;
    PMLanPeerTracerDirectProbe tracer(&domain, 6000);
    ASSERT_TRUE(tracer.Init());
    ReportLog log(&tracer);
    // The loopback is no network to sweep; the start ran on the tracer thread before StartScan
    // returned, so any report would be here by now.
    EXPECT_FALSE(tracer.StartScan());
    EXPECT_TRUE(log.events().empty());
    EXPECT_EQ(PMLANSWEEP_IDLE, tracer.state());
  });
}

// 33 networks, listed as eth0 10.0.0.7/8, eth1 192.168.59.5/24, eth2 192.168.1.5/24, eth3
// 192.168.1.40/24 (the same /24 again), then 172.16.1.5/24 to 172.16.30.5/24 on eth4, with
// routes that refuse every connect at once. The .59 network goes first, the /8 is swept in its
// first /24 only, the repeated /24 once; every network's own host is left out. Each network
// after the first leaves one prober idle where it meets this device's host, so the pool runs
// dry before the last network: the sweep still goes on to its end and reports 5.
TEST(SweepNamespaceTest, ManyNetworksInOrderEachOnceAndTheSweepEnds) {
  PM_NETNS_OR_SKIP(ns);
  std::string batch;
  batch += "addr add 10.0.0.7/8 dev eth0\n";
  batch += "addr add 192.168.59.5/24 dev eth1\n";
  batch += "addr add 192.168.1.5/24 dev eth2\n";
  batch += "addr add 192.168.1.40/24 dev eth3\n";
  batch += "route add prohibit 10.0.0.0/24\n";
  std::vector<std::string> prefixes = {"192.168.59.", "10.0.0.", "192.168.1."};
  // The networks the sweep may reach (common/PMTestSubnets.h).
  std::string declared = "10.0.0.0/8,192.168.59.0/24,192.168.1.0/24";
  for (int n = 1; n <= 30; ++n) {
    batch += "addr add 172.16." + std::to_string(n) + ".5/24 dev eth4\n";
    prefixes.push_back("172.16." + std::to_string(n) + ".");
    declared += ",172.16." + std::to_string(n) + ".0/24";
  }
  ASSERT_TRUE(DeclareTestSubnets(declared).empty());
  for (const std::string& p : prefixes) {
    if (p == "10.0.0.")
      continue;
    batch += "route add prohibit " + p + "0/25\n";
    batch += "route add prohibit " + p + "128/25\n";
  }
  for (const char* link : {"eth0", "eth1", "eth2", "eth3", "eth4"})
    ASSERT_TRUE(ns->AddLink(link));
  pmtest::TempFile commands(batch);
  ASSERT_TRUE(commands.ok());
  ASSERT_TRUE(ns->Ip({"-batch", commands.path()}));

  std::vector<std::string> connects;
  std::vector<std::string> calls_initial;
  std::vector<int> events;
  double sweep_ms = 0;
  ns->RunInside([&] {
    SocketCallRecorder calls;
    FakeLanDomain domain;
    PMLanPeerTracerDirectProbe tracer(&domain, 6000);
    ASSERT_TRUE(tracer.Init());
    ReportLog log(&tracer);
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(tracer.StartScan());
    ASSERT_TRUE(log.WaitForEvent(BELONGINGS_SCAN_SWEEP_FINISHED, 1, 6 * kWaitMs));
    sweep_ms = MsSince(start);
    connects = calls.connects();
    calls_initial = calls.first_connect_of_each_thread();
    events = log.events();
  });
  printf("33 refusing networks (8349 hosts): %.1f ms\n", sweep_ms);
  EXPECT_EQ((std::vector<int>{3, 5}), events);
  ASSERT_EQ(33u * 253u, connects.size());
  std::set<std::string> expected;
  for (const std::string& p : prefixes) {
    const std::set<std::string> hosts = HostsOf(p, 1, 254, p == "10.0.0." ? 7 : 5);
    expected.insert(hosts.begin(), hosts.end());
  }
  EXPECT_EQ(expected, std::set<std::string>(connects.begin(), connects.end()));
  // A host is handed out only after all but 32 of those before it have been probed.
  auto first_of = [&](const std::string& prefix) {
    for (size_t i = 0; i < connects.size(); ++i) {
      if (connects[i].compare(0, prefix.size(), prefix) == 0)
        return i;
    }
    return connects.size();
  };
  const std::vector<std::string> initial = calls_initial;
  EXPECT_EQ(30u, initial.size());  // the pass that meets the device's .5 starts none
  for (const std::string& host : initial)
    EXPECT_EQ(0u, host.rfind("192.168.59.", 0)) << host;
  EXPECT_GE(first_of("10.0.0."), 253u - 32u);
  EXPECT_GE(first_of("192.168.1."), 2 * 253u - 32u);
  EXPECT_GE(first_of("172.16.1."), 3 * 253u - 32u);
  EXPECT_GE(first_of("172.16.30."), 32 * 253u - 32u);
}

}  // namespace pm_lan_peer_tracer_direct_probe_test
