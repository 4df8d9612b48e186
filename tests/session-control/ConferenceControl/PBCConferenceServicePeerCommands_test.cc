// The peer's commands between two real conference services over the session's command channel
// on 127.0.0.1: the client issues, the hosting service answers on its own thread, and the return
// carries what its dispatcher wrote. "SetAttributes" against the conference host's decisions, the
// feature commands' refusals, and an exchange command without its keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/event.h"
#include "base/thread.h"
#include "session-control/ConferenceControl/PMConferenceHost.h"
#include "tests/support/conference/ConferenceHostTestSupport.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/conference/ConferencePair.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace pbc_conference_service_peer_commands_test {

using conferencepair::ConferencePair;
using conferencepair::kWaitMs;
using conferencetest::EventObserver;
using conferencetest::FreshHost;
using pmtest::CallLog;

typedef std::vector<std::string> Lines;

const char kRolePassword[] = "qorbenvy5807";

// The return of one command: its values as "<key>=<kind>:<value>" in key order.
class Return : public PMCommandHandler {
 public:
  void OnCommand(const std::string&, PMDictionary* values, PMDictionary*) override {
    if (values) {
      for (const auto& entry : *values) {
        // The command service's own bookkeeping keys are not the dispatcher's answer.
        if (entry.first == "EventCallName")
          continue;
        lines.push_back(entry.first + "=" + std::to_string(entry.second.GetType()) + ":" +
                        entry.second.ToStr());
      }
    }
    done.Set();
  }
  void OnCommandError(const std::string&, int32_t code) override {
    lines.push_back("error:" + std::to_string(code));
    done.Set();
  }
  talk_base::Event done{true, false};
  Lines lines;
};

std::string Code(int code) {
  return "ErrorCode=" + std::to_string(OT_S32) + ":" + std::to_string(code);
}
std::string FirstAuth(bool value) {
  return "FirstAuth=" + std::to_string(OT_BLN) + ":" + PMObj(value).ToStr();
}

class PeerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pair_.Make(&error)) << error;
    // The hosting service registers its joiner before its thread dispatches anything.
    ASSERT_TRUE(featuretest::Flush(pair_.host(), kWaitMs));
    ASSERT_TRUE(host_->IsJoinerExist(pair_.host()->joiner_id()));
    host_->AddObserver(&observer_);
  }
  void TearDown() override { host_->RemoveObserver(&observer_); }

  // Issues |name| from the client and waits for the host's return.
  Lines Issue(const std::string& name, PMDictionary args) {
    Return reply;
    bool issued = false;
    EXPECT_TRUE(ConferencePair::RunOn(pair_.client(), [&] {
      issued = pair_.client()->IssueCommand2Peer(name, args, &reply, 0);
    }));
    EXPECT_TRUE(issued);
    if (!issued || !reply.done.Wait(kWaitMs))
      return {"no return"};
    return reply.lines;
  }

  FreshHost host_;  // before the pair: the hosting service registers with a fresh host
  CallLog log_;
  EventObserver observer_{&log_, "obs"};
  ConferencePair pair_;
};

// "SetAttributes" in one session, row after row (the service keeps its role between rows): the
// answer, and the registry change it made (event 3 for this joiner) or none.
TEST_F(PeerCommandsTest, SetAttributesFollowsTheConferenceHost) {
  const PMObj nil;
  const std::string joiner = pair_.host()->joiner_id();
  const struct {
    const char* what;
    bool disabled;
    bool host_admin;
    PMObj role;      // nil: absent
    PMObj password;  // nil: absent
    int code;
    std::string event;  // empty: none
  } kRows[] = {
      // clang-format off
      {"role 2 while control is disabled, the right password", true, false, PMObj(2),
       PMObj(kRolePassword), -3, ""},
      {"role 3 while control is disabled", true, false, PMObj(3), PMObj(kRolePassword), -3, ""},
      {"a refused password while the host acts as administrator", false, true, PMObj(2),
       PMObj("wrong"), -2, ""},
      {"a refused password with no administrator", false, false, PMObj(2), PMObj("wrong"), -1,
       ""},
      {"role 2 without a password", false, false, PMObj(2), nil, -1, ""},
      {"role 1 never needs a password", false, false, PMObj(1), nil, 0, "RoleType=1"},
      {"role 2 with the password", false, false, PMObj(2), PMObj(kRolePassword), 0,
       "RoleType=2"},
      {"the same role again needs none", false, false, PMObj(2), nil, 0, "RoleType=2"},
      {"a refused password while an administrator is registered", false, false, PMObj(3),
       PMObj("wrong"), -2, ""},
      {"back to role 1 without one", false, false, PMObj(1), nil, 0, "RoleType=1"},
      // clang-format on
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(host_->DisableConferenceControlModel(row.disabled) || !row.disabled);
    host_->SetHostAsAdmin(row.host_admin);
    log_.Take();
    PMDictionary args;
    if (row.role.GetType() != OT_NIL)
      args["RoleType"] = row.role;
    if (row.password.GetType() != OT_NIL)
      args["Password"] = row.password;
    const Lines reply = Issue("SetAttributes", args);
    if (row.code == 0) {
      EXPECT_EQ((Lines{Code(0), FirstAuth(host_->IsFirstAuth())}), reply);
      EXPECT_EQ(Lines{"obs:3:JoinerID=" + joiner + "," + row.event}, log_.Take());
    } else {
      EXPECT_EQ(Lines{Code(row.code)}, reply);
      EXPECT_EQ(Lines{}, log_.Take());
    }
    host_->DisableConferenceControlModel(false);
    host_->SetHostAsAdmin(false);
  }
}

// The feature commands, and an exchange command without its keys, refuse across the channel with
// "ErrorCode" -1 alone.
TEST_F(PeerCommandsTest, RefusalsComeBackAsTheDispatcherLeftThem) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, PMObj>> args;
    Lines reply;
  } kRows[] = {
      {"HostStartFeature", {}, {Code(-1)}},
      {"HostStartFeature", {{"FeatureName", PMObj("PM_Feature_Nowhere")}}, {Code(-1)}},
      {"StartFeature", {{"FeatureName", PMObj(5)}}, {Code(-1)}},
      {"StartFeature",
       {{"FeatureName", PMObj("PM_Feature_Desktop")}, {"Options", PMObj("x")}},
       {Code(-1)}},
      {"StopFeature", {{"FeatureName", PMObj("PM_Feature_Gone")}}, {Code(-1)}},
      {"HostSuspendFeature", {{"FeatureName", PMObj("PM_Feature_Gone")}}, {Code(-1)}},
      {"OpenExchange", {}, {Code(-1)}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    PMDictionary args;
    for (const auto& entry : row.args)
      args[entry.first] = entry.second;
    EXPECT_EQ(row.reply, Issue(row.name, args));
  }
  // The host is still serving.
  PMDictionary args;
  args["FeatureName"] = PMObj("x");
  EXPECT_EQ(Lines{Code(-1)}, Issue("StopFeature", args));
}

}  // namespace pbc_conference_service_peer_commands_test
