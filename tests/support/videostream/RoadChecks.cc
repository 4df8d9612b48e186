/*
 * Implements the far-end checks for the road tests. CheckVideo walks the rendered file call by
 * call and hashes each frame's bytes. It searches forward through the emitted units for one of the
 * same size and MD5, so matches keep emission order and skipped units become gaps. It then
 * compares the file with ffprobe's count, size, profile and key flags and with a full decode.
 * CheckAudio walks the PCM file in 4096-byte buffers, reads each buffer's number, checks its
 * samples against the tone that number implies, and compares the total duration with ffprobe's.
 */
#include "tests/support/videostream/RoadChecks.h"

#include <cstdlib>

namespace mediaroad {

VideoMatch CheckVideo(const std::string& path,
                      const std::vector<native_render::RenderCall>& calls,
                      const std::vector<rkmedia_test::EmittedUnit>& emitted,
                      int width,
                      int height,
                      const std::string& profile) {
  VideoMatch match;
  // ReadFile returns an empty string for an unreadable file, so any non-empty render call then
  // fails as the file ending inside frame 0.
  const std::string stream = gatetest::ReadFile(path);
  size_t offset = 0, next = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const native_render::RenderCall& call = calls[i];
    EXPECT_FALSE(call.slice) << "frame " << i;
    if (i > 0) {
      // Capture stamps are wall-clock milliseconds: frames captured within one share it, and a
      // busy virtual machine's clock has been seen to step back by one.
      EXPECT_LE(calls[i - 1].timestamp, call.timestamp + kClockStepMs) << "frame " << i;
    }
    // Frame boundaries come only from the render calls' sizes; the file's start codes are not
    // parsed.
    if (offset + call.size > stream.size()) {
      ADD_FAILURE() << "the file ends inside frame " << i;
      return match;
    }
    const std::string md5 = talk_base::MD5(stream.substr(offset, call.size));
    offset += call.size;
    // The search starts after the last matched unit, so matches strictly increase. With emitted
    // sizes 10, 20, 30 and rendered 10, 30 (hashes equal), units are 0 and 2 and gap is 1.
    size_t k = next;
    while (k < emitted.size() && (emitted[k].size != call.size || emitted[k].md5 != md5))
      ++k;
    // Stops at the first unmatched frame, returning the matches found before it.
    if (k == emitted.size()) {
      ADD_FAILURE() << "frame " << i << " (" << call.size << " bytes) was never emitted";
      return match;
    }
    for (size_t g = next; g < k; ++g)
      match.gaps.push_back(g);
    match.units.push_back(k);
    next = k + 1;
  }
  // Bytes left after the last call's size fail here.
  EXPECT_EQ(stream.size(), offset) << "bytes no RenderFrame call accounts for";

  pmtest::ProbeResult probe;
  std::string error;
  if (!pmtest::ProbeMedia(path, "h264", &probe, &error)) {
    ADD_FAILURE() << error;
    return match;
  }
  EXPECT_EQ(static_cast<int>(calls.size()), probe.frames);
  EXPECT_EQ(width, probe.width);
  EXPECT_EQ(height, probe.height);
  EXPECT_EQ(profile, probe.profile);
  EXPECT_EQ(calls.size(), probe.packets.size());
  // The bound covers both lengths because the earlier EXPECTs may fail without stopping, leaving
  // the packet and match counts unequal.
  for (size_t i = 0; i < probe.packets.size() && i < match.units.size(); ++i)
    EXPECT_EQ(emitted[match.units[i]].idr, probe.packets[i].key) << "frame " << i;
  std::string errors;
  EXPECT_TRUE(pmtest::DecodeToNothing(path, "h264", &errors)) << errors;
  // A successful decode is not enough: any text the decoder printed fails too.
  EXPECT_EQ("", errors);
  return match;
}

std::vector<uint32_t> CheckAudio(const std::string& path, uint32_t emitted) {
  // Each buffer holds 1024 stereo frames of two 16-bit samples.
  const size_t kBytes = 1024 * 4;
  const std::string pcm = gatetest::ReadFile(path);
  EXPECT_EQ(0u, pcm.size() % kBytes) << "a partial buffer was played";
  std::vector<uint32_t> numbers;
  for (size_t at = 0; at + kBytes <= pcm.size(); at += kBytes) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(pcm.data()) + at;
    // The number is the first four bytes, little-endian. b[3] is widened to uint32_t before the
    // shift by 24, since an int shift would overflow for bytes of 128 and above.
    const uint32_t number = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    // Numbers must rise strictly and stay below |emitted|, so buffers may be missing but not
    // repeated or reordered: 0,1,3 passes, while 0,2,2 fails at the third buffer.
    if (number >= emitted || (!numbers.empty() && number <= numbers.back())) {
      ADD_FAILURE() << "buffer " << numbers.size() << " is numbered " << number;
      return numbers;
    }
    // Frame 0 carries the number, so the comparison starts at frame 1. The tone index n*1024+j
    // keeps later buffers' samples right when earlier ones were dropped.
    for (uint32_t j = 1; j < 1024; ++j) {
      const int16_t left = static_cast<int16_t>(b[4 * j] | b[4 * j + 1] << 8);
      const int16_t right = static_cast<int16_t>(b[4 * j + 2] | b[4 * j + 3] << 8);
      const int16_t expected = rkmedia_test::ToneSample(uint64_t(number) * 1024 + j, 48000);
      if (left != expected || right != expected) {
        ADD_FAILURE() << "buffer " << number << " differs at sample " << j;
        return numbers;
      }
    }
    numbers.push_back(number);
  }
  std::string out;
  EXPECT_TRUE(
      pmtest::RunCommand("ffprobe -v error -f s16le -ar 48000 -ac 2 -show_entries "
                         "format=duration -of csv=p=0 " +
                             pmtest::ShellQuote(path),
                         &out, false))
      << out;
  if (!numbers.empty()) {
    // Expected seconds are buffers times 1024 over 48000: 47 buffers give about 1.00267 s, which
    // ffprobe must match within 1 ms.
    const double expected = static_cast<double>(numbers.size()) * 1024.0 / 48000.0;
    EXPECT_NEAR(expected, std::atof(out.c_str()), 0.001) << out;
  }
  return numbers;
}

}  // namespace mediaroad
