// The video receivers over loopback LAN streams: suspend, resume, stop and destroy from the
// owner's thread while the loop sits in a read, the sync-frame receiver's framing and its
// line-up of side-by-side receivers, and the factories.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "PMVideoStream/VideoStreamCommon/VSDataContainerManager.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioActiveReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioPassiveReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiverFactories.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverFactory.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver_SyncFrame.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/time/FakeTick.h"
#include "tests/support/videostream/ReceiverTestSupport.h"

using rxtest::LE32;

namespace vs_video_receiver_handshake_test {

// One loopback connection: the receiver's end as a LAN stream with a long time-out, so that only
// the handshakes can end a wait quickly; the far end is the test's.
struct Link {
  std::unique_ptr<PMLanStream> stream;
  int local = -1;
  int peer = -1;
  explicit Link(PMSocketManager* manager) {
    sockettest::TcpPair(&local, &peer);
    stream.reset(new PMLanStream(new PMSocket(manager, local)));
    stream->SetTimeoutInterval(60);
  }
  ~Link() {
    stream.reset();
    close(peer);
  }
  void Send(const std::string& bytes) { sockettest::WriteAll(peer, bytes.data(), bytes.size()); }
};

std::string Frame(const std::string& payload, uint32_t ts) {
  return LE32(static_cast<uint32_t>(payload.size())) +  // payload length
         LE32(ts) +                                     // time stamp
         payload;
}

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

class VideoHandshake : public ::testing::Test {
 protected:
  rxtest::MainThread main;
  rxtest::Boards boards;
  PMSocketManager manager;
};

TEST_F(VideoHandshake, SuspendResumePreStopWhileBlockedInRead) {
  pmtest::ScopedFakeTick clock(1000, pmtest::FakeTime::Mode::kHeld);
  Link link(&manager);
  rxtest::Sink sink;
  VSVideoReceiverGeneric* r = new VSVideoReceiverGeneric();
  EXPECT_FALSE(r->Suspend());  // not running yet
  EXPECT_FALSE(r->Resume());
  ASSERT_TRUE(r->Init(0, link.stream.get()));
  sink.Attach(r, true);
  r->Start();
  link.Send(Frame("one", 2));
  ASSERT_TRUE(sink.WaitDelivered(1));
  ASSERT_TRUE(sink.WaitRequests(2));  // the loop is back in its header read

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(r->Suspend());
  EXPECT_TRUE(r->IsSuspended());
  EXPECT_TRUE(r->Suspend());  // a second Suspend only waits for the parking
  EXPECT_LT(MsSince(start), 10000);
  // Parked, the loop waits for the resume: it does not pause on the clock pass after pass.
  EXPECT_FALSE(clock->WaitSleepers(1, 100));
  EXPECT_TRUE(r->Resume());
  link.Send(Frame("two", 4));
  ASSERT_TRUE(sink.WaitDelivered(2));
  EXPECT_EQ("two", sink.delivered()[1].payload);
  EXPECT_FALSE(r->IsSuspended());

  const auto stop = std::chrono::steady_clock::now();
  r->PreStop();
  EXPECT_LT(MsSince(stop), 10000);
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, r->State());
  r->PreStop();  // stopped: returns at once
  EXPECT_FALSE(r->Suspend());
  r->Destroy(true);
}

TEST_F(VideoHandshake, DestroyWhileBlockedInRead) {
  for (bool packetTyped : {false, true}) {
    SCOPED_TRACE(packetTyped);
    boards.feature.PacketTypeStream = packetTyped;
    Link link(&manager);
    rxtest::Sink sink;
    VSVideoReceiverGeneric* r = new VSVideoReceiverGeneric();
    ASSERT_TRUE(r->Init(0, link.stream.get()));
    sink.Attach(r, true);
    r->Start();
    ASSERT_TRUE(sink.WaitRequests(1));
    const auto start = std::chrono::steady_clock::now();
    r->Destroy(true);
    EXPECT_LT(MsSince(start), 10000);
  }
}

TEST_F(VideoHandshake, PreStopOfUnstartedReceiverReturns) {
  Link link(&manager);
  VSVideoReceiverGeneric* generic = new VSVideoReceiverGeneric();
  generic->Init(0, link.stream.get());
  generic->PreStop();
  generic->Destroy(true);
  VSAudioActiveReceiver* audio = new VSAudioActiveReceiver();
  audio->Init(link.stream.get());
  audio->PreStop();
  EXPECT_FALSE(audio->Suspend());
  audio->Destroy(true);
}

TEST_F(VideoHandshake, SyncMaskFollowsChannelCount) {
  const struct {
    uint32_t channels;
    unsigned char mask;
  } cases[] = {{1, 0x01}, {2, 0x03}, {4, 0x0F}, {8, 0xFF}, {12, 0xFF}};
  for (const auto& c : cases) {
    boards.vs.m_EncoderThreads = c.channels;
    VSVideoReceiverGeneric* r = new VSVideoReceiverGeneric();
    r->Init(0, nullptr);
    EXPECT_EQ(c.mask, VSVideoReceiverGeneric::SyncCheck()) << c.channels;
    EXPECT_EQ(0, VSVideoReceiverGeneric::SyncSlot());
    r->Destroy(true);
  }
}

// The sync-frame loop delivers back to back without waiting for downstream, and asks upstream
// for one frame when it starts and again for each frame it takes (the gate sends a frame per
// pace word in every mode).
TEST_F(VideoHandshake, SyncFrameBackToBackAskingForEachFrame) {
  Link link(&manager);
  rxtest::Sink sink;
  VSVideoReceiver_SyncFrame* r = new VSVideoReceiver_SyncFrame();
  ASSERT_TRUE(r->Init(0, link.stream.get()));
  sink.Attach(r, false);  // nobody answers, and nobody needs to
  r->Start();
  link.Send(LE32(0x03000003) +  // type byte 3 ignored: length 3
            LE32(0x51) +        // time stamp, key frame
            "abc" +             // payload
            LE32(0) +           // length 0: dropped, the next frame asked for
            LE32(0x52) +        // time stamp
            LE32(2) +           // length 2
            LE32(0x54) +        // time stamp
            "de");              // payload
  ASSERT_TRUE(sink.WaitDelivered(2));
  const std::vector<rxtest::Delivered> got = sink.delivered();
  EXPECT_EQ("abc", got[0].payload);
  EXPECT_EQ(0x51u, got[0].timestamp);
  EXPECT_EQ(1, got[0].key);
  EXPECT_EQ(0u, got[0].wide);
  EXPECT_EQ("de", got[1].payload);
  EXPECT_EQ(0, got[1].key);
  // At the start, and after "abc", the empty frame and "de".
  ASSERT_TRUE(sink.WaitRequests(4));
  EXPECT_EQ(4, sink.requests());
  // Suspend and stop reach the sync-frame loop in its read.
  EXPECT_TRUE(r->Suspend());
  EXPECT_TRUE(r->Resume());
  r->PreStop();
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, r->State());
  r->Destroy(true);
}

// A source of records that has none at first, as a neighbour's manager may.
class EmptyAtFirst : public VSDataContainerManager {
 public:
  VideoData* GetVideoDataContainer() override { return ++asked_ <= 3 ? nullptr : new VideoData(); }
  void ReturnContainer(VideoData* record) override { delete record; }
  VS_PipelineData* GetAudioDataContainer() override { return nullptr; }
  void ReturnContainer(VS_PipelineData* record) override { delete record; }
  std::atomic<int> asked_{0};
};

// The sync-frame receiver over such a source.
class SyncFrameOver : public VSVideoReceiver_SyncFrame {
 public:
  explicit SyncFrameOver(VSDataContainerManager* source) { m_Containers = source; }
};

TEST_F(VideoHandshake, SyncFrameWaitsForARecordInsteadOfUsingNone) {
  Link link(&manager);
  rxtest::Sink sink;
  EmptyAtFirst source;
  VSVideoReceiver_SyncFrame* r = new SyncFrameOver(&source);
  ASSERT_TRUE(r->Init(0, link.stream.get()));
  sink.Attach(r, false);
  r->Start();
  link.Send(Frame("abc", 0x11));
  ASSERT_TRUE(sink.WaitDelivered(1));
  EXPECT_EQ("abc", sink.delivered()[0].payload);
  EXPECT_GE(source.asked_.load(), 4);
  r->PreStop();
  r->Destroy(true);
}

TEST_F(VideoHandshake, TwoSyncFrameReceiversLineUp) {
  boards.vs.m_EncoderThreads = 2;
  Link link0(&manager), link1(&manager);
  rxtest::Sink sink0, sink1;
  VSVideoReceiver_SyncFrame* leader = new VSVideoReceiver_SyncFrame();
  VSVideoReceiver_SyncFrame* follower = new VSVideoReceiver_SyncFrame();
  ASSERT_TRUE(leader->Init(0, link0.stream.get()));
  ASSERT_TRUE(follower->Init(1, link1.stream.get()));
  sink0.Attach(leader, false);
  sink1.Attach(follower, false);
  leader->Start();
  follower->Start();
  // Three frames on channel 1 and one on channel 0: the follower waits after its first frame
  // until the leader's cycle closes.
  link1.Send(Frame("f1", 2) + Frame("f2", 4) + Frame("f3", 6));
  ASSERT_TRUE(sink1.WaitDelivered(1));
  link0.Send(Frame("l1", 2));
  ASSERT_TRUE(sink0.WaitDelivered(1));
  ASSERT_TRUE(sink1.WaitDelivered(2));
  EXPECT_EQ(2u, sink1.delivered().size());  // held again after its second frame
  link0.Send(Frame("l2", 4));
  ASSERT_TRUE(sink1.WaitDelivered(3));
  EXPECT_EQ(2u, sink0.delivered().size());
  follower->PreStop();
  leader->PreStop();
  follower->Destroy(true);
  leader->Destroy(true);
}

TEST(ReceiverFactories, CategoriesAndNames) {
  FacilityManager* facilities = FacilityManager::GetFacilityManager();
  void* video = facilities->CreateFacility(11);
  ASSERT_NE(nullptr, video);
  EXPECT_NE(nullptr, dynamic_cast<VSVideoReceiverGeneric*>(static_cast<VSVideoReceiver*>(video)));
  static_cast<VSVideoReceiver*>(video)->Destroy(true);
  video = facilities->CreateFacility(std::string("VS_VIDEO_VideoReceiver"));
  ASSERT_NE(nullptr, video);
  static_cast<VSVideoReceiver*>(video)->Destroy(true);
  EXPECT_EQ(nullptr, VSVideoReceiverFactory::g_Factory.CreateFacility("VS_VIDEO_Other"));

  void* pull = facilities->CreateFacility(6);
  ASSERT_NE(nullptr, pull);
  EXPECT_NE(nullptr, dynamic_cast<VSAudioPassiveReceiver*>(static_cast<VSAudioReceiver*>(pull)));
  static_cast<VSAudioReceiver*>(pull)->Destroy(true);
  void* push = facilities->CreateFacility(std::string("VS_Audio_Receiver_Active"));
  ASSERT_NE(nullptr, push);
  EXPECT_NE(nullptr, dynamic_cast<VSAudioActiveReceiver*>(static_cast<VSAudioReceiver*>(push)));
  static_cast<VSAudioReceiver*>(push)->Destroy(true);
  EXPECT_EQ(nullptr, AudioActiveRecFactory::g_AudioActiveRecFactory.CreateFacility(
                         "VS_Audio_Receiver_Passive"));
}

}  // namespace vs_video_receiver_handshake_test
