// The device's frame reader under the producer's encoded-packet reader stage, on the media SDK
// stand-in (replay back end, stepped delivery) and the stepped process clock: the reader announces
// every frame it stores, so that the stage's worker sleeps while the HDMI input is idle and wakes
// once for each frame, and never pauses on the clock to ask again.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamProducer/VSVideoReaderVideoPacket.h"
#include "RERireza/PMComponentState.h"
#include "base/digest.h"
#include "linux/RV1126/desktop/VideoFrameReaderRV1126HDMI.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/videostream/GateTestSupport.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"
#include "tests/support/media/OneStage.h"

namespace video_frame_reader_wake_test {

// How long the test watches for a wake-up or a pause that must not come.
const int kQuietMs = 150;
const int kFrames = 5;

// The device's reader, counting the stage's attempts to take a frame (one per pass of the
// stage's worker) and the attempts that found the ring empty. Made in the factory's place, as
// the one reader the SDK callback reaches.
class CountingReader : public VideoFrameReaderRV1126HDMI {
 public:
  CountingReader() {
    RV1126FrameReaderAccess access;
    access.Set(this);
  }

  using VideoFrameReaderRV1126HDMI::CaptureFrameToFrameBuffer;
  // The stage's worker.
  bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer) override {
    const bool taken = VideoFrameReaderRV1126HDMI::CaptureFrameToFrameBuffer(buffer);
    std::lock_guard<std::mutex> lock(mu_);
    ++tries_;
    if (!taken)
      ++misses_;
    changed_.notify_all();
    return taken;
  }

  // The test's thread: waits at most |ms| real milliseconds until |n| attempts found no frame.
  bool WaitMisses(int n, int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return misses_ >= n; });
  }
  int Tries() {
    std::lock_guard<std::mutex> lock(mu_);
    return tries_;
  }
  int Misses() {
    std::lock_guard<std::mutex> lock(mu_);
    return misses_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int tries_ = 0;   // guarded by mu_
  int misses_ = 0;  // guarded by mu_
};

// Stops and gives up the stage before the frame reader it reads goes, also when an assertion
// left the test early.
struct StageEnd {
  pmtest::OneStage* harness;
  VSVideoReaderVideoPacket* stage;
  ~StageEnd() {
    harness->clock()->RunFree();
    stage->PreStop();
    EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, stage->State());
    stage->Destroy(true);
  }
};

// While the input is idle the worker makes its one first attempt and then neither asks again
// nor pauses on the clock; each stored frame then wakes it once: the frame is taken and handed
// on, and one more attempt finds the ring empty. The clock never moves.
TEST(VideoFrameReaderWakeTest, AnIdleInputLeavesTheStageAsleepAndEachFrameWakesItOnce) {
  std::string error;
  ASSERT_TRUE(rv1126test::PrepareReplay({{1280, 720}}, &error)) << error;
  rv1126test::Bridge bridge;
  bridge.Video("1280x720@60");
  {
    pmtest::OneStage harness(pmtest::OneStage::kProducerPackages);
    gatetest::Boards boards{1280, 720};
    CountingReader frames;
    ASSERT_TRUE(frames.Init());
    VSVideoReaderVideoPacket* stage = new VSVideoReaderVideoPacket();
    harness.Attach(stage);
    harness.AnswerRequests(0);
    ASSERT_TRUE(stage->Init(&frames));
    StageEnd end{&harness, stage};
    stage->Start();
    ASSERT_TRUE(rkmedia_test::WaitFlowControlled(rv1126test::kWaitMs));

    ASSERT_TRUE(frames.WaitMisses(1, rv1126test::kWaitMs));
    EXPECT_FALSE(frames.WaitMisses(2, kQuietMs)) << "the idle stage asked again";
    ASSERT_EQ(0, harness.clock()->Sleeps()) << "the idle stage paused on the clock";

    for (int i = 1; i <= kFrames; ++i) {
      SCOPED_TRACE(i);
      rkmedia_test::StepFrames(1);
      pmtest::StageOutput out;
      ASSERT_TRUE(harness.Pull(&out, rv1126test::kWaitMs));
      // The stand-in notes a unit once its callback has returned, which may be after the stage
      // handed the frame on.
      ASSERT_TRUE(rkmedia_test::WaitEmitted(static_cast<size_t>(i), rv1126test::kWaitMs));
      const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
      ASSERT_EQ(static_cast<size_t>(i), units.size());
      EXPECT_EQ(units.back().md5, talk_base::MD5(out.bytes));
      ASSERT_TRUE(frames.WaitMisses(i + 1, rv1126test::kWaitMs));
    }
    EXPECT_FALSE(frames.WaitMisses(kFrames + 2, kQuietMs)) << "a wake-up without a frame";
    EXPECT_EQ(2 * kFrames + 1, frames.Tries());
    EXPECT_EQ(0, harness.clock()->Sleeps());
    EXPECT_EQ(1000u, harness.clock()->Now());
  }
  EXPECT_TRUE(rv1126test::NoChannels());
  rkmedia_test::Reset();
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

}  // namespace video_frame_reader_wake_test
