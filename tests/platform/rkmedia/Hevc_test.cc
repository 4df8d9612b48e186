// Cutting recorded H.265 streams: our start-code walk against hand-made streams and against
// ffprobe's packet list, and the replay back end handing out exactly those units.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "platform/rkmedia/hevc.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/platform/rkmedia/AccessUnitChecks.h"
#include "tests/platform/rkmedia/RkMediaHevcSupport.h"
#include "tests/support/Ffprobe.h"

namespace hevc_test {

using rkmedia_standin::AccessUnit;

using rktest::ReadAll;

std::vector<AccessUnit> Split(const std::string& bytes) {
  return rkmedia_standin::SplitHevcAccessUnits(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               bytes.size());
}

TEST(HevcTest, CutsHandMadeStreamsIntoAccessUnits) {
  // Two-byte NAL headers: type << 1, then layer 0 and temporal id plus one = 1.
  const std::string vps = std::string("\x00\x00\x01\x40\x01\x0c", 6);     // VPS 32
  const std::string sps = std::string("\x00\x00\x01\x42\x01\x01", 6);     // SPS 33
  const std::string pps = std::string("\x00\x00\x01\x44\x01\xc1", 6);     // PPS 34
  const std::string sei = std::string("\x00\x00\x01\x4e\x01\x05", 6);     // prefix SEI 39
  const std::string suffix = std::string("\x00\x00\x01\x50\x01\x05", 6);  // suffix SEI 40
  const std::string aud = std::string("\x00\x00\x01\x46\x01\x50", 6);     // delimiter 35
  const std::string idr = std::string("\x00\x00\x01\x26\x01\xaf", 6);     // IDR_W_RADL, first
  const std::string idr2 = std::string("\x00\x00\x01\x26\x01\x2f", 6);    // IDR_W_RADL, later
  const std::string cra = std::string("\x00\x00\x01\x2a\x01\x80", 6);     // CRA 21, first
  const std::string p = std::string("\x00\x00\x01\x02\x01\xd0", 6);       // TRAIL_R 1, first
  const std::string p2 = std::string("\x00\x00\x01\x02\x01\x50", 6);      // TRAIL_R, later
  const std::string ps = vps + sps + pps;
  struct Case {
    const char* what;
    std::vector<std::string> units;  // expected units in order
    std::vector<bool> key;
  };
  const Case cases[] = {
      {"parameter sets open the IDR's unit", {ps + idr, p, p}, {true, false, false}},
      {"a later slice segment stays", {ps + idr + idr2, p + p2}, {true, false}},
      {"prefix SEI joins the next picture", {ps + sei + idr, sei + p}, {true, false}},
      {"suffix SEI stays with its picture", {ps + idr + suffix, p + suffix}, {true, false}},
      {"a delimiter opens the next", {aud + ps + idr, aud + p}, {true, false}},
      {"a CRA is a key frame", {ps + idr, p, ps + cra, p}, {true, false, true, false}},
      {"one unit", {p}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rktest::ExpectCutInto(c.units, c.key, Split);
  }
  // A four-byte start code's zero byte ends the unit before; the first unit keeps its own.
  const std::string zero(1, '\0');
  const std::vector<AccessUnit> four = Split(zero + ps + idr + zero + p + zero + p);
  ASSERT_EQ(3u, four.size());
  EXPECT_EQ(0u, four[0].begin);
  EXPECT_EQ((zero + ps + idr + zero).size(), four[0].size);
  EXPECT_EQ(four[0].size, four[1].begin);
  EXPECT_EQ((p + zero).size(), four[1].size);
  EXPECT_EQ(p.size(), four[2].size);
  EXPECT_TRUE(Split(std::string("\x00\x00\x02\x26\x01", 5)).empty()) << "no start code";
  EXPECT_TRUE(Split("").empty());
  // A start code at the very end, or one header byte: no type, nothing read past the end.
  EXPECT_EQ(1u, Split(p + std::string("\x00\x00\x01", 3)).size());
  EXPECT_EQ(1u, Split(p + std::string("\x00\x00\x01\x26", 4)).size());
}

TEST(HevcTest, CutsAsFfprobeDoes) {
  for (int gop : {30, 60}) {
    SCOPED_TRACE("GOP " + std::to_string(gop));
    std::string error;
    const std::string path =
        pmtest::MakeH265Fixture(rktest::HevcSettings(320, 180, gop, gop), gop + 5, &error);
    ASSERT_FALSE(path.empty()) << error;
    pmtest::ProbeResult probe;
    ASSERT_TRUE(pmtest::ProbeMedia(path, "hevc", &probe, &error)) << error;
    EXPECT_EQ("hevc", probe.codec);
    EXPECT_EQ("Main", probe.profile);
    const std::string bytes = ReadAll(path);
    const std::vector<AccessUnit> units = Split(bytes);
    ASSERT_EQ(static_cast<size_t>(gop + 5), probe.packets.size());
    ASSERT_EQ(probe.packets.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(probe.packets[i].pos, static_cast<int>(units[i].begin)) << i;
      EXPECT_EQ(probe.packets[i].size, static_cast<int>(units[i].size)) << i;
      EXPECT_EQ(probe.packets[i].key, units[i].idr) << i;
      EXPECT_EQ(i % gop == 0, units[i].idr) << i;
    }
  }
}

TEST(HevcTest, ReplayHandsOutFfprobesPacketsInOrderThenStartsAgain) {
  const rkmedia_standin::H264Settings encoder = rktest::HevcSettings(320, 180, 10);
  const int kFrames = 20;
  std::string error;
  ASSERT_TRUE(
      rktest::PrepareHevcStandIn(rkmedia_test::Backend::kReplay, {encoder}, kFrames, &error))
      << error;
  const std::string path = pmtest::MakeH265Fixture(encoder, kFrames, &error);
  pmtest::ProbeResult probe;
  ASSERT_TRUE(pmtest::ProbeMedia(path, "hevc", &probe, &error)) << error;
  const std::string bytes = ReadAll(path);

  rktest::ResetRecorder();
  ASSERT_EQ(0, rktest::BuildHevcPipeline(encoder, 320, 180));
  rktest::ExpectReplayLoopsProbedPackets(bytes, probe);
}

}  // namespace hevc_test
