// The AAC translator on hand-made ADTS streams: the AudioSpecificConfig of each header, frames with
// and without CRC, garbage before and between frames, impossible frame lengths and a partial last
// frame.
#include "PMVideoStream/MP4Translator/VSMP4AACFrameTranslator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "PMVideoStream/MP4Translator/MP4AVAdts.h"
#include "base/logging.h"
#include "tests/PMVideoStream/MP4Translator/MP4TestSupport.h"

using mp4test::BitWriter;
using mp4test::Bytes;
using mp4test::Cat;
using mp4test::Hex;

namespace vsmp4_aac_frame_translator_test {

class LogCapture {
 public:
  LogCapture() { talk_base::LogMessage::AddLogToStream(&out_, talk_base::LS_INFO); }
  ~LogCapture() { talk_base::LogMessage::RemoveLogToStream(&out_); }
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// An ADTS header (13818-7 / 14496-3 field order); |frameLength| includes the header.
Bytes Header(uint32_t profile,
             uint32_t rateIndex,
             uint32_t channels,
             uint32_t frameLength,
             bool crc = false) {
  BitWriter w;
  w.U(12, 0xFFF);        // syncword
  w.U(1, 0);             // ID: MPEG-4
  w.U(2, 0);             // layer
  w.U(1, crc ? 0 : 1);   // protection_absent
  w.U(2, profile);       // profile
  w.U(4, rateIndex);     // sampling_frequency_index
  w.U(1, 0);             // private_bit
  w.U(3, channels);      // channel_configuration
  w.U(4, 0);             // original_copy, home, copyright bits
  w.U(13, frameLength);  // frame_length
  w.U(11, 0x7FF);        // adts_buffer_fullness
  w.U(2, 0);             // number_of_raw_data_blocks_in_frame
  if (crc)
    w.U(16, 0xBEEF);  // crc_check
  Bytes b = w.Finish();
  b.pop_back();  // the header is byte aligned: drop the stop bit's byte
  return b;
}

Bytes Frame(const Bytes& payload, bool crc = false) {
  const uint32_t headerLength = crc ? 9 : 7;
  return Cat({Header(1, 3, 2, static_cast<uint32_t>(payload.size()) + headerLength, crc), payload});
}

Bytes Translate(VSMP4AACFrameTranslator& t) {
  uint8_t* out = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(1, t.Translate(&out, &length));
  Bytes r(out, out + length);
  free(out);
  return r;
}

TEST(VSMP4AACFrameTranslator, HeaderBytes) {
  // The builder against bytes written from the field table: AAC LC, 48 kHz, stereo, 7 + 4 bytes.
  EXPECT_EQ(Hex({0xFF,    // syncword
                 0xF1,    // syncword, ID 0, layer 00, protection_absent 1
                 0x4C,    // profile 01, index 0011, private 0, channels 0..
                 0x80,    // ..10, original, home, copyright bits 0, frame_length 00..
                 0x01,    // ..0000 0001
                 0x7F,    // ..011, buffer fullness 11111
                 0xFC}),  // ..111111, raw blocks 00
            Hex(Header(1, 3, 2, 11)));
}

TEST(VSMP4AACFrameTranslator, Configuration) {
  const struct {
    uint32_t profile, index, channels;
    uint8_t config[2];
    uint32_t rate;
  } cases[] = {
      {1, 3, 2, {0x11, 0x90}, 48000},  // AAC LC, 48 kHz, stereo
      {1, 4, 1, {0x12, 0x08}, 44100},  // AAC LC, 44.1 kHz, mono
      {1, 4, 2, {0x12, 0x10}, 44100},  //
      {0, 11, 1, {0x0D, 0x88}, 8000},  // AAC Main, 8 kHz, mono
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const Bytes data = Cat({Header(c.profile, c.index, c.channels, 9), {1, 2}});
    VSMP4AACFrameTranslator t;
    t.SetFramePacket(data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_TRUE(t.ParseAACInfo());
    EXPECT_EQ(Hex(c.config, 2), Hex(t.Configuration(), t.ConfigurationLength()));
    EXPECT_EQ(c.rate, t.SamplingRate());
    EXPECT_EQ(0u, t.GetPacketBufferPos());  // the first header is read from a saved position
  }
  EXPECT_EQ(3, MP4AV_AdtsFindSamplingRateIndex(48000));
  EXPECT_EQ(12, MP4AV_AdtsFindSamplingRateIndex(7350));
  EXPECT_EQ(15, MP4AV_AdtsFindSamplingRateIndex(44000));

  // No header, and a header whose sampling index names no rate.
  const Bytes none = {0x00, 0xFF, 0x00, 0xFF};
  const Bytes reserved = Cat({Header(1, 13, 2, 9), {1, 2}});
  for (const Bytes* data : {&none, &reserved}) {
    LogCapture log;
    VSMP4AACFrameTranslator t;
    t.SetFramePacket(data->data(), static_cast<uint32_t>(data->size()));
    EXPECT_FALSE(t.ParseAACInfo());
    EXPECT_EQ(0u, t.ConfigurationLength());
    EXPECT_NE(std::string::npos, log.Text().find("Get AAC adts first header error!!!"));
  }
}

TEST(VSMP4AACFrameTranslator, FramesBackToBack) {
  const Bytes a = {0x21, 0x10, 0x05};
  const Bytes b = {0xDE, 0xAD, 0xBE, 0xEF};
  const Bytes c = {0x42};
  LogCapture log;
  // Garbage in front (an 0xFF not followed by a second sync byte among it) and a CRC frame.
  const Bytes data = Cat({{0x00, 0xFF, 0x12}, Frame(a), Frame(b, true), Frame(c)});
  VSMP4AACFrameTranslator t;
  t.SetFramePacket(data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(Hex(Cat({a, b, c})), Hex(Translate(t)));  // the CRC is not in the payload
  EXPECT_NE(std::string::npos, log.Text().find("Warning: dropped 3 input bytes at offset:0"));
  EXPECT_EQ(9, MP4AV_AdtsGetHeaderByteSize(Header(1, 3, 2, 9, true).data()));
  EXPECT_EQ(72, MP4AV_AdtsGetHeaderBitSize(Header(1, 3, 2, 9, true).data()));
  EXPECT_EQ(0, t.HeaderFormat());
  EXPECT_EQ(4, t.MpegVersion());
}

TEST(VSMP4AACFrameTranslator, BadAndPartialFrames) {
  const Bytes a = {0x11, 0x22};
  const Bytes b = {0x33, 0x44, 0x55};
  // A header claiming 5 bytes (less than itself) is skipped; the search goes on behind it.
  const Bytes shortLength = Cat({Frame(a), Header(1, 3, 2, 5), Frame(b)});
  VSMP4AACFrameTranslator t;
  t.SetFramePacket(shortLength.data(), static_cast<uint32_t>(shortLength.size()));
  EXPECT_EQ(Hex(Cat({a, b})), Hex(Translate(t)));

  // A last frame cut short is left out; a lone partial frame gives nothing.
  const Bytes whole = Frame(b);
  const Bytes cut = Cat({Frame(a), Bytes(whole.begin(), whole.end() - 1)});
  t.SetFramePacket(cut.data(), static_cast<uint32_t>(cut.size()));
  EXPECT_EQ(Hex(a), Hex(Translate(t)));
  const Bytes partial(whole.begin(), whole.begin() + 8);
  t.SetFramePacket(partial.data(), static_cast<uint32_t>(partial.size()));
  EXPECT_TRUE(Translate(t).empty());
  t.SetFramePacket(partial.data(), 4);  // not even a whole header
  EXPECT_TRUE(Translate(t).empty());
  t.SetFramePacket(nullptr, 0);
  EXPECT_TRUE(Translate(t).empty());

  // Whole frames with the header kept.
  const Bytes two = Cat({Frame(a), Frame(b)});
  t.SetFramePacket(two.data(), static_cast<uint32_t>(two.size()));
  uint8_t
      frame[VSMP4AACFrameTranslator::kMaxHeaderSize + VSMP4AACFrameTranslator::kFrameBufferSize];
  uint32_t length = 99;
  ASSERT_TRUE(t.LoadNextAacFrame(frame, &length, false, nullptr));
  EXPECT_EQ(99u, length);
  EXPECT_EQ(Hex(Frame(a)), Hex(frame, 9));
  ASSERT_TRUE(t.LoadNextAacFrame(frame, &length, true, nullptr));
  EXPECT_EQ(Hex(b), Hex(frame, length));
  EXPECT_FALSE(t.LoadNextAacFrame(frame, &length, true, nullptr));
}

}  // namespace vsmp4_aac_frame_translator_test
