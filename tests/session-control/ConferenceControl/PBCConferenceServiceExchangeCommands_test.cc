// The local commands that ask the peer to open exchanges ("PM_PBC_CMD_OpenExchange",
// "PM_PBC_CMD_OpenMsgDataExchange", "PM_PBC_CMD_OpenMultiMsgDataExchange"): the service wraps the
// test's thread, its command service sits on two loopback connections, and a scripted peer
// answers (or does not).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RERireza/CommandManager.h"
#include "common/NotificationManager.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "tests/session-control/ConferenceControl/ConferenceTestSupport.h"
#include "tests/session-control/ConferenceControl/ScriptedPeer.h"
#include "tests/support/conference/RecordingIssuer.h"
#include "tests/support/rerireza/CommandTestSupport.h"

namespace pbc_conference_service_exchange_commands_test {

using conferencetest::ConferenceFeature;
using conferencetest::RecordingIssuer;
using conferencetest::ScriptedPeer;
using conferencetest::TestService;

typedef std::vector<std::string> Lines;

const int kWaitMs = 30000;

PMDictionary Values(std::initializer_list<std::pair<const char*, PMObj>> entries) {
  PMDictionary values;
  for (const auto& entry : entries)
    values[entry.first] = entry.second;
  return values;
}

void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

class ExchangeCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cmdtest::MakeCommandChannels(&send_, &fromService_, &receive_, &toService_, &hub_));
    ASSERT_TRUE(manager_.Init());
    CommandService* commands = nullptr;
    ASSERT_TRUE(manager_.AddStreamHub(&hub_, &commands));
    receive_->StartEvents();
    service_.reset(new TestService());
    ConferenceFeature* session = new ConferenceFeature(nullptr, "PM_Feature_ConferenceInfo");
    session->concurrent = true;
    ASSERT_TRUE(service_->Init(nullptr, session, 0x80, nullptr, false));
    ASSERT_TRUE(service_->WrapCurrent());
    service_->SetServiceProvider("PMCom_CommandService", commands);
    peer_.reset(new ScriptedPeer(fromService_.get(), toService_.get()));
  }
  void TearDown() override {
    peer_->Stop();
    receive_->StopEvents();
    manager_.RemoveStreamHub(&hub_);
    service_->UnwrapCurrent();
    service_.reset();
  }

  // Issues the local command |name| and runs its message on this thread (the service thread);
  // returns when the exec function has replied (or not).
  void Run(const std::string& name, PMDictionary args, PMCommandHandler* issuer) {
    ASSERT_TRUE(service_->Command(name, args, issuer));
    talk_base::Message msg;
    do {
      ASSERT_TRUE(service_->Get(&msg, 0));
    } while (msg.message_id == static_cast<uint32_t>(PBCConferenceService::MSG_WAKE_UP));
    service_->OnMessage(&msg);
  }
  Lines PeerLines() {
    Lines lines;
    for (const ScriptedPeer::Received& command : peer_->Commands())
      lines.push_back(command.name + " " + PMObj(command.args).ToStr());
    return lines;
  }

  PMCommandManager manager_;
  cmdtest::TestStreamHub hub_;
  std::unique_ptr<cmdtest::LoopbackStream> send_, fromService_, receive_, toService_;
  std::unique_ptr<TestService> service_;
  std::unique_ptr<ScriptedPeer> peer_;
};

// Each command goes to the peer under its plain name with the caller's arguments; what the
// caller hears from the peer's return: only the code for "OpenExchange", the whole return for
// the other two.
TEST_F(ExchangeCommandsTest, TheCallerHearsTheCodeOrThePeersWholeReturn) {
  const PMDictionary request =
      Values({{"ExchangeType", PMObj(0u)}, {"JoinerCount", PMObj(1u)}, {"JoinerID_0", PMObj("B")}});
  const struct {
    const char* local;
    const char* sent;
    PMDictionary peerReturn;
    const char* reply;
  } kRows[] = {
      {"PM_PBC_CMD_OpenExchange", "OpenExchange",
       Values({{"ErrorCode", PMObj(0)}, {"ExchangeID", PMObj(5u)}}), "{ErrorCode: 0}"},
      {"PM_PBC_CMD_OpenExchange", "OpenExchange", Values({{"ErrorCode", PMObj(-1)}}),
       "{ErrorCode: -1}"},
      {"PM_PBC_CMD_OpenMsgDataExchange", "OpenMsgDataExchange",
       Values(
           {{"ErrorCode", PMObj(0)}, {"MsgExchangeID", PMObj(5u)}, {"DataExchangeID", PMObj(6u)}}),
       "{DataExchangeID: 6, ErrorCode: 0, MsgExchangeID: 5}"},
      {"PM_PBC_CMD_OpenMsgDataExchange", "OpenMsgDataExchange", Values({{"ErrorCode", PMObj(-1)}}),
       "{ErrorCode: -1}"},
      {"PM_PBC_CMD_OpenMultiMsgDataExchange", "OpenMultiMsgDataExchange",
       Values({{"ErrorCode", PMObj(0)},
               {"Count", PMObj(1)},
               {"MsgExchangeID_0", PMObj(7u)},
               {"DataExchangeID_0", PMObj(8u)}}),
       "{Count: 1, DataExchangeID_0: 8, ErrorCode: 0, MsgExchangeID_0: 7}"},
  };
  std::vector<PMDictionary> answers;
  for (const auto& row : kRows)
    answers.push_back(row.peerReturn);
  peer_->Start([&answers](ScriptedPeer& peer, size_t index) {
    if (index < answers.size())
      peer.Answer(index, answers[index]);
  });
  size_t index = 0;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.local);
    RecordingIssuer issuer;
    Run(row.local, request, &issuer);
    ASSERT_TRUE(peer_->WaitCommands(++index, kWaitMs));
    EXPECT_EQ(std::string(row.sent) + " {ExchangeType: 0, JoinerCount: 1, JoinerID_0: B}",
              PeerLines().back());
    Lines replies = issuer.Lines();
    ASSERT_EQ(1u, replies.size());
    // The command service's own bookkeeping key travels back in the return; the rest is compared.
    std::string reply = replies[0];
    const std::string bookkeeping = "EventCallName: " + std::string(row.sent) + ", ";
    const size_t at = reply.find(bookkeeping);
    if (at != std::string::npos)
      reply.erase(at, bookkeeping.size());
    EXPECT_EQ(std::string(row.local) + "Return " + row.reply, reply);
    service_->Clear(service_.get());
  }
}

// A null caller: the exchange is still asked for, and nobody is told.
TEST_F(ExchangeCommandsTest, WithoutACallerThePeerIsStillAsked) {
  peer_->Start([](ScriptedPeer& peer, size_t index) {
    peer.Answer(index, Values({{"ErrorCode", PMObj(0)}, {"ExchangeID", PMObj(5u)}}));
  });
  for (const char* name : {"PM_PBC_CMD_OpenExchange", "PM_PBC_CMD_OpenMsgDataExchange",
                           "PM_PBC_CMD_OpenMultiMsgDataExchange"}) {
    Run(name, Values({{"ExchangeType", PMObj(0u)}}), nullptr);
  }
  ASSERT_TRUE(peer_->WaitCommands(3, kWaitMs));
  EXPECT_EQ((Lines{"OpenExchange {ExchangeType: 0}", "OpenMsgDataExchange {ExchangeType: 0}",
                   "OpenMultiMsgDataExchange {ExchangeType: 0}"}),
            PeerLines());
  service_->Clear(service_.get());
}

// No return within the bound, after an earlier command's successful return: each caller hears
// -6 alone, never the earlier return as if it were its own.
TEST_F(ExchangeCommandsTest, NoReturnWithinTheBoundGivesMinusSixAlone) {
  peer_->Start([](ScriptedPeer& peer, size_t index) {
    if (index == 0) {
      peer.Answer(index, Values({{"ErrorCode", PMObj(0)},
                                 {"MsgExchangeID", PMObj(5u)},
                                 {"DataExchangeID", PMObj(6u)}}));
    }
  });
  RecordingIssuer first;
  Run("PM_PBC_CMD_OpenMsgDataExchange", PMDictionary(), &first);
  ASSERT_EQ(1u, first.Lines().size());
  PostSetting("PM_PBC_PeerReturn_TimeOut", PMObj(200));
  for (const char* name : {"PM_PBC_CMD_OpenExchange", "PM_PBC_CMD_OpenMsgDataExchange",
                           "PM_PBC_CMD_OpenMultiMsgDataExchange"}) {
    SCOPED_TRACE(name);
    RecordingIssuer issuer;
    Run(name, PMDictionary(), &issuer);
    EXPECT_EQ(Lines{std::string(name) + "Return {ErrorCode: -6}"}, issuer.Lines());
  }
  PostSetting("PM_PBC_PeerReturn_TimeOut", PMObj(20000));
  service_->Clear(service_.get());
}

// A command that cannot be written ends the wait at once with -6.
TEST_F(ExchangeCommandsTest, ACommandThatCannotBeSentGivesMinusSixAtOnce) {
  send_->Close();
  for (const char* name : {"PM_PBC_CMD_OpenExchange", "PM_PBC_CMD_OpenMsgDataExchange",
                           "PM_PBC_CMD_OpenMultiMsgDataExchange"}) {
    SCOPED_TRACE(name);
    service_->Restart();
    RecordingIssuer issuer;
    Run(name, PMDictionary(), &issuer);
    EXPECT_EQ(Lines{std::string(name) + "Return {ErrorCode: -6}"}, issuer.Lines());
  }
  service_->Restart();
}

}  // namespace pbc_conference_service_exchange_commands_test
