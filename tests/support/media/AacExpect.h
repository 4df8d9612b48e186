// What the tests of the audio roads expect of AAC: the ADTS header of the one format every road
// carries (AAC-LC, 48 kHz, 2 channels), written from the header's table, and ffprobe's reading of
// such a stream.
#ifndef TESTS_SUPPORT_MEDIA_AACEXPECT_H_
#define TESTS_SUPPORT_MEDIA_AACEXPECT_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "tests/support/Ffprobe.h"
#include "tests/support/python3.h"

namespace pmtest {

// The 7-byte ADTS header of an AAC-LC frame of |length| payload bytes at 48 kHz, 2 channels.
inline std::string AdtsHeader(size_t length) {
  const unsigned n = static_cast<unsigned>(length + 7);
  return {
      '\xFF',                                    // syncword
      '\xF1',                                    // MPEG-4, layer 0, no CRC
      '\x4C',                                    // AAC LC, 48 kHz
      static_cast<char>(0x80 | (n >> 11)),       // 2 channels, length bits 12-11
      static_cast<char>((n >> 3) & 0xFF),        // length bits 10-3
      static_cast<char>(((n & 7) << 5) | 0x1F),  // length bits 2-0, fullness
      '\xFC',                                    // fullness, one raw data block
  };
}

// ffprobe reads the ADTS stream |adts| as AAC-LC, 48 kHz, 2 channels, in |packets| packets, and
// ffmpeg decodes it without a word on its error output.
inline void ExpectProbedAdtsStream(const std::string& adts, size_t packets) {
  TempFile file(adts);
  ProbeResult probe;
  std::string error;
  ASSERT_TRUE(ProbeMedia(file.path(), "aac", &probe, &error)) << error;
  EXPECT_EQ("aac", probe.codec);
  EXPECT_EQ("LC", probe.profile);
  EXPECT_EQ(48000, probe.sampleRate);
  EXPECT_EQ(2, probe.channels);
  EXPECT_EQ(packets, probe.packets.size());
  std::string decode_errors;
  EXPECT_TRUE(DecodeToNothing(file.path(), "aac", &decode_errors)) << decode_errors;
  EXPECT_EQ("", decode_errors);
}

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_AACEXPECT_H_
