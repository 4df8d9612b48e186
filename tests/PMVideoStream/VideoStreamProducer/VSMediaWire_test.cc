// The media channels' bytes, written out from the format's tables, against what the packers
// make, what the readers take, and what the gate really puts on a connection (which python3's
// struct reads as well).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "tests/support/python3.h"
#include "tests/support/videostream/GateTestSupport.h"

namespace vs_media_wire_test {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s += static_cast<char>(v);
  return s;
}

const std::string kFrameHeader = Bytes({
    0x00, 0x10, 0x00, 0x00,  // length 4096, little-endian
    0x65, 0x43, 0x21, 0x00,  // time stamp 0x00214365 (odd: a key frame)
});

const std::string kEmptyFrame = Bytes({
    0x00, 0x00, 0x00, 0x00,  // length 0: the bare header
    0xE8, 0x03, 0x00, 0x00,  // time stamp 1000
});

const std::string kVideoConfig = Bytes({
    0x20, 0x00, 0x00, 0x03,                          // type 3 in bits 24-31, body length 32
    0x00, 0x00, 0x00, 0x00,                          // reserved
    0x80, 0x07, 0x00, 0x00,                          // width 1920
    0x38, 0x04, 0x00, 0x00,                          // height 1080
    0x05, 0x00, 0x00, 0x00,                          // codec 5
    0x00, 0x00, 0x00, 0x00,                          // 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 16 bytes 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
});

const std::string kAudioConfig = Bytes({
    0x20, 0x00, 0x00, 0x02,                          // type 2, body length 32
    0x00, 0x00, 0x00, 0x00,                          // reserved
    0x00, 0x00, 0x00, 0x00,                          // codec 0
    0x02, 0x00, 0x00, 0x00,                          // channels 2
    0x80, 0xBB, 0x00, 0x00,                          // sample rate 48000
    0x00, 0x04, 0x00, 0x00,                          // frame size 1024
    0x10, 0x00, 0x00, 0x00,                          // bit rate word: 16 bits per sample
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 12 bytes 0
    0x00, 0x00, 0x00, 0x00,
});

const std::string kClientSetting = Bytes({
    0x00, 0x00, 0xBB, 0x80,  // SamplesPerSec 48000, big-endian
    0x00, 0x10,              // BitsPerSample 16
    0x04, 0x00,              // FrameRate 1024
});

std::string Packed(void (*pack)(uint8_t*), size_t n) {
  std::string s(n, '\0');
  pack(reinterpret_cast<uint8_t*>(&s[0]));
  return s;
}

TEST(VSMediaWireTest, PackersWriteTheTables) {
  EXPECT_EQ(kFrameHeader, Packed(
                              [](uint8_t* out) {
                                VSPackFrameHeader({4096, 0x214365}, out);
                              },
                              kVSFrameHeaderSize));
  EXPECT_EQ(kEmptyFrame, Packed(
                             [](uint8_t* out) {
                               VSPackFrameHeader({0, 1000}, out);
                             },
                             kVSFrameHeaderSize));
  EXPECT_EQ(kVideoConfig, Packed(
                              [](uint8_t* out) {
                                VSPackVideoConfigPacket({1920, 1080, 5}, out);
                              },
                              kVSConfigPacketSize));
  EXPECT_EQ(kAudioConfig, Packed(
                              [](uint8_t* out) {
                                VSPackAudioConfigPacket({0, 2, 48000, 1024, 16}, out);
                              },
                              kVSConfigPacketSize));
  EXPECT_EQ(kClientSetting, Packed(
                                [](uint8_t* out) {
                                  VSPackAudioClientSetting({48000, 16, 1024}, out);
                                },
                                kVSAudioClientSettingSize));
}

TEST(VSMediaWireTest, ReadersTakeTheTables) {
  const uint8_t* header = reinterpret_cast<const uint8_t*>(kFrameHeader.data());
  EXPECT_EQ(4096u, VSReadFrameHeader(header).length);
  EXPECT_EQ(0x214365u, VSReadFrameHeader(header).timestamp);

  VSVideoConfig video = {};
  ASSERT_TRUE(
      VSReadVideoConfigPacket(reinterpret_cast<const uint8_t*>(kVideoConfig.data()), &video));
  EXPECT_EQ(1920u, video.width);
  EXPECT_EQ(1080u, video.height);
  EXPECT_EQ(5u, video.codec);
  VSAudioConfigBody audio = {};
  ASSERT_TRUE(
      VSReadAudioConfigPacket(reinterpret_cast<const uint8_t*>(kAudioConfig.data()), &audio));
  EXPECT_EQ(48000u, audio.sampleRate);
  EXPECT_EQ(1024u, audio.frameSize);
  EXPECT_EQ(16u, audio.bitRate);
  EXPECT_EQ(2u, audio.channels);
  // Each reader refuses the other's packet.
  EXPECT_FALSE(
      VSReadVideoConfigPacket(reinterpret_cast<const uint8_t*>(kAudioConfig.data()), &video));
  EXPECT_FALSE(
      VSReadAudioConfigPacket(reinterpret_cast<const uint8_t*>(kVideoConfig.data()), &audio));

  const tAudioClientSetting setting =
      VSReadAudioClientSetting(reinterpret_cast<const uint8_t*>(kClientSetting.data()));
  EXPECT_EQ(48000u, setting.SamplesPerSec);
  EXPECT_EQ(16u, setting.BitsPerSample);
  EXPECT_EQ(1024u, setting.FrameRate);

  // A normal-stream reader takes the configuration packet's first word as a length; the
  // packet-type reader splits it.
  const uint32_t word = VSReadLE32(reinterpret_cast<const uint8_t*>(kVideoConfig.data()));
  EXPECT_EQ(0x03000020u, word);
  EXPECT_EQ(3u, VSPacketTypeOf(word));
  EXPECT_EQ(32u, VSPacketLengthOf(word));
  EXPECT_EQ(0x02000400u, VSTypedLength(2, 0x12000400));
}

// A receiver reads a configuration packet's 8-byte head first, then its 32-byte body.
TEST(VSMediaWireTest, BodyReadersTakeWhatFollowsTheHead) {
  const std::string kVideoBody = Bytes({
      0x00, 0x05, 0x00, 0x00,                          // width 1280
      0xD0, 0x02, 0x00, 0x00,                          // height 720
      0x05, 0x00, 0x00, 0x00,                          // codec 5
      0x01, 0x00, 0x00, 0x00,                          // control mode 1
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 16 bytes not used
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  });
  const VSVideoConfig video =
      VSReadVideoConfigBody(reinterpret_cast<const uint8_t*>(kVideoBody.data()));
  EXPECT_EQ(1280u, video.width);
  EXPECT_EQ(720u, video.height);
  EXPECT_EQ(5u, video.codec);
  EXPECT_EQ(1u, video.controlMode);
  // The gate's own packet: its body after the head, control mode 0.
  const VSVideoConfig sent =
      VSReadVideoConfigBody(reinterpret_cast<const uint8_t*>(kVideoConfig.data()) + 8);
  EXPECT_EQ(1920u, sent.width);
  EXPECT_EQ(1080u, sent.height);
  EXPECT_EQ(0u, sent.controlMode);
  const VSAudioConfigBody audio =
      VSReadAudioConfigBody(reinterpret_cast<const uint8_t*>(kAudioConfig.data()) + 8);
  EXPECT_EQ(0u, audio.codec);
  EXPECT_EQ(2u, audio.channels);
  EXPECT_EQ(48000u, audio.sampleRate);
  EXPECT_EQ(1024u, audio.frameSize);
  EXPECT_EQ(16u, audio.bitRate);
}

// What may start where an audio frame's header is due: a frame, a configuration packet or the
// client setting of a producer started again over the channel.
TEST(VSMediaWireTest, ClientSettingsAreToldFromFrameHeads) {
  struct Case {
    const char* what;
    std::string head;
    bool setting;
  };
  const Case cases[] = {
      {"setting 48000/16/1024", kClientSetting, true},
      {"setting 44100",
       Bytes({0x00, 0x00, 0xAC, 0x44,    // SamplesPerSec 44100, big-endian
              0x00, 0x10, 0x04, 0x00}),  // BitsPerSample 16, FrameRate 1024
       true},
      {"setting 96000",
       Bytes({0x00, 0x01, 0x77, 0x00,    // SamplesPerSec 96000
              0x00, 0x18, 0x03, 0xC0}),  // BitsPerSample 24, FrameRate 960
       true},
      {"setting 768000",
       Bytes({0x00, 0x0B, 0xB8, 0x00,  // SamplesPerSec 768000
              0x00, 0x20, 0x04, 0x00}),
       true},
      {"setting without audio", Bytes({0, 0, 0, 0, 0, 0, 0, 0}), false},  // an empty frame
      {"setting of a muxed stream",
       Bytes({0x00, 0x00, 0x00, 0x00,    // SamplesPerSec 0
              0x00, 0x01, 0x00, 0x01}),  // 1 and 1
       false},
      {"frame of 4096 bytes", kFrameHeader, false},
      {"frame of 10000 bytes",
       Bytes({0x10, 0x27, 0x00, 0x00,  // length 10000
              0xE8, 0x03, 0x00, 0x00}),
       false},
      {"configuration packet", kAudioConfig.substr(0, 8), false},
      {"oversize frame of 12000 bytes",
       Bytes({0xE0, 0x2E, 0x00, 0x00,  // length 12000
              0xE8, 0x03, 0x00, 0x00}),
       false},
      // Read big-endian, a frame header's words give a setting a producer never sends.
      {"oversize frame of 65536 bytes",
       Bytes({0x00, 0x00, 0x01, 0x00,  // length 65536; big-endian: 256 Hz
              0xD0, 0x90, 0x4E, 0x20}),
       false},
      {"setting at 1000 Hz",
       Bytes({0x00, 0x00, 0x03, 0xE8,    // SamplesPerSec 1000: no source's rate
              0x00, 0x10, 0x04, 0x00}),  // 16, 1024
       false},
      {"setting of 12-bit samples",
       Bytes({0x00, 0x00, 0xBB, 0x80,    // 48000
              0x00, 0x0C, 0x04, 0x00}),  // BitsPerSample 12, FrameRate 1024
       false},
      {"setting of 0 samples a frame",
       Bytes({0x00, 0x00, 0xBB, 0x80,    // 48000
              0x00, 0x10, 0x00, 0x00}),  // 16, FrameRate 0
       false},
      {"setting of 2048 16-bit samples a frame",
       Bytes({0x00, 0x00, 0xBB, 0x80,    // 48000
              0x00, 0x10, 0x08, 0x00}),  // 16, FrameRate 2048: 8192 bytes of stereo
       true},
      {"setting of 2048 24-bit samples a frame",
       Bytes({0x00, 0x00, 0xBB, 0x80,    // 48000
              0x00, 0x18, 0x08, 0x00}),  // 24, FrameRate 2048: 12288 bytes, above 10000
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.setting, VSIsAudioClientSetting(reinterpret_cast<const uint8_t*>(c.head.data())))
        << c.what;
  }
}

TEST(VSMediaWireTest, PaceWords) {
  const std::string kWords = Bytes({
      0x01, 0x00, 0x18, 0x66,  // 0x66180001: the receiver's first word
      0x02, 0x00, 0x18, 0x66,  // 0x66180002: force a key frame
      0x12, 0x00, 0x18, 0x66,  // 0x66180012: scale 1.5
  });
  const uint8_t* in = reinterpret_cast<const uint8_t*>(kWords.data());
  EXPECT_EQ(static_cast<uint32_t>(VS_PACE_FIRST), VSReadLE32(in));
  EXPECT_EQ(static_cast<uint32_t>(VS_PACE_KEY_FRAME), VSReadLE32(in + 4));
  EXPECT_EQ(static_cast<uint32_t>(VS_PACE_SCALE_1_5), VSReadLE32(in + 8));

  struct Case {
    uint32_t word;
    bool rescales;
    bool setsFactor;
    float factor;
  };
  const Case cases[] = {
      {0x66180000, false, false, 0},  {0x66180001, false, false, 0},
      {0x66180002, false, false, 0},  {0x66180010, false, false, 0},
      {0x66180011, true, true, 1.0f}, {0x66180012, true, true, 1.5f},
      {0x66180013, true, true, 2.0f}, {0x66180014, true, false, 0},
      {0xDEADBEAF, false, false, 0},  {0xFFFFFFFF, true, false, 0},
  };
  for (const Case& c : cases) {
    float factor = 0;
    EXPECT_EQ(c.rescales, VSPaceRescales(c.word)) << std::hex << c.word;
    EXPECT_EQ(c.setsFactor, VSPaceScaleFactor(c.word, &factor)) << std::hex << c.word;
    if (c.setsFactor) {
      EXPECT_EQ(c.factor, factor);
    }
  }
}

// The gate's own output on a loopback connection: the client setting and an audio
// configuration packet on the audio channel, a video configuration packet and a key frame on
// video channel 0. The captured bytes equal the tables, and python3's struct reads them the same.
TEST(VSMediaWireTest, TheGateWritesTheTablesAndPythonReadsThem) {
  PMSocketManager manager;
  gatetest::Link video(&manager);
  gatetest::Link audio(&manager);
  gatetest::Boards boards(1920, 1080);
  boards.sheet()->SetProperty("PM_VS_CONFIG_SendVideoConfigAtStart", PMObj(true));
  pmtest::MapStreamHub hub;
  hub.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, video.stream.get());
  hub.Set(PMSTREAM_TYPE_AUDIO, audio.stream.get());
  hub.Set(PMSTREAM_TYPE_AUDIO_CONFIG, audio.stream.get());
  VSStreamingGate gate;
  ASSERT_TRUE(gate.Init(true, true));
  gate.AddStreamHub(&hub);

  tAudioClientSetting setting = {48000, 16, 1024};
  gate.OnAudioConfigChanged(&setting);
  VSAudioConfig config = {};
  config.sampleRate = 48000;
  config.bitsPerSample = 24;
  config.frameSize = 1024;
  gate.OnAudioReconfig(0, &config);
  const std::string sound = gatetest::Payload(4096, 3);
  AudioPackage a = gatetest::AudioFrame(sound, 5000);
  gate.OnDataReady(VS_MEDIA_AUDIO, &a);
  const std::string picture = gatetest::Payload(4096, 4);
  VideoPackage v = gatetest::VideoFrame(picture, 0x214364, true);
  gate.OnDataReady(VS_MEDIA_VIDEO, &v);

  const std::string audioBytes = audio.Read(8 + 40 + 8 + sound.size());
  const std::string videoBytes = video.Read(40 + 8 + picture.size());
  ASSERT_EQ(8 + 40 + 8 + sound.size(), audioBytes.size());
  ASSERT_EQ(40 + 8 + picture.size(), videoBytes.size());
  EXPECT_EQ(kClientSetting, audioBytes.substr(0, 8));
  std::string expectedAudioConfig = kAudioConfig;
  expectedAudioConfig[24] = 24;  // the reconfigured bits per sample
  EXPECT_EQ(expectedAudioConfig, audioBytes.substr(8, 40));
  EXPECT_EQ(Bytes({0x00, 0x10, 0x00, 0x00, 0x88, 0x13, 0x00, 0x00}), audioBytes.substr(48, 8));
  EXPECT_EQ(kVideoConfig, videoBytes.substr(0, 40));
  EXPECT_EQ(kFrameHeader, videoBytes.substr(40, 8));
  EXPECT_EQ(picture, videoBytes.substr(48));

  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "no python3";
  const std::string script =
      "import struct, sys\n"
      "lines = open(sys.argv[1]).read().split()\n"
      "a = bytes.fromhex(lines[0]); v = bytes.fromhex(lines[1])\n"
      "print('setting', *struct.unpack('>IHH', a[0:8]))\n"
      "w = struct.unpack('<10I', a[8:48])\n"
      "print('aconfig', w[0] >> 24, w[0] & 0xFFFFFF, w[2], w[3], w[4], w[5], w[6])\n"
      "print('aframe', *struct.unpack('<II', a[48:56]))\n"
      "w = struct.unpack('<10I', v[0:40])\n"
      "print('vconfig', w[0] >> 24, w[0] & 0xFFFFFF, w[2], w[3], w[4])\n"
      "n, ts = struct.unpack('<II', v[40:48])\n"
      "print('vframe', n, ts, ts & 1, len(v) - 48)\n";
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3OnHexLines(python, script, {audioBytes, videoBytes}, &out));
  EXPECT_EQ(
      "setting 48000 16 1024\n"
      "aconfig 2 32 0 2 48000 1024 24\n"
      "aframe 4096 5000\n"
      "vconfig 3 32 1920 1080 5\n"
      "vframe 4096 2179941 1 4096\n",
      out);
}

}  // namespace vs_media_wire_test
