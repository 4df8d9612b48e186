// The check the host road tests end with: what the python3 test receiver wrote for video channel
// 0 is, unit by unit, what the media SDK stand-in's encoder emitted, and ffprobe reads it as that
// many H.264 pictures of the size expected.
#ifndef TESTS_SUPPORT_MEDIA_RECEIVEDVIDEO_H_
#define TESTS_SUPPORT_MEDIA_RECEIVEDVIDEO_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/digest.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/videostream/GateTestSupport.h"

namespace pmtest {

// |summary| is the finished receiver's, |dir| its output folder.
inline void ExpectVideo0AsEmitted(const Json::Value& summary,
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

// Frames |first| to |first| + |count| - 1 of what the receiver wrote for video channel 0 are
// units[first] onwards of what the stand-in emitted: the same bytes in the same order, each
// frame's header flagged key exactly where the unit holds an IDR slice. Cut out into a file of
// their own, ffprobe reads them as |count| pictures of |width| x |height| and flags as key the
// same packets. |summary| is the finished receiver's, |dir| its output folder.
inline void ExpectVideo0Run(const Json::Value& summary,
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
  for (int i = 0; i < frames; ++i) {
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
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(v["keys"][first + i].asInt() == 1, probe.packets[i].key) << "frame " << first + i;
}

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_RECEIVEDVIDEO_H_
