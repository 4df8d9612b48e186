// The push and pull audio receivers against scripted channels: frame limits, the drop rule and
// its warm-up, configuration packets, the frames-per-packet word, the pull receiver's time-out,
// the transport-stream source and the handshakes of stream mode 2.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/VSAudioActiveReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioFrames.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioPassiveReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSTSAudioBuffer.h"
#include "base/logging.h"
#include "tests/support/videostream/ReceiverTestSupport.h"

using rxtest::LE32;
using rxtest::Payload;
using rxtest::ScriptStream;

namespace vs_audio_receivers_test {

std::string Frame(const std::string& payload, uint32_t ts) {
  return LE32(static_cast<uint32_t>(payload.size())) +  // payload length
         LE32(ts) +                                     // time stamp
         payload;
}

// Keeps the log lines of one test.
class LogCapture {
 public:
  LogCapture() { talk_base::LogMessage::AddLogToStream(&out_, talk_base::LS_INFO); }
  ~LogCapture() { talk_base::LogMessage::RemoveLogToStream(&out_); }
  bool Has(const std::string& text) { return out_.str().find(text) != std::string::npos; }
  int Count(const std::string& text) {
    const std::string all = out_.str();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
      ++n;
    return n;
  }

 private:
  std::ostringstream out_;
};

class AudioReceivers : public ::testing::Test {
 protected:
  VSAudioActiveReceiver* MakePush(PMStream* stream) {
    VSAudioActiveReceiver* r = new VSAudioActiveReceiver();
    EXPECT_TRUE(r->Init(stream));
    sink.Attach(r, false);
    return r;
  }
  void RunToEnd(VSAudioActiveReceiver* r) {
    r->Start();
    ASSERT_TRUE(main.PumpUntilEnded(&sink));
    r->Destroy(true);
  }
  VSAudioPassiveReceiver* MakePull(PMStream* stream) {
    VSAudioPassiveReceiver* r = new VSAudioPassiveReceiver();
    EXPECT_TRUE(r->Init(stream));
    return r;
  }
  void SetAudioConfig(uint32_t codec,
                      uint32_t channels,
                      uint32_t rate,
                      uint32_t frame,
                      uint32_t bits) {
    PMDictionary c;
    c["PM_VS_CONFIG_AudioCodecID"] = PMObj(codec);
    c["PM_VS_CONFIG_Audio_Channels"] = PMObj(channels);
    c["PM_VS_CONFIG_Audio_SampleRate"] = PMObj(rate);
    c["PM_VS_CONFIG_Audio_FrameSize"] = PMObj(frame);
    c["PM_VS_CONFIG_Audio_BitRate"] = PMObj(bits);
    boards.vsSheet()->SetProperty("PM_VS_AudioStreamConfig", PMObj(c));
  }
  unsigned int AudioConfig(const char* key) {
    PMObj value;
    EXPECT_TRUE(boards.vsSheet()->GetProperty("PM_VS_AudioStreamConfig", value));
    return static_cast<unsigned int>((*value.GetDic())[key]);
  }

  rxtest::MainThread main;
  rxtest::Boards boards;
  rxtest::Sink sink;
};

TEST_F(AudioReceivers, PushFrameBufferLimit) {
  LogCapture log;
  ScriptStream stream({Frame(Payload(10236), 100) +  // the largest frame
                       Frame(Payload(10237), 200) +  // one byte more: read past, not delivered
                       Frame("tail", 300)});
  RunToEnd(MakePush(&stream));
  const std::vector<rxtest::Delivered> got = sink.delivered();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(1, got[0].type);
  EXPECT_EQ(Payload(10236), got[0].payload);
  EXPECT_EQ(100u, got[0].timestamp);
  EXPECT_EQ(100u, got[0].wide);
  EXPECT_EQ("tail", got[1].payload);
  EXPECT_EQ(300u, got[1].timestamp);
  EXPECT_TRUE(log.Has("audio buffer smaller than audio data!!!"));
  EXPECT_TRUE(log.Has("VS Audio Receiver error:-1"));
  EXPECT_EQ(std::vector<int>{PMCOMPONENT_STATE_ENDED}, sink.states);
}

TEST_F(AudioReceivers, PullFrameBufferLimit) {
  ScriptStream stream({Frame(Payload(10236), 10) +  // the largest frame, as in push mode
                       Frame(Payload(10237), 20) +  // too long: read past
                       Frame("next", 30)});
  VSAudioPassiveReceiver* r = MakePull(&stream);
  const struct {
    std::string payload;
    uint32_t ts;
  } expected[] = {{Payload(10236), 10}, {"", 0}, {"next", 30}};
  for (const auto& e : expected) {
    VS_PipelineData record;
    r->OnDataRequest(1, &record);
    EXPECT_EQ(0, record.status);
    EXPECT_EQ(e.payload, record.buffer
                             ? std::string(reinterpret_cast<char*>(record.buffer), record.length)
                             : std::string());
    EXPECT_EQ(e.ts, record.buffer ? record.timestamp : 0u);
  }
  VS_PipelineData last;
  r->OnDataRequest(1, &last);  // the channel is closed
  EXPECT_EQ(-1, last.status);
  EXPECT_EQ(nullptr, last.buffer);
  r->Destroy(true);
}

// Oversize frames between good ones: their payloads are read past, so both good frames come out
// whole, and the stream's first oversize frame is logged once with its size.
TEST_F(AudioReceivers, OversizeFramesKeepTheFraming) {
  const std::string script = Frame(Payload(100, 'A'), 10) +    // good
                             Frame(Payload(12000, 'x'), 20) +  // oversize: logged
                             Frame(Payload(20000, 'y'), 25) +  // oversize: not logged again
                             Frame(Payload(200, 'B'), 30);     // good
  {
    SCOPED_TRACE("push");
    LogCapture log;
    ScriptStream stream({script});
    RunToEnd(MakePush(&stream));
    const std::vector<rxtest::Delivered> got = sink.delivered();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(Payload(100, 'A'), got[0].payload);
    EXPECT_EQ(Payload(200, 'B'), got[1].payload);
    EXPECT_EQ(30u, got[1].timestamp);
    EXPECT_EQ(1, log.Count("audio buffer smaller than audio data!!!"));
    EXPECT_TRUE(log.Has("length:12000"));
    EXPECT_FALSE(log.Has("length:20000"));
  }
  {
    SCOPED_TRACE("pull");
    LogCapture log;
    ScriptStream stream({script});
    VSAudioPassiveReceiver* r = MakePull(&stream);
    std::vector<std::string> got;
    for (int i = 0; i < 4; ++i) {
      VS_PipelineData record;
      r->OnDataRequest(1, &record);
      EXPECT_EQ(0, record.status);
      if (record.buffer)
        got.emplace_back(reinterpret_cast<char*>(record.buffer), record.length);
    }
    r->Destroy(true);
    EXPECT_EQ((std::vector<std::string>{Payload(100, 'A'), Payload(200, 'B')}), got);
    EXPECT_EQ(1, log.Count("audio buffer smaller than audio data!!!"));
    EXPECT_TRUE(log.Has("length:12000"));
  }
}

// Five good frames, three oversize ones and five good ones again: the oversize frames are read
// past whole (a frame header is never mistaken for a producer's client setting, whatever its
// length), every good frame comes out in order, and only the first oversize frame is logged.
// The 65,536-byte frame's length word, 00 00 01 00, reads big-endian as a rate of 256 Hz.
TEST_F(AudioReceivers, GoodFramesAroundOversizeOnesAllComeOut) {
  // Each good frame is named by its first byte: the comparison stays readable.
  std::vector<std::string> good;
  std::string script;
  uint32_t ts = 1000;
  for (int i = 0; i < 5; ++i, ts += 21) {
    good.push_back(std::string(1, static_cast<char>('A' + i)));
    script += Frame(Payload(4096, good.back()[0]), ts);
  }
  for (size_t oversize : {10237u, 20000u, 65536u}) {
    script += Frame(Payload(oversize, 'x'), ts);
    ts += 21;
  }
  for (int i = 0; i < 5; ++i, ts += 21) {
    good.push_back(std::string(1, static_cast<char>('a' + i)));
    script += Frame(Payload(4096, good.back()[0]), ts);
  }
  // The name of a delivered frame, or its size when it is not a whole good frame.
  const auto name = [](const std::string& payload) {
    return payload.size() == 4096 && payload == Payload(4096, payload[0])
               ? payload.substr(0, 1)
               : std::to_string(payload.size()) + " bytes";
  };
  const auto checkLog = [](LogCapture& log) {
    EXPECT_EQ(1, log.Count("audio buffer smaller than audio data!!!"));
    EXPECT_TRUE(log.Has("length:10237"));
    EXPECT_FALSE(log.Has("audio client setting between frames"));
  };
  {
    SCOPED_TRACE("push");
    LogCapture log;
    ScriptStream stream({script});
    RunToEnd(MakePush(&stream));
    std::vector<std::string> got;
    for (const rxtest::Delivered& d : sink.delivered())
      got.push_back(name(d.payload));
    EXPECT_EQ(good, got);
    checkLog(log);
  }
  {
    SCOPED_TRACE("pull");
    LogCapture log;
    ScriptStream stream({script});
    VSAudioPassiveReceiver* r = MakePull(&stream);
    std::vector<std::string> got;
    // One request per frame on the wire; the oversize ones give records without a buffer.
    for (size_t i = 0; i < good.size() + 3; ++i) {
      VS_PipelineData record;
      r->OnDataRequest(1, &record);
      EXPECT_EQ(0, record.status) << i;
      if (record.buffer)
        got.push_back(name(std::string(reinterpret_cast<char*>(record.buffer), record.length)));
    }
    r->Destroy(true);
    EXPECT_EQ(good, got);
    checkLog(log);
  }
}

// The producer's PCM frames: 1024 stereo 16-bit samples, 4096 bytes each, reach the stage that
// pulls them byte for byte with their time stamps.
TEST_F(AudioReceivers, PullCarriesProducerPcmFrames) {
  std::vector<std::string> pcm;
  std::string script;
  for (int f = 0; f < 5; ++f) {
    std::string frame;
    for (int i = 0; i < 1024; ++i) {
      const int16_t left = static_cast<int16_t>((f * 1024 + i) * 37);
      const int16_t right = static_cast<int16_t>(-left);
      for (int16_t v : {left, right}) {
        frame += static_cast<char>(v & 0xFF);
        frame += static_cast<char>((v >> 8) & 0xFF);
      }
    }
    ASSERT_EQ(4096u, frame.size());
    pcm.push_back(frame);
    script += Frame(frame, 1000 + 21 * f);
  }
  ScriptStream stream({script});
  VSAudioPassiveReceiver* r = MakePull(&stream);
  for (int f = 0; f < 5; ++f) {
    VS_PipelineData record;
    r->OnDataRequest(1, &record);
    ASSERT_EQ(0, record.status);
    ASSERT_NE(nullptr, record.buffer) << f;
    EXPECT_EQ(pcm[f], std::string(reinterpret_cast<char*>(record.buffer), record.length)) << f;
    EXPECT_EQ(1000u + 21 * f, record.timestamp);
  }
  r->Destroy(true);
}

TEST(AudioDropRule, Table) {
  const struct {
    uint32_t a, v;
    bool late;
  } cases[] = {
      {1000, 1200, false},       // 200 behind: kept
      {1000, 1201, true},        // 201 behind: dropped
      {0, 5000, false},          // no audio time yet
      {5000, 0, false},          // no video time yet
      {0xFFFFFFFA, 194, false},  // A + 200 wraps to 194
      {0xFFFFFFFA, 195, true},   // so any V above 194 drops it
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.late, VSAudioFrames::Late(c.a, c.v)) << c.a << " " << c.v;
}

TEST_F(AudioReceivers, PushDropsLateFramesAfterWarmUp) {
  boards.vs.m_VideoClock = 5000;
  std::string frames;
  for (int i = 0; i < 12; ++i)
    frames += Frame("late", 1000);  // 4000 ms behind the video
  frames += Frame("good", 4900);
  ScriptStream stream({frames});
  RunToEnd(MakePush(&stream));
  const std::vector<rxtest::Delivered> got = sink.delivered();
  ASSERT_EQ(11u, got.size());  // ten of warm-up, two dropped, then the one in time
  EXPECT_EQ("good", got[10].payload);
  EXPECT_EQ(4900u, got[10].timestamp);
}

// A frame dropped by the lip-sync rule is told once per stream in both modes: the first drop with
// how late it was, and the count when the stream ends. Push mode drops every late frame after its
// warm-up; pull mode drops one late frame a request and plays the next.
TEST_F(AudioReceivers, LateDropsAreToldOncePerStream) {
  const char kFirst[] = "audio frame dropped by the lip-sync rule: ";
  const char kCount[] = "audio frames dropped by the lip-sync rule in this stream: ";
  boards.vs.m_VideoClock = 5000;
  {
    SCOPED_TRACE("push");
    LogCapture log;
    std::string frames;
    for (int i = 0; i < 10; ++i)
      frames += Frame("warm", 1000);  // warm-up: never dropped
    frames += Frame("late", 1000) +   // 4000 ms behind: dropped
              Frame("late", 1500) +   // 3500 ms behind: dropped
              Frame("late", 2000) +   // 3000 ms behind: dropped
              Frame("good", 4900);
    ScriptStream stream({frames});
    RunToEnd(MakePush(&stream));
    ASSERT_EQ(11u, sink.delivered().size());
    EXPECT_EQ("good", sink.delivered()[10].payload);
    EXPECT_EQ(1, log.Count(kFirst));
    EXPECT_TRUE(log.Has(std::string(kFirst) + "4000 ms behind video"));
    EXPECT_TRUE(log.Has(std::string(kCount) + "3\n"));
  }
  {
    SCOPED_TRACE("pull");
    LogCapture log;
    ScriptStream stream({Frame("a", 1000) +  // 4000 ms behind: dropped
                         Frame("b", 4900) +  // played in its place
                         Frame("c", 4950) +  // in time
                         Frame("d", 1500) +  // 3500 ms behind: dropped
                         Frame("e", 4990)});
    VSAudioPassiveReceiver* r = MakePull(&stream);
    for (const char* expected : {"b", "c", "e"}) {
      VS_PipelineData record;
      r->OnDataRequest(1, &record);
      ASSERT_EQ(0, record.status);
      ASSERT_NE(nullptr, record.buffer);
      EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(record.buffer), record.length));
    }
    EXPECT_EQ(1, log.Count(kFirst));
    EXPECT_TRUE(log.Has(std::string(kFirst) + "4000 ms behind video"));
    EXPECT_FALSE(log.Has(kCount));  // the stream has not ended yet
    r->Destroy(true);
    EXPECT_TRUE(log.Has(std::string(kCount) + "2\n"));
  }
}

// A stream with no late frame says nothing of the rule.
TEST_F(AudioReceivers, NoLateFrameNoDropLine) {
  boards.vs.m_VideoClock = 5000;
  LogCapture log;
  std::string frames;
  for (int i = 0; i < 12; ++i)
    frames += Frame("ok", 4900);
  ScriptStream stream({frames});
  RunToEnd(MakePush(&stream));
  EXPECT_EQ(12u, sink.delivered().size());
  EXPECT_FALSE(log.Has("lip-sync rule"));
}

TEST_F(AudioReceivers, PacketTypedNeverDropsAndWaitsForVideo) {
  boards.feature.PacketTypeStream = 1;
  std::string frames;
  for (int i = 0; i < 12; ++i)
    frames += Frame("late", 1000);
  ScriptStream stream({frames});
  VSAudioActiveReceiver* r = MakePush(&stream);
  r->Start();
  // While the video time is 0 nothing goes on (a bounded look, since nothing is to happen).
  EXPECT_FALSE(sink.WaitDelivered(1, 50));
  boards.vs.m_VideoClock = 5000;
  ASSERT_TRUE(sink.WaitDelivered(12));
  ASSERT_TRUE(main.PumpUntilEnded(&sink));
  r->Destroy(true);
}

TEST_F(AudioReceivers, ConfigurationPackets) {
  boards.feature.PacketTypeStream = 1;
  boards.vs.m_VideoClock = 1;
  SetAudioConfig(0, 2, 48000, 1024, 16);
  const std::string frameSizeOnly = LE32(0x02000020) +      // type 2, length 32
                                    LE32(0) +               // reserved
                                    LE32(0) +               // codec: as published
                                    LE32(2) +               // channels: as published
                                    LE32(48000) +           // sample rate: as published
                                    LE32(2048) +            // frame size: new
                                    LE32(16) +              // bit rate: as published
                                    std::string(12, '\0');  // not used
  const std::string newRate = LE32(0x02000024) +       // type 2, length 36: 4 bytes beyond the body
                              LE32(0) +                // reserved
                              LE32(0) + LE32(2) +      // codec, channels
                              LE32(44100) +            // sample rate: new
                              LE32(2048) +             // frame size
                              LE32(16) +               // bit rate
                              std::string(12, '\0') +  // not used
                              "MORE";                  // read past
  const std::string other = LE32(0x05000003) + LE32(0) + "xyz";  // type 5: read past
  ScriptStream stream(
      {frameSizeOnly + Frame("a", 10) + other + newRate + Frame("b", 20) + Frame("c", 30)});
  rxtest::PropertyChanges changes(boards.vsSheet(), "PM_VS_AudioStreamConfig");
  VSAudioActiveReceiver* r = MakePush(&stream);
  r->Start();
  ASSERT_TRUE(sink.WaitDelivered(1));
  EXPECT_EQ("a", sink.delivered()[0].payload);
  ASSERT_TRUE(changes.WaitFor(1));  // only the new rate publishes
  // The new rate parks the loop: Suspend only waits for it.
  EXPECT_TRUE(r->Suspend());
  EXPECT_TRUE(r->IsSuspended());
  EXPECT_EQ(44100u, AudioConfig("PM_VS_CONFIG_Audio_SampleRate"));
  EXPECT_EQ(2048u, AudioConfig("PM_VS_CONFIG_Audio_FrameSize"));
  EXPECT_EQ(1u, sink.delivered().size());
  EXPECT_TRUE(r->Resume());
  ASSERT_TRUE(sink.WaitDelivered(3));
  EXPECT_EQ("b", sink.delivered()[1].payload);
  ASSERT_TRUE(main.PumpUntilEnded(&sink));
  r->Destroy(true);
}

// The audio client setting, big-endian, as a producer writes it when it starts.
std::string ClientSetting(uint32_t rate, uint16_t bits, uint16_t frame) {
  const unsigned char b[8] = {
      static_cast<unsigned char>(rate >> 24), static_cast<unsigned char>(rate >> 16),
      static_cast<unsigned char>(rate >> 8),  static_cast<unsigned char>(rate),   // SamplesPerSec
      static_cast<unsigned char>(bits >> 8),  static_cast<unsigned char>(bits),   // BitsPerSample
      static_cast<unsigned char>(frame >> 8), static_cast<unsigned char>(frame),  // FrameRate
  };
  return std::string(reinterpret_cast<const char*>(b), sizeof(b));
}

// A producer started again over the channel (the host's restart) writes its client setting
// between the frames: every receiver, in every framing, reads past its 8 bytes.
TEST_F(AudioReceivers, ClientSettingBetweenFramesIsReadPast) {
  const std::string script = Frame("a", 10) + ClientSetting(48000, 16, 1024) +
                             Frame("b", 20) + ClientSetting(96000, 24, 960) +
                             ClientSetting(44100, 16, 1024) + Frame("c", 30);
  for (bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "push, packet-typed" : "push, plain");
    boards.feature.PacketTypeStream = typed ? 1 : 0;
    boards.vs.m_VideoClock = 1;
    LogCapture log;
    rxtest::Sink local;
    ScriptStream stream({script});
    VSAudioActiveReceiver* r = new VSAudioActiveReceiver();
    ASSERT_TRUE(r->Init(&stream));
    local.Attach(r, false);
    r->Start();
    ASSERT_TRUE(main.PumpUntilEnded(&local));
    r->Destroy(true);
    std::vector<std::string> got;
    for (const rxtest::Delivered& d : local.delivered())
      got.push_back(d.payload);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), got);
    EXPECT_EQ(3, log.Count("audio client setting between frames"));
    EXPECT_FALSE(log.Has("audio buffer smaller than audio data!!!"));
  }
  boards.feature.PacketTypeStream = 0;
  SCOPED_TRACE("pull");
  ScriptStream stream({script});
  VSAudioPassiveReceiver* r = MakePull(&stream);
  for (const char* expected : {"a", "b", "c"}) {
    VS_PipelineData record;
    r->OnDataRequest(1, &record);
    ASSERT_EQ(0, record.status);
    ASSERT_NE(nullptr, record.buffer) << expected;
    EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(record.buffer), record.length));
  }
  r->Destroy(true);
}

// The gate sends its audio configuration packet on a plain stream too: the pull receiver reads
// it, publishes the new configuration and hands over the frame after it in the same request;
// the push receiver publishes it and parks until its owner resumes it.
TEST_F(AudioReceivers, PlainStreamCarriesConfigurationPackets) {
  const std::string newRate = LE32(0x02000020) +       // type 2, length 32
                              LE32(0) +                // reserved
                              LE32(0) + LE32(2) +      // codec, channels
                              LE32(44100) +            // sample rate: new
                              LE32(1024) +             // frame size
                              LE32(16) +               // bit rate
                              std::string(12, '\0');  // not used
  const std::string script = Frame("a", 10) + newRate + Frame("b", 20);
  {
    SCOPED_TRACE("pull");
    SetAudioConfig(0, 2, 48000, 1024, 16);
    rxtest::PropertyChanges changes(boards.vsSheet(), "PM_VS_AudioStreamConfig");
    ScriptStream stream({script});
    VSAudioPassiveReceiver* r = MakePull(&stream);
    for (const char* expected : {"a", "b"}) {
      VS_PipelineData record;
      r->OnDataRequest(1, &record);
      ASSERT_EQ(0, record.status);
      ASSERT_NE(nullptr, record.buffer) << expected;
      EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(record.buffer), record.length));
    }
    r->Destroy(true);
    ASSERT_TRUE(changes.WaitFor(1));
    EXPECT_EQ(44100u, AudioConfig("PM_VS_CONFIG_Audio_SampleRate"));
  }
  {
    SCOPED_TRACE("push");
    SetAudioConfig(0, 2, 48000, 1024, 16);
    rxtest::PropertyChanges changes(boards.vsSheet(), "PM_VS_AudioStreamConfig");
    ScriptStream stream({script});
    VSAudioActiveReceiver* r = MakePush(&stream);
    r->Start();
    ASSERT_TRUE(sink.WaitDelivered(1));
    ASSERT_TRUE(changes.WaitFor(1));
    EXPECT_TRUE(r->Suspend());  // parked already: only waits for it
    EXPECT_EQ(44100u, AudioConfig("PM_VS_CONFIG_Audio_SampleRate"));
    EXPECT_EQ(1u, sink.delivered().size());
    EXPECT_TRUE(r->Resume());
    ASSERT_TRUE(sink.WaitDelivered(2));
    EXPECT_EQ("b", sink.delivered()[1].payload);
    ASSERT_TRUE(main.PumpUntilEnded(&sink));
    r->Destroy(true);
  }
}

TEST_F(AudioReceivers, FrameSizeAloneIsNoChange) {
  boards.feature.PacketTypeStream = 1;
  boards.vs.m_VideoClock = 1;
  SetAudioConfig(0, 2, 48000, 1024, 16);
  ScriptStream stream({LE32(0x02000020) + LE32(0) +        // type 2, length 32
                       LE32(0) + LE32(2) + LE32(48000) +   // as published
                       LE32(960) +                         // frame size: new
                       LE32(16) + std::string(12, '\0') +  // as published
                       Frame("a", 10)});
  RunToEnd(MakePush(&stream));
  EXPECT_EQ(1u, sink.delivered().size());
  EXPECT_EQ(1024u, AudioConfig("PM_VS_CONFIG_Audio_FrameSize"));  // not published
}

TEST_F(AudioReceivers, FramesPerPacketWord) {
  const struct {
    uint32_t word;
    bool delivered;
  } cases[] = {{0, true}, {1, true}, {2, false}, {3, true}, {0xFFFFFFFF, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    boards.feature.AudioReceiveMode = c.word;
    ScriptStream stream({Frame("pcm!", 40)}, false);
    VSAudioPassiveReceiver* r = MakePull(&stream);
    VS_PipelineData record;
    r->OnDataRequest(1, &record);
    EXPECT_EQ(0, record.status);
    EXPECT_EQ(c.delivered, record.buffer != nullptr);
    r->Destroy(true);
  }
}

TEST_F(AudioReceivers, PullTimeOutGivesEmptyRecordAndKeepsClock) {
  ScriptStream stream({Frame("abc", 70), ""}, false);
  VSAudioPassiveReceiver* r = MakePull(&stream);
  VS_PipelineData first;
  r->OnDataRequest(1, &first);
  EXPECT_EQ(3u, first.length);
  EXPECT_EQ(70u, first.timestamp);
  EXPECT_EQ(70u, boards.vs.m_AudioClock.load());
  VS_PipelineData empty;
  r->OnDataRequest(1, &empty);  // nothing arrives
  EXPECT_EQ(0, empty.status);
  EXPECT_EQ(0u, empty.length);
  EXPECT_EQ(0u, empty.timestamp);
  EXPECT_EQ(70u, boards.vs.m_AudioClock.load());  // the drop rule stays on
  r->Destroy(true);
}

TEST_F(AudioReceivers, TransportStreamSource) {
  boards.player.MediaSource = 1024;
  PMFifo2<VideoData*> queue;
  VideoData* frame = new VideoData();
  frame->AllocBuffer(10300);
  memset(frame->buffer, 'T', 10300);
  frame->timestamp = 55;
  frame->AddRef();
  queue.Push(frame);
  TSAudioBuffer = &queue;
  VSAudioPassiveReceiver* pull = MakePull(nullptr);
  VS_PipelineData record;
  pull->OnDataRequest(1, &record);
  EXPECT_EQ(10236u, record.length);  // no more than the frame buffer holds
  EXPECT_EQ(55u, record.timestamp);
  VS_PipelineData none;
  pull->OnDataRequest(1, &none);  // the queue stays empty: the wait ends
  EXPECT_EQ(nullptr, none.buffer);
  pull->Destroy(true);
  TSAudioBuffer = nullptr;

  // Without a queue the push receiver waits until it is stopped.
  VSAudioActiveReceiver* push = MakePush(nullptr);
  push->Start();
  push->PreStop();
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, push->State());
  push->Destroy(true);
}

TEST_F(AudioReceivers, StreamModeTwoHandshakes) {
  boards.playerSheet()->SetProperty("PM_VS_Config_Stream_Mode", PMObj(2));
  ScriptStream stream({}, false);
  VSAudioActiveReceiver* r = MakePush(&stream);
  r->Start();
  EXPECT_TRUE(r->Suspend());
  EXPECT_TRUE(r->IsSuspended());
  EXPECT_TRUE(r->Resume());
  EXPECT_FALSE(r->IsSuspended());
  r->PreStop();
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, r->State());
  r->Destroy(true);
  EXPECT_TRUE(stream.calls.empty());
}

}  // namespace vs_audio_receivers_test
