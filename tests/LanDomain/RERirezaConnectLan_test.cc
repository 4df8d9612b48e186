// The player's client road over the LAN domain on 127.0.0.1: a scripted peer answers the
// authentication with the port of a real channel creator and an acceptor token, and the domain
// opens the session's channels there. The services the feature asks for become stream types and
// providers; a failed transporter channel gives 3, another failed channel 8, and a failure leaves
// no channel and no thread behind.
#include "RERireza/RERireza.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LanDomain/PMLanDomain.h"
#include "RERireza/BelongingsRecord.h"
#include "RERireza/PMPlaybackController.h"
#include "base/threadregistry.h"
#include "tests/LanDomain/LanDomainTestSupport.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/rerireza/BrokerTestSupport.h"
#include "tests/support/rerireza/ConnectTestSupport.h"

namespace re_rireza_connect_lan_test {

using channeltest::ListeningCreator;
using connecttest::AnswerPacket;
using connecttest::kControllerName;
using domaintest::PeerEnded;
using domaintest::ScopedTransporter;
using domaintest::TypeAcceptor;
using featuretest::CallLog;
using featuretest::Flush;
using sockettest::LogCapture;
using namespace domaintest::types;

const int kToken = 0x1357;

void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

bool Has(const std::vector<std::string>& calls, const std::string& call) {
  for (const std::string& c : calls) {
    if (c == call)
      return true;
  }
  return false;
}

class LanConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(creator_.ok());
    PostSetting("PM_Player_Config_LogFile", PMObj(""));
    player_ = new RERireza();
    ASSERT_TRUE(player_->Init(&thread_));
    ASSERT_TRUE(thread_.Start());
    factory_.script.required_services = 0x3000000;
  }
  void TearDown() override {
    for (PMPlaybackController* pbc : player_->GetPlaybackControllers())
      player_->Disconnect(pbc);
    for (int i = 0; i < 20 && !player_->GetPlaybackControllers().empty(); ++i)
      ASSERT_TRUE(Flush(&thread_));
    thread_.Stop();
    delete player_;
  }

  // Connects to the peer through |domain| (initialised with the settings in force now); the
  // peer answers with the creator's port and kToken.
  RERireza_Error Connect(PMLanDomain* domain, PMPlaybackController** out) {
    brokertest::ScriptedPeer peer(AnswerPacket(0, creator_.port(), kToken));
    BelongingsRecord record = domaintest::LoopbackPeer(peer.port());
    record.Domain = domain;
    record.RequestFeature = 0x80;
    record.State = BELONGINGS_STATE_PRESENT;
    return player_->Connect(&record, kControllerName, out);
  }

  ListeningCreator creator_;
  CallLog log_;
  connecttest::ConnectFactory factory_{&log_};
  talk_base::Thread thread_;
  RERireza* player_ = nullptr;
};

TEST_F(LanConnectTest, ServicesAskedForBecomeChannelsAndProviders) {
  ScopedTransporter transporter(true);
  TypeAcceptor peer(creator_.get(), kToken);
  ASSERT_TRUE(peer.registered());
  PMLanDomain domain;
  ASSERT_TRUE(domain.Init());
  PMPlaybackController* out = nullptr;
  ASSERT_EQ(0, Connect(&domain, &out));
  ASSERT_NE(nullptr, out);
  // Command and data streams ride the transporter, the one channel the peer was asked for.
  EXPECT_EQ(std::vector<PMStreamTypeFlag>{kTransporter}, peer.types());
  const std::vector<std::string> calls = log_.Take();
  for (const char* call : {"feature.SetServiceProvider:PMCom_CommandService:set",
                           "controller.SetServiceProvider:PMCom_CommandService:set",
                           "feature.SetServiceProvider:PMCom_DataService:set",
                           "controller.SetServiceProvider:PMCom_DataService:set"}) {
    EXPECT_TRUE(Has(calls, call)) << call;
  }

  // The session's end hands the hub back to the domain, which closes the channel.
  player_->Disconnect(out);
  ASSERT_TRUE(factory_.WaitControllerDeleted());
  ASSERT_TRUE(Flush(&thread_));
  EXPECT_TRUE(player_->GetPlaybackControllers().empty());
  for (int fd : peer.descriptors())
    EXPECT_TRUE(PeerEnded(fd));
}

TEST_F(LanConnectTest, FailedChannelsGiveTheirCodeAndLeaveNothingBehind) {
  const struct {
    const char* name;
    bool transporter;
    std::set<PMStreamTypeFlag> refused;
    RERireza_Error code;
  } cases[] = {
      {"transporter channel refused", true, {kTransporter}, 3},
      {"command channel refused", false, {kCmdIn, kCmdOut}, 8},
      {"data channel refused", false, {kDataIn, kDataOut}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTransporter transporter(c.transporter);
    TypeAcceptor peer(creator_.get(), kToken, c.refused);
    ASSERT_TRUE(peer.registered());
    PMLanDomain domain;
    ASSERT_TRUE(domain.Init());
    const int threads = talk_base::RunningOwnThreads();
    LogCapture lines;
    PMPlaybackController* out = nullptr;
    EXPECT_EQ(c.code, Connect(&domain, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(1, lines.Count("Setup channels failed!!"));
    EXPECT_TRUE(player_->GetPlaybackControllers().empty());
    EXPECT_TRUE(RERirezaTestAccess::BrokerSignalsEmpty(player_));
    EXPECT_TRUE(Has(log_.Take(), "controller.deleted"));
    // The channels that were opened are closed again, and no thread was left running.
    for (int fd : peer.descriptors())
      EXPECT_TRUE(PeerEnded(fd));
    EXPECT_EQ(threads, talk_base::RunningOwnThreads());
  }
}

}  // namespace re_rireza_connect_lan_test
