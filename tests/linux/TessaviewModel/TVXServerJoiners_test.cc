// Conference-control mode and the joiners: becoming the administrator (and its refusals and
// rollback), the receiver's administrator notifications (also malformed ones), the joiners'
// jobs, the camera commands and the USB-audio feature requests.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/NotificationManager.h"
#include "linux/TessaviewModel/TVXJoiner.h"
#include "linux/TessaviewModel/TVXServer.h"
#include "tests/support/LogLines.h"
#include "tests/support/session-model/TVXTestSupport.h"

namespace tvx_server_joiners_test {

const char kOwnName[] = "TX-1";

std::string Text(const PMDictionary& args, const char* key) {
  auto it = args.find(key);
  return it == args.end() || it->second.GetType() != OT_STR ? "<none>" : it->second.GetStr();
}

// The fake controller that also records the commands to the receiver.
class PeerController : public tvxtest::FakeController {
 public:
  // One record per command to the receiver; |handler| is the server's own handler, kept so that
  // AnswerSent can deliver the reply to it later.
  struct Sent {
    std::string name;
    PMDictionary args;
    PMCommandHandler* handler;
  };
  // With the inherited accept_commands cleared, the command is refused and not recorded, which
  // lets a test play a controller that cannot reach the receiver; otherwise it is recorded under
  // the lock and WaitSent is woken.
  bool IssueCommand2Peer(const std::string& name,
                         PMDictionary& args,
                         PMCommandHandler* handler,
                         unsigned int) override {
    if (!accept_commands)
      return false;
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back({name, args, handler});
    changed_.notify_all();
    return true;
  }
  // Waits up to kWaitMs for the command with index |n| (WaitSent(0) is the first). On a timeout it
  // returns an empty record with a null handler, which AnswerSent's assertion reports together
  // with |n|.
  Sent WaitSent(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(tvxtest::kWaitMs),
                      [&] { return sent_.size() > n; });
    return n < sent_.size() ? sent_[n] : Sent{"", PMDictionary(), nullptr};
  }
  // A snapshot with no waiting, used to assert that nothing reached the receiver.
  size_t sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Sent> sent_;
};

// The slots record signals into joiner_changes_ and incoming_, and the tests read those vectors
// only after a Run or Wait has returned.
class JoinerTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  void SetUp() override {
    // Attaching and connecting run on the application thread, so they are done before any test
    // step begins.
    app().Run([this] {
      server()->Attach(&pbc_, kOwnName);
      server()->SignalJoinersChanged.connect(this, &JoinerTest::OnJoinersChanged);
      server()->SignalFeatureIncoming.connect(this, &JoinerTest::OnIncoming);
    });
  }
  // Destroys the environment, and the server with it, while the fixture's controller and recorded
  // vectors still exist.
  void TearDown() override { env_.reset(); }

  tvxtest::TestServer* server() { return env_->server(); }
  tvxtest::AppThread& app() { return env_->app(); }

  // Answers local command |n| (as the conference service's thread) with |values|.
  void AnswerCommand(size_t n, PMDictionary values) {
    // Blocks until the server has issued local command |n|; the server itself is meanwhile blocked
    // on the application thread, waiting for this reply.
    tvxtest::FakeController::Issued issued = pbc_.WaitIssued(n);
    ASSERT_NE(nullptr, issued.command_handler) << "no command " << n;
    // The reply is named after the command with "Return" appended, for example
    // "PM_PBC_CMD_Set_AttributesReturn".
    issued.command_handler->OnCommand(issued.name + "Return", &values, nullptr);
  }
  void AnswerSent(size_t n, PMDictionary values) {
    PeerController::Sent sent = pbc_.WaitSent(n);
    ASSERT_NE(nullptr, sent.handler) << "no command to the receiver " << n;
    sent.handler->OnCommand(sent.name + "Return", &values, nullptr);
  }
  // A reply that carries only an integer ErrorCode; a negative code passes through as the result,
  // as Code(-2) gives -2 in RefusedPasswordKeepsJoinersAndRegistersNothing.
  static PMDictionary Code(int code) {
    PMDictionary values;
    values["ErrorCode"] = PMObj(code);
    return values;
  }

  // Enables with the joiner list A, B and this device; returns Enable's result.
  int EnableWithJoiners() {
    // Begin starts Enable without waiting; Enable blocks on the attribute reply, then on the
    // joiner list, and the two answers below release it in that order.
    app().Begin([this] { result_ = server()->EnableConferenceControl("admin", "secret"); });
    PMDictionary attr = Code(0);
    // With FirstAuth set as a flag, Enable returns 1 rather than 0, which the callers assert.
    attr["FirstAuth"] = PMObj(true);
    AnswerCommand(0, attr);
    PMDictionary list;
    list["A"] = PMObj("");
    list["B"] = PMObj("");
    // Listing this device's own ID makes it one of the three joiners and the server's self joiner.
    list[kOwnName] = PMObj("");
    AnswerSent(0, list);
    EXPECT_TRUE(app().Wait());
    return result_;
  }
  // Delivers |name| as the command manager does, then lets the application thread apply it.
  void Notify(const std::string& name, PMDictionary args) {
    // Called from the test thread, as the command manager calls it, and not on the application
    // thread.
    server()->OnCommand(name, &args, nullptr);
    // Posted behind the notification (a sent call would overtake it).
    app().Begin([] {});
    ASSERT_TRUE(app().Wait());
  }
  TVXJoiner* Joiner(const std::string& id) {
    TVXJoiner* found = nullptr;
    app().Run([&] {
      auto joiners = server()->joiners();
      // Checking count first means operator[] is reached only for an ID that is present.
      found = joiners.count(id) ? joiners[id] : nullptr;
    });
    return found;
  }

  // Records "kind:id,id," for each signal; adding C gives "0:C," and removing B gives "1:B,".
  void OnJoinersChanged(void*, int kind, PMDictionary* changed) {
    std::string ids;
    for (const auto& entry : *changed)
      ids += entry.first + ",";
    joiner_changes_.push_back(std::to_string(kind) + ":" + ids);
  }
  // The sender is the joiner, so presenting the desktop from A records "A:1".
  void OnIncoming(void* sender, int id, TVXFeature**) {
    incoming_.push_back(static_cast<TVXJoiner*>(sender)->getJoinerID() + ":" + std::to_string(id));
  }

  PeerController pbc_;
  // A fresh environment per test, so the controller's command indices start at 0 in every test.
  std::unique_ptr<tvxtest::ServerEnvironment> env_{new tvxtest::ServerEnvironment()};
  int result_ = 0;
  std::vector<std::string> joiner_changes_;  // application thread
  std::vector<std::string> incoming_;        // application thread
};

TEST_F(JoinerTest, EnableRefusedUpFront) {
  // Disabled by the receiver: nothing is sent.
  int result = 0;
  app().Run([&] {
    server()->SetConfCtrlDisabled(true);
    result = server()->EnableConferenceControl("admin", "secret");
  });
  EXPECT_EQ(-1, result);
  // count() counts local commands, so 0 means that not even the attribute command was issued.
  EXPECT_EQ(0u, pbc_.count());
  // A controller that refuses the attribute command: no reply can come, so no wait.
  pbc_.accept_commands = false;
  app().Run([&] {
    server()->SetConfCtrlDisabled(false);
    result = server()->EnableConferenceControl("admin", "secret");
  });
  EXPECT_EQ(-1, result);
  EXPECT_FALSE(server()->isAdm());
}

// Joiner A exists before the refused Enable and must survive it, and no GetJoinerList may follow a
// refused password.
TEST_F(JoinerTest, RefusedPasswordKeepsJoinersAndRegistersNothing) {
  PMDictionary add;
  add["JoinerID"] = PMObj("A");
  Notify("AddJoiner", add);
  app().Begin([this] { result_ = server()->EnableConferenceControl("admin", "wrong"); });
  tvxtest::FakeController::Issued attr = pbc_.WaitIssued(0);
  EXPECT_EQ("PM_PBC_CMD_Set_Attributes", attr.name);
  // Enable asks for RoleType 2; Disable and the rollback ask for RoleType 1.
  EXPECT_EQ(2, static_cast<int>(attr.args["RoleType"]));
  EXPECT_EQ("admin", Text(attr.args, "UserName"));
  EXPECT_EQ("wrong", Text(attr.args, "Password"));
  // The refusal code comes back unchanged as Enable's result.
  AnswerCommand(0, Code(-2));
  ASSERT_TRUE(app().Wait());
  EXPECT_EQ(-2, result_);
  EXPECT_EQ(0u, pbc_.sent());
  EXPECT_FALSE(server()->isAdm());
  EXPECT_NE(nullptr, Joiner("A"));
}

TEST_F(JoinerTest, EnableMakesJoinersAndDisableEnds) {
  ASSERT_EQ(1, EnableWithJoiners());
  EXPECT_EQ("GetJoinerList", pbc_.WaitSent(0).name);
  EXPECT_TRUE(server()->isAdm());
  // The control mode is 1 while enabled and returns to 0 on Disable.
  EXPECT_EQ(1, server()->getCurrentControlMode());
  app().Run([this] {
    EXPECT_EQ(3u, server()->joiners().size());
    ASSERT_NE(nullptr, server()->self_joiner());
    EXPECT_EQ(kOwnName, server()->self_joiner()->getJoinerID());
  });
  // Enabled once: a second call answers at once.
  int again = -9;
  app().Run([&] { again = server()->EnableConferenceControl("admin", "secret"); });
  EXPECT_EQ(0, again);
  app().Begin([this] { result_ = server()->DisableConferenceControl(); });
  // Disable issues a second attribute command (index 1) and waits for its reply.
  tvxtest::FakeController::Issued back = pbc_.WaitIssued(1);
  EXPECT_EQ(1, static_cast<int>(back.args["RoleType"]));
  AnswerCommand(1, Code(0));
  ASSERT_TRUE(app().Wait());
  EXPECT_EQ(0, result_);
  EXPECT_FALSE(server()->isAdm());
  EXPECT_EQ(0, server()->getCurrentControlMode());
  // Disabling removes the joiners made by the enable.
  EXPECT_EQ(nullptr, Joiner("A"));
}

TEST_F(JoinerTest, FailedJoinerListRollsBack) {
  app().Begin([this] { result_ = server()->EnableConferenceControl("admin", "secret"); });
  AnswerCommand(0, Code(0));
  // The attribute command succeeded but the joiner list failed with -3; the server must then undo
  // the role with another attribute command, and Enable returns -1, not -3.
  AnswerSent(0, Code(-3));
  tvxtest::FakeController::Issued back = pbc_.WaitIssued(1);
  EXPECT_EQ("PM_PBC_CMD_Set_Attributes", back.name);
  EXPECT_EQ(1, static_cast<int>(back.args["RoleType"]));
  AnswerCommand(1, Code(0));
  ASSERT_TRUE(app().Wait());
  EXPECT_EQ(-1, result_);
  EXPECT_FALSE(server()->isAdm());
  EXPECT_EQ(0, server()->getCurrentControlMode());
}

TEST_F(JoinerTest, AttributeReturnWithoutCodeEndsTheWait) {
  app().Begin([this] { result_ = server()->EnableConferenceControl("admin", "secret"); });
  PMDictionary odd;
  // A string code is not a usable return: Enable ends its wait with -1 and never asks for the
  // joiner list.
  odd["ErrorCode"] = PMObj("zero");
  AnswerCommand(0, odd);
  ASSERT_TRUE(app().Wait());
  EXPECT_EQ(-1, result_);
  EXPECT_EQ(0u, pbc_.sent());
}

// The receiver sends the attribute return's code as either 32-bit kind (-1 as an unsigned
// 0xFFFFFFFF) and the first-authentication mark as a flag; other kinds are a failed return.
TEST_F(JoinerTest, AttributeReturnKindsTheReceiverSends) {
  const struct {
    const char* what;
    PMObj code;
    PMObj firstAuth;  // nil: not sent
    int expected;
  } cases[] = {
      {"unsigned -1", PMObj(0xFFFFFFFFu), PMObj(), -1},
      {"unsigned -3", PMObj(0xFFFFFFFDu), PMObj(), -3},
      {"64-bit zero", PMObj(0LL), PMObj(), -1},
      {"double zero", PMObj(0.0), PMObj(), -1},
      {"flag", PMObj(false), PMObj(), -1},
      {"first authentication as a number", PMObj(0), PMObj(1), 0},
      {"first authentication as a flag", PMObj(0u), PMObj(true), 1},
  };
  // The controller's records pile up over the cases, so these counters carry the indices: a
  // passing case uses two local commands (enable, disable) and one receiver command, a failing
  // case uses one local command only.
  size_t issued = 0;
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app().Begin([this] { result_ = server()->EnableConferenceControl("admin", "secret"); });
    PMDictionary attr;
    attr["ErrorCode"] = c.code;
    if (c.firstAuth.GetType() != OT_NIL)
      attr["FirstAuth"] = c.firstAuth;
    AnswerCommand(issued++, attr);
    // Only a successful attribute return leads to GetJoinerList, so only then is there a receiver
    // command to answer; an empty list is enough.
    if (c.expected >= 0)
      AnswerSent(sent++, PMDictionary());
    ASSERT_TRUE(app().Wait());
    EXPECT_EQ(c.expected, result_);
    // A failed Enable leaves control off, so there is nothing to disable.
    if (c.expected < 0)
      continue;
    // Disabling matters here, because while control is enabled the next case's Enable would answer
    // 0 at once without issuing anything.
    app().Begin([this] { result_ = server()->DisableConferenceControl(); });
    AnswerCommand(issued++, Code(0));
    ASSERT_TRUE(app().Wait());
    ASSERT_EQ(0, result_);
  }
}

TEST_F(JoinerTest, AdministratorNotifications) {
  ASSERT_EQ(1, EnableWithJoiners());
  PMDictionary args;
  args["JoinerID"] = PMObj("A");
  Notify("AddJoiner", args);  // known: nothing
  args["JoinerID"] = PMObj("C");
  Notify("AddJoiner", args);
  args["JoinerID"] = PMObj("B");
  Notify("RemoveJoiner", args);
  EXPECT_EQ(nullptr, Joiner("B"));
  // The repeated A raised no signal; only the new C and the removed B did.
  EXPECT_EQ((std::vector<std::string>{"0:C,", "1:B,"}), joiner_changes_);

  PMDictionary play;
  play["Presenter"] = PMObj("A");
  play["FeatureName"] = PMObj("PM_Feature_Desktop");
  // A play from A of the desktop feature raises the incoming-feature signal with ID 1 and sets A's
  // feature status to 2.
  Notify("UpdateAdmUIPlay", play);
  EXPECT_EQ((std::vector<std::string>{"A:1"}), incoming_);
  TVXJoiner* a = Joiner("A");
  ASSERT_NE(nullptr, a);
  app().Run([&] { EXPECT_EQ(2, a->getFeatureStatus()); });
  // Presenting: a stop job for it names the joiner and this device.
  app().Begin([&] { result_ = server()->StopJoinerFeature(a, a->getCurrentFeature()); });
  tvxtest::FakeController::Issued stop = pbc_.WaitIssued(1);
  EXPECT_EQ("TVX_CMD_StopFeature", stop.name);
  EXPECT_EQ("A", Text(stop.args, "JoinerID"));
  EXPECT_EQ(kOwnName, Text(stop.args, "Requester"));
  // The stop names the same feature ID 1 that the incoming signal carried.
  EXPECT_EQ(1u, static_cast<unsigned int>(stop.args["FeatureID"]));
  // Answers the job of local command 1 with 0, which becomes the stop's result.
  pbc_.AnswerJob(1, 0);
  ASSERT_TRUE(app().Wait());
  EXPECT_EQ(0, result_);
  app().Run([&] { EXPECT_EQ(5, a->getFeatureStatus()); });

  // Further play and stop notifications leave A's status at the 5 the stop set.
  Notify("UpdateAdmUIPlay", play);
  Notify("UpdateAdmUIStop", play);
  app().Run([&] { EXPECT_EQ(5, a->getFeatureStatus()); });

  PMDictionary full;
  // A full-screen notification naming this device updates the server's own status; naming another
  // joiner updates that joiner's status.
  full["Presenter"] = PMObj(kOwnName);
  full["Status"] = PMObj(1);
  Notify("UpdateAdmUIFullScreen", full);
  EXPECT_EQ(1, server()->getFullScreenStatus());
  full["Presenter"] = PMObj("A");
  Notify("UpdateAdmUIFullScreen", full);
  app().Run([&] { EXPECT_EQ(1, a->getFullScreenStatus()); });
}

TEST_F(JoinerTest, MalformedNotificationsAreIgnored) {
  ASSERT_EQ(1, EnableWithJoiners());
  // Each case gives a notification's key the wrong type or an empty value, or leaves out a
  // companion key; none may add, remove or signal anything.
  struct Case {
    const char* command;
    const char* key;
    PMObj value;
  } cases[] = {
      {"AddJoiner", "JoinerID", PMObj(7)},
      {"AddJoiner", "JoinerID", PMObj("")},
      {"AddJoiner", "Other", PMObj("X")},
      {"RemoveJoiner", "JoinerID", PMObj(true)},
      {"UpdateAdmUIPlay", "Presenter", PMObj(3u)},
      {"UpdateAdmUIStop", "Presenter", PMObj(2.5)},
      {"UpdateAdmUIFullScreen", "Presenter", PMObj("A")},  // no "Status"
  };
  for (const Case& c : cases) {
    PMDictionary args;
    args[c.key] = c.value;
    Notify(c.command, args);
  }
  PMDictionary mistyped;
  mistyped["Presenter"] = PMObj("A");
  // The presenter is valid, but the feature name is a number; the same dictionary then gains a
  // string Status for the full-screen notification.
  mistyped["FeatureName"] = PMObj(1);
  Notify("UpdateAdmUIPlay", mistyped);
  mistyped["Status"] = PMObj("1");
  Notify("UpdateAdmUIFullScreen", mistyped);
  EXPECT_TRUE(joiner_changes_.empty());
  EXPECT_TRUE(incoming_.empty());
  app().Run([this] { EXPECT_EQ(3u, server()->joiners().size()); });
}

TEST_F(JoinerTest, JoinerRequestGuardsAndJobs) {
  ASSERT_EQ(1, EnableWithJoiners());
  TVXJoiner* a = Joiner("A");
  ASSERT_NE(nullptr, a);
  // Starting with a null feature issues a "TQ_CMD_Transfer" job that names A as the next name.
  app().Begin([&] { result_ = server()->StartJoinerFeature(a, nullptr); });
  tvxtest::FakeController::Issued start = pbc_.WaitIssued(1);
  EXPECT_EQ("TQ_CMD_Transfer", start.name);
  EXPECT_EQ("TQ_CMD_Transfer", Text(start.args, "JobName"));
  EXPECT_EQ("A", Text(start.args, "NextName"));
  // The job's code 12 comes back unchanged as the start's result.
  pbc_.AnswerJob(1, 12);
  ASSERT_TRUE(app().Wait());
  EXPECT_EQ(12, result_);
  int stopped = 0;
  app().Run([&] {
    // With A's status set to 3, the stop refuses at once with -1 and issues nothing, so the count
    // stays at two (the attribute command and the start).
    a->setFeatureStatus(3);
    stopped = server()->StopJoinerFeature(a, nullptr);
  });
  EXPECT_EQ(-1, stopped);
  EXPECT_EQ(2u, pbc_.count());
}

// The start's wait dispatches the application thread's messages: a removal of the joiner (or
// the session's end) can come meanwhile. The start returns, and the joiner goes after it.
TEST_F(JoinerTest, JoinerRemovedWhileItsStartWaits) {
  ASSERT_EQ(1, EnableWithJoiners());
  TVXJoiner* a = Joiner("A");
  ASSERT_NE(nullptr, a);
  app().Begin([&] { result_ = server()->StartJoinerFeature(a, nullptr); });
  EXPECT_EQ("TQ_CMD_Transfer", pbc_.WaitIssued(1).name);
  PMDictionary args;
  args["JoinerID"] = PMObj("A");
  // Notify cannot be used here because the application thread is still inside the start's wait;
  // the removal is handled by the messages that wait dispatches.
  server()->OnCommand("RemoveJoiner", &args, nullptr);
  ASSERT_TRUE(app().Wait());
  // The start returns -10 although its job was never answered.
  EXPECT_EQ(-10, result_);
  EXPECT_EQ(nullptr, Joiner("A"));
  EXPECT_EQ((std::vector<std::string>{"1:A,"}), joiner_changes_);
}

TEST_F(JoinerTest, PasswordCommands) {
  int changed = 0, reset = 0;
  app().Run([&] {
    // Both calls return 0 without a reply being given; they only send to the receiver.
    changed = server()->ChangeAdminPassword("old", "new");
    reset = server()->ResetAdminPassword();
  });
  EXPECT_EQ(0, changed);
  EXPECT_EQ(0, reset);
  EXPECT_EQ("SetAdminPassword", pbc_.WaitSent(0).name);
  EXPECT_EQ("new", Text(pbc_.WaitSent(0).args, "Password"));
  EXPECT_EQ("ResetAdminPassword", pbc_.WaitSent(1).name);
  // When the receiver command is refused, the password change returns -1.
  pbc_.accept_commands = false;
  app().Run([&] { changed = server()->ChangeAdminPassword("old", "new"); });
  EXPECT_EQ(-1, changed);
}

// ---- Camera and USB audio -------------------------------------------------------------------

TEST_F(JoinerTest, UnknownCameraCommandSendsNothing) {
  int result = 0;
  // A command name outside the known camera commands returns -1 before anything is sent.
  app().Run([&] { result = server()->execSendCmd("FormatCamera"); });
  EXPECT_EQ(-1, result);
  EXPECT_EQ(0u, pbc_.sent());
}

TEST_F(JoinerTest, CameraReturns) {
  std::vector<std::string> lines;
  std::mutex lock;
  // Watches for both token lines; only the GetCameraList one is expected, so a logged
  // GetSpeakphone line would fail the check below.
  testsupport::LogLines log({"Token = GetCameraList", "Token = GetSpeakphone"},
                            [&](const std::string& line) {
                              std::lock_guard<std::mutex> guard(lock);
                              lines.push_back(line);
                            });
  app().Begin([this] { result_ = server()->execSendCmd("GetCameraList"); });
  PMDictionary list;
  // The reply's flags set the camera-found and speaker-found states read below.
  list["GetCameraList"] = PMObj(true);
  list["GetSpeakphone"] = PMObj(false);
  AnswerSent(0, list);
  ASSERT_TRUE(app().Wait());
  EXPECT_EQ(0, result_);
  EXPECT_TRUE(server()->IsFindCameraDevice());
  EXPECT_FALSE(server()->IsFindSpeakerDevice());
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ((std::vector<std::string>{"log:Token = GetCameraList"}), lines);
  }

  app().Begin([this] { result_ = server()->execSendCmd("AcquireCamera"); });
  // AcquireCamera names this device, and the Token in a reply naming this device is stored.
  EXPECT_EQ(kOwnName, Text(pbc_.WaitSent(1).args, "JoinerID"));
  PMDictionary acquired;
  acquired["JoinerID"] = PMObj(kOwnName);
  acquired["Token"] = PMObj("tok-42");
  AnswerSent(1, acquired);
  ASSERT_TRUE(app().Wait());
  EXPECT_TRUE(server()->IsCameraAcquired());
  EXPECT_EQ("tok-42", server()->GetCameraToken());

  app().Begin([this] { result_ = server()->execSendCmd("ReleaseCamera"); });
  // The release carries the stored token, and a reply naming this device clears both the acquired
  // state and the token.
  EXPECT_EQ("tok-42", Text(pbc_.WaitSent(2).args, "Token"));
  PMDictionary released;
  released["JoinerID"] = PMObj(kOwnName);
  AnswerSent(2, released);
  ASSERT_TRUE(app().Wait());
  EXPECT_FALSE(server()->IsCameraAcquired());
  EXPECT_EQ("", server()->GetCameraToken());
}

// Records "name=VALUE" for each notification, guarded by |lock|.
class Recorder : public PMNotification {
 public:
  void OnNotified(const std::string& name, PMDictionary* payload) override {
    std::lock_guard<std::mutex> guard(lock);
    names.push_back(name + "=" + (*payload)["VALUE"].ToStr());
  }
  std::mutex lock;
  std::vector<std::string> names;
};

TEST_F(JoinerTest, UsbAudioFeature) {
  const char* const kNames[] = {"PM_ASC_ASAudioReceiver_Name",
                                "PM_ASC_ASAudioDecoder_Name",
                                "PM_ASP_ASAudioEncoder_Name",
                                "PM_AS_Audio_Mode",
                                "PM_AUDIOINPUTOUTPUT_CONFIG_AudioRenderName",
                                "PM_AUDIOINPUTOUTPUT_CONFIG_AudioReaderName",
                                "PM_AUDIOINPUTOUTPUT_CONFIG_UAC_Index"};
  Recorder recorder;
  NotificationManager* manager = NotificationManager::GetNotificationManager();
  for (const char* name : kNames)
    manager->AddNotification(name, &recorder);
  int result = 0;
  app().Run([&] {
    // Without a session.
    PMPlaybackController* none = nullptr;
    // Swaps a null session in and keeps the old one in |none|; the second swap restores it.
    server()->SwapSession(&none);
    // Even without a session, these calls post one set of the seven configuration notifications,
    // in order, with the UAC index 3 last.
    result = server()->StartFeatureUAC(3);
    EXPECT_EQ(-1, server()->StopFeatureUAC(3));
    server()->SwapSession(&none);
  });
  EXPECT_EQ(-1, result);
  // Unregistering here keeps the later start's notifications out of the recorder, which is a local
  // that goes away at the end of the test.
  for (const char* name : kNames)
    manager->RemoveNotification(name, &recorder);
  EXPECT_EQ(
      (std::vector<std::string>{
          "PM_ASC_ASAudioReceiver_Name=VS_Audio_Receiver_Active", "PM_ASC_ASAudioDecoder_Name=",
          "PM_ASP_ASAudioEncoder_Name=", "PM_AS_Audio_Mode=PM_VS_Mode_Push",
          "PM_AUDIOINPUTOUTPUT_CONFIG_AudioRenderName=Audio_Render_UAC_Rv1126",
          "PM_AUDIOINPUTOUTPUT_CONFIG_AudioReaderName=Audio_Reader_UAC_Rv1126",
          "PM_AUDIOINPUTOUTPUT_CONFIG_UAC_Index=3"}),
      recorder.names);

  // With the session back, the start returns 0 without waiting and issues PM_PBC_CMD_StartFeature
  // as local command 0.
  app().Run([&] { result = server()->StartFeatureUAC(1); });
  EXPECT_EQ(0, result);
  tvxtest::FakeController::Issued start = pbc_.WaitIssued(0);
  EXPECT_EQ("PM_PBC_CMD_StartFeature", start.name);
  EXPECT_EQ(4096u, static_cast<unsigned int>(start.args["FeatureID"]));
  EXPECT_EQ(4096u, static_cast<unsigned int>(start.args["Requirement"]));
  EXPECT_EQ(kOwnName, Text(start.args, "JoinerID"));
  // The start's reply is given with -1; its effect is not checked.
  AnswerCommand(0, Code(-1));
  pbc_.accept_commands = false;
  app().Run([&] { result = server()->StopFeatureUAC(1); });
  // With the controller refusing, the stop returns -10.
  EXPECT_EQ(-10, result);
}

}  // namespace tvx_server_joiners_test
