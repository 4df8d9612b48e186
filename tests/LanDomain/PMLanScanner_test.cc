// UDP discovery end to end, inside namespaces of the test: the peer tracer's scanner broadcasts
// its query on this device's veth link, a python3 receiver in the next namespace reads it with
// struct and answers with datagrams it builds from the answer table, and the tracer reports
// what it takes with event 1 on the scanner thread.
#include "LanDomain/PMLanScanner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/PMLanDomainConfiguration.h"
#include "LanDomain/PMLanPeerTracer.h"
#include "RERireza/BelongingsScanObserver.h"
#include "base/threadregistry.h"
#include "common/NotificationManager.h"
#include "tests/LanDomain/LanDiscoveryTestSupport.h"
#include "tests/support/rerireza/LanStackSupport.h"

namespace pm_lan_scanner_test {

using discoverytest::Clock;
using discoverytest::CountThreads;
using discoverytest::FakeLanDomain;
using discoverytest::kWaitMs;
using discoverytest::MsSince;
using discoverytest::Report;
using discoverytest::ReportLog;

void PostConfig(const std::string& key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

// The query of "Brannock-6" logged in as alice/secret (SHA-1 of "secret"), device id 6, with
// the extended answer asked for, 192 bytes from 192.168.7.23, under each selector.
std::string QueryLine(int count, int type, int protocol) {
  return "query " + std::to_string(count) + " 192 " + std::to_string(type) + " 188 " +
         std::to_string(protocol) +
         " Brannock-6 alice e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4 6 1 192.168.7.23";
}

std::vector<std::string> Names(const std::vector<Report>& reports) {
  std::vector<std::string> names;
  for (const Report& r : reports)
    names.push_back(r.record.PeerName);
  return names;
}

const Report* Find(const std::vector<Report>& reports, const std::string& name) {
  return discoverytest::FindReport(reports,
                                   [&](const Report& r) { return r.record.PeerName == name; });
}

class UdpDiscoveryTest : public discoverytest::LinkedNamespacesTest {
 protected:
  void SetUpPeers() override {
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*peers_, "rx0", "192.168.7.77/24"));
    ASSERT_TRUE(script_.ok());
  }
  void TearDown() override { PostConfig(PM_LANDOMAIN_CONFIG_ADV_PROTOCOL, PMObj(0)); }

  // A receiver in the peers' namespace that answers each query with |answers|.
  void StartReceiver(const std::vector<std::string>& answers) {
    receiver_.reset();  // one receiver at a time on the query port
    receiver_ = discoverytest::StartUdpService(peers_.get(), python_, &script_, answers);
    ASSERT_TRUE(receiver_);
  }
  // The receiver's next line that begins with "query".
  std::string NextQuery() {
    std::string line;
    while (receiver_->ReadLine(&line, kWaitMs)) {
      if (line.compare(0, 5, "query") == 0)
        return line;
    }
    return "";
  }

  pmtest::TempFile script_{discoverytest::kUdpService};
  std::unique_ptr<pmtest::ChildProcess> receiver_;
};

// Under each protocol selector the scanner takes only the answers it should, in the order they
// came: the last answer ("M") is always taken, so once it is reported every answer before it has
// been judged. Own answers ("Brannock-6", this device's name without its line break) and type-2
// answers with version 0 are dropped; the interface address replaces the sender; a 300-byte
// datagram keeps its first 192 bytes; an 80-byte one reads zero beyond.
TEST_F(UdpDiscoveryTest, AnswersTakenUnderEachProtocolSelector) {
  const std::string d32(32, 'D');
  const struct {
    int selector;
    std::vector<std::string> answers;
    std::vector<std::string> reported;
    int query_type;
    int query_protocol;
  } cases[] = {
      {1,
       {"0:A0:5:1:-:176", "2:V0:0:0:-:176", "2:Brannock-6:5:1:-:176", "2:IF:5:1:10.0.0.7:176",
        "2:Big:5:1:-:300:" + d32, "2:Basic2:0:0:-:80", "2:M:5:1:-:176"},
       {"IF", "Big", "M"},
       3,
       2},
      {0,
       {"2:Two:5:1:-:176", "0:Basic:0:0:-:80", "0:Zero:0:0:-:176", "0:Brannock-6:5:1:-:176",
        "0:M:5:1:-:176"},
       {"Basic", "Zero", "M"},
       1,
       1},
      {0x10001,
       {"0:T0:5:1:-:176", "2:T2:5:1:-:176", "7:T7:5:1:-:176", "7:V0:0:0:-:176", "2:M:5:1:-:176"},
       {"T0", "T2", "T7", "M"},
       3,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    PostConfig(PM_LANDOMAIN_CONFIG_ADV_PROTOCOL, PMObj(c.selector));
    ASSERT_NO_FATAL_FAILURE(StartReceiver(c.answers));
    std::vector<Report> reports;
    double first_report_ms = 0;
    device_->RunInside([&] {
      PMLanPeerTracer tracer(&domain_, 5000);
      ASSERT_TRUE(tracer.Init());
      ReportLog log(&tracer);
      ASSERT_TRUE(tracer.StartScan());
      EXPECT_TRUE(log.WaitForPeer("M"));
      tracer.StopScan();
      reports = log.reports();
      if (!reports.empty())
        first_report_ms = reports.front().at_ms;
    });
    EXPECT_EQ(QueryLine(1, c.query_type, c.query_protocol), NextQuery());
    EXPECT_EQ(c.reported, Names(reports));
    for (const Report& r : reports) {
      SCOPED_TRACE(r.record.PeerName);
      EXPECT_EQ(BELONGINGS_SCAN_FOUND_BY_UDP, r.event);
      EXPECT_TRUE(r.on_scanner);
      EXPECT_EQ(&domain_, r.domain);
      EXPECT_EQ(&domain_, r.record.Domain);
      EXPECT_EQ(1, r.record.Valid);
      EXPECT_EQ(1u, r.record.State);
      EXPECT_EQ(1u, r.record.Source);
      EXPECT_EQ(6618u, r.record.Port);
      EXPECT_EQ(6u, r.record.DeviceID);
      EXPECT_EQ(0x1807u, r.record.SupportFeatures);
      EXPECT_EQ(3, r.record.Attribute);
      EXPECT_EQ(r.record.PeerName == "IF" ? "10.0.0.7" : "192.168.7.77", r.record.IP);
    }
    if (c.selector == 1) {
      // The time from StartScan to the first event 1, with the receiver in the next namespace.
      printf("benchmark: StartScan to the first event 1: %.1f ms\n", first_report_ms);
      const Report* m = Find(reports, "M");
      ASSERT_TRUE(m);
      EXPECT_EQ(0x50001u, m->record.Version);
      EXPECT_EQ("1.0.7", m->record.DisplayVersionNumber);
      ASSERT_EQ(16u, m->record.PeerUIDLength);
      EXPECT_EQ(0x10, m->record.PeerUID[0]);
      ASSERT_EQ(6u, m->record.MACAddressLength);
      EXPECT_EQ(0x02, m->record.MACAddress[0]);
      EXPECT_EQ(0x55, m->record.MACAddress[5]);
      // Bytes 144 to 191 of a 300-byte datagram: the 32-byte display version and 15 'x', the
      // 192nd byte standing for the text's end.
      const Report* big = Find(reports, "Big");
      ASSERT_TRUE(big);
      EXPECT_EQ(d32 + std::string(15, 'x'), big->record.DisplayVersionNumber);
    }
    if (c.selector == 0) {
      const Report* basic = Find(reports, "Basic");
      ASSERT_TRUE(basic);
      EXPECT_EQ(1u, basic->record.Version);  // type 0: version 1 whatever bytes 100 and 101
      EXPECT_EQ("", basic->record.DisplayVersionNumber);
      ASSERT_EQ(16u, basic->record.PeerUIDLength);
      EXPECT_EQ(0, basic->record.PeerUID[0]);
      ASSERT_EQ(6u, basic->record.MACAddressLength);
      EXPECT_EQ(0, basic->record.MACAddress[0]);
    }
    if (c.selector == 0x10001) {
      EXPECT_EQ(1u, Find(reports, "T0")->record.Version);
      EXPECT_EQ(0x50001u, Find(reports, "T7")->record.Version);
    }
  }
}

// A peer that keeps answering is reported again after every query, one query per interval.
TEST_F(UdpDiscoveryTest, AnsweringPeerIsReportedEveryInterval) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"0:M:5:1:-:176"}));
  device_->RunInside([&] {
    PMLanPeerTracer tracer(&domain_, 5000);
    tracer.SetScanInterval(100);
    ReportLog log(&tracer);
    ASSERT_TRUE(tracer.StartScan());
    EXPECT_TRUE(log.WaitForPeer("M", 3));
    tracer.StopScan();
    EXPECT_GE(log.reports().size(), 3u);
  });
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(QueryLine(i, 1, 1), NextQuery());
}

// A change of the selector reaches the answers at once and the queries only with the next
// scanner: from 1 to 0 while the scanner runs, its queries keep type 3, but answers of type 0
// are taken from then on and answers of type 2 dropped.
TEST_F(UdpDiscoveryTest, SelectorChangeReachesAnswersNotQueries) {
  PostConfig(PM_LANDOMAIN_CONFIG_ADV_PROTOCOL, PMObj(1));
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"2:Two:5:1:-:176", "0:Zero:5:1:-:176"}));
  device_->RunInside([&] {
    PMLanPeerTracer tracer(&domain_, 5000);
    tracer.SetScanInterval(100);
    ReportLog log(&tracer);
    ASSERT_TRUE(tracer.StartScan());
    ASSERT_TRUE(log.WaitForPeer("Two"));
    PostConfig(PM_LANDOMAIN_CONFIG_ADV_PROTOCOL, PMObj(0));
    // The first "Zero" may come in the round of the change; after it, whole rounds only.
    ASSERT_TRUE(log.WaitForPeer("Zero", 3));
    tracer.StopScan();
    const std::vector<std::string> names = Names(log.reports());
    size_t first_zero = 0;
    while (names[first_zero] != "Zero")
      ++first_zero;
    for (size_t i = first_zero; i < names.size(); ++i)
      EXPECT_EQ("Zero", names[i]) << i;
  });
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(QueryLine(i, 3, 2), NextQuery());
}

// StartScan twice gives one scanner; StopScan ends it and a second StopScan does nothing; a
// later StartScan makes a new one that answers are reported through.
TEST_F(UdpDiscoveryTest, OneScannerAtATime) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"0:M:5:1:-:176"}));
  device_->RunInside([&] {
    PMLanPeerTracer tracer(&domain_, 5000);
    ReportLog log(&tracer);
    const int before = talk_base::RunningOwnThreads();
    ASSERT_TRUE(tracer.StartScan());
    ASSERT_TRUE(tracer.StartScan());
    EXPECT_EQ(before + 1, talk_base::RunningOwnThreads());
    EXPECT_TRUE(log.WaitForPeer("M", 1));
    tracer.StopScan();
    tracer.StopScan();
    ASSERT_TRUE(tracer.StartScan());
    EXPECT_TRUE(log.WaitForPeer("M", 2));
  });
  EXPECT_EQ(QueryLine(1, 1, 1), NextQuery());
  EXPECT_EQ(QueryLine(2, 1, 1), NextQuery());
}

// A report handler may stop the scan: the scanner is inside its own read event then, so its loop
// is ended there and the scanner freed later from another thread; a new scan reports again.
TEST_F(UdpDiscoveryTest, ReportHandlerMayStopTheScan) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"0:M:5:1:-:176"}));
  struct Stopper : public sigslot::has_slots<sigslot::multi_threaded_local> {
    PMLanPeerTracer* tracer = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    int stops = 0;
    void On(PMLiveDomain*, int, BelongingsRecord&) {
      tracer->StopScan();
      std::lock_guard<std::mutex> lock(mutex);
      ++stops;
      changed.notify_all();
    }
    bool WaitForStops(int n) {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, std::chrono::milliseconds(discoverytest::kWaitMs),
                              [&] { return stops >= n; });
    }
  };
  device_->RunInside([&] {
    PMLanPeerTracer tracer(&domain_, 5000);
    tracer.SetScanInterval(100);
    const int before = talk_base::RunningOwnThreads();
    Stopper stopper;
    stopper.tracer = &tracer;
    tracer.SignalStatusReport.connect(&stopper, &Stopper::On);
    ASSERT_TRUE(tracer.StartScan());
    ASSERT_TRUE(stopper.WaitForStops(1));
    ASSERT_TRUE(tracer.StartScan());
    ASSERT_TRUE(stopper.WaitForStops(2));
    tracer.StopScan();
    // Both scanners stopped from their reports are gone.
    EXPECT_EQ(before, talk_base::RunningOwnThreads());
  });
}

// While another socket holds the answer port without address reuse the scanner cannot bind:
// StartScan fails and keeps no scanner; once the port is free the next StartScan succeeds.
TEST_F(UdpDiscoveryTest, StartScanFailsWhileTheAnswerPortIsTakenAndTriesAgain) {
  device_->RunInside([&] {
    const int blocker = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(6619);
    ASSERT_EQ(0, bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    PMLanPeerTracer tracer(&domain_, 5000);
    const int before = talk_base::RunningOwnThreads();
    EXPECT_FALSE(tracer.StartScan());
    EXPECT_EQ(before, talk_base::RunningOwnThreads());
    close(blocker);
    EXPECT_TRUE(tracer.StartScan());
    EXPECT_EQ(before + 1, talk_base::RunningOwnThreads());
  });
}

}  // namespace pm_lan_scanner_test
