// The returns of the commands the conference service sends to its peer, and the joiner
// attributes' exec function that waits on them: the service wraps the test's thread (its service
// thread), its command service sits on two loopback connections whose receive side raises its
// events on a thread of its own (the receiving thread), and a scripted peer answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RERireza/CommandManager.h"
#include "common/NotificationManager.h"
#include "session-control/ConferenceControl/CSCommandReturnHandler.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "tests/session-control/ConferenceControl/ConferenceTestSupport.h"
#include "tests/session-control/ConferenceControl/ScriptedPeer.h"
#include "tests/support/conference/RecordingIssuer.h"
#include "tests/support/rerireza/CommandTestSupport.h"
#include "tests/support/time/FakeTick.h"

namespace pbc_conference_service_returns_test {

using conferencetest::ConferenceFeature;
using conferencetest::RecordingIssuer;
using conferencetest::ReturnOf;
using conferencetest::ScriptedPeer;
using conferencetest::TestService;
using featuretest::LogLinesToCallLog;
using pmtest::CallLog;

const int kWaitMs = 30000;  // for events the test waits on; generous, the ARM run is emulated

// Opens the attributes the peer last set on the service. On the manual clock, a wait that runs
// far past every bound is ended (the thread quits), so that a wait without a bound fails its test
// instead of hanging it.
class AttributesService : public TestService {
 public:
  void SetHeldAttributes(int role, const std::string& name) {
    m_RoleType = role;
    m_UserName = name;
  }
  bool WaitForMessage(talk_base::Message* msg, int cms) override {
    const bool got = TestService::WaitForMessage(msg, cms);
    int total = 0;
    for (int slice : slices)
      total += slice;
    if (tick && total > 10 * 20000)
      Quit();
    return got;
  }
};

void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

PMDictionary Values(std::initializer_list<std::pair<const char*, PMObj>> entries) {
  PMDictionary values;
  for (const auto& entry : entries)
    values[entry.first] = entry.second;
  return values;
}

// ---- The return path alone, without a channel.

class ReturnPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.reset(new TestService());
    ConferenceFeature* session = new ConferenceFeature(nullptr, "PM_Feature_ConferenceInfo");
    session->concurrent = true;
    ASSERT_TRUE(service_->Init(nullptr, session, 0x80, nullptr, false));
    ASSERT_TRUE(service_->WrapCurrent());
  }
  void TearDown() override {
    service_->UnwrapCurrent();
    service_.reset();
  }
  std::unique_ptr<TestService> service_;
};

// The twelve names fill the handler's slot and post message 22; the other peer commands the
// service serves change nothing. A return without an integer "ErrorCode" counts as -1.
TEST_F(ReturnPathTest, TheTwelveNamesFillTheirSlotAndWakeTheThread) {
  const struct {
    const char* name;
    bool waited;
  } kNames[] = {{"SetAttributes", true},
                {"StartFeature", true},
                {"HostStartFeature", true},
                {"HostSuspendFeature", true},
                {"HostResumeFeature", true},
                {"SetStreamModeBegin", true},
                {"SetStreamModeDone", true},
                {"OpenExchange", true},
                {"OpenMsgDataExchange", true},
                {"OpenMultiMsgDataExchange", true},
                {"HostSuspendFeatureAudio", true},
                {"HostResumeFeatureAudio", true},
                {"StopFeature", false},
                {"OpenMsgDataExchange_ExistFirst", false},
                {"setattributes", false}};
  const struct {
    PMDictionary values;
    int code;
  } kValues[] = {{Values({{"ErrorCode", PMObj(0)}, {"MsgExchangeID", PMObj(5)}}), 0},
                 {Values({{"ErrorCode", PMObj(-2)}}), -2},
                 {Values({{"ErrorCode", PMObj(7u)}}), 7},
                 {Values({{"ErrorCode", PMObj(-3LL)}}), -3},
                 {Values({{"FirstAuth", PMObj(true)}}), -1},
                 {Values({{"ErrorCode", PMObj("0")}}), -1},
                 {Values({{"ErrorCode", PMObj(true)}}), -1},
                 {Values({{"ErrorCode", PMObj(0.0)}}), -1},
                 {Values({{"ErrorCode", PMObj()}}), -1},
                 {Values({}), -1}};
  for (const auto& name : kNames) {
    for (const auto& row : kValues) {
      SCOPED_TRACE(std::string(name.name) + " " + PMObj(row.values).ToStr());
      CSCommandReturnHandler slot(service_.get());
      PMDictionary values = row.values;
      EXPECT_NO_THROW(slot.OnCommand(name.name, &values, nullptr));
      EXPECT_EQ(name.waited, slot.IsReturned());
      EXPECT_EQ(name.waited ? 1u : 0u, service_->size());
      if (name.waited) {
        EXPECT_EQ(row.code, slot.GetErrorCode());
        EXPECT_EQ(PMObj(row.values).ToStr(), PMObj(slot.GetValues()).ToStr());
        talk_base::Message msg;
        ASSERT_TRUE(service_->Get(&msg, 0));
        EXPECT_EQ(static_cast<uint32_t>(PBCConferenceService::MSG_WAKE_UP), msg.message_id);
        EXPECT_EQ(nullptr, msg.pdata);
      }
    }
  }
  // A return with no values at all.
  CSCommandReturnHandler slot(service_.get());
  slot.OnCommand("SetAttributes", nullptr, nullptr);
  EXPECT_TRUE(slot.IsReturned());
  EXPECT_EQ(-1, slot.GetErrorCode());
  service_->Clear(service_.get());
}

// ---- Against a scripted peer.

class PeerReturnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cmdtest::MakeCommandChannels(&send_, &fromService_, &receive_, &toService_, &hub_));
    ASSERT_TRUE(manager_.Init());
    CommandService* commands = nullptr;
    ASSERT_TRUE(manager_.AddStreamHub(&hub_, &commands));
    commands_ = commands;
    receive_->StartEvents();
    service_.reset(new AttributesService());
    ConferenceFeature* session = new ConferenceFeature(nullptr, "PM_Feature_ConferenceInfo");
    session->concurrent = true;
    ASSERT_TRUE(service_->Init(nullptr, session, 0x80, nullptr, false));
    ASSERT_TRUE(service_->WrapCurrent());
    service_->SetServiceProvider("PMCom_CommandService", commands_);
    peer_.reset(new ScriptedPeer(fromService_.get(), toService_.get()));
  }
  void TearDown() override {
    peer_->Stop();
    receive_->StopEvents();
    manager_.RemoveStreamHub(&hub_);
    service_->UnwrapCurrent();
    service_.reset();
  }

  // Issues "PM_PBC_CMD_Set_Attributes" and runs its message on this thread, the service
  // thread; returns when its exec function has replied (or not).
  void SetAttributes(int role,
                     const std::string& name,
                     const std::string& password,
                     PMCommandHandler* issuer) {
    PMDictionary args = Values({{"RoleType", PMObj(role)},
                                {"UserName", PMObj(name.c_str())},
                                {"Password", PMObj(password.c_str())}});
    ASSERT_TRUE(service_->Command("PM_PBC_CMD_Set_Attributes", args, issuer));
    // A return reaches its slot on the receiving thread before that thread posts its wake-up,
    // so the previous command's wake-up may still come in ahead of this command's message.
    talk_base::Message msg;
    do {
      ASSERT_TRUE(service_->Get(&msg, 0));
    } while (msg.message_id == static_cast<uint32_t>(PBCConferenceService::MSG_WAKE_UP));
    ASSERT_EQ(static_cast<uint32_t>(PBCConferenceService::MSG_SET_ATTRIBUTES), msg.message_id);
    service_->OnMessage(&msg);
  }
  // Every command the peer received, as "<name> <arguments>".
  std::vector<std::string> PeerLines() {
    std::vector<std::string> lines;
    for (const ScriptedPeer::Received& command : peer_->Commands())
      lines.push_back(command.name + " " + PMObj(command.args).ToStr());
    return lines;
  }

  PMCommandManager manager_;
  cmdtest::TestStreamHub hub_;
  std::unique_ptr<cmdtest::LoopbackStream> send_, fromService_, receive_, toService_;
  CommandService* commands_ = nullptr;
  std::unique_ptr<AttributesService> service_;
  std::unique_ptr<ScriptedPeer> peer_;
};

// What is sent for which change, and what the peer's return makes of the reply.
TEST_F(PeerReturnsTest, SetAttributesSendsOnlyWhatChangedAndRepliesThePeersAnswer) {
  const struct Row {
    int heldRole;
    const char* heldName;
    int role;
    const char* name;
    const char* password;
    PMDictionary peerReturn;
    const char* sent;  // empty: nothing
    const char* reply;
  } kRows[] = {
      // Nothing asked: nothing sent, 0.
      {0, "", 0, "", "", PMDictionary(), "", "{ErrorCode: 0}"},
      // The same role and name: nothing sent.
      {2, "ann", 2, "ann", "pw", PMDictionary(), "", "{ErrorCode: 0}"},
      // A changed name alone: "UserName" and "Password", no "RoleType"; "FirstAuth" copied.
      {2, "ann", 2, "bob", "pw", Values({{"ErrorCode", PMObj(0)}, {"FirstAuth", PMObj(true)}}),
       "SetAttributes {Password: pw, UserName: bob}", "{ErrorCode: 0, FirstAuth: true}"},
      {1, "ann", 0, "bob", "", Values({{"ErrorCode", PMObj(0)}, {"FirstAuth", PMObj(false)}}),
       "SetAttributes {Password: , UserName: bob}", "{ErrorCode: 0, FirstAuth: false}"},
      // A changed role alone.
      {1, "ann", 2, "", "secret", Values({{"ErrorCode", PMObj(0)}}),
       "SetAttributes {Password: secret, RoleType: 2}", "{ErrorCode: 0}"},
      // Refused: the peer's code, without "FirstAuth".
      {0, "", 2, "ann", "bad", Values({{"ErrorCode", PMObj(-2)}, {"FirstAuth", PMObj(true)}}),
       "SetAttributes {Password: bad, RoleType: 2, UserName: ann}", "{ErrorCode: -2}"},
      {0, "", 3, "", "x", Values({{"ErrorCode", PMObj(-3)}}),
       "SetAttributes {Password: x, RoleType: 3}", "{ErrorCode: -3}"},
      // A return without a numeric code counts as -1.
      {0, "", 2, "", "x", Values({{"FirstAuth", PMObj(true)}}),
       "SetAttributes {Password: x, RoleType: 2}", "{ErrorCode: -1}"},
      {0, "", 2, "", "x", Values({{"ErrorCode", PMObj("0")}}),
       "SetAttributes {Password: x, RoleType: 2}", "{ErrorCode: -1}"},
  };
  std::vector<PMDictionary> answers;
  for (const Row& row : kRows) {
    if (*row.sent)
      answers.push_back(row.peerReturn);
  }
  peer_->Start([&answers](ScriptedPeer& peer, size_t index) {
    if (index < answers.size())
      peer.Answer(index, answers[index]);
  });
  size_t sent = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::to_string(row.role) + " " + row.name);
    service_->SetHeldAttributes(row.heldRole, row.heldName);
    RecordingIssuer issuer;
    SetAttributes(row.role, row.name, row.password, &issuer);
    EXPECT_EQ(std::vector<std::string>{std::string("PM_PBC_CMD_Set_AttributesReturn ") + row.reply},
              issuer.Lines());
    if (*row.sent) {
      ASSERT_TRUE(peer_->WaitCommands(++sent, kWaitMs));
      EXPECT_EQ(row.sent, PeerLines().back());
    }
    EXPECT_EQ(sent, peer_->Commands().size());
    service_->Clear(service_.get());  // the wake-ups of the returns
  }
}

// With nothing to send, "FirstAuth" is that of the last return received, as the peer gave it.
TEST_F(PeerReturnsTest, WithNothingSentFirstAuthIsThatOfTheLastReturn) {
  peer_->Start([](ScriptedPeer& peer, size_t index) {
    peer.Answer(index, Values({{"ErrorCode", PMObj(0)}, {"FirstAuth", PMObj(true)}}));
  });
  RecordingIssuer first, second;
  SetAttributes(2, "ann", "pw", &first);
  SetAttributes(0, "", "", &second);
  EXPECT_EQ(
      std::vector<std::string>{"PM_PBC_CMD_Set_AttributesReturn {ErrorCode: 0, FirstAuth: true}"},
      first.Lines());
  EXPECT_EQ(
      std::vector<std::string>{"PM_PBC_CMD_Set_AttributesReturn {ErrorCode: 0, FirstAuth: true}"},
      second.Lines());
  EXPECT_EQ(1u, peer_->Commands().size());
  service_->Clear(service_.get());
}

// A command that cannot be written gives -6; the channel's failure then ends the session.
TEST_F(PeerReturnsTest, ACommandThatCannotBeSentGivesMinusSix) {
  send_->Close();
  RecordingIssuer issuer;
  SetAttributes(2, "ann", "pw", &issuer);
  EXPECT_EQ(std::vector<std::string>{"PM_PBC_CMD_Set_AttributesReturn {ErrorCode: -6}"},
            issuer.Lines());
  EXPECT_TRUE(service_->IsQuitting());
  service_->Restart();
}

// The bound of the wait on the injected clock: the default 20000 ms and a setting of 250 ms; when
// it passes the reply is -6 and the command is withdrawn, so its return, when it comes after all,
// reaches nobody (the freed return handler would be called: ASan).
TEST_F(PeerReturnsTest, APeerThatNeverAnswersGivesMinusSixAfterTheBoundAndItsLateReturnIsLost) {
  cmdtest::RecordingHandler marker;
  ASSERT_TRUE(commands_->AddCommandHandler("Marker", &marker, true));
  peer_->Start(nullptr);
  const struct {
    PMObj setting;
    int total;
    size_t slices;
  } kRows[] = {{PMObj(20000), 20000, 200},
               {PMObj(250), 250, 3},
               {PMObj(-5), 20000, 200},
               {PMObj("x"), 20000, 200}};
  size_t index = 0;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.setting.ToStr());
    PostSetting("PM_PBC_PeerReturn_TimeOut", row.setting);
    pmtest::ScopedFakeTick tick;
    service_->tick = tick.tick();
    service_->slices.clear();
    RecordingIssuer issuer;
    SetAttributes(2, "ann", "pw", &issuer);
    service_->tick = nullptr;
    EXPECT_EQ(std::vector<std::string>{"PM_PBC_CMD_Set_AttributesReturn {ErrorCode: -6}"},
              issuer.Lines());
    int total = 0;
    for (int slice : service_->slices)
      total += slice;
    EXPECT_EQ(row.total, total);
    EXPECT_EQ(row.slices, service_->slices.size());

    // The late return, then a marker behind it: once the marker is handled, so is the return.
    ASSERT_TRUE(peer_->WaitCommands(index + 1, kWaitMs));
    ASSERT_TRUE(peer_->Answer(index, Values({{"ErrorCode", PMObj(0)}})));
    ASSERT_TRUE(peer_->SendCommand("Marker"));
    ASSERT_TRUE(marker.WaitCalls(index + 1, kWaitMs));
    ++index;
    EXPECT_TRUE(service_->empty());  // no wake-up: the return reached no handler
  }
  PostSetting("PM_PBC_PeerReturn_TimeOut", PMObj(20000));
  commands_->RemoveCommandHandler("Marker", &marker, true);
}

// Two waits nested in each other, answered in reverse order: the inner one's return comes first
// and the outer one's only after the inner one has replied. Each gets its own return; with one
// set of return fields the outer wait would end on the inner one's return, at once.
TEST_F(PeerReturnsTest, NestedWaitsAnsweredInReverseOrderEachGetTheirOwnReturn) {
  RecordingIssuer outer, inner;
  peer_->Start([&inner](ScriptedPeer& peer, size_t index) {
    if (index != 1)
      return;
    peer.Answer(1, Values({{"ErrorCode", PMObj(-2)}, {"FirstAuth", PMObj(false)}}));
    if (inner.replied.Wait(kWaitMs))
      peer.Answer(0, Values({{"ErrorCode", PMObj(0)}, {"FirstAuth", PMObj(true)}}));
  });
  PMDictionary outerArgs = Values({{"RoleType", PMObj(2)}, {"Password", PMObj("a")}});
  PMDictionary innerArgs = Values({{"UserName", PMObj("b")}, {"Password", PMObj("b")}});
  ASSERT_TRUE(service_->Command("PM_PBC_CMD_Set_Attributes", outerArgs, &outer));
  ASSERT_TRUE(service_->Command("PM_PBC_CMD_Set_Attributes", innerArgs, &inner));
  // The first message's wait dispatches the second, whose wait runs inside it.
  talk_base::Message msg;
  ASSERT_TRUE(service_->Get(&msg, 0));
  service_->OnMessage(&msg);
  EXPECT_EQ(std::vector<std::string>{"PM_PBC_CMD_Set_AttributesReturn {ErrorCode: -2}"},
            inner.Lines());
  EXPECT_EQ(
      std::vector<std::string>{"PM_PBC_CMD_Set_AttributesReturn {ErrorCode: 0, FirstAuth: true}"},
      outer.Lines());
  EXPECT_EQ((std::vector<std::string>{"SetAttributes {Password: a, RoleType: 2}",
                                      "SetAttributes {Password: b, UserName: b}"}),
            PeerLines());
  service_->Clear(service_.get());
}

// The channel fails while a wait runs: the command service reports it with an empty name, the
// service logs its line and quits, and the wait ends with -6.
TEST_F(PeerReturnsTest, AChannelFailureDuringTheWaitEndsItWithMinusSix) {
  CallLog log;
  LogLinesToCallLog lines(&log, {"Command service error, PBC quit!!!"});
  cmdtest::LoopbackStream* toService = toService_.get();
  peer_->Start([toService](ScriptedPeer&, size_t) { toService->ShutdownSocket(); });
  RecordingIssuer issuer;
  SetAttributes(2, "ann", "pw", &issuer);
  EXPECT_EQ(std::vector<std::string>{"PM_PBC_CMD_Set_AttributesReturn {ErrorCode: -6}"},
            issuer.Lines());
  EXPECT_TRUE(service_->IsQuitting());
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"log:Command service error, PBC quit!!!"}));
  service_->Restart();
}

}  // namespace pbc_conference_service_returns_test
