// The HDMI audio reader on the producer's road: the producer built as the transmitter configures
// it (packet video reader over the HDMI frame reader, passive audio reader over the HDMI audio
// reader, no encoders) on the media SDK stand-in, its gate writing to the python3 test receiver
// over loopback TCP. The receiver unpacks the audio client setting with struct: the frame size the
// reader announces is 1024 samples, as every packet carries.
#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamProducer/VSAudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "linux/RV1126/desktop/AudioReaderRV1126HDMI.h"
#include "linux/RV1126/desktop/RV1126HDMIAudioReaderFactory.h"
#include "tests/support/videostream/ProducerTestSupport.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"
#include "tests/support/media/HostRoad.h"

namespace audio_reader_rv1126_hdmi_road_test {

const int kWaitMs = 120000;
const int kFrames = 30;
const int kAudioBuffers = 10;
const uint32_t kRate = 44100;

// Counts the audio packets the gate has written: connected after the gate, it hears each packet
// once the gate's write returned.
struct AudioCounter : public sigslot::has_slots<> {
  std::atomic<int> packets{0};
  talk_base::Event all{true, false};
  void OnData(int, void*) {
    if (++packets == kAudioBuffers)
      all.Set();
  }
};

TEST(AudioReaderRoadTest, ClientSettingAndEveryPacketCarry1024Frames) {
  std::string error;
  {
    rv1126test::Bridge bridge;
    bridge.Video("1280x720@30.000000");
    bridge.Audio(std::to_string(kRate));
    bridge.Switch("1");
    ASSERT_TRUE(rv1126test::PrepareReplay({{1280, 720}}, &error)) << error;
    // What the display controller and the platform desktop hand the feature.
    std::unique_ptr<VideoFrameReaderRV1126HDMI> frameReader = rv1126test::MakeReader();
    std::unique_ptr<AudioReader> audioReader(static_cast<AudioReader*>(
        g_RV1126HDMIAudioReaderFactory.CreateFacility(kRV1126HDMIAudioReaderName)));
    ASSERT_TRUE(frameReader && audioReader);

    pmtest::ReceiverRoad road;
    ASSERT_TRUE(road.Start(kFrames, &error)) << error;
    producertest::FeatureBoards boards(1280, 720);
    pmtest::SetHdmiRoadStages(boards.sheet());
    VideoStreamProducerEx* producer =
        static_cast<VideoStreamProducerEx*>(static_cast<PMVideoStreamer*>(
            VideoStreamProducerExFactory::g_VSProducerFactory.CreateFacility(
                "VideoStreamer_Producer")));
    ASSERT_TRUE(producer->Init(frameReader.get(), audioReader.get()));
    AudioCounter audioCounter;
    static_cast<VSAudioReader*>(producer->GetComponent("PM_VSP_VSAudioReader_Name"))
        ->SignalDataReady.connect(&audioCounter, &AudioCounter::OnData);
    producer->AddStreamHub(road.hub());
    producer->Start();

    // The video stage's Start starts the frame reader, which switches capture on; the audio
    // stage is held until the first video request and drops what comes before it. The encoder
    // runs at most three frames ahead of the reader, so once six are out the reader has taken
    // two, and the sound may come.
    ASSERT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
    rkmedia_test::StepFrames(kFrames + 2);
    ASSERT_TRUE(rkmedia_test::WaitEmitted(6, kWaitMs));
    ASSERT_TRUE(g_RV1126AudioReader->GetRkAudioRunning());
    rkmedia_test::StepAudioBuffers(kAudioBuffers);
    ASSERT_TRUE(audioCounter.all.Wait(kWaitMs));
    producer->Stop();
    EXPECT_FALSE(g_RV1126AudioReader->GetRkAudioRunning()) << "the frame reader's Stop ends it";

    Json::Value summary;
    ASSERT_TRUE(road.Finish(&summary, &error)) << error;
    const Json::Value& a = summary["channels"]["audio"];
    EXPECT_EQ(kRate, a["client_setting"]["SamplesPerSec"].asUInt());
    EXPECT_EQ(16u, a["client_setting"]["BitsPerSample"].asUInt());
    EXPECT_EQ(1024u, a["client_setting"]["FrameRate"].asUInt());
    ASSERT_EQ(kAudioBuffers, a["frames"].asInt());
    for (int k = 0; k < kAudioBuffers; ++k)
      EXPECT_EQ(4096u, a["lengths"][k].asUInt()) << "packet " << k;
    // The buffers in order, none lost: each PCM buffer of the stand-in starts with its number.
    const std::string pcm = gatetest::ReadFile(road.dir() + "/audio.bin");
    ASSERT_EQ(static_cast<size_t>(kAudioBuffers) * 4096, pcm.size());
    for (int k = 0; k < kAudioBuffers; ++k) {
      const unsigned char* b = reinterpret_cast<const unsigned char*>(pcm.data()) + k * 4096;
      EXPECT_EQ(static_cast<uint32_t>(k),
                b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
    }
  }
  rkmedia_test::Reset();
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

}  // namespace audio_reader_rv1126_hdmi_road_test
