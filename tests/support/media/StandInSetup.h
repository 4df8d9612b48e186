// Puts the media SDK stand-in in a known state for a test, on either back end: the tests of the
// stand-in and of the capture doubles run once per back end this build has.
#ifndef TESTS_SUPPORT_MEDIA_STANDINSETUP_H_
#define TESTS_SUPPORT_MEDIA_STANDINSETUP_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/rkmedia/rkmedia_test_seam.h"
#include "platform/rkmedia/x264_settings.h"
#include "tests/support/MediaFixtures.h"

namespace rkmedia_test {

inline void PrintTo(Backend backend, std::ostream* os) {
  *os << (backend == Backend::kEncode ? "encode" : "replay");
}

}  // namespace rkmedia_test

namespace pmtest {

// Frames in each recorded stream the replay back end plays (over and over).
const int kReplayFrames = 30;

// The back ends this build has: encode (native builds) and replay.
inline std::vector<rkmedia_test::Backend> AvailableBackends() {
  std::vector<rkmedia_test::Backend> backends;
  if (rkmedia_test::HaveEncodeBackend())
    backends.push_back(rkmedia_test::Backend::kEncode);
  backends.push_back(rkmedia_test::Backend::kReplay);
  return backends;
}

inline std::string BackendName(const testing::TestParamInfo<rkmedia_test::Backend>& info) {
  return info.param == rkmedia_test::Backend::kEncode ? "Encode" : "Replay";
}

// Settings as a test's encoder channel asks for them.
inline rkmedia_standin::H264Settings Settings(int width, int height, int gop, int profile = 100) {
  rkmedia_standin::H264Settings s;
  s.width = width;
  s.height = height;
  s.fps = 30;
  s.gop = gop;
  s.profile = profile;
  s.bitRate = 1000000;
  return s;
}

// H.265 settings, main profile, as the capture server asks for them.
inline rkmedia_standin::H264Settings HevcSettings(int width,
                                                  int height,
                                                  int gop,
                                                  int fps,
                                                  int64_t bitRate) {
  rkmedia_standin::H264Settings s;
  s.width = width;
  s.height = height;
  s.fps = fps;
  s.gop = gop;
  s.profile = 77;
  s.bitRate = bitRate;
  return s;
}

// Records |frames| pictures of |s| in H.265 with ffmpeg and hands them to the replay back end for
// pictures of that size. False with the reason in |error|.
inline bool AddHevcReplay(const rkmedia_standin::H264Settings& s, int frames, std::string* error) {
  const std::string path = MakeH265Fixture(s, frames, error);
  if (path.empty())
    return false;
  if (!rkmedia_test::AddReplayFixture(s.width, s.height, path)) {
    *error = "the stand-in cannot replay " + path;
    return false;
  }
  return true;
}

// Resets the stand-in, chooses |backend| with stepped delivery and, for replay, records with
// ffmpeg and hands the stand-in a stream for each of |encoders| (the same settings, so that
// either back end yields what the channel asked for). False with the reason in |error|.
inline bool PrepareStandIn(rkmedia_test::Backend backend,
                           const std::vector<rkmedia_standin::H264Settings>& encoders,
                           std::string* error) {
  rkmedia_test::Reset();
  if (!rkmedia_test::SetBackend(backend)) {
    *error = "back end not built";
    return false;
  }
  rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kStepped);
  rkmedia_test::SetAudioDelivery(rkmedia_test::Delivery::kStepped);
  if (backend != rkmedia_test::Backend::kReplay)
    return true;
  for (const rkmedia_standin::H264Settings& s : encoders) {
    const std::string path = MakeH264Fixture(s, kReplayFrames, error);
    if (path.empty())
      return false;
    if (!rkmedia_test::AddReplayFixture(s.width, s.height, path)) {
      *error = "the stand-in cannot replay " + path;
      return false;
    }
  }
  return true;
}

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_STANDINSETUP_H_
