// The lifetime of what a command stack calls back: an exception observer or a global command
// handler may be deleted as soon as its removal returns, so removal waits for a call of it in
// progress on another thread (and never for one on its own thread); a job reporting a failed
// write keeps its service from being deleted until the report has ended; the health checker's
// failed PING reaches the exception observers like every other failed write of the channel.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RERireza/CommandManager.h"
#include "RERireza/CommandManager_Job.h"
#include "RERireza/CommandReceiver.h"
#include "base/event.h"
#include "tests/RERireza/ServiceOnChannels.h"
#include "tests/support/Gate.h"
#include "tests/support/RemovalWatch.h"
#include "tests/support/rerireza/CommandTestSupport.h"
#include "tests/support/time/WaitUntil.h"

namespace handler_lifetime_test {

using cmdtest::LoopbackStream;
using pmtest::kStillWaitingMs;

const int kWaitMs = pmtest::kRemovalWaitMs;

typedef std::vector<std::pair<std::string, int32_t>> Errors;

// A send stream whose writes can be made to fail. TEAR ends the stream as a LAN stream does
// after a write that stalled part-way (closed for good); REFUSE gives up before any byte went
// out and the stream stays usable. GetState can hold one chosen thread: the moment between a
// failed write and the writer's report of it.
class FaultyStream : public LoopbackStream {
 public:
  enum Mode { PASS, TEAR, REFUSE };

  explicit FaultyStream(int fd)
      : LoopbackStream(fd),
        writeFailed(true, false),
        inGetState(true, false),
        releaseGetState(true, false) {}

  void SetMode(Mode mode) { mode_ = mode; }
  // The calling thread's next GetState waits for releaseGetState (at most kWaitMs).
  void HoldGetStateOfThisThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = std::this_thread::get_id();
    holding_ = true;
  }

  talk_base::StreamState GetState() const override {
    bool hold = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hold = holding_ && held_ == std::this_thread::get_id();
      if (hold)
        holding_ = false;
    }
    if (hold) {
      inGetState.Set();
      releaseGetState.Wait(kWaitMs);
      leftGetState = true;
    }
    return LoopbackStream::GetState();
  }
  talk_base::StreamResult Write(const void* data,
                                size_t len,
                                size_t* written,
                                int* error) override {
    if (mode_ == PASS)
      return LoopbackStream::Write(data, len, written, error);
    return Fail(written, error);
  }
  talk_base::StreamResult SyncWrite(const void* data,
                                    size_t len,
                                    size_t* written,
                                    int* error,
                                    int seconds,
                                    int microseconds) override {
    if (mode_ == PASS)
      return LoopbackStream::SyncWrite(data, len, written, error, seconds, microseconds);
    return Fail(written, error);
  }
  talk_base::StreamResult SyncWriteAll(const void* data,
                                       size_t len,
                                       size_t* written,
                                       int* error) override {
    if (mode_ == PASS)
      return LoopbackStream::SyncWriteAll(data, len, written, error);
    return Fail(written, error);
  }

  talk_base::Event writeFailed;  // set by the first failed write
  mutable talk_base::Event inGetState;
  mutable talk_base::Event releaseGetState;
  mutable std::atomic<bool> leftGetState{false};  // the held thread went on

 private:
  talk_base::StreamResult Fail(size_t* written, int* error) {
    if (written)
      *written = 0;
    talk_base::StreamResult result;
    if (mode_ == TEAR) {
      Close();
      if (error)
        *error = ETIMEDOUT;
      result = talk_base::SR_ERROR;
    } else {
      if (error)
        *error = EAGAIN;
      result = talk_base::SR_BLOCK;
    }
    writeFailed.Set();
    return result;
  }

  std::atomic<Mode> mode_{PASS};
  mutable std::mutex mutex_;  // guards held_, holding_
  mutable std::thread::id held_;
  mutable bool holding_ = false;
};

using pmtest::Gate;

// A handler and observer: counts its calls, runs |onCall| inside each, records the errors.
class Callee : public PMCommandHandler, public pmtest::CallCounter {
 public:
  void OnCommand(const std::string&, PMDictionary*, PMDictionary*) override { Called(); }
  void OnCommandError(const std::string& name, int32_t code) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_.push_back(std::make_pair(name, code));
    }
    Called();
  }
  Errors errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  Errors errors_;
};

// One command service bound to a hub whose send stream can fail.
class Lifetime : public cmdtest::ServiceOnChannels<FaultyStream> {};

// Each way of taking a callee back that promises the caller may delete it afterwards.
typedef pmtest::Registration<Lifetime, Callee> Registration;

std::vector<Registration> Registrations() {
  return {
      {"exception observer",
       [](Lifetime* t, Callee* c) { ASSERT_TRUE(t->svc->AddExceptionObserver(c)); },
       [](Lifetime* t) { t->svc->NotifyException(-1000); },
       [](Lifetime* t, Callee* c) { t->svc->RemoveExceptionObserver(c); }},
      {"global handler through the manager",
       [](Lifetime* t, Callee* c) { t->manager.AddCommandHandler("Global", c); },
       [](Lifetime* t) {
         PMDictionary args, result;
         t->manager.CallCommandHandler("Global", &args, &result);
       },
       [](Lifetime* t, Callee* c) { t->manager.RemoveCommandHandler("Global", c); }},
      {"global handler through the service",
       [](Lifetime* t, Callee* c) { t->svc->AddCommandHandler("Global", c, false); },
       [](Lifetime* t) {
         PMDictionary args, result;
         t->svc->CallCommandHandler("Global", &args, &result);
       },
       [](Lifetime* t, Callee* c) { t->svc->RemoveCommandHandler("Global", c, false); }},
  };
}

TEST_F(Lifetime, RemovalWaitsForACallInProgressOnAnotherThread) {
  pmtest::ExpectEachRemovalWaitsForACallOnAnotherThread(this, Registrations());
}

TEST_F(Lifetime, RemovalFromInsideItsOwnCallDoesNotWaitForItself) {
  pmtest::ExpectEachRemovalFromInsideItsOwnCallReturns(this, Registrations());
}

// The observers are called from a copy of the list: one removed (and free to be deleted) while
// an earlier one is being called must not be called afterwards.
TEST_F(Lifetime, ObserverRemovedDuringANotificationIsNotCalledAfterwards) {
  Gate gate;
  Callee first, second;
  first.onCall = [&gate] { gate.Pass(); };
  ASSERT_TRUE(svc->AddExceptionObserver(&first));
  ASSERT_TRUE(svc->AddExceptionObserver(&second));
  std::thread notifier([&] { svc->NotifyException(-1000); });
  ASSERT_TRUE(gate.entered.Wait(kWaitMs));
  svc->RemoveExceptionObserver(&second);  // no call of it in progress: returns at once
  gate.release.Set();
  notifier.join();
  EXPECT_EQ(second.calls.load(), 0);
  EXPECT_EQ(first.errors(), (Errors{{std::string(), -1000}}));
  svc->RemoveExceptionObserver(&first);
}

// A job message taken on in another thread keeps the runner (removed from the global table by
// its destructor) alive until the job has been handed over.
class StallingRunner : public PMJobRunner {
 public:
  explicit StallingRunner(Gate* gate) : gate_(gate) {}
  bool OnNewJob(const std::string&, PMJob*) override {
    gate_->Pass();
    return true;
  }

 private:
  Gate* gate_;  // the test's; outlives the runner
};

class RejectingTaker : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  void OnNewJob(const std::string&, PMJob*, bool* reject) { *reject = true; }
};

TEST_F(Lifetime, DestroyingAGlobalJobRunnerWaitsForAJobBeingTakenOn) {
  Gate gate;
  RejectingTaker taker;  // the runner then destroys the job
  PMJobRunner* runner = new StallingRunner(&gate);
  runner->Init(&manager);
  runner->AddNewJob("Work");
  runner->SignalNewJob.connect(&taker, &RejectingTaker::OnNewJob);
  EXPECT_TRUE(pmtest::ExpectRemovalWaitsForTheCall(
      &gate,
      [&] {
        PMDictionary args, result;
        args["FromCMDService"] = PMObj(static_cast<void*>(svc));
        manager.CallCommandHandler("Work", &args, &result);
      },
      [&] { delete runner; }));
}

// A job's write fails; before it reports the failure to its service, the service tells the job
// of the failure (the job forgets it) and the player core deletes the service. The deletion has
// to wait for the job's report.
TEST_F(Lifetime, ServiceOutlivesTheReportOfAJobWhoseWriteFailed) {
  std::unique_ptr<PMJob> job(svc->NewJobHolder("Work"));
  PMJobHolder* holder = dynamic_cast<PMJobHolder*>(job.get());
  ASSERT_TRUE(holder);
  holder->SetEventCallName("_1_E_Work");  // the issuer's, as a job message names it
  send->SetMode(FaultyStream::TEAR);
  std::thread writer([&] {
    send->HoldGetStateOfThisThread();
    PMDictionary values;
    EXPECT_FALSE(job->RaiseEvent(&values));
  });
  ASSERT_TRUE(send->inGetState.Wait(kWaitMs));  // written, failed, reporting

  // The service's own failure report reaches the job, which lets go of it.
  svc->NotifyException(-1000);
  talk_base::Event deleted(true, false);
  std::atomic<bool> deletedAfterReport{false};
  std::thread core([&] {
    manager.RemoveStreamHub(&hub);
    deletedAfterReport = send->leftGetState.load();
    deleted.Set();
  });
  EXPECT_FALSE(deleted.Wait(kStillWaitingMs)) << "service deleted under a job's report";
  send->releaseGetState.Set();
  EXPECT_TRUE(deleted.Wait(kWaitMs));
  core.join();
  writer.join();
  svc = NULL;
  EXPECT_TRUE(deletedAfterReport);
  job.reset();  // forgot the service: touches nothing of it
}

// The first job event stalls in the handler; later ones pass.
class StallingEvents : public PMJobEventHandler {
 public:
  void OnJobEvent(const std::string&, PMDictionary*, PMDictionary*) override {
    if (!first_.exchange(false))
      return;
    gate.Pass();
  }
  Gate gate;

 private:
  std::atomic<bool> first_{true};
};

// A job of |service| registered under an event and a control call name, whose first event
// stalls in |events|.
PMJob* TwoNamedJob(CommandServiceImp* service, StallingEvents* events, std::string names[2]) {
  PMJob* job = service->NewJobHolder("Work");
  PMJobHolder* holder = dynamic_cast<PMJobHolder*>(job);
  PMDictionary jobArgs;
  if (!holder || !holder->SetJobParameters("Work", jobArgs, events)) {
    delete job;
    return NULL;
  }
  names[0] = holder->GetEventCallName();
  names[1] = holder->GetControlCallName();
  return job;
}

// Waits (bounded) until another thread has begun taking the job's registrations back: one of
// its two names no longer reaches it. Nothing announces that moment, so it is asked for.
bool TakingBack(CommandServiceImp* service, const std::string names[2]) {
  return pmtest::WaitUntil(
      [&] {
        for (int n = 0; n < 2; ++n) {
          PMDictionary args, result;
          if (!service->CallCommandHandler(names[n], &args, &result))
            return true;
        }
        return false;
      },
      kWaitMs);
}

// A channel error handled on one thread takes a job's registrations back and waits there for an
// event the job is handling on another; the owner destroys the job meanwhile. The destruction
// has to wait as well: the job promises that no call of it is in progress once it is gone.
TEST_F(Lifetime, DestroyingAJobWaitsForItsRegistrationsTakenBackElsewhere) {
  StallingEvents events;
  std::string names[2];
  PMJob* job = TwoNamedJob(svc, &events, names);
  ASSERT_TRUE(job);

  std::thread receiving([&] {
    PMDictionary args, result;
    svc->CallCommandHandler(names[0], &args, &result);
  });
  ASSERT_TRUE(events.gate.entered.Wait(kWaitMs));
  std::thread failing([&] { svc->NotifyException(-1000); });
  // The error's thread has begun taking the registrations back and waits for the event in
  // progress.
  ASSERT_TRUE(TakingBack(svc, names));

  talk_base::Event destroyed(true, false);
  std::atomic<bool> eventEndedBeforeDestruction{false};
  std::thread owner([&] {
    delete job;
    eventEndedBeforeDestruction = events.gate.returned.load();
    destroyed.Set();
  });
  EXPECT_FALSE(destroyed.Wait(kStillWaitingMs)) << "job destroyed while an event was handled";
  events.gate.release.Set();
  EXPECT_TRUE(destroyed.Wait(kWaitMs));
  owner.join();
  failing.join();
  receiving.join();
  EXPECT_TRUE(eventEndedBeforeDestruction);
}

// The owner stops or destroys a job on its thread, which takes the job's registrations back and
// waits there for an event the job is handling on another; meanwhile the session ends on the
// player core's thread: the service is unbound (the job hears of it with nothing left to take)
// and deleted. The deletion has to wait until the job no longer uses the service.
TEST_F(Lifetime, ServiceOutlivesAJobTakingItsRegistrationsBack) {
  struct Case {
    const char* what;
    std::function<void(PMJob*& job)> end;
  };
  const Case cases[] = {
      {"job stopped", [](PMJob*& job) { job->Stop(); }},
      {"job destroyed",
       [](PMJob*& job) {
         delete job;
         job = NULL;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!svc) {
      TearDown();
      send.reset();
      SetUp();
    }
    StallingEvents events;
    std::string names[2];
    PMJob* job = TwoNamedJob(svc, &events, names);
    ASSERT_TRUE(job);
    std::thread receiving([&] {
      PMDictionary args, result;
      svc->CallCommandHandler(names[0], &args, &result);
    });
    ASSERT_TRUE(events.gate.entered.Wait(kWaitMs));
    std::thread owner([&] { c.end(job); });
    ASSERT_TRUE(TakingBack(svc, names));

    talk_base::Event deleted(true, false);
    std::atomic<bool> eventEndedBeforeDeletion{false};
    std::thread core([&] {
      manager.RemoveStreamHub(&hub);
      eventEndedBeforeDeletion = events.gate.returned.load();
      deleted.Set();
    });
    EXPECT_FALSE(deleted.Wait(kStillWaitingMs)) << "service deleted under a job using it";
    events.gate.release.Set();
    EXPECT_TRUE(deleted.Wait(kWaitMs));
    core.join();
    owner.join();
    receiving.join();
    svc = NULL;
    EXPECT_TRUE(eventEndedBeforeDeletion);
    delete job;  // a stopped job heard of the unbinding: it touches nothing of the service
  }
}

// The health checker is one more writer of the send channel: a PING whose write closed the
// channel reaches the observers once as ("", -1000); a refused write that left it open does not.
TEST_F(Lifetime, FailedPingWriteIsReportedLikeEveryOtherWrite) {
  struct Case {
    const char* what;
    FaultyStream::Mode mode;
    Errors expected;
  };
  const Case cases[] = {
      {"write closed the channel", FaultyStream::TEAR, Errors{{std::string(), -1000}}},
      {"write refused, channel open", FaultyStream::REFUSE, Errors{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    send.reset();
    SetUp();
    Callee observer;
    ASSERT_TRUE(svc->AddExceptionObserver(&observer));
    send->SetMode(c.mode);
    ChannelHealthChecker checker(5);
    checker.Init(svc);
    checker.SetCommandChannel(send.get(), NULL);
    checker.Start();
    ASSERT_TRUE(send->writeFailed.Wait(kWaitMs));
    checker.Stop();  // the loop ends after a failed PING; Stop waits for it to have ended
    EXPECT_EQ(observer.errors(), c.expected);

    // A command failing on the same channel afterwards is not reported a second time.
    PMDictionary args;
    EXPECT_FALSE(svc->IssueCommand("After", args, NULL, 0, NULL));
    EXPECT_EQ(observer.errors(), c.expected);
    svc->RemoveExceptionObserver(&observer);
  }
}

}  // namespace handler_lifetime_test
