// The conference service's own thread: its run and the end procedure, seen as one sequence of
// calls, log lines, check points and status reports; what ends it; and the senders it must not
// leave waiting when it discards its queue.
#include "session-control/ConferenceControl/PBCConferenceService.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/FacilityManager.h"
#include "common/PMScheduler.h"
#include "session-control/ConferenceControl/DesktopPreviewServiceFactory.h"
#include "session-control/ConferenceControl/VRVideoPumper.h"
#include "tests/session-control/ConferenceControl/ConferenceTestSupport.h"

namespace pbc_conference_service_run_test {

using conferencetest::ConferenceFeature;
using conferencetest::Delegate;
using conferencetest::RecordingCommandService;
using conferencetest::RecordingDataService;
using conferencetest::TestService;
using featuretest::LogLinesToCallLog;
using pmtest::CallLog;

const int kBoundMs = 20000;
const char kSession[] = "PM_Feature_ConferenceInfo";

// Records the service's own status reports and signals its 1007.
class StatusRecorder : public sigslot::has_slots<> {
 public:
  explicit StatusRecorder(CallLog* log) : log_(log) {}
  void OnStatus(void*, int status) {
    log_->Add("pbc.status:" + std::to_string(status));
    if (status == 1007)
      ended.Set();
  }
  talk_base::Event ended{true, false};

 private:
  CallLog* log_;
};

class ConferenceRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.reset(new TestService());
    session_ = new ConferenceFeature(&log_, kSession);  // not concurrent: registered by Init
    ASSERT_TRUE(service_->Init(nullptr, session_, 0x80, nullptr, false));
    ASSERT_EQ(session_, FacilityManager::GetFacilityManager()->GetFacility(kSession));
    service_->SetGUIDelegate(&delegate_);
    service_->SignalStatusChanged.connect(&status_, &StatusRecorder::OnStatus);
  }
  void TearDown() override {
    service_.reset();
    EXPECT_EQ(nullptr, FacilityManager::GetFacilityManager()->GetFacility(kSession));
  }
  // The service runs its loop once it has served a message.
  void StartAndSettle() {
    ASSERT_TRUE(service_->Start());
    ASSERT_TRUE(featuretest::Flush(service_.get(), kBoundMs));
  }
  PMPlaybackController* controller() { return service_.get(); }

  CallLog log_;
  Delegate delegate_{&log_};
  StatusRecorder status_{&log_};
  featuretest::CheckpointListener checkpoints_{&log_};
  LogLinesToCallLog lines_{
      &log_,
      {"PBC operation start", "PBC end procedure start", "Outer streamHub all channel closed!!!",
       "PBC Stopped and notify UI", "CurrentPresenter exit PBC", "Player notify UI PBC exiting",
       "PBC Conference Service exited!!!"}};
  std::unique_ptr<TestService> service_;
  ConferenceFeature* session_ = nullptr;  // owned by the service until its end
};

TEST_F(ConferenceRunTest, StopRunsTheEndProcedureInItsOrder) {
  featuretest::RecordingHub outer(&log_);
  service_->SetupStreamHub(&outer);
  RecordingCommandService commands(&log_);
  RecordingDataService data;
  service_->SetServiceProvider("PMCom_CommandService", &commands);
  service_->SetServiceProvider("PMCom_DataService", &data);
  // Two features of the session: one that allows no concurrent instance (registered), one that
  // does.
  ConferenceFeature* single = new ConferenceFeature(&log_, "PM_Feature_A");
  ConferenceFeature* concurrent = new ConferenceFeature(&log_, "PM_Feature_B");
  concurrent->concurrent = true;
  ASSERT_TRUE(FacilityManager::GetFacilityManager()->RegisterFacility(
      77, "PM_Feature_A", static_cast<RERirezaFeature*>(single)));
  // A third whose name another session's instance holds: that entry is not this session's.
  ConferenceFeature* refused = new ConferenceFeature(&log_, "PM_Feature_C");
  int elsewhere = 0;
  ASSERT_TRUE(
      FacilityManager::GetFacilityManager()->RegisterFacility(77, "PM_Feature_C", &elsewhere));
  service_->AddFeature(refused);
  service_->AddFeature(concurrent);
  service_->AddFeature(single);
  // Named here as the SDK's Init names it, so that a static build keeps the factory.
  ASSERT_EQ(&DesktopPreviewServiceFactory::g_DesktopPreviewService,
            FacilityManager::GetFacilityManager()->GetFacilityFactory("Desktop_Preview_Service"));
  log_.Take();

  StartAndSettle();
  // Stop from this thread returns once the end procedure is over.
  controller()->Stop();
  // The configuration's default ("Default") sets the preview service up, which takes its two
  // commands, and the end procedure stops it after the peer commands.
  std::vector<std::string> expected = {kSession + std::string(".Start"),
                                       "cmd.Add:PM_DTS_CMD_GetPreview:local",
                                       "cmd.Add:PM_DTS_CMD_GetPreview2:local",
                                       "log:PBC operation start", "log:PBC end procedure start"};
  for (const char* command :
       {"SetAttributes", "StartFeature", "StopFeature", "HostStartFeature", "HostSuspendFeature",
        "HostResumeFeature", "SetStreamModeBegin", "SetStreamModeDone", "OpenExchange",
        "OpenMsgDataExchange", "OpenMsgDataExchange_ExistFirst", "OpenMultiMsgDataExchange",
        "HostSuspendFeatureAudio", "HostResumeFeatureAudio"})
    expected.push_back(std::string("cmd.Remove:") + command + ":local");
  for (const char* call :
       {"cmd.RemoveExceptionObserver", "cmd.Remove:PM_DTS_CMD_GetPreview:local",
        "cmd.Remove:PM_DTS_CMD_GetPreview2:local", "hub.CloseAll",
        "log:Outer streamHub all channel closed!!!",
        // the base stop: the session feature
        "PM_Feature_ConferenceInfo.Stop",
        // the table in name order
        "PM_Feature_A.Stop", "PM_Feature_A.deleted", "PM_Feature_B.Stop", "PM_Feature_B.deleted",
        "PM_Feature_C.Stop", "PM_Feature_C.deleted", "PM_Feature_ConferenceInfo.deleted",
        "log:PBC Stopped and notify UI", "gui.PBCStatus:1004:0", "log:CurrentPresenter exit PBC",
        "log:Player notify UI PBC exiting", "checkpoint:8", "log:PBC Conference Service exited!!!",
        "pbc.status:1007"})
    expected.push_back(call);
  EXPECT_EQ(log_.Take(), expected);
  EXPECT_EQ(0u, service_->FeatureCount());
  EXPECT_EQ(nullptr, service_->GetFeature());
  EXPECT_EQ(nullptr, FacilityManager::GetFacilityManager()->GetFacility("PM_Feature_A"));
  EXPECT_EQ(&elsewhere, FacilityManager::GetFacilityManager()->GetFacility("PM_Feature_C"));
  FacilityManager::GetFacilityManager()->UnregisterFacility(77, "PM_Feature_C");
  // The thread gave its socket server back and its published pair is withdrawn.
  EXPECT_TRUE(service_->empty());
}

TEST_F(ConferenceRunTest, AFailedSchedulerStartGoesStraightToTheEndProcedure) {
  // A scheduler that is running already refuses to start again.
  ASSERT_TRUE(service_->scheduler()->Start());
  log_.Take();
  ASSERT_TRUE(service_->Start());
  ASSERT_TRUE(status_.ended.Wait(kBoundMs));
  controller()->Stop();
  const std::vector<std::string> calls = log_.Take();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ("log:PBC operation start", calls[1]);
  EXPECT_EQ("log:PBC end procedure start", calls[2]);
  EXPECT_EQ("pbc.status:1007", calls.back());
}

// An outer hub that notes, when its channels are closed, whether the pumper had stopped.
class PumperCloseWatch : public featuretest::RecordingHub {
 public:
  explicit PumperCloseWatch(CallLog* log) : RecordingHub(log) {}
  void CloseAll() override {
    if (pumper)
      pumper_stopped_first = pumper->GetState() == talk_base::SS_CLOSED;
    RecordingHub::CloseAll();
  }
  VRVideoPumper* pumper = nullptr;
  bool pumper_stopped_first = false;
};

// In video mode the thread starts the pumper before it serves anything, so the gate's first
// read gets the start word; the end procedure stops it before the outer hub's channels close.
TEST_F(ConferenceRunTest, VideoModeStartsThePumperAndTheEndStopsIt) {
  PumperCloseWatch outer(&log_);
  service_->set_stream_mode(2);
  service_->SetupStreamHub(&outer);
  VRVideoPumper* pumper = service_->video_pumper();
  ASSERT_NE(nullptr, pumper);
  outer.pumper = pumper;
  EXPECT_EQ(talk_base::SS_CLOSED, pumper->GetState());
  StartAndSettle();
  EXPECT_EQ(talk_base::SS_OPEN, pumper->GetState());
  uint8_t word[4] = {};
  size_t count = 0;
  int error = 0;
  ASSERT_EQ(talk_base::SR_SUCCESS, pumper->SyncRead(word, 4, &count, &error, 0, 0));
  EXPECT_EQ((std::vector<uint8_t>{0x01, 0x00, 0x18, 0x66}), std::vector<uint8_t>(word, word + 4));
  controller()->Stop();
  EXPECT_TRUE(outer.pumper_stopped_first);
  EXPECT_EQ(talk_base::SS_CLOSED, pumper->GetState());
}

class FailingPumper : public VRVideoPumper {
 public:
  bool Start() override { return false; }
};

TEST_F(ConferenceRunTest, APumperThatDoesNotStartEndsTheService) {
  featuretest::RecordingHub outer(&log_);
  service_->set_stream_mode(2);
  service_->SetupStreamHub(&outer);
  service_->ReplaceVideoPumper(new FailingPumper());
  LogLinesToCallLog failure{&log_, {"Start Video pumper failed!!!"}};
  log_.Take();
  ASSERT_TRUE(service_->Start());
  ASSERT_TRUE(status_.ended.Wait(kBoundMs));
  controller()->Stop();
  const std::vector<std::string> calls = log_.Take();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ("log:Start Video pumper failed!!!", calls[1]);
  EXPECT_EQ("log:PBC end procedure start", calls[3]);
  EXPECT_EQ("pbc.status:1007", calls.back());
}

TEST_F(ConferenceRunTest, TheSessionFeaturesEndEndsTheService) {
  StartAndSettle();
  log_.Take();
  // Reported from another thread, as a component's end is.
  std::thread component([&] { session_->SignalStatusChanged(session_, 1007); });
  component.join();
  ASSERT_TRUE(status_.ended.Wait(kBoundMs));
  controller()->Stop();
  const std::vector<std::string> calls = log_.Take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ("log:PBC end procedure start", calls.front());
  EXPECT_EQ("pbc.status:1007", calls.back());
}

// A peer-command thread that posted 24 or 25 waits on the message's event without a time-out;
// when the end procedure discards the message it must still be released, with -1.
TEST_F(ConferenceRunTest, ADiscardedMessageReleasesItsWaiter) {
  StartAndSettle();
  talk_base::Event gate(true, false);
  talk_base::Event busy(true, false);
  struct Blocker : public talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override {
      busy->Set();
      gate->Wait(kBoundMs);
    }
    talk_base::Event* gate;
    talk_base::Event* busy;
  } blocker;
  blocker.gate = &gate;
  blocker.busy = &busy;
  service_->Post(&blocker);
  ASSERT_TRUE(busy.Wait(kBoundMs));

  PMDictionary args_begin, args_done;
  int result_begin = 5, result_done = 5;
  talk_base::Event released_begin(true, false), released_done(true, false);
  service_->Post(
      service_.get(), PBCConferenceService::MSG_RX_SET_STREAM_CONFIG_BEGIN,
      new PBCConferenceService::StreamConfigArgs("F", &args_begin, &result_begin, &released_begin));
  service_->Post(
      service_.get(), PBCConferenceService::MSG_RX_SET_STREAM_CONFIG_DONE,
      new PBCConferenceService::StreamConfigArgs("F", &args_done, &result_done, &released_done));
  service_->Quit();
  gate.Set();
  EXPECT_TRUE(released_begin.Wait(kBoundMs));
  EXPECT_TRUE(released_done.Wait(kBoundMs));
  EXPECT_EQ(-1, result_begin);
  EXPECT_EQ(-1, result_done);
  ASSERT_TRUE(status_.ended.Wait(kBoundMs));
  controller()->Stop();
}

}  // namespace pbc_conference_service_run_test
