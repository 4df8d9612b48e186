/*
 * Counts the audio packets the gate wrote, and checks the receiver's saved audio against the
 * double's numbered tone buffers, sample by sample.
 */
#include "tests/support/media/ReceivedTone.h"

namespace pmtest {

void AudioCounter::OnData(int, void*) {
  // The atomic pre-increment returns the new count, so exactly one call sees it equal |expected|
  // and sets the event; later packets pass it by.
  if (++packets == expected)
    all.Set();
}

void ExpectToneBuffers(const Json::Value& summary, const std::string& dir, int buffers) {
  const Json::Value& a = summary["channels"]["audio"];
  EXPECT_EQ(48000u, a["client_setting"]["SamplesPerSec"].asUInt());
  EXPECT_EQ(16u, a["client_setting"]["BitsPerSample"].asUInt());
  EXPECT_EQ(1024u, a["client_setting"]["FrameRate"].asUInt());
  const std::string pcm = gatetest::ReadFile(dir + "/audio.bin");
  ASSERT_EQ(static_cast<size_t>(buffers) * HdmiAudioReaderDouble::kPacketBytes, pcm.size());
  for (int k = 0; k < buffers; ++k) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(pcm.data()) +
                             k * HdmiAudioReaderDouble::kPacketBytes;
    // The first four bytes of each buffer hold its index, little-endian; casting b[3] keeps the
    // shift by 24 out of signed int.
    const uint32_t number = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    EXPECT_EQ(static_cast<uint32_t>(k), number);
    // Slot 0 holds the number, so samples start at 1; both 16-bit channels must equal the tone at
    // running index k*1024+j, e.g. buffer 2 sample 5 is index 2053.
    for (uint32_t j = 1; j < 1024; ++j) {
      const int16_t left = static_cast<int16_t>(b[4 * j] | b[4 * j + 1] << 8);
      const int16_t right = static_cast<int16_t>(b[4 * j + 2] | b[4 * j + 3] << 8);
      const int16_t expected = rkmedia_test::ToneSample(uint64_t(k) * 1024 + j, 48000);
      if (left != expected || right != expected) {
        ADD_FAILURE() << "buffer " << k << " sample " << j;
        // Only the first bad sample of a buffer is reported.
        break;
      }
    }
  }
}

}  // namespace pmtest
