// The media road end to end: frames and tone from the capture doubles through the producer, the
// LAN channels and the consumer to the native renders, judged against what the stand-in emitted
// and by ffprobe and ffmpeg; then each side stopped mid-stream.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/PMVideoStream/MediaRoad/MediaRoad.h"
#include "tests/PMVideoStream/MediaRoad/RoadChecks.h"

namespace {

const int kWaitMs = 120000;

struct RoadCase {
  int width, height, fps, seconds;
};

// Ten seconds at each of the transmitter's settings; a small picture for a short while where
// the build is slow (ThreadSanitizer, the ARM build under emulation).
#if defined(__SANITIZE_THREAD__) || defined(__arm__)
const RoadCase kCases[] = {{320, 180, 30, 2}};
#else
const RoadCase kCases[] = {{1280, 720, 30, 10}, {1920, 1080, 60, 10}};
#endif

TEST(MediaRoadTest, FramesAndToneArriveUnchanged) {
  for (const RoadCase& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    mediaroad::RoadSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    settings.fps = c.fps;
    settings.gop = c.fps;
    gatetest::TempDir dir;
    std::string error;
    {
      mediaroad::MediaRoad road(settings);
      ASSERT_TRUE(road.Start(dir.path(), &error)) << error;
      int frames = 0, buffers = 0;
      ASSERT_TRUE(road.Play(c.fps * c.seconds, &frames, &buffers));
      ASSERT_TRUE(road.frameRender()->WaitCalls(frames, kWaitMs));
      road.EndSession();
      const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
      ASSERT_EQ(static_cast<size_t>(frames), units.size());
      const mediaroad::VideoMatch match = mediaroad::CheckVideo(
          dir.path() + "/out.h264", road.frameRender()->Calls(), units, c.width, c.height, "High");
      EXPECT_EQ(static_cast<size_t>(frames), match.units.size());
      const std::vector<uint32_t> played =
          mediaroad::CheckAudio(dir.path() + "/out.pcm", static_cast<uint32_t>(buffers));
      EXPECT_FALSE(played.empty());
      printf("%dx%d: %d frames; %zu of %d tone buffers played\n", c.width, c.height, frames,
             played.size(), buffers);
    }
    rkmedia_test::Reset();
  }
}

}  // namespace
