// The media road disturbed mid-stream, each case on a road of its own at a small picture: a key
// frame asked for by the consumer, small-packet mode switched on by the hub's alive supervision,
// the producer held and resumed, and either side stopped. What came before and after is judged
// as on the undisturbed road.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/PMDictionary.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/PMVideoStream/MediaRoad/MediaRoad.h"
#include "tests/support/videostream/ProducerTestSupport.h"
#include "tests/support/videostream/RoadChecks.h"

namespace media_road_disturbances_test {

const int kWaitMs = 120000;
// Both sides end within this after a stop: the far side's reads and writes give up after their
// stream's tries.
const auto kEndBound = std::chrono::seconds(60);
const int kFps = 30;
// Frames played before and after each disturbance.
const int kSpan = 30;

class DisturbedRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.gop = kFps;
    road.reset(new mediaroad::MediaRoad(settings));
    std::string error;
    ASSERT_TRUE(road->Start(dir.path(), &error)) << error;
  }
  void TearDown() override {
    if (road)
      road->EndSession();
    road.reset();
    rkmedia_test::Reset();
  }
  void Play(int n) { ASSERT_TRUE(road->Play(n, &frames, &buffers)); }
  size_t Rendered() { return road->frameRender()->Calls().size(); }
  // The video and audio checks on everything rendered and played.
  mediaroad::VideoMatch Check() {
    const mediaroad::VideoMatch match = mediaroad::CheckVideo(
        dir.path() + "/out.h264", road->frameRender()->Calls(), rkmedia_test::EmittedUnits(),
        settings.width, settings.height, "High");
    played = mediaroad::CheckAudio(dir.path() + "/out.pcm", static_cast<uint32_t>(buffers));
    EXPECT_FALSE(played.empty());
    return match;
  }

  mediaroad::RoadSettings settings;
  gatetest::TempDir dir;
  std::unique_ptr<mediaroad::MediaRoad> road;
  int frames = 0;
  int buffers = 0;
  std::vector<uint32_t> played;
};

TEST_F(DisturbedRoad, KeyFrameRequestReachesTheGate) {
  producertest::LogLines log;
  Play(kSpan / 2);
  ASSERT_TRUE(road->frameRender()->WaitCalls(kSpan / 2, kWaitMs));
  int result = -2;
  road->receiverThread()->Run([&] {
    PMDictionary args;
    result = road->consumer()->Command("PM_VS_CMD_RequestKeyFrame", args, nullptr);
  });
  EXPECT_EQ(0, result);
  Play(kSpan);
  ASSERT_TRUE(road->frameRender()->WaitCalls(frames, kWaitMs));
  EXPECT_EQ(1, log.Count("GateControl - force i frame"));
  road->EndSession();
  const mediaroad::VideoMatch match = Check();
  EXPECT_EQ(static_cast<size_t>(frames), match.units.size());
}

TEST_F(DisturbedRoad, SmallPacketModeLeavesTheStreamUnchanged) {
  Play(kSpan);
  ASSERT_TRUE(road->frameRender()->WaitCalls(kSpan, kWaitMs));
  road->channels()->transmitter()->OnOverAliveResponeDelayThreshold(true);
  Play(kSpan);
  ASSERT_TRUE(road->frameRender()->WaitCalls(frames, kWaitMs));
  road->EndSession();
  const mediaroad::VideoMatch match = Check();
  EXPECT_EQ(static_cast<size_t>(frames), match.units.size());
  EXPECT_TRUE(match.gaps.empty());
}

TEST_F(DisturbedRoad, HeldProducerFlowsAgainAfterResume) {
  Play(kSpan);
  ASSERT_TRUE(road->frameRender()->WaitCalls(kSpan, kWaitMs));
  const int64_t heldUs = mediaroad::MonotonicUs();
  road->transmitterThread()->Run([&] { road->producer()->HoldOn(VS_STREAMER_KIND_BOTH); });
  Play(kFps);  // one second held
  const int64_t resumedUs = mediaroad::MonotonicUs();
  road->transmitterThread()->Run([&] { road->producer()->ResumeHoldOn(VS_STREAMER_KIND_BOTH); });
  Play(kSpan);
  ASSERT_TRUE(road->frameRender()->WaitCalls(frames, kWaitMs));
  road->EndSession();
  // The frames rendered while held, and how long after the resume the next one was.
  int whileHeld = 0;
  int64_t firstAfter = -1;
  for (const native_render::RenderCall& call : road->frameRender()->Calls()) {
    whileHeld += call.monotonicUs > heldUs && call.monotonicUs < resumedUs;
    if (firstAfter < 0 && call.monotonicUs >= resumedUs)
      firstAfter = call.monotonicUs - resumedUs;
  }
  EXPECT_GE(firstAfter, 0) << "nothing after the resume";
  printf("held: %d frames rendered in the held second; the next %lld ms after the resume\n",
         whileHeld, static_cast<long long>(firstAfter / 1000));
  const mediaroad::VideoMatch match = Check();
  EXPECT_EQ(static_cast<size_t>(frames), match.units.size() + match.gaps.size());
}

TEST_F(DisturbedRoad, ProducerStopIsReportedOnceByTheConsumer) {
  Play(kSpan);
  ASSERT_TRUE(road->frameRender()->WaitCalls(kSpan, kWaitMs));
  const auto before = std::chrono::steady_clock::now();
  road->StopProducer();
  // Left open, the channel fails only when the receiver's read has used up its tries.
  mediaroad::MediaChannels::Drop(road->channels()->transmitter());
  ASSERT_TRUE(road->consumerReports()->failed.Wait(kWaitMs));
  road->StopConsumer();
  EXPECT_LT(std::chrono::steady_clock::now() - before, kEndBound);
  EXPECT_EQ(1, road->consumerReports()->Failures());
  EXPECT_EQ(0, road->producerReports()->Ended()) << "no report after Stop";
  const mediaroad::VideoMatch match = Check();
  EXPECT_TRUE(match.gaps.empty());
}

TEST_F(DisturbedRoad, ConsumerStopIsReportedOnceByTheProducer) {
  Play(kSpan);
  ASSERT_TRUE(road->frameRender()->WaitCalls(kSpan, kWaitMs));
  const auto before = std::chrono::steady_clock::now();
  road->StopConsumer();
  mediaroad::MediaChannels::Drop(road->channels()->receiver());
  // The next frame waits for a pace word that never comes.
  Play(2);
  ASSERT_TRUE(road->producerReports()->endedEvent.Wait(kWaitMs));
  road->StopProducer();
  EXPECT_LT(std::chrono::steady_clock::now() - before, kEndBound);
  EXPECT_EQ(1, road->producerReports()->Ended());
  EXPECT_EQ(0, road->consumerReports()->Failures()) << "no report after Stop";
  const mediaroad::VideoMatch match = Check();
  EXPECT_TRUE(match.gaps.empty());
}

}  // namespace media_road_disturbances_test
