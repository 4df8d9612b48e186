// The conference service as a joiner of the conference host: a hosting service registers its
// joiner for the life of its thread, replaces a joiner of the same id (waiting a bounded time
// for it to leave), and applies the peer's "SetAttributes" to its record on a thread of its own
// while it keeps dispatching.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/event.h"
#include "base/thread.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/ConferenceControl/PMConferenceHost.h"
#include "tests/session-control/ConferenceControl/ConferenceTestSupport.h"
#include "tests/support/conference/ConferenceHostTestSupport.h"
#include "tests/support/time/FakeTick.h"

namespace pbc_conference_service_joiner_test {

using conferencetest::ConferenceFeature;
using conferencetest::EventObserver;
using conferencetest::FreshHost;
using conferencetest::TestService;
using featuretest::LogLinesToCallLog;
using pmtest::CallLog;

typedef std::vector<std::string> Lines;

const int kBoundMs = 20000;
const char kRolePassword[] = "qorbenvy5807";

// A service initialised as host or client, with its joiner id and attributes open to the test.
class JoinerService : public TestService {
 public:
  JoinerService(bool hoster, const std::string& joiner) {
    ConferenceFeature* feature = new ConferenceFeature(nullptr, "PM_Feature_ConferenceInfo");
    feature->concurrent = true;
    ok = Init(nullptr, feature, 0x80, nullptr, hoster);
    m_JoinerID = joiner;
    m_DefaultFeature = 4;
  }
  CSInfo Info() {
    CSInfo info;
    info.RoleType = 1;
    info.JoinerID = m_JoinerID;
    info.DefaultFeature = m_DefaultFeature;
    info.Service = this;
    return info;
  }
  int role() const { return m_RoleType; }
  const std::string& user_name() const { return m_UserName; }
  void set_role(int role) { m_RoleType = role; }
  void set_user_name(const std::string& name) { m_UserName = name; }
  bool ok = false;
};

// A kicked-out joiner whose thread ends at once: told to quit, it leaves the conference as its
// end procedure would.
class LeavingJoiner : public JoinerService {
 public:
  explicit LeavingJoiner(const std::string& joiner) : JoinerService(true, joiner) {}
  void Quit() override {
    JoinerService::Quit();
    CSInfo info = Info();
    LeaveConference(info);
  }
};

// Waits for the service's 1007.
class Ended : public sigslot::has_slots<> {
 public:
  void OnStatus(void*, int status) {
    if (status == 1007)
      event.Set();
  }
  talk_base::Event event{true, false};
};

const std::vector<std::string> kJoinLines = {"Need to kick out the joiner with the same id",
                                             " leave",
                                             "ConferenceService-register joiner:",
                                             "Join conference failed!!! ",
                                             "PBC operation start",
                                             "PBC end procedure start"};

// ---- Registration by Run.

// A hosting service is registered when its thread starts and removed when it ends; a client
// service never touches the host.
TEST(ConferenceServiceJoiner, AHostingServiceIsRegisteredForTheLifeOfItsThread) {
  const struct {
    bool hoster;
    Lines started;
    Lines ended;
  } kRows[] = {
      {true,
       {"log:ConferenceService-register joiner:",
        "obs:1:DefaultFeature=4,JoinerID=rx-joiner,RoleType=1,UserName=",
        "log:PBC operation start"},
       {"log:PBC end procedure start", "obs:2:JoinerID=rx-joiner"}},
      {false, {"log:PBC operation start"}, {"log:PBC end procedure start"}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.hoster ? "hosting" : "client");
    FreshHost host;
    CallLog log;
    EventObserver observer(&log, "obs");
    host->AddObserver(&observer);
    LogLinesToCallLog lines(&log, kJoinLines);
    JoinerService service(row.hoster, "rx-joiner");
    ASSERT_TRUE(service.ok);
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(featuretest::Flush(&service, kBoundMs));
    EXPECT_EQ(row.started, log.Take());
    EXPECT_EQ(row.hoster, host->IsJoinerExist("rx-joiner"));
    static_cast<PMPlaybackController*>(&service)->Stop();
    EXPECT_EQ(row.ended, log.Take());
    EXPECT_FALSE(host->IsJoinerExist("rx-joiner"));
    host->RemoveObserver(&observer);
  }
}

// A registration that fails (the id is held by a service that cannot be kicked out) ends the
// session at once; its end leaves the other service's entry alone.
TEST(ConferenceServiceJoiner, AFailedRegistrationEndsTheSession) {
  FreshHost host;
  CallLog log;
  JoinerService holder(false, "J");
  ASSERT_TRUE(holder.ok);
  CSInfo held = holder.Info();
  ASSERT_TRUE(host->JoinConference(&held));
  LogLinesToCallLog lines(&log, kJoinLines);
  JoinerService service(true, "J");
  ASSERT_TRUE(service.ok);
  Ended ended;
  service.SignalStatusChanged.connect(&ended, &Ended::OnStatus);
  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(ended.event.Wait(kBoundMs));
  EXPECT_EQ((Lines{"log:Need to kick out the joiner with the same id",
                   "log:ConferenceService-register joiner:", "log:Join conference failed!!! ",
                   "log:PBC operation start", "log:PBC end procedure start"}),
            log.Take());
  EXPECT_EQ(static_cast<PBCConferenceService*>(&holder), host->GetJoinerPBC("J"));
  service.talk_base::Thread::Stop();
}

// ---- Replacing a joiner of the same id.

// The old joiner is told to end and awaited; once it has left, the new one registers.
TEST(ConferenceServiceJoiner, AJoinerOfTheSameIdIsKickedOutAndReplaced) {
  FreshHost host;
  CallLog log;
  pmtest::ScopedFakeTick clock;
  LeavingJoiner old_joiner("J");
  JoinerService service(true, "J");
  ASSERT_TRUE(old_joiner.ok);
  ASSERT_TRUE(service.ok);
  CSInfo old_info = old_joiner.Info();
  ASSERT_TRUE(host->JoinConference(&old_info));
  EventObserver observer(&log, "obs");
  host->AddObserver(&observer);
  LogLinesToCallLog lines(&log, kJoinLines);
  const uint32_t start = clock.Now();
  EXPECT_TRUE(service.JoinConference(service.Info()));
  EXPECT_TRUE(old_joiner.IsQuitting());
  EXPECT_EQ((Lines{"log:Need to kick out the joiner with the same id", "obs:2:JoinerID=J",
                   "log: leave", "log:ConferenceService-register joiner:",
                   "obs:1:DefaultFeature=4,JoinerID=J,RoleType=1,UserName="}),
            log.Take());
  EXPECT_EQ(static_cast<PBCConferenceService*>(&service), host->GetJoinerPBC("J"));
  EXPECT_EQ(start, clock.Now());
  host->RemoveObserver(&observer);
}

// A kicked-out joiner whose entry stays (its thread does not end, or its leave came from another
// service) is awaited 5 s on the system tick, looking every 100 ms; then the registration fails.
TEST(ConferenceServiceJoiner, TheWaitForAKickedOutJoinerIsBoundedAt5Seconds) {
  FreshHost host;
  CallLog log;
  pmtest::ScopedFakeTick clock;
  JoinerService stuck(true, "J");
  JoinerService service(true, "J");
  ASSERT_TRUE(stuck.ok);
  ASSERT_TRUE(service.ok);
  CSInfo stuck_info = stuck.Info();
  ASSERT_TRUE(host->JoinConference(&stuck_info));
  LogLinesToCallLog lines(&log, kJoinLines);
  const uint32_t start = clock.Now();
  EXPECT_FALSE(service.JoinConference(service.Info()));
  EXPECT_EQ(5000u, clock.Now() - start);
  EXPECT_TRUE(stuck.IsQuitting());
  EXPECT_EQ((Lines{"log:Need to kick out the joiner with the same id",
                   "log:ConferenceService-register joiner:", "log:Join conference failed!!! "}),
            log.Take());
  EXPECT_EQ(static_cast<PBCConferenceService*>(&stuck), host->GetJoinerPBC("J"));
}

// ---- The peer's "SetAttributes".

class SetAttributesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.reset(new JoinerService(true, "J"));
    ASSERT_TRUE(service_->ok);
    ASSERT_TRUE(service_->WrapCurrent());
    CSInfo info = service_->Info();
    ASSERT_TRUE(host_->JoinConference(&info));
    host_->AddObserver(&observer_);
  }
  void TearDown() override {
    host_->RemoveObserver(&observer_);
    service_->UnwrapCurrent();
    service_.reset();
  }

  FreshHost host_;
  CallLog log_;
  EventObserver observer_{&log_, "obs"};
  std::unique_ptr<JoinerService> service_;
};

// The answers and what each changes: the role and name of the service, the host's record
// (event 3) and flags; a refused request, or one with an argument of the wrong kind, changes
// nothing and throws nothing.
TEST_F(SetAttributesTest, TheAnswerFollowsTheHostsDecision) {
  const PMObj nil;
  const struct {
    const char* what;
    PMObj role;      // nil: absent
    PMObj name;      // nil: absent
    PMObj password;  // nil: absent
    int role_before;
    bool disabled;
    bool admin_joined;  // another joiner holds role 2
    int code;
    int first_auth;  // -1: absent
    int role_after;
    std::string name_after;
    Lines events;
  } kRows[] = {
      // clang-format off
      {"nothing", nil, nil, nil, 0, false, false, 0, 1, 0, "", {"obs:3:JoinerID=J"}},
      {"role 1 needs no password", PMObj(1), nil, nil, 0, false, false, 0, 1, 1, "",
       {"obs:3:JoinerID=J,RoleType=1"}},
      {"role 2, disabled", PMObj(2), nil, PMObj(kRolePassword), 0, true, false, -3, -1, 0, "",
       {}},
      {"role 3, disabled", PMObj(3), PMObj("bob"), PMObj(kRolePassword), 0, true, false, -3, -1,
       0, "", {}},
      {"role 2 refused, admin joined", PMObj(2), nil, PMObj("wrong"), 0, false, true, -2, -1, 0,
       "", {}},
      {"role 2 refused", PMObj(2), PMObj("bob"), PMObj("wrong"), 1, false, false, -1, -1, 1, "",
       {}},
      {"role 2 granted", PMObj(2), nil, PMObj(kRolePassword), 0, false, false, 0, 0, 2, "",
       {"obs:3:JoinerID=J,RoleType=2"}},
      {"the role held takes no password", PMObj(2), nil, nil, 2, false, true, 0, 1, 2, "",
       {"obs:3:JoinerID=J,RoleType=2"}},
      {"a name", nil, PMObj("bob"), nil, 0, false, false, 0, 1, 0, "bob",
       {"obs:3:JoinerID=J,UserName=bob"}},
      {"role and name", PMObj(1), PMObj("bob"), nil, 2, false, false, 0, 1, 1, "bob",
       {"obs:3:JoinerID=J,RoleType=1,UserName=bob"}},
      {"a role of text", PMObj("2"), PMObj("bob"), PMObj(kRolePassword), 0, false, false, -1,
       -1, 0, "", {}},
      {"a name of a number", PMObj(1), PMObj(5), nil, 0, false, false, -1, -1, 0, "", {}},
      {"role 3 without a password", PMObj(3), nil, nil, 0, false, false, -1, -1, 0, "", {}},
      {"a password of a number", PMObj(3), nil, PMObj(7), 0, false, false, -1, -1, 0, "", {}},
      // clang-format on
  };
  JoinerService other(true, "K");
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    host_->ResetForTest();
    host_->AddObserver(&observer_);
    CSInfo mine = service_->Info();
    ASSERT_TRUE(host_->JoinConference(&mine));
    if (row.disabled) {
      ASSERT_TRUE(host_->DisableConferenceControlModel(true));
    }
    if (row.admin_joined) {
      CSInfo theirs = other.Info();
      ASSERT_TRUE(host_->JoinConference(&theirs));
      theirs.Flags = CSInfo::kRoleTypeFlag;
      theirs.RoleType = 2;
      ASSERT_TRUE(host_->ChangeJoinerStatus(&theirs));
    }
    log_.Take();
    service_->set_role(row.role_before);
    service_->set_user_name("");
    PMDictionary args;
    if (row.role.GetType() != OT_NIL)
      args["RoleType"] = row.role;
    if (row.name.GetType() != OT_NIL)
      args["UserName"] = row.name;
    if (row.password.GetType() != OT_NIL)
      args["Password"] = row.password;
    PMDictionary result;
    service_->OnCommand("SetAttributes", &args, &result);
    ASSERT_EQ(1u, result.count("ErrorCode"));
    EXPECT_EQ(row.code, static_cast<int>(result["ErrorCode"]));
    if (row.first_auth < 0) {
      EXPECT_EQ(0u, result.count("FirstAuth"));
    } else {
      ASSERT_EQ(1u, result.count("FirstAuth"));
      EXPECT_EQ(OT_BLN, result["FirstAuth"].GetType());
      EXPECT_EQ(row.first_auth == 1, static_cast<bool>(result["FirstAuth"]));
    }
    EXPECT_EQ(row.role_after, service_->role());
    EXPECT_EQ(row.name_after, service_->user_name());
    EXPECT_EQ(row.events, log_.Take());
  }
}

// A name that is none of the peer commands leaves the reply untouched.
TEST_F(SetAttributesTest, OtherCommandsLeaveTheReplyUntouched) {
  for (const char* name : {"setattributes", ""}) {
    SCOPED_TRACE(name);
    PMDictionary args;
    args["RoleType"] = PMObj(1);
    PMDictionary result;
    service_->OnCommand(name, &args, &result);
    EXPECT_TRUE(result.empty());
  }
  EXPECT_EQ(Lines{}, log_.Take());
  // No arguments at all: as an empty request.
  PMDictionary result;
  service_->OnCommand("SetAttributes", nullptr, &result);
  EXPECT_EQ(0, static_cast<int>(result["ErrorCode"]));
}

// The record changes on another thread while the service thread goes on dispatching: an
// observer of event 3 has the service thread run a message and waits for it, which it could not
// if that thread were blocked.
TEST_F(SetAttributesTest, TheServiceKeepsDispatchingWhileTheRecordChanges) {
  struct Ran : public talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override {
      thread = talk_base::Thread::Current();
      done.Set();
    }
    talk_base::Event done{true, false};
    talk_base::Thread* thread = nullptr;
  } ran;
  struct Prober : public PMConferenceObserver {
    void OnConferenceEvent(uint32_t event, PMDictionary*) override {
      if (event != 3)
        return;
      observer_thread = talk_base::Thread::Current();
      service->Post(ran);
      dispatched = ran->done.Wait(kBoundMs);
    }
    talk_base::Thread* service = nullptr;
    Ran* ran = nullptr;
    talk_base::Thread* observer_thread = nullptr;
    bool dispatched = false;
  } prober;
  prober.service = service_.get();
  prober.ran = &ran;
  host_->AddObserver(&prober);
  PMDictionary args;
  args["UserName"] = PMObj("bob");
  PMDictionary result;
  service_->OnCommand("SetAttributes", &args, &result);
  EXPECT_EQ(0, static_cast<int>(result["ErrorCode"]));
  EXPECT_TRUE(prober.dispatched);
  EXPECT_EQ(static_cast<talk_base::Thread*>(service_.get()), ran.thread);
  EXPECT_NE(static_cast<talk_base::Thread*>(service_.get()), prober.observer_thread);
  host_->RemoveObserver(&prober);
}

}  // namespace pbc_conference_service_joiner_test
