// The UDP tracer's single TCP probe, against a python3 probe service on 127.0.0.1 reached
// through the domain's authentication channel: which answers complete the record, that a
// failure leaves it alone, and that each wait is bounded by 10 seconds (not 10000).
#include "LanDomain/PMLanPeerTracer.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/LanDomain/LanDiscoveryTestSupport.h"

namespace pm_lan_peer_tracer_test {

using discoverytest::FakeLanDomain;
using discoverytest::ProbeService;
using discoverytest::SocketCallRecorder;

class DirectProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DISCOVERY_FIND_PYTHON_OR_SKIP(python_);
    domain_.Login("alice", "secret");
  }

  // A probe service in |mode|, and a record that points at it.
  void Serve(const std::string& mode) {
    service_.reset(new ProbeService);
    ASSERT_TRUE(
        discoverytest::StartProbeService(service_.get(), nullptr, python_, "127.0.0.1", 0, mode));
    peer_ = BelongingsRecord();
    peer_.IP = "127.0.0.1";
    peer_.Port = static_cast<uint32_t>(service_->port);
    peer_.PeerName = "as the application knew it";
  }

  std::string python_;
  discoverytest::ScopedBoard board_;
  FakeLanDomain domain_;
  std::unique_ptr<ProbeService> service_;
  BelongingsRecord peer_;
};

TEST_F(DirectProbeTest, AnsweringPeerCompletesTheRecord) {
  ASSERT_NO_FATAL_FAILURE(Serve("slowxml"));
  PMLanPeerTracer tracer(&domain_, 5000);
  SocketCallRecorder calls;
  ASSERT_TRUE(tracer.DirectProbe(peer_));
  EXPECT_EQ("Receiver-77", peer_.PeerName);
  EXPECT_EQ(6u, peer_.DeviceID);
  EXPECT_EQ(0x50001u, peer_.Version);
  EXPECT_EQ(1, peer_.Valid);
  EXPECT_EQ(1u, peer_.Source);
  EXPECT_EQ(1u, peer_.State);
  ASSERT_EQ(16u, peer_.PeerUIDLength);
  EXPECT_EQ(0x1f, peer_.PeerUID[15]);
  // Where the peer is reached and through which domain stay as they were.
  EXPECT_EQ("127.0.0.1", peer_.IP);
  EXPECT_EQ(static_cast<uint32_t>(service_->port), peer_.Port);
  EXPECT_EQ(nullptr, peer_.Domain);
  // The peer waited 0.3 s before it answered: the read waited, for at most 10 s.
  const std::vector<long> waits = calls.select_seconds();
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(10, *std::max_element(waits.begin(), waits.end()));
  std::vector<std::string> lines;
  ASSERT_TRUE(
      service_->ReadUntil([](const std::string& l) { return l.rfind("probe", 0) == 0; }, &lines));
  EXPECT_EQ(
      "probe 127.0.0.1 13 2.1 PMMsg/2.0 Brannock-6 alice 5ebe2294ecd0e0f08eab7690d2a6ee69 1536",
      lines.back());
}

// A JSON answer is read as the sweep reads it.
TEST_F(DirectProbeTest, JsonAnswerCompletesTheRecord) {
  ASSERT_NO_FATAL_FAILURE(Serve("json"));
  PMLanPeerTracer tracer(&domain_, 5000);
  ASSERT_TRUE(tracer.DirectProbe(peer_));
  EXPECT_EQ("Json-Rx", peer_.PeerName);
  EXPECT_EQ(3u, peer_.Source);
  EXPECT_EQ(0u, peer_.PeerUIDLength);
}

// Every failure is false and leaves the record as it was: an answer that does not decode, no
// body, a peer that closes without answering.
TEST_F(DirectProbeTest, FailedProbesLeaveTheRecordAlone) {
  for (const char* mode : {"badxml", "badjson", "empty", "close"}) {
    SCOPED_TRACE(mode);
    ASSERT_NO_FATAL_FAILURE(Serve(mode));
    PMLanPeerTracer tracer(&domain_, 5000);
    EXPECT_FALSE(tracer.DirectProbe(peer_));
    EXPECT_EQ("as the application knew it", peer_.PeerName);
    EXPECT_EQ(0, peer_.Valid);
    EXPECT_EQ(0u, peer_.PeerUIDLength);
  }
}

// Without an address nothing is tried; without a channel the probe fails.
TEST_F(DirectProbeTest, NoAddressOrNoChannelFails) {
  PMLanPeerTracer tracer(&domain_, 5000);
  BelongingsRecord empty;
  EXPECT_FALSE(tracer.DirectProbe(empty));
  EXPECT_EQ(0, domain_.channels_asked);
  ASSERT_NO_FATAL_FAILURE(Serve("xml"));
  domain_.refuse_channels = true;
  EXPECT_FALSE(tracer.DirectProbe(peer_));
  EXPECT_EQ(1, domain_.channels_asked);
  EXPECT_EQ("as the application knew it", peer_.PeerName);
}

}  // namespace pm_lan_peer_tracer_test
