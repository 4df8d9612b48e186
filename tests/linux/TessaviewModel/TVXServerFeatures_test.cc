// Feature control through the receiver: the start and stop jobs and their guards, cancelling,
// the controller's reports applied on the application thread (also while it waits in a job),
// the stream-mode commands, and the three ways a start or stop could otherwise stay unfinished
// for the session: a start that fails on this side, a receiver that never finishes a start or
// a stop, and the handle the server makes for a receiver-started feature.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "linux/TessaviewModel/TVXScreenMirror.h"
#include "linux/TessaviewModel/TVXServer.h"
#include "tests/support/LogLines.h"
#include "tests/support/session-model/TVXTestSupport.h"
#include "tests/support/time/FakeTick.h"

namespace tvx_server_features_test {

using tvxtest::Changes;

const char kDesktop[] = "PM_Feature_Desktop";
const char kOwnName[] = "TX-1";

std::string Text(const PMDictionary& args, const char* key) {
  auto it = args.find(key);
  return it == args.end() || it->second.GetType() != OT_STR ? "<none>" : it->second.GetStr();
}
unsigned int U32(const PMDictionary& args, const char* key) {
  auto it = args.find(key);
  return it == args.end() || it->second.GetType() != OT_U32 ? 9999u
                                                            : static_cast<unsigned int>(it->second);
}

// A mirror handle that counts its hook calls.
class CountingMirror : public TVXScreenMirror {
 public:
  void OnFeatureStart() override {
    ++starts;
    TVXScreenMirror::OnFeatureStart();
  }
  void OnFeatureStop() override {
    ++stops;
    TVXScreenMirror::OnFeatureStop();
  }
  int starts = 0;
  int stops = 0;
};

// A slot of SignalFeatureIncoming that hands over its own handle.
class Supplier : public sigslot::has_slots<> {
 public:
  explicit Supplier(TVXFeature* handle) : handle_(handle) {}
  void OnIncoming(void*, int id, TVXFeature** slot) {
    EXPECT_EQ(1, id);
    *slot = handle_;
  }

 private:
  TVXFeature* handle_;
};

class FeatureControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app().Run([this] { server()->Attach(&pbc_, kOwnName); });
  }
  void TearDown() override {
    pbc_.AnswerCommands();
    env_.reset();
  }

  tvxtest::TestServer* server() { return env_->server(); }
  tvxtest::AppThread& app() { return env_->app(); }

  // Starts StartFeature(mirror) on the application thread; Result waits for its value.
  void BeginStart(TVXFeature* feature, PMDictionary* params = nullptr) {
    app().Begin([=] { result_ = server()->StartFeature(feature, params); });
  }
  void BeginStop(TVXFeature* feature) {
    app().Begin([=] { result_ = server()->StopFeature(feature); });
  }
  int Result() {
    EXPECT_TRUE(app().Wait());
    return result_;
  }
  // The controller's thread reports |status| of |feature_object|.
  void Report(const std::string& name, void* feature_object, int status) {
    std::thread service([&] {
      PMDictionary info;
      server()->OnFeatureStatusChanged(name, feature_object, status, info);
    });
    service.join();
  }
  // The receiver starts the desktop feature: the restart on the application thread announces
  // it, then the controller reports it running.
  void ReceiverStarts(void* feature_object) {
    app().Run([=] { server()->BeforeFeatureStart(kDesktop, feature_object); });
    Report(kDesktop, feature_object, 1002);
  }
  // Brings |mirror| to running through a start the receiver answers.
  void Running(TVXFeature* mirror, void* feature_object) {
    const size_t job = pbc_.count();
    BeginStart(mirror);
    pbc_.AnswerJob(job, 0);
    ASSERT_EQ(0, Result());
    ReceiverStarts(feature_object);
    ASSERT_EQ(2, server()->getFeatureStatus());
    server()->TakeChanges();
  }

  tvxtest::FakeController pbc_;
  std::unique_ptr<tvxtest::ServerEnvironment> env_{new tvxtest::ServerEnvironment()};
  int result_ = 12345;
  int object_a_ = 0;  // stand-ins for the controller's feature objects
  int object_b_ = 0;
};

TEST_F(FeatureControlTest, AStartSendsTheTransferJobAndRunsOnTheRunningReport) {
  CountingMirror mirror;
  BeginStart(&mirror);
  tvxtest::FakeController::Issued job = pbc_.WaitIssued(0);
  EXPECT_EQ("TQ_CMD_Transfer", job.name);
  EXPECT_EQ("TQ_CMD_Transfer", Text(job.args, "JobName"));
  EXPECT_EQ(kOwnName, Text(job.args, "NextName"));
  EXPECT_EQ(1u, U32(job.args, "FeatureID"));
  EXPECT_EQ(3u, job.args.size());
  // The delegate's reports arrive while the application thread waits in the job: the feature
  // runs before the start returns.
  app().Run([&] { server()->BeforeFeatureStart(kDesktop, &object_a_); });
  EXPECT_EQ(1, mirror.starts);
  Report(kDesktop, &object_a_, 1002);
  EXPECT_EQ(2, server()->getFeatureStatus());
  pbc_.AnswerJob(0, 0);
  EXPECT_EQ(0, Result());
  EXPECT_EQ(server()->feature(), (Changes{{5, 1}, {1, 2}}));
  EXPECT_EQ(&mirror, server()->getCurrentFeature());
  EXPECT_EQ(server(), mirror.m_pServer);
  EXPECT_EQ(2, mirror.m_FeatureState);

  // While it runs, another start is refused without a job.
  app().Run([&] { result_ = server()->StartFeature(&mirror); });
  EXPECT_EQ(-1, result_);
  EXPECT_EQ(1u, pbc_.count());

  // The stop: status 4 with the handle's stop hook, then the stopped report.
  BeginStop(&mirror);
  job = pbc_.WaitIssued(1);
  EXPECT_EQ("TVX_CMD_StopFeature", job.name);
  EXPECT_EQ("TVX_CMD_StopFeature", Text(job.args, "JobName"));
  EXPECT_EQ(kOwnName, Text(job.args, "JoinerID"));
  EXPECT_EQ(kOwnName, Text(job.args, "Requester"));
  EXPECT_EQ(1u, U32(job.args, "FeatureID"));
  pbc_.AnswerJob(1, 0);
  EXPECT_EQ(0, Result());
  EXPECT_EQ(4, server()->getFeatureStatus());
  EXPECT_EQ(1, mirror.stops);
  Report(kDesktop, &object_a_, 1004);
  EXPECT_EQ(server()->feature(), (Changes{{5, 1}, {1, 2}, {2, 4}, {4, 5}}));
  EXPECT_EQ(nullptr, server()->getCurrentFeature());
  EXPECT_EQ(nullptr, mirror.m_pServer);
  EXPECT_EQ(5, mirror.m_FeatureState);
}

TEST_F(FeatureControlTest, TheCallersDictionaryReplacesTheBuiltOne) {
  TVXScreenMirror mirror;
  PMDictionary button;
  button["JobName"] = PMObj("TQ_CMD_Transfer");
  button["NextName"] = PMObj("host");
  button["FeatureID"] = PMObj(1u);
  button["Force"] = PMObj(true);
  BeginStart(&mirror, &button);
  tvxtest::FakeController::Issued job = pbc_.WaitIssued(0);
  EXPECT_EQ("host", Text(job.args, "NextName"));
  EXPECT_EQ(4u, job.args.size());
  pbc_.AnswerJob(0, 0);
  EXPECT_EQ(0, Result());
}

TEST_F(FeatureControlTest, AFailedOrCancelledStartEndsAtNoFeatureWithoutAHandle) {
  const struct {
    const char* what;
    int answer;    // "ErrorCode" of the job event
    bool refused;  // the controller does not issue the job
    int cancel;    // CancelOperation from the status slot during the change to 1
    int expected;
    size_t jobs;
  } cases[] = {
      {"receiver's code", 7, false, 0, 7, 1},
      {"not sent", 25, false, 0, -10, 1},
      {"refused by the controller", 0, true, 0, -10, 0},
      {"cancelled", 0, false, -5, -5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tvxtest::FakeController pbc;
    pbc.accept_jobs = !c.refused;
    app().Run([&] {
      server()->Attach(&pbc, kOwnName);
      server()->on_feature_change = [&](int status) {
        if (status == 1 && c.cancel)
          server()->CancelOperation(c.cancel);
      };
    });
    TVXScreenMirror mirror;
    BeginStart(&mirror);
    if (c.jobs)
      pbc.AnswerJob(0, c.answer);
    EXPECT_EQ(c.expected, Result());
    EXPECT_EQ(c.jobs, pbc.count());
    EXPECT_EQ(server()->feature(), (Changes{{5, 1}, {1, 5}}));
    EXPECT_EQ(nullptr, server()->getCurrentFeature());
    // A start cancelled before it took the handle leaves the handle's owner as it was.
    EXPECT_EQ(c.cancel ? server() : nullptr, mirror.m_pServer);
    app().Run([&] {
      server()->on_feature_change = nullptr;
      server()->Attach(&pbc_, kOwnName);
    });
  }
}

TEST_F(FeatureControlTest, ASilentReceiverCountsAsAcceptedAfterTwentySeconds) {
  pmtest::ScopedFakeTick tick;
  TVXScreenMirror mirror;
  BeginStart(&mirror);
  pbc_.WaitIssued(0);
  // A call run on the application thread is served inside the job's wait, so the wait has read
  // its start by then.
  app().Run([] {});
  tick.Advance(19999);
  app().Run([] {});
  EXPECT_FALSE(app().Wait(0));
  tick.Advance(1);
  EXPECT_EQ(0, Result());
  EXPECT_EQ(1, server()->getFeatureStatus());
  EXPECT_EQ(&mirror, server()->getCurrentFeature());
  ReceiverStarts(&object_a_);
  EXPECT_EQ(2, server()->getFeatureStatus());
}

TEST_F(FeatureControlTest, TheStopGuardsAndAFailedStopRestoresTheStatus) {
  TVXScreenMirror mirror;
  // Nothing to stop.
  app().Run([&] { result_ = server()->StopFeature(&mirror); });
  EXPECT_EQ(0, result_);
  EXPECT_EQ(0u, pbc_.count());

  // A suspended feature is stopped; a refusal puts the status back.
  Running(&mirror, &object_a_);
  Report(kDesktop, &object_a_, 1005);
  EXPECT_EQ(3, server()->getFeatureStatus());
  const size_t job = pbc_.count();
  BeginStop(&mirror);
  EXPECT_EQ("TVX_CMD_StopFeature", pbc_.WaitIssued(job).name);
  pbc_.AnswerJob(job, -5);
  EXPECT_EQ(-5, Result());
  EXPECT_EQ(server()->feature(), (Changes{{2, 3}, {3, 4}, {4, 3}}));
  EXPECT_EQ(&mirror, server()->getCurrentFeature());

  // Cancelled from the handle's stop hook's time: no job.
  server()->TakeChanges();
  app().Run([&] {
    server()->on_feature_change = [&](int status) {
      if (status == 4)
        server()->CancelOperation(-5);
    };
    result_ = server()->StopFeature(&mirror);
    server()->on_feature_change = nullptr;
  });
  EXPECT_EQ(-5, result_);
  EXPECT_EQ(job + 1, pbc_.count());
  EXPECT_EQ(server()->feature(), (Changes{{3, 4}, {4, 3}}));
}

TEST_F(FeatureControlTest, ReportsOfOtherFeaturesAreIgnored) {
  TVXScreenMirror mirror;
  Running(&mirror, &object_a_);
  // A stopped report for an object the restart did not announce.
  Report(kDesktop, &object_b_, 1004);
  Report(kDesktop, &object_b_, 1005);
  // The camera's reports.
  Report("PM_Feature_Cam", &object_a_, 1004);
  app().Run([&] { server()->BeforeFeatureStart("PM_Feature_Cam", &object_b_); });
  Report("PM_Feature_Cam", &object_b_, 1002);
  // States other than running, stopped, suspended and ended.
  for (int status : {1003, 1006})
    Report(kDesktop, &object_a_, status);
  // An end of another object.
  Report(kDesktop, &object_b_, 1007);
  app().Run([] {});
  EXPECT_TRUE(server()->feature().empty());
  EXPECT_EQ(&object_a_, server()->pending());
  EXPECT_EQ(&mirror, server()->getCurrentFeature());
}

TEST_F(FeatureControlTest, AFeatureTheServiceEndsIsStoppedAsAStoppedOne) {
  // The conference service reports a feature it stopped on the receiver's "StopFeature" (or on
  // the local stop) as ended, not as stopped.
  for (int status : {1004, 1007}) {
    SCOPED_TRACE(status);
    CountingMirror mirror;
    Running(&mirror, &object_a_);
    Report(kDesktop, &object_a_, status);
    EXPECT_EQ(server()->feature(), (Changes{{2, 5}}));
    EXPECT_EQ(nullptr, server()->getCurrentFeature());
    EXPECT_EQ(nullptr, server()->pending());
    EXPECT_EQ(nullptr, mirror.m_pServer);
  }
}

TEST_F(FeatureControlTest, AReceiverStartedFeatureGetsAHandleReleasedWhenItStops) {
  // No slot supplies a handle: the server makes one with id 1.
  ReceiverStarts(&object_a_);
  EXPECT_EQ(server()->feature(), (Changes{{5, 2}}));
  TVXFeature* handle = server()->getCurrentFeature();
  ASSERT_NE(nullptr, handle);
  EXPECT_EQ(TVXFeature::FeatureID_ScreenMirror, handle->m_FeatureID);
  EXPECT_EQ(server(), handle->m_pServer);
  Report(kDesktop, &object_a_, 1004);
  EXPECT_EQ(5, server()->getFeatureStatus());
  EXPECT_EQ(nullptr, server()->getCurrentFeature());
  // Three more cycles: each handle goes with its feature (LeakSanitizer sees any that stays).
  for (int i = 0; i < 3; ++i) {
    ReceiverStarts(&object_b_);
    EXPECT_EQ(2, server()->getFeatureStatus());
    Report(kDesktop, &object_b_, 1004);
    EXPECT_EQ(nullptr, server()->getCurrentFeature());
  }

  // A slot's handle is used as it is and stays the slot's.
  TVXScreenMirror supplied;
  Supplier supplier(&supplied);
  server()->SignalFeatureIncoming.connect(&supplier, &Supplier::OnIncoming);
  ReceiverStarts(&object_a_);
  EXPECT_EQ(&supplied, server()->getCurrentFeature());
  EXPECT_EQ(2, supplied.m_FeatureState);
  Report(kDesktop, &object_a_, 1004);
  EXPECT_EQ(5, supplied.m_FeatureState);
}

TEST_F(FeatureControlTest, AStartThatFailsOnThisSideEndsAtNoFeature) {
  // The receiver accepted the start; the channels of the desktop feature could not be set up
  // here, so the controller reports the feature stopped without having announced it.
  TVXScreenMirror mirror;
  BeginStart(&mirror);
  pbc_.AnswerJob(0, 0);
  EXPECT_EQ(0, Result());
  Report(kDesktop, &object_a_, 1004);
  EXPECT_EQ(server()->feature(), (Changes{{5, 1}, {1, 5}}));
  EXPECT_EQ(nullptr, server()->getCurrentFeature());
  EXPECT_EQ(nullptr, mirror.m_pServer);
  // The button works again.
  BeginStart(&mirror);
  pbc_.AnswerJob(1, 0);
  EXPECT_EQ(0, Result());
  EXPECT_EQ(1, server()->getFeatureStatus());
}

TEST_F(FeatureControlTest, AStartTheReceiverNeverFinishesIsGivenUpAfterSixtySeconds) {
  pmtest::ScopedFakeTick tick;
  talk_base::Event given_up(true, false);
  testsupport::LogLines lines({"TVXServer - the receiver did not start the feature in time"},
                              [&](const std::string&) { given_up.Set(); });
  TVXScreenMirror mirror;
  BeginStart(&mirror);
  pbc_.AnswerJob(0, 0);
  EXPECT_EQ(0, Result());
  tick.Advance(TVXServer::kOperationLimitMs - 1);
  app().Run([] {});
  EXPECT_EQ(1, server()->getFeatureStatus());
  tick.Advance(1);
  ASSERT_TRUE(server()->WaitFeature(5));
  EXPECT_TRUE(given_up.Wait(tvxtest::kWaitMs));
  EXPECT_EQ(nullptr, server()->getCurrentFeature());
  // A late start of the receiver still runs the feature, with a handle of the server's.
  ReceiverStarts(&object_a_);
  EXPECT_EQ(2, server()->getFeatureStatus());
  ASSERT_NE(nullptr, server()->getCurrentFeature());
  EXPECT_NE(&mirror, server()->getCurrentFeature());
}

TEST_F(FeatureControlTest, AStopTheReceiverNeverFinishesIsDoneLocallyAfterSixtySeconds) {
  pmtest::ScopedFakeTick tick;
  TVXScreenMirror mirror;
  Running(&mirror, &object_a_);
  const size_t job = pbc_.count();
  BeginStop(&mirror);
  pbc_.AnswerJob(job, 0);
  EXPECT_EQ(0, Result());
  tick.Advance(TVXServer::kOperationLimitMs);
  tvxtest::FakeController::Issued stop = pbc_.WaitIssued(job + 1);
  EXPECT_EQ("PM_PBC_CMD_StopFeature", stop.name);
  EXPECT_NE(nullptr, stop.command_handler);
  EXPECT_EQ(1u, U32(stop.args, "FeatureID"));
  // The conference service's stop reports the feature stopped.
  Report(kDesktop, &object_a_, 1004);
  EXPECT_EQ(5, server()->getFeatureStatus());
  EXPECT_EQ(job + 2, pbc_.count());
}

TEST_F(FeatureControlTest, AFinishedStartOrStopIsNotWatchedAnyMore) {
  pmtest::ScopedFakeTick tick;
  TVXScreenMirror mirror;
  Running(&mirror, &object_a_);
  const size_t job = pbc_.count();
  BeginStop(&mirror);
  pbc_.AnswerJob(job, 0);
  EXPECT_EQ(0, Result());
  Report(kDesktop, &object_a_, 1004);
  tick.Advance(TVXServer::kOperationLimitMs * 2);
  // Let several watch rounds pass.
  for (int i = 0; i < 5; ++i)
    app().Run([] {});
  EXPECT_EQ(job + 1, pbc_.count());
  EXPECT_EQ(5, server()->getFeatureStatus());
}

TEST_F(FeatureControlTest, SuspendResumeAndStreamModeGuards) {
  TVXScreenMirror mirror;
  TVXScreenMirror other;
  int results[4] = {0, 0, 0, 0};
  app().Run([&] {
    results[0] = server()->SuspendFeature(&mirror);
    results[1] = server()->ResumeFeature(&mirror);
    results[2] = server()->ChangeStreamMode(&mirror, 2);
    results[3] = server()->ChangeVideoDimension(&mirror, 1280, 720);
  });
  // Not the current feature.
  EXPECT_EQ(-1, results[0]);
  EXPECT_EQ(-1, results[1]);
  EXPECT_EQ(-1, results[2]);
  EXPECT_EQ(-1, results[3]);
  EXPECT_EQ(0u, pbc_.count());

  Running(&mirror, &object_a_);
  size_t issued = pbc_.count();
  app().Run([&] {
    results[0] = server()->ResumeFeature(&mirror);  // running already
    results[1] = server()->SuspendFeature(&other);
    results[2] = server()->ChangeStreamMode(&mirror, 2);
    results[3] = server()->ChangeVideoDimension(&mirror, 1280, 720);
  });
  EXPECT_EQ(0, results[0]);
  EXPECT_EQ(-1, results[1]);
  EXPECT_EQ(0, results[2]);
  EXPECT_EQ(0, results[3]);
  tvxtest::FakeController::Issued mode = pbc_.WaitIssued(issued);
  EXPECT_EQ("PM_PBC_CMD_Set_StreamMode", mode.name);
  EXPECT_EQ(2, static_cast<int>(mode.args["Mode"]));
  EXPECT_EQ(1u, U32(mode.args, "FeatureID"));
  tvxtest::FakeController::Issued size = pbc_.WaitIssued(issued + 1);
  EXPECT_EQ(3, static_cast<int>(size.args["Mode"]));
  EXPECT_EQ(1280, static_cast<int>(size.args["Width"]));
  EXPECT_EQ(720, static_cast<int>(size.args["Height"]));
  pbc_.AnswerCommands();

  // A refused command is -1.
  pbc_.accept_commands = false;
  app().Run([&] { results[0] = server()->ChangeStreamMode(&mirror, 2); });
  EXPECT_EQ(-1, results[0]);

  // The suspend job waits without a limit; the suspended report makes the status 3.
  issued = pbc_.count();
  app().Begin([&] { result_ = server()->SuspendFeature(&mirror); });
  tvxtest::FakeController::Issued suspend = pbc_.WaitIssued(issued);
  EXPECT_EQ("TVX_CMD_SuspendFeature", suspend.name);
  EXPECT_EQ(kOwnName, Text(suspend.args, "JoinerID"));
  pbc_.AnswerJob(issued, 0);
  EXPECT_EQ(0, Result());
  Report(kDesktop, &object_a_, 1005);
  EXPECT_EQ(3, server()->getFeatureStatus());
  app().Begin([&] { result_ = server()->ResumeFeature(&mirror); });
  EXPECT_EQ("TVX_CMD_ResumeFeature", pbc_.WaitIssued(issued + 1).name);
  pbc_.AnswerJob(issued + 1, 0);
  EXPECT_EQ(0, Result());
  Report(kDesktop, &object_a_, 1002);
  EXPECT_EQ(2, server()->getFeatureStatus());

  // Full screen needs the joiner that stands for this device.
  app().Run([&] {
    results[0] = server()->StartFullScreen();
    results[1] = server()->StopFullScreen();
  });
  EXPECT_EQ(-1, results[0]);
  EXPECT_EQ(-1, results[1]);
}

TEST_F(FeatureControlTest, ASessionThatEndsDuringAStartEndsItWithMinusTen) {
  TVXScreenMirror mirror;
  BeginStart(&mirror);
  pbc_.WaitIssued(0);
  // The controller's thread waits until the application thread, itself waiting in the job, has
  // run the session's end.
  std::thread service([this] {
    PMDictionary info;
    server()->OnPBCStatusChanged(&pbc_, 1004, info);
  });
  service.join();
  EXPECT_EQ(-10, Result());
  EXPECT_EQ(server()->feature(), (Changes{{5, 1}, {1, 5}}));
  EXPECT_EQ(server()->connect(), (Changes{{0, 1}}));
  EXPECT_EQ(nullptr, server()->getCurrentFeature());
  // Without a session nothing is started.
  app().Run([&] { result_ = server()->StartFeature(&mirror); });
  EXPECT_EQ(-1, result_);
}

}  // namespace tvx_server_features_test
