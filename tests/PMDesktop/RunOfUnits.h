// The check the streaming tests of shared captures make of what a receiver got.
#ifndef TESTS_PMDESKTOP_RUNOFUNITS_H_
#define TESTS_PMDESKTOP_RUNOFUNITS_H_

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/digest.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/media/HostRoad.h"
#include "tests/support/videostream/TestReceiver.h"

namespace desktoptest {

// A receiver's stream against the capture's units: the capture's units in their order, byte for
// byte, with the capture's key flags, starting at a key frame, that ffprobe decodes whole. A
// reader that fell behind the pool's ring takes the next key frame held there: a gap in the run
// is allowed only before a key frame, or where every unit skipped is one the capture itself
// dropped (|dropped|: their MD5s; its slot still full on a slow machine), which no reader could
// have sent. Finishes |road|.
inline void ExpectRunOfUnits(pmtest::ReceiverRoad* road,
                             int frames,
                             const std::vector<rkmedia_test::EmittedUnit>& units,
                             const std::set<std::string>& dropped = {}) {
  Json::Value summary;
  std::string error;
  ASSERT_TRUE(road->Finish(&summary, &error)) << error;
  const std::string dir = road->dir();
  const Json::Value& v = summary["channels"]["video0"];
  ASSERT_EQ(frames, v["frames"].asInt());
  const std::string payload = gatetest::ReadFile(dir + "/video0.bin");
  size_t offset = 0;
  size_t next = 0;  // where the search for the next frame's unit starts
  for (int i = 0; i < frames; ++i) {
    const uint32_t length = v["lengths"][i].asUInt();
    const std::string md5 = talk_base::MD5(payload.substr(offset, length));
    offset += length;
    size_t at = next;
    while (at < units.size() && units[at].md5 != md5)
      ++at;
    ASSERT_LT(at, units.size()) << "frame " << i << " is none of the capture's, or out of order";
    const rkmedia_test::EmittedUnit& unit = units[at];
    bool captureGap = i != 0 && at != next;
    for (size_t skipped = next; captureGap && skipped < at; ++skipped)
      captureGap = dropped.count(units[skipped].md5) != 0;
    if ((i == 0 || at != next) && !captureGap) {
      EXPECT_TRUE(unit.idr) << "frame " << i << " starts the stream or follows a gap";
    }
    EXPECT_EQ(unit.size, length) << "frame " << i;
    EXPECT_EQ(unit.idr ? 1 : 0, v["keys"][i].asInt()) << "frame " << i;
    next = at + 1;
  }
  EXPECT_EQ(payload.size(), offset);
  pmtest::ProbeResult probe;
  ASSERT_TRUE(pmtest::ProbeMedia(dir + "/video0.bin", "h264", &probe, &error)) << error;
  EXPECT_EQ(frames, probe.frames);
  EXPECT_EQ(1280, probe.width);
  EXPECT_EQ(720, probe.height);
  // The copy announces the rate, bits and frame size of the capture's audio reader.
  const Json::Value& a = summary["channels"]["audio"];
  EXPECT_EQ(48000u, a["client_setting"]["SamplesPerSec"].asUInt());
  EXPECT_EQ(16u, a["client_setting"]["BitsPerSample"].asUInt());
  EXPECT_EQ(1024u, a["client_setting"]["FrameRate"].asUInt());
}

}  // namespace desktoptest

#endif  // TESTS_PMDESKTOP_RUNOFUNITS_H_
