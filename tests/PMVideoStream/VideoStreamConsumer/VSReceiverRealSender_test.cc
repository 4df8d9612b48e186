// The receivers against the system's own sender: the streaming gate writes video frames, a
// video configuration packet (after AdoptConfig), audio frames and an audio configuration
// packet through loopback LAN streams, and the receivers deliver what was sent; pushed audio
// goes on through the audio render to the native output, which plays all of it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioActiveReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"
#include "PMVideoStream/VideoStreamProducer/VSStreamingGate.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "platform/native_render/native_audio_output.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/videostream/ReceiverTestSupport.h"

using rxtest::Payload;

namespace vs_receiver_real_sender_test {

// Both ends of one loopback connection as LAN streams: the gate writes one, a receiver reads
// the other.
struct Connection {
  std::unique_ptr<PMLanStream> sender;
  std::unique_ptr<PMLanStream> receiver;
  explicit Connection(PMSocketManager* manager) {
    int a = -1, b = -1;
    sockettest::TcpPair(&a, &b);
    sender.reset(new PMLanStream(new PMSocket(manager, a)));
    receiver.reset(new PMLanStream(new PMSocket(manager, b)));
    sender->SetTimeoutInterval(5);
    receiver->SetTimeoutInterval(5);
  }
};

VideoPackage Video(const std::string& payload, uint32_t ts, bool key = false) {
  VideoPackage p;
  p.keyFrame = key;
  p.length = static_cast<uint32_t>(payload.size());
  p.data = reinterpret_cast<unsigned char*>(const_cast<char*>(payload.data()));
  p.timestamp = ts;
  return p;
}

AudioPackage Audio(const std::string& payload, uint32_t ts) {
  AudioPackage p;
  p.length = static_cast<uint32_t>(payload.size());
  p.data = reinterpret_cast<unsigned char*>(const_cast<char*>(payload.data()));
  p.timestamp = ts;
  return p;
}

class RealSender : public ::testing::Test {
 protected:
  RealSender() : video(&manager), audio(&manager), audioSetting(&manager) {
    boards.feature.VideoWidth = 1920;
    boards.feature.VideoHeight = 1080;
    hub.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, video.sender.get());
    hub.Set(PMSTREAM_TYPE_AUDIO, audio.sender.get());
    hub.Set(PMSTREAM_TYPE_AUDIO_CONFIG, audioSetting.sender.get());
    gate.reset(new VSStreamingGate());
    EXPECT_TRUE(gate->Init(true, true));
    gate->AddStreamHub(&hub);
  }

  rxtest::MainThread main;
  rxtest::Boards boards;
  PMSocketManager manager;
  Connection video;
  Connection audio;
  Connection audioSetting;
  pmtest::MapStreamHub hub;
  std::unique_ptr<VSStreamingGate> gate;
};

TEST_F(RealSender, VideoFramesAndConfiguration) {
  for (bool packetTyped : {false, true}) {
    SCOPED_TRACE(packetTyped);
    boards.feature.PacketTypeStream = packetTyped;
    PMDictionary published;
    published["PM_VS_CONFIG_VideoWidth"] = PMObj(1920u);
    published["PM_VS_CONFIG_VideoHeight"] = PMObj(1080u);
    published["PM_VS_CONFIG_VideoCodecID"] = PMObj(5u);
    boards.vsSheet()->SetProperty("PM_VS_VideoStreamConfig", PMObj(published));
    rxtest::Sink sink;
    VSVideoReceiverGeneric* r = new VSVideoReceiverGeneric();
    ASSERT_TRUE(r->Init(0, video.receiver.get()));
    sink.Attach(r, true);
    r->Start();
    const std::vector<std::string> frames = {Payload(1, 'k'), Payload(70000, 'm'), Payload(3, 'z')};
    const uint32_t stamps[] = {1000, 1040, 1081};
    const bool keys[] = {true, false, false};
    for (size_t i = 0; i < 2; ++i) {
      VideoPackage p = Video(frames[i], stamps[i], keys[i]);
      gate->OnDataReady(VS_MEDIA_VIDEO, &p);
    }
    ASSERT_TRUE(sink.WaitDelivered(2));
    if (packetTyped) {
      // A new size goes out as a configuration packet before the next frame; the receiver
      // publishes it and parks until it is resumed.
      rxtest::PropertyChanges changes(boards.vsSheet(), "PM_VS_VideoStreamConfig");
      PMDictionary size;
      size["PM_VS_CONFIG_VideoWidth"] = PMObj(1280u);
      size["PM_VS_CONFIG_VideoHeight"] = PMObj(720u);
      EXPECT_TRUE(gate->AdoptConfig(size));
      VideoPackage p = Video(frames[2], stamps[2]);
      gate->OnDataReady(VS_MEDIA_VIDEO, &p);
      ASSERT_TRUE(changes.WaitFor(1));
      EXPECT_TRUE(r->Suspend());
      PMObj value;
      ASSERT_TRUE(boards.vsSheet()->GetProperty("PM_VS_VideoStreamConfig", value));
      EXPECT_EQ(1280u, static_cast<unsigned int>((*value.GetDic())["PM_VS_CONFIG_VideoWidth"]));
      EXPECT_EQ(720u, static_cast<unsigned int>((*value.GetDic())["PM_VS_CONFIG_VideoHeight"]));
      EXPECT_TRUE(r->Resume());
    } else {
      VideoPackage p = Video(frames[2], stamps[2]);
      gate->OnDataReady(VS_MEDIA_VIDEO, &p);
    }
    ASSERT_TRUE(sink.WaitDelivered(3));
    const std::vector<rxtest::Delivered> got = sink.delivered();
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(frames[i], got[i].payload) << i;
      // The gate carries the record's key flag in bit 0 of the time stamp.
      EXPECT_EQ((stamps[i] & ~1u) | (keys[i] ? 1u : 0u), got[i].timestamp) << i;
      EXPECT_EQ(keys[i] ? 1 : 0, got[i].key) << i;
    }
    r->PreStop();
    r->Destroy(true);
  }
}

TEST_F(RealSender, AudioFramesAndConfiguration) {
  boards.feature.PacketTypeStream = 1;
  boards.vs.m_VideoClock = 1;  // the video render has started
  PMDictionary published;
  published["PM_VS_CONFIG_AudioCodecID"] = PMObj(0u);
  published["PM_VS_CONFIG_Audio_Channels"] = PMObj(2u);
  published["PM_VS_CONFIG_Audio_SampleRate"] = PMObj(48000u);
  published["PM_VS_CONFIG_Audio_FrameSize"] = PMObj(1024u);
  published["PM_VS_CONFIG_Audio_BitRate"] = PMObj(16u);
  boards.vsSheet()->SetProperty("PM_VS_AudioStreamConfig", PMObj(published));
  tAudioClientSetting setting = {48000, 16, 1024};
  gate->OnAudioConfigChanged(&setting);

  rxtest::Sink sink;
  VSAudioActiveReceiver* r = new VSAudioActiveReceiver();
  ASSERT_TRUE(r->Init(audio.receiver.get()));
  sink.Attach(r, false);
  r->Start();
  const std::string first = Payload(4000, 'a');
  AudioPackage p1 = Audio(first, 5000);
  gate->OnDataReady(VS_MEDIA_AUDIO, &p1);
  ASSERT_TRUE(sink.WaitDelivered(1));

  rxtest::PropertyChanges changes(boards.vsSheet(), "PM_VS_AudioStreamConfig");
  VSAudioConfig config;
  config.sampleRate = 44100;
  config.bitsPerSample = 16;
  config.frameSize = 1024;
  config.channels = 2;
  gate->OnAudioReconfig(0, &config);
  const std::string second = Payload(9000, 'b');
  AudioPackage p2 = Audio(second, 5021);
  gate->OnDataReady(VS_MEDIA_AUDIO, &p2);
  ASSERT_TRUE(changes.WaitFor(1));
  EXPECT_TRUE(r->Suspend());
  PMObj value;
  ASSERT_TRUE(boards.vsSheet()->GetProperty("PM_VS_AudioStreamConfig", value));
  EXPECT_EQ(44100u, static_cast<unsigned int>((*value.GetDic())["PM_VS_CONFIG_Audio_SampleRate"]));
  EXPECT_TRUE(r->Resume());
  ASSERT_TRUE(sink.WaitDelivered(2));
  const std::vector<rxtest::Delivered> got = sink.delivered();
  EXPECT_EQ(first, got[0].payload);
  EXPECT_EQ(5000u, got[0].timestamp);
  EXPECT_EQ(second, got[1].payload);
  EXPECT_EQ(5021u, got[1].timestamp);
  r->PreStop();
  r->Destroy(true);
}

// Pushed audio in the packet-typed framing, with an audio configuration packet on the stream,
// through the audio render to the native output playing at its own pace: 46 frames of 4096
// bytes (188,416 bytes), every one played once and in order. The receiver hands on no audio
// before the picture has started and parks on a changed configuration until the consumer resumes
// it; the frames that came meanwhile then reach the render at once, more of them than the native
// output's queue holds.
TEST_F(RealSender, PushedTypedAudioIsPlayedWhole) {
  boards.feature.PacketTypeStream = 1;
  PMDictionary published;
  published["PM_VS_CONFIG_AudioCodecID"] = PMObj(0u);
  published["PM_VS_CONFIG_Audio_Channels"] = PMObj(2u);
  published["PM_VS_CONFIG_Audio_SampleRate"] = PMObj(48000u);
  published["PM_VS_CONFIG_Audio_FrameSize"] = PMObj(1024u);
  published["PM_VS_CONFIG_Audio_BitRate"] = PMObj(16u);
  boards.vsSheet()->SetProperty("PM_VS_AudioStreamConfig", PMObj(published));
  tAudioClientSetting setting = {48000, 16, 1024};
  gate->OnAudioConfigChanged(&setting);

  const char* tmp = getenv("TMPDIR");
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/pm_pushed_audio_" +
                           std::to_string(getpid()) + ".pcm";
  native_render::NativeAudioOutput output;
  ASSERT_TRUE(output.SetOutputFile(path));
  VSAudioRender* render = new VSAudioRender();
  VSAudioConfig config;
  config.codec = 15;
  config.sampleRate = 48000;
  config.frameSize = 1024;
  config.channels = 2;
  config.bitsPerSample = 16;
  ASSERT_TRUE(render->Init(&output, config, false));
  VSAudioActiveReceiver* r = new VSAudioActiveReceiver();
  ASSERT_TRUE(r->Init(audio.receiver.get()));
  r->SignalDataReady.connect(static_cast<VSPipelineStage*>(render), &VSPipelineStage::OnDataReady);
  render->Start();
  r->Start();

  std::string sent;
  uint32_t ts = 5000;
  const auto send = [&](int frames) {
    for (int i = 0; i < frames; ++i, ts += 21) {
      const std::string pcm = Payload(4096, static_cast<char>('!' + sent.size() / 4096));
      AudioPackage p = Audio(pcm, ts);
      gate->OnDataReady(VS_MEDIA_AUDIO, &p);
      sent += pcm;
    }
  };
  // Before the first picture: held back until the video render has a time.
  send(20);
  boards.vs.m_VideoClock = ts;
  // A new rate: the configuration packet goes before the next frame and parks the receiver.
  rxtest::PropertyChanges changes(boards.vsSheet(), "PM_VS_AudioStreamConfig");
  VSAudioConfig rate = config;
  rate.sampleRate = 44100;
  gate->OnAudioReconfig(0, &rate);
  send(20);
  ASSERT_TRUE(changes.WaitFor(1));
  EXPECT_TRUE(r->Suspend());
  EXPECT_TRUE(r->Resume());
  send(6);
  ASSERT_EQ(188416u, sent.size());

  const bool all = output.WaitPlayed(46, 30000);
  r->PreStop();
  r->Destroy(true);
  render->PreStop();
  render->Destroy(true);
  std::ifstream in(path, std::ios::binary);
  std::stringstream played;
  played << in.rdbuf();
  unlink(path.c_str());
  EXPECT_TRUE(all);
  EXPECT_EQ(sent.size(), played.str().size());
  EXPECT_TRUE(played.str() == sent) << "not what was sent, in the order sent";
}

}  // namespace vs_receiver_real_sender_test
