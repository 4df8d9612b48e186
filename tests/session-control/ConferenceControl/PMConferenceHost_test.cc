// The conference host on the test's thread: role decisions with the notification each posts,
// the administrator flags, the registry and its events, exchange requests, kick-outs and the
// host commands. Each test starts from a fresh host (FreshHost).
#include "session-control/ConferenceControl/PMConferenceHost.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/PMDataExchangeManager.h"
#include "RERireza/PMMessageExchangeManager.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "tests/session-control/ConferenceControl/ConferenceTestSupport.h"
#include "tests/support/conference/ConferenceHostTestSupport.h"

namespace pm_conference_host_test {

using conferencetest::ConferenceFeature;
using conferencetest::DecisionWatch;
using conferencetest::EventObserver;
using conferencetest::FreshHost;
using conferencetest::PostConferenceSetting;
using conferencetest::SignalWatch;
using conferencetest::TestService;
using featuretest::LogLinesToCallLog;
using pmtest::CallLog;

typedef std::vector<std::string> Lines;

const char kRolePassword[] = "qorbenvy5807";
const char kFallback[] = "Tervanoly";
const char kAdmin[] = "S3cret-Adm1n";

// A service initialised as host or client that records the commands it is given.
class Joiner : public TestService {
 public:
  Joiner(CallLog* log, bool hoster) : log_(log) {
    ConferenceFeature* feature = new ConferenceFeature(nullptr, "PM_Feature_ConferenceInfo");
    feature->concurrent = true;
    ok = Init(nullptr, feature, 0x80, nullptr, hoster);
  }
  bool Command(const std::string& name, PMDictionary& args, PMCommandHandler*) override {
    log_->Add("joiner.Command:" + name + ":" + std::to_string(args.size()));
    return true;
  }
  bool ok = false;

 private:
  CallLog* log_;
};

CSInfo Info(const std::string& id, PBCConferenceService* service, int role = 1) {
  CSInfo info;
  info.RoleType = role;
  info.JoinerID = id;
  info.UserName = "user-" + id;
  info.DefaultFeature = 1;
  info.Service = service;
  return info;
}

CSInfo Change(const std::string& id, int role) {
  CSInfo info;
  info.Flags = CSInfo::kRoleTypeFlag;
  info.RoleType = role;
  info.JoinerID = id;
  return info;
}

void SetAdminPassword(const std::string& password) {
  PMDictionary args;
  args["PM_PBC_CMD_Set_Host_Password"] = PMObj(password.c_str());
  EXPECT_EQ(0, PMConferenceHost::GetConferenceHost()->Command("SetAdminPassword", args, nullptr));
}

void SetFirstAuth(bool first) {
  PMDictionary args;
  args["PM_PBC_CMD_Set_Host_RoleType"] = PMObj(2);
  args["PM_PBC_CMD_Set_Host_FirstAuth"] = PMObj(first);
  args["PM_PBC_CMD_Set_Host_Password"] = PMObj(kAdmin);
  EXPECT_EQ(0, PMConferenceHost::GetConferenceHost()->Command("PM_PBC_CMD_Set_Host_RoleInfo", args,
                                                              nullptr));
}

// The names of this process's threads, as the system shows them (15 characters at most).
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks)
    return names;
  while (dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.')
      continue;
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name))
      names.push_back(name);
  }
  closedir(tasks);
  return names;
}

// ---- The host itself.

// Built once on first use, from any thread, with its exchange thread running and both exchange
// managers made.
TEST(ConferenceHost, IsBuiltOnceOnFirstUseWithItsExchangeThread) {
  std::vector<PMConferenceHost*> seen(4, nullptr);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < seen.size(); ++i)
    callers.emplace_back([&seen, i] { seen[i] = PMConferenceHost::GetConferenceHost(); });
  for (std::thread& caller : callers)
    caller.join();
  for (PMConferenceHost* host : seen)
    EXPECT_EQ(PMConferenceHost::GetConferenceHost(), host);
  EXPECT_NE(nullptr, PMMessageExchangeManager::GetExchangeManager());
  EXPECT_NE(nullptr, PMDataExchangeManager::GetExchangeManager());
  const std::vector<std::string> names = ThreadNames();
  EXPECT_EQ(1, std::count(names.begin(), names.end(), "Msg Data Exchan"));
}

// ---- Role decisions.

// The decision table, row by row from the top, each on a fresh host set up with the
// administrator password kAdmin and the flags given. The notification says 0 granted, 1
// refused; roles other than 2 and 3 post nothing.
TEST(ConferenceHostRoles, AuthenticateRoleFollowsTheTableAndPostsEachDecision) {
  const struct {
    const char* what;
    int role;
    const char* password;
    bool first_auth;
    bool host_admin;
    bool admin_joined;
    bool granted;
    const char* posted;  // null: nothing
    bool first_auth_after;
    bool admin_joined_after;
  } kRows[] = {
      {"role password, role 2", 2, kRolePassword, true, true, true, true, "VALUE=0", false, true},
      {"role password, role 3", 3, kRolePassword, true, true, false, true, "VALUE=0", false, false},
      {"neither password", 2, "wrong", true, false, false, false, "VALUE=1", true, false},
      {"neither password, role 3", 3, "", true, false, false, false, "VALUE=1", true, false},
      {"case differs", 2, "s3cret-adm1n", true, false, false, false, "VALUE=1", true, false},
      {"first, host admin", 2, kAdmin, true, true, false, false, "VALUE=1", true, false},
      {"first, no host admin", 2, kAdmin, true, false, false, true, "VALUE=0", true, false},
      {"fallback, first", 2, kFallback, true, false, false, true, "VALUE=0", true, false},
      {"later, admin joined", 2, kFallback, false, false, true, false, "VALUE=1", false, true},
      {"later, host admin", 2, kAdmin, false, true, false, false, "VALUE=1", false, false},
      {"later, free", 2, kAdmin, false, false, false, true, "VALUE=0", false, true},
      {"role 3, host admin", 3, kFallback, true, true, false, false, "VALUE=1", true, false},
      {"role 3, free", 3, kAdmin, false, false, true, true, "VALUE=0", false, true},
      {"role 3, first", 3, kFallback, true, false, false, true, "VALUE=0", true, false},
      {"role 1", 1, "anything", true, true, true, true, nullptr, true, true},
      {"role 0", 0, "", false, false, false, true, nullptr, false, false},
      {"role 4", 4, kRolePassword, true, false, false, true, nullptr, true, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    FreshHost host;
    CallLog log;
    TestService service;
    SetAdminPassword(kAdmin);
    if (row.host_admin) {
      ASSERT_TRUE(host->SetHostAsAdmin(true));
    }
    if (row.admin_joined) {
      CSInfo joiner = Info("J", &service);
      ASSERT_TRUE(host->JoinConference(&joiner));
      CSInfo change = Change("J", 2);
      ASSERT_TRUE(host->ChangeJoinerStatus(&change));
    }
    SetFirstAuth(row.first_auth);
    ASSERT_EQ(row.admin_joined, host->IsAdminJoined());
    DecisionWatch watch(&log);
    EXPECT_EQ(row.granted, host->AuthenticateRole(row.role, row.password));
    EXPECT_EQ(row.posted ? Lines{row.posted} : Lines{}, log.Take());
    EXPECT_EQ(row.first_auth_after, host->IsFirstAuth());
    EXPECT_EQ(row.admin_joined_after, host->IsAdminJoined());
    EXPECT_EQ(row.host_admin, host->IsHostAsAdmin());
  }
}

// The Part's sequences on one host each.
TEST(ConferenceHostRoles, TheAdministratorSeatIsTakenOnceUntilItIsGivenUp) {
  FreshHost host;
  CallLog log;
  DecisionWatch watch(&log);
  TestService service;

  // Fresh: the administrator password is empty and the first authentication pending, so an
  // empty password is granted, without taking the seat.
  EXPECT_TRUE(host->AuthenticateRole(2, ""));
  EXPECT_FALSE(host->IsAdminJoined());
  EXPECT_EQ(Lines{"VALUE=0"}, log.Take());

  SetAdminPassword(kAdmin);
  CSInfo joiner = Info("J1", &service);
  ASSERT_TRUE(host->JoinConference(&joiner));
  EXPECT_TRUE(host->AuthenticateRole(2, kRolePassword));
  EXPECT_FALSE(host->IsFirstAuth());
  // Granted once, which takes the seat; then refused.
  EXPECT_TRUE(host->AuthenticateRole(2, kAdmin));
  EXPECT_TRUE(host->IsAdminJoined());
  EXPECT_TRUE(host->IsAdminExist());
  EXPECT_FALSE(host->AuthenticateRole(2, kAdmin));
  EXPECT_EQ((Lines{"VALUE=0", "VALUE=0", "VALUE=1"}), log.Take());

  // The joiner becomes role 1: the seat is free again.
  CSInfo ordinary = Change("J1", 1);
  ASSERT_TRUE(host->ChangeJoinerStatus(&ordinary));
  EXPECT_TRUE(host->AuthenticateRole(2, kAdmin));
  // The joiner takes role 2 and leaves: free again.
  CSInfo admin = Change("J1", 2);
  ASSERT_TRUE(host->ChangeJoinerStatus(&admin));
  EXPECT_FALSE(host->AuthenticateRole(2, kAdmin));
  host->LeaveConference(&joiner);
  EXPECT_FALSE(host->IsAdminJoined());
  EXPECT_TRUE(host->AuthenticateRole(2, kAdmin));
  EXPECT_EQ((Lines{"VALUE=0", "VALUE=1", "VALUE=0"}), log.Take());
}

TEST(ConferenceHostRoles, HostAsAdministratorAndTheRole3Joiner) {
  FreshHost host;
  TestService service;
  // SetHostAsAdmin: true refused while a joiner holds the seat, but true when already set.
  CSInfo joiner = Info("J", &service);
  ASSERT_TRUE(host->JoinConference(&joiner));
  EXPECT_TRUE(host->SetHostAsAdmin(true));
  CSInfo admin = Change("J", 2);
  ASSERT_TRUE(host->ChangeJoinerStatus(&admin));
  EXPECT_TRUE(host->SetHostAsAdmin(true));
  EXPECT_FALSE(host->SetHostAsAdmin(false));
  // Conference control cannot be switched while an administrator exists.
  EXPECT_FALSE(host->DisableConferenceControlModel(true));
  EXPECT_FALSE(host->IsConferenceControlDisable());
  // Role 3 with the fallback password refused while the host acts as administrator.
  EXPECT_FALSE(host->AuthenticateRole(3, kFallback));
  CSInfo ordinary = Change("J", 1);
  ASSERT_TRUE(host->ChangeJoinerStatus(&ordinary));
  EXPECT_TRUE(host->SetHostAsAdmin(false));
  EXPECT_FALSE(host->IsAdminExist());
  EXPECT_TRUE(host->AuthenticateRole(3, kFallback));

  // After a role-3 joiner no administrator is reported for the rest of the process (kept as the
  // design has it), whatever the other flags say.
  CSInfo role3 = Change("J", 3);
  ASSERT_TRUE(host->ChangeJoinerStatus(&role3));
  EXPECT_TRUE(host->IsAdminJoined());
  EXPECT_FALSE(host->IsAdminExist());
  host->LeaveConference(&joiner);
  CSInfo again = Info("J", &service);
  ASSERT_TRUE(host->JoinConference(&again));
  CSInfo role2 = Change("J", 2);
  ASSERT_TRUE(host->ChangeJoinerStatus(&role2));
  EXPECT_FALSE(host->IsAdminExist());
  EXPECT_TRUE(host->DisableConferenceControlModel(true));
  EXPECT_TRUE(host->IsConferenceControlDisable());
  host->LeaveConference(&again);
}

TEST(ConferenceHostRoles, ResetAdminPasswordRestoresTheResetPassword) {
  FreshHost host;
  SetAdminPassword(kAdmin);
  PMDictionary none;
  EXPECT_EQ(0, host->Command("ResetAdminPassword", none, nullptr));
  EXPECT_TRUE(host->IsFirstAuth());
  EXPECT_FALSE(host->AuthenticateRole(2, kAdmin));
  EXPECT_TRUE(host->AuthenticateRole(2, "quilbrex"));
}

// Each password setting left empty is off: nothing matches it, an empty password included;
// a changed setting replaces the default.
TEST(ConferenceHostRoles, AnEmptyPasswordSettingTurnsThatPasswordOff) {
  FreshHost host;
  SetAdminPassword(kAdmin);
  PostConferenceSetting("PM_PBC_RolePassword", PMObj(""));
  PostConferenceSetting("PM_PBC_FallbackPassword", PMObj(""));
  EXPECT_FALSE(host->AuthenticateRole(2, ""));
  EXPECT_FALSE(host->AuthenticateRole(3, ""));
  EXPECT_FALSE(host->AuthenticateRole(2, kRolePassword));
  EXPECT_FALSE(host->AuthenticateRole(3, kFallback));
  EXPECT_TRUE(host->IsFirstAuth());
  // The administrator password still works.
  EXPECT_TRUE(host->AuthenticateRole(3, kAdmin));

  PostConferenceSetting("PM_PBC_RolePassword", PMObj("other-role"));
  EXPECT_TRUE(host->AuthenticateRole(2, "other-role"));
  EXPECT_FALSE(host->IsFirstAuth());

  // With the reset setting off, "ResetAdminPassword" keeps the password it finds.
  PostConferenceSetting("PM_PBC_ResetAdminPassword", PMObj(""));
  PMDictionary none;
  EXPECT_EQ(0, host->Command("ResetAdminPassword", none, nullptr));
  SetFirstAuth(true);
  EXPECT_FALSE(host->AuthenticateRole(2, "quilbrex"));
  EXPECT_FALSE(host->AuthenticateRole(2, ""));
  EXPECT_TRUE(host->AuthenticateRole(2, kAdmin));
}

// The host's role commands: "PM_PBC_CMD_Set_Host_RoleInfo" for roles 2 and 3 only; no log line
// holds the administrator password; a missing or mistyped argument changes nothing and throws
// nothing.
TEST(ConferenceHostRoles, TheRoleCommandsSetThePasswordWithoutLoggingIt) {
  FreshHost host;
  CallLog log;
  // A line that holds the password shows as "log:<password>".
  LogLinesToCallLog lines(&log, {kAdmin, "Admin password is set"});
  const struct {
    const char* what;
    PMObj role;
    PMObj first_auth;  // nil: absent
    PMObj password;
    bool applied;
    bool first_auth_after;
  } kRows[] = {
      {"role 1 does nothing", PMObj(1), PMObj(false), PMObj(kAdmin), false, true},
      {"role 2 without FirstAuth", PMObj(2), PMObj(), PMObj(kAdmin), true, true},
      {"role 3 with FirstAuth false", PMObj(3), PMObj(false), PMObj(kAdmin), true, false},
      {"a role of text", PMObj("2"), PMObj(false), PMObj(kAdmin), false, true},
      {"a password of a number", PMObj(2), PMObj(false), PMObj(5), false, true},
      {"FirstAuth of text", PMObj(2), PMObj("no"), PMObj(kAdmin), false, true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    host->ResetForTest();
    PMDictionary args;
    args["PM_PBC_CMD_Set_Host_RoleType"] = row.role;
    if (row.first_auth.GetType() != OT_NIL)
      args["PM_PBC_CMD_Set_Host_FirstAuth"] = row.first_auth;
    args["PM_PBC_CMD_Set_Host_Password"] = row.password;
    EXPECT_EQ(0, host->Command("PM_PBC_CMD_Set_Host_RoleInfo", args, nullptr));
    EXPECT_EQ(row.first_auth_after, host->IsFirstAuth());
    // Role 3 with the administrator password is granted when that password was set.
    EXPECT_EQ(row.applied, host->AuthenticateRole(3, kAdmin));
    EXPECT_EQ(row.applied ? Lines{"log:Admin password is set"} : Lines{}, log.Take());
  }
  // "SetAdminPassword" and the decisions with the password log nothing that holds it.
  host->ResetForTest();
  SetAdminPassword(kAdmin);
  EXPECT_TRUE(host->AuthenticateRole(2, kAdmin));
  EXPECT_FALSE(host->AuthenticateRole(2, ""));
  PMDictionary mistyped;
  mistyped["PM_PBC_CMD_Set_Host_Password"] = PMObj(7);
  EXPECT_EQ(0, host->Command("SetAdminPassword", mistyped, nullptr));
  EXPECT_TRUE(host->AuthenticateRole(3, kAdmin));
  EXPECT_EQ(Lines{}, log.Take());
}

// The joiner commands go to the joiner's service unchanged; an unknown joiner, a missing or
// mistyped "JoinerID" and any other name give 0 and reach nobody.
TEST(ConferenceHostRoles, JoinerCommandsAreForwardedToTheJoinersService) {
  FreshHost host;
  CallLog log;
  Joiner joiner(&log, true);
  ASSERT_TRUE(joiner.ok);
  CSInfo info = Info("J", &joiner);
  ASSERT_TRUE(host->JoinConference(&info));
  LogLinesToCallLog lines(&log, {" is received from UI layer"});
  const struct {
    const char* name;
    PMObj id;  // nil: absent
    int result;
    Lines seen;
  } kRows[] = {
      {"PM_PBC_CMD_StartFeature", PMObj("J"), 1, {"joiner.Command:PM_PBC_CMD_StartFeature:2"}},
      {"PM_PBC_CMD_StopFeature", PMObj("J"), 1, {"joiner.Command:PM_PBC_CMD_StopFeature:2"}},
      {"PM_PBC_CMD_SuspendFeature",
       PMObj("J"),
       1,
       {"log: is received from UI layer", "joiner.Command:PM_PBC_CMD_SuspendFeature:2"}},
      {"PM_PBC_CMD_ResumeFeatureAudio",
       PMObj("J"),
       1,
       {"log: is received from UI layer", "joiner.Command:PM_PBC_CMD_ResumeFeatureAudio:2"}},
      {"PM_PBC_CMD_StartFeature", PMObj("K"), 0, {}},
      {"PM_PBC_CMD_StartFeature", PMObj(), 0, {}},
      {"PM_PBC_CMD_StopFeature", PMObj(3), 0, {}},
      {"PM_PBC_CMD_Unknown", PMObj("J"), 0, {}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    PMDictionary args;
    args["FeatureName"] = PMObj("PM_Feature_Desktop");
    if (row.id.GetType() != OT_NIL)
      args["JoinerID"] = row.id;
    EXPECT_EQ(row.result, host->Command(row.name, args, nullptr));
    EXPECT_EQ(row.seen, log.Take());
  }
}

// ---- Registry and events.

TEST(ConferenceHostRegistry, EventsReachTheObserversInOrderAndThenTheSignal) {
  FreshHost host;
  CallLog log;
  EventObserver first(&log, "first");
  EventObserver second(&log, "second");
  SignalWatch signal(&log);
  EXPECT_TRUE(host->AddObserver(&first));
  EXPECT_TRUE(host->AddObserver(&second));
  TestService service;

  CSInfo joiner = Info("J1", &service);
  EXPECT_TRUE(host->JoinConference(&joiner));
  const std::string joined = "1:DefaultFeature=1,JoinerID=J1,RoleType=1,UserName=user-J1";
  EXPECT_EQ((Lines{"first:" + joined, "second:" + joined, "signal:" + joined}), log.Take());

  // A second registration of the id changes nothing and tells nobody.
  CSInfo duplicate = Info("J1", &service, 2);
  EXPECT_FALSE(host->JoinConference(&duplicate));
  EXPECT_EQ(Lines{}, log.Take());

  // Event 3 to the observers only, with the keys of the flags given.
  const struct {
    uint32_t flags;
    std::string details;
  } kChanges[] = {
      {0, "3:JoinerID=J1"},
      {CSInfo::kRoleTypeFlag, "3:JoinerID=J1,RoleType=2"},
      {CSInfo::kUserNameFlag, "3:JoinerID=J1,UserName=renamed"},
      {CSInfo::kRoleTypeFlag | CSInfo::kUserNameFlag, "3:JoinerID=J1,RoleType=2,UserName=renamed"},
  };
  for (const auto& change : kChanges) {
    CSInfo info;
    info.Flags = change.flags;
    info.RoleType = 2;
    info.UserName = "renamed";
    info.JoinerID = "J1";
    EXPECT_TRUE(host->ChangeJoinerStatus(&info));
    EXPECT_EQ((Lines{"first:" + change.details, "second:" + change.details}), log.Take());
  }
  CSInfo unknown = Change("J9", 2);
  EXPECT_FALSE(host->ChangeJoinerStatus(&unknown));
  EXPECT_EQ(Lines{}, log.Take());

  std::vector<CSInfo*>* infos = nullptr;
  ASSERT_TRUE(host->GetJoinerInfos(&infos));
  ASSERT_EQ(1u, infos->size());
  EXPECT_EQ("renamed", (*infos)[0]->UserName);
  EXPECT_EQ(2, (*infos)[0]->RoleType);
  EXPECT_EQ(static_cast<PBCConferenceService*>(&service), (*infos)[0]->Service);
  for (CSInfo* info : *infos)
    delete info;
  delete infos;

  // The second observer goes; the leave reaches the first and the signal.
  host->RemoveObserver(&second);
  host->LeaveConference(&joiner);
  EXPECT_EQ((Lines{"first:2:JoinerID=J1", "signal:2:JoinerID=J1"}), log.Take());
  EXPECT_FALSE(host->IsJoinerExist("J1"));
  // An id that is not registered is ignored.
  host->LeaveConference(&joiner);
  EXPECT_EQ(Lines{}, log.Take());
  host->RemoveObserver(&first);
}

// An entry stays when another service asks to remove it (a kicked-out session that ends after
// its successor registered must not remove the successor).
TEST(ConferenceHostRegistry, LeaveConferenceFromAnotherServiceKeepsTheEntry) {
  FreshHost host;
  CallLog log;
  EventObserver observer(&log, "obs");
  host->AddObserver(&observer);
  TestService owner;
  TestService other;
  CSInfo registered = Info("J", &owner);
  ASSERT_TRUE(host->JoinConference(&registered));
  log.Take();
  LogLinesToCallLog lines(&log, {"[LeaveConference] pCacheInfo->Service != Info->Service"});
  CSInfo foreign;
  foreign.JoinerID = "J";
  foreign.Service = &other;
  host->LeaveConference(&foreign);
  EXPECT_TRUE(host->IsJoinerExist("J"));
  EXPECT_EQ(static_cast<PBCConferenceService*>(&owner), host->GetJoinerPBC("J"));
  EXPECT_EQ(Lines{"log:[LeaveConference] pCacheInfo->Service != Info->Service"}, log.Take());
  host->RemoveObserver(&observer);
}

// An observer may remove itself during the call; the others still hear the event.
TEST(ConferenceHostRegistry, AnObserverMayRemoveItselfDuringTheEvent) {
  FreshHost host;
  CallLog log;
  struct Leaver : public PMConferenceObserver {
    void OnConferenceEvent(uint32_t, PMDictionary*) override {
      ++calls;
      PMConferenceHost::GetConferenceHost()->RemoveObserver(this);
    }
    int calls = 0;
  } leaver;
  EventObserver after(&log, "after");
  host->AddObserver(&leaver);
  host->AddObserver(&after);
  TestService service;
  CSInfo joiner = Info("J", &service);
  ASSERT_TRUE(host->JoinConference(&joiner));
  host->LeaveConference(&joiner);
  EXPECT_EQ(1, leaver.calls);
  EXPECT_EQ(2u, log.Take().size());
  host->RemoveObserver(&after);
}

// ---- Joiners' services.

TEST(ConferenceHostJoiners, ExchangeRequestsAskEveryListedJoinerOrNone) {
  FreshHost host;
  CallLog log;
  TestService a;
  TestService b;
  CSInfo ja = Info("A", &a);
  CSInfo jb = Info("B", &b);
  ASSERT_TRUE(host->JoinConference(&ja));
  ASSERT_TRUE(host->JoinConference(&jb));
  LogLinesToCallLog lines(&log, {"SendExchangeRequest failed!!! Joiner:C not found",
                                 "SendDataExchangeRequest failed!!! Joiner:C not found"});
  const struct {
    bool data;
    std::vector<std::string> ids;
    bool result;
    size_t a_posts;
    size_t b_posts;
    Lines logged;
  } kRows[] = {
      {false, {}, true, 0, 0, {}},
      {false, {"A", "C"}, false, 0, 0, {"log:SendExchangeRequest failed!!! Joiner:C not found"}},
      {true, {"B", "C"}, false, 0, 0, {"log:SendDataExchangeRequest failed!!! Joiner:C not found"}},
      {false, {"B", "A"}, true, 1, 1, {}},
      {true, {"A"}, true, 1, 0, {}},
  };
  for (const auto& row : kRows) {
    std::vector<std::string> ids = row.ids;
    EXPECT_EQ(row.result,
              row.data ? host->SendDataExchangeRequest(7, ids) : host->SendExchangeRequest(7, ids));
    EXPECT_EQ(row.logged, log.Take());
    const std::pair<TestService*, size_t> services[] = {{&a, row.a_posts}, {&b, row.b_posts}};
    for (const auto& service : services) {
      ASSERT_EQ(service.second, service.first->size());
      talk_base::Message msg;
      if (service.second) {
        ASSERT_TRUE(service.first->Peek(&msg, 0));
        EXPECT_EQ(static_cast<uint32_t>(row.data ? PBCConferenceService::MSG_REQUEST_DATA_EXCHANGE
                                                 : PBCConferenceService::MSG_REQUEST_EXCHANGE),
                  msg.message_id);
        auto* args = static_cast<MessageArg1<uint32_t>*>(msg.pdata);
        ASSERT_NE(nullptr, args);
        EXPECT_EQ(7u, args->arg1);
        service.first->Clear(nullptr);
      }
    }
  }
}

// Only a hosting service is told to end; the entry stays until that service's thread removes
// it.
TEST(ConferenceHostJoiners, KickOutJoinerTellsOnlyHostingServices) {
  FreshHost host;
  CallLog log;
  Joiner hosting(&log, true);
  Joiner client(&log, false);
  ASSERT_TRUE(hosting.ok);
  ASSERT_TRUE(client.ok);
  CSInfo jh = Info("H", &hosting);
  CSInfo jc = Info("C", &client);
  ASSERT_TRUE(host->JoinConference(&jh));
  ASSERT_TRUE(host->JoinConference(&jc));

  EXPECT_FALSE(host->KickOutJoiner("nobody"));
  EXPECT_FALSE(host->KickOutJoiner("C"));
  EXPECT_FALSE(client.IsQuitting());
  EXPECT_TRUE(host->KickOutJoiner("H"));
  EXPECT_TRUE(hosting.IsQuitting());
  EXPECT_TRUE(host->IsJoinerExist("H"));

  // The joiners' services and their command services.
  conferencetest::RecordingCommandService commands(&log);
  hosting.SetServiceProvider("PMCom_CommandService", &commands);
  EXPECT_EQ(&commands, host->GetJoinerCommandService("H"));
  EXPECT_EQ(&hosting, host->GetJoinerPBC("H"));
  EXPECT_EQ(nullptr, host->GetJoinerPBC("nobody"));
  EXPECT_EQ(nullptr, host->GetJoinerCommandService("C"));
  EXPECT_EQ(nullptr, host->GetJoinerCommandService("nobody"));
}

}  // namespace pm_conference_host_test
