// Cutting recorded streams: our start-code walk against hand-made streams and against ffprobe's
// packet list, and the replay back end handing out exactly those units.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "platform/rkmedia/adts.h"
#include "platform/rkmedia/annexb.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/platform/rkmedia/AccessUnitChecks.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/rkmedia/RkMediaTestSupport.h"

namespace annex_b_test {

using rkmedia_standin::AccessUnit;

using rktest::ReadAll;

// Adapts the start-code walk to a std::string so that the shared ExpectCutInto check can call it.
std::vector<AccessUnit> Split(const std::string& bytes) {
  return rkmedia_standin::SplitAccessUnits(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           bytes.size());
}

TEST(AnnexBTest, CutsHandMadeStreamsIntoAccessUnits) {
  const std::string sps = std::string("\x00\x00\x00\x01\x67\x64\x00\x1f", 8);  // 4-byte code, SPS
  const std::string pps = std::string("\x00\x00\x01\x68\xee", 5);              // 3-byte code, PPS
  const std::string idr = std::string("\x00\x00\x01\x65\x88\x84", 6);          // IDR, first_mb 0
  const std::string idr2 = std::string("\x00\x00\x01\x65\x40\x01", 6);         // IDR, first_mb 1
  const std::string p = std::string("\x00\x00\x00\x01\x41\x9a", 6);            // slice, first_mb 0
  const std::string p2 = std::string("\x00\x00\x01\x41\x40\x9a", 6);           // slice, first_mb 1
  const std::string sei = std::string("\x00\x00\x01\x06\x05\x01", 6);          // SEI
  const std::string aud = std::string("\x00\x00\x00\x01\x09\xf0", 6);          // delimiter
  struct Case {
    const char* what;
    std::vector<std::string> units;  // expected units in order
    std::vector<bool> idr;
  };
  const Case cases[] = {
      {"parameter sets open the IDR's unit", {sps + pps + idr, p, p}, {true, false, false}},
      {"a later slice of the same picture stays", {sps + pps + idr + idr2, p + p2}, {true, false}},
      {"SEI after a picture opens the next", {sps + pps + idr, sei + p}, {true, false}},
      {"a delimiter opens the next", {aud + sps + pps + idr, aud + p}, {true, false}},
      {"one unit", {p}, {false}},
  };
  // Each case joins its expected units into one stream and checks that the walk cuts it back at
  // exactly the same offsets and sizes, with the same key flags.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rktest::ExpectCutInto(c.units, c.idr, Split);
  }
  // 00 00 02 is not a start code, so that input yields no units, and neither does empty input.
  EXPECT_TRUE(Split(std::string("\x00\x00\x02\x65", 4)).empty()) << "no start code";
  EXPECT_TRUE(Split("").empty());
}

TEST(AnnexBTest, CutsAsFfprobeDoes) {
  std::string error;
  // An encoded 30-picture fixture must cut into exactly ffprobe's 30 packets, with each offset,
  // size and key flag matching.
  const std::string path = pmtest::MakeH264Fixture(pmtest::Settings(320, 240, 7), 30, &error);
  ASSERT_FALSE(path.empty()) << error;
  pmtest::ProbeResult probe;
  ASSERT_TRUE(pmtest::ProbeMedia(path, "h264", &probe, &error)) << error;
  const std::vector<AccessUnit> units = Split(ReadAll(path));
  ASSERT_EQ(30u, probe.packets.size());
  ASSERT_EQ(probe.packets.size(), units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(probe.packets[i].pos, static_cast<int>(units[i].begin)) << i;
    EXPECT_EQ(probe.packets[i].size, static_cast<int>(units[i].size)) << i;
    EXPECT_EQ(probe.packets[i].key, units[i].idr) << i;
  }
}

TEST(AnnexBTest, CutsAdtsAsFfprobeDoes) {
  std::string error;
  // ADTS frames from the fixture must match ffprobe's packets in offset and size; ADTS has no key
  // flag to compare.
  const std::string path = pmtest::MakeAdtsFixture(48000, 2, 12, &error);
  ASSERT_FALSE(path.empty()) << error;
  pmtest::ProbeResult probe;
  ASSERT_TRUE(pmtest::ProbeMedia(path, "aac", &probe, &error)) << error;
  const std::string bytes = ReadAll(path);
  const std::vector<rkmedia_standin::AdtsFrame> frames = rkmedia_standin::SplitAdtsFrames(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_EQ(probe.packets.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(probe.packets[i].pos, static_cast<int>(frames[i].begin)) << i;
    EXPECT_EQ(probe.packets[i].size, static_cast<int>(frames[i].size)) << i;
  }
  // A cut stream yields the whole frames before the cut.
  EXPECT_EQ(frames.size() - 1, rkmedia_standin::SplitAdtsFrames(
                                   reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 1)
                                   .size());
}

TEST(AnnexBTest, ReplayHandsOutFfprobesPacketsInOrderThenStartsAgain) {
  const rkmedia_standin::H264Settings encoder = pmtest::Settings(320, 240, 10);
  std::string error;
  ASSERT_TRUE(pmtest::PrepareStandIn(rkmedia_test::Backend::kReplay, {encoder}, &error)) << error;
  const std::string path = pmtest::MakeH264Fixture(encoder, pmtest::kReplayFrames, &error);
  pmtest::ProbeResult probe;
  ASSERT_TRUE(pmtest::ProbeMedia(path, "h264", &probe, &error)) << error;
  const std::string bytes = ReadAll(path);

  // The recorder is cleared before the pipeline is built so that the emitted units counted by the
  // check come only from this pipeline; BuildPipeline returns 0 on success.
  rktest::ResetRecorder();
  ASSERT_EQ(0, rktest::BuildPipeline(encoder, 320, 240));
  rktest::ExpectReplayLoopsProbedPackets(bytes, probe);
}

}  // namespace annex_b_test
