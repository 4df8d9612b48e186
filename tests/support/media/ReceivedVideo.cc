#include "tests/support/media/ReceivedVideo.h"

#include "tests/support/videostream/TestReceiver.h"

namespace pmtest {

void ExpectVideo0AsEmitted(const Json::Value& summary,
                           const std::string& dir,
                           int frames,
                           int width,
                           int height) {
  const Json::Value& v = summary["channels"]["video0"];
  const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
  ASSERT_EQ(frames, v["frames"].asInt());
  ASSERT_LE(static_cast<size_t>(frames), units.size());
  const std::string payload = gatetest::ReadFile(dir + "/video0.bin");
  size_t offset = 0;
  // offset walks video0.bin frame by frame, so one wrong length shifts every later comparison.
  for (int i = 0; i < frames; ++i) {
    const uint32_t length = v["lengths"][i].asUInt();
    ASSERT_EQ(units[i].size, length) << "frame " << i;
    EXPECT_EQ(units[i].md5, talk_base::MD5(payload.substr(offset, length))) << "frame " << i;
    offset += length;
  }
  ProbeResult probe;
  std::string error;
  ASSERT_TRUE(ProbeMedia(dir + "/video0.bin", "h264", &probe, &error)) << error;
  EXPECT_EQ(frames, probe.frames);
  EXPECT_EQ(width, probe.width);
  EXPECT_EQ(height, probe.height);
}

void ExpectVideo0Run(const Json::Value& summary,
                     const std::string& dir,
                     int first,
                     int count,
                     const std::vector<rkmedia_test::EmittedUnit>& units,
                     int width,
                     int height) {
  const Json::Value& v = summary["channels"]["video0"];
  const int frames = v["frames"].asInt();
  ASSERT_LE(first + count, frames);
  ASSERT_LE(static_cast<size_t>(first + count), units.size());
  const std::string payload = gatetest::ReadFile(dir + "/video0.bin");
  size_t offset = 0;
  size_t runStart = 0;
  size_t runEnd = 0;
  // Every frame advances offset, not only the run's, since the run's bytes begin after all earlier
  // frames.
  for (int i = 0; i < frames; ++i) {
    // runStart is taken before frame |first|'s length is added, runEnd after the last run frame's:
    // lengths 10, 20, 30 with first 1 and count 2 give bytes 10 to 60.
    if (i == first)
      runStart = offset;
    const uint32_t length = v["lengths"][i].asUInt();
    if (i >= first && i < first + count) {
      const rkmedia_test::EmittedUnit& unit = units[static_cast<size_t>(i)];
      ASSERT_EQ(unit.size, length) << "frame " << i;
      EXPECT_EQ(unit.md5, talk_base::MD5(payload.substr(offset, length))) << "frame " << i;
      EXPECT_EQ(unit.idr ? 1 : 0, v["keys"][i].asInt()) << "frame " << i;
    }
    offset += length;
    if (i == first + count - 1)
      runEnd = offset;
  }
  ASSERT_EQ(payload.size(), offset) << "the lengths add up to the payload";

  const std::string run = dir + "/video0_" + std::to_string(first) + ".h264";
  {
    std::ofstream out(run, std::ios::binary);
    out << payload.substr(runStart, runEnd - runStart);
  }
  ProbeResult probe;
  std::string error;
  ASSERT_TRUE(ProbeMedia(run, "h264", &probe, &error)) << error;
  EXPECT_EQ(count, probe.frames);
  EXPECT_EQ(width, probe.width);
  EXPECT_EQ(height, probe.height);
  ASSERT_EQ(static_cast<size_t>(count), probe.packets.size());
  // ffprobe's packets are compared in order against the summary's key flags for the same frames.
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(v["keys"][first + i].asInt() == 1, probe.packets[i].key) << "frame " << first + i;
}

}  // namespace pmtest
