// A change of stream mode between two real conference services over the session's command
// channel on 127.0.0.1: the hosting service asks for the change (message 12, as its local
// command posts it), the connecting service joins it through "SetStreamModeBegin" and
// "SetStreamModeDone". Both sides run a recording feature in their tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "RERireza/CommandManager.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/event.h"
#include "common/FacilityManager.h"
#include "common/PMPropertyObserver.h"
#include "common/PMPropertySheet.h"
#include "session-control/ConferenceControl/CSTransactionAlarm.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "session-control/ConferenceControl/VRTransmitAdapter.h"
#include "tests/support/conference/ConferenceHostTestSupport.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/session-control/ConferenceControl/ConferenceTestSupport.h"
#include "tests/session-control/ConferenceControl/ScriptedPeer.h"
#include "tests/support/RecordingAVWriter.h"
#include "tests/support/conference/ConferenceHostTestSupport.h"
#include "tests/support/conference/ConferencePair.h"
#include "tests/support/rerireza/CommandTestSupport.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/time/FakeTick.h"

namespace pbc_conference_service_stream_mode_test {

using conferencepair::ConferencePair;
using conferencepair::kRecordingFeatureName;
using conferencepair::kWaitMs;
using conferencepair::PairService;
using conferencepair::RecordingConferenceFeature;
using conferencetest::FreshHost;
using conferencetest::PostConferenceSetting;
using pmtest::CallLog;

typedef std::vector<std::string> Lines;

const char kCommand[] = "PM_PBC_CMD_Set_StreamMode";
const std::string kFeature = kRecordingFeatureName;

// The "ErrorCode" of the change's reply, or a text saying what came instead.
class CodeReturn : public PMCommandHandler {
 public:
  void OnCommand(const std::string& name, PMDictionary* values, PMDictionary*) override {
    auto it = values ? values->find("ErrorCode") : PMDictionary::iterator();
    code = values && it != values->end() ? std::to_string(static_cast<int>(it->second))
                                         : "no ErrorCode";
    code = name == std::string(kCommand) + "Return" ? code : "reply named " + name;
    done.Set();
  }
  talk_base::Event done{true, false};
  std::string code;
};

// The mode settings as the sheet's observers hear them, "key=value" in order.
class SheetRecorder : public PMPropertyObserver {
 public:
  explicit SheetRecorder(PMPropertySheet* sheet) : sheet_(sheet) {
    for (const char* key : kKeys)
      sheet_->AddObserver(key, this);
  }
  ~SheetRecorder() {
    for (const char* key : kKeys)
      sheet_->RemoveObserver(key, this);
  }
  void OnPropertyChange(const std::string& name, PMObj&, PMObj& value) override {
    std::string text;
    if (value.GetType() == OT_STR)
      text = value.GetStr();
    else if (value.GetType() == OT_BLN)
      text = static_cast<bool>(value) ? "true" : "false";
    else
      text = std::to_string(static_cast<int>(value));
    log.Add(name + "=" + text);
  }
  CallLog log;

 private:
  static constexpr const char* kKeys[] = {"PM_VS_PaceControl_Mode",
                                          "PM_VS_Current_BPS",
                                          "PM_VSP_VSMainTransmitter_Name",
                                          "PM_Feature_Video_FPS",
                                          "PM_VS_AudioReader_Option_SilencePacket",
                                          "PM_VS_Config_Stream_Mode",
                                          "PM_VS_CONFIG_SendVideoConfigAtStart"};
  PMPropertySheet* sheet_;
};
constexpr const char* SheetRecorder::kKeys[];

// The settings each mode writes, in their order; the sheet reports only values that change.
const Lines kVideoWrites = {"PM_VS_PaceControl_Mode=2", "PM_VS_Current_BPS=0",
                            "PM_VSP_VSMainTransmitter_Name=CS_VS_Transmitter_VR_Adapter",
                            "PM_VS_Config_Stream_Mode=1"};
const Lines kPresentationWrites = {"PM_VS_Config_Stream_Mode=0", "PM_VS_PaceControl_Mode=0"};

class StreamModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pair_.Make(&error)) << error;
    ASSERT_TRUE(featuretest::Flush(pair_.host(), kWaitMs));
    initiator_ = Enter(pair_.host());
    joiner_ = Enter(pair_.client());
  }
  RecordingConferenceFeature* Enter(PairService* service) {
    RecordingConferenceFeature* feature = new RecordingConferenceFeature(&log_, kFeature);
    feature->running = true;
    service->EnterFeatureForTest(kFeature, feature);
    return feature;
  }
  // Posts the change to the hosting service as its local command does; the reply's code.
  std::string Change(PMDictionary args) {
    CodeReturn reply;
    pair_.host()->Post(pair_.host(), PBCConferenceService::MSG_SET_STREAM_MODE,
                       new PBCConferenceService::StreamModeArgs(kCommand, new PMDictionary(args),
                                                                &reply, kFeature));
    if (!reply.done.Wait(kWaitMs))
      return "no reply";
    // The joiner's restart went to the main thread before the initiator's.
    EXPECT_TRUE(featuretest::Flush(pair_.main_thread(), kWaitMs));
    return reply.code;
  }
  static PMDictionary Mode(int mode) {
    PMDictionary args;
    args["Mode"] = PMObj(mode);
    args["FeatureID"] = PMObj(1u);
    return args;
  }
  FreshHost host_;
  CallLog log_;
  // Outlives the services, whose end procedures may still tell it.
  featuretest::RecordingDelegate delegate_{&log_};
  ConferencePair pair_;
  RecordingConferenceFeature* initiator_ = nullptr;
  RecordingConferenceFeature* joiner_ = nullptr;
};

const std::string kStop = kFeature + ".Stop";
const std::string kJoinerRestart = kFeature + ".Restart:joiner";
const std::string kHostRestart = kFeature + ".Restart:host";

// 1 to 2 to 1: both sides stop and restart the feature in step, each writes the mode's
// settings in their order, and only the initiator records the mode.
TEST_F(StreamModeTest, PresentationToVideoAndBack) {
  SheetRecorder initiator_sheet(pair_.host()->SheetForTest());
  SheetRecorder joiner_sheet(pair_.client()->SheetForTest());
  const struct {
    int mode;
    Lines writes;
  } kRows[] = {{2, kVideoWrites}, {1, kPresentationWrites}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.mode);
    EXPECT_EQ("0", Change(Mode(row.mode)));
    // Joiner stop (begin), initiator stop, joiner restart (done), initiator restart.
    EXPECT_EQ((Lines{kStop, kStop, kJoinerRestart, kHostRestart}), log_.Take());
    EXPECT_EQ(row.mode, pair_.host()->StreamModeForTest());
    EXPECT_EQ(1, pair_.client()->StreamModeForTest());
    EXPECT_EQ(row.writes, initiator_sheet.log.Take());
    EXPECT_EQ(row.writes, joiner_sheet.log.Take());
    EXPECT_FALSE(pair_.client()->HasTransactionAlarm());
  }
  EXPECT_EQ((Lines{"SetRestartFlags:8", "SetRestartFlags:8"}), initiator_->configured());
  EXPECT_EQ(Lines{}, joiner_->configured());
}

// A size change: the joiner takes the size when both are given, the initiator restarts with
// flags 41; a mode without flags (5) restarts plainly. Neither writes mode settings.
TEST_F(StreamModeTest, SizeChangeAndAnUnknownMode) {
  SheetRecorder initiator_sheet(pair_.host()->SheetForTest());
  const struct {
    int mode;
    int width;
    int height;
    Lines joiner_config;
    Lines initiator_config;
  } kRows[] = {
      {3, 1280, 720, {"SetVideoDimension:1280,720"}, {"SetRestartFlags:8", "SetRestartFlags:41"}},
      {3, 0, 720, {}, {"SetRestartFlags:8", "SetRestartFlags:41"}},
      {5, 0, 0, {}, {}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::to_string(row.mode) + " " + std::to_string(row.width));
    PMDictionary args = Mode(row.mode);
    if (row.mode == 3) {
      args["Width"] = PMObj(row.width);
      args["Height"] = PMObj(row.height);
    }
    EXPECT_EQ("0", Change(args));
    EXPECT_EQ((Lines{kStop, kStop, kJoinerRestart, kHostRestart}), log_.Take());
    EXPECT_EQ(row.joiner_config, joiner_->configured());
    EXPECT_EQ(row.initiator_config, initiator_->configured());
    EXPECT_EQ(1, pair_.host()->StreamModeForTest());
    EXPECT_EQ(Lines{}, initiator_sheet.log.Take());
    ASSERT_TRUE(ConferencePair::RunOn(pair_.client(), [&] {
      pair_.client()->DropFeatureForTest(kFeature);
      pair_.host()->DropFeatureForTest(kFeature);
    }));
    log_.Take();
    initiator_ = Enter(pair_.host());
    joiner_ = Enter(pair_.client());
  }
}

// The refusals before anything is held or sent: nothing stops, the peer hears nothing.
TEST_F(StreamModeTest, RefusalsChangeNothing) {
  PMDictionary no_mode = Mode(2);
  no_mode.erase("Mode");
  PMDictionary text_mode = Mode(2);
  text_mode["Mode"] = PMObj("2");
  const struct {
    const char* what;
    PMDictionary args;
    bool stopped;
    const char* code;
  } kRows[] = {
      {"the current mode", Mode(1), false, "0"}, {"mode 0", Mode(0), false, "-3"},
      {"mode 4", Mode(4), false, "-3"},          {"no Mode", no_mode, false, "-3"},
      {"a text Mode", text_mode, false, "-3"},   {"a stopped feature", Mode(2), true, "-5"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    initiator_->running = !row.stopped;
    EXPECT_EQ(row.code, Change(row.args));
    EXPECT_EQ(Lines{}, log_.Take());
    EXPECT_EQ(1, pair_.host()->StreamModeForTest());
  }
  ASSERT_TRUE(
      ConferencePair::RunOn(pair_.host(), [&] { pair_.host()->DropFeatureForTest(kFeature); }));
  log_.Take();
  EXPECT_EQ("-5", Change(Mode(2)));
  EXPECT_EQ(Lines{}, log_.Take());
}

// A feature that configures its own streams changes alone; in mode 3 it is told to send its
// video configuration first.
TEST_F(StreamModeTest, ASelfConfiguredFeatureChangesWithoutThePeer) {
  initiator_->SetOptions(0x800);
  SheetRecorder initiator_sheet(pair_.host()->SheetForTest());
  EXPECT_EQ("0", Change(Mode(2)));
  EXPECT_EQ((Lines{kStop, kHostRestart}), log_.Take());
  EXPECT_EQ(kVideoWrites, initiator_sheet.log.Take());
  PMDictionary size = Mode(3);
  size["Width"] = PMObj(1280);
  size["Height"] = PMObj(720);
  EXPECT_EQ("0", Change(size));
  EXPECT_EQ((Lines{kStop, kHostRestart}), log_.Take());
  EXPECT_EQ(Lines{"PM_VS_CONFIG_SendVideoConfigAtStart=true"}, initiator_sheet.log.Take());
  EXPECT_EQ(Lines{}, joiner_->configured());
}

// Presentation mode writes the configured rate, 35 for the default 999; video mode always 35.
TEST_F(StreamModeTest, TheFrameRateEachModeWrites) {
  SheetRecorder sheet(pair_.host()->SheetForTest());
  const struct {
    int configured;
    const char* presentation;
  } kRows[] = {{25, "PM_Feature_Video_FPS=25"}, {999, "PM_Feature_Video_FPS=35"}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.configured);
    PostConferenceSetting("PM_Feature_Video_FPS", PMObj(row.configured));
    pair_.host()->PostVideoModeConfig();
    pair_.host()->SheetForTest()->SetProperty("PM_Feature_Video_FPS", PMObj(0));
    sheet.log.Take();
    pair_.host()->PostVideoModeConfig();
    Lines writes = sheet.log.Take();
    EXPECT_NE(writes.end(), std::find(writes.begin(), writes.end(), "PM_Feature_Video_FPS=35"));
    pair_.host()->SheetForTest()->SetProperty("PM_Feature_Video_FPS", PMObj(0));
    sheet.log.Take();
    pair_.host()->PostPresentationModeConfig();
    writes = sheet.log.Take();
    EXPECT_NE(writes.end(), std::find(writes.begin(), writes.end(), row.presentation));
  }
  PostConferenceSetting("PM_Feature_Video_FPS", PMObj(999));
}

// A second change dispatched while the first pumps for the peer is refused -7 and leaves the
// first alone.
TEST_F(StreamModeTest, ASecondChangeWhileOneRunsIsRefused) {
  CodeReturn first;
  CodeReturn second;
  PairService* host = pair_.host();
  ASSERT_TRUE(ConferencePair::RunOn(host, [&] {
    for (CodeReturn* reply : {&first, &second})
      host->Post(host, PBCConferenceService::MSG_SET_STREAM_MODE,
                 new PBCConferenceService::StreamModeArgs(kCommand, new PMDictionary(Mode(2)),
                                                          reply, kFeature));
  }));
  ASSERT_TRUE(first.done.Wait(kWaitMs));
  ASSERT_TRUE(second.done.Wait(kWaitMs));
  EXPECT_EQ("0", first.code);
  EXPECT_EQ("-7", second.code);
  ASSERT_TRUE(featuretest::Flush(pair_.main_thread(), kWaitMs));
  EXPECT_EQ((Lines{kStop, kStop, kJoinerRestart, kHostRestart}), log_.Take());
}

// The peer refuses the begin (its feature is gone): the initiator's streams go on, its feature
// was never stopped, and its session ends.
TEST_F(StreamModeTest, APeerRefusingTheBeginEndsTheSession) {
  ASSERT_TRUE(
      ConferencePair::RunOn(pair_.client(), [&] { pair_.client()->DropFeatureForTest(kFeature); }));
  log_.Take();
  conferencepair::LogLineWatch ended("PBC Conference Service exited!!!");
  EXPECT_EQ("-5", Change(Mode(2)));
  EXPECT_TRUE(ended.Wait());
  // The end procedure stops and deletes the table's feature; it was not stopped before.
  const Lines calls = log_.Take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(kStop, calls.front());
  EXPECT_EQ(1u, std::count(calls.begin(), calls.end(), kStop));
}

// The joiner's alarm: a begin with no done in time ends the feature (checkpoint 6) and tells the
// application's delegate 1007 before the feature goes; the late done is answered -1 and restarts
// nothing.
TEST_F(StreamModeTest, ABeginWithoutADoneInTimeEndsTheFeature) {
  ASSERT_TRUE(
      ConferencePair::RunOn(pair_.client(), [&] { pair_.client()->SetGUIDelegate(&delegate_); }));
  pair_.client()->SetTransactionTimeOutForTest(50);
  conferencepair::LogLineWatch timed_out("Transaction time out. Something wrong!!!");
  conferencepair::LogLineWatch ended("Player notify UI feature exiting");
  PMDictionary begin = Mode(2);
  begin["FeatureName"] = PMObj(kFeature.c_str());
  PMDictionary result;
  pair_.client()->OnCommand("SetStreamModeBegin", &begin, &result);
  EXPECT_EQ(0, static_cast<int>(result["ErrorCode"]));
  ASSERT_TRUE(timed_out.Wait());
  ASSERT_TRUE(ended.Wait());
  ASSERT_TRUE(featuretest::Flush(pair_.client(), kWaitMs));
  EXPECT_FALSE(pair_.client()->HasTransactionAlarm());
  EXPECT_EQ(
      (Lines{kStop, kStop, "gui.FeatureStatus:" + kFeature + ":1007:0", kFeature + ".deleted"}),
      log_.Take());
  PMDictionary done = Mode(2);
  done["FeatureName"] = PMObj(kFeature.c_str());
  result.clear();
  pair_.client()->OnCommand("SetStreamModeDone", &done, &result);
  EXPECT_EQ(-1, static_cast<int>(result["ErrorCode"]));
  ASSERT_TRUE(featuretest::Flush(pair_.main_thread(), kWaitMs));
  EXPECT_EQ(Lines{}, log_.Take());
}

// The joiner's restart names its feature: a feature stopped and deleted before the main thread
// gets to it is skipped with a log line.
TEST_F(StreamModeTest, AJoinerRestartForAFeatureGoneIsSkipped) {
  conferencepair::LogLineWatch skipped("SetMode_Restart_Feature_Joiner - feature");
  PMDictionary args = Mode(2);
  args["FeatureName"] = PMObj(kFeature.c_str());
  // The main thread waits until the feature has gone.
  talk_base::Event hold(true, false);
  conferencepair::ServiceTask blocker(pair_.main_thread(), [&] { hold.Wait(kWaitMs); });
  ASSERT_TRUE(ConferencePair::RunOn(pair_.client(), [&] {
    PMDictionary result;
    pair_.client()->OnCommand("SetStreamModeBegin", &args, &result);
    pair_.client()->OnCommand("SetStreamModeDone", &args, &result);
    pair_.client()->DropFeatureForTest(kFeature);
  }));
  hold.Set();
  ASSERT_TRUE(blocker.Wait());
  ASSERT_TRUE(skipped.Wait());
  ASSERT_TRUE(featuretest::Flush(pair_.main_thread(), kWaitMs));
  EXPECT_EQ((Lines{kStop, kStop, kFeature + ".deleted"}), log_.Take());
}

// ---- The initiator against a peer that answers the begin and never the done.

// The service's waits run on the real clock until |manual| is set and on the manual clock from
// then on: the peer's return of the begin comes in while the test's time stands still, and the
// done's wait passes its bound without real waiting.
class ManualAfterService : public conferencetest::TestService {
 public:
  bool WaitForMessage(talk_base::Message* msg, int cms) override {
    if (!manual.load())
      return PBCConferenceService::WaitForMessage(msg, cms);
    if (Get(msg, 0))
      return true;
    slices.push_back(cms);
    pmtest::FakeTick::Instance()->Advance(static_cast<uint32_t>(cms));
    return false;
  }
  std::atomic<bool> manual{false};
};

class UnansweredDoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cmdtest::MakeCommandChannels(&send_, &fromService_, &receive_, &toService_, &hub_));
    ASSERT_TRUE(manager_.Init());
    CommandService* commands = nullptr;
    ASSERT_TRUE(manager_.AddStreamHub(&hub_, &commands));
    commands_ = commands;
    receive_->StartEvents();
    service_.reset(new ManualAfterService());
    conferencetest::ConferenceFeature* session =
        new conferencetest::ConferenceFeature(nullptr, "PM_Feature_ConferenceInfo");
    session->concurrent = true;
    ASSERT_TRUE(service_->Init(nullptr, session, 0x80, nullptr, false));
    ASSERT_TRUE(service_->WrapCurrent());
    service_->SetServiceProvider("PMCom_CommandService", commands_);
    peer_.reset(new conferencetest::ScriptedPeer(fromService_.get(), toService_.get()));
  }
  void TearDown() override {
    peer_->Stop();
    receive_->StopEvents();
    manager_.RemoveStreamHub(&hub_);
    service_->UnwrapCurrent();
    service_.reset();
  }

  PMCommandManager manager_;
  cmdtest::TestStreamHub hub_;
  std::unique_ptr<cmdtest::LoopbackStream> send_, fromService_, receive_, toService_;
  CommandService* commands_ = nullptr;
  std::unique_ptr<ManualAfterService> service_;
  std::unique_ptr<conferencetest::ScriptedPeer> peer_;
};

// The done's wait ends after the returns' bound of 20000 ms on the service's clock, no sooner:
// the reply is -6, the feature stopped for the change stays stopped, and the session ends.
TEST_F(UnansweredDoneTest, ADoneNeverAnsweredEndsTheSessionAfterTheBound) {
  CallLog log;
  RecordingConferenceFeature* feature = new RecordingConferenceFeature(&log, kFeature);
  feature->running = true;
  service_->AddFeature(feature);
  pmtest::ScopedFakeTick tick;
  ManualAfterService* service = service_.get();
  peer_->Start([service](conferencetest::ScriptedPeer& peer, size_t index) {
    const conferencetest::ScriptedPeer::Received command = peer.Get(index);
    if (command.name == "SetStreamModeBegin") {
      PMDictionary values;
      values["ErrorCode"] = PMObj(0);
      peer.Answer(index, values);
    } else if (command.name == "SetStreamModeDone") {
      service->manual = true;
    }
  });
  PMDictionary* args = new PMDictionary();
  (*args)["Mode"] = PMObj(2);
  (*args)["FeatureID"] = PMObj(1u);
  CodeReturn reply;
  service_->execSetStreamMode(kCommand, args, &reply, kFeature);
  ASSERT_TRUE(reply.done.Wait(0));
  EXPECT_EQ("-6", reply.code);
  int waited = 0;
  for (int slice : service_->slices)
    waited += slice;
  EXPECT_EQ(20000, waited);
  EXPECT_TRUE(service_->IsQuitting());
  const std::vector<conferencetest::ScriptedPeer::Received> sent = peer_->Commands();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("SetStreamModeBegin", sent[0].name);
  EXPECT_EQ("SetStreamModeDone", sent[1].name);
  EXPECT_EQ(Lines{kStop}, log.Take());
  EXPECT_EQ(1, service_->stream_mode());
  service_->RemoveFeature(kFeature);
  delete feature;
  service_->Restart();
}

// In video mode the adapter that the service factory makes while the service is the thread's
// current one paces through the service's pumper: after the pumper's first word, one word for
// each video packet the adapter queued.
TEST_F(StreamModeTest, TheVideoModeAdapterPacesThroughTheServicesPumper) {
  ASSERT_EQ("0", Change(Mode(2)));
  log_.Take();
  pmtest::RecordingAVWriterFactory writers;
  RERirezaBulletinBoard player;
  player.PropertySheet = new PMPropertySheet();
  PMFeatureBulletinBoard feature;
  feature.PlayerBoard = &player;
  VSBulletinBoard board;
  board.m_FeatureBoard = &feature;
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  registry->RegisterThreadFacility(kVSBulletinBoardFacility, &board);

  PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(pair_.host());
  VSTransmitter* adapter = static_cast<VSTransmitter*>(
      registry->CreateFacility(std::string("CS_VS_Transmitter_VR_Adapter")));
  PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(nullptr);
  ASSERT_NE(nullptr, adapter);
  ASSERT_TRUE(adapter->Init());
  adapter->Start();

  // A baseline SPS, PPS and IDR slice; one ADTS frame (AAC LC, 48 kHz, stereo).
  std::vector<uint8_t> picture = {0,    0,    0,    1,    0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x01,
                                  0xE0, 0x08, 0x9F, 0x95, 0,    0,    0,    1,    0x68, 0xCE,
                                  0x38, 0x80, 0,    0,    1,    0x65, 0x88, 0x84, 0x21, 0xA0};
  std::vector<uint8_t> sound = {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x7F, 0xFC, 1, 2, 3, 4};
  AudioPackage audio;
  audio.length = static_cast<int32_t>(sound.size());
  audio.data = sound.data();
  adapter->OnDataReady(1, &audio);
  for (int i = 0; i < 3; ++i) {
    VideoPackage video;
    video.length = static_cast<uint32_t>(picture.size());
    video.data = picture.data();
    video.keyFrame = 1;
    adapter->OnDataReady(0, &video);
  }

  PMStream* pace = pair_.host()->GetStreamHub()->GetStream(PMSTREAM_TYPE_PACE_CONTROL);
  ASSERT_NE(nullptr, pace);
  std::vector<uint32_t> words;
  for (int i = 0; i < 4; ++i) {
    uint8_t word[4] = {};
    size_t read = 0;
    ASSERT_EQ(talk_base::SR_SUCCESS, pace->SyncRead(word, 4, &read, nullptr, 1, 0));
    words.push_back(static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
                    static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24);
  }
  EXPECT_EQ((std::vector<uint32_t>{0x66180001, 0x66180000, 0x66180000, 0x66180000}), words);
  adapter->Destroy(true);
  registry->UnregisterThreadFacility(kVSBulletinBoardFacility);
  EXPECT_EQ(1, writers.journal.Count("BeginStream"));
}

}  // namespace pbc_conference_service_stream_mode_test
