// The camera features' producing side, end to end: over the camera double, whose readers are the
// capture doubles on the media SDK stand-in, the camera host (built and started on the main thread
// through "GUIThreadExecutor") and the push camera joiner build the producer, which streams to the
// python3 test receiver; ffprobe reads what arrived.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PMCam/PMCam.h"
#include "PMCam/PMPushCam.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExConfiguration.h"
#include "linux/RERireza_SDK/RERirezaSDK.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/PMCam/CamFeatureSupport.h"
#include "tests/support/desktop/FeatureThreads.h"
#include "tests/support/media/CameraDouble.h"
#include "tests/support/media/HostRoad.h"
#include "tests/support/media/ReceivedVideo.h"
#include "tests/support/net/socket_test_util.h"

namespace pm_cam_host_road_test {

const int kWaitMs = 120000;
const int kFrames = 40;
const int kGop = 20;

class CamHostRoadTest : public testing::Test {
 protected:
  void SetUp() override {
    // The static builds keep only the stages a program refers to: the SDK front refers to all.
    ASSERT_TRUE(RERirezaSDK::Init());
    std::string error;
    ASSERT_TRUE(pmtest::PrepareHdmiRoad(1280, 720, kGop, &capture_, &error)) << error;
    cameras_.reset(new pmtest::CameraDoubleRegistration());
    ASSERT_TRUE(road_.Start(kFrames, &error)) << error;

    f_.reset(new camtest::CamWithBoard<PMCam>("PM_Feature_Cam"));
    pmtest::SetHdmiRoadStages(f_->sheet());
    feature().SetActAsHost(true);
    feature().SetOptions(0x200);
    feature().SetStreamHub(road_.hub());
    feature().SetServiceProvider("PMCom_CommandService", nullptr);
  }
  void TearDown() override {
    f_.reset();
    cameras_.reset();
    capture_.reset();
    rkmedia_test::Reset();
  }
  PMCam& feature() { return *f_->feature; }

  desktoptest::FeatureThreads threads_;
  std::unique_ptr<CaptureDoublesRegistration> capture_;
  std::unique_ptr<pmtest::CameraDoubleRegistration> cameras_;
  pmtest::ReceiverRoad road_;
  std::unique_ptr<camtest::CamWithBoard<PMCam>> f_;
};

TEST_F(CamHostRoadTest, InitAndStartStreamTheCamerasPictureToTheReceiver) {
  ASSERT_TRUE(feature().Init(threads_.feature(), true));
  EXPECT_EQ(10u, feature().BulletinBoard.VideoFPS);
  EXPECT_EQ(1280u, feature().BulletinBoard.VideoWidth);
  ASSERT_NE(nullptr, feature().GetStreamer());
  // The hub given before the producer existed was only kept: a controller that initialises
  // before it starts hands it over again.
  feature().SetStreamHub(road_.hub());
  EXPECT_TRUE(feature().Start());
  EXPECT_EQ(std::vector<int>{1002}, f_->States());

  // Frame kFrames + 2 is made only once the reader took frame kFrames + 1, i.e. after frame
  // kFrames was written; frame kFrames + 1 then waits for a pace word that never comes.
  rkmedia_test::StepAudioBuffers(10);
  ASSERT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
  rkmedia_test::StepFrames(kFrames + 2);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(kFrames + 2, kWaitMs));

  sockettest::LogCapture log(talk_base::LS_INFO);
  EXPECT_TRUE(feature().Stop());
  EXPECT_EQ(1, log.Count("Feature CAM exited!"));
  EXPECT_EQ(std::vector<int>{1002}, f_->States());
  EXPECT_EQ((std::vector<std::string>{"camera1.GetPlatformInfo(Resolution)", "camera1.deleted",
                                      "camera2.GetPlatformInfo(Resolution)", "camera2.Init(false)",
                                      "camera2.AddStreamHub", "camera2.Start", "camera2.Stop"}),
            cameras_->Calls());
  f_.reset();
  EXPECT_EQ(0, cameras_->Live());

  Json::Value summary;
  std::string error;
  ASSERT_TRUE(road_.Finish(&summary, &error)) << error;
  pmtest::ExpectVideo0AsEmitted(summary, road_.dir(), kFrames, 1280, 720);
}

// The push camera's joiner publishes its own board, which carries no property sheet: the producer
// takes its stages from the configuration, as the application posts it.
TEST_F(CamHostRoadTest, PushCamJoinerStreamsTheCamerasPictureToTheReceiver) {
  PMConfigurable& config = VideoStreamProducerExConfiguration::g_VSPConfig;
  desktoptest::ConfigSetting video(config, "PM_VSP_VSVideoReader_Name",
                                   PMObj("VS_Video_Reader_VideoPacket"));
  desktoptest::ConfigSetting audio(config, "PM_VSP_VSAudioReader_Name",
                                   PMObj("VS_Audio_Reader_Passive"));
  desktoptest::ConfigSetting videoEncoder(config, "PM_VSP_VSVideoEncoder_Name", PMObj(""));
  desktoptest::ConfigSetting audioEncoder(config, "PM_VSP_VSAudioEncoder_Name", PMObj(""));
  camtest::CamWithBoard<PMPushCam> push("PM_Feature_PushCam");
  push.feature->SetOptions(0x200);
  push.feature->SetStreamHub(road_.hub());
  ASSERT_TRUE(push.feature->Init(threads_.feature(), false));
  ASSERT_NE(nullptr, push.feature->GetStreamer());
  EXPECT_TRUE(push.feature->Start());
  EXPECT_EQ(1002u, push.feature->GetState());

  rkmedia_test::StepAudioBuffers(10);
  ASSERT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
  rkmedia_test::StepFrames(kFrames + 2);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(kFrames + 2, kWaitMs));
  EXPECT_TRUE(push.feature->Stop());
  EXPECT_EQ(nullptr, push.feature->GetStreamer());
  EXPECT_TRUE(push.States().empty());
  const std::vector<std::string> calls = cameras_->Calls();
  EXPECT_EQ((std::vector<std::string>{"camera3.Init()", "camera3.Start", "camera3.Stop"}),
            std::vector<std::string>(calls.end() - 3, calls.end()));

  Json::Value summary;
  std::string error;
  ASSERT_TRUE(road_.Finish(&summary, &error)) << error;
  pmtest::ExpectVideo0AsEmitted(summary, road_.dir(), kFrames, 1280, 720);
}

}  // namespace pm_cam_host_road_test
