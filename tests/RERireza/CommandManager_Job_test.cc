// Remote jobs: the job, event and control packets on the wire, two command stacks running a
// "TQ_CMD_Transfer" job over loopback TCP, time-outs on an injected clock, channel loss and the
// clean-up of registrations.
#include "RERireza/CommandManager_Job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RERireza/CommandManager.h"
#include "RERireza/PMPacketHeader.h"
#include "tests/RERireza/ServiceOnRawPair.h"
#include "tests/support/Packets.h"
#include "tests/support/rerireza/CommandTestSupport.h"
#include "tests/support/rerireza/StackPair.h"
#include "tests/support/time/FakeTick.h"

namespace command_manager_job_test {

using cmdtest::LogCapture;
using cmdtest::LoopbackStream;

const int kWaitMs = 20000;  // generous: the ARM run is emulated

// Waits on a predicate that other threads make true under |mutex|.
struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  template <class Pred>
  bool WaitFor(Pred pred, int ms = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
  }
  void Notify() {
    std::lock_guard<std::mutex> lock(mutex);
    cv.notify_all();
  }
};

std::string StrOf(const PMDictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || it->second.GetType() != OT_STR)
    return "<absent>";
  return it->second.GetStr();
}

class RecordingEvents : public PMJobEventHandler {
 public:
  void OnJobEvent(const std::string& jobName, PMDictionary* values, PMDictionary* result) override {
    (void)result;
    std::lock_guard<std::mutex> lock(w.mutex);
    jobNames.push_back(jobName);
    events.push_back(values ? *values : PMDictionary());
    w.cv.notify_all();
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(w.mutex);
    return events.size();
  }
  Waiter w;
  std::vector<std::string> jobNames;
  std::vector<PMDictionary> events;
};

class RecordingImpl : public PMJobImpl {
 public:
  void DoJob(PMDictionary* parameters) override {
    std::lock_guard<std::mutex> lock(w.mutex);
    doJobs.push_back(parameters ? *parameters : PMDictionary());
    w.cv.notify_all();
  }
  void OnJobControl(PMDictionary* values, PMDictionary* result) override {
    (void)result;
    std::lock_guard<std::mutex> lock(w.mutex);
    controls.push_back(values ? *values : PMDictionary());
    w.cv.notify_all();
  }
  void OnJobTimeOut(uint32_t ms) override {
    if (onTimeOut)
      onTimeOut();
    std::lock_guard<std::mutex> lock(w.mutex);
    timeOuts.push_back(ms);
    w.cv.notify_all();
  }
  void OnJobStop() override {
    std::lock_guard<std::mutex> lock(w.mutex);
    ++stops;
    w.cv.notify_all();
  }
  size_t TimeOuts() {
    std::lock_guard<std::mutex> lock(w.mutex);
    return timeOuts.size();
  }
  Waiter w;
  std::vector<PMDictionary> doJobs;
  std::vector<PMDictionary> controls;
  std::vector<uint32_t> timeOuts;
  int stops = 0;
  std::function<void()> onTimeOut;
};

// Records channel errors; registered after the jobs, so it hears of an error after them.
class ErrorObserver : public PMCommandHandler {
 public:
  void OnCommand(const std::string&, PMDictionary*, PMDictionary*) override {}
  void OnCommandError(const std::string& name, int32_t code) override {
    (void)name;
    std::lock_guard<std::mutex> lock(w.mutex);
    codes.push_back(code);
    w.cv.notify_all();
  }
  Waiter w;
  std::vector<int32_t> codes;
};

// The header of a command packet as the wire carries it: the version globals in bytes 2 and 3.
std::string Header(uint16_t type, size_t bodyLength) {
  return pmtest::PacketHeader(type, bodyLength, PMProtocol_Version_Major, PMProtocol_Version_Minor);
}

// ---- One job on a raw channel: the bytes it writes ------------------------------------------

class RawJob : public cmdtest::ServiceOnRawPair {
 protected:
  // A job as the command service issues it, writing on |mine|.
  PMJobHolder* Issue(const std::string& name, PMDictionary& args, PMJobEventHandler* handler) {
    PMJobHolder* job = new PMJobHolder();
    job->Init(service.get());
    job->SetCommandChannel(mine.get(), &sendLock, false);
    EXPECT_TRUE(job->SetJobParameters(name, args, handler));
    return job;
  }
  // The next packet |peer| reads is of |type| and carries |body|.
  void ExpectPacket(uint16_t type, const std::string& body) {
    std::string packet;
    ASSERT_TRUE(pmtest::ReadPacket(peer.get(), &packet));
    EXPECT_EQ(packet, Header(type, body.size()) + body);
  }
};

TEST_F(RawJob, TransferJobMessageIsTypeElevenWithTheEventCallName) {
  RecordingEvents events;
  PMDictionary args;
  args["JobName"] = PMObj("Desktop");
  args["NextName"] = PMObj("");
  args["FeatureID"] = PMObj(static_cast<unsigned int>(3));
  const int32_t before = PMJob::g_NextJobID;
  LogCapture log;
  std::unique_ptr<PMJobHolder> job(Issue("TQ_CMD_Transfer", args, &events));
  const std::string eventName = "_" + std::to_string(before + 1) + "_E_TQ_CMD_Transfer";
  if (before == 0) {  // the first job of the process (a plain run: this test comes first)
    EXPECT_EQ(job->GetEventCallName(), "_1_E_TQ_CMD_Transfer");
  }
  EXPECT_EQ(job->GetEventCallName(), eventName);
  EXPECT_EQ(StrOf(args, "EventCallName"), eventName);  // the caller's dictionary keeps it
  ASSERT_TRUE(job->Start());

  const std::string body =
      "<PMMsg version=\"1.0\">"
      "<Command Name=\"TQ_CMD_Transfer\" Return=\"false\">"  // job name, no return asked
      "<Argument Name=\"EventCallName\" Type=\"OT_STR\" Value=\"" +
      eventName +
      "\"/>"
      "<Argument Name=\"FeatureID\" Type=\"OT_U32\" Value=\"3\"/>"
      "<Argument Name=\"JobName\" Type=\"OT_STR\" Value=\"Desktop\"/>"
      "<Argument Name=\"NextName\" Type=\"OT_STR\" Value=\"\"/>"
      "</Command></PMMsg>";
  ASSERT_NO_FATAL_FAILURE(ExpectPacket(11, body));
  EXPECT_EQ(log.Count("command, Transfer write to socket!!!"), 1);

  // The job is registered under its event call name with the service.
  PMDictionary values;
  values["Progress"] = PMObj(static_cast<int>(1));
  EXPECT_TRUE(service->CallCommandHandler(eventName, &values, NULL));
  ASSERT_EQ(events.Count(), 1u);
  EXPECT_EQ(events.jobNames[0], "TQ_CMD_Transfer");
}

TEST_F(RawJob, JobWithoutHandlerTakesNoIdAndLogsNoTransferLine) {
  PMDictionary args;
  const int32_t before = PMJob::g_NextJobID;
  LogCapture log;
  std::unique_ptr<PMJobHolder> job(Issue("TVX_CMD_StopFeature", args, NULL));
  EXPECT_EQ(PMJob::g_NextJobID, before);
  EXPECT_EQ(StrOf(args, "EventCallName"), "");
  ASSERT_TRUE(job->Start());
  const std::string body =
      "<PMMsg version=\"1.0\"><Command Name=\"TVX_CMD_StopFeature\" Return=\"false\">"
      "<Argument Name=\"EventCallName\" Type=\"OT_STR\" Value=\"\"/></Command></PMMsg>";
  ASSERT_NO_FATAL_FAILURE(ExpectPacket(11, body));
  EXPECT_EQ(log.Count("Transfer write to socket"), 0);
}

TEST_F(RawJob, EventsAndControlsAreTypeTwoNamedByTheOtherSide) {
  // Runner side: a job named by the peer's event call name, with its own control call name.
  std::unique_ptr<PMJobHolder> runner(new PMJobHolder());
  runner->SetControlCallName("_7_C_TQ_CMD_Transfer");
  runner->SetJobName("TQ_CMD_Transfer");
  runner->SetEventCallName("_3_E_TQ_CMD_Transfer");
  runner->Init(service.get());
  runner->SetCommandChannel(mine.get(), &sendLock, false);
  ASSERT_TRUE(runner->Start());
  PMDictionary values;
  values["State"] = PMObj(static_cast<int>(2));
  ASSERT_TRUE(runner->RaiseEvent(&values));
  EXPECT_EQ(StrOf(values, "ControlCallName"), "_7_C_TQ_CMD_Transfer");
  std::string event =
      "<PMMsg version=\"1.0\"><Command Name=\"_3_E_TQ_CMD_Transfer\" Return=\"false\">"
      "<Argument Name=\"ControlCallName\" Type=\"OT_STR\" Value=\"_7_C_TQ_CMD_Transfer\"/>"
      "<Argument Name=\"State\" Type=\"OT_S32\" Value=\"2\"/></Command></PMMsg>";
  ASSERT_NO_FATAL_FAILURE(ExpectPacket(2, event));

  // Issuer side: before any event the control goes out with an empty name, then under the
  // name the event carried.
  RecordingEvents events;
  PMDictionary args;
  std::unique_ptr<PMJobHolder> issuer(Issue("TQ_CMD_Transfer", args, &events));
  PMDictionary control;
  control["Stop"] = PMObj(true);
  ASSERT_TRUE(issuer->Control(&control));
  std::string unnamed =
      "<PMMsg version=\"1.0\"><Command Name=\"\" Return=\"false\">"
      "<Argument Name=\"Stop\" Type=\"OT_BLN\" Value=\"true\"/></Command></PMMsg>";
  ASSERT_NO_FATAL_FAILURE(ExpectPacket(2, unnamed));

  PMDictionary fromRunner;
  fromRunner["ControlCallName"] = PMObj("_9_C_TQ_CMD_Transfer");
  issuer->OnCommand(issuer->GetEventCallName(), &fromRunner, NULL);
  ASSERT_TRUE(issuer->Control(&control));
  std::string named =
      "<PMMsg version=\"1.0\"><Command Name=\"_9_C_TQ_CMD_Transfer\" Return=\"false\">"
      "<Argument Name=\"Stop\" Type=\"OT_BLN\" Value=\"true\"/></Command></PMMsg>";
  ASSERT_NO_FATAL_FAILURE(ExpectPacket(2, named));
}

TEST_F(RawJob, AfterAChannelErrorNothingIsSentAndTheCallsSaySo) {
  RecordingEvents events;
  PMDictionary args;
  std::unique_ptr<PMJobHolder> issuer(Issue("TQ_CMD_Transfer", args, &events));
  const std::string eventName = issuer->GetEventCallName();
  std::unique_ptr<PMJobHolder> runner(new PMJobHolder());
  runner->SetControlCallName("_0_C_X");
  runner->Init(service.get());
  runner->SetCommandChannel(mine.get(), &sendLock, false);
  struct LossCount : sigslot::has_slots<sigslot::multi_threaded_local> {
    void OnLost(PMJobHolder*) { ++count; }
    int count = 0;
  } lost;
  issuer->SignalChannelLost.connect(&lost, &LossCount::OnLost);
  EXPECT_FALSE(issuer->ChannelLost());

  service->NotifyException(-1000);

  // Those waiting for the job's events hear that none will come.
  EXPECT_TRUE(issuer->ChannelLost());
  EXPECT_TRUE(runner->ChannelLost());
  EXPECT_EQ(1, lost.count);
  PMDictionary values;
  EXPECT_FALSE(issuer->Start());
  EXPECT_FALSE(issuer->Control(&values));
  EXPECT_FALSE(runner->RaiseEvent(&values));
  // The jobs took their entries back while the service was still sure to exist.
  EXPECT_FALSE(service->CallCommandHandler(eventName, &values, NULL));
  EXPECT_FALSE(service->CallCommandHandler("_0_C_X", &values, NULL));
  EXPECT_EQ(events.Count(), 0u);

  // The first bytes the peer sees are a marker written after the failed calls.
  EXPECT_TRUE(NothingSent());
}

TEST_F(RawJob, WronglyTypedValuesNeverThrowAndNameNothing) {
  RecordingEvents events;
  PMDictionary args;
  std::unique_ptr<PMJobHolder> issuer(Issue("TQ_CMD_Transfer", args, &events));
  PMDictionary bad;
  bad["ControlCallName"] = PMObj(static_cast<int>(5));
  EXPECT_NO_THROW(issuer->OnCommand(issuer->GetEventCallName(), &bad, NULL));
  EXPECT_NO_THROW(issuer->OnCommand(issuer->GetEventCallName(), NULL, NULL));
  EXPECT_EQ(issuer->GetControlCallName(), "");
  EXPECT_EQ(events.Count(), 2u);

  // A job message whose "EventCallName" is not a text and whose service is not a pointer.
  PMJobRunner runner;
  runner.Init(&manager);
  PMDictionary message;
  message["EventCallName"] = PMObj(static_cast<int>(1));
  message["FromCMDService"] = PMObj("not a service");
  EXPECT_NO_THROW(runner.OnCommand("TQ_CMD_Transfer", &message, NULL));
  EXPECT_NO_THROW(runner.OnCommand("TQ_CMD_Transfer", NULL, NULL));
}

// ---- Time-outs on an injected clock ----------------------------------------------------------

class JobTimeOut : public ::testing::Test {
 protected:
  void SetUp() override {
    job.reset(new PMJobHolder());
    job->SetJobImpl(&impl);
  }
  void TearDown() override { job.reset(); }
  // Before the job: its alarms read it until they are joined.
  pmtest::ScopedFakeTick clock{1000};
  RecordingImpl impl;
  std::unique_ptr<PMJobHolder> job;
};

TEST_F(JobTimeOut, FiresOnceWhenTheClockPassesTheTimeOut) {
  job->SetTimeOut(5000);
  EXPECT_EQ(job->GetTimeOut(), 5000u);
  clock.Advance(4999);
  clock.Advance(1);  // now due
  ASSERT_TRUE(impl.w.WaitFor([&] { return impl.timeOuts.size() >= 1; }));
  clock.Advance(100000);
  job->SetTimeOut(0);  // ends (and joins) the old alarm
  EXPECT_EQ(job->GetTimeOut(), 0u);
  ASSERT_EQ(impl.TimeOuts(), 1u);
  EXPECT_EQ(impl.timeOuts[0], 5000u);
}

TEST_F(JobTimeOut, DisarmedOrStoppedAlarmsNeverFire) {
  job->SetTimeOut(5000);
  job->SetTimeOut(0);
  EXPECT_EQ(job->GetTimeOut(), 0u);
  clock.Advance(1000000);

  job->SetTimeOut(3000);
  job->Stop();  // stops the alarm; the implementation hears OnJobStop
  clock.Advance(1000000);
  job.reset();  // joins whatever is left
  EXPECT_EQ(impl.TimeOuts(), 0u);
  EXPECT_EQ(impl.stops, 1);
}

TEST_F(JobTimeOut, TheTimeOutHandlerMayStopOrRearmItsJob) {
  PMJobHolder* raw = job.get();
  int calls = 0;
  impl.onTimeOut = [&] {
    if (++calls == 1)
      raw->SetTimeOut(2000);  // a new alarm from inside the old one's call
    else
      raw->Stop();
  };
  job->SetTimeOut(1000);
  clock.Advance(1000);
  ASSERT_TRUE(impl.w.WaitFor([&] { return impl.timeOuts.size() >= 1; }));
  clock.Advance(2000);
  ASSERT_TRUE(impl.w.WaitFor([&] { return impl.stops >= 1; }));
  job.reset();
  EXPECT_EQ(impl.TimeOuts(), 2u);
}

// ---- Two stacks over loopback ---------------------------------------------------------------

// Takes every job offered and attaches its implementation (or rejects when told to).
class JobTaker : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  void OnNewJob(const std::string& name, PMJob* job, bool* reject) {
    if (rejectAll) {
      *reject = true;
      return;
    }
    job->SetJobImpl(&impl);
    std::lock_guard<std::mutex> lock(impl.w.mutex);
    names.push_back(name);
    jobs.emplace_back(job);
  }
  bool rejectAll = false;
  RecordingImpl impl;
  std::vector<std::string> names;
  std::vector<std::unique_ptr<PMJob>> jobs;
};

class RefusingRunner : public PMJobRunner {
 public:
  bool OnNewJob(const std::string&, PMJob*) override { return false; }
};

enum RunnerKind { BY_SERVICE, BY_MANAGER };

// One "TQ_CMD_Transfer" job: issued by A with |args| and |events|, taken on B by |taker| through
// |runner|.
struct Transfer {
  PMJobRunner runner;
  JobTaker taker;
  RecordingEvents events;
  PMDictionary args;
  std::unique_ptr<PMJob> job;
};

class TwoStackJobs : public cmdtest::StackPairTest<::testing::TestWithParam<RunnerKind>> {
 protected:
  void InitRunner(PMJobRunner* runner) {
    if (GetParam() == BY_SERVICE)
      runner->Init(svcB);
    else
      runner->Init(b.get());
    runner->AddNewJob("TQ_CMD_Transfer");
  }
  // A command to B whose return comes back once B has handled everything sent before it.
  bool Sync() {
    struct Answer : public PMCommandHandler {
      Waiter w;
      bool done = false;
      void OnCommand(const std::string&, PMDictionary*, PMDictionary*) override {
        std::lock_guard<std::mutex> lock(w.mutex);
        done = true;
        w.cv.notify_all();
      }
    } answer;
    PMDictionary args;
    void* handle = NULL;
    if (!svcA->IssueCommand("SyncProbe", args, &answer, 0, &handle))
      return false;
    bool ok = answer.w.WaitFor([&] { return answer.done; });
    if (!ok)
      svcA->AbortCommand(handle);
    return ok;
  }
  PMDictionary TransferArgs() {
    PMDictionary args;
    args["JobName"] = PMObj("Desktop");
    args["NextName"] = PMObj("Camera");
    args["FeatureID"] = PMObj(static_cast<unsigned int>(4));
    return args;
  }
  // B's runner takes every job and the events start; A issues |t|'s job. Returns once B's
  // implementation ran DoJob.
  void StartTransfer(Transfer* t) {
    InitRunner(&t->runner);
    t->runner.SignalNewJob.connect(&t->taker, &JobTaker::OnNewJob);
    hubs.StartEvents();
    t->args = TransferArgs();
    t->job.reset(svcA->IssueJob("TQ_CMD_Transfer", t->args, &t->events));
    ASSERT_NE(t->job, nullptr);
    ASSERT_TRUE(t->taker.impl.w.WaitFor([&] { return t->taker.impl.doJobs.size() >= 1; }));
  }
};

TEST_P(TwoStackJobs, TransferRunsEventsAndControlsEndToEnd) {
  Transfer t;
  ASSERT_NO_FATAL_FAILURE(StartTransfer(&t));
  PMDictionary started = t.taker.impl.doJobs[0];
  EXPECT_EQ(StrOf(started, "JobName"), "Desktop");
  EXPECT_EQ(StrOf(started, "NextName"), "Camera");
  EXPECT_EQ(StrOf(started, "EventCallName"), StrOf(t.args, "EventCallName"));
  PMJobHolder* remote = static_cast<PMJobHolder*>(t.taker.jobs[0].get());
  EXPECT_EQ(remote->GetEventCallName(), StrOf(t.args, "EventCallName"));
  const std::string controlName = remote->GetControlCallName();
  EXPECT_NE(controlName.find("_C_TQ_CMD_Transfer"), std::string::npos);
  EXPECT_EQ(controlName[0], '_');

  // The runner's first event reaches the issuer's handler and names the control.
  PMDictionary values;
  values["Result"] = PMObj(static_cast<int>(0));
  ASSERT_TRUE(remote->RaiseEvent(&values));
  ASSERT_TRUE(t.events.w.WaitFor([&] { return t.events.events.size() >= 1; }));
  EXPECT_EQ(t.events.jobNames[0], "TQ_CMD_Transfer");
  EXPECT_EQ(StrOf(t.events.events[0], "ControlCallName"), controlName);

  PMDictionary control;
  control["Action"] = PMObj("stop");
  ASSERT_TRUE(t.job->Control(&control));
  ASSERT_TRUE(t.taker.impl.w.WaitFor([&] { return t.taker.impl.controls.size() >= 1; }));
  EXPECT_EQ(StrOf(t.taker.impl.controls[0], "Action"), "stop");

  t.job->Stop();
  remote->Stop();
  EXPECT_EQ(t.taker.impl.stops, 1);
}

TEST_P(TwoStackJobs, RefusedAndRejectedJobsLeaveNothingBehind) {
  RefusingRunner refusing;
  InitRunner(&refusing);
  hubs.StartEvents();

  LogCapture log;
  const int32_t before = PMJob::g_NextJobID;
  PMDictionary args = TransferArgs();
  std::unique_ptr<PMJob> job(svcA->IssueJob("TQ_CMD_Transfer", args, NULL));
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(Sync());
  EXPECT_EQ(log.Count(" Create new job error!"), 1);
  // The holder was made (one id) and destroyed with its control registration.
  const int32_t id = before + 1;
  PMDictionary probe;
  EXPECT_FALSE(
      svcB->CallCommandHandler("_" + std::to_string(id) + "_C_TQ_CMD_Transfer", &probe, NULL));
}

TEST_P(TwoStackJobs, NoRegistrationOutlivesADestroyedJob) {
  Transfer t;
  ASSERT_NO_FATAL_FAILURE(StartTransfer(&t));
  const std::string eventName = StrOf(t.args, "EventCallName");
  PMJobHolder* remote = static_cast<PMJobHolder*>(t.taker.jobs[0].get());
  const std::string controlName = remote->GetControlCallName();

  // Both jobs destroyed without Stop: the issuer's was started, the runner's too.
  t.job.reset();
  std::vector<std::unique_ptr<PMJob>> gone;
  {
    std::lock_guard<std::mutex> lock(t.taker.impl.w.mutex);
    gone.swap(t.taker.jobs);
  }
  gone.clear();  // the implementation hears OnJobStop, which takes the taker's lock
  PMDictionary probe;
  EXPECT_FALSE(svcA->CallCommandHandler(eventName, &probe, NULL));
  EXPECT_FALSE(svcB->CallCommandHandler(controlName, &probe, NULL));

  // Packets still named for them arrive and find no one (ASan watches the service).
  RecordingEvents later;
  PMDictionary again = TransferArgs();
  std::unique_ptr<PMJob> second(svcA->IssueJob("TQ_CMD_Transfer", again, &later));
  ASSERT_TRUE(t.taker.impl.w.WaitFor([&] { return t.taker.jobs.size() >= 1; }));
  std::unique_ptr<PMJobHolder> stale(new PMJobHolder());
  stale->SetEventCallName(eventName);
  stale->SetControlCallName(controlName);
  stale->Init(svcB);
  stale->SetCommandChannel(hubs.hubB.GetStream(PMSTREAM_TYPE_COMMAND_OUT), NULL, false);
  PMDictionary v;
  EXPECT_TRUE(stale->RaiseEvent(&v));  // named for the destroyed issuer job
  // A fresh event of the live job comes after it on the same channel, so once it is in the
  // stale one has been handled (and found no one).
  PMJobHolder* live = static_cast<PMJobHolder*>(t.taker.jobs[0].get());
  PMDictionary w;
  ASSERT_TRUE(live->RaiseEvent(&w));
  ASSERT_TRUE(later.w.WaitFor([&] { return later.events.size() >= 1; }));
  EXPECT_EQ(t.events.Count(), 0u);
  stale.reset();
  second.reset();
}

TEST_P(TwoStackJobs, AChannelErrorDisconnectsTheIssuedJob) {
  Transfer t;
  ASSERT_NO_FATAL_FAILURE(StartTransfer(&t));
  ErrorObserver observer;  // after the job: hears the error after it
  ASSERT_TRUE(svcA->AddExceptionObserver(&observer));

  hubs.b[1]->ShutdownSocket();  // A's receive channel ends
  ASSERT_TRUE(observer.w.WaitFor([&] { return observer.codes.size() >= 1; }));
  EXPECT_EQ(observer.codes[0], -1000);
  PMDictionary control;
  EXPECT_FALSE(t.job->Control(&control));
  PMDictionary probe;
  EXPECT_FALSE(svcA->CallCommandHandler(StrOf(t.args, "EventCallName"), &probe, NULL));
  svcA->RemoveExceptionObserver(&observer);
  t.job.reset();
}

INSTANTIATE_TEST_SUITE_P(Runners,
                         TwoStackJobs,
                         ::testing::Values(BY_SERVICE, BY_MANAGER),
                         [](const ::testing::TestParamInfo<RunnerKind>& info) {
                           return info.param == BY_SERVICE ? std::string("ByService")
                                                           : std::string("ByManager");
                         });

TEST(JobRunner, RejectedJobIsDestroyedWithoutDoJob) {
  PMCommandManager manager;
  ASSERT_TRUE(manager.Init());
  CommandServiceImp service(&manager);
  PMJobRunner runner;
  runner.Init(&manager);
  runner.AddNewJob("TQ_CMD_Transfer");
  JobTaker taker;
  taker.rejectAll = true;
  runner.SignalNewJob.connect(&taker, &JobTaker::OnNewJob);
  const int32_t before = PMJob::g_NextJobID;
  PMDictionary message;
  message["EventCallName"] = PMObj("_1_E_TQ_CMD_Transfer");
  // The path of a job message without a local handler: the global table, told the service.
  ASSERT_TRUE(service.CallCommandHandler("TQ_CMD_Transfer", &message, NULL));
  EXPECT_EQ(PMJob::g_NextJobID, before + 1);
  EXPECT_TRUE(taker.impl.doJobs.empty());
  PMDictionary probe;
  EXPECT_FALSE(service.CallCommandHandler("_" + std::to_string(before + 1) + "_C_TQ_CMD_Transfer",
                                          &probe, NULL));
}

}  // namespace command_manager_job_test
