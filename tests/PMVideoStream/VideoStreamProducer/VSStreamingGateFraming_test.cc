// The streaming gate's framing over loopback LAN streams: small packets as the socket calls see
// them, time stamps and key flags, the packet-type framing, audio frames and their
// configuration, byte-rate reports, and what the gate does when a peer goes away or stops
// reading in the middle of a frame.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/PMThreadUtils.h"
#include "tests/support/videostream/GateTestSupport.h"
#include "tests/support/videostream/TestReceiver.h"

using gatetest::Boards;
using gatetest::GateRecorder;
using gatetest::Link;
using gatetest::Payload;

namespace vs_streaming_gate_framing_test {

const uint8_t* U8(const std::string& s, size_t offset = 0) {
  return reinterpret_cast<const uint8_t*>(s.data()) + offset;
}

// A gate over a video channel (which also carries the pace words) and an audio channel (which
// also carries the audio client setting), as on the LAN hub.
class GateFramingTest : public ::testing::Test {
 protected:
  void MakeGate() {
    hub_.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, video_.stream.get());
    hub_.Set(PMSTREAM_TYPE_AUDIO, audio_.stream.get());
    hub_.Set(PMSTREAM_TYPE_AUDIO_CONFIG, audio_.stream.get());
    gate_.reset(new VSStreamingGate());
    ASSERT_TRUE(gate_->Init(true, true));
    gate_->AddStreamHub(&hub_);
    recorder_.Attach(gate_.get());
  }
  void SendVideo(const std::string& payload, uint32_t ts, bool key = false, int32_t channel = 0) {
    VideoPackage frame = gatetest::VideoFrame(payload, ts, key, channel);
    gate_->OnDataReady(VS_MEDIA_VIDEO, &frame);
  }
  void SendAudio(const std::string& payload, uint32_t ts) {
    AudioPackage frame = gatetest::AudioFrame(payload, ts);
    gate_->OnDataReady(VS_MEDIA_AUDIO, &frame);
  }
  // The header of the next frame on |link|, its payload checked against |payload|.
  VSFrameHeader NextFrame(Link* link, const std::string& payload) {
    const std::string bytes = link->Read(8 + payload.size());
    EXPECT_EQ(8 + payload.size(), bytes.size());
    if (bytes.size() < 8)
      return VSFrameHeader{0, 0};
    EXPECT_TRUE(bytes.compare(8, std::string::npos, payload) == 0);
    return VSReadFrameHeader(U8(bytes));
  }

  PMSocketManager manager_;
  Link video_{&manager_};
  Link audio_{&manager_};
  Boards boards_{1920, 1080};
  pmtest::MapStreamHub hub_;
  GateRecorder recorder_;
  std::unique_ptr<VSStreamingGate> gate_;
};

TEST_F(GateFramingTest, SmallPacketsAsTheSocketCallsSeeThem) {
  struct Case {
    bool small;
    size_t payload;
    std::vector<long> sends;
  };
  const std::vector<Case> cases = {
      {true, 1016, {1024}},             // header and payload exactly 1024: one write
      {true, 1017, {1024, 1}},          // 1025
      {true, 3000, {1024, 1024, 960}},  // 3008
      {true, 0, {8}},                   // a bare header
      {false, 100, {108}},              // otherwise one write
      {false, 3000, {3008}},
  };
  MakeGate();
  gatetest::SendSeam seam;
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    hub_.SignalOverAliveResponseThreshold(c.small);
    EXPECT_EQ(c.small, gate_->IsSmallPacketMode());
    const size_t before = seam.SendsTo(video_.local).size();
    const std::string payload = Payload(c.payload, ++seed);
    SendVideo(payload, 1000);
    const VSFrameHeader header = NextFrame(&video_, payload);
    EXPECT_EQ(c.payload, header.length);
    std::vector<long> sends = seam.SendsTo(video_.local);
    sends.erase(sends.begin(), sends.begin() + before);
    EXPECT_EQ(c.sends, sends);
  }
}

TEST_F(GateFramingTest, TimeStampsCarryTheKeyFlagInBitZero) {
  MakeGate();
  struct Case {
    uint32_t ts;
    bool key;
    uint32_t sent;  // 0: the sending time
  };
  const std::vector<Case> cases = {
      {1000, true, 1001}, {1001, false, 1000}, {1001, true, 1001}, {0, true, 0}, {0, false, 0},
  };
  for (const Case& c : cases) {
    const uint32_t before = getTimestamp();
    SendVideo("abc", c.ts, c.key);
    const VSFrameHeader header = NextFrame(&video_, "abc");
    const uint32_t after = getTimestamp();
    EXPECT_EQ(c.key ? 1u : 0u, header.timestamp & 1u);
    if (c.sent != 0) {
      EXPECT_EQ(c.sent, header.timestamp);
    } else {
      EXPECT_LE(before & ~1u, header.timestamp);
      EXPECT_GE(after | 1u, header.timestamp);
    }
  }
  // A record of length 0 is the bare header.
  SendVideo("", 2000);
  const std::string bytes = video_.Read(8);
  EXPECT_EQ(0u, VSReadFrameHeader(U8(bytes)).length);
  EXPECT_EQ(2000u, VSReadFrameHeader(U8(bytes)).timestamp);
}

TEST_F(GateFramingTest, PacketTypeFraming) {
  boards_.sheet()->SetProperty("PM_VS_PaceControl_Mode", PMObj(1u));
  MakeGate();
  gatetest::SendSeam seam;
  hub_.SignalOverAliveResponseThreshold(true);  // never splits this framing
  const std::string body = Payload(32, 5);
  VideoPackage config = gatetest::VideoFrame(body, 0);
  config.length = 0x03000020;  // a video configuration packet as the reader hands it
  const uint32_t before = getTimestamp();
  gate_->OnDataReady(VS_MEDIA_VIDEO, &config);
  VSFrameHeader header = NextFrame(&video_, body);
  EXPECT_EQ(0x03000020u, header.length);
  EXPECT_EQ(0u, header.timestamp & 1u);  // a time the gate made has bit 0 clear
  EXPECT_LE(before & ~1u, header.timestamp);

  const std::string frame = Payload(3000, 6);
  SendVideo(frame, 1001, true);  // a record's time goes out as it is
  header = NextFrame(&video_, frame);
  EXPECT_EQ(3000u, header.length);
  EXPECT_EQ(1001u, header.timestamp);
  EXPECT_EQ((std::vector<long>{40, 3008}), seam.SendsTo(video_.local));
}

TEST_F(GateFramingTest, AudioTimeStamps) {
  struct Case {
    bool lipSync;
    std::vector<uint32_t> records;
    std::vector<uint32_t> sent;
  };
  const std::vector<Case> cases = {
      {true, {0, 1000, 1040}, {0, 1000, 1040}},
      {false, {0, 0, 1000, 1040, 1080}, {0, 0, 0, 40, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lipSync);
    boards_.feature.LipSync = c.lipSync;
    MakeGate();
    for (uint32_t ts : c.records)
      SendAudio("pcm", ts);
    for (uint32_t ts : c.sent)
      EXPECT_EQ(ts, NextFrame(&audio_, "pcm").timestamp);
  }
}

// Records whose outcome the format leaves open are dropped, one log line each, and nothing is
// written for them.
TEST_F(GateFramingTest, RecordsWithoutAPlaceAreDropped) {
  sockettest::LogCapture log(talk_base::LS_WARNING);
  MakeGate();
  gatetest::SendSeam seam;
  SendAudio(std::string(10001, 'a'), 1000);
  SendAudio("", 1000);
  AudioPackage negative = gatetest::AudioFrame("pcm", 1000);
  negative.length = -3;  // a signed size below 0 holds nothing to send
  gate_->OnDataReady(VS_MEDIA_AUDIO, &negative);
  SendVideo("abc", 1000, false, 1);   // no stream for channel 1
  SendVideo("abc", 1000, false, -1);  // no such channel
  EXPECT_EQ(0u, seam.AttemptsTo(audio_.local) + seam.AttemptsTo(video_.local));
  EXPECT_EQ(1, log.Count("audio frame of 10001 bytes dropped"));
  EXPECT_EQ(2, log.Count("video frame dropped: no stream"));
  const std::string largest(10000, 'b');
  SendAudio(largest, 1000);
  NextFrame(&audio_, largest);

  // A hub without audio: audio records are dropped, nothing touches a null stream.
  pmtest::MapStreamHub videoOnly;
  videoOnly.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, video_.stream.get());
  VSStreamingGate gate;
  ASSERT_TRUE(gate.Init(true, true));
  gate.AddStreamHub(&videoOnly);
  tAudioClientSetting setting = {48000, 16, 1024};
  gate.OnAudioConfigChanged(&setting);
  AudioPackage frame = gatetest::AudioFrame("pcm", 1000);
  gate.OnDataReady(VS_MEDIA_AUDIO, &frame);
  EXPECT_EQ(1, log.Count("audio frame dropped: no audio stream"));
  EXPECT_FALSE(gate.IsExiting());
}

TEST_F(GateFramingTest, AudioConfigurationKeepsHostOrderValues) {
  MakeGate();
  tAudioClientSetting setting = {48000, 16, 1024};
  gate_->OnAudioConfigChanged(&setting);
  // The caller's record is not touched.
  EXPECT_EQ(48000u, setting.SamplesPerSec);
  EXPECT_EQ(16u, setting.BitsPerSample);
  EXPECT_EQ(1024u, setting.FrameRate);
  EXPECT_EQ(std::string("\x00\x00\xBB\x80\x00\x10\x04\x00", 8), audio_.Read(8));

  // The same values, as the reader describes them: nothing to send.
  VSAudioConfig config = {};
  config.sampleRate = 48000;
  config.bitsPerSample = 16;
  config.frameSize = 1024;
  gate_->OnAudioReconfig(0, &config);
  SendAudio("pcm", 1000);
  NextFrame(&audio_, "pcm");
  // A new rate: one packet, before the next frame only.
  config.sampleRate = 44100;
  gate_->OnAudioReconfig(0, &config);
  SendAudio("pcm", 1000);
  SendAudio("pcm", 1000);
  const std::string packet = audio_.Read(40);
  VSAudioConfigBody body = {};
  ASSERT_TRUE(VSReadAudioConfigPacket(U8(packet), &body));
  EXPECT_EQ(44100u, body.sampleRate);
  EXPECT_EQ(16u, body.bitRate);
  EXPECT_EQ(1024u, body.frameSize);
  NextFrame(&audio_, "pcm");
  NextFrame(&audio_, "pcm");
  EXPECT_TRUE(recorder_.states.empty());
}

TEST_F(GateFramingTest, ByteRateReports) {
  Link rate(&manager_, 1);
  hub_.Set(PMSTREAM_TYPE_BITRATE_REPORT, rate.stream.get());
  MakeGate();
  unsigned int word = 99;
  rate.WriteWord(250000);
  EXPECT_EQ(0, gate_->ReadPaceControlMsg(word));
  EXPECT_EQ(250000u, word);
  // Half a report, then the read times out: word 0; the rest completes the same report.
  const uint8_t bytes[4] = {0x40, 0x42, 0x0F, 0x00};  // 1000000
  sockettest::WriteAll(rate.peer, bytes, 2);
  EXPECT_EQ(1, gate_->ReadPaceControlMsg(word));
  EXPECT_EQ(0u, word);
  sockettest::WriteAll(rate.peer, bytes + 2, 2);
  EXPECT_EQ(0, gate_->ReadPaceControlMsg(word));
  EXPECT_EQ(1000000u, word);
  rate.ClosePeer();
  EXPECT_EQ(-1, gate_->ReadPaceControlMsg(word));
  EXPECT_EQ((std::vector<uint32_t>{1}), [&] {
    std::vector<uint32_t> flags;
    for (const VSScaleInfo& info : recorder_.announcements)
      flags.push_back(info.flags);
    return flags;
  }());
}

// The receiver goes away: the first failed write reports 1007, once however many follow; audio is
// no longer written, video still is.
TEST_F(GateFramingTest, APeerThatClosesEndsTheGateOnce) {
  MakeGate();
  gatetest::SendSeam seam;
  video_.ClosePeer();
  audio_.ClosePeer();
  const std::string payload = Payload(100);
  for (int i = 0; i < 50 && recorder_.Ended() == 0; ++i)
    SendVideo(payload, 1000);
  ASSERT_EQ(1, recorder_.Ended());
  EXPECT_TRUE(gate_->IsExiting());
  const size_t videoAttempts = seam.AttemptsTo(video_.local);
  const size_t audioAttempts = seam.AttemptsTo(audio_.local);
  for (int i = 0; i < 5; ++i) {
    SendVideo(payload, 1000);
    SendAudio("pcm", 1000);
  }
  EXPECT_EQ(videoAttempts + 5, seam.AttemptsTo(video_.local));
  EXPECT_EQ(audioAttempts, seam.AttemptsTo(audio_.local));
  EXPECT_EQ(1, recorder_.Ended());
}

// A receiver that stops reading in the middle of a small-packet frame: the stalled write gives up
// after the stream's time-out, the gate closes the channel and writes nothing more on it, and the
// receiver has only whole frames.
TEST_F(GateFramingTest, AFrameCutShortClosesItsChannel) {
  gatetest::TestReceiver receiver;
  std::string error;
  gatetest::TempDir dir;
  if (!receiver.Start("--no-audio --no-pace --out " + pmtest::ShellQuote(dir.path()), &error))
    GTEST_SKIP() << error;
  int fd = -1;
  std::unique_ptr<PMLanStream> stream(
      gatetest::TestReceiver::Connect(&manager_, receiver.VideoPort(0), 1, &fd));
  ASSERT_TRUE(stream);
  pmtest::MapStreamHub hub;
  hub.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, stream.get());
  VSStreamingGate gate;
  ASSERT_TRUE(gate.Init(true, true));
  gate.AddStreamHub(&hub);
  GateRecorder recorder;
  recorder.Attach(&gate);
  gate.OnOverAliveResponseThreshold(true);

  gatetest::SendSeam seam;
  const std::string first = Payload(3000, 1), second = Payload(3000, 2);
  VideoPackage frame = gatetest::VideoFrame(first, 1000, true);
  gate.OnDataReady(VS_MEDIA_VIDEO, &frame);
  seam.StallAfter(fd, 1024);  // the receiver takes one piece of the next frame, then no more
  frame = gatetest::VideoFrame(second, 1040);
  gate.OnDataReady(VS_MEDIA_VIDEO, &frame);
  EXPECT_EQ(1, recorder.Ended());
  const size_t attempts = seam.AttemptsTo(fd);
  gate.OnDataReady(VS_MEDIA_VIDEO, &frame);
  EXPECT_EQ(attempts, seam.AttemptsTo(fd));  // nothing more on that channel
  EXPECT_EQ(1, recorder.Ended());
  stream.reset();

  Json::Value summary;
  ASSERT_TRUE(receiver.Finish(&summary, &error)) << error;
  const Json::Value& video = summary["channels"]["video0"];
  EXPECT_EQ(1, video["frames"].asInt());
  EXPECT_EQ(1024, video["torn"].asInt());
  EXPECT_TRUE(video["error"].isNull());
  EXPECT_EQ(first, gatetest::ReadFile(dir.path() + "/video0.bin"));
}

}  // namespace vs_streaming_gate_framing_test
