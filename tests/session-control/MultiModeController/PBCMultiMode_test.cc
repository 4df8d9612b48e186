// Two multi-mode controllers of one session over real channels on 127.0.0.1 (the conference
// pair's hubs, command services and main thread with "GUIThreadExecutor"), each with a recording
// feature: the local stream-mode request, the peer's two commands, the transaction alarm, the
// feature status road and the teardown.
#include "session-control/MultiModeController/PBCMultiMode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RERireza/PMComponentState.h"
#include "RERireza/PMPBCGUIDelegate.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "common/FacilityManager.h"
#include "common/NotificationManager.h"
#include "common/PMPropertySheet.h"
#include "session-control/ConferenceControl/VRStreamHub.h"
#include "session-control/MultiModeController/PBCMultiModeFactory.h"
#include "tests/support/conference/ConferencePair.h"
#include "tests/support/conference/RecordingIssuer.h"

namespace pbc_multi_mode_test {

using conferencepair::ConferencePair;

std::string TextOf(PMPropertySheet* sheet, const char* key) {
  PMObj value;
  return sheet->GetProperty(key, value) && value.GetType() == OT_STR ? value.GetStr() : "<none>";
}
int IntOf(PMPropertySheet* sheet, const char* key) {
  PMObj value;
  return sheet->GetProperty(key, value) ? static_cast<int>(value) : -1000;
}
using conferencepair::kWaitMs;
using conferencepair::LogLineWatch;
using conferencepair::RecordingConferenceFeature;
using conferencetest::RecordingIssuer;

const char kSetStreamMode[] = "PM_PBC_CMD_Set_StreamMode";
const char kSetStreamModeReturn[] = "PM_PBC_CMD_Set_StreamModeReturn";

// A pumper that refuses to start.
class RefusingPumper : public VRVideoPumper {
 public:
  bool Start() override { return false; }
};

// A controller whose transaction alarm tests can shorten and whose pumpers can refuse to start.
class TestMultiMode : public PBCMultiMode {
 public:
  void SetTransactionTimeOutForTest(int ms) { m_Transaction.SetTimeOutMs(ms); }
  PMPropertySheet* Sheet() { return ModeSheet(); }
  std::atomic<bool> refuse_pumper{false};

 protected:
  VRVideoPumper* CreateVideoPumper() override {
    return refuse_pumper ? new RefusingPumper() : PBCMultiMode::CreateVideoPumper();
  }
};

// Records what a controller tells its GUI delegate; any thread.
class RecordingDelegate : public PMPBCGUIDelegate {
 public:
  bool CanFeatureStart(std::string) override { return true; }
  void BeforeFeatureStart(std::string, void*) override {}
  void OnFeatureStatusChanged(std::string, void*, int status, PMDictionary&) override {
    Add("feature:" + std::to_string(status));
  }
  void OnPBCStatusChanged(void*, int status, PMDictionary&) override {
    Add("pbc:" + std::to_string(status));
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  talk_base::Event called{false, false};

 private:
  void Add(const std::string& call) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
    }
    called.Set();
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Hears a controller's own end (1007), emitted on the controller's thread.
class EndWatch : public sigslot::has_slots<> {
 public:
  void OnStatus(void*, int status) {
    if (status == PMCOMPONENT_STATE_ENDED)
      ended.Set();
  }
  talk_base::Event ended{true, false};
};

// One side: its feature and controller.
struct Side {
  RecordingConferenceFeature* feature = nullptr;  // owned by the controller
  std::unique_ptr<TestMultiMode> controller;
  RecordingDelegate delegate;
  EndWatch end;
};

class PBCMultiModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both sides' features live at once under one name.
    pair_.features()->on_create = [](RecordingConferenceFeature* feature) {
      feature->concurrent = true;
    };
    std::string error;
    ASSERT_TRUE(pair_.MakeWithoutServices(&error)) << error;
  }

  void TearDown() override {
    // A peer's done hands its restart to the main thread without waiting: it has run once a
    // task queued behind it has.
    EXPECT_TRUE(ConferencePair::RunOn(pair_.main_thread(), [] {}));
    for (Side* side : {&client_, &host_}) {
      if (side->controller) {
        static_cast<PMPlaybackController*>(side->controller.get())->Stop();
        side->controller.reset();
      }
    }
  }

  // Makes and starts the controller of |side|; |setup_feature| runs SetupFeature first, as the
  // player does for a peer reached without authentication.
  void StartSide(Side* side,
                 bool host,
                 bool setup_feature,
                 int alarm_ms = 10000,
                 bool refuse_pumper = false) {
    side->feature = static_cast<RecordingConferenceFeature*>(
        FacilityManager::GetFacilityManager()->CreateFacility(
            conferencepair::kRecordingFeatureName));
    ASSERT_NE(side->feature, nullptr);
    side->controller.reset(new TestMultiMode());
    TestMultiMode* controller = side->controller.get();
    controller->SetTransactionTimeOutForTest(alarm_ms);
    controller->refuse_pumper = refuse_pumper;
    RERirezaBulletinBoard board;
    ASSERT_TRUE(controller->Init(nullptr, side->feature, 0x1, &board, host));
    controller->SetGUIDelegate(&side->delegate);
    controller->SignalStatusChanged.connect(&side->end, &EndWatch::OnStatus);
    if (setup_feature) {
      ASSERT_TRUE(controller->SetupFeature(nullptr, side->feature));
    }
    PMStreamHub* hub = controller->SetupStreamHub(host ? pair_.host_hub() : pair_.client_hub());
    side->feature->SetStreamHub(hub);
    controller->SetServiceProvider(kRERirezaCommandServiceName,
                                   host ? pair_.host_commands() : pair_.client_commands());
    // The feature runs before its controller does: a controller that ends at once deletes it.
    side->feature->running = true;
    ASSERT_TRUE(controller->Start());
  }

  void StartBoth(bool setup_feature = false, int host_alarm_ms = 10000) {
    StartSide(&host_, true, setup_feature, host_alarm_ms);
    StartSide(&client_, false, setup_feature);
  }

  // Asks |side| for |mode| and waits for the reply's "ErrorCode" (-100 when none came).
  int RequestMode(Side* side, PMDictionary args) {
    RecordingIssuer issuer;
    if (!side->controller->Command(kSetStreamMode, args, &issuer))
      return -101;
    if (!issuer.replied.Wait(kWaitMs))
      return -100;
    std::vector<RecordingIssuer::Reply> replies = issuer.Replies();
    EXPECT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].name, kSetStreamModeReturn);
    auto it = replies[0].values.find("ErrorCode");
    return it == replies[0].values.end() ? -102 : static_cast<int>(it->second);
  }
  int RequestMode(Side* side, int mode) {
    PMDictionary args;
    args["Mode"] = PMObj(mode);
    return RequestMode(side, args);
  }

  // SendToHost for a peer mode transaction's step |name| asking for |mode|.
  int SendModeToHost(const std::string& name, int mode) {
    PMDictionary args;
    args["Mode"] = PMObj(mode);
    return SendToHost(name, args);
  }

  // Sends a peer command from the client's command service to the host's controller and waits
  // for its "ErrorCode" (-100 when no reply came, -102 when it had none).
  int SendToHost(const std::string& name, PMDictionary args) {
    RecordingIssuer issuer;
    void* handle = nullptr;
    if (!pair_.client_commands()->IssueCommand(name, args, &issuer, 0, &handle))
      return -101;
    const bool came = issuer.replied.Wait(kWaitMs);
    if (!came) {
      pair_.client_commands()->AbortCommand(handle);
      return -100;
    }
    std::vector<RecordingIssuer::Reply> replies = issuer.Replies();
    auto it = replies[0].values.find("ErrorCode");
    return it == replies[0].values.end() ? -102 : static_cast<int>(it->second);
  }

  static bool Has(const std::vector<std::string>& calls, const std::string& call) {
    for (const std::string& c : calls) {
      if (c == call)
        return true;
    }
    return false;
  }
  static std::vector<std::string> Calls(RecordingConferenceFeature* feature) {
    // The feature's own calls of the shared log are named after it; the configuration calls
    // are kept apart.
    return feature->configured();
  }

  ConferencePair pair_;
  Side host_;
  Side client_;
};

TEST_F(PBCMultiModeTest, RequestForCurrentModeAnswersZeroWithoutThePeer) {
  StartBoth();
  EXPECT_EQ(RequestMode(&client_, 1), 0);
  EXPECT_FALSE(host_.controller->HasTransactionAlarm());
  EXPECT_FALSE(Has(Calls(client_.feature), "SetRestartFlags:8"));
  EXPECT_EQ(client_.controller->GetMode(), 1);
}

TEST_F(PBCMultiModeTest, RefusedModesAnswerMinusThreeAndTheControllerGoesOn) {
  StartBoth();
  for (int mode : {0, 4}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(RequestMode(&client_, mode), -3);
  }
  EXPECT_FALSE(client_.end.ended.Wait(0));
  EXPECT_EQ(RequestMode(&client_, 1), 0);
}

TEST_F(PBCMultiModeTest, RequestWithoutNumericModeIsRefusedLocally) {
  StartBoth();
  RecordingIssuer issuer;
  PMDictionary none;
  EXPECT_FALSE(client_.controller->Command(kSetStreamMode, none, &issuer));
  PMDictionary text;
  text["Mode"] = PMObj("2");
  EXPECT_FALSE(client_.controller->Command(kSetStreamMode, text, &issuer));
  PMDictionary other;
  other["Mode"] = PMObj(2);
  EXPECT_FALSE(client_.controller->Command("PM_PBC_CMD_StartFeature", other, &issuer));
}

TEST_F(PBCMultiModeTest, UnsupportedModeIsRefusedByThePeerAndEndsTheInitiator) {
  StartBoth();
  LogLineWatch refused("Mode not support");
  EXPECT_EQ(RequestMode(&client_, 5), -1);
  EXPECT_TRUE(refused.Wait());
  ASSERT_TRUE(client_.end.ended.Wait(kWaitMs));
  EXPECT_TRUE(Has(client_.delegate.Calls(), "pbc:1004"));
  // The peer holds nothing and goes on.
  EXPECT_FALSE(host_.controller->HasTransactionAlarm());
  EXPECT_FALSE(host_.end.ended.Wait(0));
}

TEST_F(PBCMultiModeTest, PeerBeginWithoutUsableModeAnswersMinusOne) {
  StartBoth();
  struct Case {
    const char* what;
    PMDictionary args;
  };
  PMDictionary missing;
  PMDictionary text;
  text["Mode"] = PMObj("two");
  PMDictionary zero;
  zero["Mode"] = PMObj(0);
  PMDictionary four;
  four["Mode"] = PMObj(4);
  const Case cases[] = {{"missing", missing}, {"text", text}, {"zero", zero}, {"four", four}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SendToHost("SetStreamModeBegin", c.args), -1);
    EXPECT_FALSE(host_.controller->HasTransactionAlarm());
  }
  EXPECT_FALSE(host_.end.ended.Wait(0));
}

TEST_F(PBCMultiModeTest, DoneWithoutBeginAnswersMinusOne) {
  StartBoth();
  PMDictionary done;
  done["Mode"] = PMObj(2);
  EXPECT_EQ(SendToHost("SetStreamModeDone", done), -1);
  EXPECT_FALSE(Has(Calls(host_.feature), "SetRestartFlags:8"));
}

TEST_F(PBCMultiModeTest, SecondBeginDuringTransactionIsRefused) {
  StartBoth();
  PMDictionary begin;
  begin["Mode"] = PMObj(2);
  EXPECT_EQ(SendToHost("SetStreamModeBegin", begin), 0);
  EXPECT_TRUE(host_.controller->HasTransactionAlarm());
  EXPECT_EQ(SendToHost("SetStreamModeBegin", begin), -1);
}

TEST_F(PBCMultiModeTest, ResizeBeginTakesOnlyAWholeNonZeroSize) {
  struct Case {
    const char* what;
    bool width;
    int w;
    bool height;
    int h;
    const char* expected;  // the feature's size call, or "" for none
  };
  const Case cases[] = {
      {"both", true, 1280, true, 720, "SetVideoDimension:1280,720"},
      {"width 0", true, 0, true, 720, ""},
      {"height 0", true, 1280, true, 0, ""},
      {"no height", true, 1280, false, 0, ""},
      {"no width", false, 0, true, 720, ""},
  };
  StartBoth();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PMDictionary begin;
    begin["Mode"] = PMObj(3);
    if (c.width)
      begin["Width"] = PMObj(c.w);
    if (c.height)
      begin["Height"] = PMObj(c.h);
    const size_t before = Calls(host_.feature).size();
    ASSERT_EQ(SendToHost("SetStreamModeBegin", begin), 0);
    std::vector<std::string> calls = Calls(host_.feature);
    std::vector<std::string> added(calls.begin() + before, calls.end());
    if (*c.expected) {
      EXPECT_TRUE(Has(added, c.expected));
    } else {
      for (const std::string& call : added)
        EXPECT_EQ(call.find("SetVideoDimension"), std::string::npos) << call;
    }
    // The done ends the transaction before the next case.
    PMDictionary done;
    done["Mode"] = PMObj(3);
    ASSERT_EQ(SendToHost("SetStreamModeDone", done), 0);
    EXPECT_FALSE(host_.controller->HasTransactionAlarm());
  }
}

TEST_F(PBCMultiModeTest, TransactionSwitchesBothSidesToVideoAndBack) {
  StartBoth();
  LogLineWatch peerRestart("SetMode - Restarting feature");
  EXPECT_EQ(RequestMode(&client_, 2), 0);
  EXPECT_TRUE(peerRestart.Wait());
  EXPECT_EQ(client_.controller->GetMode(), 2);
  // The initiator's wrapping hub follows the mode: a video-mode hub with a running pumper.
  EXPECT_NE(dynamic_cast<VRStreamHub*>(client_.controller->GetStreamHub()), nullptr);
  ASSERT_NE(client_.controller->GetVideoPumper(), nullptr);
  EXPECT_EQ(client_.controller->GetVideoPumper()->GetState(), talk_base::SS_OPEN);
  EXPECT_TRUE(Has(Calls(client_.feature), "SetRestartFlags:8"));
  EXPECT_FALSE(host_.controller->HasTransactionAlarm());
  // Both sheets carry the video settings.
  for (Side* side : {&client_, &host_}) {
    PMPropertySheet* sheet = side->controller->Sheet();
    EXPECT_EQ(TextOf(sheet, "PM_VSP_VSMainTransmitter_Name"), "VS_Transmitter_VR_Adapter");
    EXPECT_EQ(IntOf(sheet, "PM_VS_PaceControl_Mode"), 2);
    EXPECT_EQ(IntOf(sheet, "PM_VS_Config_Stream_Mode"), 1);
    EXPECT_EQ(IntOf(sheet, "PM_Feature_Video_FPS"), 35);
  }
  // The peer keeps its mode value and its hub.
  EXPECT_EQ(host_.controller->GetMode(), 1);

  EXPECT_EQ(RequestMode(&client_, 1), 0);
  EXPECT_EQ(client_.controller->GetMode(), 1);
  EXPECT_EQ(client_.controller->GetVideoPumper(), nullptr);
  EXPECT_EQ(TextOf(client_.controller->Sheet(), "PM_VSP_VSMainTransmitter_Name"), "Default");
  EXPECT_FALSE(client_.end.ended.Wait(0));
  EXPECT_FALSE(host_.end.ended.Wait(0));
}

TEST_F(PBCMultiModeTest, FreshControllerCarriesVideoSetupAndStillRunsATransactionForTwo) {
  StartBoth(/*setup_feature=*/true);
  EXPECT_EQ(client_.controller->GetMode(), 4);
  EXPECT_NE(dynamic_cast<VRStreamHub*>(client_.controller->GetStreamHub()), nullptr);
  ASSERT_NE(client_.controller->GetVideoPumper(), nullptr);
  EXPECT_EQ(TextOf(client_.controller->Sheet(), "PM_VSP_VSMainTransmitter_Name"),
            "VS_Transmitter_VR_Adapter");
  EXPECT_TRUE(Has(Calls(client_.feature), "SetRequirement:0x2000"));
  LogLineWatch peerRestart("SetMode - Restarting feature");
  EXPECT_EQ(RequestMode(&client_, 2), 0);
  EXPECT_TRUE(peerRestart.Wait());
  EXPECT_EQ(client_.controller->GetMode(), 2);
  EXPECT_TRUE(Has(Calls(client_.feature), "SetRestartFlags:8"));
}

TEST_F(PBCMultiModeTest, FeatureEndEndsTheControllerAndAStopFromAnotherThreadIsNotPassedOn) {
  StartBoth();
  // 1004 from this thread is posted and dropped; the 1002 behind it reaches the delegate.
  client_.feature->SignalStatusChanged(client_.feature, PMCOMPONENT_STATE_STOPPED);
  client_.feature->SignalStatusChanged(client_.feature, PMCOMPONENT_STATE_RUNNING);
  ASSERT_TRUE(client_.delegate.called.Wait(kWaitMs));
  EXPECT_EQ(client_.delegate.Calls(), std::vector<std::string>{"feature:1002"});
  // On the controller's own thread a stop goes straight to the delegate.
  RecordingConferenceFeature* feature = client_.feature;
  ASSERT_TRUE(ConferencePair::RunOn(client_.controller.get(), [feature] {
    feature->SignalStatusChanged(feature, PMCOMPONENT_STATE_STOPPED);
  }));
  EXPECT_EQ(client_.delegate.Calls(), (std::vector<std::string>{"feature:1002", "feature:1004"}));
  client_.feature->SignalStatusChanged(client_.feature, PMCOMPONENT_STATE_ENDED);
  ASSERT_TRUE(client_.end.ended.Wait(kWaitMs));
  EXPECT_EQ(client_.delegate.Calls(),
            (std::vector<std::string>{"feature:1002", "feature:1004", "pbc:1004"}));
}

TEST_F(PBCMultiModeTest, PeerThatDoesNotFinishInTimeEndsThePeersController) {
  StartBoth(false, /*host_alarm_ms=*/200);
  LogLineWatch timedOut("Transaction time out. Something wrong!!! Stop PBC!!!");
  PMDictionary begin;
  begin["Mode"] = PMObj(2);
  ASSERT_EQ(SendToHost("SetStreamModeBegin", begin), 0);
  EXPECT_TRUE(timedOut.Wait());
  EXPECT_TRUE(host_.end.ended.Wait(kWaitMs));
}

TEST_F(PBCMultiModeTest, DoneStopsTheAlarmBeforeItAnswers) {
  // The main thread is held, so the restart that used to stop the alarm cannot run before the
  // alarm's time has passed.
  StartBoth(false, /*host_alarm_ms=*/300);
  talk_base::Event release(true, false);
  conferencepair::ServiceTask hold(pair_.main_thread(), [&release] { release.Wait(kWaitMs); });
  ASSERT_EQ(SendModeToHost("SetStreamModeBegin", 2), 0);
  ASSERT_EQ(SendModeToHost("SetStreamModeDone", 2), 0);
  EXPECT_FALSE(host_.controller->HasTransactionAlarm());
  // Past the alarm's time the peer still runs.
  EXPECT_FALSE(host_.end.ended.Wait(600));
  release.Set();
  EXPECT_TRUE(hold.Wait());
}

TEST_F(PBCMultiModeTest, PeerThatDoesNotReplyWithinTheBoundEndsTheInitiator) {
  StartBoth();
  // The peer's thread, which serves its sockets, is held: the begin stays unanswered.
  talk_base::Event release(true, false);
  conferencepair::ServiceTask hold(host_.controller.get(), [&release] { release.Wait(kWaitMs); });
  PMDictionary bound;
  bound["VALUE"] = PMObj(300);
  NotificationManager::GetNotificationManager()->PostNotification("PM_PBC_PeerReturn_TimeOut",
                                                                  &bound);
  const int code = RequestMode(&client_, 2);
  bound["VALUE"] = PMObj(20000);
  NotificationManager::GetNotificationManager()->PostNotification("PM_PBC_PeerReturn_TimeOut",
                                                                  &bound);
  EXPECT_EQ(code, -6);
  EXPECT_TRUE(client_.end.ended.Wait(kWaitMs));
  release.Set();
  EXPECT_TRUE(hold.Wait());
}

TEST_F(PBCMultiModeTest, RequestDispatchedWhileAnotherWaitsIsRefusedWithMinusSeven) {
  StartBoth();
  // The peer's thread is held, so the first request waits for its begin's reply while the
  // second is dispatched.
  talk_base::Event release(true, false);
  conferencepair::ServiceTask hold(host_.controller.get(), [&release] { release.Wait(kWaitMs); });
  RecordingIssuer first;
  RecordingIssuer second;
  PMDictionary video;
  video["Mode"] = PMObj(2);
  ASSERT_TRUE(client_.controller->Command(kSetStreamMode, video, &first));
  ASSERT_TRUE(client_.controller->Command(kSetStreamMode, video, &second));
  ASSERT_TRUE(second.replied.Wait(kWaitMs));
  ASSERT_EQ(second.Replies().size(), 1u);
  EXPECT_EQ(second.Replies()[0].name, kSetStreamModeReturn);
  EXPECT_EQ(static_cast<int>(second.Replies()[0].values["ErrorCode"]), -7);
  EXPECT_FALSE(first.replied.Wait(0));
  release.Set();
  EXPECT_TRUE(hold.Wait());
  ASSERT_TRUE(first.replied.Wait(kWaitMs));
  ASSERT_EQ(first.Replies().size(), 1u);
  EXPECT_EQ(static_cast<int>(first.Replies()[0].values["ErrorCode"]), 0);
  EXPECT_EQ(client_.controller->GetMode(), 2);
}

TEST_F(PBCMultiModeTest, ALateRestartLeavesTheNextTransactionsAlarm) {
  StartBoth();
  // The main thread is held, so the first done's restart runs only after the next begin.
  talk_base::Event release(true, false);
  conferencepair::ServiceTask hold(pair_.main_thread(), [&release] { release.Wait(kWaitMs); });
  ASSERT_EQ(SendModeToHost("SetStreamModeBegin", 2), 0);
  ASSERT_EQ(SendModeToHost("SetStreamModeDone", 2), 0);
  ASSERT_EQ(SendModeToHost("SetStreamModeBegin", 2), 0);
  release.Set();
  ASSERT_TRUE(hold.Wait());
  ASSERT_TRUE(ConferencePair::RunOn(pair_.main_thread(), [] {}));
  EXPECT_TRUE(host_.controller->HasTransactionAlarm());
  EXPECT_EQ(SendModeToHost("SetStreamModeDone", 2), 0);
}

TEST_F(PBCMultiModeTest, PumperThatDoesNotStartAfterATransactionAnswersMinusOne) {
  StartBoth();
  client_.controller->refuse_pumper = true;
  LogLineWatch refused("Start Video pumper failed!!!");
  EXPECT_EQ(RequestMode(&client_, 2), -1);
  EXPECT_TRUE(refused.Wait());
  // The controller goes on in the new mode.
  EXPECT_EQ(client_.controller->GetMode(), 2);
  EXPECT_FALSE(client_.end.ended.Wait(0));
  EXPECT_EQ(RequestMode(&client_, 1), 0);
}

TEST_F(PBCMultiModeTest, PumperThatDoesNotStartWithTheControllerEndsIt) {
  StartSide(&host_, true, false);
  StartSide(&client_, false, /*setup_feature=*/true, 10000, /*refuse_pumper=*/true);
  EXPECT_TRUE(client_.end.ended.Wait(kWaitMs));
  EXPECT_EQ(client_.delegate.Calls(), std::vector<std::string>{"pbc:1004"});
}

TEST_F(PBCMultiModeTest, AControllerDeletedBeforeItsPeerRestartRunsIsNotCalled) {
  StartBoth();
  // The main thread is held, so the done's restart is still queued there when the controller
  // goes.
  talk_base::Event release(true, false);
  conferencepair::ServiceTask hold(pair_.main_thread(), [&release] { release.Wait(kWaitMs); });
  ASSERT_EQ(SendModeToHost("SetStreamModeBegin", 2), 0);
  ASSERT_EQ(SendModeToHost("SetStreamModeDone", 2), 0);
  static_cast<PMPlaybackController*>(host_.controller.get())->Stop();
  host_.controller.reset();
  release.Set();
  ASSERT_TRUE(hold.Wait());
  // The restart has had its turn: it found no controller to restart.
  EXPECT_TRUE(ConferencePair::RunOn(pair_.main_thread(), [] {}));
}

}  // namespace pbc_multi_mode_test
