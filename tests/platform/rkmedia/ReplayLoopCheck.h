// The replay back end's promise, checked the same way for every codec it replays: the recorded
// stream's packets, as ffprobe cuts them, come out in order and start again at the end.
#ifndef TESTS_PLATFORM_RKMEDIA_REPLAYLOOPCHECK_H_
#define TESTS_PLATFORM_RKMEDIA_REPLAYLOOPCHECK_H_

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/digest.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/platform/rkmedia/RkMediaTestSupport.h"
#include "tests/support/Ffprobe.h"

namespace rktest {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

#endif  // TESTS_PLATFORM_RKMEDIA_REPLAYLOOPCHECK_H_
