// The streaming gate against the python3 test receiver, with H.264 access units that ffmpeg made:
// what arrives is the source byte for byte, ffprobe finds every frame in it, the key flags the
// receiver reads in bit 0 of the time stamps are ffprobe's, and the receiver's pace words drive
// the gate.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rkmedia/annexb.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/videostream/GateTestSupport.h"
#include "tests/support/videostream/TestReceiver.h"

namespace vs_streaming_gate_receiver_test {

TEST(GateReceiverTest, AccessUnitsArriveWholeWithTheirKeyFlags) {
  if (!pmtest::OnPath("ffmpeg") || !pmtest::OnPath("ffprobe"))
    GTEST_SKIP() << "no ffmpeg";
  rkmedia_standin::H264Settings settings;
  settings.width = 320;
  settings.height = 240;
  settings.fps = 25;
  settings.gop = 10;
  settings.profile = 66;
  settings.bitRate = 400000;
  std::string error;
  const std::string fixture = pmtest::MakeH264Fixture(settings, 30, &error);
  ASSERT_FALSE(fixture.empty()) << error;
  const std::string source = gatetest::ReadFile(fixture);
  const std::vector<rkmedia_standin::AccessUnit> units = rkmedia_standin::SplitAccessUnits(
      reinterpret_cast<const uint8_t*>(source.data()), source.size());
  ASSERT_EQ(30u, units.size());
  ASSERT_EQ(0u, units[0].begin);

  gatetest::TempDir dir;
  gatetest::TestReceiver receiver;
  // After the first frame a key-frame request, after the second a scale request.
  if (!receiver.Start("--out " + pmtest::ShellQuote(dir.path()) + " --pace 0x66180002,0x66180012",
                      &error))
    GTEST_SKIP() << error;
  PMSocketManager manager;
  std::unique_ptr<PMLanStream> video(
      gatetest::TestReceiver::Connect(&manager, receiver.VideoPort(0)));
  std::unique_ptr<PMLanStream> audio(
      gatetest::TestReceiver::Connect(&manager, receiver.AudioPort()));
  ASSERT_TRUE(video && audio);
  gatetest::Boards boards(320, 240);
  pmtest::MapStreamHub hub;
  hub.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, video.get());
  hub.Set(PMSTREAM_TYPE_PACE_CONTROL, video.get());
  hub.Set(PMSTREAM_TYPE_AUDIO, audio.get());
  hub.Set(PMSTREAM_TYPE_AUDIO_CONFIG, audio.get());
  VSStreamingGate gate;
  ASSERT_TRUE(gate.Init(true, true));
  gate.AddStreamHub(&hub);
  gatetest::GateRecorder recorder;
  recorder.Attach(&gate);

  // As the producer runs it: the client setting first, then per video frame the gate control
  // and the frame; audio in between.
  tAudioClientSetting setting = {48000, 16, 1024};
  gate.OnAudioConfigChanged(&setting);
  const std::string sound = gatetest::Payload(4096, 9);
  for (size_t i = 0; i < units.size(); ++i) {
    ASSERT_TRUE(gate.GateControl()) << i;
    VideoPackage frame;
    frame.channel = 0;
    frame.length = static_cast<uint32_t>(units[i].size);
    frame.data =
        reinterpret_cast<unsigned char*>(const_cast<char*>(source.data())) + units[i].begin;
    frame.keyFrame = units[i].idr ? 1 : 0;
    frame.timestamp = static_cast<uint32_t>(10000 + 40 * i);
    gate.OnDataReady(VS_MEDIA_VIDEO, &frame);
    AudioPackage pcm = gatetest::AudioFrame(sound, static_cast<uint32_t>(10000 + 40 * i));
    gate.OnDataReady(VS_MEDIA_AUDIO, &pcm);
  }
  video.reset();
  audio.reset();

  Json::Value summary;
  ASSERT_TRUE(receiver.Finish(&summary, &error)) << error;
  EXPECT_TRUE(recorder.states.empty());
  const Json::Value& v = summary["channels"]["video0"];
  const Json::Value& a = summary["channels"]["audio"];
  EXPECT_EQ(30, v["frames"].asInt());
  EXPECT_EQ(0, v["torn"].asInt());
  EXPECT_EQ(30, a["frames"].asInt());
  EXPECT_EQ(48000, a["client_setting"]["SamplesPerSec"].asInt());
  EXPECT_EQ(16, a["client_setting"]["BitsPerSample"].asInt());
  EXPECT_EQ(1024, a["client_setting"]["FrameRate"].asInt());

  const std::string received = dir.path() + "/video0.bin";
  EXPECT_TRUE(gatetest::ReadFile(received) == source) << "payloads differ from the source";
  pmtest::ProbeResult probe;
  ASSERT_TRUE(pmtest::ProbeMedia(received, "h264", &probe, &error)) << error;
  EXPECT_EQ(30, probe.frames);
  ASSERT_EQ(30u, probe.packets.size());
  std::vector<int> probedKeys, receivedKeys;
  for (size_t i = 0; i < probe.packets.size(); ++i) {
    probedKeys.push_back(probe.packets[i].key ? 1 : 0);
    receivedKeys.push_back(v["keys"][static_cast<int>(i)].asInt());
  }
  EXPECT_EQ(probedKeys, receivedKeys);
  EXPECT_EQ(3, std::count(receivedKeys.begin(), receivedKeys.end(), 1));

  // One word per frame: the first, the two requests, then "nothing".
  ASSERT_EQ(31u, summary["pace_sent"].size());
  EXPECT_EQ(0x66180001u, summary["pace_sent"][0].asUInt());
  std::vector<uint32_t> flags;
  for (const VSScaleInfo& info : recorder.announcements)
    flags.push_back(info.flags);
  EXPECT_EQ((std::vector<uint32_t>{1, 4, 3}), flags);
  EXPECT_EQ(212u, recorder.announcements.back().dstWidth);
  EXPECT_EQ(160u, recorder.announcements.back().dstHeight);
}

}  // namespace vs_streaming_gate_receiver_test
