// The checks of recorded streams cut into access units, the same for every codec the stand-in
// replays: a start-code walk over hand-made streams, and the replay back end's promise that the
// recorded stream's packets, as ffprobe cuts them, come out in order and start again at the end.
#ifndef TESTS_PLATFORM_RKMEDIA_ACCESSUNITCHECKS_H_
#define TESTS_PLATFORM_RKMEDIA_ACCESSUNITCHECKS_H_

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/digest.h"
#include "platform/rkmedia/annexb.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/rkmedia/RkMediaTestSupport.h"

namespace rktest {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// |split| cuts the stream of |units| (each an access unit as it should come out) back into
// exactly those units, marking as key frames the ones |key| marks.
template <typename Split>
void ExpectCutInto(const std::vector<std::string>& units,
                   const std::vector<bool>& key,
                   Split split) {
  const std::string stream = Joined(units);
  const std::vector<rkmedia_standin::AccessUnit> cut = split(stream);
  ASSERT_EQ(units.size(), cut.size());
  size_t at = 0;
  for (size_t i = 0; i < cut.size(); ++i) {
    EXPECT_EQ(at, cut[i].begin) << i;
    EXPECT_EQ(units[i].size(), cut[i].size) << i;
    EXPECT_EQ(key[i], cut[i].idr) << i;
    at += units[i].size();
  }
}

// Steps the road already built over the recording |bytes| (cut by ffprobe into |probe|) for one
// pass and three pictures more, expects each emitted unit to be the next packet, then resets the
// stand-in and expects every media buffer back.
inline void ExpectReplayLoopsProbedPackets(const std::string& bytes,
                                           const pmtest::ProbeResult& probe) {
  ASSERT_FALSE(probe.packets.empty());
  const size_t total = probe.packets.size() + 3;
  rkmedia_test::StepFrames(static_cast<int>(total));
  ASSERT_TRUE(rkmedia_test::WaitEmitted(total, 60000));
  const std::vector<rkmedia_test::EmittedUnit> emitted = rkmedia_test::EmittedUnits();
  ASSERT_EQ(total, emitted.size());
  for (size_t i = 0; i < total; ++i) {
    const pmtest::ProbedPacket& packet = probe.packets[i % probe.packets.size()];
    EXPECT_EQ(talk_base::MD5(bytes.substr(packet.pos, packet.size)), emitted[i].md5) << i;
    EXPECT_EQ(packet.key, emitted[i].idr) << i;
  }
  rkmedia_test::Reset();
  ResetRecorder();
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

}  // namespace rktest

#endif  // TESTS_PLATFORM_RKMEDIA_ACCESSUNITCHECKS_H_
