// A peer's command that arrives while the conference service waits for its peer's return
// (CallPeer): two real services of one session on 127.0.0.1, the command channels carried either
// as channels of their own or in messages over one transporter channel (where the transporter
// reads what arrives on the service's thread). The host answers the client's call only after it
// sent the client one of the fourteen peer commands; the client handles that command inside its
// wait, once, to its end, before the wait returns, and the host gets one return for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/event.h"
#include "session-control/ConferenceControl/PMConferenceHost.h"
#include "tests/support/conference/ConferenceHostTestSupport.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/conference/ConferencePair.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace pbc_conference_service_nested_peer_commands_test {

using conferencepair::Carriage;
using conferencepair::ConferencePair;
using conferencepair::kWaitMs;
using conferencetest::FreshHost;
using pmtest::CallLog;

typedef std::vector<std::string> Lines;

const char kCalled[] = "OpenExchange";

// The client's handling of the peer's commands, seen from outside: registered last on the
// client's command service for every name, it marks where each command's handling begins and
// ends and hands it to the client service in between.
class HandlingTap : public PMCommandHandler {
 public:
  HandlingTap(CommandService* service, PMCommandHandler* target, CallLog* log)
      : service_(service), target_(target), log_(log) {
    for (const std::string& name : Names())
      service_->AddCommandHandler(name, this, true);
  }
  ~HandlingTap() {
    for (const std::string& name : Names())
      service_->RemoveCommandHandler(name, this, true);
  }
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override {
    log_->Add("begin:" + name);
    target_->OnCommand(name, args, result);
    log_->Add("end:" + name);
  }
  static std::vector<std::string> Names() {
    return {"SetAttributes",
            "StartFeature",
            "StopFeature",
            "HostStartFeature",
            "HostSuspendFeature",
            "HostResumeFeature",
            "SetStreamModeBegin",
            "SetStreamModeDone",
            "OpenExchange",
            "OpenMsgDataExchange",
            "OpenMsgDataExchange_ExistFirst",
            "OpenMultiMsgDataExchange",
            "HostSuspendFeatureAudio",
            "HostResumeFeatureAudio"};
  }

 private:
  CommandService* service_;
  PMCommandHandler* target_;
  CallLog* log_;
};

// The returns of one command the host sent, as "return:<name>:<ErrorCode>".
class Returns : public PMCommandHandler {
 public:
  Returns(CallLog* log, const std::string& name) : log_(log), name_(name) {}
  void OnCommand(const std::string&, PMDictionary* values, PMDictionary*) override {
    std::string code = "none";
    if (values) {
      PMDictionary::const_iterator it = values->find("ErrorCode");
      if (it != values->end() && it->second.GetType() == OT_S32)
        code = std::to_string(static_cast<int>(it->second));
    }
    log_->Add("return:" + name_ + ":" + code);
    done.Set();
  }
  void OnCommandError(const std::string&, int32_t code) override {
    log_->Add("error:" + std::to_string(code));
    done.Set();
  }
  talk_base::Event done{true, false};

 private:
  CallLog* log_;
  const std::string name_;
};

// The host's answer to the client's call: it first sends the client |command| with |args| (its
// return to |returns|), then answers the call with "ErrorCode" 0. On the host's thread.
class SendThenAnswer : public PMCommandHandler {
 public:
  SendThenAnswer(PBCConferenceService* host, CommandService* service, CallLog* log)
      : host_(host), service_(service), log_(log) {
    service_->AddCommandHandler(kCalled, this, true);
  }
  ~SendThenAnswer() { service_->RemoveCommandHandler(kCalled, this, true); }
  void Arm(const std::string& command, const PMDictionary& args, Returns* returns) {
    command_ = command;
    args_ = args;
    returns_ = returns;
  }
  void OnCommand(const std::string& name, PMDictionary*, PMDictionary* result) override {
    log_->Add("called:" + name);
    PMDictionary args = args_;
    if (!host_->IssueCommand2Peer(command_, args, returns_, 0))
      log_->Add("not sent:" + command_);
    if (result)
      (*result)["ErrorCode"] = PMObj(0);
  }

 private:
  PBCConferenceService* host_;
  CommandService* service_;
  CallLog* log_;
  // Set by the test before the call, read on the host's thread during it.
  std::string command_;
  PMDictionary args_;
  Returns* returns_ = nullptr;
};

PMDictionary Values(std::initializer_list<std::pair<const std::string, PMObj>> entries) {
  PMDictionary values;
  for (const auto& entry : entries)
    values[entry.first] = entry.second;
  return values;
}

class NestedPeerCommandsTest : public ::testing::TestWithParam<Carriage> {
 protected:
  NestedPeerCommandsTest() : pair_(false, GetParam()) {}
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pair_.Make(&error)) << error;
    ASSERT_TRUE(featuretest::Flush(pair_.host(), kWaitMs));
    ASSERT_TRUE(featuretest::Flush(pair_.client(), kWaitMs));
  }

  FreshHost host_;  // before the pair: the hosting service registers with a fresh host
  CallLog log_;
  ConferencePair pair_;
};

// Each peer command with arguments its handler answers at once (refusing most of them: no such
// feature, no exchange's keys, no pending stream-mode change; -5 for a stream-mode begin of a
// feature that does not run); "SetAttributes" without changes applies them on a worker thread
// and waits for it inside the client's wait.
TEST_P(NestedPeerCommandsTest, APeerCommandDuringTheCallIsHandledOnceWithinTheWait) {
  const PMObj gone("PM_Feature_Gone");
  const struct Row {
    const char* command;
    PMDictionary args;
    int code;  // of the return
  } kRows[] = {
      {"SetAttributes", PMDictionary(), 0},
      {"StartFeature", Values({{"FeatureName", gone}}), -1},
      {"StopFeature", Values({{"FeatureName", gone}}), -1},
      {"HostStartFeature", Values({{"FeatureName", gone}}), -1},
      {"HostSuspendFeature", Values({{"FeatureName", gone}}), -1},
      {"HostResumeFeature", Values({{"FeatureName", gone}}), -1},
      {"SetStreamModeBegin", Values({{"FeatureName", gone}, {"Mode", PMObj(2)}}), -5},
      {"SetStreamModeDone", Values({{"FeatureName", gone}, {"Mode", PMObj(2)}}), -1},
      {"OpenExchange", PMDictionary(), -1},
      {"OpenMsgDataExchange", PMDictionary(), -1},
      {"OpenMsgDataExchange_ExistFirst", PMDictionary(), -1},
      {"OpenMultiMsgDataExchange", PMDictionary(), -1},
      {"HostSuspendFeatureAudio", Values({{"FeatureName", gone}}), -1},
      {"HostResumeFeatureAudio", Values({{"FeatureName", gone}}), -1},
  };
  ASSERT_EQ(HandlingTap::Names().size(), sizeof(kRows) / sizeof(kRows[0]));
  HandlingTap tap(pair_.client_commands(), pair_.client(), &log_);
  SendThenAnswer host(pair_.host(), pair_.host_commands(), &log_);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.command);
    Returns returns(&log_, row.command);
    host.Arm(row.command, row.args, &returns);
    int code = -100;
    ASSERT_TRUE(ConferencePair::RunOn(pair_.client(), [&] {
      PMDictionary args;
      code = pair_.client()->CallPeer(kCalled, args);
      log_.Add("call returned");
    }));
    EXPECT_EQ(0, code);
    ASSERT_TRUE(returns.done.Wait(kWaitMs));
    // Any second handling would have come with the first, before the call returned; a second
    // return would follow the first on the same channel: one more round trip brings it.
    ASSERT_TRUE(featuretest::Flush(pair_.client(), kWaitMs));
    ASSERT_TRUE(featuretest::Flush(pair_.host(), kWaitMs));
    Lines seen = log_.Take();
    // The host's thread logs the return, the client's the rest: the return's place among them
    // is not fixed, only that it came once, after the handling began.
    Lines returned;
    for (auto it = seen.begin(); it != seen.end();) {
      if (it->compare(0, 7, "return:") == 0) {
        returned.push_back(*it);
        it = seen.erase(it);
      } else {
        ++it;
      }
    }
    const std::string name = row.command;
    EXPECT_EQ(
        (Lines{std::string("called:") + kCalled, "begin:" + name, "end:" + name, "call returned"}),
        seen);
    EXPECT_EQ(Lines{"return:" + name + ":" + std::to_string(row.code)}, returned);
  }
}

INSTANTIATE_TEST_SUITE_P(Carriages,
                         NestedPeerCommandsTest,
                         ::testing::Values(Carriage::kChannels, Carriage::kTransporter),
                         [](const ::testing::TestParamInfo<Carriage>& info) {
                           return std::string(info.param == Carriage::kChannels ? "Channels"
                                                                                : "Transporter");
                         });

}  // namespace pbc_conference_service_nested_peer_commands_test
