// The peer's "StartFeature", "HostStartFeature" and "StopFeature" as the conference service
// answers them on its own thread: what each refuses (with its log line, nothing left behind),
// how it configures the recording feature and the real desktop feature, what it answers, and
// which message it hands to the service thread. The channel set-up and the stop themselves are
// other procedures: the service here records messages 3, 5 and 6 instead of running them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PMDesktop/PMDesktop.h"
#include "PMDesktop/PMDesktopFactory.h"
#include "RERireza/PMPBCGUIDelegate.h"
#include "common/MessageArg.h"
#include "common/NotificationManager.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"
#include "tests/support/conference/ConferenceHostTestSupport.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/session-control/ConferenceControl/ConferenceTestSupport.h"
#include "tests/support/TempRoot.h"
#include "tests/support/conference/ConferenceHostTestSupport.h"
#include "tests/support/conference/RecordingConferenceFeature.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace pbc_conference_service_peer_features_test {

using conferencepair::kRecordingFeatureName;
using conferencepair::RecordingConferenceFeature;
using conferencepair::RecordingFeatureFactory;
using conferencetest::ConferenceFeature;
using featuretest::LogLinesToCallLog;
using pmtest::CallLog;

typedef std::vector<std::string> Lines;

// The prefix the service puts before each refusal text in its log; the log watches below match on
// it, so a refusal's line is recognised whatever text follows.
const char kSig[] =
    "virtual void PBCConferenceService::OnCommand(const string&, PMDictionary*, PMDictionary*): ";
// A name no registered factory creates, so a start of it gets past the name checks and is refused
// with "Feature not support".
const char kUnknownName[] = "PM_Feature_Nowhere";

// The desktop factory registers itself when it is linked in.
void* volatile g_desktop_factory = &PMDesktopFactory::g_DesktopFactory;

// Formats with "0x" and upper-case digits without padding, as the requirement lines expect: 0
// gives "0x0", 2 gives "0x2". The 16-byte buffer holds the longest 32-bit value, "0xFFFFFFFF",
// with its terminator.
std::string Hex(unsigned int value) {
  char text[16];
  snprintf(text, sizeof(text), "0x%X", value);
  return text;
}

// A service whose feature messages (3, 5, 6) are recorded as "msg:<id>:<name>:<ptr>" with the
// feature or reply handler they carry (0 for null, F for a feature in the table), and where
// they were dispatched; everything else runs as usual.
class PeerService : public conferencetest::TestService {
 public:
  // A constructor cannot use ASSERT, so the result of Init is kept in |ok| and checked in SetUp;
  // the session feature is made concurrent as in the other conference tests.
  PeerService() {
    ConferenceFeature* session = new ConferenceFeature(nullptr, "PM_Feature_ConferenceInfo");
    session->concurrent = true;
    ok = Init(nullptr, session, 0x80, nullptr, true);
  }
  ~PeerService() override {
    // The end procedure is not run here: the features entered by the commands go now.
    for (auto& entry : Features.TakeAll())
      ReleaseFeature(entry.second);
  }
  // Only the stop and the two start set-ups are intercepted; the payload is taken out of the
  // message into a unique_ptr and the message's pointer cleared, so it is freed here once the line
  // is made.
  void OnMessage(talk_base::Message* msg) override {
    const uint32_t id = msg->message_id;
    if (id == MSG_STOP_FEATURE || id == MSG_HOST_CHANNEL_START_FEATURE ||
        id == MSG_SETUP_CHANNEL_START_FEATURE) {
      std::unique_ptr<talk_base::MessageData> payload(msg->pdata);
      msg->pdata = nullptr;
      std::string line = "msg:" + std::to_string(id) + ":";
      // A stop carries a name and a reply handler; only whether a handler came with it is
      // recorded, as "handler" or "0". An empty name gives "msg:3::0".
      if (id == MSG_STOP_FEATURE) {
        auto* args = static_cast<MessageArg2<std::string, PMCommandHandler*>*>(payload.get());
        line += args->arg1 + ":" + (args->arg2 ? "handler" : "0");
      } else {
        // A start carries a name and a feature; "F" needs the table to hold that very pointer
        // under that name, so a set-up posted for a feature that left the table or was replaced
        // shows as "?".
        auto* args = static_cast<MessageArg2<std::string, RERirezaFeature*>*>(payload.get());
        line += args->arg1 + ":" + (args->arg2 && GetFeature(args->arg1) == args->arg2 ? "F" : "?");
      }
      // The test thread reads the records through TakeMessages and threads, which take the same
      // lock.
      talk_base::CritScope lock(&messages_lock_);
      messages_.push_back(line);
      // The dispatching thread is kept so a test can check that the stop ran on the service
      // itself, which wraps the test thread.
      threads_.push_back(talk_base::Thread::Current());
      return;
    }
    // Every other message takes the normal path of the test service.
    TestService::OnMessage(msg);
  }
  // Clears the threads as well, so a test that needs both calls threads() first, as the stop tests
  // do.
  Lines TakeMessages() {
    talk_base::CritScope lock(&messages_lock_);
    Lines taken;
    taken.swap(messages_);
    threads_.clear();
    return taken;
  }
  // Returns a copy made under the lock, so the caller may keep it while the service goes on
  // recording.
  std::vector<talk_base::Thread*> threads() {
    talk_base::CritScope lock(&messages_lock_);
    return threads_;
  }

  bool ok = false;

 private:
  talk_base::CriticalSection messages_lock_;  // guards messages_ and threads_
  Lines messages_;
  std::vector<talk_base::Thread*> threads_;
};

// Records what the service asks and tells the application.
class GuiDelegate : public PMPBCGUIDelegate {
 public:
  explicit GuiDelegate(CallLog* log) : log_(log) {}
  // The hook runs between the log line and the answer, which lets a test change the service while
  // a start is part-way through its configuration.
  bool CanFeatureStart(std::string name) override {
    log_->Add("gui.CanFeatureStart:" + name);
    if (on_can_start)
      on_can_start();
    return allow;
  }
  // These three are left unrecorded, so the log holds only the questions and the requirement
  // changes the tests expect.
  void BeforeFeatureStart(std::string, void*) override {}
  void OnFeatureStatusChanged(std::string, void*, int, PMDictionary&) override {}
  void OnPBCStatusChanged(void*, int, PMDictionary&) override {}
  void OnFeatureRequirementChanged(std::string name,
                                   unsigned int before,
                                   unsigned int after) override {
    // For example a change from 0 to 2 is logged as ":0x0:0x2".
    log_->Add("gui.RequirementChanged:" + name + ":" + Hex(before) + ":" + Hex(after));
  }
  // The answer to every question until a test changes it.
  bool allow = true;
  std::function<void()> on_can_start;

 private:
  CallLog* log_;
};

// Records each "PM_Desktop_RTD1185_Res" as "res:<kind>:<value>".
class ResolutionWatch : public PMNotification {
 public:
  // Listens only while the watch lives; its destructor removes it, so each scope sees only its own
  // announcements.
  explicit ResolutionWatch(CallLog* log) : log_(log) {
    NotificationManager::GetNotificationManager()->AddNotification(kName, this);
  }
  ~ResolutionWatch() {
    NotificationManager::GetNotificationManager()->RemoveNotification(kName, this);
  }
  void OnNotified(const std::string&, PMDictionary* payload) override {
    std::string line = "res:";
    // A payload without "VALUE" is still recorded, as "res:" alone; otherwise the kind number
    // comes before the value, so 3 as a signed 32-bit value gives "res:<OT_S32>:3".
    if (payload && payload->count("VALUE"))
      line += std::to_string((*payload)["VALUE"].GetType()) + ":" + (*payload)["VALUE"].ToStr();
    log_->Add(line);
  }

 private:
  static constexpr const char* kName = "PM_Desktop_RTD1185_Res";
  CallLog* log_;
};

// Used to pick the software encoder per row; TearDown posts "Default" again so an Android row does
// not carry over into later tests.
void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

// The reply as "<key>=<kind>:<value>" lines in key order, so that a key of the wrong kind or one
// too many shows.
Lines Reply(const PMDictionary& result) {
  // The dictionary is walked in its own key order, which is why the expected replies list
  // ErrorCode, Options, Requirement, TxResolution, VideoHeight and VideoWidth in that order.
  Lines lines;
  for (const auto& entry : result)
    lines.push_back(entry.first + "=" + std::to_string(entry.second.GetType()) + ":" +
                    entry.second.ToStr());
  return lines;
}

// The kind number is part of each line, so an unsigned value where a signed one is due, or the
// reverse, fails the comparison.
std::string Code(int code) {
  return "ErrorCode=" + std::to_string(OT_S32) + ":" + std::to_string(code);
}
std::string U32(const char* key, unsigned int value) {
  return std::string(key) + "=" + std::to_string(OT_U32) + ":" + std::to_string(value);
}
std::string Bool(const char* key, bool value) {
  return std::string(key) + "=" + std::to_string(OT_BLN) + ":" + PMObj(value).ToStr();
}

// The one reply every refusal gives: "ErrorCode" -1 and no other key.
const Lines kRefused = {Code(-1)};

class PeerFeatureTest : public ::testing::Test {
 protected:
  // Wrapping the current thread makes the test thread the service thread, so commands run here
  // count as on it and ProcessMessages(0) dispatches what was posted. The factory's hook copies
  // the fixture's answers into each feature when it is made, so a row sets them before it runs the
  // command.
  void SetUp() override {
    ASSERT_TRUE(service_->ok);
    ASSERT_TRUE(service_->WrapCurrent());
    service_->SetGUIDelegate(&gui_);
    factory_.support_options = 0x0F;
    factory_.on_create = [this](RecordingConferenceFeature* feature) {
      feature->own_requirement = own_requirement_;
      feature->accept_requirement = accept_requirement_;
      feature->match_answer = match_answer_;
      feature->match_width = 1920;
      feature->match_height = 1080;
    };
  }
  // The wrap is undone before the service is destroyed.
  void TearDown() override {
    service_->UnwrapCurrent();
    service_.reset();
    PostSetting("PM_VSP_Software_Encoder", PMObj("Default"));
  }

  // The request is copied because OnCommand takes a non-const pointer to the arguments.
  Lines Run(const std::string& command, const PMDictionary& request) {
    PMDictionary args = request;
    PMDictionary result;
    service_->OnCommand(command, &args, &result);
    return Reply(result);
  }
  // The only recording feature made so far (null when none or several).
  RecordingConferenceFeature* Made() {
    // A test that expects exactly one creation gets null, not the wrong feature, when there were
    // none or several.
    std::vector<RecordingConferenceFeature*> made = factory_.made();
    return made.size() == 1 ? made[0] : nullptr;
  }

  pmtest::TempRoot root_;
  CallLog log_;
  RecordingFeatureFactory factory_{&log_};
  GuiDelegate gui_{&log_};
  // Declared after the log, factory and delegate, so the service is destroyed before the objects
  // it calls.
  std::unique_ptr<PeerService> service_{new PeerService()};
  uint32_t own_requirement_ = 0;
  bool accept_requirement_ = true;
  // -1 leaves the match to the base's answer; 0 and 1 are answers the feature gives itself.
  int match_answer_ = -1;
};

PMDictionary Request(std::initializer_list<std::pair<const char*, PMObj>> entries) {
  PMDictionary request;
  for (const auto& entry : entries)
    request[entry.first] = entry.second;
  return request;
}

// ---- Refusals: the reply holds "ErrorCode" -1 alone, the table, the queue and the feature
// registry are as before, and a feature made for the request is gone again.

TEST_F(PeerFeatureTest, StartCommandsRefuseWithTheirLogLineAndLeaveNothing) {
  // A PMObj made without a value, used for keys present with a nil value.
  const PMObj nil;
  const std::string rec = kRecordingFeatureName;
  const struct {
    const char* what;
    bool host_only;
    PMDictionary request;
    bool gui_allows;
    bool requirement_accepted;
    const char* line;  // the log text after the signature; null: the argument refusal
    bool made;         // a recording feature was made (and deleted)
  } kRows[] = {
      {"no name", false, Request({{"Options", PMObj(1u)}}), true, true, "Feature name error",
       false},
      {"empty name", false, Request({{"FeatureName", PMObj("")}}), true, true, "Feature name error",
       false},
      {"nil name", false, Request({{"FeatureName", nil}}), true, true, "Feature name error", false},
      {"unknown name", false, Request({{"FeatureName", PMObj(kUnknownName)}}), true, true,
       "Feature not support", false},
      {"requirement refused", false, Request({{"FeatureName", PMObj(rec.c_str())}}), true, false,
       "Requirement not matching", true},
      {"the application refuses", true, Request({{"FeatureName", PMObj(rec.c_str())}}), false, true,
       "GUI prevent feature from starting!!!", false},
      // Values of a kind the command does not take (mend).
      {"a name of a number", false, Request({{"FeatureName", PMObj(5)}}), true, true, nullptr,
       false},
      {"a requirement of text", false,
       Request({{"FeatureName", PMObj(rec.c_str())}, {"Requirement", PMObj("2")}}), true, true,
       nullptr, false},
      {"options of a float", false,
       Request({{"FeatureName", PMObj(rec.c_str())}, {"Options", PMObj(1.5)}}), true, true, nullptr,
       false},
      {"a width below zero", false,
       Request({{"FeatureName", PMObj(rec.c_str())}, {"VideoWidth", PMObj(-5000000000LL)}}), true,
       true, nullptr, false},
      {"a height too wide", false,
       Request({{"FeatureName", PMObj(rec.c_str())}, {"VideoHeight", PMObj(0x100000000ULL)}}), true,
       true, nullptr, false},
      {"a resolution flag of text", false,
       Request({{"FeatureName", PMObj(rec.c_str())}, {"TxResolution", PMObj("true")}}), true, true,
       nullptr, false},
      {"a host resolution of a dictionary", true,
       Request({{"FeatureName", PMObj(rec.c_str())}, {"HostResolution", PMObj(PMDictionary())}}),
       true, true, nullptr, false},
      {"a resolution index of text", true,
       Request({{"FeatureName", PMObj(rec.c_str())}, {"rtd1185ResIndex", PMObj("3")}}), true, true,
       nullptr, false},
      {"an audio suspend of a pointer", true,
       Request({{"FeatureName", PMObj(rec.c_str())},
                {"InitAudioSuspend", PMObj(static_cast<void*>(&log_))}}),
       true, true, nullptr, false},
  };
  // Each row is tried under both commands; host-only rows depend on the application's answer or on
  // keys only the host start reads, so the plain start skips them.
  for (const char* command : {"HostStartFeature", "StartFeature"}) {
    for (const auto& row : kRows) {
      const bool host = std::string(command) == "HostStartFeature";
      if (row.host_only && !host)
        continue;
      SCOPED_TRACE(std::string(command) + ": " + row.what);
      CallLog lines;
      // Lines matching either pattern are recorded as "log:" plus the pattern, not the whole text.
      LogLinesToCallLog watch(&lines, {kSig, "argument of a wrong kind"});
      gui_.allow = row.gui_allows;
      accept_requirement_ = row.requirement_accepted;
      // Taken before the command, so only a feature made by this row counts.
      const size_t made_before = factory_.made().size();
      log_.Take();

      EXPECT_EQ(kRefused, Run(command, row.request));
      // Nothing entered in the table, recorded or left in the queue: a refusal leaves the service
      // as it was.
      EXPECT_EQ(0u, service_->FeatureCount());
      EXPECT_EQ(Lines{}, service_->TakeMessages());
      talk_base::Message pending;
      EXPECT_FALSE(service_->Peek(&pending, 0));
      EXPECT_EQ(row.made ? made_before + 1 : made_before, factory_.made().size());
      Lines expected_log;
      // The application is asked once the name is known to be a text naming nothing running.
      const auto name = row.request.find("FeatureName");
      // Under the host start a text name that is not empty is put to the application, also in rows
      // later refused for another key's kind, so the question comes before those values are read;
      // a name of a number is never asked about.
      if (host && name != row.request.end() && name->second.GetType() == OT_STR &&
          !name->second.ToStr().empty())
        expected_log.push_back("gui.CanFeatureStart:" + name->second.ToStr());
      // The requirement refusal is the only one where a feature was made, and its deletion follows
      // the application's question.
      if (row.made)
        expected_log.push_back(rec + ".deleted");
      EXPECT_EQ(expected_log, log_.Take());
      // With a refusal text only the signature line is checked here, the text itself in the next
      // test; an argument of the wrong kind logs both lines.
      if (row.line)
        EXPECT_EQ(Lines{"log:" + std::string(kSig)}, lines.Take()) << row.line;
      else
        EXPECT_EQ((Lines{"log:" + std::string(kSig), "log:argument of a wrong kind"}),
                  lines.Take());
    }
  }
}

// The log text of each refusal, after the signature.
TEST_F(PeerFeatureTest, EachRefusalLogsItsOwnText) {
  const std::string rec = kRecordingFeatureName;
  const struct {
    PMDictionary request;
    bool gui_allows;
    bool requirement_accepted;
    std::string text;
  } kRows[] = {
      {Request({}), true, true, "Feature name error"},
      {Request({{"FeatureName", PMObj(kUnknownName)}}), true, true, "Feature not support"},
      {Request({{"FeatureName", PMObj(rec.c_str())}}), true, false, "Requirement not matching"},
      {Request({{"FeatureName", PMObj(rec.c_str())}}), false, true,
       "GUI prevent feature from starting!!!"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.text);
    CallLog lines;
    // The pattern includes the text, so a refusal that logs different words after the signature
    // records nothing and fails.
    LogLinesToCallLog watch(&lines, {kSig + row.text});
    gui_.allow = row.gui_allows;
    accept_requirement_ = row.requirement_accepted;
    EXPECT_EQ(kRefused, Run("HostStartFeature", row.request));
    EXPECT_EQ(Lines{"log:" + std::string(kSig) + row.text}, lines.Take());
  }
}

// A second start of a running name is refused by both commands; the first feature stays in the
// table untouched and only its own set-up was posted.
TEST_F(PeerFeatureTest, ARunningNameIsRefusedAndTheFirstStaysUntouched) {
  const PMDictionary request = Request({{"FeatureName", PMObj(kRecordingFeatureName)},
                                        {"Options", PMObj(0xFFu)},
                                        {"VideoWidth", PMObj(640u)},
                                        {"VideoHeight", PMObj(480u)}});
  // The first start succeeds; only its first reply line, ErrorCode 0, is checked.
  ASSERT_EQ(Code(0), Run("HostStartFeature", request).at(0));
  RecordingConferenceFeature* first = Made();
  ASSERT_NE(nullptr, first);
  // Snapshots of the first feature's configuration and options, to show the refused starts did not
  // touch it.
  const Lines configured = first->configured();
  const uint32_t options = first->GetOptions();
  // Dispatches the posted set-up: message 6, the host start's, with the feature in the table.
  EXPECT_TRUE(service_->ProcessMessages(0));
  EXPECT_EQ(Lines{"msg:6:" + std::string(kRecordingFeatureName) + ":F"}, service_->TakeMessages());

  CallLog lines;
  LogLinesToCallLog watch(&lines, {std::string(kSig) + "Feature running"});
  for (const char* command : {"HostStartFeature", "StartFeature"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(kRefused, Run(command, request));
    EXPECT_EQ(Lines{"log:" + std::string(kSig) + "Feature running"}, lines.Take());
  }
  // Still one creation, so a running name is refused before any feature is made.
  EXPECT_EQ(1u, factory_.made().size());
  EXPECT_EQ(static_cast<RERirezaFeature*>(first), service_->GetFeature(kRecordingFeatureName));
  EXPECT_EQ(configured, first->configured());
  EXPECT_EQ(options, first->GetOptions());
  EXPECT_TRUE(service_->ProcessMessages(0));
  EXPECT_EQ(Lines{}, service_->TakeMessages());
}

// The name is not reserved while the feature is being configured: when a start of the same name
// is entered meanwhile (here while the application is asked), the later one is refused as
// running and its feature deleted, and the entered one stays.
TEST_F(PeerFeatureTest, AFeatureEnteredDuringTheConfigurationWins) {
  // Once added, the service owns it, and the PeerService destructor releases it with the other
  // features.
  ConferenceFeature* other = new ConferenceFeature(&log_, kRecordingFeatureName);
  // Enters the same name while the application is being asked, between the name checks and the
  // entry of the new feature.
  gui_.on_can_start = [&] { service_->AddFeature(other); };
  CallLog lines;
  LogLinesToCallLog watch(&lines, {std::string(kSig) + "Feature running"});
  EXPECT_EQ(kRefused,
            Run("HostStartFeature", Request({{"FeatureName", PMObj(kRecordingFeatureName)}})));
  // Cleared so that no later question reaches the captured references.
  gui_.on_can_start = nullptr;
  EXPECT_EQ(Lines{"log:" + std::string(kSig) + "Feature running"}, lines.Take());
  EXPECT_EQ(static_cast<RERirezaFeature*>(other), service_->GetFeature(kRecordingFeatureName));
  // One feature made and then deleted: the conflict is found only when the new feature would be
  // entered.
  EXPECT_EQ(1u, factory_.made().size());
  EXPECT_EQ((Lines{"gui.CanFeatureStart:" + std::string(kRecordingFeatureName),
                   std::string(kRecordingFeatureName) + ".deleted"}),
            log_.Take());
  EXPECT_TRUE(service_->ProcessMessages(0));
  EXPECT_EQ(Lines{}, service_->TakeMessages());
}

// The receiver's resolution index is announced before the feature is made, so also for a name
// no factory knows; "StartFeature" does not read it, and -1 or none announces nothing.
TEST_F(PeerFeatureTest, TheResolutionIndexIsAnnouncedEvenForAFeatureThatCannotStart) {
  ResolutionWatch watch(&log_);
  const struct {
    const char* command;
    PMDictionary request;
    Lines reply;
    Lines announced;
  } kRows[] = {
      {"HostStartFeature",
       Request({{"FeatureName", PMObj(kUnknownName)}, {"rtd1185ResIndex", PMObj(3)}}),
       kRefused,
       {"res:" + std::to_string(OT_S32) + ":3"}},
      {"HostStartFeature",
       Request({{"FeatureName", PMObj(kUnknownName)}, {"rtd1185ResIndex", PMObj(-1)}}),
       kRefused,
       {}},
      {"HostStartFeature", Request({{"FeatureName", PMObj(kUnknownName)}}), kRefused, {}},
      {"StartFeature",
       Request({{"FeatureName", PMObj(kUnknownName)}, {"rtd1185ResIndex", PMObj(3)}}),
       kRefused,
       {}},
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(row.reply, Run(row.command, row.request));
    Lines announced;
    // Application lines share the log, so only the resolution lines are compared.
    for (const std::string& line : log_.Take()) {
      if (line.rfind("res:", 0) == 0)
        announced.push_back(line);
    }
    EXPECT_EQ(row.announced, announced);
  }
}

// "HostStartFeature" on the recording feature: the calls in their order with what each is
// given, the answer (its resolution key as the request used it), the application's part, and
// the set-up posted with the feature that is in the table.
TEST_F(PeerFeatureTest, AHostStartConfiguresTheFeatureAndPostsItsSetUp) {
  const std::string rec = kRecordingFeatureName;
  const PMObj nil;
  const struct {
    const char* what;
    PMDictionary request;
    // Row 1 shows the option arithmetic with support 0x0F: 0x00FF00FF gives 0x00FF000F, the low
    // half cut to what the feature supports and 0xFF0000 kept; in the last row -1, all 32 bits
    // set, ends at that same 0x00FF000F.
    int match;  // the feature's match answer (-1: the base's)
    bool android;
    Lines configured;
    Lines reply;
    Lines gui;
  } kRows[] = {
      {"the TxResolution key wins; a failed match answers 0 by 0",
       Request({{"FeatureName", PMObj(rec.c_str())},
                {"Options", PMObj(0x00FF00FFu)},
                {"VideoWidth", PMObj(1280u)},
                {"VideoHeight", PMObj(720u)},
                {"TxResolution", PMObj(false)},
                {"HostResolution", PMObj(true)}}),
       -1,
       false,
       {"SetActAsHost:1", "SetBulletinBoard", "SetRequirement:0x0",
        "SetDisplayViewDimension:1280,720", "MatchVideoDimension:0:1280,720", "SetOptions:0xFF000F",
        "SetVideoDimension:1280,720"},
       {Code(0), U32("Options", 0x00FF000F), U32("Requirement", 0), Bool("TxResolution", false),
        U32("VideoHeight", 0), U32("VideoWidth", 0)},
       {"gui.CanFeatureStart:" + rec}},
      {"only HostResolution: answered under it; a match gives its size",
       Request({{"FeatureName", PMObj(rec.c_str())},
                {"Requirement", PMObj(0x2u)},
                {"VideoWidth", PMObj(1280u)},
                {"VideoHeight", PMObj(720u)},
                {"HostResolution", PMObj(true)}}),
       1,
       false,
       {"SetActAsHost:1", "SetBulletinBoard", "SetRequirement:0x2",
        "MatchVideoDimension:1:1280,720", "SetOptions:0x0", "SetVideoDimension:1920,1080"},
       {Code(0), Bool("HostResolution", true), U32("Options", 0), U32("Requirement", 2),
        U32("VideoHeight", 1080), U32("VideoWidth", 1920)},
       {"gui.CanFeatureStart:" + rec, "gui.RequirementChanged:" + rec + ":0x0:0x2"}},
      {"audio suspended: the feature gets bit 24, the answer not",
       Request({{"FeatureName", PMObj(rec.c_str())},
                {"Options", PMObj(0x00FF00FFu)},
                {"TxResolution", PMObj(true)},
                {"InitAudioSuspend", PMObj(true)}}),
       1,
       false,
       {"SetActAsHost:1", "SetBulletinBoard", "SetRequirement:0x0", "MatchVideoDimension:1:0,0",
        "SetOptions:0x1FF000F", "SetVideoDimension:1920,1080"},
       {Code(0), U32("Options", 0x00FF000F), U32("Requirement", 0), Bool("TxResolution", true),
        U32("VideoHeight", 1080), U32("VideoWidth", 1920)},
       {"gui.CanFeatureStart:" + rec}},
      {"a failed match: 0 by 0 answered, the size as the match left it set",
       Request({{"FeatureName", PMObj(rec.c_str())},
                {"VideoWidth", PMObj(800u)},
                {"VideoHeight", PMObj(600u)},
                {"TxResolution", PMObj(true)}}),
       0,
       false,
       {"SetActAsHost:1", "SetBulletinBoard", "SetRequirement:0x0", "MatchVideoDimension:1:800,600",
        "SetOptions:0x0", "SetVideoDimension:800,600"},
       {Code(0), U32("Options", 0), U32("Requirement", 0), Bool("TxResolution", false),
        U32("VideoHeight", 0), U32("VideoWidth", 0)},
       {"gui.CanFeatureStart:" + rec}},
      {"the Android encoder takes the transmitter's size: no display view",
       Request({{"FeatureName", PMObj(rec.c_str())},
                {"VideoWidth", PMObj(800u)},
                {"VideoHeight", PMObj(600u)},
                {"TxResolution", PMObj(false)}}),
       1,
       true,
       {"SetActAsHost:1", "SetBulletinBoard", "SetRequirement:0x0", "MatchVideoDimension:1:800,600",
        "SetOptions:0x0", "SetVideoDimension:1920,1080"},
       {Code(0), U32("Options", 0), U32("Requirement", 0), Bool("TxResolution", true),
        U32("VideoHeight", 1080), U32("VideoWidth", 1920)},
       {"gui.CanFeatureStart:" + rec}},
      {"a nil TxResolution still wins over HostResolution and reads as false",
       Request({{"FeatureName", PMObj(rec.c_str())},
                {"VideoWidth", PMObj(800u)},
                {"VideoHeight", PMObj(600u)},
                {"TxResolution", nil},
                {"HostResolution", PMObj(true)},
                {"rtd1185ResIndex", nil}}),
       0,
       false,
       {"SetActAsHost:1", "SetBulletinBoard", "SetRequirement:0x0",
        "SetDisplayViewDimension:800,600", "MatchVideoDimension:0:800,600", "SetOptions:0x0",
        "SetVideoDimension:800,600"},
       {Code(0), U32("Options", 0), U32("Requirement", 0), Bool("TxResolution", false),
        U32("VideoHeight", 0), U32("VideoWidth", 0)},
       {"gui.CanFeatureStart:" + rec}},
      {"integers of other kinds are taken where they fit",
       Request({{"FeatureName", PMObj(rec.c_str())},
                {"Options", PMObj(-1)},
                {"VideoWidth", PMObj(800LL)},
                {"VideoHeight", PMObj(600ULL)},
                {"TxResolution", PMObj(0)}}),
       0,
       false,
       {"SetActAsHost:1", "SetBulletinBoard", "SetRequirement:0x0",
        "SetDisplayViewDimension:800,600", "MatchVideoDimension:0:800,600", "SetOptions:0xFF000F",
        "SetVideoDimension:800,600"},
       {Code(0), U32("Options", 0x00FF000F), U32("Requirement", 0), Bool("TxResolution", false),
        U32("VideoHeight", 0), U32("VideoWidth", 0)},
       {"gui.CanFeatureStart:" + rec}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    // The Android encoder makes the host start use the transmitter's size: no display view, a
    // match with flag 1 and "TxResolution" answered true although the request says false.
    PostSetting("PM_VSP_Software_Encoder",
                PMObj(row.android ? "Android_Software_Encoder" : "Default"));
    // A failed match answers a size of 0 by 0 while the feature keeps the size it was given, 1280
    // by 720 in the first row; a successful one answers the factory's 1920 by 1080.
    match_answer_ = row.match;
    const size_t made_before = factory_.made().size();
    log_.Take();

    EXPECT_EQ(row.reply, Run("HostStartFeature", row.request));
    // Each row makes exactly one feature, the last in the factory's list.
    ASSERT_EQ(made_before + 1, factory_.made().size());
    RecordingConferenceFeature* feature = factory_.made().back();
    EXPECT_EQ(row.configured, feature->configured());
    EXPECT_EQ(row.gui, log_.Take());
    EXPECT_EQ(static_cast<RERirezaFeature*>(feature), service_->GetFeature(rec));
    // Posted, not run: the answer leaves before the set-up begins.
    EXPECT_EQ(Lines{}, service_->TakeMessages());
    // Nothing is recorded until the queue is dispatched, so the set-up runs after the answer has
    // been written.
    EXPECT_TRUE(service_->ProcessMessages(0));
    EXPECT_EQ(Lines{"msg:6:" + rec + ":F"}, service_->TakeMessages());
    // Taken out of the table and deleted here, so the next row can start the same name and the
    // service's destructor does not release it again.
    service_->RemoveFeature(rec);
    delete feature;
  }
}

// "StartFeature": no application check, no host role, no display view; the match comes first and
// the options keep every supported bit; always answered under "TxResolution"; message 5.
TEST_F(PeerFeatureTest, AStartConfiguresTheFeatureInItsOwnOrderAndPostsItsSetUp) {
  const std::string rec = kRecordingFeatureName;
  // Checked against all 32 bits: 0x00FF00FF with this support gives 0x00F0000F, with no high bits
  // kept beyond those supported.
  factory_.support_options = 0x00F0000F;
  // The answer's "Requirement" is 2 in both rows although the second sets 0x0 on the feature: the
  // reply carries the feature's own requirement.
  own_requirement_ = 0x2;
  const struct {
    const char* what;
    PMDictionary request;
    int match;
    Lines configured;
    Lines reply;
    Lines gui;
  } kRows[] = {
      {"all 32 option bits against support; HostResolution is not read",
       Request({{"FeatureName", PMObj(rec.c_str())},
                {"Requirement", PMObj(0x2u)},
                {"Options", PMObj(0x00FF00FFu)},
                {"VideoWidth", PMObj(1280u)},
                {"VideoHeight", PMObj(720u)},
                {"HostResolution", PMObj(true)},
                {"InitAudioSuspend", PMObj(true)}}),
       0,
       {"SetBulletinBoard", "MatchVideoDimension:0:1280,720", "SetRequirement:0x2",
        "SetOptions:0xF0000F", "SetVideoDimension:1280,720"},
       {Code(0), U32("Options", 0x00F0000F), U32("Requirement", 2), Bool("TxResolution", false),
        U32("VideoHeight", 0), U32("VideoWidth", 0)},
       {}},
      {"a matched size; a requirement that changes is told",
       Request({{"FeatureName", PMObj(rec.c_str())}, {"TxResolution", PMObj(true)}}),
       1,
       {"SetBulletinBoard", "MatchVideoDimension:1:0,0", "SetRequirement:0x0", "SetOptions:0x0",
        "SetVideoDimension:1920,1080"},
       {Code(0), U32("Options", 0), U32("Requirement", 2), Bool("TxResolution", true),
        U32("VideoHeight", 1080), U32("VideoWidth", 1920)},
       {}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    match_answer_ = row.match;
    // Watching shows that the plain start announces no resolution; its rows expect an empty log.
    ResolutionWatch watch(&log_);
    log_.Take();
    EXPECT_EQ(row.reply, Run("StartFeature", row.request));
    RecordingConferenceFeature* feature = factory_.made().back();
    EXPECT_EQ(row.configured, feature->configured());
    EXPECT_EQ(row.gui, log_.Take());
    EXPECT_TRUE(service_->ProcessMessages(0));
    EXPECT_EQ(Lines{"msg:5:" + rec + ":F"}, service_->TakeMessages());
    service_->RemoveFeature(rec);
    delete feature;
  }
}

// The real desktop feature decides its own part: the options it supports by its configuration,
// the size it takes as the transmitter's. The service answers what it decided.
TEST_F(PeerFeatureTest, TheDesktopFeatureDecidesItsSupportAndSize) {
  ASSERT_NE(nullptr, g_desktop_factory);
  const std::string desktop = kPMFeatureDesktopName;
  // A separate instance made only to read the desktop's supported options; the unique_ptr deletes
  // it at the end of the test.
  std::unique_ptr<RERirezaFeature> probe(static_cast<RERirezaFeature*>(
      FacilityManager::GetFacilityManager()->CreateFacility(desktop)));
  ASSERT_NE(nullptr, probe);
  const uint32_t support = probe->GetSupportOptions();
  // With that support, 0x00FF00FF gives 0x37 under "StartFeature" and 0x00FF0037 under the host
  // start, which also keeps 0xFF0000.
  ASSERT_EQ(0x4D37u, support);  // the desktop configuration's default

  const struct {
    const char* command;
    uint32_t options;
    int message;
  } kRows[] = {
      {"HostStartFeature", 0x00FF0037u, 6},
      {"StartFeature", 0x37u, 5},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.command);
    const Lines reply = Run(row.command, Request({{"FeatureName", PMObj(desktop.c_str())},
                                                  {"Options", PMObj(0x00FF00FFu)},
                                                  {"TxResolution", PMObj(true)}}));
    RERirezaFeature* feature = service_->GetFeature(desktop);
    ASSERT_NE(nullptr, feature);
    // The size is read from the feature itself because the desktop chooses it, and the answer must
    // agree with it.
    const unsigned int width = feature->BulletinBoard.VideoWidth;
    const unsigned int height = feature->BulletinBoard.VideoHeight;
    EXPECT_EQ(
        (Lines{Code(0), U32("Options", row.options),
               U32("Requirement", feature->GetRequirement() & 0xFFFF), Bool("TxResolution", true),
               U32("VideoHeight", height), U32("VideoWidth", width)}),
        reply);
    EXPECT_EQ(row.options, feature->GetOptions());
    EXPECT_TRUE(service_->ProcessMessages(0));
    EXPECT_EQ(Lines{"msg:" + std::to_string(row.message) + ":" + desktop + ":F"},
              service_->TakeMessages());
    service_->RemoveFeature(desktop);
    delete feature;
  }
}

// "StopFeature": no name answers 0 and stops the unnamed one; a running name 0 and its stop; a
// name not running -1 with its log line and no stop; a name of another kind -1 (mend). On the
// service thread the stop runs before the answer.
TEST_F(PeerFeatureTest, AStopAnswersAndRunsTheStopOnTheServiceThread) {
  // The service owns it once added; since the stop is only recorded, it stays in the table for
  // every row.
  ConferenceFeature* running = new ConferenceFeature(nullptr, "PM_Feature_Running");
  service_->AddFeature(running);
  const struct {
    const char* what;
    PMDictionary request;
    Lines reply;
    Lines stops;
    Lines lines;
  } kRows[] = {
      {"no name", Request({}), {Code(0)}, {"msg:3::0"}, {"log:feature name: "}},
      {"a nil name",
       Request({{"FeatureName", PMObj()}}),
       {Code(0)},
       {"msg:3::0"},
       {"log:feature name: "}},
      {"a running name",
       Request({{"FeatureName", PMObj("PM_Feature_Running")}}),
       {Code(0)},
       {"msg:3:PM_Feature_Running:0"},
       {"log:feature name: "}},
      {"a name not running",
       Request({{"FeatureName", PMObj("PM_Feature_Gone")}}),
       kRefused,
       {},
       {"log:CMD_StopFeature failed - feature not found!!!"}},
      {"an empty name, not running",
       Request({{"FeatureName", PMObj("")}}),
       kRefused,
       {},
       {"log:CMD_StopFeature failed - feature not found!!!"}},
      {"a name of a number", Request({{"FeatureName", PMObj(7)}}), kRefused, {}, {}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    CallLog lines;
    LogLinesToCallLog watch(&lines,
                            {"feature name: ", "CMD_StopFeature failed - feature not found!!!"});
    EXPECT_EQ(row.reply, Run("StopFeature", row.request));
    // Already run, on this thread, without a dispatch.
    const std::vector<talk_base::Thread*> threads = service_->threads();
    EXPECT_EQ(row.stops, service_->TakeMessages());
    // Every stop was dispatched on the service, which here is the test thread, because the test
    // thread was wrapped in SetUp.
    for (talk_base::Thread* thread : threads)
      EXPECT_EQ(static_cast<talk_base::Thread*>(service_.get()), thread);
    talk_base::Message pending;
    // The stop did not go through the queue: it ran before OnCommand returned.
    EXPECT_FALSE(service_->Peek(&pending, 0));
    EXPECT_EQ(row.lines, lines.Take());
  }
}

// From another thread the stop is posted: the answer comes first, the stop when the service
// thread dispatches it, there.
TEST_F(PeerFeatureTest, AStopFromAnotherThreadIsPosted) {
  ConferenceFeature* running = new ConferenceFeature(nullptr, "PM_Feature_Running");
  service_->AddFeature(running);
  Lines reply;
  // Not the service thread, so the stop cannot run inline and is posted.
  std::thread other([&] {
    reply = Run("StopFeature", Request({{"FeatureName", PMObj("PM_Feature_Running")}}));
  });
  other.join();
  EXPECT_EQ(Lines{Code(0)}, reply);
  // Nothing ran before the dispatch although the answer is already written.
  EXPECT_EQ(Lines{}, service_->TakeMessages());
  // The wrapped test thread dispatches the posted stop, so it still runs on the service.
  EXPECT_TRUE(service_->ProcessMessages(0));
  const std::vector<talk_base::Thread*> threads = service_->threads();
  EXPECT_EQ(Lines{"msg:3:PM_Feature_Running:0"}, service_->TakeMessages());
  ASSERT_EQ(1u, threads.size());
  EXPECT_EQ(static_cast<talk_base::Thread*>(service_.get()), threads[0]);
}

// The dispatcher: the fourteen names compared exactly each answer; any other name writes
// nothing.
TEST_F(PeerFeatureTest, TheDispatcherAnswersTheNamesWithABranchOnly) {
  // A host is in place for "SetAttributes", which consults it.
  conferencetest::FreshHost host;
  const struct {
    const char* name;
    bool answers;
  } kRows[] = {
      {"SetAttributes", true},
      {"StartFeature", true},
      {"HostStartFeature", true},
      {"HostSuspendFeature", true},
      {"HostResumeFeature", true},
      {"SetStreamModeBegin", true},
      {"SetStreamModeDone", true},
      {"OpenExchange", true},
      {"OpenMsgDataExchange", true},
      {"OpenMsgDataExchange_ExistFirst", true},
      {"OpenMultiMsgDataExchange", true},
      {"HostSuspendFeatureAudio", true},
      {"HostResumeFeatureAudio", true},
      {"StopFeature", true},
      {"startfeature", false},
      {"StartFeature ", false},
      {"", false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    // A name of another kind refuses each feature command before it does anything.
    PMDictionary args = Request({{"FeatureName", PMObj(1)}});
    PMDictionary result;
    service_->OnCommand(row.name, &args, &result);
    // One "ErrorCode" for each of the fourteen names and none for others: names differing only in
    // case or by a trailing space get no answer.
    EXPECT_EQ(row.answers ? 1u : 0u, result.count("ErrorCode"));
  }
  // None of the answered commands left a feature in the table or a recorded message.
  EXPECT_EQ(0u, service_->FeatureCount());
  EXPECT_EQ(Lines{}, service_->TakeMessages());
}

}  // namespace pbc_conference_service_peer_features_test
