// The check the streaming tests of shared captures make of what a receiver got.
#ifndef TESTS_PMDESKTOP_RUNOFUNITS_H_
#define TESTS_PMDESKTOP_RUNOFUNITS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/digest.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/PMVideoStream/VideoStreamProducer/TestReceiver.h"
#include "tests/support/Ffprobe.h"

namespace desktoptest {

// A receiver's stream against the capture's units: a consecutive run, byte for byte, with the
// capture's key flags, that ffprobe decodes whole.
inline void ExpectRunOfUnits(gatetest::TestReceiver* receiver,
                             const std::string& dir,
                             int frames,
                             const std::vector<rkmedia_test::EmittedUnit>& units) {
  Json::Value summary;
  std::string error;
  ASSERT_TRUE(receiver->Finish(&summary, &error)) << error;
  const Json::Value& v = summary["channels"]["video0"];
  ASSERT_EQ(frames, v["frames"].asInt());
  const std::string payload = gatetest::ReadFile(dir + "/video0.bin");
  size_t offset = 0;
  size_t first = units.size();
  for (int i = 0; i < frames; ++i) {
    const uint32_t length = v["lengths"][i].asUInt();
    const std::string md5 = talk_base::MD5(payload.substr(offset, length));
    offset += length;
    if (i == 0) {
      for (size_t k = 0; k < units.size() && first == units.size(); ++k) {
        if (units[k].md5 == md5)
          first = k;
      }
      ASSERT_LT(first, units.size()) << "the first frame is none of A's";
      EXPECT_TRUE(units[first].idr) << "the stream starts at a key frame";
    }
    ASSERT_LT(first + i, units.size());
    const rkmedia_test::EmittedUnit& unit = units[first + i];
    EXPECT_EQ(unit.size, length) << "frame " << i;
    EXPECT_EQ(unit.md5, md5) << "frame " << i;
    EXPECT_EQ(unit.idr ? 1 : 0, v["keys"][i].asInt()) << "frame " << i;
  }
  EXPECT_EQ(payload.size(), offset);
  pmtest::ProbeResult probe;
  ASSERT_TRUE(pmtest::ProbeMedia(dir + "/video0.bin", "h264", &probe, &error)) << error;
  EXPECT_EQ(frames, probe.frames);
  EXPECT_EQ(1280, probe.width);
  EXPECT_EQ(720, probe.height);
  // The copy announces the rate, bits and frame size of A's audio reader.
  const Json::Value& a = summary["channels"]["audio"];
  EXPECT_EQ(48000u, a["client_setting"]["SamplesPerSec"].asUInt());
  EXPECT_EQ(16u, a["client_setting"]["BitsPerSample"].asUInt());
  EXPECT_EQ(1024u, a["client_setting"]["FrameRate"].asUInt());
}

}  // namespace desktoptest

#endif  // TESTS_PMDESKTOP_RUNOFUNITS_H_
