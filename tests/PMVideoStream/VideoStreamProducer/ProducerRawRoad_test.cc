// The raw-picture road: the raw frame reader (a 1728x1080 source) feeds the generic video reader
// of a producer whose stream is 1920x1080, the test encoder stage turns its pictures into H.264,
// and a six-channel source feeds the generic audio reader; the gate writes both to the python3
// test receiver. ffprobe reads 1920x1080 frames, as many as the reader emitted, and the audio is
// the stereo mix of what was queued.
#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamProducer/VSAudioReaderGen.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderGeneric.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/media/HostRoad.h"
#include "tests/support/media/QueuedAudioReader.h"
#include "tests/support/media/RawPictureFrameReader.h"
#include "tests/support/media/TestVideoEncoderStage.h"
#include "tests/support/videostream/ProducerTestSupport.h"
#include "tests/support/videostream/TestReceiver.h"

namespace producer_raw_road_test {

const int kWaitMs = 120000;
const int kFrames = 40;
const int kAudioPackets = 6;
// Each queued packet holds 1024 frames of six 16-bit channels, 12288 bytes; mixed to stereo it is
// 4096 bytes.
const unsigned int kAudioFrames = 1024;

// Counts what a stage emitted; connected after the gate, it hears each record once the gate's
// write returned.
struct Counter : public sigslot::has_slots<> {
  explicit Counter(int target) : target(target) {}
  const int target;
  std::atomic<int> count{0};
  talk_base::Event all{true, false};
  // Sets the event when the count reaches target exactly; later records only raise the count.
  void OnVideo(int, void*) {
    if (++count == target)
      all.Set();
  }
  void OnAudio(int, void* record) {
    // Only audio records carrying data are counted.
    if (static_cast<AudioPackage*>(record)->data && ++count == target)
      all.Set();
  }
};

// Six channels of 16-bit samples, different in every packet.
std::string SixChannels(int packet) {
  std::string s;
  for (unsigned int i = 0; i < kAudioFrames * 6; ++i) {
    // Values run from -10000 to 9999 and are written low byte first.
    const int16_t v = static_cast<int16_t>((i * 37 + packet * 1001) % 20000 - 10000);
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  return s;
}

TEST(ProducerRawRoadTest, LetterboxedPicturesAndMixedSoundReachTheReceiver) {
  // The test encoder stage needs libavcodec; without it the test is skipped.
  if (!rkmedia_test::HaveEncodeBackend())
    GTEST_SKIP() << "this build has no libavcodec for the test encoder";
  // Gives the test's thread a talk_base thread object; the inner scope closes first, so everything
  // created in it is destroyed before UnwrapCurrentThread.
  talk_base::ThreadManager::WrapCurrentThread();
  std::string error;
  {
    TestVideoEncoderRegistration encoders;
    RawPictureFrameReader frames(1728, 1080);
    QueuedAudioReader::Format format;
    format.channels = 6;
    format.bufferFrames = kAudioFrames;
    QueuedAudioReader audioSource(format);
    std::string expectedAudio;
    for (int k = 0; k < kAudioPackets; ++k) {
      const std::string samples = SixChannels(k);
      // The packet index serves as each packet's timestamp.
      audioSource.Queue(samples, static_cast<uint32_t>(k));
      // Builds the expected stereo with the 6-to-2 filter, 4096 bytes per packet; audio.bin is
      // compared with it byte for byte at the end.
      std::unique_ptr<VSAudioFilter> mix(VSMakeAudioFilter(6, 2, false));
      std::string stereo(kAudioFrames * 4, '\0');
      mix->ToStereo(&stereo[0], samples.data(), kAudioFrames);
      expectedAudio += stereo;
    }

    pmtest::ReceiverRoad road;
    ASSERT_TRUE(road.Start(kFrames, &error)) << error;

    // The feature board holds the source size, 1728x1080, while the sheet below sets the stream
    // size to 1920x1080, so the pictures must be letterboxed.
    producertest::FeatureBoards boards(1728, 1080);
    boards.feature.VideoFPS = 60;
    PMPropertySheet* sheet = boards.sheet();
    sheet->SetProperty("PM_VSP_VSVideoReader_Name", PMObj("VS_Video_Reader_Generic"));
    sheet->SetProperty("PM_VSP_VSAudioReader_Name", PMObj("Default"));
    sheet->SetProperty("PM_VSP_VSVideoEncoder_Name", PMObj("Default"));
    sheet->SetProperty("PM_VSP_VSAudioEncoder_Name", PMObj(""));
    sheet->SetProperty("PM_VS_PaceControl_Mode", PMObj(0u));
    sheet->SetProperty("PM_VS_CONFIG_VideoWidth", PMObj(1920u));
    sheet->SetProperty("PM_VS_CONFIG_VideoHeight", PMObj(1080u));

    VideoStreamProducerEx* producer =
        static_cast<VideoStreamProducerEx*>(static_cast<PMVideoStreamer*>(
            VideoStreamProducerExFactory::g_VSProducerFactory.CreateFacility(
                "VideoStreamer_Producer")));
    ASSERT_TRUE(producer->Init(&frames, &audioSource));
    // dynamic_cast yields null if the stage under that name is of another class, which the
    // assertion below catches.
    VSVideoReaderGeneric* reader = dynamic_cast<VSVideoReaderGeneric*>(
        static_cast<VSVideoReader*>(producer->GetComponent("PM_VSP_VSVideoReader_Name")));
    VSAudioReaderGen* audioReader = dynamic_cast<VSAudioReaderGen*>(
        static_cast<VSAudioReader*>(producer->GetComponent("PM_VSP_VSAudioReader_Name")));
    TestVideoEncoderStage* encoder = dynamic_cast<TestVideoEncoderStage*>(
        static_cast<VSVideoEncoder*>(producer->GetComponent("PM_VSP_VSVideoEncoder_Name")));
    ASSERT_TRUE(reader && audioReader && encoder);
    producertest::ProducerRecorder recorder;
    recorder.Attach(producer);
    // pictures counts the reader's output, written the encoder's output, sound the audio packets
    // that carry data.
    Counter pictures(kFrames), written(kFrames), sound(kAudioPackets);
    reader->SignalDataReady.connect(&pictures, &Counter::OnVideo);
    encoder->SignalDataReady.connect(&written, &Counter::OnVideo);
    audioReader->SignalDataReady.connect(&sound, &Counter::OnAudio);
    producer->AddStreamHub(road.hub());
    producer->Start();

    // Waits for all 40 encoded pictures and all six audio packets, up to two minutes each.
    ASSERT_TRUE(written.all.Wait(kWaitMs));
    ASSERT_TRUE(sound.all.Wait(kWaitMs));
    uint32_t fitWidth, fitHeight, borderX, borderY;
    // 1728x1080 already has the stream's height, so the picture keeps its size and the 192 spare
    // columns split evenly: borderX 96, borderY 0.
    reader->GetLetterbox(&fitWidth, &fitHeight, &borderX, &borderY);
    EXPECT_EQ(1728u, fitWidth);
    EXPECT_EQ(1080u, fitHeight);
    EXPECT_EQ(96u, borderX);
    EXPECT_EQ(0u, borderY);
    // The raw frame reader's last output is expected at the stream size, not the 1728x1080 source
    // size.
    EXPECT_EQ(1920.0f, frames.LastOutput().width);
    EXPECT_EQ(1080.0f, frames.LastOutput().height);
    // Picture kFrames + 1 waits for a pace word the receiver never sends; Stop ends that wait.
    producer->Stop();
    EXPECT_EQ(0, recorder.Ended()) << "no report after Stop";
    // Read after Stop, when no more pictures come, so it can be compared with what the receiver
    // got.
    const int emitted = pictures.count.load();

    Json::Value summary;
    ASSERT_TRUE(road.Finish(&summary, &error)) << error;
    const Json::Value& v = summary["channels"]["video0"];
    const Json::Value& a = summary["channels"]["audio"];
    EXPECT_EQ(kFrames, emitted);
    EXPECT_EQ(emitted, v["frames"].asInt());

    pmtest::ProbeResult probe;
    // ffprobe reads the received video0.bin as raw H.264 and must find every emitted frame at
    // 1920x1080.
    ASSERT_TRUE(pmtest::ProbeMedia(road.dir() + "/video0.bin", "h264", &probe, &error)) << error;
    EXPECT_EQ(emitted, probe.frames);
    EXPECT_EQ(1920, probe.width);
    EXPECT_EQ(1080, probe.height);

    // The client setting reports 48000 Hz, 16 bits, and a FrameRate equal to the 1024 frames of
    // each packet.
    EXPECT_EQ(48000u, a["client_setting"]["SamplesPerSec"].asUInt());
    EXPECT_EQ(16u, a["client_setting"]["BitsPerSample"].asUInt());
    EXPECT_EQ(kAudioFrames, a["client_setting"]["FrameRate"].asUInt());
    EXPECT_EQ(expectedAudio, gatetest::ReadFile(road.dir() + "/audio.bin"));
  }
  talk_base::ThreadManager::UnwrapCurrentThread();
}

}  // namespace producer_raw_road_test
