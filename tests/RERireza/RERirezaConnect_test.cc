// The player's client road against a scripted peer on 127.0.0.1 that answers the
// authentication, with a domain whose channel set-up is a fake: the result codes, the order of
// the steps, the road without authentication, the clean-up of every failure, and the end of a
// session through Disconnect or the feature's own end.
#include "RERireza/RERireza.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/CommandManager.h"
#include "RERireza/PMPlaybackController.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/rerireza/BrokerTestSupport.h"
#include "tests/support/rerireza/CommandTestSupport.h"
#include "tests/support/rerireza/ConnectTestSupport.h"

namespace re_rireza_connect_test {

using connecttest::AnswerPacket;
using connecttest::kControllerName;
using featuretest::CallLog;
using featuretest::Flush;
using sockettest::LogCapture;

void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

bool Has(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PostSetting("PM_Player_Config_LogFile", PMObj(""));
    player_ = new RERireza();
    ASSERT_TRUE(player_->Init(&thread_));
    ASSERT_TRUE(thread_.Start());
    record_.IP = "127.0.0.1";
    record_.UserName = "alice";
    record_.Password = "password";
    record_.Domain = &domain_;
    record_.RequestFeature = 0x80;
    record_.State = BELONGINGS_STATE_PRESENT;
    domain_.hub = &hub_;
    domain_.obtained = 0x18;
  }
  void TearDown() override {
    // The player leaves its controllers to whoever connected them: end the sessions.
    for (PMPlaybackController* pbc : player_->GetPlaybackControllers())
      player_->Disconnect(pbc);
    for (int i = 0; i < 20 && !player_->GetPlaybackControllers().empty(); ++i)
      ASSERT_TRUE(Flush(&thread_));
    EXPECT_TRUE(player_->GetPlaybackControllers().empty());
    thread_.Stop();
    delete player_;
  }

  // Connects with a peer that answers |answer| (empty: no peer to contact).
  RERireza_Error Connect(const authtest::Bytes& answer,
                         const std::string& pbc = kControllerName,
                         PMPlaybackController** out = nullptr) {
    std::unique_ptr<brokertest::ScriptedPeer> peer;
    domain_.channels.port = 0;
    if (!answer.empty()) {
      peer.reset(new brokertest::ScriptedPeer(answer));
      domain_.channels.port = peer->port();
    }
    PMPlaybackController* ignored = nullptr;
    return player_->Connect(&record_, pbc, out ? out : &ignored);
  }

  CallLog log_;
  connecttest::ConnectFactory factory_{&log_};
  talk_base::Thread thread_;
  RERireza* player_ = nullptr;
  brokertest::BrokerDomain domain_{&log_};
  brokertest::CountingHub hub_;
  BelongingsRecord record_;
};

TEST_F(ConnectTest, FeatureOrControllerThatCannotBeMadeGivesOne) {
  const struct {
    const char* name;
    uint32_t feature_id;
    const char* pbc;
    int features_made;
    const char* log;
  } cases[] = {
      {"feature id 0 is outside the table", 0, kControllerName, 0, nullptr},
      {"feature id 3 is outside the table", 3, kControllerName, 0, nullptr},
      {"no image-cast factory", 0x40, kControllerName, 0, "Feature not support"},
      {"no factory for the controller", 0x80, "No_Such_PBC", 1, "Playback controller not support"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.features_made = 0;
    log_.Take();
    record_.RequestFeature = c.feature_id;
    LogCapture lines;
    PMPlaybackController* out = reinterpret_cast<PMPlaybackController*>(0x1);
    EXPECT_EQ(1, player_->Connect(&record_, c.pbc, &out));
    EXPECT_EQ(reinterpret_cast<PMPlaybackController*>(0x1), out);
    EXPECT_EQ(c.features_made, factory_.features_made.load());
    EXPECT_EQ(0, factory_.controllers_made.load());
    if (c.log) {
      EXPECT_EQ(1, lines.Count(c.log));
    }
    // Nothing reached the peer; a feature that was made is gone again.
    const std::vector<std::string> calls = log_.Take();
    EXPECT_EQ(
        c.features_made ? std::vector<std::string>{"feature.deleted"} : std::vector<std::string>{},
        calls);
  }
}

TEST_F(ConnectTest, AcceptedPeerRunsEveryStepInOrder) {
  factory_.script.required_services = 0x1000000;
  LogCapture lines;
  PMPlaybackController* out = nullptr;
  ASSERT_EQ(0, Connect(AnswerPacket(0, 7300, 77), kControllerName, &out));
  EXPECT_EQ(factory_.controller, out);
  EXPECT_EQ(std::list<PMPlaybackController*>{out}, player_->GetPlaybackControllers());
  // The channels are asked of the port and with the token of the answer, for the command
  // streams the feature's service needs; the fake hub carries no streams, so there is no
  // provider to hand on.
  EXPECT_EQ((std::vector<std::string>{
                "gui.CanFeatureStart:PM_Feature_ConferenceInfo",
                "GetPeerAuthChannel:127.0.0.1:0",
                "feature.OnChannelSetupStart",
                "SetupChannels:7300:18:77",
                "feature.OnChannelSetupDone",
                "controller.SetupStreamHub:hub",
                "feature.SetStreamHub:hub",
                "feature.Init:client",
                "controller.Start",
                "feature.Start",
            }),
            log_.Take());
  EXPECT_EQ(1, lines.Count("No command service"));
  EXPECT_EQ(1, lines.Count("No Data service"));
  EXPECT_EQ(1, lines.Count("Feature init successfully!"));
  EXPECT_EQ(1, lines.Count("Playback start successfully!"));
  EXPECT_EQ(1, lines.Count("PBCList add - PBCList count:1"));
  EXPECT_TRUE(RERirezaTestAccess::BrokerSignalsEmpty(player_));
  EXPECT_EQ(0, hub_.disposed);
}

TEST_F(ConnectTest, EveryFailureReleasesWhatWasMade) {
  const struct {
    const char* name;
    connecttest::Script script;
    authtest::Bytes answer;
    bool setup_hub;  // the set-up hands out a hub
    RERireza_Error code;
    const char* log;
    bool hub_returned;
  } cases[] = {
      {"peer cannot be contacted", {}, {}, true, 3, "Can not contact Peer", false},
      {"peer rejects the identity",
       {},
       AnswerPacket(1, 7300, 77),
       true,
       19,
       "Target reject",
       false},
      {"channel set-up fails",
       {},
       AnswerPacket(0, 7300, 77),
       false,
       8,
       "Setup channels failed!!",
       false},
      {"GUI refuses the feature",
       {0, true, true, true, false, true},
       AnswerPacket(0, 7300, 77),
       true,
       22,
       "Playback controller init failed!!",
       false},
      {"no session hub",
       {0, true, true, true, true, false},
       AnswerPacket(0, 7300, 77),
       true,
       22,
       "SetupStreamHub failed!!",
       true},
      {"feature init fails",
       {0, false, true, true, false, false},
       AnswerPacket(0, 7300, 77),
       true,
       22,
       "Feature init failed!!",
       true},
      {"controller start fails",
       {0, true, false, true, false, false},
       AnswerPacket(0, 7300, 77),
       true,
       22,
       "Playback controller start failed!!",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.script = c.script;
    domain_.hub = c.setup_hub ? &hub_ : nullptr;
    hub_.disposed = 0;
    log_.Take();
    LogCapture lines;
    PMPlaybackController* out = nullptr;
    EXPECT_EQ(c.code, Connect(c.answer, kControllerName, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_GE(lines.Count(c.log), 1);
    EXPECT_TRUE(player_->GetPlaybackControllers().empty());
    EXPECT_TRUE(RERirezaTestAccess::BrokerSignalsEmpty(player_));
    EXPECT_EQ(c.hub_returned ? 1 : 0, hub_.disposed);
    const std::vector<std::string> calls = log_.Take();
    EXPECT_TRUE(Has(calls, "controller.deleted"));
    EXPECT_TRUE(Has(calls, "feature.deleted"));
  }
}

TEST_F(ConnectTest, RecordReachedWithoutAuthenticationSkipsTheBroker) {
  record_.State = BELONGINGS_STATE_NO_AUTH;
  factory_.script.required_services = 0x3000000;
  PMPlaybackController* out = nullptr;
  ASSERT_EQ(0, Connect({}, kControllerName, &out));
  // No authentication channel, no channel set-up: the controller runs without a set-up hub.
  EXPECT_EQ((std::vector<std::string>{
                "gui.CanFeatureStart:PM_Feature_ConferenceInfo",
                "controller.SetupFeature",
                "controller.SetupStreamHub:null",
                "feature.SetStreamHub:hub",
                "feature.Init:client",
                "controller.Start",
                "feature.Start",
            }),
            log_.Take());
  // The controller's own set-up signals reach the feature.
  unsigned int types = 0;
  factory_.controller->SignalChannelSetupStart(&types);
  factory_.controller->SignalChannelSetupDone(types);
  EXPECT_EQ((std::vector<std::string>{"feature.OnChannelSetupStart", "feature.OnChannelSetupDone"}),
            log_.Take());

  factory_.script.setup_feature = false;
  EXPECT_EQ(22, Connect({}));
  EXPECT_EQ(1u, player_->GetPlaybackControllers().size());
}

TEST_F(ConnectTest, DisconnectEndsTheSessionOnceAndASecondDoesNothing) {
  PMPlaybackController* out = nullptr;
  ASSERT_EQ(0, Connect(AnswerPacket(0, 7300, 77), kControllerName, &out));
  log_.Take();
  LogCapture lines;
  player_->Disconnect(out);
  ASSERT_TRUE(factory_.WaitControllerDeleted());
  ASSERT_TRUE(Flush(&thread_));
  // Stopped on the player thread; its feature's end came back as the controller's 1007, which
  // released the controller and handed the set-up hub back.
  const std::vector<std::string> calls = log_.Take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ("controller.Stop", calls.front());
  EXPECT_TRUE(Has(calls, "feature.Stop"));
  EXPECT_TRUE(Has(calls, "controller.SetServiceProvider:PMCom_CommandService:null"));
  EXPECT_TRUE(Has(calls, "controller.SetServiceProvider:PMCom_DataService:null"));
  EXPECT_EQ("controller.deleted", calls.back());
  EXPECT_EQ(1, lines.Count("PBC Stopped!"));
  EXPECT_EQ(1, lines.Count("PBCList remove - PBCList count:0"));
  EXPECT_TRUE(player_->GetPlaybackControllers().empty());
  EXPECT_EQ(1, hub_.disposed);

  // The pointer is only compared: it is no longer listed.
  player_->Disconnect(out);
  ASSERT_TRUE(Flush(&thread_));
  ASSERT_TRUE(Flush(&thread_));
  EXPECT_TRUE(log_.Take().empty());
  EXPECT_EQ(1, lines.Count("PBC Stopped!"));
  EXPECT_EQ(1, hub_.disposed);
}

// A controller that set its session hub up again while it ran (as a stream-mode change does)
// still has its command service taken away at its end: the player detaches the hub it attached.
TEST_F(ConnectTest, TheEndDetachesTheServicesFromTheHubTheyWereAttachedTo) {
  std::unique_ptr<cmdtest::LoopbackStream> send, peerIn, receive, peerOut;
  cmdtest::TestStreamHub commands;
  ASSERT_TRUE(cmdtest::MakeCommandChannels(&send, &peerIn, &receive, &peerOut, &commands));
  domain_.hub = &commands;
  PMPlaybackController* out = nullptr;
  ASSERT_EQ(0, Connect(AnswerPacket(0, 7300, 77), kControllerName, &out));
  PMCommandManager* manager = PMCommandManager::GetCommandManager();
  ASSERT_NE(nullptr, manager->GetCommandService(nullptr));
  brokertest::CountingHub again;
  factory_.controller->SetupStreamHub(&again);
  ASSERT_EQ(&again, out->GetStreamHub());
  player_->Disconnect(out);
  ASSERT_TRUE(factory_.WaitControllerDeleted());
  ASSERT_TRUE(Flush(&thread_));
  EXPECT_EQ(nullptr, manager->GetCommandService(nullptr));
}

TEST_F(ConnectTest, AFeatureThatEndsByItselfEndsTheSession) {
  ASSERT_EQ(0, Connect(AnswerPacket(0, 7300, 77)));
  ASSERT_EQ(0, Connect(AnswerPacket(0, 7301, 78)));
  ASSERT_EQ(2u, player_->GetPlaybackControllers().size());
  connecttest::ConnectController* second = factory_.controller;
  LogCapture lines;
  factory_.feature->End();  // from the test's thread, as a feature's worker would
  ASSERT_TRUE(factory_.WaitControllerDeleted());
  ASSERT_TRUE(Flush(&thread_));
  const std::list<PMPlaybackController*> left = player_->GetPlaybackControllers();
  ASSERT_EQ(1u, left.size());
  EXPECT_NE(static_cast<PMPlaybackController*>(second), left.front());
  EXPECT_EQ(1, lines.Count("PBCList remove - PBCList count:1"));
  // A late second end report of the released controller is ignored.
  player_->OnPBCStatusChanged(second, PMCOMPONENT_STATE_ENDED);
  player_->OnPBCStatusChanged(left.front(), PMCOMPONENT_STATE_RUNNING);
  ASSERT_TRUE(Flush(&thread_));
  EXPECT_EQ(1u, player_->GetPlaybackControllers().size());
}

// The player's own hooks for a feature it holds without a controller fill the request from the
// feature and its own board, and adopt the answer into the feature.
TEST_F(ConnectTest, OwnAuthenticationHooksServeTheMediaFeature) {
  const struct {
    uint32_t id;
    uint32_t asked;
  } ids[] = {{0x1, 0x1}, {0x8, 0x4}, {0x100, 0}, {0x800, 0x200}, {0x1000, 0x400}, {0x80, 0}};
  for (const auto& c : ids) {
    SCOPED_TRACE(c.id);
    featuretest::RecordingFeature* feature = new featuretest::RecordingFeature();
    feature->support_options = 0x00F3;
    feature->own_requirement = 0x2000;
    RERirezaTestAccess::SetMediaFeature(player_, feature, c.id);
    record_.FeatureOptionMask = 0x00050031;
    GetRERirezaBulletinBoard()->DeviceID = 6;
    RERireza::AuthRequest request = {};
    request.UsingServerVideoDim = 1;
    request.PeerName[0] = 'x';
    player_->OnAuthStart(&record_, &request);
    EXPECT_EQ(c.asked, request.RequestFeature);
    EXPECT_EQ(0x2000u, request.FeatureRequirements);
    EXPECT_EQ(0x00050031u, request.FeatureOptions);
    EXPECT_EQ(0, request.UsingServerVideoDim);
    EXPECT_EQ(6, request.DeviceID);
    EXPECT_EQ('\0', request.PeerName[0]);
  }
  RERireza::AuthResponse answer = {};
  answer.VideoWidthHeight = (1280u << 16) | 720u;
  answer.FeatureOptions = 0x3;
  answer.VideoPort = 7100;
  answer.AcceptorToken = 5;
  player_->OnAuthDone(&record_, &answer);
  RERirezaFeature* feature = RERirezaTestAccess::MediaFeature(player_);
  EXPECT_EQ(0x3u, feature->GetOptions());
  unsigned int width = 0, height = 0;
  feature->GetDefaultVideoDimension(&width, &height);
  EXPECT_EQ(1280u, width);
  EXPECT_EQ(720u, height);
  RERirezaTestAccess::SetMediaFeature(player_, nullptr, 0);
}

}  // namespace re_rireza_connect_test
