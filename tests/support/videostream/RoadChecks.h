// What the road tests judge at the far end: the frame render's Annex B file against the units the
// media SDK stand-in emitted and against ffprobe and ffmpeg, and the audio output's PCM file
// against the numbered tone buffers the stand-in emitted.
#ifndef TESTS_SUPPORT_VIDEOSTREAM_ROADCHECKS_H_
#define TESTS_SUPPORT_VIDEOSTREAM_ROADCHECKS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/digest.h"
#include "platform/native_render/native_frame_render.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/videostream/TestReceiver.h"

namespace mediaroad {

// How far the capture stamps' wall clock may step back between two frames.
const int64_t kClockStepMs = 1;

// Which emitted unit each rendered frame is: rendered frames are matched to the emitted units in
// order by size and MD5; a frame that matches none fails the test.
struct VideoMatch {
  std::vector<size_t> units;  // emitted index of each rendered frame
  std::vector<size_t> gaps;   // emitted indices (before the last rendered one) never rendered
};

// Checks the Annex B file |path| the frame render wrote with |calls| against |emitted|: every
// rendered frame is an emitted unit, byte for byte, in order, with time stamps in order; ffprobe
// reads exactly the rendered frames at |width| x |height| in |profile|, its key frames are the
// IDR units, and ffmpeg decodes the file without a word.
// (The wire's key bit is set from the same IDR flag by the gate; the receiver's tests check it.)
VideoMatch CheckVideo(const std::string& path,
                      const std::vector<native_render::RenderCall>& calls,
                      const std::vector<rkmedia_test::EmittedUnit>& emitted,
                      int width,
                      int height,
                      const std::string& profile);

// Checks the PCM file |path| the audio output wrote: whole 1024-frame stereo buffers, each the
// stand-in's tone buffer its first four bytes number, the numbers rising and below |emitted|;
// ffprobe reads it as 48 kHz stereo S16LE of the same length. The numbers played.
std::vector<uint32_t> CheckAudio(const std::string& path, uint32_t emitted);

}  // namespace mediaroad

#endif  // TESTS_SUPPORT_VIDEOSTREAM_ROADCHECKS_H_
