// The desktop feature as host. The road: restarted on the main thread as the conference service's
// restart operation runs it, over the platform desktop double whose readers are the capture
// doubles on the media SDK stand-in, it builds the producer and streams to the python3 test
// receiver; then it is suspended, resumed, stopped and destroyed, with the reports and the
// mirroring notification each step gives. Beside it, the choices the host makes of its streamer
// and platform desktop, seen through doubles.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerEx.h"
#include "common/PMOperationManager.h"
#include "linux/RERireza_SDK/RERirezaSDK.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/ConsumerDouble.h"
#include "tests/support/DesktopDouble.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/desktop/DesktopFeatureSupport.h"
#include "tests/support/desktop/FeatureThreads.h"
#include "tests/support/media/CaptureDoublesRegistration.h"
#include "tests/support/media/HostRoad.h"
#include "tests/support/media/ReceivedVideo.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/videostream/GateTestSupport.h"
#include "tests/support/videostream/TestReceiver.h"

namespace pm_desktop_host_test {

using desktoptest::FeatureWithBoard;
using desktoptest::HosterRestart;
using desktoptest::MirroringWatch;

const int kWaitMs = 120000;
const int kFrames = 60;
const int kGop = 30;

class HostRoadTest : public testing::Test {
 protected:
  void SetUp() override {
    // The static builds keep only the stages a program refers to: the SDK front refers to all.
    ASSERT_TRUE(RERirezaSDK::Init());
    std::string error;
    ASSERT_TRUE(pmtest::PrepareHdmiRoad(1280, 720, kGop, &doubles_, &error)) << error;
    pmtest::DesktopFacts facts;
    facts.width = 1280;
    facts.height = 720;
    desktops_.reset(new pmtest::DesktopDoubleRegistration(facts));

    ASSERT_TRUE(road_.Start(kFrames, &error)) << error;

    f_.reset(new FeatureWithBoard());
    pmtest::SetHdmiRoadStages(f_->sheet());
    f_->feature.SetBulletinBoard(&f_->board);
    f_->feature.SetActAsHost(true);
    f_->feature.SetOptions(0x200);
    f_->feature.SetStreamHub(road_.hub());
    f_->feature.SetServiceProvider("PMCom_CommandService", nullptr);
  }
  void TearDown() override {
    f_.reset();
    desktops_.reset();
    doubles_.reset();
    rkmedia_test::Reset();
  }
  PMDesktop& feature() { return f_->feature; }
  std::vector<int> States() { return f_->status.States(); }
  // The desktop double's calls from its Init on, without the fact-finding one's.
  std::vector<std::string> WorkingDesktopCalls() {
    std::vector<std::string> out;
    for (const std::string& c : desktops_->Calls())
      if (c.rfind("desktop1.", 0) != 0)
        out.push_back(c.substr(c.find('.') + 1));
    return out;
  }

  desktoptest::FeatureThreads threads_;
  std::unique_ptr<CaptureDoublesRegistration> doubles_;
  std::unique_ptr<pmtest::DesktopDoubleRegistration> desktops_;
  MirroringWatch mirroring_;
  pmtest::ReceiverRoad road_;
  std::unique_ptr<FeatureWithBoard> f_;
};

TEST_F(HostRoadTest, RestartStreamsToTheReceiverAndStopAndDestructionReport) {
  HosterRestart restart(&feature(), threads_.feature());
  ASSERT_TRUE(restart.Run());
  EXPECT_TRUE(restart.onMainThread);
  EXPECT_EQ(std::vector<int>{1002}, States());
  EXPECT_EQ(std::vector<int>{1}, mirroring_.Values());
  ASSERT_NE(nullptr, feature().GetStreamer());
  EXPECT_EQ(0u, static_cast<unsigned int>(f_->Get("PM_AUDIOINPUTOUTPUT_CONFIG_UAC_Index")));

  // Frame kFrames + 2 is made only once the reader took frame kFrames + 1, i.e. after frame
  // kFrames was written; frame kFrames + 1 then waits for a pace word that never comes.
  rkmedia_test::StepAudioBuffers(10);
  ASSERT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
  rkmedia_test::StepFrames(kFrames + 2);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(kFrames + 2, kWaitMs));

  feature().Suspend();
  feature().Resume();
  EXPECT_EQ((std::vector<int>{1002, 1005, 1002}), States());

  sockettest::LogCapture log(talk_base::LS_INFO);
  EXPECT_TRUE(feature().Stop());
  EXPECT_EQ((std::vector<int>{1002, 1005, 1002, 1004}), States());
  EXPECT_EQ(1, log.Count("Feature DT Stopped!"));
  EXPECT_EQ(nullptr, feature().GetStreamer());
  EXPECT_EQ((std::vector<std::string>{"GetPlatformInfo(Resolution,false)", "Init(false)",
                                      "AddStreamHub", "Start", "Stop"}),
            WorkingDesktopCalls());

  f_.reset();
  EXPECT_EQ((std::vector<int>{1, 0}), mirroring_.Values());
  EXPECT_EQ(0, desktops_->Live());

  Json::Value summary;
  std::string error;
  ASSERT_TRUE(road_.Finish(&summary, &error)) << error;
  pmtest::ExpectVideo0AsEmitted(summary, road_.dir(), kFrames, 1280, 720);
}

TEST_F(HostRoadTest, ComponentEndsAreReportedOnceAndNotWhileStopping) {
  HosterRestart restart(&feature(), threads_.feature());
  ASSERT_TRUE(restart.Run());
  PMVideoStreamer* producer = feature().GetStreamer();
  pmtest::DesktopDouble* desktop = desktops_->Last();
  ASSERT_TRUE(producer && desktop);
  std::thread ends([&] {
    desktop->Leave();
    producer->SignalComponentStatus(producer, 1007);
  });
  ends.join();
  threads_.RunFeatureQueue();
  EXPECT_EQ((std::vector<int>{1002, 1007}), States());

  // Restarted, then an end that arrives while the feature stops is not reported.
  feature().Stop();
  ASSERT_TRUE(restart.Run());
  desktops_->Last()->Leave();
  feature().Stop();
  threads_.RunFeatureQueue();
  EXPECT_EQ((std::vector<int>{1002, 1007, 1004, 1002, 1004}), States());
}

TEST_F(HostRoadTest, QuietRestartReportsNeitherStartNorStop) {
  feature().SetRestartFlags(0x8);
  HosterRestart restart(&feature(), threads_.feature());
  ASSERT_TRUE(restart.Run());
  feature().SetRestartFlags(0x8);
  feature().Stop();
  EXPECT_TRUE(States().empty());
  const std::vector<std::string> calls = WorkingDesktopCalls();
  // The probe asked by the flags, then the working desktop.
  EXPECT_EQ((std::vector<std::string>{"deleted", "GetPlatformInfo(Resolution,false)", "Init(false)",
                                      "AddStreamHub", "Start", "EnableRestoreResolution(true)",
                                      "EnableRestoreResolution(false)", "Stop"}),
            calls);
  EXPECT_EQ(std::vector<int>{1}, mirroring_.Values());
}

// The host's kind of hold: both while audio flows, video only after an audio-only hold, so that
// the audio hold stays; Suspend and Resume with a kind pass it on unchanged.
class HostWithStreamer : public PMDesktop {
 public:
  void Use(PMVideoStreamer* streamer) {
    m_pStreamer = streamer;
    m_bHost = true;
  }
};

TEST(HostHoldTest, SuspendChoosesTheKindFromTheAudioFlow) {
  pmtest::ConsumerDoubleRegistration streamers;
  HostWithStreamer feature;
  pmtest::ConsumerDouble* streamer = static_cast<pmtest::ConsumerDouble*>(
      static_cast<PMVideoStreamer*>(streamers.CreateFacility("VideoStreamer_Consumer")));
  feature.Use(streamer);
  streamer->SetAudioFlowing(true);
  feature.Suspend();
  feature.Resume();
  streamer->SetAudioFlowing(false);
  feature.Suspend();
  feature.Resume();
  feature.Suspend(0);
  feature.Resume(2);
  EXPECT_EQ((std::vector<std::string>{"consumer.HoldOn(2)", "consumer.ResumeHoldOn(2)",
                                      "consumer.HoldOn(1)", "consumer.ResumeHoldOn(1)",
                                      "consumer.HoldOn(0)", "consumer.ResumeHoldOn(2)"}),
            streamers.Calls());
}

}  // namespace pm_desktop_host_test
