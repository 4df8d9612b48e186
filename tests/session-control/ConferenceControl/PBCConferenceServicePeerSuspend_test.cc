// The peer's suspend, resume and stream-mode commands between two real conference services over
// the session's command channel on 127.0.0.1, each side answering in turn: the refusals with
// their log lines, the operations run for a running feature (inline when the command arrives on
// the service thread, posted when it comes from another), and the stream-mode commands' guards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/event.h"
#include "session-control/ConferenceControl/CSTransactionAlarm.h"
#include "tests/support/conference/ConferenceHostTestSupport.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/conference/ConferencePair.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace pbc_conference_service_peer_suspend_test {

using conferencepair::ConferencePair;
using conferencepair::kRecordingFeatureName;
using conferencepair::kWaitMs;
using conferencepair::PairService;
using conferencepair::RecordingConferenceFeature;
using conferencetest::FreshHost;
using pmtest::CallLog;

typedef std::vector<std::string> Lines;

// The "ErrorCode" of one return, or a text saying what came instead.
class CodeReturn : public PMCommandHandler {
 public:
  void OnCommand(const std::string&, PMDictionary* values, PMDictionary*) override {
    auto it = values ? values->find("ErrorCode") : PMDictionary::iterator();
    code = values && it != values->end() ? std::to_string(static_cast<int>(it->second))
                                         : "no ErrorCode";
    done.Set();
  }
  void OnCommandError(const std::string&, int32_t error) override {
    code = "error:" + std::to_string(error);
    done.Set();
  }
  talk_base::Event done{true, false};
  std::string code;
};

struct Side {
  const char* what;
  bool host_answers;
};
const Side kSides[] = {{"the hosting service answers", true},
                       {"the connecting service answers", false}};

class PeerSuspendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pair_.Make(&error)) << error;
    ASSERT_TRUE(featuretest::Flush(pair_.host(), kWaitMs));
  }
  PairService* answering(const Side& side) {
    return side.host_answers ? pair_.host() : pair_.client();
  }
  PairService* issuing(const Side& side) {
    return side.host_answers ? pair_.client() : pair_.host();
  }
  // Issues |name| from the other side and waits for the answer.
  std::string Issue(const Side& side, const std::string& name, PMDictionary args) {
    CodeReturn reply;
    bool issued = false;
    PairService* from = issuing(side);
    EXPECT_TRUE(ConferencePair::RunOn(
        from, [&] { issued = from->IssueCommand2Peer(name, args, &reply, 0); }));
    if (!issued || !reply.done.Wait(kWaitMs))
      return "no return";
    return reply.code;
  }
  RecordingConferenceFeature* Enter(const Side& side) {
    RecordingConferenceFeature* feature =
        new RecordingConferenceFeature(&log_, kRecordingFeatureName);
    answering(side)->EnterFeatureForTest(kRecordingFeatureName, feature);
    return feature;
  }

  FreshHost host_;
  CallLog log_;
  ConferencePair pair_;
};

PMDictionary Named(const std::string& name) {
  PMDictionary args;
  args["FeatureName"] = PMObj(name.c_str());
  return args;
}

// A name not running: the four answer -1 with their own text ("HostResumeFeatureAudio" with the
// plain resume's), the stream-mode begin -5, a done with no change pending -1; nothing is run.
TEST_F(PeerSuspendTest, AMissingFeatureIsRefusedWithItsText) {
  const struct {
    const char* command;
    bool with_mode;
    const char* code;
    const char* text;
  } kRows[] = {
      {"HostSuspendFeature", false, "-1",
       "CS_CMD_HostSuspendFeature failed - feature not found!!!"},
      {"HostResumeFeature", false, "-1", "CS_CMD_HostResumeFeature failed - feature not found!!!"},
      {"HostSuspendFeatureAudio", false, "-1",
       "CS_CMD_HostSuspendFeatureAudio failed - feature not found!!!"},
      {"HostResumeFeatureAudio", false, "-1",
       "CS_CMD_HostResumeFeature failed - feature not found!!!"},
      {"SetStreamModeBegin", true, "-5", "CS_CMD_SetStreamModeBegin - feature not exist!!!"},
      {"SetStreamModeDone", true, "-1",
       "SetMode - transaction has gone. The command becomes invalid"},
  };
  for (const Side& side : kSides) {
    for (const auto& row : kRows) {
      SCOPED_TRACE(std::string(side.what) + ": " + row.command);
      featuretest::LogLinesToCallLog lines(&log_, {row.text});
      PMDictionary args = Named("PM_Feature_Gone");
      if (row.with_mode)
        args["Mode"] = PMObj(2);
      EXPECT_EQ(row.code, Issue(side, row.command, args));
      EXPECT_EQ(Lines{std::string("log:") + row.text}, log_.Take());
      EXPECT_FALSE(answering(side)->HasTransactionAlarm());
    }
  }
}

// A running feature: the host-role pair runs on the main thread, the audio pair on the service
// thread with kind 0 (audio only). Arriving on the service thread the operation has run by the
// time the answer comes; handed in from another thread it is posted, and runs after.
TEST_F(PeerSuspendTest, ARunningFeatureRunsTheOperationAndAnswersZero) {
  const struct {
    const char* command;
    const char* call;
  } kRows[] = {
      {"HostSuspendFeature", "Suspend"},
      {"HostResumeFeature", "Resume"},
      {"HostSuspendFeatureAudio", "Suspend:0"},
      {"HostResumeFeatureAudio", "Resume:0"},
  };
  const std::string call_prefix = std::string(kRecordingFeatureName) + ".";
  for (const Side& side : kSides) {
    Enter(side);
    log_.Take();
    for (const auto& row : kRows) {
      SCOPED_TRACE(std::string(side.what) + ": " + row.command);
      EXPECT_EQ("0", Issue(side, row.command, Named(kRecordingFeatureName)));
      EXPECT_EQ(Lines{call_prefix + row.call}, log_.Take());

      PMDictionary args = Named(kRecordingFeatureName);
      PMDictionary result;
      answering(side)->OnCommand(row.command, &args, &result);
      ASSERT_TRUE(result.count("ErrorCode"));
      EXPECT_EQ(0, static_cast<int>(result["ErrorCode"]));
      ASSERT_TRUE(featuretest::Flush(answering(side), kWaitMs));
      EXPECT_EQ(Lines{call_prefix + row.call}, log_.Take());
    }
    ASSERT_TRUE(ConferencePair::RunOn(
        answering(side), [&] { answering(side)->DropFeatureForTest(kRecordingFeatureName); }));
    log_.Take();
  }
}

// Records an alarm's expiry.
class ExpiryRecorder : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  void OnTimeOut(CSTransactionAlarm*) { fired.Set(); }
  talk_base::Event fired{true, false};
};

// The stream-mode guards: a request without a numeric "Mode" is refused -1 and leaves a pending
// change alone; a begin while one is pending is refused -1; a done within the alarm's time stops
// the alarm, whose expiry then never comes, and a second done finds nothing.
TEST_F(PeerSuspendTest, StreamModeGuardsAndADoneInTimeStopsTheAlarm) {
  for (const Side& side : kSides) {
    SCOPED_TRACE(side.what);
    Enter(side);
    PMDictionary no_mode = Named(kRecordingFeatureName);
    PMDictionary text_mode = Named(kRecordingFeatureName);
    text_mode["Mode"] = PMObj("2");
    EXPECT_EQ("-1", Issue(side, "SetStreamModeBegin", no_mode));
    EXPECT_EQ("-1", Issue(side, "SetStreamModeBegin", text_mode));

    ExpiryRecorder expiry;
    CSTransactionAlarm* alarm = new CSTransactionAlarm(kWaitMs);
    alarm->m_FeatureName = kRecordingFeatureName;
    alarm->SignalTimeOut.connect(&expiry, &ExpiryRecorder::OnTimeOut);
    ASSERT_TRUE(alarm->Start());
    answering(side)->SetTransactionAlarmForTest(alarm);

    PMDictionary begin = Named(kRecordingFeatureName);
    begin["Mode"] = PMObj(2);
    EXPECT_EQ("-1", Issue(side, "SetStreamModeBegin", begin));
    EXPECT_EQ("-1", Issue(side, "SetStreamModeDone", no_mode));
    EXPECT_TRUE(answering(side)->HasTransactionAlarm());

    featuretest::LogLinesToCallLog lines(&log_, {"SetMode - stopping transaction timer"});
    log_.Take();
    PMDictionary done = Named("PM_Feature_Gone");
    done["Mode"] = PMObj(2);
    // The alarm goes before the feature is looked up.
    EXPECT_EQ("-5", Issue(side, "SetStreamModeDone", done));
    EXPECT_EQ(Lines{"log:SetMode - stopping transaction timer"}, log_.Take());
    EXPECT_FALSE(answering(side)->HasTransactionAlarm());
    EXPECT_FALSE(expiry.fired.Wait(0));
    EXPECT_EQ("-1", Issue(side, "SetStreamModeDone", done));
    ASSERT_TRUE(ConferencePair::RunOn(
        answering(side), [&] { answering(side)->DropFeatureForTest(kRecordingFeatureName); }));
  }
}

}  // namespace pbc_conference_service_peer_suspend_test
