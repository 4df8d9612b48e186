// The push camera feature. Its host is driven by the application's answers to its requests
// ("Notification_Command" 101 builds, 103 starts), here given by a responder that answers inside
// the request's post; the joiner builds the producer. Two push camera hosts each start their
// consumer with their own camera's renders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PMCam/PMPushCam.h"
#include "tests/PMCam/CamFeatureSupport.h"
#include "tests/support/ConsumerDouble.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/desktop/FeatureThreads.h"
#include "tests/support/media/CameraDouble.h"
#include "tests/support/media/RealConsumer.h"
#include "tests/support/net/socket_test_util.h"

namespace pm_push_cam_test {

using PushCamFeature = camtest::CamWithBoard<PMPushCam>;

void PostCommand(int command) {
  PMDictionary payload;
  payload["CMD"] = PMObj(command);
  NotificationManager::GetNotificationManager()->PostNotification("Notification_Command", &payload);
}

// The application's side: answers "Notification_Feature_Request_Init" with |initAnswer| and
// "Notification_Feature_Request_Play" with |playAnswer| (0: no answer), inside the request's post.
class Responder : public PMNotification {
 public:
  Responder() {
    Manager()->AddNotification(kInit, this);
    Manager()->AddNotification(kPlay, this);
  }
  ~Responder() {
    Manager()->RemoveNotification(kInit, this);
    Manager()->RemoveNotification(kPlay, this);
  }
  void OnNotified(const std::string& name, PMDictionary*) override {
    requests.push_back(name);
    const int answer = name == kInit ? initAnswer : playAnswer;
    if (answer)
      PostCommand(answer);
  }
  int initAnswer = 101;
  int playAnswer = 103;
  std::vector<std::string> requests;

 private:
  static NotificationManager* Manager() { return NotificationManager::GetNotificationManager(); }
  static constexpr const char* kInit = "Notification_Feature_Request_Init";
  static constexpr const char* kPlay = "Notification_Feature_Request_Play";
};

class PushCamTest : public testing::Test {
 protected:
  void SetUp() override {
    pmtest::CameraFacts facts;
    facts.width = 800;
    facts.height = 600;
    cameras_.reset(new pmtest::CameraDoubleRegistration(facts));
  }
  void TearDown() override {
    features_.clear();
    EXPECT_EQ(0, cameras_->Live());
  }
  PushCamFeature& Make() {
    features_.emplace_back(new PushCamFeature("PM_Feature_PushCam"));
    features_.back()->feature->SetStreamHub(&hub_);
    return *features_.back();
  }

  desktoptest::FeatureThreads threads_;
  std::unique_ptr<pmtest::CameraDoubleRegistration> cameras_;
  pmtest::RealConsumerScope consumers_;
  pmtest::MapStreamHub hub_;
  std::vector<std::unique_ptr<PushCamFeature>> features_;
};

TEST_F(PushCamTest, HostInitWithNobodyAnsweringFails) {
  PushCamFeature& f = Make();
  EXPECT_FALSE(f.feature->Init(threads_.feature(), true));
  EXPECT_EQ(1001u, f.feature->GetState());
  EXPECT_EQ(nullptr, f.feature->GetStreamer());
  EXPECT_TRUE(f.States().empty());
}

TEST_F(PushCamTest, HostIsBuiltAndStartedByTheApplicationsAnswers) {
  Responder app;
  PushCamFeature& f = Make();
  const uint32_t baseFps = f.feature->BulletinBoard.VideoFPS;
  sockettest::LogCapture log(talk_base::LS_INFO);
  ASSERT_TRUE(f.feature->Init(threads_.feature(), true));
  // The own board is the pipeline's; the one every feature embeds stays as it was.
  EXPECT_EQ(10u, f.feature->OwnBoard().VideoFPS);
  EXPECT_EQ(800u, f.feature->OwnBoard().VideoWidth);
  EXPECT_EQ(600u, f.feature->OwnBoard().VideoHeight);
  EXPECT_EQ(baseFps, f.feature->BulletinBoard.VideoFPS);
  EXPECT_EQ(0u, f.feature->BulletinBoard.VideoWidth);
  EXPECT_EQ(1001u, f.feature->GetState());
  ASSERT_NE(nullptr, f.feature->GetStreamer());
  EXPECT_TRUE(consumers_.Calls().empty());  // initialised only by the start

  EXPECT_TRUE(f.feature->Start());
  EXPECT_EQ(1002u, f.feature->GetState());
  EXPECT_TRUE(f.feature->IsRunning());
  // Built with a frame render and an audio render, and started.
  EXPECT_EQ(1, log.Count("AV render ability:3"));
  EXPECT_EQ(1, log.Count("VSC - init successfully"));
  EXPECT_EQ(1, log.Count("virtual void VideoStreamConsumerExtended::Start()"));
  EXPECT_EQ((std::vector<std::string>{"Notification_Feature_Request_Init",
                                      "Notification_Feature_Request_Play"}),
            app.requests);

  EXPECT_TRUE(f.feature->Stop());
  EXPECT_EQ(1004u, f.feature->GetState());
  EXPECT_EQ(nullptr, f.feature->GetStreamer());
  EXPECT_TRUE(f.States().empty());
  EXPECT_EQ((std::vector<std::string>{"rec:Init", "rec:Start", "rec:PreStop", "rec:Destroy",
                                      "rec:Deleted"}),
            consumers_.Calls());
  EXPECT_EQ((std::vector<std::string>{"camera1.GetPlatformInfo(Resolution)", "camera1.deleted",
                                      "camera2.Init()", "camera2.Start", "camera2.Stop"}),
            cameras_->Calls());
}

TEST_F(PushCamTest, StartBeforeASuccessfulBuildEndsTheFeature) {
  Responder app;
  app.initAnswer = 0;
  PushCamFeature& f = Make();
  EXPECT_FALSE(f.feature->Init(threads_.feature(), true));
  PostCommand(102);
  EXPECT_EQ(1001u, f.feature->GetState());
  EXPECT_TRUE(f.States().empty());

  sockettest::LogCapture log(talk_base::LS_INFO);
  PostCommand(103);
  EXPECT_EQ(1007u, f.feature->GetState());
  EXPECT_EQ(std::vector<int>{1007}, f.States());
  EXPECT_EQ(1, log.Count("void PMPushCam::execHosterStart(): PDT Start error!"));
  EXPECT_EQ(1, log.Count("Feature PDT exiting"));

  // A failed build counts as none.
  cameras_->facts.renders = false;
  PostCommand(101);
  EXPECT_EQ(nullptr, f.feature->GetCamera());
  PostCommand(103);
  EXPECT_EQ((std::vector<int>{1007, 1007}), f.States());
}

TEST_F(PushCamTest, StreamTypesKeepAudioAndTakeHIDOnlyWhenAsked) {
  const struct {
    unsigned int options;
    unsigned int types;
  } cases[] = {{0, 0x883}, {0x1, 0x887}, {0x400, 0x887}, {0x200, 0x883}};
  for (const auto& c : cases) {
    PushCamFeature f("PM_Feature_PushCam");
    f.feature->SetOptions(c.options);
    unsigned int types = 0;
    f.feature->OnChannelSetupStart(&types);
    EXPECT_EQ(c.types, types) << "options " << c.options;
  }
  // The audio bit stays even where the feature's audio flag is off.
  PushCamFeature f("PM_Feature_PushCam");
  f.feature->BulletinBoard.Audio = 0;
  unsigned int types = 0;
  f.feature->OnChannelSetupStart(&types);
  EXPECT_EQ(0x883u, types);
}

TEST_F(PushCamTest, TwoComponentEndsGiveOnePost) {
  Responder app;
  PushCamFeature& f = Make();
  ASSERT_TRUE(f.feature->Init(threads_.feature(), true));
  f.feature->Start();
  std::thread first([&] { f.feature->OnComponentStateChanged(nullptr, 1007); });
  first.join();
  threads_.RunFeatureQueue();
  EXPECT_EQ(1007u, f.feature->GetState());
  EXPECT_EQ(std::vector<int>{1007}, f.States());
  EXPECT_EQ(nullptr, f.feature->GetStreamer());
  std::thread second([&] { f.feature->OnComponentStateChanged(nullptr, 1007); });
  second.join();
  threads_.RunFeatureQueue();
  EXPECT_EQ(std::vector<int>{1007}, f.States());
}

// Every push camera host hears every command: each builds anew on 101, and each starts its
// consumer with its own camera's renders, not with those of the host built last. The consumer
// double stands in: the real consumer does not show which renders it was given.
TEST_F(PushCamTest, EachHostStartsWithItsOwnCamerasRenders) {
  pmtest::ConsumerDoubleRegistration consumers;
  Responder app;
  app.playAnswer = 0;
  PushCamFeature& a = Make();                              // probe: camera 1
  PushCamFeature& b = Make();                              // probe: camera 2
  ASSERT_TRUE(a.feature->Init(threads_.feature(), true));  // a: camera 3
  ASSERT_TRUE(b.feature->Init(threads_.feature(), true));  // a: camera 4, b: camera 5
  EXPECT_EQ(5, cameras_->Made());
  EXPECT_EQ(2, cameras_->Live());
  consumers.render = cameras_->VideoRenderOf(4);
  consumers.audio = cameras_->AudioRenderOf(4);
  PostCommand(103);
  EXPECT_EQ(1002u, a.feature->GetState());
  EXPECT_EQ(1002u, b.feature->GetState());
  // a's consumer (built with camera 4) first, then b's with camera 5's renders.
  const std::vector<std::string> calls = consumers.Calls();
  // The consumers a built with camera 3 was ended when a built anew.
  EXPECT_EQ(
      (std::vector<std::string>{"consumer.Stop", "consumer.released", "consumer.Init(render,audio)",
                                "consumer.Start", "consumer.Init(other,other)", "consumer.Start"}),
      calls);
  // The consumers go before their registration does.
  features_.clear();
}

TEST_F(PushCamTest, JoinerWithoutACameraFailsAndRequirementIsTheConfigurations) {
  cameras_.reset();
  PushCamFeature f("PM_Feature_PushCam");
  f.sheet()->SetProperty("PM_Feature_Requirement", PMObj(0x2000u));
  EXPECT_EQ(0u, f.feature->GetRequirement());
  {
    desktoptest::ConfigSetting own("PM_Feature_Requirement", PMObj(0x1000u));
    EXPECT_EQ(0x1000u, f.feature->GetRequirement());
  }
  EXPECT_FALSE(f.feature->Init(threads_.feature(), false));
  EXPECT_EQ(10u, f.feature->OwnBoard().VideoFPS);
  cameras_.reset(new pmtest::CameraDoubleRegistration());
}

}  // namespace pm_push_cam_test
