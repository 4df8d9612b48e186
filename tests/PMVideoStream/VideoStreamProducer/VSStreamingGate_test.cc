// The streaming gate's pace control and geometry over a loopback LAN stream: the words a receiver
// sends, what the gate announces for them, the configuration it adopts, and how a blocked pace
// read ends.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/NotificationManager.h"
#include "tests/support/videostream/GateTestSupport.h"

using gatetest::Boards;
using gatetest::GateRecorder;
using gatetest::Link;

namespace vs_streaming_gate_test {

struct Announcement {
  uint32_t flags;
  uint32_t width;
  uint32_t height;
};

bool operator==(const Announcement& a, const Announcement& b) {
  return a.flags == b.flags && a.width == b.width && a.height == b.height;
}

std::ostream& operator<<(std::ostream& os, const Announcement& a) {
  return os << "{flags " << a.flags << ", " << a.width << "x" << a.height << "}";
}

// A gate over one video channel that also carries the pace words, as on the LAN hub.
class GateTest : public ::testing::Test {
 protected:
  void MakeGate(bool withPace = true) {
    hub_.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, video_.stream.get());
    if (withPace)
      hub_.Set(PMSTREAM_TYPE_PACE_CONTROL, video_.stream.get());
    gate_.reset(new VSStreamingGate());
    ASSERT_TRUE(gate_->Init(true, true));
    gate_->AddStreamHub(&hub_);
    recorder_.Attach(gate_.get());
  }
  std::vector<Announcement> Announced() const {
    std::vector<Announcement> out;
    for (const VSScaleInfo& info : recorder_.announcements)
      out.push_back({info.flags, info.dstWidth, info.dstHeight});
    return out;
  }
  // Sends |words| and runs GateControl once per word.
  void Pace(const std::vector<uint32_t>& words) {
    for (uint32_t w : words)
      video_.WriteWord(w);
    for (size_t i = 0; i < words.size(); ++i)
      ASSERT_TRUE(gate_->GateControl()) << "call " << i;
  }

  // Puts a new gate over the same channels and expects its first pace read to wait until the peer
  // sends a word, not to end at once on something the old gate left behind.
  void ExpectANewGateWaitsForThePeer() {
    gate_.reset(new VSStreamingGate());
    ASSERT_TRUE(gate_->Init(true, true));
    gate_->AddStreamHub(&hub_);
    gatetest::SendSeam seam;
    talk_base::Event waiting(false, false);
    seam.WatchReadWait(video_.local, &waiting);
    std::thread receiver([&] {
      ASSERT_TRUE(waiting.Wait(sockettest::kEventTimeoutMs));
      video_.WriteWord(0x66180001);
    });
    EXPECT_TRUE(gate_->GateControl());
    receiver.join();
    seam.WatchReadWait(-1, nullptr);
  }

  PMSocketManager manager_;
  Link video_{&manager_};
  Boards boards_{1920, 1080};
  pmtest::MapStreamHub hub_;
  GateRecorder recorder_;
  std::unique_ptr<VSStreamingGate> gate_;
};

TEST_F(GateTest, PaceWordsAndTheirAnnouncements) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    std::vector<Announcement> announced;
  };
  const std::vector<Case> cases = {
      {"first call with a scale word announces once", {0x66180012}, {{3, 1280, 720}}},
      {"first call without one announces flags 1", {0x66180001}, {{1, 1920, 1080}}},
      {"1.5", {0x66180001, 0x66180012}, {{1, 1920, 1080}, {3, 1280, 720}}},
      {"2.0", {0x66180001, 0x66180013}, {{1, 1920, 1080}, {3, 960, 540}}},
      {"1.0 restores",
       {0x66180001, 0x66180012, 0x66180011},
       {{1, 1920, 1080}, {3, 1280, 720}, {3, 1920, 1080}}},
      {"another word above the scale base keeps the factor",
       {0x66180001, 0x66180013, 0x66180014},
       {{1, 1920, 1080}, {3, 960, 540}, {3, 960, 540}}},
      {"key frame on the first call", {0x66180002}, {{1, 1920, 1080}, {4, 1920, 1080}}},
      {"key frame later", {0x66180001, 0x66180002}, {{1, 1920, 1080}, {4, 1920, 1080}}},
      {"words that change nothing",
       {0x66180001, 0xDEADBEAF, 0x66180000, 0x66180001, 0x66180010},
       {{1, 1920, 1080}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder_.announcements.clear();
    MakeGate();
    Pace(c.words);
    EXPECT_EQ(c.announced, Announced());
  }
  EXPECT_EQ(1.0f, gate_->GetScaleInfo().scale);
  EXPECT_EQ(32u, gate_->GetScaleInfo().boardWord);
}

TEST_F(GateTest, HeadingVideoFrameModeSkipsTwoReads) {
  boards_.feature.HeadingVideoFrame = 1;
  MakeGate();
  video_.WriteWord(0x66180001);
  video_.WriteWord(0x66180002);
  video_.WriteWord(0x66180013);
  // The first call reads; the next two release their frames without reading (the key-frame word
  // stays queued); every later call reads one word.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(gate_->GateControl()) << i;
  EXPECT_EQ((std::vector<Announcement>{{1, 1920, 1080}, {4, 1920, 1080}, {3, 960, 540}}),
            Announced());
}

TEST_F(GateTest, WithoutAPaceStreamEveryCallPasses) {
  MakeGate(false);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(gate_->GateControl());
  EXPECT_EQ((std::vector<Announcement>{{1, 1920, 1080}}), Announced());
}

TEST_F(GateTest, WhicheverRunsFirstAnnounces) {
  MakeGate();
  EXPECT_TRUE(gate_->BypassGateControl());
  EXPECT_TRUE(gate_->BypassGateControl());
  unsigned int word = 7;
  EXPECT_EQ(-1, gate_->ReadPaceControlMsg(word));  // no byte-rate stream
  EXPECT_EQ(0u, word);
  Pace({0x66180000});
  EXPECT_EQ((std::vector<Announcement>{{1, 1920, 1080}}), Announced());
}

// A pace read waits without limit; another thread ends it: AbortWait and Close make GateControl
// fail (the producer's stop), a hold-on counts as a read that timed out and releases the frame.
TEST_F(GateTest, ABlockedPaceReadEndsFromAnotherThread) {
  struct Case {
    const char* what;
    std::function<void(PMLanStream*)> act;
    bool result;
  };
  const std::vector<Case> cases = {
      {"AbortWait", [](PMLanStream* s) { s->AbortWait(); }, false},
      {"Close", [](PMLanStream* s) { s->Close(); }, false},
      {"HoldOn", [](PMLanStream* s) { s->HoldOn(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder_.announcements.clear();
    Link link(&manager_);
    hub_.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, link.stream.get());
    hub_.Set(PMSTREAM_TYPE_PACE_CONTROL, link.stream.get());
    VSStreamingGate gate;
    ASSERT_TRUE(gate.Init(true, true));
    gate.AddStreamHub(&hub_);
    recorder_.Attach(&gate);
    gatetest::SendSeam seam;
    talk_base::Event waiting(false, false);
    seam.WatchReadWait(link.local, &waiting);
    std::thread other([&] {
      ASSERT_TRUE(waiting.Wait(sockettest::kEventTimeoutMs));
      c.act(link.stream.get());
    });
    EXPECT_EQ(c.result, gate.GateControl());
    other.join();
    seam.WatchReadWait(-1, nullptr);
    // Only a released frame announces.
    EXPECT_EQ(c.result ? 1u : 0u, recorder_.announcements.size());
    link.stream->Continue();
  }
}

// A producer restarted over the same channels: the old gate's abort comes while no pace read is
// under way (its reader waits for a picture), and must leave nothing on the channel that would end
// the new gate's first wait as if it had been stopped.
TEST_F(GateTest, AnAbortWithoutAReadLeavesTheChannelToTheNextGate) {
  MakeGate();
  gate_->AbortPaceControlWait();
  EXPECT_FALSE(gate_->GateControl());  // the aborted gate reads no more
  ExpectANewGateWaitsForThePeer();
}

// The same over a stream mode change: the change holds the channel on while the old gate reads
// no pace word, stops the producer, and lets the channel go on. The hold's wake-up, which no read
// took, must not end the new gate's first wait as if the channel were still held.
TEST_F(GateTest, AHoldOnWithoutAReadLeavesTheChannelToTheNextGate) {
  MakeGate();
  video_.stream->HoldOn();
  gate_->AbortPaceControlWait();
  video_.stream->Continue();
  ExpectANewGateWaitsForThePeer();
}

TEST_F(GateTest, APeerThatClosesFailsThePaceRead) {
  MakeGate();
  video_.WriteWord(0x66180001);
  EXPECT_TRUE(gate_->GateControl());
  video_.ClosePeer();
  EXPECT_FALSE(gate_->GateControl());
}

TEST_F(GateTest, AWordSplitAcrossReadsStaysWhole) {
  MakeGate();
  const uint8_t word[4] = {0x12, 0x00, 0x18, 0x66};  // 0x66180012
  std::thread peer([&] {
    sockettest::WriteAll(video_.peer, word, 1);
    sockettest::WriteAll(video_.peer, word + 1, 3);
  });
  EXPECT_TRUE(gate_->GateControl());
  peer.join();
  EXPECT_EQ((std::vector<Announcement>{{3, 1280, 720}}), Announced());
}

// The video configuration packet: sent before the first frame when the feature has the property
// (whatever its value), and after a display reconfiguration that changes the size, with the size
// taken from the map (a missing key counts as 0).
TEST_F(GateTest, VideoConfigurationPackets) {
  boards_.sheet()->SetProperty("PM_VS_CONFIG_SendVideoConfigAtStart", PMObj(false));
  MakeGate(false);
  const std::string payload = gatetest::Payload(100);
  VideoPackage frame = gatetest::VideoFrame(payload, 2000);
  gate_->OnDataReady(VS_MEDIA_VIDEO, &frame);
  gate_->OnDataReady(VS_MEDIA_VIDEO, &frame);
  std::string bytes = video_.Read(40 + 2 * (8 + payload.size()));
  VSVideoConfig config = {};
  ASSERT_TRUE(VSReadVideoConfigPacket(reinterpret_cast<const uint8_t*>(bytes.data()), &config));
  EXPECT_EQ(1920u, config.width);
  EXPECT_EQ(1080u, config.height);
  EXPECT_EQ(100u, VSReadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + 40));
  EXPECT_EQ(100u, VSReadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + 148));

  PMDictionary widthOnly;
  widthOnly["PM_VS_CONFIG_VideoWidth"] = PMObj(1280u);
  PMDictionary same;
  same["PM_VS_CONFIG_VideoWidth"] = PMObj(1920u);
  EXPECT_TRUE(gate_->IsCurrentConfig(same));
  EXPECT_FALSE(gate_->IsCurrentConfig(widthOnly));
  EXPECT_TRUE(gate_->CanAdoptConfig(widthOnly));
  EXPECT_TRUE(gate_->AdoptConfig(widthOnly));
  EXPECT_TRUE(gate_->IsCurrentConfig(widthOnly));
  EXPECT_EQ(0u, gate_->GetScaleInfo().srcHeight);
  EXPECT_EQ(1280u, gate_->GetScaleInfo().dstWidth);
  gate_->OnDataReady(VS_MEDIA_VIDEO, &frame);
  bytes = video_.Read(40 + 8 + payload.size());
  ASSERT_TRUE(VSReadVideoConfigPacket(reinterpret_cast<const uint8_t*>(bytes.data()), &config));
  EXPECT_EQ(1280u, config.width);
  EXPECT_EQ(0u, config.height);
  // The same size again changes nothing and sends no packet.
  EXPECT_TRUE(gate_->AdoptConfig(widthOnly));
  gate_->OnDataReady(VS_MEDIA_VIDEO, &frame);
  bytes = video_.Read(8 + payload.size());
  EXPECT_EQ(100u, VSReadLE32(reinterpret_cast<const uint8_t*>(bytes.data())));
}

// The source size: the feature's video size, replaced by the feature's own configured size, or
// capped for high-resolution sources when the cap is on and both of its values are smaller.
TEST(GateInitTest, SourceSize) {
  NotificationManager* notices = NotificationManager::GetNotificationManager();
  auto post = [&](const char* key, const PMObj& value) {
    PMDictionary payload;
    payload["VALUE"] = value;
    notices->PostNotification(key, &payload);
  };
  struct Case {
    const char* what;
    uint32_t featureW, featureH;
    bool sheetSize;
    bool cap;
    uint32_t width, height;
  };
  const std::vector<Case> cases = {
      {"feature size", 3840, 2160, false, false, 3840, 2160},
      {"capped", 3840, 2160, false, true, 1920, 1080},
      {"not capped when one side is within", 3840, 1080, false, true, 3840, 1080},
      {"the feature's configured size wins", 3840, 2160, true, true, 1280, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Boards boards(c.featureW, c.featureH);
    if (c.sheetSize) {
      boards.sheet()->SetProperty("PM_VS_CONFIG_VideoWidth", PMObj(1280u));
      boards.sheet()->SetProperty("PM_VS_CONFIG_VideoHeight", PMObj(720u));
    }
    post("PM_VS_Scale_Down_HiDPI", PMObj(c.cap));
    VSStreamingGate gate;
    ASSERT_TRUE(gate.Init());
    EXPECT_EQ(c.width, gate.GetScaleInfo().srcWidth);
    EXPECT_EQ(c.height, gate.GetScaleInfo().srcHeight);
    EXPECT_EQ(c.width, gate.GetScaleInfo().dstWidth);
  }
  post("PM_VS_Scale_Down_HiDPI", PMObj(false));
}

TEST(GateInitTest, WithoutABoardInitFails) {
  VSStreamingGate gate;
  EXPECT_FALSE(gate.Init(true, true));
  VSBulletinBoard board;  // no feature board
  FacilityManager::GetFacilityManager()->RegisterThreadFacility(kVSBulletinBoardFacility, &board);
  EXPECT_FALSE(gate.Init());
  FacilityManager::GetFacilityManager()->UnregisterThreadFacility(kVSBulletinBoardFacility);
}

}  // namespace vs_streaming_gate_test
