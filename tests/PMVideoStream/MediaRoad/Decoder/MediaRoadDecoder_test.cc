// The media road with the consumer's default stages: the software H.264 decoder turns every
// frame the producer sent into a picture for the frame render.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/ImageData.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/PMVideoStream/MediaRoad/MediaRoad.h"
#include "tests/support/videostream/RoadChecks.h"

namespace media_road_decoder_test {

// Two-minute bound on waits for frame render calls.
const int kWaitMs = 120000;

TEST(MediaRoadDecoderTest, EveryFrameBecomesAPictureOfTheSetSize) {
  mediaroad::RoadSettings settings;
#if !defined(__SANITIZE_THREAD__) && !defined(__arm__)
  // Sanitizer and ARM builds keep the settings' smaller default picture (320x180).
  settings.width = 640;
  settings.height = 360;
#endif
  settings.decoder = true;
  // Two seconds of frames: 60 at the default 30 fps.
  const int kFrames = 2 * settings.fps;
  gatetest::TempDir dir;
  std::string error;
  {
    mediaroad::MediaRoad road(settings);
    ASSERT_TRUE(road.Start(dir.path(), &error)) << error;
    int frames = 0, buffers = 0;
    ASSERT_TRUE(road.Play(kFrames, &frames, &buffers));
    ASSERT_TRUE(road.frameRender()->WaitCalls(frames, kWaitMs));
    // Ending the session first means no frame render call can be added after Calls() reads the
    // list.
    road.EndSession();
    const std::vector<native_render::RenderCall> calls = road.frameRender()->Calls();
    ASSERT_EQ(static_cast<size_t>(frames), calls.size());
    // Three bytes per two pixels, for example 640*360*3/2 = 345600, or 86400 at 320x180.
    const uint32_t pictureBytes = settings.width * settings.height * 3 / 2;
    for (size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(static_cast<uint32_t>(VS_IMAGE_KIND_PICTURE), calls[i].kind);
      EXPECT_EQ(pictureBytes, calls[i].size);
      if (i > 0) {
        // A timestamp may fall back by at most one clock step from the previous one.
        EXPECT_LE(calls[i - 1].timestamp, calls[i].timestamp + mediaroad::kClockStepMs);
      }
    }
    ImageData described;
    ASSERT_TRUE(road.frameRender()->RenderingImage(&described));
    EXPECT_EQ(settings.width, static_cast<int>(described.width));
    EXPECT_EQ(settings.height, static_cast<int>(described.height));
  }
  rkmedia_test::Reset();
}

}  // namespace media_road_decoder_test
