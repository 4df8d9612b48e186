#include "tests/support/media/AacExpect.h"

namespace pmtest {

std::string AdtsHeader(size_t length) {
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

void ExpectProbedAdtsStream(const std::string& adts, size_t packets) {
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
