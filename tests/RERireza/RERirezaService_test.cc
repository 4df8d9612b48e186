// The player's service side with a running player thread: the request check's codes, the
// hosting hand-shake (the answer released once the token is taken, before the host channels
// open), and the service stop,
// which stops what the service hosts and nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/PMBroker.h"
#include "RERireza/RERireza.h"
#include "tests/RERireza/ServingTestSupport.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/rerireza/ConnectTestSupport.h"

namespace re_rireza_service_test {

using featuretest::CallLog;
using featuretest::CheckpointListener;
using featuretest::Flush;

void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

bool Has(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PostSetting("PM_Player_Config_LogFile", PMObj(""));
    player_ = new RERireza();
    ASSERT_TRUE(player_->Init(&thread_));
    ASSERT_TRUE(thread_.Start());
    domain_.hub = &hub_;
    domain_.obtained = 0x18;
  }
  void TearDown() override {
    player_->StopService();
    ASSERT_TRUE(Flush(&thread_));
    for (int i = 0; i < 20 && !player_->GetPlaybackControllers().empty(); ++i)
      ASSERT_TRUE(Flush(&thread_));
    thread_.Stop();
    delete player_;
  }

  // The broker's order: check, then (on 0) hosting. The answer's Accept and error.
  int Request(uint32_t feature,
              const std::string& pbc = "",
              RERireza::AuthResponse* out = nullptr) {
    RERireza::AuthRequest request;
    RERireza::AuthResponse response;
    std::memset(&request, 0, sizeof(request));
    std::memset(&response, 0, sizeof(response));
    request.RequestFeature = feature;
    request.DeviceID = 6;
    std::strncpy(request.PBCName, pbc.c_str(), sizeof(request.PBCName) - 1);
    int error = 0;
    player_->OnPeerRequestCheck(&request, &response, &error);
    if (error == 0) {
      player_->OnPeerHosting(&domain_, &request, &response, &error);
      log_.Add("answered:" + std::to_string(error));
    }
    if (out)
      *out = response;
    return error;
  }

  CallLog log_;
  servingtest::ServingFactory factory_{&log_, {"PM_Feature_Desktop", "PM_Feature_PushDesktop"}};
  talk_base::Thread thread_;
  RERireza* player_ = nullptr;
  servingtest::HostDomain domain_{&log_};
  brokertest::CountingHub hub_;
};

TEST_F(ServiceTest, CodesOfTheCheck) {
  // 0x40 is made by category 2, which nothing registers; 0x20 is outside the table.
  EXPECT_EQ(3, Request(0x40));
  EXPECT_EQ(3, Request(0x20));
  EXPECT_EQ(3, Request(0x1, "No_Such_PBC"));
  // The feature made for the missing controller is gone again.
  EXPECT_EQ((std::vector<std::string>{"made:PM_Feature_Desktop", "feature.deleted"}), log_.Take());
  // A feature that already runs here makes the requester wait.
  featuretest::RecordingFeature running(nullptr, "PM_Feature_PushDesktop");
  FacilityManager::GetFacilityManager()->RegisterFacility("PM_Feature_PushDesktop", &running);
  EXPECT_EQ(4, Request(0x4));
  FacilityManager::GetFacilityManager()->UnregisterFacility("PM_Feature_PushDesktop");
  EXPECT_EQ(std::vector<std::string>{}, log_.Take());
}

TEST_F(ServiceTest, AnswerLeavesOnceTheTokenIsTakenBeforeTheChannelsOpen) {
  factory_.script.required_services = 0x1000000;
  domain_.hold = true;
  CheckpointListener checkpoints(&log_);
  player_->StartService();
  ASSERT_TRUE(Flush(&thread_));
  EXPECT_FALSE(player_->IsServiceStopped());
  RERireza::AuthResponse response;
  // The requester has its answer while the player thread still waits for the channels, and not
  // before the domain took the token that the answer carries: a requester that asks for its
  // channels at once is not refused.
  EXPECT_EQ(0, Request(0x1, "", &response));
  EXPECT_EQ(4242, response.AcceptorToken);
  domain_.gate.Set();
  ASSERT_TRUE(Flush(&thread_));
  EXPECT_EQ((std::vector<std::string>{
                "checkpoint:2",
                "made:PM_Feature_Desktop",
                "PM_Feature_Desktop.Init:host",
                "registered:18:4242",
                "answered:0",
                "OpenHostChannels:18:4242",
                "PM_Feature_Desktop.SetStreamHub:hub",
                "PM_Feature_Desktop.Start",
            }),
            log_.Take());
  // The first hosted desktop is registered: a second request is busy.
  EXPECT_EQ(4, Request(0x1));
  player_->StopService();
  ASSERT_TRUE(Flush(&thread_));
  EXPECT_TRUE(player_->IsServiceStopped());
  EXPECT_EQ((std::vector<std::string>{
                "PM_Feature_Desktop.Stop",
                "feature.deleted",
                "checkpoint:3",
            }),
            log_.Take());
  EXPECT_EQ(1, hub_.disposed);
  EXPECT_EQ(nullptr, FacilityManager::GetFacilityManager()->GetFacility("PM_Feature_Desktop"));
}

TEST_F(ServiceTest, HostingUnderAControllerAndItsStop) {
  player_->StartService();
  EXPECT_EQ(0, Request(0x4, servingtest::kControllerName));
  ASSERT_TRUE(Flush(&thread_));
  ASSERT_EQ(1u, player_->GetPlaybackControllers().size());
  EXPECT_TRUE(player_->GetPlaybackControllers().front()->isHoster());
  const std::vector<std::string> calls = log_.Take();
  EXPECT_TRUE(Has(calls, "controller.Init:4:host"));
  EXPECT_TRUE(Has(calls, "PM_Feature_PushDesktop.Init:host"));
  EXPECT_TRUE(Has(calls, "controller.Start"));
  // The service stop ends the hosting controller; it goes when it reports its end.
  player_->StopService();
  ASSERT_TRUE(factory_.controller_deleted.Wait(brokertest::kWaitMs));
  EXPECT_TRUE(Has(log_.Take(), "controller.Stop"));
  for (int i = 0; i < 20 && !player_->GetPlaybackControllers().empty(); ++i)
    ASSERT_TRUE(Flush(&thread_));
  EXPECT_TRUE(player_->GetPlaybackControllers().empty());
}

TEST_F(ServiceTest, StopLeavesFeaturesItDidNotHost) {
  // A session of this device's own registered the same name.
  featuretest::RecordingFeature own(&log_, "PM_Feature_Desktop");
  FacilityManager::GetFacilityManager()->RegisterFacility("PM_Feature_Desktop", &own);
  CheckpointListener checkpoints(&log_);
  player_->StartService();
  ASSERT_TRUE(Flush(&thread_));
  player_->StopService();
  ASSERT_TRUE(Flush(&thread_));
  EXPECT_EQ((std::vector<std::string>{"checkpoint:2", "checkpoint:3"}), log_.Take());
  EXPECT_EQ(&own, FacilityManager::GetFacilityManager()->GetFacility("PM_Feature_Desktop"));
  FacilityManager::GetFacilityManager()->UnregisterFacility("PM_Feature_Desktop");
}

// A host set-up that ends before it could take the token answers the requester with 3 and no
// token, and releases what the request made.
TEST_F(ServiceTest, ASetUpThatCannotTakeTheTokenIsAnsweredWithThree) {
  factory_.script.required_services = 0x1000000;
  domain_.fail_before_token = true;
  CheckpointListener checkpoints(&log_);
  RERireza::AuthResponse response;
  EXPECT_EQ(3, Request(0x1, "", &response));
  EXPECT_EQ(0, response.AcceptorToken);
  ASSERT_TRUE(Flush(&thread_));
  const std::vector<std::string> calls = log_.Take();
  EXPECT_TRUE(Has(calls, "feature.deleted"));
  EXPECT_FALSE(Has(calls, "checkpoint:6")) << "no answer had gone out";
  EXPECT_EQ(nullptr, FacilityManager::GetFacilityManager()->GetFacility("PM_Feature_Desktop"));
}

TEST_F(ServiceTest, FailedInitialisationIsAnsweredWithThree) {
  factory_.script.feature_init = false;
  sockettest::LogCapture lines;
  EXPECT_EQ(3, Request(0x1));
  ASSERT_TRUE(Flush(&thread_));
  EXPECT_EQ(nullptr, FacilityManager::GetFacilityManager()->GetFacility("PM_Feature_Desktop"));
  EXPECT_TRUE(Has(log_.Take(), "feature.deleted"));
  EXPECT_EQ(1, lines.Count("execOnPeerHosting exit!!!"));
}

}  // namespace re_rireza_service_test
