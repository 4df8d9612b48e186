// The main road on the PC: the capture doubles over the media SDK stand-in feed the producer
// built as the transmitter application configures it, and its gate writes to the python3 test
// receiver over loopback TCP. What arrives is judged against what the stand-in emitted, and by
// ffprobe; then the producer is stopped while the receiver withholds its next pace word.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamProducer/VSAudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/media/HostRoad.h"
#include "tests/support/media/ReceivedTone.h"
#include "tests/support/media/ReceivedVideo.h"
#include "tests/support/videostream/ProducerTestSupport.h"
#include "tests/support/videostream/TestReceiver.h"

namespace producer_main_road_test {

const int kWaitMs = 120000;
const int kFrames = 300;
const int kAudioBuffers = 20;
const int kGop = 30;
// Stop must not wait on the withheld pace word: only the stages' own short waits.
const auto kStopBound = std::chrono::seconds(5);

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
    pmtest::AudioCounter audioCounter(kAudioBuffers);
    static_cast<VSAudioReader*>(producer->GetComponent("PM_VSP_VSAudioReader_Name"))
        ->SignalDataReady.connect(&audioCounter, &pmtest::AudioCounter::OnData);
    producer->AddStreamHub(road.hub());
    producer->Start();

    // Frame 302 is made only once the reader took frame 301, i.e. after frame 300 was written;
    // frame 301 then waits for a pace word the receiver never sends.
    ASSERT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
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

    // Video: the access units, unchanged, with bit 0 marking the IDR ones.
    const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
    ASSERT_EQ(kFrames, v["frames"].asInt());
    pmtest::ExpectVideo0Run(summary, road.dir(), 0, kFrames, units, 1280, 720);
    int keys = 0;
    for (int i = 0; i < kFrames; ++i)
      keys += units[i].idr;
    EXPECT_GT(keys, 1) << "a key frame every " << kGop;

    // Audio: the client setting first, then the tone buffers in order, none lost.
    pmtest::ExpectToneBuffers(summary, road.dir(), kAudioBuffers);
  }
  rkmedia_test::Reset();
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

}  // namespace producer_main_road_test
