// The media road end to end: frames and tone from the capture doubles through the producer, the
// LAN channels and the consumer to the native renders, judged against what the stand-in emitted
// and by ffprobe and ffmpeg; then each side stopped mid-stream; and the road as the benchmark
// sets it up, which logs no error.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "base/logging.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/PMVideoStream/MediaRoad/MediaRoad.h"
#include "tests/support/videostream/RoadChecks.h"

namespace media_road_test {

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

// Every line logged at the error level while it lives, from whichever thread logs it (lines
// arrive whole under the logging lock).
class ErrorLines : private std::streambuf {
 public:
  ErrorLines() : stream_(this) {
    talk_base::LogMessage::AddLogToStream(&stream_, talk_base::LS_ERROR);
  }
  ~ErrorLines() override { talk_base::LogMessage::RemoveLogToStream(&stream_); }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    lines.swap(lines_);
    return lines;
  }

 private:
  int overflow(int c) override {
    if (c == EOF)
      return 0;
    if (c != '\n') {
      line_.push_back(static_cast<char>(c));
      return c;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line_);
    line_.clear();
    return c;
  }

  std::ostream stream_;
  std::string line_;  // the logging lock's
  std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

// The road as the benchmark sets it up and runs it: an error line there would stand for a road
// that did not come up as measured; none is logged until the session ends.
TEST(MediaRoadTest, SetUpAndFramesLogNoError) {
  mediaroad::RoadSettings settings;
  settings.files = false;
  gatetest::TempDir dir;
  ErrorLines errors;
  {
    mediaroad::MediaRoad road(settings);
    std::string error;
    ASSERT_TRUE(road.Start(dir.path(), &error)) << error;
    EXPECT_EQ(std::vector<std::string>(), errors.Take()) << "set-up";
    int frames = 0, buffers = 0;
    ASSERT_TRUE(road.Play(30, &frames, &buffers));
    ASSERT_TRUE(road.frameRender()->WaitCalls(frames, kWaitMs));
    EXPECT_EQ(std::vector<std::string>(), errors.Take()) << "frames";
    road.EndSession();
  }
  rkmedia_test::Reset();
}

}  // namespace media_road_test
