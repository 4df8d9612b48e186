// Media playing with fake features, a fake domain and group and a scripted peer on 127.0.0.1:
// the feature tables, the result codes, the receive-only road and the playing flag.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/RERireza.h"
#include "tests/RERireza/ServingTestSupport.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/rerireza/ConnectTestSupport.h"

namespace re_rireza_media_test {

using connecttest::AnswerPacket;
using featuretest::CallLog;
using featuretest::Flush;
using sockettest::LogCapture;

// Posts a setting to the player as a notification named by the key, with the value stored under
// "VALUE".
void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PostSetting("PM_Player_Config_LogFile", PMObj(""));
    player_ = new RERireza();
    ASSERT_TRUE(player_->Init(&thread_));
    ASSERT_TRUE(thread_.Start());
    record_.IP = "127.0.0.1";
    record_.Domain = &domain_;
    record_.DeviceID = 9;
    record_.State = BELONGINGS_STATE_PRESENT;
    domain_.hub = &hub_;
    group_.hub = &hub_;
  }
  // StopMedia's work is flushed on the player thread before that thread stops and the player is
  // deleted.
  void TearDown() override {
    player_->StopMedia();
    ASSERT_TRUE(Flush(&thread_));
    thread_.Stop();
    delete player_;
  }
  // When the peer answers, a scripted peer is started and the domain's port is pointed at it.
  // Otherwise the port stays 0 and nothing listens, which gives 3 in ResultCodes. The peer is
  // destroyed on return, so it exists only during the PlayMedia call.
  RERireza_Error Play(uint32_t feature, bool peer_answers = true) {
    record_.RequestFeature = feature;
    std::unique_ptr<brokertest::ScriptedPeer> peer;
    domain_.channels.port = 0;
    if (peer_answers) {
      peer.reset(new brokertest::ScriptedPeer(AnswerPacket(0, 7300, 77)));
      domain_.channels.port = peer->port();
    }
    return player_->PlayMedia(&record_);
  }

  CallLog log_;
  // Only these feature names can be made by the fake factory, and every call they receive is
  // recorded in log_.
  servingtest::ServingFactory factory_{
      &log_,
      {"PM_Feature_Desktop", "PM_Feature_PushDesktop", "PM_Feature_OnlyRX",
       "PM_Feature_ConferenceInfo", "PM_Feature_AudioInputOutput"}};
  talk_base::Thread thread_;
  RERireza* player_ = nullptr;
  brokertest::BrokerDomain domain_{&log_};
  brokertest::BrokerGroup group_{&domain_, &log_};
  brokertest::CountingHub hub_;
  BelongingsRecord record_;
};

// 0x20 (outside the table) and 0x80 (needs a controller) fail with 1 and log nothing. 0x40 fails
// with 1 and logs a refusal. 0x1 makes the desktop feature and starts playing. The last row leaves
// media playing for the checks that follow.
TEST_F(MediaTest, FeatureTableOfThePlayWithoutController) {
  const struct {
    uint32_t id;
    RERireza_Error code;
    const char* made;  // null: nothing made
    const char* log;
  } cases[] = {
      {0x20, 1, nullptr, nullptr},  // outside the table
      {0x80, 1, nullptr, nullptr},  // only with a controller
      {0x40, 1, nullptr, "Feature not support"},
      {0x1, 0, "made:PM_Feature_Desktop", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    LogCapture lines;
    EXPECT_EQ(c.code, Play(c.id));
    const std::vector<std::string> calls = log_.Take();
    // The check holds when either nothing was expected to be made, or the first recorded call
    // names the expected feature.
    EXPECT_EQ(c.made != nullptr, !calls.empty() && calls.front() == (c.made ? c.made : ""));
    if (c.log) {
      EXPECT_EQ(1, lines.Count(c.log));
    }
    EXPECT_EQ(c.code == 0, player_->IsMediaPlaying());
  }
  // While playing the first form does nothing.
  EXPECT_EQ(0, Play(0x4));
  EXPECT_EQ(std::vector<std::string>{}, log_.Take());
  player_->SuspendMedia();
  player_->ResumeMedia();
  player_->StopMedia();
  ASSERT_TRUE(Flush(&thread_));
  EXPECT_FALSE(player_->IsMediaPlaying());
  // Suspend, Resume and Stop reach the running feature in that order. The feature is then deleted
  // and the hub is disposed exactly once.
  EXPECT_EQ((std::vector<std::string>{"PM_Feature_Desktop.Suspend", "PM_Feature_Desktop.Resume",
                                      "PM_Feature_Desktop.Stop", "feature.deleted"}),
            log_.Take());
  EXPECT_EQ(1, hub_.disposed);
  // Not playing: nothing.
  player_->SuspendMedia();
  player_->StopMedia();
  ASSERT_TRUE(Flush(&thread_));
  EXPECT_EQ(std::vector<std::string>{}, log_.Take());
}

// A domain without a hub gives 9, no listening peer gives 3, and a feature whose Init fails gives
// 22. For groups, the common properties ask for 0x1, 0x2 or 0x1000, and each is refused with 1 and
// its own log line. A group asking for 0x4 gets 10, and media does not start playing.
TEST_F(MediaTest, ResultCodes) {
  domain_.hub = nullptr;
  EXPECT_EQ(9, Play(0x1));
  EXPECT_EQ(3, Play(0x1, false));
  domain_.hub = &hub_;
  factory_.script.feature_init = false;
  EXPECT_EQ(22, Play(0x1));
  EXPECT_FALSE(player_->IsMediaPlaying());
  // Group: refused ids, failed set-up.
  LogCapture lines;
  const struct {
    uint32_t id;
    const char* refusal;
  } refused[] = {{0x1, "Desktop Feature not support"},
                 {0x2, "Cam Feature not support"},
                 {0x1000, "AudioInputOutput Feature not support"}};
  brokertest::ScriptedPeer peer(AnswerPacket(0, 7300, 77));
  group_.channels.port = peer.port();
  for (const auto& r : refused) {
    BelongingsRecord common;
    common.RequestFeature = r.id;
    group_.hub = nullptr;
    struct CommonGroup : public brokertest::BrokerGroup {
      using BrokerGroup::BrokerGroup;
      // Reports the feature id set on the group as the common request, so each row controls what
      // the broadcast asks for.
      bool GetCommonProperties(BelongingsRecord& record) override {
        record.RequestFeature = id;
        return true;
      }
      uint32_t id = 0;
    } group(&domain_, &log_);
    group.id = r.id;
    EXPECT_EQ(1, player_->BroadcastMedia(&group));
    EXPECT_EQ(1, lines.Count(r.refusal));
  }
  struct CommonGroup : public brokertest::BrokerGroup {
    using BrokerGroup::BrokerGroup;
    bool GetCommonProperties(BelongingsRecord& record) override {
      record.RequestFeature = 0x4;
      return true;
    }
  } group(&domain_, &log_);
  group.channels.port = peer.port();
  factory_.script.feature_init = true;
  EXPECT_EQ(10, player_->BroadcastMedia(&group));
  EXPECT_FALSE(player_->IsMediaPlaying());
}

TEST_F(MediaTest, ReceiveOnlyPeerIsPlayedWithoutAuthentication) {
  record_.SupportFeatures = 0x200;
  record_.IP = "10.1.2.3";
  log_.Take();
  EXPECT_EQ(0, Play(0x200, false));
  EXPECT_EQ((std::vector<std::string>{"made:PM_Feature_OnlyRX", "PM_Feature_OnlyRX.Init:client",
                                      "PM_Feature_OnlyRX.Play"}),
            log_.Take());
  RERirezaBulletinBoard* board = GetRERirezaBulletinBoard();
  EXPECT_EQ(0x200u, board->PeerFeature);
  EXPECT_EQ(9u, board->PeerDeviceID);
  EXPECT_EQ(0x0A010203u, board->PeerAddress);
  EXPECT_TRUE(player_->IsMediaPlaying());
  // The caller's thread mapping is its own again.
  EXPECT_FALSE(thread_.IsCurrent());
  player_->StopMedia();
  ASSERT_TRUE(Flush(&thread_));
  // 0x201 takes the authenticated road.
  record_.SupportFeatures = 0x201;
  record_.IP = "127.0.0.1";
  log_.Take();
  EXPECT_EQ(0, Play(0x1));
  const std::vector<std::string> calls = log_.Take();
  // Adding bit 0x1 to the supported set sends the play through the authenticated road, which shows
  // up as a request for the peer's auth channel.
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "GetPeerAuthChannel:127.0.0.1:0"));
}

// A second play under a controller first stops the running controller. Its removal is posted to
// the player thread, so the test flushes up to 20 times until exactly one controller is left.
TEST_F(MediaTest, PlayWithControllerWhilePlayingStopsTheFirst) {
  record_.RequestFeature = 0x80;
  brokertest::ScriptedPeer first(AnswerPacket(0, 7300, 77));
  domain_.channels.port = first.port();
  ASSERT_EQ(0, player_->PlayMedia(&record_, servingtest::kControllerName));
  EXPECT_TRUE(player_->IsMediaPlaying());
  EXPECT_EQ(1u, player_->GetPlaybackControllers().size());
  log_.Take();
  brokertest::ScriptedPeer second(AnswerPacket(0, 7300, 77));
  domain_.channels.port = second.port();
  ASSERT_EQ(0, player_->PlayMedia(&record_, servingtest::kControllerName));
  const std::vector<std::string> calls = log_.Take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ("controller.Stop", calls.front());
  for (int i = 0; i < 20 && player_->GetPlaybackControllers().size() != 1; ++i)
    ASSERT_TRUE(Flush(&thread_));
  EXPECT_EQ(1u, player_->GetPlaybackControllers().size());
  EXPECT_TRUE(player_->IsMediaPlaying());
  // With a controller the flag stays set until the controller has ended.
  player_->StopMedia();
  // The controller ends on the player thread and is released by a report posted from there.
  for (int i = 0; i < 20 && player_->IsMediaPlaying(); ++i)
    ASSERT_TRUE(Flush(&thread_));
  // The playing flag clears only after the controller has ended and its release report has run,
  // which empties the controller list.
  EXPECT_FALSE(player_->IsMediaPlaying());
  EXPECT_TRUE(player_->GetPlaybackControllers().empty());
}

}  // namespace re_rireza_media_test
