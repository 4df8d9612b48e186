// One capture, two peers: two host desktop copies of the same requirement value, each with a hub
// of loopback streams to a python3 receiver of its own, stream the one desktop original's capture.
// The first copy (the initializer) goes while the second streams on; the second's going ends
// everything.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "PMDesktop/PMDesktopCopy.h"
#include "PMDesktop/PMDesktopOriginal.h"
#include "PMDesktop/PMDesktopOriginalHolder.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerEx.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/event.h"
#include "common/PMPropertySheet.h"
#include "linux/RERireza_SDK/RERirezaSDK.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/PMDesktop/RunOfUnits.h"
#include "tests/support/DesktopCopyPlatformDouble.h"
#include "tests/support/DesktopDouble.h"
#include "tests/support/desktop/FeatureThreads.h"
#include "tests/support/media/HostRoad.h"

namespace desktop_copies_stream_test {

const int kWaitMs = 120000;
const int kFrames = 40;
const int kGop = 10;

// Counts the frames a copy's reader emitted, after the gate wrote each; |target| sets the event.
struct FrameCounter : public sigslot::has_slots<> {
  std::atomic<int> frames{0};
  std::atomic<int> target{kFrames};
  talk_base::Event reached{true, false};
  void OnData(int, void*) {
    if (++frames >= target)
      reached.Set();
  }
};

// A host copy with its peer: the receiver road and the board.
struct Peer {
  pmtest::ReceiverRoad road;
  RERirezaBulletinBoard board;
  std::unique_ptr<PMDesktopCopy> copy;
  FrameCounter counter;

  bool Connect(int frames, std::string* error) {
    board.PropertySheet = new PMPropertySheet();
    return road.Start(frames, error);
  }
  // As the conference service on "HostStartFeature", the restart run on this thread.
  bool StartCopy(talk_base::Thread* thread) {
    PMPropertySheet* sheet = board.PropertySheet;
    // What the capture is built with; the first copy's sheet is cloned for the original.
    pmtest::SetHdmiRoadStages(sheet);
    copy.reset(new PMDesktopCopy());
    copy->SetActAsHost(true);
    copy->SetBulletinBoard(&board);
    unsigned int accepted = 0;
    if (!copy->SetRequirement(0, accepted))
      return false;
    sheet->SetProperty("PM_Feature_Video_FPS", PMObj(0));
    copy->SetOptions(0x200);
    copy->SetStreamHub(road.hub());
    copy->SetServiceProvider("PMCom_CommandService", nullptr);
    if (!copy->Restart(thread, true))
      return false;
    VideoStreamProducerEx* producer = static_cast<VideoStreamProducerEx*>(copy->GetStreamer());
    static_cast<VSVideoReader*>(producer->GetComponent("PM_VSP_VSVideoReader_Name"))
        ->SignalDataReady.connect(&counter, &FrameCounter::OnData);
    return true;
  }
  void Close() {
    copy.reset();
    road.Close();
  }
};

TEST(DesktopCopiesStreamTest, TwoPeersShareOneCaptureAndTheSecondOutlivesTheFirst) {
  // The static builds keep only the stages a program refers to: the SDK front refers to all.
  ASSERT_TRUE(RERirezaSDK::Init());
  std::string error;
  {
    desktoptest::FeatureThreads threads;
    std::unique_ptr<CaptureDoublesRegistration> doubles;
    ASSERT_TRUE(pmtest::PrepareHdmiRoad(1280, 720, kGop, &doubles, &error)) << error;
    pmtest::DesktopFacts facts;
    facts.width = 1280;
    facts.height = 720;
    pmtest::DesktopDoubleRegistration desktops(facts);
    pmtest::DesktopCopyPlatformRegistration platforms;
    Peer first, second;
    ASSERT_TRUE(first.Connect(kFrames, &error)) << error;
    ASSERT_TRUE(second.Connect(2 * kFrames, &error)) << error;

    ASSERT_TRUE(first.StartCopy(threads.feature()));
    ASSERT_TRUE(second.StartCopy(threads.feature()));
    ASSERT_TRUE(first.copy->IsInitializer());
    PMDesktopOriginal* original = first.copy->GetDesktopOriginal();
    ASSERT_EQ(original, second.copy->GetDesktopOriginal());
    EXPECT_EQ(2, original->GetRefCount());

    rkmedia_test::StepAudioBuffers(10);
    ASSERT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
    rkmedia_test::StepFrames(100000);
    ASSERT_TRUE(first.counter.reached.Wait(kWaitMs));
    ASSERT_TRUE(second.counter.reached.Wait(kWaitMs));

    // The initializer goes; the capture runs on for the second peer.
    second.counter.reached.Reset();
    second.counter.target = 2 * kFrames;
    first.Close();
    EXPECT_EQ(1, original->GetRefCount());
    EXPECT_EQ(nullptr, original->GetInitializer());
    ASSERT_TRUE(second.counter.reached.Wait(kWaitMs));

    second.Close();
    EXPECT_EQ(nullptr, PMDesktopOriginalHolder::GetDefaultHolder()->GetDesktopOriginal(0));
    EXPECT_EQ(0, desktops.Live());
    EXPECT_EQ(0, platforms.Live());
    // One capture: one platform desktop was set up for it.
    int setUp = 0;
    for (const std::string& c : desktops.Calls())
      setUp += c.find(".Init(false)") != std::string::npos;
    EXPECT_EQ(1, setUp);

    const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
    desktoptest::ExpectRunOfUnits(&first.road, kFrames, units);
    desktoptest::ExpectRunOfUnits(&second.road, 2 * kFrames, units);
  }
  rkmedia_test::Reset();
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

}  // namespace desktop_copies_stream_test
