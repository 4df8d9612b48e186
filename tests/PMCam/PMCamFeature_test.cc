// The camera feature over the camera double and the real consumer: what the factory makes, what the
// feature takes from the camera, the requirement it reports, and its state machine (stop without
// a report, restart only from a stop, exit reports once). Without a camera, as on the device,
// both roles fail and a host start ends the feature.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PMCam/PMCam.h"
#include "PMCam/PMCamFactory.h"
#include "PMCam/PMPushCam.h"
#include "PMDesktop/PMDesktopConfiguration.h"
#include "RERireza/PMDisplayViewManager.h"
#include "common/FacilityManager.h"
#include "tests/PMCam/CamFeatureSupport.h"
#include "tests/support/ConsumerDouble.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/desktop/DisplayViewDouble.h"
#include "tests/support/desktop/FeatureThreads.h"
#include "tests/support/media/CameraDouble.h"
#include "tests/support/media/RealConsumer.h"
#include "tests/support/net/socket_test_util.h"

namespace pm_cam_feature_test {

using CamFeature = camtest::CamWithBoard<PMCam>;

TEST(PMCamFactoryTest, MakesBothCameraFeaturesAndNothingElse) {
  struct Case {
    const char* asked;
    const char* name;  // null: nothing made
    uint32_t support;
    uint32_t defaults;
  };
  const Case cases[] = {
      {"PM_Feature_Cam", "PM_Feature_Cam", 0x936, 0x32},
      {"PM_Feature_PushCam", "PM_Feature_PushCam", 0x936, 2},
      {"PM_Feature_Desktop", nullptr, 0, 0},
      {"PM_Feature_cam", nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    std::unique_ptr<RERirezaFeature> f(
        static_cast<RERirezaFeature*>(PMCamFactory::g_CamFactory.CreateFacility(c.asked)));
    if (!c.name) {
      EXPECT_EQ(nullptr, f);
      continue;
    }
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(c.name, f->GetName());
    EXPECT_EQ(1u, f->GetCategory());
    EXPECT_EQ(c.support, f->GetSupportOptions());
    EXPECT_EQ(c.defaults, f->GetDefaultOptions());
  }
  // A controller asks for the camera (feature id 2) by category 1.
  std::unique_ptr<RERirezaFeature> byCategory(static_cast<RERirezaFeature*>(
      FacilityManager::GetFacilityManager()->CreateFacility(PM_CAM_FEATURE_CATEGORY)));
  ASSERT_NE(nullptr, byCategory);
  EXPECT_EQ("PM_Feature_Cam", byCategory->GetName());
  EXPECT_NE(nullptr, dynamic_cast<PMCam*>(byCategory.get()));
}

TEST(PMCamTest, RequirementIsTheSheetsWhenItHasOneElseTheConfigurations) {
  CamFeature f("PM_Feature_Cam");
  EXPECT_EQ(0u, f.feature->GetRequirement());
  {
    desktoptest::ConfigSetting own("PM_Feature_Requirement", PMObj(0x1000u));
    EXPECT_EQ(0x1000u, f.feature->GetRequirement());
    f.sheet()->SetProperty("PM_Feature_Requirement", PMObj(0x2000u));
    EXPECT_EQ(0x2000u, f.feature->GetRequirement());
  }
  EXPECT_EQ(0x2000u, f.feature->GetRequirement());
  f.sheet()->RemoveProperty("PM_Feature_Requirement");
  EXPECT_EQ(0u, f.feature->GetRequirement());
}

// As on the device: category 21 has no factory.
TEST(PMCamTest, WithoutACameraBothRolesFailAndAHostStartEnds) {
  desktoptest::FeatureThreads threads;
  CamFeature f("PM_Feature_Cam");
  const uint32_t fps = f.feature->BulletinBoard.VideoFPS;
  ASSERT_NE(10u, fps);
  sockettest::LogCapture log(talk_base::LS_INFO);
  EXPECT_FALSE(f.feature->Init(threads.feature(), false));
  EXPECT_EQ(1, log.Count("CreateFacility - CAT_Cam failed!!!"));
  EXPECT_EQ(10u, f.feature->BulletinBoard.VideoFPS);
  EXPECT_EQ(0u, f.feature->BulletinBoard.VideoWidth);

  EXPECT_FALSE(f.feature->Init(threads.feature(), true));
  f.feature->Start();
  EXPECT_EQ(std::vector<int>{1007}, f.States());
  EXPECT_EQ(1007u, f.feature->GetState());
  EXPECT_EQ(1, log.Count("void PMCam::HosterStart(): PDT Start error!"));
  EXPECT_EQ(1, log.Count("Feature PDT exiting"));
  // Stop tidies a failed feature, silently.
  EXPECT_TRUE(f.feature->Stop());
  EXPECT_EQ(1004u, f.feature->GetState());
  EXPECT_EQ(std::vector<int>{1007}, f.States());
}

class CamJoinerTest : public testing::Test {
 protected:
  void SetUp() override {
    pmtest::CameraFacts facts;
    facts.width = 640;
    facts.height = 480;
    cameras_.reset(new pmtest::CameraDoubleRegistration(facts));
    f_.reset(new CamFeature("PM_Feature_Cam"));
    feature().SetActAsHost(false);
    feature().SetStreamHub(&hub_);
    feature().SetServiceProvider("PMCom_CommandService", &service_);
  }
  void TearDown() override {
    f_.reset();
    EXPECT_EQ(0, cameras_->Live());
  }
  PMCam& feature() { return *f_->feature; }
  std::vector<int> States() { return f_->States(); }
  // Names camera |id|'s renders "render" and "audio" in the consumer double's calls.
  void NameRendersOf(int id, pmtest::ConsumerDoubleRegistration* consumers) {
    consumers->hub = &hub_;
    consumers->service = &service_;
    consumers->render = cameras_->VideoRenderOf(id);
    consumers->audio = cameras_->AudioRenderOf(id);
  }

  desktoptest::FeatureThreads threads_;
  std::unique_ptr<pmtest::CameraDoubleRegistration> cameras_;
  pmtest::RealConsumerScope consumers_;
  pmtest::MapStreamHub hub_;
  int service_ = 0;
  std::unique_ptr<CamFeature> f_;
};

// The consumer double stands in for this one: what it checks, the camera's renders handed over and
// the hold-ons the feature asks of its streamer, the real consumer does not show.
TEST_F(CamJoinerTest, RunsOverTheCameraAndStopsWithoutAReport) {
  pmtest::ConsumerDoubleRegistration consumers;
  // The size came from a camera made and dropped during construction.
  EXPECT_EQ(640u, feature().BulletinBoard.VideoWidth);
  EXPECT_EQ(480u, feature().BulletinBoard.VideoHeight);
  EXPECT_EQ(1, cameras_->Made());
  EXPECT_EQ(0, cameras_->Live());

  NameRendersOf(2, &consumers);
  ASSERT_TRUE(feature().Init(threads_.feature(), false));
  EXPECT_EQ(1001u, feature().GetState());
  EXPECT_EQ(10u, feature().BulletinBoard.VideoFPS);
  feature().Start();
  EXPECT_EQ(std::vector<int>{1002}, States());
  EXPECT_TRUE(feature().IsRunning());
  EXPECT_EQ((std::vector<std::string>{
                "consumer.AddStreamHub(hub)",
                "consumer.SetCommunicationServiceProvider(PMCom_CommandService,service)",
                "consumer.Init(render,audio)", "consumer.Start"}),
            consumers.Calls());

  feature().Suspend();
  feature().Resume();
  // The per-kind forms stay the base's: nothing reaches the streamer and nothing is reported.
  feature().Suspend(1);
  feature().Resume(1);
  EXPECT_EQ((std::vector<int>{1002, 1005, 1002}), States());

  EXPECT_TRUE(feature().Stop());
  EXPECT_EQ(1004u, feature().GetState());
  EXPECT_EQ(nullptr, feature().GetStreamer());
  EXPECT_TRUE(feature().Stop());
  EXPECT_EQ((std::vector<int>{1002, 1005, 1002}), States());
  EXPECT_EQ((std::vector<std::string>{"camera1.GetPlatformInfo(Resolution)", "camera1.deleted",
                                      "camera2.Init(true)", "camera2.AddStreamHub", "camera2.Start",
                                      "camera2.Stop"}),
            cameras_->Calls());
  const std::vector<std::string> consumer = consumers.Calls();
  EXPECT_EQ((std::vector<std::string>{"consumer.HoldOn(2)", "consumer.ResumeHoldOn(2)",
                                      "consumer.Stop", "consumer.released"}),
            std::vector<std::string>(consumer.end() - 4, consumer.end()));
}

TEST_F(CamJoinerTest, RestartOnlyFromAStopUnlessGivenThreadAndRole) {
  ASSERT_TRUE(feature().Init(threads_.feature(), false));
  EXPECT_FALSE(feature().Restart());  // 1001
  feature().Start();
  EXPECT_FALSE(feature().Restart());  // 1002
  EXPECT_EQ(1, cameras_->Live());

  // Thread and role given: a new camera and consumer, whatever the state.
  ASSERT_TRUE(feature().Restart(threads_.feature(), false));
  EXPECT_EQ(1002u, feature().GetState());
  EXPECT_EQ(1, cameras_->Live());
  EXPECT_EQ(3, cameras_->Made());

  feature().Stop();
  feature().SetRestartFlags(0x1);
  ASSERT_TRUE(feature().Restart());
  EXPECT_EQ(1002u, feature().GetState());
  EXPECT_EQ((std::vector<int>{1002, 1002, 1002}), States());
  // The flags made a camera that was dropped at once, then the working one.
  EXPECT_EQ(5, cameras_->Made());
  EXPECT_EQ(1, cameras_->Live());
}

TEST_F(CamJoinerTest, FailedBuildLeavesNothingAndStaysRestartable) {
  cameras_->facts.initResult = false;
  EXPECT_FALSE(feature().Init(threads_.feature(), false));
  EXPECT_EQ(nullptr, feature().GetCamera());
  EXPECT_EQ(nullptr, feature().GetStreamer());
  cameras_->facts.initResult = true;
  cameras_->facts.renders = false;
  EXPECT_FALSE(feature().Restart(threads_.feature(), false));
  EXPECT_EQ(0, cameras_->Live());
  cameras_->facts.renders = true;
  consumers_.FailInit(true);
  EXPECT_FALSE(feature().Restart(threads_.feature(), false));
  EXPECT_EQ(0, cameras_->Live());
  EXPECT_FALSE(consumers_.Live());
  EXPECT_EQ("rec:Deleted", consumers_.Calls().back()) << "the consumer was made and freed";
  EXPECT_TRUE(States().empty());
}

TEST_F(CamJoinerTest, ComponentEndsAreReportedOnceOnTheFeatureThread) {
  ASSERT_TRUE(feature().Init(threads_.feature(), false));
  feature().Start();
  pmtest::CameraDouble* camera = cameras_->Last();
  ASSERT_TRUE(camera && consumers_.Live());
  // A stage of the consumer fails; the consumer passes it up from its worker.
  consumers_.Fail();
  EXPECT_EQ(std::vector<int>{1002}, States());
  EXPECT_TRUE(threads_.RunFeatureQueueUntil([this] { return States().size() == 2; }));
  // Then the camera ends on a thread of its own: no second report.
  std::thread ends([&] { camera->Leave(); });
  ends.join();
  threads_.RunFeatureQueue();
  EXPECT_EQ((std::vector<int>{1002, 1007}), States());
  // Stopped and restarted; an end that comes while the feature stops is not reported.
  feature().Stop();
  ASSERT_TRUE(feature().Restart());
  cameras_->Last()->Leave();
  feature().Stop();
  threads_.RunFeatureQueue();
  EXPECT_EQ((std::vector<int>{1002, 1007, 1002}), States());
}

// The display view the options name is taken for the consumer and given back by Stop.
TEST_F(CamJoinerTest, StopGivesTheDisplayViewBack) {
  desktoptest::ViewController controller;
  int otherView = 0;
  PMDisplayViewManager views;
  views.Init();
  views.SetDisplayViewController(&controller);
  PMDictionary table;
  table["0"] = PMObj(static_cast<void*>(&otherView));
  table["1"] = PMObj(static_cast<void*>(&controller.view));
  ASSERT_TRUE(views.SetDisplayViews(&table));

  sockettest::LogCapture log(talk_base::LS_INFO);
  feature().SetOptions(0x4000 | (1u << 16) | (1u << 20));
  EXPECT_EQ(1, log.Count("Feature CAM, displayMode:1, displayViewID:1"));
  ASSERT_TRUE(feature().Init(threads_.feature(), false));
  PMObj view;
  ASSERT_TRUE(f_->sheet()->GetProperty("PM_Display_DisplayView", view));
  EXPECT_EQ(&controller.view, view.GetPtr());
  EXPECT_EQ(1, views.GetDisplayMode());
  // The camera feature keeps the base's properties: no "DisplayID".
  std::string name = "DisplayID";
  EXPECT_FALSE(feature().GetProperty(name, view));
  feature().Start();
  feature().Stop();
  EXPECT_EQ(std::vector<int>{1}, controller.released);
  EXPECT_EQ(1, log.Count("Release Display View!"));
  f_.reset();
  EXPECT_EQ(std::vector<int>{1}, controller.released);
}

}  // namespace pm_cam_feature_test
