// The feature starts between two real conference services over real channels on 127.0.0.1: the
// local starts of the session's client and host against a peer scripted by plain command
// handlers on the far command service (answering as the peer's own start handlers do, which
// enter a feature and post its start), and the starts the peer asked for, with their failures
// and a stop that deletes the feature while its start waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMSystem.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMOperationManager.h"
#include "common/PMPropertySheet.h"
#include "tests/session-control/ConferenceControl/ConferenceTestSupport.h"
#include "tests/support/conference/ConferencePair.h"
#include "tests/support/conference/RecordingIssuer.h"
#include "tests/support/time/FakeTick.h"

namespace pbc_conference_service_starts_test {

using conferencepair::ConferencePair;
using conferencepair::kRecordingFeatureName;
using conferencepair::kWaitMs;
using conferencepair::LogLineWatch;
using conferencepair::PairService;
using conferencepair::RecordingConferenceFeature;
using conferencepair::ServiceTask;
using conferencetest::RecordingIssuer;

PMDictionary Values(std::initializer_list<std::pair<const std::string, PMObj>> entries) {
  PMDictionary values;
  for (const auto& entry : entries)
    values[entry.first] = entry.second;
  return values;
}

std::string Str(const PMDictionary& values) {
  return PMObj(values).ToStr();
}

// A peer command as the far side serves it in the test: registered last on the far command
// service (so it answers instead of the far service), it records each command's arguments,
// runs the test's action on the far service's thread and answers |answer|. A silent one holds
// its answer until Release and then answers late; a mute one never answers.
class ScriptedCommand : public PMCommandHandler {
 public:
  ScriptedCommand(CommandService* service, const std::string& name)
      : service_(service), name_(name) {
    service_->AddCommandHandler(name_, this, true);
  }
  ~ScriptedCommand() {
    Release();
    service_->RemoveCommandHandler(name_, this, true);
  }
  void OnCommand(const std::string&, PMDictionary* args, PMDictionary* result) override {
    PMDictionary copy = args ? *args : PMDictionary();
    copy.erase("EventCallName");
    copy.erase("FromCMDService");
    std::function<void()> action;
    PMDictionary reply;
    bool mute = false;
    bool hold = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(copy);
      action = action_;
      reply = answer;
      mute = this->mute;
      hold = silent;
    }
    received_.Set();
    if (action)
      action();
    if (hold)
      released_.Wait(kWaitMs);
    if (mute)
      throw std::runtime_error("no answer");
    if (result)
      *result = reply;
  }
  void OnCommandError(const std::string&, int32_t) override {}

  void SetAction(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    action_ = std::move(action);
  }
  std::vector<PMDictionary> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool WaitReceived() { return received_.Wait(kWaitMs); }
  void Release() { released_.Set(); }

  PMDictionary answer;  // set before the command is sent
  bool silent = false;
  bool mute = false;

 private:
  CommandService* service_;
  const std::string name_;
  std::mutex mutex_;
  std::vector<PMDictionary> calls_;  // guarded by mutex_
  std::function<void()> action_;     // guarded by mutex_
  talk_base::Event received_{false, false};
  talk_base::Event released_{true, false};
};

RecordingConferenceFeature* NewRecordingFeature() {
  return static_cast<RecordingConferenceFeature*>(static_cast<RERirezaFeature*>(
      FacilityManager::GetFacilityManager()->CreateFacility(kRecordingFeatureName)));
}

class StartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pair_.Make(&error)) << error;
    pair_.host()->SetGUIDelegate(&host_gui_);
    pair_.client()->SetGUIDelegate(&client_gui_);
  }

  // Test's thread: the local "PM_PBC_CMD_StartFeature" on |service|; the reply's values.
  std::string Start(PairService* service, PMDictionary args) {
    RecordingIssuer issuer;
    if (!service->Command("PM_PBC_CMD_StartFeature", args, &issuer))
      return "not posted";
    if (!issuer.replied.Wait(kWaitMs))
      return "no reply";
    std::vector<RecordingIssuer::Reply> replies = issuer.Replies();
    EXPECT_EQ(1u, replies.size());
    EXPECT_EQ("PM_PBC_CMD_StartFeatureReturn", replies[0].name);
    return Str(replies[0].values);
  }

  // The peer's own start handlers: make the feature, enter it and post |message| with it (on
  // the far service's thread, which runs the handler).
  std::function<void()> PeerEntersAndPosts(PairService* peer, uint32_t message) {
    return [peer, message] {
      RERirezaFeature* feature = NewRecordingFeature();
      peer->EnterFeatureForTest(kRecordingFeatureName, feature);
      peer->talk_base::Thread::Post(
          peer, message,
          new MessageArg2<std::string, RERirezaFeature*>(kRecordingFeatureName, feature));
    };
  }

  void Drop(PairService* service) {
    ASSERT_TRUE(ConferencePair::RunOn(
        service, [service] { EXPECT_TRUE(service->DropFeatureForTest(kRecordingFeatureName)); }));
  }

  RecordingConferenceFeature* Held(PairService* service) {
    return static_cast<RecordingConferenceFeature*>(service->GetFeature(kRecordingFeatureName));
  }

  // The delegates outlive the services, which report their end to them.
  pmtest::CallLog gui_log_;
  conferencetest::Delegate host_gui_{&gui_log_};
  conferencetest::Delegate client_gui_{&gui_log_};
  ConferencePair pair_;
};

const PMDictionary kStartRecording = Values({{"FeatureName", PMObj(kRecordingFeatureName)}});

// The client's local start asks the peer to host: refused starts pass the peer's code on, and
// an accepted one opens the channels while the peer's host accepts them, restarts both sides
// and holds the feature, which a second start then finds running.
TEST_F(StartsTest, TheClientsStartRepliesAsThePeerAndItsOwnStateSay) {
  ScriptedCommand peer(pair_.host_commands(), "StartFeature");
  pair_.features()->support_options = 0x0F;
  const PMDictionary accepted = Values({{"ErrorCode", PMObj(0)},
                                        {"Requirement", PMObj(0u)},
                                        {"Options", PMObj(0x3u)},
                                        {"VideoWidth", PMObj(800u)},
                                        {"VideoHeight", PMObj(600u)}});
  const struct Row {
    const char* what;
    PMDictionary args;
    PMDictionary answer;
    bool peerHosts;  // the peer enters its feature and accepts the channels
    const char* reply;
    size_t sent;  // commands the peer has had after the row
  } kRows[] = {
      {"unknown name", Values({{"FeatureName", PMObj("PM_Feature_Nope")}}), PMDictionary(), false,
       "{ErrorCode: -1}", 0},
      {"refused with 7", kStartRecording, Values({{"ErrorCode", PMObj(7)}}), false,
       "{ErrorCode: 7}", 1},
      {"refused with -6", kStartRecording, Values({{"ErrorCode", PMObj(-6)}}), false,
       "{ErrorCode: -6}", 2},
      {"accepted", kStartRecording, accepted, true, "{ErrorCode: 0}", 3},
      {"running", kStartRecording, accepted, false, "{ErrorCode: -1}", 3},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    peer.answer = row.answer;
    peer.SetAction(
        row.peerHosts
            ? PeerEntersAndPosts(pair_.host(), PBCConferenceService::MSG_HOST_CHANNEL_START_FEATURE)
            : std::function<void()>());
    LogLineWatch hosted("done: Restart_Feature_Hoster");
    EXPECT_EQ(row.reply, Start(pair_.client(), row.args));
    if (row.peerHosts) {
      EXPECT_TRUE(hosted.Wait());
    }
    EXPECT_EQ(row.sent, peer.Calls().size());
  }
  // What the client sent: its feature's values and the default resolution flags.
  ASSERT_EQ(3u, peer.Calls().size());
  EXPECT_EQ(
      "{FeatureName: PM_Feature_TestRecording, HostResolution: true, Options: 15, "
      "Requirement: 0, TxResolution: false, VideoHeight: 0, VideoWidth: 0}",
      Str(peer.Calls()[0]));

  // Both sides hold the feature, restarted on the main thread, each told the set 0x87.
  RecordingConferenceFeature* joiner = Held(pair_.client());
  RecordingConferenceFeature* hoster = Held(pair_.host());
  ASSERT_NE(nullptr, joiner);
  ASSERT_NE(nullptr, hoster);
  EXPECT_EQ(pair_.main_thread(), joiner->restart_thread.load());
  EXPECT_EQ(pair_.main_thread(), hoster->restart_thread.load());
  EXPECT_EQ(std::vector<unsigned int>{0x87}, joiner->done());
  EXPECT_EQ(std::vector<unsigned int>{0x87}, hoster->done());
  EXPECT_EQ(3u, joiner->Options);
  EXPECT_EQ(800u, joiner->BulletinBoard.VideoWidth);
  EXPECT_EQ(600u, joiner->BulletinBoard.VideoHeight);
  // Every refused feature was deleted: only the two held ones live.
  size_t deleted = 0;
  for (const std::string& line : pair_.log()->Take())
    deleted += line == std::string(kRecordingFeatureName) + ".deleted";
  EXPECT_EQ(2u, deleted);
}

// The host's local start asks the peer (the session's client) to host: -4 for a running name
// or a published instance of a non-concurrent feature, -3 for an unknown name, -1 for any
// refusal; on success the reply carries the returned size while the feature keeps the one it
// asked for when the peer's "TxResolution" is false.
TEST_F(StartsTest, TheHostsStartRepliesAsThePeerAndItsOwnStateSay) {
  ScriptedCommand peer(pair_.client_commands(), "HostStartFeature");
  const PMDictionary accepted = Values({{"ErrorCode", PMObj(0)},
                                        {"Requirement", PMObj(0u)},
                                        {"Options", PMObj(0x5u)},
                                        {"VideoWidth", PMObj(1920u)},
                                        {"VideoHeight", PMObj(1080u)},
                                        {"TxResolution", PMObj(false)}});
  PMDictionary sized = kStartRecording;
  sized["Width"] = PMObj(640u);
  sized["Height"] = PMObj(480u);
  sized["DisplayMode"] = PMObj(2u);
  sized["DisplayID"] = PMObj(9u);
  int published = 0;
  const struct Row {
    const char* what;
    PMDictionary args;
    PMDictionary answer;
    bool peerHosts;
    bool publish;  // another instance is published under the name meanwhile
    const char* reply;
    size_t sent;
  } kRows[] = {
      {"unknown name", Values({{"FeatureName", PMObj("PM_Feature_Nope")}}), PMDictionary(), false,
       false, "{ErrorCode: -3}", 0},
      {"published elsewhere", kStartRecording, accepted, false, true, "{ErrorCode: -4}", 0},
      {"refused with 7", kStartRecording, Values({{"ErrorCode", PMObj(7)}}), false, false,
       "{ErrorCode: -1}", 1},
      {"accepted", sized, accepted, true, false,
       "{ErrorCode: 0, VideoHeight: 1080, VideoWidth: 1920}", 2},
      {"running", kStartRecording, accepted, false, false, "{ErrorCode: -4}", 2},
  };
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    peer.answer = row.answer;
    peer.SetAction(row.peerHosts
                       ? PeerEntersAndPosts(pair_.client(),
                                            PBCConferenceService::MSG_SETUP_CHANNEL_START_FEATURE)
                       : std::function<void()>());
    if (row.publish) {
      ASSERT_TRUE(registry->RegisterFacility(kRecordingFeatureName, &published));
    }
    LogLineWatch hosted("done: Restart_Feature_Hoster");
    EXPECT_EQ(row.reply, Start(pair_.host(), row.args));
    if (row.peerHosts) {
      EXPECT_TRUE(hosted.Wait());
    }
    if (row.publish)
      registry->UnregisterFacility(kRecordingFeatureName);
    EXPECT_EQ(row.sent, peer.Calls().size());
  }
  ASSERT_EQ(2u, peer.Calls().size());
  EXPECT_EQ(
      "{DisplayMode: 2, DisplayViewID: 9, FeatureName: PM_Feature_TestRecording, "
      "HostResolution: true, Options: 0, Requirement: 0, TxResolution: false, VideoHeight: 480, "
      "VideoWidth: 640}",
      Str(peer.Calls()[1]));
  RecordingConferenceFeature* joiner = Held(pair_.host());
  RecordingConferenceFeature* hoster = Held(pair_.client());
  ASSERT_NE(nullptr, joiner);
  ASSERT_NE(nullptr, hoster);
  EXPECT_EQ(640u, joiner->BulletinBoard.VideoWidth);
  EXPECT_EQ(480u, joiner->BulletinBoard.VideoHeight);
  EXPECT_EQ(5u, joiner->Options);
  EXPECT_EQ(std::vector<unsigned int>{0x87}, joiner->done());
  EXPECT_EQ(std::vector<unsigned int>{0x87}, hoster->done());
  EXPECT_EQ(pair_.main_thread(), joiner->restart_thread.load());
  // The non-concurrent feature is published while it runs.
  EXPECT_EQ(static_cast<void*>(static_cast<RERirezaFeature*>(joiner)),
            registry->GetFacility(kRecordingFeatureName));
}

// The display keys go out only with a display mode, and the display properties are set unless
// the mode is 0xFFFFFFFF, or when the returned options carry 0x4000. The feature needs no
// channels, so each start completes at once and is dropped again.
TEST_F(StartsTest, DisplayModeIsSentAndSetAsTheModeAndTheReturnedOptionsSay) {
  pair_.features()->needs = 0;
  ScriptedCommand peer(pair_.client_commands(), "HostStartFeature");
  const uint32_t kNone = 0xFFFFFFFF;
  const struct Row {
    uint32_t mode;
    uint32_t returnedOptions;
    bool sent;
    bool set;
  } kRows[] = {
      {0, 0, false, true},          // no mode: nothing sent, the properties still set (to 0)
      {3, 0, true, true},           // a mode: sent and set
      {kNone, 0, true, false},      // "none": sent, not set
      {kNone, 0x4000, true, true},  // "none" with the display option: set
  };
  PMPropertySheet* sheet = pair_.host()->GetBulletinBoard()->PropertySheet;
  ASSERT_NE(nullptr, sheet);
  uint32_t view = 20;
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::to_string(row.mode) + " " + std::to_string(row.returnedOptions));
    ++view;
    sheet->SetProperty("PM_Display_Mode", PMObj(77u));
    sheet->SetProperty("PM_Display_DisplayViewID", PMObj(77u));
    peer.answer = Values({{"ErrorCode", PMObj(0)}, {"Options", PMObj(row.returnedOptions)}});
    PMDictionary args = kStartRecording;
    args["DisplayMode"] = PMObj(row.mode);
    args["DisplayID"] = PMObj(view);
    EXPECT_EQ("{ErrorCode: 0, VideoHeight: 0, VideoWidth: 0}", Start(pair_.host(), args));
    const PMDictionary sent = peer.Calls().back();
    EXPECT_EQ(row.sent, sent.count("DisplayMode") == 1);
    EXPECT_EQ(row.sent, sent.count("DisplayViewID") == 1);
    if (row.sent) {
      EXPECT_EQ(row.mode, static_cast<unsigned int>(sent.at("DisplayMode")));
      EXPECT_EQ(view, static_cast<unsigned int>(sent.at("DisplayViewID")));
    }
    PMObj mode, id;
    ASSERT_TRUE(sheet->GetProperty("PM_Display_Mode", mode));
    ASSERT_TRUE(sheet->GetProperty("PM_Display_DisplayViewID", id));
    EXPECT_EQ(row.set ? row.mode : 77u, static_cast<unsigned int>(mode));
    EXPECT_EQ(row.set ? view : 77u, static_cast<unsigned int>(id));
    Drop(pair_.host());
  }
}

// The log lines of the service that carry |marker|, from the marker to the line's end, while it
// lives (lines come whole under the logging lock, from any thread).
class MarkedLines : private std::streambuf {
 public:
  explicit MarkedLines(const std::string& marker) : marker_(marker), stream_(this) {
    talk_base::LogMessage::AddLogToStream(&stream_, talk_base::LS_INFO);
  }
  ~MarkedLines() override { talk_base::LogMessage::RemoveLogToStream(&stream_); }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }

 private:
  int overflow(int c) override {
    if (c == EOF)
      return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (c != '\n') {
      line_.push_back(static_cast<char>(c));
      return c;
    }
    const size_t at = line_.find(marker_);
    if (at != std::string::npos)
      lines_.push_back(line_.substr(at));
    line_.clear();
    return c;
  }

  const std::string marker_;
  std::ostream stream_;
  std::mutex mutex_;
  std::string line_;                // guarded by mutex_
  std::vector<std::string> lines_;  // guarded by mutex_
};

// The host's start logs the options the peer returned, in hexadecimal, once it accepted; a
// refused start logs none.
TEST_F(StartsTest, TheHostsStartLogsTheReturnedOptionsInHex) {
  pair_.features()->needs = 0;
  ScriptedCommand peer(pair_.client_commands(), "HostStartFeature");
  const struct Row {
    PMDictionary answer;
    const char* reply;
    std::vector<std::string> logged;
  } kRows[] = {
      {Values({{"ErrorCode", PMObj(0)}, {"Options", PMObj(0x5u)}}),
       "{ErrorCode: 0, VideoHeight: 0, VideoWidth: 0}",
       {"ResponseOptions:5"}},
      {Values({{"ErrorCode", PMObj(0)}, {"Options", PMObj(0x4A3Cu)}}),
       "{ErrorCode: 0, VideoHeight: 0, VideoWidth: 0}",
       {"ResponseOptions:4a3c"}},
      {Values({{"ErrorCode", PMObj(0)}, {"Options", PMObj(0xFFFFFFFFu)}}),
       "{ErrorCode: 0, VideoHeight: 0, VideoWidth: 0}",
       {"ResponseOptions:ffffffff"}},
      // No options returned: they count as 0.
      {Values({{"ErrorCode", PMObj(0)}}),
       "{ErrorCode: 0, VideoHeight: 0, VideoWidth: 0}",
       {"ResponseOptions:0"}},
      {Values({{"ErrorCode", PMObj(7)}, {"Options", PMObj(0x5u)}}), "{ErrorCode: -1}", {}},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.reply);
    peer.answer = row.answer;
    MarkedLines lines("ResponseOptions:");
    EXPECT_EQ(row.reply, Start(pair_.host(), kStartRecording));
    EXPECT_EQ(row.logged, lines.Take());
    if (Held(pair_.host()))
      Drop(pair_.host());
  }
}

// A peer that does not answer: after the bound (on the injected clock) both local starts reply
// -6, and the withdrawn command's late return reaches nobody (a freed return slot would be
// called: ASan). A command that is never answered at all ends the same way.
TEST_F(StartsTest, APeerThatDoesNotAnswerGivesMinusSixAfterTheBound) {
  const struct Row {
    bool host;
    bool late;  // answers after the bound, else never
  } kRows[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.host ? "host" : "client") + (row.late ? " late" : " never"));
    PairService* starter = row.host ? pair_.host() : pair_.client();
    ScriptedCommand peer(row.host ? pair_.client_commands() : pair_.host_commands(),
                         row.host ? "HostStartFeature" : "StartFeature");
    peer.answer = Values({{"ErrorCode", PMObj(0)}});
    peer.silent = row.late;
    peer.mute = !row.late;
    pmtest::ScopedFakeTick tick;
    LogLineWatch waiting("In. check semphore, time-out:20000");
    RecordingIssuer issuer;
    PMDictionary args = kStartRecording;
    ASSERT_TRUE(starter->Command("PM_PBC_CMD_StartFeature", args, &issuer));
    ASSERT_TRUE(waiting.Wait());
    ASSERT_TRUE(peer.WaitReceived());
    EXPECT_FALSE(issuer.replied.Wait(200));
    tick.Advance(20000);
    ASSERT_TRUE(issuer.replied.Wait(kWaitMs));
    EXPECT_EQ(std::vector<std::string>{"PM_PBC_CMD_StartFeatureReturn {ErrorCode: -6}"},
              issuer.Lines());
    peer.Release();
    // Once the far service has run a task queued behind the late return's handler, the
    // return has been written; a round on the starter then lets it arrive and be dropped.
    ASSERT_TRUE(ConferencePair::RunOn(row.host ? pair_.client() : pair_.host(), [] {}));
    ASSERT_TRUE(ConferencePair::RunOn(starter, [] {}));
    EXPECT_EQ(nullptr, starter->GetFeature(kRecordingFeatureName));
    EXPECT_EQ(1u, issuer.Lines().size());
  }
}

// A start the peer asked for that fails after the peer was answered success is undone here
// (out of the table, the delegate told 1004, the feature deleted, its channels closed and handed
// back) and the peer is sent "StopFeature" for it, so that its own half stops too. Rows: the
// channels cannot be opened (the peer accepts none), and the restart fails, with no channels
// and with channels the peer accepted.
TEST_F(StartsTest, AFailedPeerRequestedStartIsUndoneAndThePeerIsToldToStop) {
  ScriptedCommand stop(pair_.host_commands(), "StopFeature");
  const struct Row {
    const char* what;
    unsigned int needs;
    bool restart;
    bool peerAccepts;
  } kRows[] = {{"channels refused", 0x887, true, false},
               {"restart failed", 0, false, false},
               {"restart failed with channels", 0x887, false, true}};
  size_t stops = 0;
  PairService* client = pair_.client();
  PairService* host = pair_.host();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    pair_.features()->needs = row.needs;
    pair_.features()->restart_result = row.restart;
    pair_.log()->Take();  // the last row's half went
    // The peer's half, accepting the channels for a feature of its own.
    std::unique_ptr<RecordingConferenceFeature> half(NewRecordingFeature());
    RERirezaFeature* halfFeature = half.get();
    std::unique_ptr<ServiceTask> accepting;
    if (row.peerAccepts) {
      LogLineWatch waiting("Waiting for channels connected!");
      accepting.reset(new ServiceTask(host, [host, halfFeature] {
        host->SignalChannelSetupStart.connect(halfFeature, &RERirezaFeature::OnChannelSetupStart);
        host->SignalChannelSetupDone.connect(halfFeature, &RERirezaFeature::OnChannelSetupDone);
        EXPECT_TRUE(host->NewHostChannels(0));
        host->SignalChannelSetupStart.disconnect_all();
        host->SignalChannelSetupDone.disconnect_all();
      }));
      ASSERT_TRUE(waiting.Wait());
    }
    ASSERT_TRUE(ConferencePair::RunOn(client, [this, client] {
      PeerEntersAndPosts(client, PBCConferenceService::MSG_SETUP_CHANNEL_START_FEATURE)();
    }));
    ASSERT_TRUE(stop.WaitReceived());
    ++stops;
    ASSERT_EQ(stops, stop.Calls().size());
    EXPECT_EQ("{FeatureName: PM_Feature_TestRecording}", Str(stop.Calls().back()));
    EXPECT_EQ(nullptr, client->GetFeature(kRecordingFeatureName));
    const std::vector<std::string> gui = gui_log_.Take();
    EXPECT_EQ(1, std::count(gui.begin(), gui.end(),
                            std::string("gui.FeatureStatus:PM_Feature_TestRecording:1004:")));
    // The peer's half (accepting on the host's thread) logs beside it, and lives on.
    const std::vector<std::string> calls = pair_.log()->Take();
    EXPECT_EQ(
        1, std::count(calls.begin(), calls.end(), std::string(kRecordingFeatureName) + ".deleted"));
    for (PMStreamTypeFlag type : {4u, 0x80u, 2u})
      EXPECT_EQ(nullptr, pair_.client_hub()->GetStream(type)) << type;
    if (accepting) {
      ASSERT_TRUE(accepting->Wait());
      EXPECT_EQ(std::vector<unsigned int>{0x87}, half->done());
      ASSERT_TRUE(ConferencePair::RunOn(host, [host, halfFeature] {
        host->CloseStreams(halfFeature->GetUsedStreamType());
        host->ReturnStreams(halfFeature->GetUsedStreamType());
      }));
    }
  }
}

// Without "GUIThreadExecutor" no restart runs, and every start counts that as a failure: the
// local starts reply -1, and a start the peer asked for is undone and the peer told to stop.
TEST_F(StartsTest, WithoutTheMainThreadsExecutorEveryStartFails) {
  pair_.features()->needs = 0;
  ScriptedCommand hostStart(pair_.client_commands(), "HostStartFeature");
  ScriptedCommand clientStart(pair_.host_commands(), "StartFeature");
  hostStart.answer = Values({{"ErrorCode", PMObj(0)}});
  clientStart.answer = Values({{"ErrorCode", PMObj(0)}});
  ScriptedCommand hostStop(pair_.host_commands(), "StopFeature");
  ScriptedCommand clientStop(pair_.client_commands(), "StopFeature");
  PMOperationExecutor* executor = pair_.system();
  PMOperationManager* operations = PMOperationManager::GetOperationManager();
  operations->UnregisterExecutor("GUIThreadExecutor", executor);

  EXPECT_EQ("{ErrorCode: -1}", Start(pair_.client(), kStartRecording));
  EXPECT_EQ("{ErrorCode: -1}", Start(pair_.host(), kStartRecording));
  EXPECT_EQ(nullptr, pair_.client()->GetFeature(kRecordingFeatureName));
  EXPECT_EQ(nullptr, pair_.host()->GetFeature(kRecordingFeatureName));
  EXPECT_EQ(nullptr, FacilityManager::GetFacilityManager()->GetFacility(kRecordingFeatureName));

  const struct Row {
    PairService* side;
    uint32_t message;
    ScriptedCommand* peerStop;
  } kRows[] = {
      {pair_.client(), PBCConferenceService::MSG_SETUP_CHANNEL_START_FEATURE, &hostStop},
      {pair_.host(), PBCConferenceService::MSG_HOST_CHANNEL_START_FEATURE, &clientStop},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.message);
    PairService* side = row.side;
    gui_log_.Take();
    ASSERT_TRUE(ConferencePair::RunOn(
        side, [this, side, &row] { PeerEntersAndPosts(side, row.message)(); }));
    ASSERT_TRUE(row.peerStop->WaitReceived());
    EXPECT_EQ("{FeatureName: PM_Feature_TestRecording}", Str(row.peerStop->Calls().back()));
    EXPECT_EQ(nullptr, side->GetFeature(kRecordingFeatureName));
    EXPECT_EQ(std::vector<std::string>{"gui.FeatureStatus:PM_Feature_TestRecording:1004:"},
              gui_log_.Take());
  }
  for (const std::string& line : pair_.log()->Take())
    EXPECT_EQ(std::string::npos, line.find("Restart")) << line;
  operations->RegisterExecutor("GUIThreadExecutor", executor);
}

// A stop that deletes the feature while its start pumps (the client's 1000 ms pump, the host's
// acceptance wait) ends the start without touching the feature (ASan) and hands back only the
// channels the start obtained; the peer is not sent anything by the start.
TEST_F(StartsTest, AStartWhoseFeatureIsStoppedUnderItsPumpEndsCleanly) {
  ScriptedCommand stop(pair_.host_commands(), "StopFeature");
  ScriptedCommand clientStop(pair_.client_commands(), "StopFeature");
  for (bool clientSide : {true, false}) {
    SCOPED_TRACE(clientSide ? "client pump" : "host acceptance wait");
    PairService* starter = clientSide ? pair_.client() : pair_.host();
    PairService* other = clientSide ? pair_.host() : pair_.client();
    // The other side's half of the feature: it accepts or opens the channels for its own
    // recording feature, so the start's set-up succeeds after the stop.
    std::unique_ptr<RecordingConferenceFeature> half(NewRecordingFeature());
    RERirezaFeature* halfFeature = half.get();
    bool halfResult = false;
    LogLineWatch waiting("Waiting for channels connected!");
    std::unique_ptr<ServiceTask> otherTask;
    auto runHalf = [other, halfFeature, &halfResult, clientSide] {
      other->SignalChannelSetupStart.connect(halfFeature, &RERirezaFeature::OnChannelSetupStart);
      other->SignalChannelSetupDone.connect(halfFeature, &RERirezaFeature::OnChannelSetupDone);
      halfResult = clientSide ? other->NewHostChannels(0) : other->SetupNewChannels(0);
      other->SignalChannelSetupStart.disconnect_all();
      other->SignalChannelSetupDone.disconnect_all();
    };
    if (clientSide) {
      otherTask.reset(new ServiceTask(other, runHalf));
      ASSERT_TRUE(waiting.Wait());
    }
    // The start and, queued behind it, the stop that its pump dispatches.
    LogLineWatch ended("Start of PM_Feature_TestRecording ends:");
    RecordingConferenceFeature* feature = NewRecordingFeature();
    starter->EnterFeatureForTest(kRecordingFeatureName, feature);
    starter->talk_base::Thread::Post(
        starter,
        clientSide ? PBCConferenceService::MSG_SETUP_CHANNEL_START_FEATURE
                   : PBCConferenceService::MSG_HOST_CHANNEL_START_FEATURE,
        new MessageArg2<std::string, RERirezaFeature*>(kRecordingFeatureName, feature));
    bool dropped = false;
    ServiceTask dropTask(starter, [starter, &dropped] {
      dropped = starter->DropFeatureForTest(kRecordingFeatureName);
    });
    if (!clientSide) {
      ASSERT_TRUE(waiting.Wait());
      otherTask.reset(new ServiceTask(other, runHalf));
    }
    ASSERT_TRUE(dropTask.Wait());
    ASSERT_TRUE(otherTask->Wait());
    // The start itself may still wait for its wake-up after the last channel came; it logs its
    // end after handing its channels back.
    ASSERT_TRUE(ended.Wait());
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(halfResult);
    EXPECT_EQ(nullptr, starter->GetFeature(kRecordingFeatureName));
    // The channels the start obtained are handed back; nothing restarted, nothing sent.
    PMLanStreamHub* hub = clientSide ? pair_.client_hub() : pair_.host_hub();
    for (PMStreamTypeFlag type : {4u, 0x80u, 2u})
      EXPECT_EQ(nullptr, hub->GetStream(type)) << type;
    for (const std::string& line : pair_.log()->Take())
      EXPECT_EQ(std::string::npos, line.find("Restart")) << line;
    EXPECT_TRUE(stop.Calls().empty());
    EXPECT_TRUE(clientStop.Calls().empty());
    // The other half's channels go too, so that the next row starts from an empty hub.
    PMLanStreamHub* otherHub = clientSide ? pair_.host_hub() : pair_.client_hub();
    ASSERT_TRUE(ConferencePair::RunOn(other, [other, halfFeature] {
      other->CloseStreams(halfFeature->GetUsedStreamType());
      other->ReturnStreams(halfFeature->GetUsedStreamType());
    }));
    for (PMStreamTypeFlag type : {4u, 0x80u, 2u})
      EXPECT_EQ(nullptr, otherHub->GetStream(type)) << type;
  }
}

}  // namespace pbc_conference_service_starts_test
