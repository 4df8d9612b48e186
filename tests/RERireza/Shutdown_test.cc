// Taking a connection down while it is busy: commands waiting for returns and writers blocked
// on a peer that stopped reading, remote jobs with running alarms and events still arriving,
// data packets unacknowledged and a data writer stalled. Unbinding must end every wait, call
// every handler at most once, and leave no thread behind; the sanitizer builds check the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/CommandManager_Job.h"
#include "base/threadregistry.h"
#include "tests/support/Gate.h"
#include "tests/support/rerireza/LanStackSupport.h"

namespace shutdown_test {

const int kWaitMs = 60000;
const int kLongStreamTimeoutSec = 300;  // longer than any bound of the test: only unbinding ends it

// Something to wait for without sleeping.
class Flag {
 public:
  void Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++n_;
    cv_.notify_all();
  }
  bool WaitAtLeast(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return n_ >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return n_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int n_ = 0;
};

// Holds every command at the gate.
class Holding : public PMCommandHandler {
 public:
  explicit Holding(pmtest::Gate* gate) : gate_(gate) {}
  void OnCommand(const std::string&, PMDictionary*, PMDictionary* result) override {
    entered.Count();
    gate_->Pass();
    if (result)
      (*result)["Held"] = PMObj(true);
  }
  Flag entered;

 private:
  pmtest::Gate* gate_;
};

// Counts calls per command by the "Seq" of the return.
class PerCommand : public PMCommandHandler {
 public:
  explicit PerCommand(int n) : calls_(static_cast<size_t>(n)) {}
  void OnCommand(const std::string&, PMDictionary* args, PMDictionary*) override {
    PMDictionary::iterator it = args ? args->find("Seq") : PMDictionary::iterator();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!args || it == args->end() || it->second.GetType() != OT_S32 ||
        static_cast<int>(it->second) < 0 ||
        static_cast<size_t>(static_cast<int>(it->second)) >= calls_.size()) {
      ++stray_;
      return;
    }
    ++calls_[static_cast<size_t>(static_cast<int>(it->second))];
  }
  void OnCommandError(const std::string&, int32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++errors_;
  }
  int MostCallsOfOne() {
    std::lock_guard<std::mutex> lock(mutex_);
    int most = 0;
    for (int c : calls_)
      most = std::max(most, c);
    return most;
  }
  int stray() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stray_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> calls_;
  int stray_ = 0;
  int errors_ = 0;
};

TEST(Shutdown, UnbindingEndsCommandsWaitingForReturnsAndBlockedWriters) {
  const int threadsBefore = talk_base::RunningOwnThreads();
  {
    lanstack::Side a, b;
    ASSERT_TRUE(lanstack::Link(&a, &b, 16384));
    ASSERT_TRUE(a.Bind(true));
    ASSERT_TRUE(b.Bind());
    a.stream(1)->SetTimeoutInterval(kLongStreamTimeoutSec);
    pmtest::Gate gate(kWaitMs);
    Holding holding(&gate);
    b.command()->AddCommandHandler("Hold", &holding, true);

    const int kPerThread = 500;
    const int kThreads = 4;
    PerCommand returns(kThreads * kPerThread);
    std::atomic<int> issued(0), refused(0);
    Flag started;
    std::vector<std::thread> issuers;
    CommandServiceImp* service = a.command();
    for (int t = 0; t < kThreads; ++t) {
      issuers.emplace_back([&, t] {
        PMDictionary big;
        big["Fill"] = PMObj(std::string(2000, 'f').c_str());
        for (int i = 0; i < kPerThread; ++i) {
          PMDictionary args = big;
          args["Seq"] = PMObj(static_cast<int>(t * kPerThread + i));
          started.Count();
          if (service->IssueCommand("Hold", args, &returns, 0, NULL)) {
            ++issued;
          } else {
            ++refused;
            break;  // the channel is gone
          }
        }
      });
    }
    // The far side is stuck in its first command, so the rest pile up in the socket buffers
    // until the writers block.
    ASSERT_TRUE(holding.entered.WaitAtLeast(1));
    ASSERT_TRUE(started.WaitAtLeast(12));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(service->SetStreamHub(NULL));
    for (std::thread& t : issuers)
      t.join();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 30);
    EXPECT_GE(refused.load(), 1) << "every issuer stops on a refusal, issued " << issued.load();
    PMDictionary after;
    EXPECT_FALSE(service->IssueCommand("Hold", after, &returns, 0, NULL));

    gate.release.Set();
    a.Shutdown();
    b.Shutdown();
    EXPECT_LE(returns.MostCallsOfOne(), 1);
    EXPECT_EQ(0, returns.stray());
  }
  EXPECT_EQ(threadsBefore, talk_base::RunningOwnThreads());
}

// Unbinds the service from inside the report of a failed send, as a session tearing itself
// down on a channel failure does: on the thread that is still starting the failed command.
class UnbindOnFailure : public PMCommandHandler {
 public:
  explicit UnbindOnFailure(CommandServiceImp* service) : service_(service) {}
  void OnCommand(const std::string&, PMDictionary*, PMDictionary*) override {}
  void OnCommandError(const std::string&, int32_t) override {
    if (!unbound_.exchange(true))
      service_->SetStreamHub(NULL);
  }
  bool unbound() const { return unbound_; }

 private:
  CommandServiceImp* service_;
  std::atomic<bool> unbound_{false};
};

TEST(Shutdown, UnbindingFromTheFailedWriteOfACommandEndsItAfterItsStart) {
  cmdtest::LinkedHubs hubs;
  ASSERT_TRUE(hubs.Make());
  PMCommandManager manager;
  manager.Init();
  CommandServiceImp service(&manager);
  ASSERT_TRUE(service.SetStreamHub(&hubs.hubA));
  hubs.StartEvents();
  UnbindOnFailure observer(&service);
  ASSERT_TRUE(service.AddExceptionObserver(&observer));
  PerCommand returns(1);
  hubs.a[1]->Close();  // the command-out channel fails under the next writer
  PMDictionary args;
  args["Seq"] = PMObj(0);
  void* handle = NULL;
  // The executor waits for a return when the unbinding aborts it; it must survive its own start.
  EXPECT_FALSE(service.IssueCommand("Hold", args, &returns, 0, &handle));
  EXPECT_TRUE(observer.unbound());
  EXPECT_NE(nullptr, handle);
  service.AbortCommand(handle);  // gone already: only compared
  EXPECT_FALSE(service.IssueCommand("Hold", args, &returns, 0, NULL));
  service.RemoveExceptionObserver(&observer);
  hubs.StopEvents();
  EXPECT_EQ(0, returns.MostCallsOfOne());
}

// The runner's side of a job: counts what the job is told.
class CountingJob : public PMJobImpl {
 public:
  void DoJob(PMDictionary*) override { started.Count(); }
  void OnJobControl(PMDictionary*, PMDictionary*) override { controls.Count(); }
  void OnJobTimeOut(uint32_t) override { timeOuts.Count(); }
  void OnJobStop() override { stops.Count(); }
  Flag started, controls, timeOuts, stops;
};

// Keeps the jobs the runner starts, with one implementation for all.
class JobKeeper : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  void OnNewJob(const std::string&, PMJob* job, bool*) {
    job->SetJobImpl(&impl);
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::unique_ptr<PMJob>(job));
  }
  std::vector<PMJob*> Jobs() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PMJob*> jobs;
    for (auto& j : jobs_)
      jobs.push_back(j.get());
    return jobs;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.clear();
  }
  CountingJob impl;

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<PMJob>> jobs_;
};

class CountingEvents : public PMJobEventHandler {
 public:
  void OnJobEvent(const std::string&, PMDictionary*, PMDictionary*) override { events.Count(); }
  Flag events;
};

TEST(Shutdown, RemovingTheHubUnderRunningJobsLeavesThemSafeToStopAndDelete) {
  const int threadsBefore = talk_base::RunningOwnThreads();
  {
    lanstack::Side a, b;
    ASSERT_TRUE(lanstack::Link(&a, &b));
    ASSERT_TRUE(a.Bind());
    ASSERT_TRUE(b.Bind());
    // The runner lives with the manager, across connections.
    PMJobRunner runner;
    runner.Init(b.manager());
    runner.AddNewJob("LongJob");
    JobKeeper keeper;
    runner.SignalNewJob.connect(&keeper, &JobKeeper::OnNewJob);

    const int kJobs = 5;
    CountingEvents events[kJobs];
    CountingJob issuerImpl;
    std::vector<std::unique_ptr<PMJob>> jobs;
    for (int i = 0; i < kJobs; ++i) {
      PMDictionary args;
      args["Index"] = PMObj(static_cast<int>(i));
      jobs.emplace_back(a.command()->IssueJob("LongJob", args, &events[i]));
      ASSERT_NE(jobs.back(), nullptr);
      jobs.back()->SetJobImpl(&issuerImpl);
      jobs.back()->SetTimeOut(kWaitMs * 10);  // alarms running, never due
    }
    ASSERT_TRUE(keeper.impl.started.WaitAtLeast(kJobs));

    // The runners keep raising events while the issuer's hub goes away.
    std::atomic<bool> raising(true);
    std::atomic<int> raised(0);
    std::thread raiser([&] {
      while (raising) {
        bool any = false;
        for (PMJob* job : keeper.Jobs()) {
          PMDictionary values;
          values["Progress"] = PMObj(static_cast<int>(raised.load()));
          if (job->RaiseEvent(&values)) {
            ++raised;
            any = true;
          }
        }
        if (!any)
          return;  // every channel is gone
      }
    });
    int seen = 0;
    for (auto& e : events)
      seen += e.events.count();
    ASSERT_TRUE(events[0].events.WaitAtLeast(1));

    a.UnbindCommands();  // unbinds and deletes the issuer's service under its jobs
    // The issuer's jobs are disconnected, not dangling: they refuse to send and stop cleanly.
    for (auto& job : jobs) {
      PMDictionary control;
      EXPECT_FALSE(job->Control(&control));
      job->SetTimeOut(0);
      job->Stop();
    }
    jobs.clear();
    EXPECT_EQ(kJobs, issuerImpl.stops.count());
    EXPECT_EQ(0, issuerImpl.timeOuts.count());

    raising = false;
    raiser.join();
    int told = 0;
    for (auto& e : events)
      told += e.events.count();
    EXPECT_LE(told, raised.load());
    EXPECT_GE(told, seen);

    b.UnbindCommands();
    for (PMJob* job : keeper.Jobs())
      job->Stop();
    EXPECT_EQ(kJobs, keeper.impl.stops.count());
    keeper.Clear();
    a.Shutdown();
    b.Shutdown();
  }
  EXPECT_EQ(threadsBefore, talk_base::RunningOwnThreads());
}

// Data handler counting events by kind.
class DataCounts : public PMDataHandler {
 public:
  void OnDataEvent(void*,
                   unsigned int,
                   unsigned int event,
                   unsigned char*,
                   unsigned int,
                   talk_base::StreamResult) override {
    if (event == PMDATA_EVENT_COMPLETE)
      completed.Count();
    else if (event == PMDATA_EVENT_FAILED)
      failed.Count();
    else
      other.Count();
  }
  Flag completed, failed, other;
};

TEST(Shutdown, UnbindingDataEndsAStalledWriterAndAnswersEachPacketAtMostOnce) {
  const int threadsBefore = talk_base::RunningOwnThreads();
  {
    lanstack::Side a, b;
    ASSERT_TRUE(lanstack::Link(&a, &b, 16384));
    ASSERT_TRUE(a.Bind());
    ASSERT_TRUE(b.Bind());
    a.stream(3)->SetTimeoutInterval(kLongStreamTimeoutSec);
    DataCounts sent, got;
    const unsigned int admission = a.data()->GetTransportAdmission(&sent);
    ASSERT_EQ(admission, b.data()->RegisterDataReceiver(admission, &got));

    // One packet goes through, acknowledged; then the far side stops reading.
    std::string body(65000, 'd');
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&body[0]);
    ASSERT_EQ(65000, a.data()->SendData(admission, bytes, 65000));
    ASSERT_TRUE(sent.completed.WaitAtLeast(1));
    b.StopEvents();

    // The writer fills the buffers and blocks on its first or second packet.
    Flag entered;
    std::atomic<int> written(0);
    std::thread writer([&] {
      for (int i = 0; i < 100; ++i) {
        entered.Count();
        if (a.data()->SendData(admission, bytes, 65000) != 65000)
          return;
        ++written;
      }
    });
    ASSERT_TRUE(entered.WaitAtLeast(2));

    const auto start = std::chrono::steady_clock::now();
    a.UnbindData();  // with the events still running, as the core does
    writer.join();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 30);
    EXPECT_LT(written.load(), 100);
    EXPECT_EQ(-1, a.data()->SendData(admission, bytes, 65000));  // unbound

    // Every packet handed over hears at most one outcome: the first completed; of the rest,
    // none completes without its acknowledgement.
    EXPECT_EQ(1, sent.completed.count());
    EXPECT_LE(sent.failed.count(), written.load() + 1);
    EXPECT_EQ(0, sent.other.count());
    a.Shutdown();
    b.Shutdown();
    EXPECT_EQ(1, got.other.count());  // the one body that was read
  }
  EXPECT_EQ(threadsBefore, talk_base::RunningOwnThreads());
}

}  // namespace shutdown_test
