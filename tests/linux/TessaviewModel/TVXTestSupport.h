// What the session model's tests share: an application thread that runs calls as the program's
// main thread does, a system facade on it (over a LAN domain that never answers), a server whose
// session is attached to a stand-in controller, and that controller, which records the jobs and
// local commands it is asked for and lets the test answer them from its own thread, as the
// conference service's receiving thread would.
#ifndef TESTS_LINUX_TESSAVIEWMODEL_TVXTESTSUPPORT_H_
#define TESTS_LINUX_TESSAVIEWMODEL_TVXTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "RERireza/CommandManager_Job.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/PMSystem.h"
#include "base/event.h"
#include "base/messagehandler.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "common/PMDictionary.h"
#include "linux/TessaviewModel/TVXServer.h"
#include "tests/support/PlayerLog.h"
#include "tests/support/rerireza/LiveDomainTestSupport.h"

namespace tvxtest {

// Generous bound for anything a test waits for (qemu and the sanitizers are slow).
const int kWaitMs = 20000;

typedef std::vector<std::pair<int, int>> Changes;

// Runs functions on a message-queue thread of its own.
class AppThread : public talk_base::MessageHandler {
 public:
  AppThread() : done_(true, false) { thread_.Start(); }
  ~AppThread() override { thread_.Stop(); }

  talk_base::Thread* thread() { return &thread_; }
  // Runs |work| there and returns when it has run (inside a wait of the thread, too).
  void Run(std::function<void()> work) {
    thread_.Send(this, kRun, new MessageArg1<std::function<void()>>(std::move(work)));
  }
  // Starts |work| there and returns at once; Wait tells when it has returned.
  void Begin(std::function<void()> work) {
    done_.Reset();
    thread_.Post(this, kBegin, new MessageArg1<std::function<void()>>(std::move(work)));
  }
  bool Wait(int ms = kWaitMs) { return done_.Wait(ms); }

  void OnMessage(talk_base::Message* msg) override {
    std::unique_ptr<MessageArg1<std::function<void()>>> data(
        static_cast<MessageArg1<std::function<void()>>*>(msg->pdata));
    data->arg1();
    if (msg->message_id == kBegin)
      done_.Set();
  }

 private:
  enum { kRun, kBegin };
  talk_base::Thread thread_;
  talk_base::Event done_;
};

// A controller that records the jobs and local commands of the session.
class FakeController : public PMPlaybackController {
 public:
  struct Issued {
    std::string name;
    PMDictionary args;
    PMJobEventHandler* job_handler;
    PMCommandHandler* command_handler;
  };

  // After the server that holds its last job is gone.
  ~FakeController() override {
    std::set<Job*> jobs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs.swap(jobs_);
    }
    for (Job* job : jobs) {
      job->owner_ = nullptr;
      delete job;
    }
  }

  // Test's thread, while the server lives: answers the local commands not yet answered (their
  // handlers free themselves with the return).
  void AnswerCommands() {
    std::vector<Issued> commands;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Issued& issued : issued_) {
        if (issued.command_handler) {
          commands.push_back(issued);
          issued.command_handler = nullptr;
        }
      }
    }
    for (Issued& command : commands) {
      PMDictionary result;
      result["ErrorCode"] = PMObj(0);
      command.command_handler->OnCommand(command.name + "Return", &result, nullptr);
    }
  }

  void OnMessage(talk_base::Message* msg) override { delete msg->pdata; }
  bool Start() override { return true; }
  bool Stop() override { return true; }
  bool SetupFeature(BelongingsRecord*, RERirezaFeature*) override { return true; }
  PMStreamHub* SetupStreamHub(PMStreamHub* hub) override { return hub; }
  PMStreamHub* GetStreamHub() override { return nullptr; }
  PMStreamHub* GetOuterStreamHub() override { return nullptr; }
  bool Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) override {
    if (!accept_commands)
      return false;
    Record({name, args, nullptr, handler});
    return true;
  }
  PMJob* IssueJob2Peer(const std::string& name,
                       PMDictionary& args,
                       PMJobEventHandler* handler) override {
    if (!accept_jobs)
      return nullptr;
    Job* job = new Job(this);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.insert(job);
    }
    Record({name, args, handler, nullptr});
    return job;
  }

  // Test's thread: waits until more than |n| jobs or commands were issued; the n-th (from 0).
  Issued WaitIssued(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return issued_.size() > n; });
    return n < issued_.size() ? issued_[n] : Issued{"", PMDictionary(), nullptr, nullptr};
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return issued_.size();
  }
  // Test's thread, as the receiving thread: the first event of job |n|, with "ErrorCode" |code|.
  void AnswerJob(size_t n, int code) {
    Issued job = WaitIssued(n);
    ASSERT_NE(nullptr, job.job_handler) << "no job " << n;
    PMDictionary values;
    values["ErrorCode"] = PMObj(code);
    job.job_handler->OnJobEvent(job.name, &values, nullptr);
  }

  bool accept_jobs = true;
  bool accept_commands = true;

 private:
  class Job : public PMJobHolder {
   public:
    explicit Job(FakeController* owner) : owner_(owner) {}
    ~Job() override {
      if (owner_) {
        std::lock_guard<std::mutex> lock(owner_->mutex_);
        owner_->jobs_.erase(this);
      }
    }
    FakeController* owner_;
  };

  void Record(Issued issued) {
    std::lock_guard<std::mutex> lock(mutex_);
    issued_.push_back(std::move(issued));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Issued> issued_;
  std::set<Job*> jobs_;  // not yet deleted by the server
};

// The server with its session attached to a controller without a connection, as a successful
// login leaves it; and the status changes it signals.
class TestServer : public TVXServer {
 public:
  explicit TestServer(talk_base::Thread* thread) : TVXServer("", thread) {
    SignalConnectStatusChanged.connect(this, &TestServer::OnConnect);
    SignalFeatureStatusChanged.connect(this, &TestServer::OnFeature);
    SignalControlModeChanged.connect(this, &TestServer::OnMode);
    SignalFullScreenStatusChanged.connect(this, &TestServer::OnFullScreen);
  }

  // Application thread.
  void Attach(PMPlaybackController* pbc, const std::string& ownName) {
    m_pPBC = pbc;
    m_pSessionPBC = pbc;
    pbc->SetGUIDelegate(this);
    m_CurrentLoginRecord.LocalName = ownName;
    RegisterSessionCommands(true);
    setFeatureStatus(5);
    setConnectStatus(0);
    TakeChanges();
  }
  // Application thread (or when it is idle).
  void TakeChanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    connect_.clear();
    feature_.clear();
    mode_.clear();
    full_screen_.clear();
  }
  Changes connect() { return Get(connect_); }
  Changes feature() { return Get(feature_); }
  Changes mode() { return Get(mode_); }
  Changes full_screen() { return Get(full_screen_); }
  // Any thread: waits until the feature status is |status| (as signalled).
  bool WaitFeature(int status) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                             [&] { return last_feature_ == status; });
  }
  bool WaitConnect(int status) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                             [&] {
                               // Reached, even when a later change has already moved it on.
                               for (const auto& change : connect_)
                                 if (change.second == status)
                                   return true;
                               return last_connect_ == status;
                             });
  }
  bool WaitMode(int mode) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                             [&] { return last_mode_ == mode; });
  }
  bool isAdm() { return m_bIsAdm; }
  void* pending() { return m_pPendingFeature; }
  void SetConfCtrlDisabled(bool disabled) { m_bConfCtrlDisabled = disabled; }
  // Application thread: exchanges the session's controller with |*pbc|.
  void SwapSession(PMPlaybackController** pbc) { std::swap(m_pPBC, *pbc); }
  // Application thread (or when it is idle).
  std::map<std::string, TVXJoiner*> joiners() { return m_mapJoiners; }
  TVXJoiner* self_joiner() { return m_pSelfJoiner; }

  // Runs in the status slot during the change to |status|.
  std::function<void(int)> on_feature_change;

 private:
  Changes Get(const Changes& changes) {
    std::lock_guard<std::mutex> lock(mutex_);
    return changes;
  }
  void Add(Changes* changes, int* last, int old, int now) {
    std::lock_guard<std::mutex> lock(mutex_);
    changes->push_back({old, now});
    if (last)
      *last = now;
    changed_.notify_all();
  }
  void OnConnect(void*, int old, int now) { Add(&connect_, &last_connect_, old, now); }
  void OnFeature(void*, int old, int now) {
    Add(&feature_, &last_feature_, old, now);
    if (on_feature_change)
      on_feature_change(now);
  }
  void OnMode(void*, int old, int now) { Add(&mode_, &last_mode_, old, now); }
  void OnFullScreen(void*, int old, int now) { Add(&full_screen_, nullptr, old, now); }

  std::mutex mutex_;
  std::condition_variable changed_;
  Changes connect_, feature_, mode_, full_screen_;
  int last_connect_ = 1;
  int last_feature_ = 0;
  int last_mode_ = 0;
};

// The application thread with a system facade on it and a server; the facade and the server are
// made and destroyed on that thread.
class ServerEnvironment {
 public:
  ServerEnvironment() {
    app_.Run([this] {
      system_.reset(new PMSystem(player_log_.path(), app_.thread()));
      server_.reset(new TestServer(app_.thread()));
    });
  }
  ~ServerEnvironment() {
    app_.Run([this] {
      server_.reset();
      system_.reset();
    });
  }

  // Destroys the server (on the application thread) before the environment ends.
  void ResetServer() {
    app_.Run([this] { server_.reset(); });
  }

  AppThread& app() { return app_; }
  TestServer* server() { return server_.get(); }
  PMSystem* system() { return system_.get(); }

 private:
  pmtest::SilentLanFactory lan_;
  pmtest::PlayerLog player_log_;  // outlives the facade
  AppThread app_;
  std::unique_ptr<PMSystem> system_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace tvxtest

#endif  // TESTS_LINUX_TESSAVIEWMODEL_TVXTESTSUPPORT_H_
