// The receiver peer against a transmitter made of the system's Connect with
// "PBC_ConferenceService", on a LAN of their own (the two namespaces of the LAN end-to-end test;
// the LAN stack's ports are fixed, so a shared loopback would clash with other tests). The peer
// runs as its own process (this program started again with the receiver flag) and reports its
// lines on its standard output; its job scripts come from the environment ("PM_RX_TRANSFER",
// "PM_RX_STOP": "<answer>,<code>,<delay ms>"). The transmitter hears the peer's session commands
// through handlers of its own in front of the service's, which answer them at once.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/CommandManager.h"
#include "RERireza/CommandManager_Job.h"
#include "RERireza/CommandService.h"
#include "RERireza/PBCCommandAssistant.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/PMSystem.h"
#include "RERireza/RERirezaFeature.h"
#include "base/event.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/PMConferenceInfoFactory.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestMain.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/e2e/EndToEndTransmitter.h"
#include "tests/support/receiver/PeerProcess.h"
#include "tests/support/receiver/TxDesktop.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tools/receiver/ReceiverPeer.h"

namespace receiver_peer_test {

using e2etest::kRxAddress;
using e2etest::kWaitMs;
using e2etest::Lines;
using e2etest::RunWhilePumping;
using receiverpeer::JobScript;

const char kServiceName[] = "PBC_ConferenceService";
const uint32_t kConferenceInfo = 0x80;
const char kTxName[] = "E2E-Transmitter";  // the transmitter's host name: its joiner id
const char kTransfer[] = "TQ_CMD_Transfer";
const char kStop[] = "TVX_CMD_StopFeature";
// The receiver's test command: it sends the command named by "Command" to its joiner.
const char kSendRequest[] = "RxTest_Send";

const std::vector<std::string> kWatched = {
    "PBC operation start",
    "PBC Conference Service exited!!!",
};

// ---- The receiver process.

using peertest::Say;
using peertest::ScriptText;
using peertest::TxDesktop;
using peertest::TxDesktopFactory;

// The test command: answered at once, the command sent from the receiver's main thread.
class SendRequests : public PMCommandHandler, public talk_base::MessageHandler {
 public:
  SendRequests(receiverpeer::ReceiverPeer* peer, talk_base::Thread* main)
      : peer_(peer), main_(main) {}
  void OnCommand(const std::string&, PMDictionary* args, PMDictionary* result) override {
    std::string command;
    auto it = args ? args->find("Command") : PMDictionary::iterator();
    if (args && it != args->end() && it->second.GetType() == OT_STR)
      command = it->second.GetStr();
    main_->Post(this, 0, new talk_base::TypedMessageData<std::string>(command));
    if (result)
      PMSetErrorCode(*result, 0);
  }
  void OnMessage(talk_base::Message* msg) override {
    auto* data = static_cast<talk_base::TypedMessageData<std::string>*>(msg->pdata);
    const std::vector<std::string> joiners = peer_->Joiners();
    const bool sent = !joiners.empty() && peer_->SendCommand(joiners[0], data->data());
    Say("sent:" + data->data() + ":" + (sent ? "yes" : "no"));
    delete data;
  }

 private:
  receiverpeer::ReceiverPeer* peer_;
  talk_base::Thread* main_;
};

int RunPeer() {
  testsupport::LogLines logged(kWatched, [](const std::string& line) { Say(line); });
  std::unique_ptr<SendRequests> requests;
  return peertest::RunPeer(peertest::EndToEndConfig(), &Say, &peertest::SetScriptsFromEnvironment,
                           [&requests](receiverpeer::ReceiverPeer* peer, talk_base::Thread* main) {
                             requests.reset(new SendRequests(peer, main));
                             PMCommandManager::GetCommandManager()->AddCommandHandler(
                                 kSendRequest, requests.get());
                           });
}

// ---- The transmitter.

// Records a command of the peer as "heard:<name>[:<FeatureName>]" and answers it with |code|.
class Heard : public PMCommandHandler {
 public:
  Heard(Lines* lines, int code) : lines_(lines), code_(code) {}
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override {
    std::string line = "heard:" + name;
    auto it = args ? args->find("FeatureName") : PMDictionary::iterator();
    if (args && it != args->end() && it->second.GetType() == OT_STR)
      line += std::string(":") + it->second.GetStr();
    lines_->Add(line);
    if (result)
      PMSetErrorCode(*result, code_);
  }

 private:
  Lines* lines_;
  const int code_;
};

const int kNoEvent = 1000;
const int kNotIssued = 1001;

// The first event of a job: its "ErrorCode".
class FirstEvent : public PMJobEventHandler {
 public:
  void OnJobEvent(const std::string&, PMDictionary* values, PMDictionary*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code_ != kNoEvent)
      return;
    code_ = 0;
    auto it = values ? values->find(kPMErrorCodeKey) : PMDictionary::iterator();
    if (values && it != values->end())
      code_ = static_cast<int>(it->second);
    changed_.notify_all();
  }
  int Wait(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return code_ != kNoEvent; });
    return code_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int code_ = kNoEvent;
};

// The values of one command's return, as text "key=value,..." in key order.
class ReturnText : public PMCommandHandler {
 public:
  void OnCommand(const std::string&, PMDictionary* values, PMDictionary*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
    for (const auto& entry : values ? *values : PMDictionary())
      text_ += entry.first + "=" + entry.second.ToStr() + ",";
    done_ = true;
    changed_.notify_all();
  }
  std::string Wait(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; });
    return done_ ? text_ : "<no return>";
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::string text_;
};

// The arguments the session model gives |job|.
PMDictionary JobArgs(const char* job) {
  PMDictionary args;
  args["JobName"] = PMObj(job);
  if (std::string(job) == kTransfer) {
    args["NextName"] = PMObj(kTxName);
    args["Force"] = PMObj(true);
  } else {
    args["JoinerID"] = PMObj(kTxName);
    args["Requester"] = PMObj(kTxName);
  }
  args["FeatureID"] = PMObj(1u);
  return args;
}

// One transmitter: the system logged in to the LAN, the receiver found and connected.
class Transmitter {
 public:
  explicit Transmitter(Lines* lines) : lines_(lines) {}
  // A session still open here (a step failed, or the session did not end when it should have)
  // is ended first: the system's teardown leaves the sessions it holds to their owner, and
  // their threads would go on with the player gone.
  ~Transmitter() {
    if (service_ && main_) {
      // The player ends only a session it still holds, so a session that ended meanwhile is
      // left alone.
      found_.system->Translator->Disconnect(service_);
      WaitForEnd();
    }
    found_.system.reset();
    talk_base::ThreadManager::UnwrapCurrentThread();
  }

  // The transmitter's thread inside its namespace. With |shadow| the peer's feature commands are
  // heard (and the start refused) by the test's handlers; without, the service runs them.
  void Connect(bool shadow = true) {
    heard_names_ = {"ChangeToConfCtrl", "ChangeToNormal"};
    if (shadow) {
      heard_names_.push_back("HostStartFeature");
      heard_names_.push_back("StopFeature");
    }
    main_ = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main_);
    ASSERT_TRUE(e2etest::FindReceiver(main_, kTxName, kConferenceInfo, &found_));
    BelongingsRecord& record = found_.record;
    EXPECT_NE(std::string::npos, record.PeerName.find(e2etest::kReceiverName)) << record.PeerName;
    // No own name: the host name is the joiner id.
    record.LocalName.clear();
    PMPlaybackController* pbc = nullptr;
    RERireza_Error error = -1;
    RunWhilePumping(
        main_, [&] { error = found_.system->Translator->Connect(&record, kServiceName, &pbc); });
    ASSERT_EQ(0, error);
    service_ = dynamic_cast<PBCConferenceService*>(pbc);
    ASSERT_NE(nullptr, service_);
    for (const std::string& name : heard_names_)
      ASSERT_TRUE(service_->AddCommandHandler(name, &heard_));
  }

  // Issues |job| with the session model's arguments and waits at most |limit_seconds| for its
  // first event: its "ErrorCode" (0 when it has none), or kNoEvent. The job is then stopped and
  // deleted.
  int IssueJob(const char* job, int limit_seconds, int* waited_ms = nullptr) {
    PMDictionary args = JobArgs(job);
    FirstEvent first;
    const auto start = e2etest::Clock::now();
    PMJob* issued = service_->IssueJob2Peer(job, args, &first);
    if (!issued)
      return kNotIssued;
    int result = kNoEvent;
    RunWhilePumping(main_, [&] { result = first.Wait(limit_seconds * 1000); });
    if (waited_ms)
      *waited_ms = static_cast<int>(e2etest::MsSince(start));
    issued->Stop();
    delete issued;
    return result;
  }

  // Sends |name| with |args| to the receiver and waits for its return's values (as ReturnText).
  std::string Ask(const char* name, PMDictionary args) {
    ReturnText answer;
    if (!service_->IssueCommand2Peer(name, args, &answer, 0))
      return "<not sent>";
    std::string text;
    RunWhilePumping(main_, [&] { text = answer.Wait(kWaitMs); });
    return text;
  }

  // Asks the receiver to send |command| to this transmitter.
  void Request(const std::string& command) {
    PMDictionary args;
    args["Command"] = PMObj(command.c_str());
    ASSERT_TRUE(service_->IssueCommand2Peer(kSendRequest, args, nullptr, 0));
  }

  void Disconnect() {
    for (const std::string& name : heard_names_)
      service_->RemoveCommandHandler(name, &heard_);
    found_.system->Translator->Disconnect(service_);
    service_ = nullptr;
    WaitForEnd();
  }

  // The session's end on this side (the line comes just before the player deletes the service).
  void WaitForEnd() {
    bool ended = false;
    RunWhilePumping(main_,
                    [&] { ended = lines_->WaitFor("log:PBC Conference Service exited!!!"); });
    EXPECT_TRUE(ended);
    EXPECT_TRUE(featuretest::Flush(found_.system->Translator->GetPlayerThread(), kWaitMs));
    if (ended)
      service_ = nullptr;
  }

  PBCConferenceService* service() { return service_; }
  talk_base::Thread* main() { return main_; }

 private:
  Lines* lines_;
  // A transmitter without a desktop feature of its own refuses the start.
  Heard heard_{lines_, 1};
  talk_base::Thread* main_ = nullptr;
  e2etest::DiscoveredReceiver found_;
  std::vector<std::string> heard_names_;
  PBCConferenceService* service_ = nullptr;
};

// Runs the receiver with the scripts set before it starts.
class ReceiverPeerTest : public e2etest::EndToEndTest {
 protected:
  void StartWith(const std::string& transfer, const std::string& stop) {
    setenv(peertest::kTransferScript, transfer.c_str(), 1);
    setenv(peertest::kStopScript, stop.c_str(), 1);
    e2etest::EndToEndTest::SetUp();
  }
  void SetUp() override {}
  // Starts the receiver with the two job scripts, then runs |body| inside the transmitter's
  // namespace with the receiver's lines and the transmitter's watched log lines; nothing where
  // no namespace can be made.
  void InSession(const std::string& transfer,
                 const std::string& stop,
                 const std::function<void(Lines& rx, Lines& tx)>& body) {
    ASSERT_NO_FATAL_FAILURE(StartWith(transfer, stop));
    if (IsSkipped())
      return;
    Lines& rx = receiver_.lines;
    Lines tx;
    tx_->RunInside([&] {
      testsupport::LogLines logged(kWatched, [&tx](const std::string& line) { tx.Add(line); });
      body(rx, tx);
    });
  }
};

TEST_F(ReceiverPeerTest, HostsTheSessionAndAnswersBothJobsAndSendsTheModeCommands) {
  InSession("", "", [&](Lines& rx, Lines& tx) {
    Transmitter transmitter(&tx);
    ASSERT_NO_FATAL_FAILURE(transmitter.Connect()) << rx.All();
    // ---- Logged in and hosted: the transmitter is the receiver's joiner.
    EXPECT_TRUE(rx.WaitFor(std::string("joined:") + kTxName)) << rx.All();
    EXPECT_TRUE(rx.WaitFor("log:PBC operation start")) << rx.All();

    // ---- The start: event 0, then "HostStartFeature" for the desktop feature, which this
    // transmitter refuses; the receiver's start ends with that.
    EXPECT_EQ(0, transmitter.IssueJob(kTransfer, 20));
    EXPECT_TRUE(rx.WaitFor("job:TQ_CMD_Transfer:event:0")) << rx.All();
    EXPECT_TRUE(tx.WaitFor("heard:HostStartFeature:PM_Feature_Desktop")) << rx.All();
    EXPECT_TRUE(rx.WaitFor("return:PM_PBC_CMD_StartFeatureReturn:-1")) << rx.All();

    // ---- The stop: event 0, then "StopFeature" for the desktop feature.
    EXPECT_EQ(0, transmitter.IssueJob(kStop, 20));
    EXPECT_TRUE(rx.WaitFor("job:TVX_CMD_StopFeature:event:0")) << rx.All();
    EXPECT_TRUE(tx.WaitFor("heard:StopFeature:PM_Feature_Desktop")) << rx.All();
    EXPECT_TRUE(rx.WaitFor("return:PM_PBC_CMD_StopFeatureReturn:0")) << rx.All();

    // ---- The control-mode commands, sent when asked for.
    transmitter.Request("ChangeToConfCtrl");
    EXPECT_TRUE(tx.WaitFor("heard:ChangeToConfCtrl")) << rx.All();
    transmitter.Request("ChangeToNormal");
    EXPECT_TRUE(tx.WaitFor("heard:ChangeToNormal")) << rx.All();
    EXPECT_TRUE(rx.WaitFor("sent:ChangeToNormal:yes")) << rx.All();

    // ---- The end: the joiner leaves the receiver's host.
    transmitter.Disconnect();
    EXPECT_TRUE(rx.WaitFor(std::string("left:") + kTxName)) << rx.All();
    EXPECT_TRUE(rx.WaitFor("log:PBC Conference Service exited!!!")) << rx.All();
  });
}

// The administration and camera commands of the session model, answered by the peer.
TEST_F(ReceiverPeerTest, AnswersTheAdministrationAndCameraCommands) {
  InSession("", "", [&](Lines& rx, Lines& tx) {
    Transmitter transmitter(&tx);
    ASSERT_NO_FATAL_FAILURE(transmitter.Connect()) << rx.All();
    EXPECT_TRUE(rx.WaitFor(std::string("joined:") + kTxName)) << rx.All();
    // The joiner list: one key per joiner, no "ErrorCode" among them.
    EXPECT_EQ(std::string(kTxName) + "=,", transmitter.Ask("GetJoinerList", PMDictionary()));
    PMDictionary password;
    password["Password"] = PMObj("new-secret");
    EXPECT_EQ("ErrorCode=0,", transmitter.Ask("SetAdminPassword", password));
    EXPECT_EQ("ErrorCode=0,", transmitter.Ask("ResetAdminPassword", PMDictionary()));
    EXPECT_EQ("GetCameraList=true,GetSpeakphone=false,",
              transmitter.Ask("GetCameraList", PMDictionary()));
    PMDictionary me;
    me["JoinerID"] = PMObj(kTxName);
    EXPECT_EQ(std::string("JoinerID=") + kTxName + ",Token=camera-token-1,",
              transmitter.Ask("AcquireCamera", me));
    me["Token"] = PMObj("camera-token-1");
    EXPECT_EQ(std::string("JoinerID=") + kTxName + ",", transmitter.Ask("ReleaseCamera", me));
    EXPECT_TRUE(rx.WaitFor("admin:ReleaseCamera")) << rx.All();
    EXPECT_EQ(std::string::npos, rx.All().find("new-secret"));
    transmitter.Disconnect();
  });
}

TEST_F(ReceiverPeerTest, WithADesktopOnTheTransmitterTheStartAndTheStopCompleteOnBothEnds) {
  InSession("", "", [&](Lines& rx, Lines& tx) {
    TxDesktopFactory desktop(&tx);
    ASSERT_TRUE(desktop.registered);
    Transmitter transmitter(&tx);
    ASSERT_NO_FATAL_FAILURE(transmitter.Connect(false)) << rx.All();
    ASSERT_TRUE(rx.WaitFor(std::string("joined:") + kTxName)) << rx.All();

    // ---- The start: the transmitter hosts its desktop over the channel it asked for, and the
    // receiver's joiner half restarts on the peer's operation thread.
    EXPECT_EQ(0, transmitter.IssueJob(kTransfer, 20));
    RunWhilePumping(transmitter.main(), [&] {
      EXPECT_TRUE(rx.WaitFor("return:PM_PBC_CMD_StartFeatureReturn:0")) << rx.All() << tx.All();
      EXPECT_TRUE(tx.WaitFor("desktop:restart:host")) << tx.All();
    });
    // Pace control rides on video channel 0: it is no channel of its own.
    const uint32_t opened =
        TxDesktop::kChannels & ~static_cast<uint32_t>(PMSTREAM_TYPE_PACE_CONTROL);
    EXPECT_EQ(1u, tx.Count("desktop:channels:" + std::to_string(opened))) << tx.All();

    // ---- The stop: the receiver's "StopFeature" stops and deletes the transmitter's desktop.
    EXPECT_EQ(0, transmitter.IssueJob(kStop, 20));
    RunWhilePumping(transmitter.main(), [&] {
      EXPECT_TRUE(rx.WaitFor("return:PM_PBC_CMD_StopFeatureReturn:0")) << rx.All();
      EXPECT_TRUE(tx.WaitFor("desktop:deleted")) << tx.All();
    });
    EXPECT_EQ(1u, tx.Count("desktop:stop")) << tx.All();

    transmitter.Disconnect();
    EXPECT_TRUE(rx.WaitFor(std::string("left:") + kTxName)) << rx.All();
  });
}

// A script of the transfer job and what the transmitter sees.
struct Row {
  const char* label;
  JobScript::Answer answer;
  int code;
  int delay_ms;
  int limit_seconds;          // the transmitter's wait for the first event
  int result;                 // the first event's code, kNoEvent, or kAnyResult
  const char* receiver_line;  // what the receiver reports of the job
  bool starts;                // "HostStartFeature" follows
  bool ends;                  // the session ends
};
const int kAnyResult = 2000;

class ReceiverPeerScripts : public ReceiverPeerTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ReceiverPeerScripts, TheTransferJobIsAnsweredAsScripted) {
  const Row& row = GetParam();
  InSession(ScriptText(row.answer, row.code, row.delay_ms), "", [&](Lines& rx, Lines& tx) {
    Transmitter transmitter(&tx);
    ASSERT_NO_FATAL_FAILURE(transmitter.Connect()) << rx.All();
    ASSERT_TRUE(rx.WaitFor(std::string("joined:") + kTxName)) << rx.All();
    int waited = 0;
    const int result = transmitter.IssueJob(kTransfer, row.limit_seconds, &waited);
    if (row.result != kAnyResult) {
      EXPECT_EQ(row.result, result);
    }
    EXPECT_GE(waited, row.delay_ms);
    EXPECT_TRUE(rx.WaitFor(row.receiver_line)) << rx.All();
    if (row.starts) {
      EXPECT_TRUE(tx.WaitFor("heard:HostStartFeature:PM_Feature_Desktop")) << rx.All();
    } else {
      // The receiver reports the job's last step before it would send anything more.
      EXPECT_EQ(0u, rx.Count("command:PM_PBC_CMD_StartFeature:1")) << rx.All();
    }
    if (row.ends) {
      transmitter.WaitForEnd();
      EXPECT_TRUE(rx.WaitFor(std::string("left:") + kTxName)) << rx.All();
    } else {
      transmitter.Disconnect();
    }
    EXPECT_EQ(row.starts ? 1u : 0u, tx.Count("heard:HostStartFeature:PM_Feature_Desktop"));
  });
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    ReceiverPeerScripts,
    ::testing::Values(Row{"Refused", JobScript::kRefuse, 7, 0, 20, 7, "job:TQ_CMD_Transfer:event:7",
                          false, false},
                      Row{"Delayed", JobScript::kAccept, 0, 1500, 20, 0,
                          "job:TQ_CMD_Transfer:event:0", true, false},
                      Row{"Never", JobScript::kNever, 0, 0, 2, kNoEvent, "job:TQ_CMD_Transfer:held",
                          false, false},
                      Row{"AcceptedWithoutStart", JobScript::kAcceptOnly, 0, 0, 20, 0,
                          "job:TQ_CMD_Transfer:event:0", false, false},
                      Row{"SessionEnded", JobScript::kEndSession, 0, 0, 2, kAnyResult,
                          "job:TQ_CMD_Transfer:end-session:yes", false, true},
                      Row{"LinkDropped", JobScript::kDropLink, 0, 0, 2, kAnyResult,
                          "job:TQ_CMD_Transfer:drop-link:yes", false, true}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });

TEST_F(ReceiverPeerTest, ARefusedStopJobSendsNoStop) {
  InSession("", ScriptText(JobScript::kRefuse, 5), [&](Lines& rx, Lines& tx) {
    Transmitter transmitter(&tx);
    ASSERT_NO_FATAL_FAILURE(transmitter.Connect()) << rx.All();
    ASSERT_TRUE(rx.WaitFor(std::string("joined:") + kTxName)) << rx.All();
    EXPECT_EQ(5, transmitter.IssueJob(kStop, 20));
    EXPECT_TRUE(rx.WaitFor("job:TVX_CMD_StopFeature:event:5")) << rx.All();
    transmitter.Disconnect();
    EXPECT_EQ(0u, tx.Count("heard:StopFeature:PM_Feature_Desktop"));
    EXPECT_EQ(0u, rx.Count("command:PM_PBC_CMD_StopFeature:1")) << rx.All();
  });
}

// The command assistant's wait for the start job's first event, when the receiver ends the
// session or drops its link instead of answering: the wait ends with the session, with the
// failure a cancelled wait gives, long before the session model's 20 s; the job is not handed
// out (and is deleted, which the leak check of the sanitizer builds sees).
class AssistantSessionEnd : public ReceiverPeerTest,
                            public ::testing::WithParamInterface<JobScript::Answer> {};

TEST_P(AssistantSessionEnd, TheJobWaitEndsWithTheSession) {
  const int kLimitSeconds = 20;
  InSession(ScriptText(GetParam()), "", [&](Lines& rx, Lines& tx) {
    Transmitter transmitter(&tx);
    ASSERT_NO_FATAL_FAILURE(transmitter.Connect()) << rx.All();
    ASSERT_TRUE(rx.WaitFor(std::string("joined:") + kTxName)) << rx.All();
    PBCCommandAssistant assistant;
    PMDictionary args = JobArgs(kTransfer);
    PMJob* job = nullptr;
    const auto start = e2etest::Clock::now();
    EXPECT_EQ(-10, assistant.IssueJobTo(transmitter.service(), kTransfer, args, &job, true,
                                        kLimitSeconds));
    const double waited = e2etest::MsSince(start);
    EXPECT_EQ(nullptr, job);
    EXPECT_LT(waited, kLimitSeconds * 1000 / 2) << rx.All();
    EXPECT_TRUE(rx.WaitFor(GetParam() == JobScript::kEndSession
                               ? "job:TQ_CMD_Transfer:end-session:yes"
                               : "job:TQ_CMD_Transfer:drop-link:yes"))
        << rx.All();
    transmitter.WaitForEnd();
    EXPECT_TRUE(rx.WaitFor(std::string("left:") + kTxName)) << rx.All();
  });
}

INSTANTIATE_TEST_SUITE_P(Scripts,
                         AssistantSessionEnd,
                         ::testing::Values(JobScript::kEndSession, JobScript::kDropLink),
                         [](const ::testing::TestParamInfo<JobScript::Answer>& info) {
                           return std::string(info.param == JobScript::kEndSession ? "SessionEnded"
                                                                                   : "LinkDropped");
                         });

const pmtest::ProgramStart kStart(&peertest::LinkRegistrations);
const pmtest::HelperRole kReceiver(e2etest::kReceiverFlag, __FILE__,
                                   &e2etest::AsReceiver<&RunPeer>);

}  // namespace receiver_peer_test
