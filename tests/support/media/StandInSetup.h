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

// How GoogleTest prints a back end in a test's name or message.
void PrintTo(Backend backend, std::ostream* os);

}  // namespace rkmedia_test

namespace pmtest {

// Frames in each recorded stream the replay back end plays (over and over).
const int kReplayFrames = 30;

// The back ends this build has: encode (native builds) and replay.
std::vector<rkmedia_test::Backend> AvailableBackends();

// The name of a back end's instance of a test parameterised over the back ends.
std::string BackendName(const testing::TestParamInfo<rkmedia_test::Backend>& info);

// Settings as a test's encoder channel asks for them.
rkmedia_standin::H264Settings Settings(int width, int height, int gop, int profile = 100);

// H.265 settings, main profile, as the capture server asks for them.
rkmedia_standin::H264Settings HevcSettings(int width,
                                           int height,
                                           int gop,
                                           int fps,
                                           int64_t bitRate);

// Records |frames| pictures of |s| in H.265 with ffmpeg and hands them to the replay back end for
// pictures of that size. False with the reason in |error|.
bool AddHevcReplay(const rkmedia_standin::H264Settings& s, int frames, std::string* error);

// Resets the stand-in, chooses |backend| with stepped delivery and, for replay, records with
// ffmpeg and hands the stand-in a stream for each of |encoders| (the same settings, so that
// either back end yields what the channel asked for). False with the reason in |error|.
bool PrepareStandIn(rkmedia_test::Backend backend,
                    const std::vector<rkmedia_standin::H264Settings>& encoders,
                    std::string* error);

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_STANDINSETUP_H_
