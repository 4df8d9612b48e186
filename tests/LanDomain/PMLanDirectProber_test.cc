// One probe thread of the subnet sweep against a python3 probe service on 127.0.0.1: what the
// challenge says as xml.etree reads it, which answers make a found peer, the time-outs, and a
// Stop that ends a probe stuck on a silent peer at once.
#include "LanDomain/PMLanDirectProber.h"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/LanAdvQuery.h"
#include "tests/LanDomain/LanDiscoveryTestSupport.h"

namespace pm_lan_direct_prober_test {

using discoverytest::Clock;
using discoverytest::kWaitMs;
using discoverytest::MsSince;
using discoverytest::ProbeService;

// The results of one prober, on the test's thread.
class Results : public sigslot::has_slots<> {
 public:
  void On(PMLanDirectProber*, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(result);
    changed_.notify_all();
  }
  // The |n|-th result (from 1), waiting at most |ms|; -1 when none came.
  int Wait(size_t n, int ms = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return values_.size() >= n; }))
      return -1;
    return values_[n - 1];
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> values_;
};

// The probe request of "Brannock-6" (device id 6) logged in as alice/secret, to |port|.
std::shared_ptr<const PMLanProbeRequest> Request(int port) {
  LanAdvQueryInfo info;
  info.host_name = "Brannock-6\n";
  info.user_name = "alice";
  info.password = "secret";
  info.device_id = 6;
  std::shared_ptr<PMLanProbeRequest> request(new PMLanProbeRequest);
  size_t len = 0;
  unsigned char* packet = LanAdvQuery::BuildProbeRequest(info, &len);
  request->packet.assign(packet, packet + len);
  std::free(packet);
  request->port = static_cast<uint32_t>(port);
  return request;
}

class ProberTest : public ::testing::Test {
 protected:
  // A prober with |timeout_ms| aimed at a fresh probe service in |mode|, started.
  void Begin(const std::string& mode, int timeout_ms) {
    prober_.reset();
    results_.reset(new Results);
    service_.reset(new ProbeService);
    ASSERT_TRUE(
        discoverytest::StartProbeService(service_.get(), nullptr, python_, "127.0.0.1", 0, mode));
    prober_.reset(new PMLanDirectProber(nullptr));
    prober_->SignalProbeDone.connect(results_.get(), &Results::On);
    prober_->Init(timeout_ms, Request(service_->port));
    ASSERT_TRUE(prober_->Start());
  }
  void Probe(const std::string& ip = "127.0.0.1") {
    BelongingsRecord record;
    record.IP = ip;
    record.Port = 1;  // replaced by the probe port
    prober_->DirectProbe(record);
  }
  std::vector<std::string> ServiceLines(const std::string& until) {
    std::vector<std::string> lines;
    EXPECT_TRUE(service_->ReadUntil(
        [&](const std::string& l) { return l.compare(0, until.size(), until) == 0; }, &lines));
    return lines;
  }

  void SetUp() override { DISCOVERY_FIND_PYTHON_OR_SKIP(python_); }

  std::string python_;
  std::unique_ptr<ProbeService> service_;
  std::unique_ptr<Results> results_;
  std::unique_ptr<PMLanDirectProber> prober_;
};

// The challenge as python3 reads it: header type 13 with this device's protocol version, a
// "PMMsg" 2.0 document with the host name without its line break, the user, the MD5 text of
// the password and the device id with its bytes exchanged (6 gives 1536).
TEST_F(ProberTest, FoundPeerFillsTheRecordAndTheChallengeReadsRight) {
  ASSERT_NO_FATAL_FAILURE(Begin("xml", 6000));
  Probe();
  ASSERT_EQ(1, results_->Wait(1));
  const std::vector<std::string> lines = ServiceLines("probe");
  EXPECT_EQ(
      "probe 127.0.0.1 13 2.1 PMMsg/2.0 Brannock-6 alice 5ebe2294ecd0e0f08eab7690d2a6ee69 1536",
      lines.back());
  BelongingsRecord& r = prober_->record();
  EXPECT_EQ("127.0.0.1", r.IP);
  EXPECT_EQ(static_cast<uint32_t>(service_->port), r.Port);
  EXPECT_EQ("Receiver-77", r.PeerName);
  EXPECT_EQ(6u, r.DeviceID);
  EXPECT_EQ(0x50001u, r.Version);
  EXPECT_EQ(0x1807u, r.SupportFeatures);
  EXPECT_EQ(1u, r.Source);
  EXPECT_EQ(3, r.Attribute);
  EXPECT_EQ("1.0.7", r.DisplayVersionNumber);
  ASSERT_EQ(16u, r.PeerUIDLength);
  EXPECT_EQ(0x10, r.PeerUID[0]);
  EXPECT_EQ(0x1f, r.PeerUID[15]);
  ASSERT_EQ(6u, r.MACAddressLength);
  EXPECT_EQ(0x55, r.MACAddress[5]);

  // The prober takes the next host: a second probe of the same service.
  Probe();
  EXPECT_EQ(1, results_->Wait(2));
}

// Only an answer that decodes names a peer; the record is then filled, else left alone.
TEST_F(ProberTest, AnswersThatDoNotDecodeAreNoPeer) {
  const struct {
    const char* mode;
    int result;
    const char* name;
    uint32_t source;
  } cases[] = {
      {"json", 1, "Json-Rx", 3},
      {"badxml", 0, "", 0},   // a document without a response
      {"badjson", 0, "", 0},  // type 18 that is not JSON
      {"empty", 0, "", 0},    // a header without a body
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_NO_FATAL_FAILURE(Begin(c.mode, 6000));
    Probe();
    EXPECT_EQ(c.result, results_->Wait(1));
    const BelongingsRecord& r = prober_->record();
    EXPECT_EQ(c.name, r.PeerName);
    EXPECT_EQ(c.source, r.Source);
    EXPECT_EQ(c.result, r.Valid);
    if (c.result) {
      EXPECT_EQ(0u, r.PeerUIDLength);
      EXPECT_EQ(9u, r.DeviceID);
      EXPECT_EQ(0x40002u, r.Version);
      ASSERT_EQ(6u, r.MACAddressLength);
      EXPECT_EQ(6, r.MACAddress[5]);
    }
  }
}

// A peer that sends a header and no body is given up after the probe time-out.
TEST_F(ProberTest, HeaderWithoutBodyFailsAfterTheTimeout) {
  ASSERT_NO_FATAL_FAILURE(Begin("headeronly", 300));
  const Clock::time_point start = Clock::now();
  Probe();
  EXPECT_EQ(0, results_->Wait(1));
  EXPECT_GE(MsSince(start), 250);
  EXPECT_EQ("", prober_->record().PeerName);
}

// With a negative time-out the prober connects but sends nothing; a refused host fails.
TEST_F(ProberTest, NegativeTimeoutSendsNothingAndRefusedHostFails) {
  ASSERT_NO_FATAL_FAILURE(Begin("xml", -1));
  Probe();
  EXPECT_EQ(0, results_->Wait(1));
  const std::vector<std::string> lines = ServiceLines("eof");
  EXPECT_EQ(2u, lines.size());  // accepted, eof: no request came

  // Nothing listens on the service's port once it is gone.
  service_->child->Wait(0);
  Probe();
  EXPECT_EQ(0, results_->Wait(2));
}

// Stop ends a probe that waits on a silent peer at once, long before its time-out, and its
// result is still reported.
TEST_F(ProberTest, StopEndsAProbeOnASilentPeerAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Begin("silent", 60000));
  Probe();
  ServiceLines("accepted");
  const Clock::time_point start = Clock::now();
  prober_->Stop();
  EXPECT_LT(MsSince(start), kWaitMs);
  EXPECT_EQ(1u, results_->count());
  EXPECT_EQ(0, results_->Wait(1));
  // A probe handed over after the stop never begins and reports nothing.
  Probe();
  prober_.reset();
  EXPECT_EQ(1u, results_->count());
}

}  // namespace pm_lan_direct_prober_test
