// The conference service on the test's thread, which stands in for the service thread (the
// service wraps it): its hubs, its services and properties, the pumping wait on the manual
// clock, the message table, the feature status reports and the exchange observers.
#include "session-control/ConferenceControl/PBCConferenceService.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LanDomain/PMLanStreamHub.h"
#include "RERireza/BelongingsRecord.h"
#include "RERireza/Broker_MSG_Auth.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "common/MessageArg.h"
#include "common/PMPropertySheet.h"
#include "common/PMScheduler.h"
#include "common/PMSocket.h"
#include "common/PMSocketManager.h"
#include "common/PMStream.h"
#include "tests/session-control/ConferenceControl/ConferenceTestSupport.h"
#include "tests/support/WakeUpSignal.h"

namespace pbc_conference_service_test {

using conferencetest::ConferenceFeature;
using conferencetest::Delegate;
using conferencetest::RecordingCommandService;
using conferencetest::RecordingDataService;
using conferencetest::TestService;
using featuretest::LogLinesToCallLog;
using pmtest::CallLog;

class ConferenceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(); }
  void TearDown() override { Release(); }

  void Make() {
    service_.reset(new TestService());
    session_ = new ConferenceFeature(&log_, "PM_Feature_ConferenceInfo");
    session_->concurrent = true;
    ASSERT_TRUE(service_->Init(nullptr, session_, 0x80, nullptr, false));
    ASSERT_TRUE(service_->WrapCurrent());
  }
  void Release() {
    if (!service_)
      return;
    service_->UnwrapCurrent();
    service_.reset();
  }

  CallLog log_;
  std::unique_ptr<TestService> service_;
  ConferenceFeature* session_ = nullptr;  // owned by the service
};

// ---- Hubs.

TEST_F(ConferenceServiceTest, SetupStreamHubReplacesTheInnerHubAndKeepsTheOuterOne) {
  featuretest::RecordingHub outer(&log_);
  talk_base::SocketServer* own = service_->socketserver();

  // Presentation mode after Init: a forwarding hub over the outer one.
  EXPECT_EQ(1, service_->stream_mode());
  PMStreamHub* first = service_->SetupStreamHub(&outer);
  ASSERT_NE(nullptr, dynamic_cast<ProxyStreamHub*>(first));
  EXPECT_EQ(first, service_->GetStreamHub());
  EXPECT_EQ(&outer, service_->GetOuterStreamHub());
  first->CloseAll();
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"hub.CloseAll"}));
  // Not a LAN hub: the thread keeps its socket server.
  EXPECT_EQ(own, service_->socketserver());

  // Again, with no hub: the first inner hub goes (ASan sees a leak or a double free), a new one
  // stands, and the socket server stays.
  PMStreamHub* second = service_->SetupStreamHub(nullptr);
  ASSERT_NE(nullptr, dynamic_cast<ProxyStreamHub*>(second));
  EXPECT_EQ(second, service_->GetStreamHub());
  EXPECT_EQ(nullptr, service_->GetOuterStreamHub());
  EXPECT_EQ(own, service_->socketserver());
}

// Any mode but presentation gets the video-mode hub over a pumper of the service's; a second
// set-up replaces both (ASan sees a leak or a double free), and presentation mode drops the
// pumper again.
TEST_F(ConferenceServiceTest, VideoModeHandsOutTheVideoHubOverTheServicesPumper) {
  featuretest::RecordingHub outer(&log_);
  service_->set_stream_mode(2);
  PMStreamHub* first = service_->SetupStreamHub(&outer);
  VRStreamHub* video = dynamic_cast<VRStreamHub*>(first);
  ASSERT_NE(nullptr, video);
  EXPECT_EQ(first, service_->GetStreamHub());
  EXPECT_EQ(&outer, service_->GetOuterStreamHub());
  ASSERT_NE(nullptr, service_->video_pumper());
  EXPECT_EQ(service_->video_pumper(), video->GetStream(PMSTREAM_TYPE_PACE_CONTROL));
  EXPECT_EQ(talk_base::SS_CLOSED, service_->video_pumper()->GetState());
  // Its CloseAll stays with the pumper.
  video->CloseAll();
  EXPECT_EQ(std::vector<std::string>{}, log_.Take());

  PMStreamHub* second = service_->SetupStreamHub(&outer);
  ASSERT_NE(nullptr, dynamic_cast<VRStreamHub*>(second));
  EXPECT_EQ(service_->video_pumper(), second->GetStream(PMSTREAM_TYPE_PACE_CONTROL));

  service_->set_stream_mode(1);
  ASSERT_NE(nullptr, dynamic_cast<ProxyStreamHub*>(service_->SetupStreamHub(&outer)));
  EXPECT_EQ(nullptr, service_->video_pumper());
}

// The LAN hub's session socket manager becomes the service thread's socket server, so the
// session's sockets are served while the thread pumps: a socket of that manager gets its read
// event inside ProcessMessagesUntil.
TEST_F(ConferenceServiceTest, ALanHubsSocketsAreServedWhileTheThreadWaits) {
  PMLanStreamHub lan(nullptr);
  service_->SetupStreamHub(&lan);
  ASSERT_EQ(static_cast<talk_base::SocketServer*>(lan.GetSessionSocketManager()),
            service_->socketserver());

  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  struct Reader : public sigslot::has_slots<> {
    void OnRead(talk_base::AsyncSocket*) { done = true; }
    bool done = false;
  } reader;
  {
    std::unique_ptr<PMSocket> socket(lan.GetSessionSocketManager()->WrapSocket(fds[0]));
    ASSERT_NE(nullptr, socket);
    socket->SignalReadEvent.connect(&reader, &Reader::OnRead);
    ASSERT_EQ(1, write(fds[1], "c", 1));
    EXPECT_TRUE(service_->ProcessMessagesUntil(reader.done, 10000));
  }
  close(fds[1]);
  // The hub goes before the service, which never ran: the service must not touch the hub's
  // manager when it goes.
  service_->UnwrapCurrent();
}

// ---- Services and properties.

TEST_F(ConferenceServiceTest, TheCommandServiceGetsTheFourteenPeerCommandsAndTheObserver) {
  RecordingCommandService commands(&log_);
  EXPECT_TRUE(service_->SetServiceProvider("PMCom_CommandService", &commands));
  EXPECT_EQ(
      log_.Take(),
      (std::vector<std::string>{
          "cmd.Add:SetAttributes:local", "cmd.Add:StartFeature:local", "cmd.Add:StopFeature:local",
          "cmd.Add:HostStartFeature:local", "cmd.Add:HostSuspendFeature:local",
          "cmd.Add:HostResumeFeature:local", "cmd.Add:SetStreamModeBegin:local",
          "cmd.Add:SetStreamModeDone:local", "cmd.Add:OpenExchange:local",
          "cmd.Add:OpenMsgDataExchange:local", "cmd.Add:OpenMsgDataExchange_ExistFirst:local",
          "cmd.Add:OpenMultiMsgDataExchange:local", "cmd.Add:HostSuspendFeatureAudio:local",
          "cmd.Add:HostResumeFeatureAudio:local", "cmd.AddExceptionObserver"}));
  EXPECT_EQ(static_cast<PMCommandHandler*>(service_.get()), commands.last_handler);
  EXPECT_EQ(static_cast<PMCommandHandler*>(service_.get()), commands.exception_observer);

  RecordingDataService data;
  EXPECT_TRUE(service_->SetServiceProvider("PMCom_DataService", &data));
  EXPECT_EQ(static_cast<talk_base::Thread*>(service_.get()), data.exec_thread);
  EXPECT_TRUE(service_->SetServiceProvider("Other", &data));

  // The table of GetServiceProvider.
  void* out = &out;
  EXPECT_TRUE(service_->GetServiceProvider("PMCom_CommandService", &out));
  EXPECT_EQ(static_cast<CommandService*>(&commands), out);
  EXPECT_TRUE(service_->GetServiceProvider("PMCom_DataService", &out));
  EXPECT_EQ(static_cast<DataService*>(&data), out);
  out = &out;
  EXPECT_FALSE(service_->GetServiceProvider("Other", &out));
  EXPECT_EQ(nullptr, out);

  // Issued through the command service.
  PMDictionary args;
  EXPECT_TRUE(service_->IssueCommand2Peer("Ping", args, nullptr, 7));
  EXPECT_TRUE(service_->AddCommandHandler("Local", nullptr));
  service_->RemoveCommandHandler("Local", nullptr);
  EXPECT_EQ(nullptr, service_->IssueJob2Peer("Job", args, nullptr));
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"cmd.Issue:Ping:7", "cmd.Add:Local:local",
                                                   "cmd.Remove:Local:local", "cmd.IssueJob:Job"}));

  // Null providers: recorded as null, nothing registered, nothing to hand out or issue.
  EXPECT_TRUE(service_->SetServiceProvider("PMCom_CommandService", nullptr));
  EXPECT_TRUE(service_->SetServiceProvider("PMCom_DataService", nullptr));
  EXPECT_TRUE(log_.Take().empty());
  out = &out;
  EXPECT_FALSE(service_->GetServiceProvider("PMCom_CommandService", &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_FALSE(service_->GetServiceProvider("PMCom_DataService", &out));
  EXPECT_FALSE(service_->IssueCommand2Peer("Ping", args, nullptr, 0));
  EXPECT_FALSE(service_->AddCommandHandler("Local", nullptr));
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(ConferenceServiceTest, GetPropertyAnswersTheThreeAuthenticationFlags) {
  const char* const kNames[] = {"IsAdminExist", "IsConferenceControlDisable",
                                "IsRxControlBackChannel"};
  for (int set = 0; set < 3; ++set) {
    service_->SetAuthFlags(set == 0, set == 1, set == 2);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::string(kNames[i]) + " with flag " + std::to_string(set));
      std::string name = kNames[i];
      PMObj value(12);
      EXPECT_TRUE(service_->GetProperty(name, value));
      ASSERT_EQ(OT_BLN, value.GetType());
      EXPECT_EQ(i == set, static_cast<bool>(value));
    }
  }
  std::string other = "Other";
  PMObj untouched(12);
  EXPECT_FALSE(service_->GetProperty(other, untouched));
  EXPECT_EQ(12, static_cast<int>(untouched));
}

TEST(ConferenceServiceBeforeAnswer, TheFlagsAreFalseBeforeAnyAuthenticationAnswer) {
  PBCConferenceService service;
  for (const char* text :
       {"IsAdminExist", "IsConferenceControlDisable", "IsRxControlBackChannel"}) {
    std::string name = text;
    PMObj value(true);
    EXPECT_TRUE(service.GetProperty(name, value));
    EXPECT_FALSE(static_cast<bool>(value)) << text;
  }
}

// ---- The pumping wait on the manual clock.

class PumpTest : public ConferenceServiceTest {
 protected:
  // The scheduler reads the tick it finds in Init, so the service is made inside the scope.
  void SetUp() override {
    Make();
    service_->tick = tick_.tick();
  }
  pmtest::ScopedFakeTick tick_{5000};
};

TEST_F(PumpTest, NothingToDoReturnsFalseAfterSlicesOf100And100And50) {
  bool flag = false;
  EXPECT_FALSE(service_->ProcessMessagesUntil(flag, 250));
  EXPECT_EQ(service_->slices, (std::vector<int>{100, 100, 50}));
  EXPECT_EQ(5250u, tick_.Now());
}

TEST_F(PumpTest, AFlagAlreadySetReturnsTrueWithoutWaiting) {
  bool flag = true;
  EXPECT_TRUE(service_->ProcessMessagesUntil(flag, 250));
  EXPECT_TRUE(service_->slices.empty());
  EXPECT_EQ(5000u, tick_.Now());
}

TEST_F(PumpTest, WithoutATimeLimitTheWaitEndsWhenTheThreadQuits) {
  struct QuitAfter : public talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override { service->Quit(); }
    TestService* service;
  } quit;
  quit.service = service_.get();
  // Three empty slices, then a message that quits the thread.
  service_->PostDelayed(250, &quit);
  bool flag = false;
  service_->tick = nullptr;  // the delayed post runs on the real clock
  EXPECT_FALSE(service_->ProcessMessagesUntil(flag, -1));
  service_->Restart();
}

TEST_F(PumpTest, AScheduledEventDueInsideTheWaitRunsOnTime) {
  struct Event : public PMScheduleEventHandler {
    unsigned int OnSchedule(unsigned int, void*) override {
      at = tick->Now();
      return 0;
    }
    pmtest::FakeTick* tick;
    uint32_t at = 0;
  } event;
  event.tick = tick_.tick();
  ASSERT_TRUE(service_->scheduler()->Start());
  ASSERT_NE(0, service_->scheduler()->AddSchedule(130, &event, nullptr));
  bool flag = false;
  EXPECT_FALSE(service_->ProcessMessagesUntil(flag, 250));
  EXPECT_EQ(5130u, event.at);
  // The slice shrinks to the event, then the deadline takes over again.
  EXPECT_EQ(service_->slices, (std::vector<int>{100, 30, 100, 20}));
  service_->scheduler()->Stop();
}

TEST_F(PumpTest, AHandlerInsideTheWaitMayWaitAgain) {
  struct Nested : public talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override {
      bool inner = false;
      inner_result = service->ProcessMessagesUntil(inner, 50);
      *outer = true;
    }
    TestService* service;
    bool* outer;
    bool inner_result = true;
  } nested;
  bool flag = false;
  nested.service = service_.get();
  nested.outer = &flag;
  service_->Post(&nested);
  EXPECT_TRUE(service_->ProcessMessagesUntil(flag, 1000));
  EXPECT_FALSE(nested.inner_result);
  // The outer wait took the message at once; the inner one ran out on its own.
  EXPECT_EQ(service_->slices, (std::vector<int>{50}));
}

// Message 22 posted from another thread, after the flag, ends the wait at once (on the real
// clock: the bound below is far beyond a slice).
TEST_F(ConferenceServiceTest, MessageTwentyTwoFromAnotherThreadEndsTheWaitAtOnce) {
  bool flag = false;
  talk_base::Event waiting(true, false);
  struct Signal : public talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override { waiting->Set(); }
    talk_base::Event* waiting;
  } signal;
  signal.waiting = &waiting;
  service_->Post(&signal);
  std::thread other([&] {
    ASSERT_TRUE(waiting.Wait(10000));
    __atomic_store_n(&flag, true, __ATOMIC_RELEASE);
    service_->Post(service_.get(), PBCConferenceService::MSG_WAKE_UP);
  });
  EXPECT_TRUE(service_->ProcessMessagesUntil(flag, 30000));
  other.join();
}

// ---- The message table.

// Every id with the payload its posters build; each payload must be freed (LSan).
talk_base::MessageData* PayloadFor(int id) {
  switch (id) {
    case 1:
      return new MessageArg4<int, std::string, std::string, PMCommandHandler*>(2, "u", "p",
                                                                               nullptr);
    case 2:
    case 4:
      return new MessageArg3<std::string, PBCConferenceService::StartFeatureInfo,
                             PMCommandHandler*>("F", PBCConferenceService::StartFeatureInfo(),
                                                nullptr);
    case 3:
    case 8:
    case 9:
    case 29:
    case 30:
      return new MessageArg2<std::string, PMCommandHandler*>("F", nullptr);
    case 5:
    case 6:
      return new MessageArg2<std::string, RERirezaFeature*>("F", nullptr);
    case 7:
      return new PBCConferenceService::FeatureStatusArgs(nullptr, 1002);
    case 10:
    case 11:
    case 31:
    case 32:
      return new MessageArg1<std::string>("F");
    case 12: {
      PMDictionary* args = new PMDictionary();
      (*args)["Mode"] = PMObj(2);
      return new PBCConferenceService::StreamModeArgs("PM_PBC_CMD_Set_StreamMode", args, nullptr,
                                                      "x");
    }
    case 13:
      return new MessageArg1<bool>(true);
    case 14:
    case 15:
      return new MessageArg1<int>(24);
    case 16:
    case 19:
    case 20:
    case 21:
      return new MessageArg1<uint32_t>(7);
    case 17:
    case 18:
    case 26: {
      PMDictionary* args = new PMDictionary();
      (*args)["ExchangeType"] = PMObj(1);
      return new PBCConferenceService::ExchangeCommandArgs("Open", args, nullptr);
    }
    case 24:
    case 25:
      return nullptr;  // built by the test, which waits on the event
    case 27:
    case 28:
      return new PBCConferenceService::DocumentShareArgs(0, nullptr);
    default:
      return new MessageArg1<int>(id);
  }
}

TEST_F(ConferenceServiceTest, EveryIdReleasesItsPayload) {
  featuretest::CheckpointListener checkpoints(&log_);
  PMPropertySheet* sheet = service_->GetBulletinBoard()->PropertySheet;
  for (int id : {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 99}) {
    SCOPED_TRACE(id);
    talk_base::Message msg;
    msg.phandler = service_.get();
    msg.message_id = static_cast<uint32_t>(id);
    PMDictionary args;
    int result = 5;
    talk_base::Event event(true, false);
    msg.pdata = (id == 24 || id == 25)
                    ? new PBCConferenceService::StreamConfigArgs("F", &args, &result, &event)
                    : PayloadFor(id);
    sheet->SetProperty("PM_Feature_Video_FPS", PMObj(35));
    sheet->RemoveProperty("PM_DESKTOP_CONFIG_BlankDesktop");
    service_->OnMessage(&msg);
    EXPECT_EQ(nullptr, msg.pdata);

    PMObj fps;
    ASSERT_TRUE(sheet->GetProperty("PM_Feature_Video_FPS", fps));
    EXPECT_EQ(id == 14 ? 24 : 35, static_cast<int>(fps));
    PMObj blank;
    EXPECT_EQ(id == 13, sheet->GetProperty("PM_DESKTOP_CONFIG_BlankDesktop", blank));
    if (id == 13) {
      EXPECT_TRUE(static_cast<bool>(blank));
    }
    if (id == 24 || id == 25) {
      // The waiting sender is released: the begin refuses a request without "Mode", the done
      // a feature that is not in the table.
      EXPECT_TRUE(event.Wait(0));
      EXPECT_EQ(id == 24 ? -1 : -5, result);
    }
    // 20 and 21 have no procedure yet; 22 only wakes; nothing is posted back.
    EXPECT_TRUE(service_->empty());
  }
  // The stop of a feature (3) and of a document share (28) that do not run still report their
  // check point.
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"checkpoint:6", "checkpoint:6"}));
}

// ---- Feature status.

TEST_F(ConferenceServiceTest, FeatureStatusReportsReachTheDelegate) {
  Delegate delegate(&log_);
  service_->SetGUIDelegate(&delegate);
  ConferenceFeature* desktop = new ConferenceFeature(&log_, "PM_Feature_Desktop");
  desktop->concurrent = true;
  service_->AddFeature(desktop);

  // 1004 on the service thread: at once.
  service_->OnFeatureStatusChanged(desktop, 1004);
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"gui.FeatureStatus:PM_Feature_Desktop:1004:"}));
  EXPECT_TRUE(service_->empty());

  // From another thread: posted as 7, where 1004 has no action.
  std::thread other([&] { service_->OnFeatureStatusChanged(desktop, 1004); });
  other.join();
  EXPECT_EQ(1u, service_->size());
  service_->ProcessMessages(0);
  EXPECT_TRUE(log_.Take().empty());

  // 1002 with and without "DisplayID", 1005; the running line is logged each time.
  LogLinesToCallLog lines(&log_, {"infos delegate that the feature becomes running"});
  service_->OnFeatureStatusChanged(desktop, 1002);
  service_->ProcessMessages(0);
  desktop->display_id = 3;
  service_->OnFeatureStatusChanged(desktop, 1002);
  service_->ProcessMessages(0);
  service_->OnFeatureStatusChanged(desktop, 1005);
  service_->ProcessMessages(0);
  // Without a delegate only the line.
  service_->SetGUIDelegate(nullptr);
  service_->OnFeatureStatusChanged(desktop, 1002);
  service_->ProcessMessages(0);
  EXPECT_EQ(log_.Take(),
            (std::vector<std::string>{"PM_Feature_Desktop.GetProperty:DisplayID",
                                      "gui.FeatureStatus:PM_Feature_Desktop:1002:",
                                      "log:infos delegate that the feature becomes running",
                                      "PM_Feature_Desktop.GetProperty:DisplayID",
                                      "gui.FeatureStatus:PM_Feature_Desktop:1002:DisplayID=3",
                                      "log:infos delegate that the feature becomes running",
                                      "gui.FeatureStatus:PM_Feature_Desktop:1005:",
                                      "log:infos delegate that the feature becomes running"}));

  service_->RemoveFeature("PM_Feature_Desktop");
  delete desktop;
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"PM_Feature_Desktop.deleted"}));
}

// A peer's stream-mode step that comes from another thread while the service thread has quit,
// or quits before it runs the step, is answered -1 with the feature untouched, instead of
// waiting for ever.
TEST_F(ConferenceServiceTest, AStreamModeStepForAQuittingServiceThreadIsRefused) {
  const int kWaitMs = 20000;
  for (bool quitFirst : {true, false}) {
    SCOPED_TRACE(quitFirst ? "quit before the command" : "quits while it waits");
    if (!service_)
      Make();
    // Left behind, not freed, when the command never returns: its thread still uses them.
    auto* ss = new pmtest::WakeUpSignal();
    auto* returned = new talk_base::Event(true, false);
    auto* result = new PMDictionary();
    service_->set_socketserver(ss);
    ConferenceFeature* desktop = new ConferenceFeature(&log_, "PM_Feature_Desktop");
    service_->AddFeature(desktop);
    log_.Take();
    if (quitFirst)
      service_->Quit();
    TestService* service = service_.get();
    std::thread peer([service, result, returned] {
      PMDictionary args;
      args["FeatureName"] = PMObj("PM_Feature_Desktop");
      args["Mode"] = PMObj(2);
      service->OnCommand("SetStreamModeBegin", &args, result);
      returned->Set();
    });
    if (!quitFirst) {
      ASSERT_TRUE(ss->woken.Wait(kWaitMs));  // the step is queued for the service thread
      service_->Quit();
    }
    if (!returned->Wait(kWaitMs)) {
      ADD_FAILURE() << "the command never returned";
      peer.detach();
      service_.release();
      return;
    }
    peer.join();
    EXPECT_EQ(-1, static_cast<int>((*result)["ErrorCode"]));
    EXPECT_FALSE(service_->HasTransactionAlarm());
    EXPECT_EQ(std::vector<std::string>{}, log_.Take());
    service_->RemoveFeature("PM_Feature_Desktop");
    delete desktop;
    log_.Take();
    service_->set_socketserver(nullptr);
    Release();
    delete ss;
    delete returned;
    delete result;
  }
}

// A report waits in the queue while the feature is stopped and deleted on the service thread:
// it is dropped, and the freed feature is never touched (ASan).
TEST_F(ConferenceServiceTest, AStatusOfAFeatureDeletedBeforeDispatchIsDropped) {
  Delegate delegate(&log_);
  service_->SetGUIDelegate(&delegate);
  for (int status : {1002, 1005, 1007}) {
    SCOPED_TRACE(status);
    ConferenceFeature* desktop = new ConferenceFeature(nullptr, "PM_Feature_Desktop");
    desktop->display_id = 1;
    service_->AddFeature(desktop);
    std::thread other([&] { service_->OnFeatureStatusChanged(desktop, status); });
    other.join();
    service_->RemoveFeature("PM_Feature_Desktop");
    delete desktop;
    LogLinesToCallLog lines(&log_, {"of a feature no longer held dropped"});
    service_->ProcessMessages(0);
    EXPECT_EQ(log_.Take(), (std::vector<std::string>{"log:of a feature no longer held dropped"}));
  }
}

TEST_F(ConferenceServiceTest, AChannelErrorOfTheCommandServiceQuitsTheThread) {
  LogLinesToCallLog lines(&log_, {"Command service error, PBC quit!!!"});
  // An error of one command is not the channel's.
  service_->OnCommandError("StartFeature", 25);
  EXPECT_FALSE(service_->IsQuitting());
  service_->OnCommandError("", 8);
  EXPECT_TRUE(service_->IsQuitting());
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"log:Command service error, PBC quit!!!"}));
  service_->Restart();
}

TEST_F(ConferenceServiceTest, TheSessionFeaturesEndQuitsTheThread) {
  service_->OnFeatureStatusChanged(session_, 1007);
  EXPECT_TRUE(service_->IsQuitting());
  service_->Restart();
  // Another feature's end does not.
  ConferenceFeature other(nullptr, "PM_Feature_Desktop");
  service_->OnFeatureStatusChanged(&other, 1007);
  EXPECT_FALSE(service_->IsQuitting());
  service_->Clear(service_.get());
}

// A time-out without an alarm (it came after the change finished, or the alarm was cleared):
// only the outer hub's held streams continue.
TEST_F(ConferenceServiceTest, ATimeOutWithoutAnAlarmOnlyContinuesTheHeldStreams) {
  struct HoldingHub : public featuretest::RecordingHub {
    explicit HoldingHub(CallLog* log) : RecordingHub(log), log_(log) {}
    void Continue() override { log_->Add("hub.Continue"); }
    CallLog* log_;
  } outer(&log_);
  service_->SetupStreamHub(&outer);
  Delegate delegate(&log_);
  service_->SetGUIDelegate(&delegate);
  LogLinesToCallLog lines(&log_, {"Transaction time out. Something wrong!!!"});
  service_->OnTransactionTimeOut(nullptr);
  EXPECT_TRUE(log_.Take().empty());
  service_->ProcessMessages(0);
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"log:Transaction time out. Something wrong!!!",
                                                   "hub.Continue"}));
}

// A name outside the local command table is offered to the running features.
TEST_F(ConferenceServiceTest, CommandsGoToTheFeaturesInNameOrder) {
  ConferenceFeature* a = new ConferenceFeature(&log_, "PM_Feature_A");
  ConferenceFeature* b = new ConferenceFeature(&log_, "PM_Feature_B");
  service_->AddFeature(b);
  service_->AddFeature(a);
  PMDictionary args;
  a->command_result = -1;
  b->command_result = 0;
  EXPECT_TRUE(service_->Command("PM_PBC_CMD_NotInTheTable", args, nullptr));
  b->command_result = -1;
  LogLinesToCallLog lines(&log_, {"PBC command propagate failed!!! command not found!"});
  EXPECT_FALSE(service_->Command("PM_PBC_CMD_NotInTheTable", args, nullptr));
  service_->RemoveFeature("PM_Feature_A");
  service_->RemoveFeature("PM_Feature_B");
  delete a;
  delete b;
  EXPECT_EQ(log_.Take(),
            (std::vector<std::string>{"PM_Feature_A.Command:PM_PBC_CMD_NotInTheTable",
                                      "PM_Feature_B.Command:PM_PBC_CMD_NotInTheTable",
                                      "PM_Feature_A.Command:PM_PBC_CMD_NotInTheTable",
                                      "PM_Feature_B.Command:PM_PBC_CMD_NotInTheTable",
                                      "log:PBC command propagate failed!!! command not found!",
                                      "PM_Feature_A.deleted", "PM_Feature_B.deleted"}));
}

// ---- Authentication.

// The request asks for the conference info feature (128), which the peer's serving half hosts; the
// base would ask for 0, which the peer refuses.
TEST(ConferenceServiceAuthentication, TheRequestAsksForTheConferenceInfoFeature) {
  RERirezaBulletinBoard board;
  board.DeviceID = 0x10006;
  board.SetHostName("Kestrel-TX");
  const std::string long_name(200, 'n');
  const struct {
    const char* local_name;
    std::string peer_name;  // as the field holds it
    std::string joiner_id;
  } kRows[] = {
      {"tx-local", "tx-local", "tx-local"},
      {"", "Kestrel-TX", "Kestrel-TX"},
      {long_name.c_str(), std::string(128, 'n'), long_name},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.joiner_id.substr(0, 12));
    TestService service;
    ConferenceFeature* info = new ConferenceFeature(nullptr, "PM_Feature_ConferenceInfo");
    info->concurrent = true;
    info->own_requirement = 0x1234;
    info->support_options = 0xFF;
    ASSERT_TRUE(service.Init(nullptr, info, 0x80, &board, false));
    service.SetName("PBC_ConferenceService");
    BelongingsRecord record;
    record.LocalName = row.local_name;
    record.DefaultFeature = 5;
    Broker_MSG_Auth::PayloadType::AuthRequestType request;
    memset(&request, 0xAA, sizeof(request));
    // As the player calls it: through the base's untyped entry.
    static_cast<PMPlaybackController*>(&service)->OnAuthStart(&record,
                                                              static_cast<void*>(&request));
    EXPECT_EQ(128u, request.RequestFeature);
    EXPECT_EQ(0u, request.FeatureRequirements);
    EXPECT_EQ(0u, request.FeatureOptions);
    EXPECT_EQ(0u, request.FeatureOptionsDefault);
    EXPECT_EQ(5u, request.DefaultFeature);
    EXPECT_EQ(6u, request.DeviceID);
    EXPECT_EQ(row.peer_name, std::string(request.PeerName, strnlen(request.PeerName, 128)));
    EXPECT_STREQ("PBC_ConferenceService", request.PBCName);
    EXPECT_EQ(row.joiner_id, service.joiner_id());
  }
}

// ---- Exchange observers.

TEST_F(ConferenceServiceTest, TheAwaitedExchangeOnlineEndsTheWait) {
  for (PBCConferenceService::MessageExchangeEventHandler* observer :
       {static_cast<PBCConferenceService::MessageExchangeEventHandler*>(
            service_->message_observer()),
        static_cast<PBCConferenceService::MessageExchangeEventHandler*>(
            service_->data_observer())}) {
    observer->m_ExchangeID = 9;
    std::thread exchanges([&] { observer->OnStatusChange(9, 3, nullptr); });
    exchanges.join();
    EXPECT_TRUE(observer->WaitForExchangeReady());

    LogLinesToCallLog lines(&log_, {"Exchange online - exchange id:8"});
    observer->OnStatusChange(8, 3, nullptr);
    const uint32_t before = PMGetTicks();
    EXPECT_FALSE(observer->WaitForExchangeReady());
    EXPECT_GE(PMGetTicks() - before, 190u);
    EXPECT_EQ(log_.Take(), (std::vector<std::string>{"log:Exchange online - exchange id:8"}));
  }
}

TEST_F(ConferenceServiceTest, AnExchangeOfflinePostsTheLeaveWithItsId) {
  const struct {
    bool data;
    uint32_t id;
  } kRows[] = {{false, 20}, {true, 21}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.id);
    PMExchangeObserver* observer =
        row.data ? static_cast<PMExchangeObserver*>(service_->data_observer())
                 : static_cast<PMExchangeObserver*>(service_->message_observer());
    observer->OnStatusChange(7, 4, nullptr);
    talk_base::MessageList posted;
    service_->Clear(service_.get(), talk_base::MQID_ANY, &posted);
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(row.id, posted.front().message_id);
    std::unique_ptr<MessageArg1<uint32_t>> payload(
        static_cast<MessageArg1<uint32_t>*>(posted.front().pdata));
    EXPECT_EQ(7u, payload->arg1);
  }
  // Other statuses post nothing.
  service_->message_observer()->OnStatusChange(7, 2, nullptr);
  service_->message_observer()->OnStatusChange(7, 5, nullptr);
  EXPECT_TRUE(service_->empty());
}

TEST_F(ConferenceServiceTest, AJoinerJoinedIsLoggedWithItsNameAndCount) {
  LogLinesToCallLog lines(&log_, {"Exchange jointed - exchange id:7, joint name:tx-2, "
                                  "current count:2"});
  PMDictionary info;
  info["JointName"] = PMObj("tx-2");
  info["CurrentJointCount"] = PMObj(2u);
  service_->message_observer()->OnStatusChange(7, 1, &info);
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"log:Exchange jointed - exchange id:7, joint "
                                                   "name:tx-2, current count:2"}));
}

}  // namespace pbc_conference_service_test
