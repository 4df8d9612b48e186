// The check the host road tests end with: what the python3 test receiver wrote for video channel
// 0 is, unit by unit, what the media SDK stand-in's encoder emitted, and ffprobe reads it as that
// many H.264 pictures of the size expected.
#ifndef TESTS_SUPPORT_MEDIA_RECEIVEDVIDEO_H_
#define TESTS_SUPPORT_MEDIA_RECEIVEDVIDEO_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/digest.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/PMVideoStream/VideoStreamProducer/GateTestSupport.h"
#include "tests/support/Ffprobe.h"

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

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_RECEIVEDVIDEO_H_
