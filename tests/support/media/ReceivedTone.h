// The audio half of the host road tests: a count of the packets the producer's gate wrote, and
// the check that the python3 test receiver got the client setting and then the audio double's
// numbered tone buffers, in order and whole.
#ifndef TESTS_SUPPORT_MEDIA_RECEIVEDTONE_H_
#define TESTS_SUPPORT_MEDIA_RECEIVEDTONE_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "base/event.h"
#include "base/sigslot.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/media/HdmiAudioReaderDouble.h"
#include "tests/support/videostream/TestReceiver.h"

namespace pmtest {

// Counts the audio packets the gate has written: connected to the producer's audio reader stage
// after the gate, it hears each packet once the gate's write returned (on the stage's thread).
struct AudioCounter : public sigslot::has_slots<> {
  explicit AudioCounter(int expected) : expected(expected) {}
  const int expected;
  std::atomic<int> packets{0};
  talk_base::Event all{true, false};  // set at the |expected|th packet
  void OnData(int, void*) {
    if (++packets == expected)
      all.Set();
  }
};

// The audio channel of the finished receiver's |summary| (output folder |dir|): the client
// setting of 48 kHz, 16 bits and 1024-sample frames, then |buffers| of the audio double's tone
// buffers, numbered from 0, none lost.
inline void ExpectToneBuffers(const Json::Value& summary, const std::string& dir, int buffers) {
  const Json::Value& a = summary["channels"]["audio"];
  EXPECT_EQ(48000u, a["client_setting"]["SamplesPerSec"].asUInt());
  EXPECT_EQ(16u, a["client_setting"]["BitsPerSample"].asUInt());
  EXPECT_EQ(1024u, a["client_setting"]["FrameRate"].asUInt());
  const std::string pcm = gatetest::ReadFile(dir + "/audio.bin");
  ASSERT_EQ(static_cast<size_t>(buffers) * HdmiAudioReaderDouble::kPacketBytes, pcm.size());
  for (int k = 0; k < buffers; ++k) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(pcm.data()) +
                             k * HdmiAudioReaderDouble::kPacketBytes;
    const uint32_t number = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    EXPECT_EQ(static_cast<uint32_t>(k), number);
    for (uint32_t j = 1; j < 1024; ++j) {
      const int16_t left = static_cast<int16_t>(b[4 * j] | b[4 * j + 1] << 8);
      const int16_t right = static_cast<int16_t>(b[4 * j + 2] | b[4 * j + 3] << 8);
      const int16_t expected = rkmedia_test::ToneSample(uint64_t(k) * 1024 + j, 48000);
      if (left != expected || right != expected) {
        ADD_FAILURE() << "buffer " << k << " sample " << j;
        break;
      }
    }
  }
}

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_RECEIVEDTONE_H_
