// The stop, suspend and resume of a session's features: the service runs its own thread, the
// test's thread is the main thread with the real "GUIThreadExecutor", the service's command
// service sits on two loopback connections and a scripted peer answers it, and a recording hub
// stands for the session's channels.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/CommandManager.h"
#include "RERireza/PMSystem.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/MessageArg.h"
#include "common/NotificationManager.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "tests/session-control/ConferenceControl/ConferenceTestSupport.h"
#include "tests/session-control/ConferenceControl/ScriptedPeer.h"
#include "tests/support/PlayerLog.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TempRoot.h"
#include "tests/support/conference/RecordingIssuer.h"
#include "tests/support/rerireza/CommandTestSupport.h"
#include "tests/support/rerireza/LiveDomainTestSupport.h"

namespace pbc_conference_service_stop_test {

using conferencetest::ConferenceFeature;
using conferencetest::Delegate;
using conferencetest::RecordingIssuer;
using conferencetest::ReturnOf;
using conferencetest::ScriptedPeer;
using conferencetest::TestService;
using featuretest::LogLinesToCallLog;
using pmtest::CallLog;

const int kWaitMs = 30000;  // for events the test waits on; generous, the ARM run is emulated
const char kFeature[] = "PM_Feature_Desktop";
const char kSession[] = "PM_Feature_ConferenceInfo";
typedef MessageArg2<std::string, PMCommandHandler*> FeatureNameArgs;

// The session's channels: records which types the service looks up; it holds none.
class ChannelHub : public PMStreamHub {
 public:
  explicit ChannelHub(CallLog* log) : PMStreamHub(nullptr), log_(log) {}
  void Dispose() override {}
  PMStream* GetStream(PMStreamTypeFlag type) override {
    log_->Add("hub.GetStream:" + std::to_string(type));
    return nullptr;
  }
  void ReturnConnectedStream(PMStream*) override { log_->Add("hub.Return"); }
  void CloseAll() override {}

 private:
  CallLog* log_;
};

// A feature that says on which thread it is suspended or resumed, uses channels 4, 0x80 and 2, and
// runs a hook of the test when it is stopped.
class PlacedFeature : public ConferenceFeature {
 public:
  PlacedFeature(CallLog* log, const std::string& name, talk_base::Thread* service)
      : ConferenceFeature(log, name), log_(log), service_(service), main_(pthread_self()) {}
  void Suspend() override { Note("Suspend"); }
  void Resume() override { Note("Resume"); }
  void Suspend(int what) override { Note("Suspend:" + std::to_string(what)); }
  void Resume(int what) override { Note("Resume:" + std::to_string(what)); }
  uint32_t GetUsedStreamType() override { return 0x87; }
  bool Stop() override {
    if (on_stop)
      on_stop();
    return ConferenceFeature::Stop();
  }

  std::function<void()> on_stop;

 private:
  void Note(const std::string& call) {
    const char* where = talk_base::Thread::Current() == service_ ? "@service"
                        : pthread_equal(pthread_self(), main_)   ? "@main"
                                                                 : "@other";
    log_->Add(Name + "." + call + where);
  }
  CallLog* log_;
  talk_base::Thread* service_;
  pthread_t main_;
};

void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

PMDictionary Named(const std::string& name) {
  PMDictionary args;
  args["FeatureName"] = PMObj(name.c_str());
  return args;
}

// What a stop of the feature does here, in order: its channels (4, 0x80, 2) are closed, it is
// stopped, reported ended and deleted, its channels are handed back (the hub holds none, so each
// is only looked up), and check point 6 follows.
std::vector<std::string> Released() {
  const std::string name = kFeature;
  return {"hub.GetStream:4",
          "hub.GetStream:128",
          "hub.GetStream:2",
          name + ".Stop",
          "gui.FeatureStatus:" + name + ":1007:",
          name + ".deleted",
          "hub.GetStream:4",
          "hub.GetStream:128",
          "hub.GetStream:2",
          "checkpoint:6"};
}

class FeatureStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main_);
    system_.reset(new PMSystem(player_log_.path(), main_));
    ASSERT_TRUE(cmdtest::MakeCommandChannels(&send_, &fromService_, &receive_, &toService_, &hub_));
    ASSERT_TRUE(manager_.Init());
    CommandService* commands = nullptr;
    ASSERT_TRUE(manager_.AddStreamHub(&hub_, &commands));
    receive_->StartEvents();
    peer_.reset(new ScriptedPeer(fromService_.get(), toService_.get()));

    service_.reset(new TestService());
    session_ = new ConferenceFeature(&log_, kSession);
    session_->concurrent = true;
    ASSERT_TRUE(service_->Init(nullptr, session_, 0x80, nullptr, false));
    service_->SetGUIDelegate(&delegate_);
    service_->SetupStreamHub(&channels_);
    service_->SetServiceProvider("PMCom_CommandService", commands);
    ASSERT_TRUE(service_->Start());
    ASSERT_TRUE(featuretest::Flush(service_.get(), kWaitMs));
    log_.Take();
  }
  void TearDown() override {
    if (service_ && service_->started()) {
      PMPlaybackController* controller = service_.get();
      controller->Stop();
    }
    peer_->Stop();
    receive_->StopEvents();
    manager_.RemoveStreamHub(&hub_);
    service_.reset();
    system_.reset();
    PMSystem::ReleaseDefaultPMSystem();
    talk_base::ThreadManager::UnwrapCurrentThread();
  }

  // A feature of the table, published in the registry unless concurrent.
  PlacedFeature* AddFeature(bool concurrent = false) {
    PlacedFeature* feature = new PlacedFeature(&log_, kFeature, service_.get());
    feature->concurrent = concurrent;
    service_->AddFeature(feature);
    if (!concurrent) {
      EXPECT_TRUE(FacilityManager::GetFacilityManager()->RegisterFacility(kFeature, feature));
    }
    return feature;
  }
  // Runs the main thread's loop until |done| is set (bounded).
  bool PumpUntil(talk_base::Event* done) {
    return pmtest::PumpUntil(
        main_, [done] { return done->Wait(0); }, kWaitMs);
  }
  // Until every message posted to the service so far has been handled, serving the main thread.
  bool Settle() {
    struct Marker : public talk_base::MessageHandler {
      void OnMessage(talk_base::Message*) override { reached.Set(); }
      talk_base::Event reached{true, false};
    } marker;
    service_->Post(&marker);
    return PumpUntil(&marker.reached);
  }
  // A local command with |issuer| for the reply; true once it replied.
  bool Local(const std::string& command, const std::string& feature, RecordingIssuer* issuer) {
    PMDictionary args = Named(feature);
    if (!service_->Command(command, args, issuer))
      return false;
    return PumpUntil(&issuer->replied);
  }
  // "<name> <arguments>" of every command the peer received.
  std::vector<std::string> PeerLines() {
    std::vector<std::string> lines;
    for (const ScriptedPeer::Received& command : peer_->Commands())
      lines.push_back(command.name + " " + PMObj(command.args).ToStr());
    return lines;
  }
  size_t CheckPoints(const std::vector<std::string>& calls, int point) {
    return static_cast<size_t>(
        std::count(calls.begin(), calls.end(), "checkpoint:" + std::to_string(point)));
  }

  pmtest::TempRoot root_;
  pmtest::PlayerLog player_log_;  // outlives the facade
  pmtest::SilentLanFactory lan_;
  CallLog log_;
  Delegate delegate_{&log_};
  ChannelHub channels_{&log_};
  featuretest::CheckpointListener checkpoints_{&log_};
  talk_base::Thread* main_ = nullptr;
  std::unique_ptr<PMSystem> system_;
  PMCommandManager manager_;
  cmdtest::TestStreamHub hub_;
  std::unique_ptr<cmdtest::LoopbackStream> send_, fromService_, receive_, toService_;
  std::unique_ptr<ScriptedPeer> peer_;
  std::unique_ptr<TestService> service_;
  ConferenceFeature* session_ = nullptr;  // owned by the service
};

// ---- Stop.

// The peer hears of the stop before the feature stops (its Stop finds the command written);
// then the channels are closed, the feature stopped, withdrawn from the registry, reported 1007
// and deleted, its channels handed back; the caller hears 0 and check point 6 follows once. A
// name the registry no longer holds can be published again at once.
TEST_F(FeatureStopTest, ALocalStopTellsThePeerFirstThenReleasesTheFeature) {
  peer_->Start(nullptr);
  PlacedFeature* feature = AddFeature();
  std::atomic<bool> peerToldFirst{false};
  feature->on_stop = [this, &peerToldFirst] { peerToldFirst = peer_->WaitCommands(1, kWaitMs); };
  RecordingIssuer issuer;
  ASSERT_TRUE(Local("PM_PBC_CMD_StopFeature", kFeature, &issuer));
  ASSERT_TRUE(Settle());

  EXPECT_TRUE(peerToldFirst);
  EXPECT_EQ(std::vector<std::string>{"StopFeature {FeatureName: PM_Feature_Desktop}"}, PeerLines());
  // The peer is not asked for a return.
  EXPECT_EQ("", peer_->Get(0).returnName);
  const std::string name = kFeature;
  EXPECT_EQ(log_.Take(), Released());
  EXPECT_EQ(std::vector<std::string>{"PM_PBC_CMD_StopFeatureReturn {ErrorCode: 0}"},
            issuer.Lines());
  EXPECT_EQ(nullptr, service_->GetFeature(name));
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  EXPECT_EQ(nullptr, registry->GetFacility(name));
  ConferenceFeature again(nullptr, name);
  EXPECT_TRUE(registry->RegisterFacility(name, &again));
  registry->UnregisterFacility(name);
}

// A stop of a name that does not run (or a second stop) only tells the peer, answers 0 and
// reports its check point; a concurrent feature leaves the registry's entry of its name alone.
TEST_F(FeatureStopTest, EveryStopRepliesZeroAndPostsOneCheckPoint) {
  peer_->Start(nullptr);
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  ConferenceFeature published(nullptr, kFeature);
  ASSERT_TRUE(registry->RegisterFacility(kFeature, &published));
  AddFeature(true);
  const struct {
    const char* feature;
    std::vector<std::string> calls;
  } kRows[] = {
      {kFeature, Released()},
      {kFeature, {"checkpoint:6"}},
      {"PM_Feature_Unknown", {"checkpoint:6"}},
      {"", {"checkpoint:6"}},
  };
  size_t sent = 0;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.feature);
    RecordingIssuer issuer;
    ASSERT_TRUE(Local("PM_PBC_CMD_StopFeature", row.feature, &issuer));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(log_.Take(), row.calls);
    EXPECT_EQ(std::vector<std::string>{"PM_PBC_CMD_StopFeatureReturn {ErrorCode: 0}"},
              issuer.Lines());
    ASSERT_TRUE(peer_->WaitCommands(++sent, kWaitMs));
    EXPECT_EQ(std::string("StopFeature {FeatureName: ") + row.feature + "}", PeerLines().back());
  }
  EXPECT_EQ(static_cast<void*>(&published), registry->GetFacility(kFeature));
  registry->UnregisterFacility(kFeature);
}

// The session feature's stop closes its channels, stops it and ends the service; the caller
// still hears 0 and check point 6 is posted once, before the service's own end (8).
TEST_F(FeatureStopTest, StoppingTheSessionFeatureEndsTheService) {
  peer_->Start(nullptr);
  RecordingIssuer issuer;
  ASSERT_TRUE(Local("PM_PBC_CMD_StopFeature", kSession, &issuer));
  EXPECT_EQ(std::vector<std::string>{"PM_PBC_CMD_StopFeatureReturn {ErrorCode: 0}"},
            issuer.Lines());
  // The thread ends on its own; this only joins it.
  PMPlaybackController* controller = service_.get();
  controller->Stop();
  std::vector<std::string> calls = log_.Take();
  ASSERT_GE(calls.size(), 2u);
  // The session feature uses no channel of its own.
  EXPECT_EQ(std::string(kSession) + ".Stop", calls[0]);
  EXPECT_EQ("checkpoint:6", calls[1]);
  EXPECT_EQ(1u, CheckPoints(calls, 6));
  EXPECT_EQ(1u, CheckPoints(calls, 8));
  ASSERT_TRUE(peer_->WaitCommands(1, kWaitMs));
  EXPECT_EQ(std::vector<std::string>{"StopFeature {FeatureName: PM_Feature_ConferenceInfo}"},
            PeerLines());
}

// A feature of the table that reports its end from its own thread is stopped by name: the peer
// is told and the feature released, as a local stop does, with nobody to answer.
TEST_F(FeatureStopTest, AFeaturesEndStopsItThroughTheStop) {
  peer_->Start(nullptr);
  PlacedFeature* feature = AddFeature();
  std::thread component([&] { service_->OnFeatureStatusChanged(feature, 1007); });
  component.join();
  ASSERT_TRUE(Settle());
  const std::string name = kFeature;
  EXPECT_EQ(log_.Take(), Released());
  ASSERT_TRUE(peer_->WaitCommands(1, kWaitMs));
  EXPECT_EQ(std::vector<std::string>{"StopFeature {FeatureName: PM_Feature_Desktop}"}, PeerLines());
  EXPECT_EQ(nullptr, FacilityManager::GetFacilityManager()->GetFacility(name));
}

// ---- The hoster's side: the peer's suspend and resume (10, 11) run on the main thread, its
// audio calls (31, 32) on the service thread with the audio part; an unknown name does nothing.
// Nothing is sent to the peer.

TEST_F(FeatureStopTest, TheHosterSideOperationsRunWhereTheyBelong) {
  peer_->Start(nullptr);
  AddFeature(true);
  const std::string name = kFeature;
  const struct {
    uint32_t id;
    const char* feature;
    std::vector<std::string> calls;
  } kRows[] = {
      {PBCConferenceService::MSG_SETUP_CHANNEL_SUSPEND_FEATURE, kFeature, {name + ".Suspend@main"}},
      {PBCConferenceService::MSG_SETUP_CHANNEL_RESUME_FEATURE, kFeature, {name + ".Resume@main"}},
      {PBCConferenceService::MSG_SUSPEND_FEATURE_AUDIO, kFeature, {name + ".Suspend:0@service"}},
      {PBCConferenceService::MSG_RESUME_FEATURE_AUDIO, kFeature, {name + ".Resume:0@service"}},
      {PBCConferenceService::MSG_SETUP_CHANNEL_SUSPEND_FEATURE, "PM_Feature_Cam", {}},
      {PBCConferenceService::MSG_SETUP_CHANNEL_RESUME_FEATURE, "PM_Feature_Cam", {}},
      {PBCConferenceService::MSG_SUSPEND_FEATURE_AUDIO, "PM_Feature_Cam", {}},
      {PBCConferenceService::MSG_RESUME_FEATURE_AUDIO, "PM_Feature_Cam", {}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::to_string(row.id) + " " + row.feature);
    service_->Post(service_.get(), row.id, new MessageArg1<std::string>(row.feature));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(log_.Take(), row.calls);
  }
  EXPECT_TRUE(peer_->Commands().empty());
}

// ---- The local suspend and resume, and the audio variants, against the scripted peer.

// What the peer answers decides the reply and whether the main thread suspends or resumes here.
// A peer that does not answer within the bound (250 ms here) gives -1, like one that could not be
// asked.
TEST_F(FeatureStopTest, ALocalSuspendOrResumeFollowsThePeersAnswer) {
  const std::string name = kFeature;
  const struct {
    const char* command;
    int answer;  // 1: none
    const char* sent;
    const char* reply;
    std::vector<std::string> calls;
  } kRows[] = {
      {"PM_PBC_CMD_SuspendFeature",
       0,
       "HostSuspendFeature",
       "PM_PBC_CMD_SuspendFeatureReturn {ErrorCode: 0}",
       {name + ".Suspend@main"}},
      {"PM_PBC_CMD_ResumeFeature",
       0,
       "HostResumeFeature",
       "PM_PBC_CMD_ResumeFeatureReturn {ErrorCode: 0}",
       {name + ".Resume@main"}},
      {"PM_PBC_CMD_SuspendFeature",
       -3,
       "HostSuspendFeature",
       "PM_PBC_CMD_SuspendFeatureReturn {ErrorCode: -3}",
       {}},
      {"PM_PBC_CMD_ResumeFeature",
       -1,
       "HostResumeFeature",
       "PM_PBC_CMD_ResumeFeatureReturn {ErrorCode: -1}",
       {}},
      {"PM_PBC_CMD_SuspendFeature",
       1,
       "HostSuspendFeature",
       "PM_PBC_CMD_SuspendFeatureReturn {ErrorCode: -1}",
       {}},
      {"PM_PBC_CMD_ResumeFeature",
       1,
       "HostResumeFeature",
       "PM_PBC_CMD_ResumeFeatureReturn {ErrorCode: -1}",
       {}},
      // The audio variants with a caller wait too; nothing is suspended here.
      {"PM_PBC_CMD_SuspendFeatureAudio",
       0,
       "HostSuspendFeatureAudio",
       "PM_PBC_CMD_SuspendFeatureAudioReturn {ErrorCode: 0}",
       {}},
      {"PM_PBC_CMD_ResumeFeatureAudio",
       0,
       "HostResumeFeatureAudio",
       "PM_PBC_CMD_ResumeFeatureAudioReturn {ErrorCode: 0}",
       {}},
      {"PM_PBC_CMD_SuspendFeatureAudio",
       -2,
       "HostSuspendFeatureAudio",
       "PM_PBC_CMD_SuspendFeatureAudioReturn {ErrorCode: -2}",
       {}},
      {"PM_PBC_CMD_ResumeFeatureAudio",
       1,
       "HostResumeFeatureAudio",
       "PM_PBC_CMD_ResumeFeatureAudioReturn {ErrorCode: -1}",
       {}},
  };
  std::vector<int> answers;
  for (const auto& row : kRows)
    answers.push_back(row.answer);
  peer_->Start([&answers](ScriptedPeer& peer, size_t index) {
    if (index < answers.size() && answers[index] != 1)
      peer.Answer(index, ReturnOf(answers[index]));
  });
  PostSetting("PM_PBC_PeerReturn_TimeOut", PMObj(250));
  AddFeature(true);
  size_t sent = 0;
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.command) + " " + std::to_string(row.answer));
    RecordingIssuer issuer;
    ASSERT_TRUE(Local(row.command, kFeature, &issuer));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(std::vector<std::string>{row.reply}, issuer.Lines());
    EXPECT_EQ(log_.Take(), row.calls);
    ASSERT_TRUE(peer_->WaitCommands(++sent, kWaitMs));
    EXPECT_EQ(std::string(row.sent) + " {FeatureName: PM_Feature_Desktop}", PeerLines().back());
  }
  PostSetting("PM_PBC_PeerReturn_TimeOut", PMObj(20000));
  peer_->Stop();  // its script reads |answers|
}

// The peer accepts a suspend or resume of a feature that was stopped here while its return was
// awaited: the caller hears -5 (not the 0 of a suspend that happened) and no operation runs.
TEST_F(FeatureStopTest, AnAcceptedSuspendOfAFeatureStoppedMeanwhileRepliesMinusFive) {
  RecordingIssuer stopped;
  std::atomic<bool> stopReplied{false};
  peer_->Start([&](ScriptedPeer& peer, size_t index) {
    const std::string name = peer.Get(index).name;
    if (name != "HostSuspendFeature" && name != "HostResumeFeature")
      return;
    // A stop runs inside the wait and has ended before the peer accepts.
    PMDictionary args = Named(kFeature);
    if (service_->Command("PM_PBC_CMD_StopFeature", args, &stopped))
      stopReplied = stopped.replied.Wait(kWaitMs);
    peer.Answer(index, ReturnOf(0));
  });
  const struct {
    const char* command;
    const char* reply;
  } kRows[] = {{"PM_PBC_CMD_SuspendFeature", "PM_PBC_CMD_SuspendFeatureReturn {ErrorCode: -5}"},
               {"PM_PBC_CMD_ResumeFeature", "PM_PBC_CMD_ResumeFeatureReturn {ErrorCode: -5}"}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.command);
    stopReplied = false;
    AddFeature();
    RecordingIssuer issuer;
    ASSERT_TRUE(Local(row.command, kFeature, &issuer));
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(stopReplied);
    EXPECT_EQ(std::vector<std::string>{row.reply}, issuer.Lines());
    EXPECT_EQ(log_.Take(), Released());
  }
  peer_->Stop();  // its script uses |stopped| and |stopReplied|
}

// A suspend that cannot be sent answers -1 and runs nothing here (the broken channel then ends
// the session).
TEST_F(FeatureStopTest, ASuspendThatCannotBeSentRepliesMinusOne) {
  peer_->Start(nullptr);
  AddFeature(true);
  send_->Close();
  RecordingIssuer issuer;
  ASSERT_TRUE(Local("PM_PBC_CMD_SuspendFeature", kFeature, &issuer));
  EXPECT_EQ(std::vector<std::string>{"PM_PBC_CMD_SuspendFeatureReturn {ErrorCode: -1}"},
            issuer.Lines());
  PMPlaybackController* controller = service_.get();
  controller->Stop();
  const std::vector<std::string> calls = log_.Take();
  EXPECT_EQ(calls.end(),
            std::find(calls.begin(), calls.end(), std::string(kFeature) + ".Suspend@main"));
}

// Without a caller the audio command goes out asking for no return, and nothing waits for one.
TEST_F(FeatureStopTest, AnAudioSuspendWithoutACallerSendsAndDoesNotWait) {
  peer_->Start(nullptr);
  AddFeature(true);
  LogLinesToCallLog lines(&log_, {"In. check semphore"});
  for (uint32_t id : {PBCConferenceService::MSG_HOST_SUSPEND_FEATURE_AUDIO,
                      PBCConferenceService::MSG_HOST_RESUME_FEATURE_AUDIO}) {
    service_->Post(service_.get(), id, new FeatureNameArgs(kFeature, nullptr));
  }
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(peer_->WaitCommands(2, kWaitMs));
  EXPECT_EQ(PeerLines(),
            (std::vector<std::string>{"HostSuspendFeatureAudio {FeatureName: PM_Feature_Desktop}",
                                      "HostResumeFeatureAudio {FeatureName: PM_Feature_Desktop}"}));
  EXPECT_EQ("", peer_->Get(0).returnName);
  EXPECT_EQ("", peer_->Get(1).returnName);
  // No wait began, and nothing happened here.
  EXPECT_TRUE(log_.Take().empty());
}

// ---- Without a command service nothing can be asked of the peer: every local operation that
// asks answers -1 and runs nothing.

class NoPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.reset(new TestService());
    ConferenceFeature* session = new ConferenceFeature(nullptr, kSession);
    session->concurrent = true;
    ASSERT_TRUE(service_->Init(nullptr, session, 0x80, nullptr, false));
    ASSERT_TRUE(service_->WrapCurrent());
  }
  void TearDown() override {
    service_->UnwrapCurrent();
    service_.reset();
  }
  CallLog log_;
  std::unique_ptr<TestService> service_;
};

TEST_F(NoPeerTest, LocalOperationsReplyMinusOne) {
  featuretest::CheckpointListener checkpoints(&log_);
  ConferenceFeature* feature = new ConferenceFeature(&log_, kFeature);
  feature->concurrent = true;
  service_->AddFeature(feature);
  const struct {
    const char* command;
    const char* reply;
  } kRows[] = {
      {"PM_PBC_CMD_SuspendFeature", "PM_PBC_CMD_SuspendFeatureReturn {ErrorCode: -1}"},
      {"PM_PBC_CMD_ResumeFeature", "PM_PBC_CMD_ResumeFeatureReturn {ErrorCode: -1}"},
      {"PM_PBC_CMD_SuspendFeatureAudio", "PM_PBC_CMD_SuspendFeatureAudioReturn {ErrorCode: -1}"},
      {"PM_PBC_CMD_ResumeFeatureAudio", "PM_PBC_CMD_ResumeFeatureAudioReturn {ErrorCode: -1}"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.command);
    RecordingIssuer issuer;
    PMDictionary args = Named(kFeature);
    ASSERT_TRUE(service_->Command(row.command, args, &issuer));
    service_->ProcessMessages(0);
    EXPECT_EQ(std::vector<std::string>{row.reply}, issuer.Lines());
    EXPECT_TRUE(log_.Take().empty());
  }
  // The stop still works locally.
  RecordingIssuer issuer;
  PMDictionary args = Named(kFeature);
  ASSERT_TRUE(service_->Command("PM_PBC_CMD_StopFeature", args, &issuer));
  service_->ProcessMessages(0);
  EXPECT_EQ(std::vector<std::string>{"PM_PBC_CMD_StopFeatureReturn {ErrorCode: 0}"},
            issuer.Lines());
  EXPECT_EQ(log_.Take(),
            (std::vector<std::string>{std::string(kFeature) + ".Stop",
                                      std::string(kFeature) + ".deleted", "checkpoint:6"}));
}

}  // namespace pbc_conference_service_stop_test
