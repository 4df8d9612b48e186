// The main road on the PC: the capture doubles over the media SDK stand-in feed the producer
// built as the transmitter application configures it, and its gate writes to the python3 test
// receiver over loopback TCP. What arrives is judged against what the stand-in emitted, and by
// ffprobe; then the producer is stopped while the receiver withholds its next pace word.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamProducer/VSAudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "base/digest.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/PMVideoStream/VideoStreamProducer/ProducerTestSupport.h"
#include "tests/PMVideoStream/VideoStreamProducer/TestReceiver.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/media/HdmiAudioReaderDouble.h"
#include "tests/support/media/HostRoad.h"

namespace {

const int kWaitMs = 120000;
const int kFrames = 300;
const int kAudioBuffers = 20;
const int kGop = 30;
// Stop must not wait on the withheld pace word: only the stages' own short waits.
const auto kStopBound = std::chrono::seconds(5);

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

TEST(ProducerMainRoadTest, FramesAndToneReachTheReceiverAndStopNeverHangs) {
  std::string error;
  {
    std::unique_ptr<CaptureDoublesRegistration> doubles;
    ASSERT_TRUE(pmtest::PrepareHdmiRoad(1280, 720, kGop, &doubles, &error)) << error;
    FacilityManager* registry = FacilityManager::GetFacilityManager();
    std::unique_ptr<VideoFrameReader> frameReader(
        static_cast<VideoFrameReader*>(registry->CreateFacility(HDMI_FRAME_READER_CATEGORY)));
    std::unique_ptr<AudioReader> audioSource(
        static_cast<AudioReader*>(registry->CreateFacility(kHdmiAudioReaderName)));
    ASSERT_TRUE(frameReader && audioSource);
    ASSERT_TRUE(frameReader->Init());

    pmtest::ReceiverRoad road;
    ASSERT_TRUE(road.Start(kFrames, &error)) << error;
    producertest::FeatureBoards boards(1280, 720);
    pmtest::SetHdmiRoadStages(boards.sheet());

    VideoStreamProducerEx* producer =
        static_cast<VideoStreamProducerEx*>(static_cast<PMVideoStreamer*>(
            VideoStreamProducerExFactory::g_VSProducerFactory.CreateFacility(
                "VideoStreamer_Producer")));
    ASSERT_TRUE(producer->Init(frameReader.get(), audioSource.get()));
    producertest::ProducerRecorder recorder;
    recorder.Attach(producer);
    AudioCounter audioCounter;
    static_cast<VSAudioReader*>(producer->GetComponent("PM_VSP_VSAudioReader_Name"))
        ->SignalDataReady.connect(&audioCounter, &AudioCounter::OnData);
    producer->AddStreamHub(road.hub());
    producer->Start();

    // Frame 302 is made only once the reader took frame 301, i.e. after frame 300 was written;
    // frame 301 then waits for a pace word the receiver never sends.
    rkmedia_test::StepFrames(kFrames + 2);
    // The audio reader is held until the first video request, and drops what comes before it.
    // The encoder runs at most three frames ahead of the reader, so once six are out the reader
    // has taken two: the first request has been handled, and the tone may come.
    ASSERT_TRUE(rkmedia_test::WaitEmitted(6, kWaitMs));
    rkmedia_test::StepAudioBuffers(kAudioBuffers);
    ASSERT_TRUE(rkmedia_test::WaitEmitted(kFrames + 2, kWaitMs));
    ASSERT_TRUE(audioCounter.all.Wait(kWaitMs));

    const auto before = std::chrono::steady_clock::now();
    producer->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, kStopBound);
    EXPECT_EQ(0, recorder.Ended()) << "no report after Stop";

    Json::Value summary;
    ASSERT_TRUE(road.Finish(&summary, &error)) << error;
    const Json::Value& v = summary["channels"]["video0"];
    const Json::Value& a = summary["channels"]["audio"];

    // Video: the access units, unchanged, with bit 0 marking the IDR ones.
    const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
    ASSERT_EQ(kFrames, v["frames"].asInt());
    ASSERT_GE(units.size(), static_cast<size_t>(kFrames));
    const std::string payload = gatetest::ReadFile(road.dir() + "/video0.bin");
    size_t offset = 0;
    int keys = 0;
    for (int i = 0; i < kFrames; ++i) {
      const uint32_t length = v["lengths"][i].asUInt();
      ASSERT_EQ(units[i].size, length) << "frame " << i;
      EXPECT_EQ(units[i].md5, talk_base::MD5(payload.substr(offset, length))) << "frame " << i;
      EXPECT_EQ(units[i].idr ? 1 : 0, v["keys"][i].asInt()) << "frame " << i;
      keys += units[i].idr;
      offset += length;
    }
    EXPECT_EQ(payload.size(), offset);
    EXPECT_GT(keys, 1) << "a key frame every " << kGop;

    pmtest::ProbeResult probe;
    ASSERT_TRUE(pmtest::ProbeMedia(road.dir() + "/video0.bin", "h264", &probe, &error)) << error;
    EXPECT_EQ(kFrames, probe.frames);
    EXPECT_EQ(1280, probe.width);
    EXPECT_EQ(720, probe.height);
    ASSERT_EQ(static_cast<size_t>(kFrames), probe.packets.size());
    for (int i = 0; i < kFrames; ++i)
      EXPECT_EQ(v["keys"][i].asInt() == 1, probe.packets[i].key) << "packet " << i;

    // Audio: the client setting first, then the tone buffers in order, none lost.
    EXPECT_EQ(48000u, a["client_setting"]["SamplesPerSec"].asUInt());
    EXPECT_EQ(16u, a["client_setting"]["BitsPerSample"].asUInt());
    EXPECT_EQ(1024u, a["client_setting"]["FrameRate"].asUInt());
    const std::string pcm = gatetest::ReadFile(road.dir() + "/audio.bin");
    ASSERT_EQ(static_cast<size_t>(kAudioBuffers) * HdmiAudioReaderDouble::kPacketBytes, pcm.size());
    for (int k = 0; k < kAudioBuffers; ++k) {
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
  rkmedia_test::Reset();
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

}  // namespace
