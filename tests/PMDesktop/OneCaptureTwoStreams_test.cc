// One capture, two streams: producer A captures and encodes through the capture doubles into its
// frame pool, paced only by the tokens its pool pushes; producers B and C read that pool through
// the frame-pool readers and stream through their gates to one python3 receiver each. Every
// received stream must be a run of A's access units, byte for byte, with A's key flags, and A
// must encode only the frames that B or C asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PMDesktop/COFifoChannel.h"
#include "PMDesktop/COStreamHub.h"
#include "PMVideoStream/VideoStreamProducer/COVideoPumper.h"
#include "PMVideoStream/VideoStreamProducer/VSAudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "base/digest.h"
#include "linux/RERireza_SDK/RERirezaSDK.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/PMDesktop/RunOfUnits.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/media/HdmiVideoFrameReaderDouble.h"
#include "tests/support/media/HostRoad.h"
#include "tests/support/videostream/ProducerTestSupport.h"

namespace one_capture_two_streams_test {

const int kWaitMs = 120000;
const int kFrames = 60;
const int kGop = 10;
const char kFeatureBoardFacility[] = "PMFeature_BulletinBoard";

// Counts the pace words A's gate takes: one for each frame A's reader may take.
class CountingPumper : public COVideoPumper {
 public:
  talk_base::StreamResult SyncRead(void* buffer,
                                   size_t len,
                                   size_t* read,
                                   int* error,
                                   int seconds,
                                   int microseconds) override {
    const talk_base::StreamResult r =
        COVideoPumper::SyncRead(buffer, len, read, error, seconds, microseconds);
    if (r == talk_base::SR_SUCCESS)
      ++tokens;
    return r;
  }
  std::atomic<int> tokens{0};
};

// A feature's boards and property sheet; registered on the building thread only while a
// producer is built on them.
struct Boards {
  RERirezaBulletinBoard player;
  PMFeatureBulletinBoard feature;
  Boards() {
    player.PropertySheet = new PMPropertySheet();
    feature.PlayerBoard = &player;
    feature.VideoWidth = 1280;
    feature.VideoHeight = 720;
  }
  PMPropertySheet* sheet() { return player.PropertySheet; }
  VideoStreamProducerEx* Build(void* video, void* audio) {
    FacilityManager* registry = FacilityManager::GetFacilityManager();
    registry->RegisterThreadFacility(kFeatureBoardFacility, &feature);
    VideoStreamProducerEx* producer =
        static_cast<VideoStreamProducerEx*>(static_cast<PMVideoStreamer*>(
            VideoStreamProducerExFactory::g_VSProducerFactory.CreateFacility(
                "VideoStreamer_Producer")));
    const bool ok = producer->Init(video, audio);
    registry->UnregisterThreadFacility(kFeatureBoardFacility);
    if (!ok) {
      producer->Stop();
      return nullptr;
    }
    return producer;
  }
};

// Counts the frames a copy's reader emitted: connected after the gate, it hears each frame once
// the gate's write returned.
struct FrameCounter : public sigslot::has_slots<> {
  std::atomic<int> frames{0};
  talk_base::Event all{true, false};
  void OnData(int, void*) {
    if (++frames == kFrames)
      all.Set();
  }
};

// Producer B or C with its receiver.
struct Copy {
  pmtest::ReceiverRoad road;
  Boards boards;
  VideoStreamProducerEx* producer = nullptr;
  FrameCounter counter;

  bool Build(VideoStreamProducerEx* original, std::string* error) {
    if (!road.Start(kFrames, error))
      return false;
    PMPropertySheet* sheet = boards.sheet();
    sheet->SetProperty("PM_VSP_VSVideoReader_Name", PMObj("VS_Video_Reader_FramePool"));
    sheet->SetProperty("PM_VSP_VSAudioReader_Name", PMObj("VS_Audio_Reader_FramePool"));
    sheet->SetProperty("PM_VSP_VSVideoEncoder_Name", PMObj(""));
    sheet->SetProperty("PM_VSP_VSAudioEncoder_Name", PMObj(""));
    sheet->SetProperty("PM_VS_PaceControl_Mode", PMObj(0u));
    sheet->SetProperty("PM_Feature_Video_FPS", PMObj(0));
    producer = boards.Build(nullptr, nullptr);
    if (!producer) {
      *error = "the copy's producer did not build";
      return false;
    }
    if (!producer->ConnectUpStream(original->GetComponent("PM_VSP_VSMainTransmitter_Name"),
                                   original->GetComponent("PM_VSP_VSAudioReader_Name"))) {
      *error = "the copy's readers did not connect";
      return false;
    }
    static_cast<VSVideoReader*>(producer->GetComponent("PM_VSP_VSVideoReader_Name"))
        ->SignalDataReady.connect(&counter, &FrameCounter::OnData);
    producer->AddStreamHub(road.hub());
    return true;
  }
  void Stop() {
    if (producer)
      producer->Stop();
    producer = nullptr;
    road.Close();
  }
};

TEST(OneCaptureTwoStreamsTest, CopiesStreamAsAccessUnitsAndTheCaptureRunsOnlyOnDemand) {
  // The static builds keep only the stages a program refers to: the SDK front refers to all.
  ASSERT_TRUE(RERirezaSDK::Init());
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

    // A: the capture doubles into the frame pool; its hub lends the token stream and the HID
    // channel that nothing writes.
    COStreamHub* hubA = new COStreamHub();
    CountingPumper* pumper = new CountingPumper();
    COFifoChannel* hid = new COFifoChannel("CopyOriginal hid channel");
    pumper->Init();
    pumper->Start();
    hid->Init(1024);
    hid->Start();
    hubA->AttachStream(PMSTREAM_TYPE_PACE_CONTROL, pumper);
    hubA->AttachStream(PMSTREAM_TYPE_HID, hid);
    Boards boardsA;
    PMPropertySheet* sheet = boardsA.sheet();
    pmtest::SetHdmiRoadStages(sheet);
    sheet->SetProperty("PM_VSP_VSMainTransmitter_Name", PMObj("VS_Transmitter_FramePool"));
    VideoStreamProducerEx* a = boardsA.Build(frameReader.get(), audioSource.get());
    ASSERT_NE(nullptr, a);
    a->AddStreamHub(hubA);

    Copy b, c;
    ASSERT_TRUE(b.Build(a, &error)) << error;
    ASSERT_TRUE(c.Build(a, &error)) << error;

    rkmedia_test::StepAudioBuffers(10);
    a->Start();
    b.producer->Start();
    c.producer->Start();
    // A's reader builds the capture road on its own thread: frames let go before the road paces
    // them would leave at once and overrun the reader's ring.
    ASSERT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
    rkmedia_test::StepFrames(10000);
    ASSERT_TRUE(b.counter.all.Wait(kWaitMs));
    ASSERT_TRUE(c.counter.all.Wait(kWaitMs));

    // The copies go first: their readers hold A's pool.
    b.Stop();
    c.Stop();
    const auto before = std::chrono::steady_clock::now();
    a->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5))
        << "A's wait for a token ends";
    const int tokens = pumper->tokens.load();
    hubA->CloseAll();
    delete hubA;

    const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
    HdmiVideoFrameReaderDouble* capture =
        static_cast<HdmiVideoFrameReaderDouble*>(frameReader.get());
    const std::set<std::string> droppedUnits = capture->DroppedDigests();
    desktoptest::ExpectRunOfUnits(&b.road, kFrames, units, droppedUnits);
    desktoptest::ExpectRunOfUnits(&c.road, kFrames, units, droppedUnits);
    // A takes one frame per token, and copies in step ask for the same frames: fewer tokens than
    // one per copy and frame. Copies that drift apart on a busy machine each ask for their own
    // frames (under qemu 88 for 63 frames), so the bound is not one per frame.
    EXPECT_LT(tokens, 2 * kFrames);
    EXPECT_GE(tokens, kFrames);
    // A unit the capture dropped (its slot still full on a slow machine) was emitted all the same.
    const int dropped = capture->DroppedFrames();
    EXPECT_LE(units.size(), static_cast<size_t>(tokens + dropped) + 3);
  }
  rkmedia_test::Reset();
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

}  // namespace one_capture_two_streams_test
