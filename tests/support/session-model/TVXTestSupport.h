// What the session model's tests share: an application thread that runs calls as the program's
// main thread does, a system facade on it (over a LAN domain that never answers), a server whose
// session is attached to a stand-in controller, and that controller, which records the jobs and
// local commands it is asked for and lets the test answer them from its own thread, as the
// conference service's receiving thread would.
#ifndef TESTS_SUPPORT_SESSION_MODEL_TVXTESTSUPPORT_H_
#define TESTS_SUPPORT_SESSION_MODEL_TVXTESTSUPPORT_H_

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
#include "tests/support/rerireza/LiveDomainTestSupport.h"
#include "tests/support/PlayerLog.h"

namespace tvxtest {

// Generous bound for anything a test waits for (qemu and the sanitizers are slow).
const int kWaitMs = 20000;

typedef std::vector<std::pair<int, int>> Changes;

// Runs functions on a message-queue thread of its own.
class AppThread : public talk_base::MessageHandler {
 public:
  AppThread();
  ~AppThread() override;

  talk_base::Thread* thread() { return &thread_; }
  // Runs |work| there and returns when it has run (inside a wait of the thread, too).
  void Run(std::function<void()> work);
  // Starts |work| there and returns at once; Wait tells when it has returned.
  void Begin(std::function<void()> work);
  bool Wait(int ms = kWaitMs);

  void OnMessage(talk_base::Message* msg) override;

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
  ~FakeController() override;

  // Test's thread, while the server lives: answers the local commands not yet answered (their
  // handlers free themselves with the return).
  void AnswerCommands();

  void OnMessage(talk_base::Message* msg) override;
  bool Start() override { return true; }
  bool Stop() override { return true; }
  bool SetupFeature(BelongingsRecord*, RERirezaFeature*) override { return true; }
  PMStreamHub* SetupStreamHub(PMStreamHub* hub) override { return hub; }
  PMStreamHub* GetStreamHub() override { return nullptr; }
  PMStreamHub* GetOuterStreamHub() override { return nullptr; }
  bool Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) override;
  PMJob* IssueJob2Peer(const std::string& name,
                       PMDictionary& args,
                       PMJobEventHandler* handler) override;

  // Test's thread: waits until more than |n| jobs or commands were issued; the n-th (from 0).
  Issued WaitIssued(size_t n);
  size_t count();
  // Test's thread, as the receiving thread: the first event of job |n|, with "ErrorCode" |code|.
  void AnswerJob(size_t n, int code);

  bool accept_jobs = true;
  bool accept_commands = true;

 private:
  class Job : public PMJobHolder {
   public:
    explicit Job(FakeController* owner) : owner_(owner) {}
    ~Job() override;
    FakeController* owner_;
  };

  void Record(Issued issued);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Issued> issued_;
  std::set<Job*> jobs_;  // not yet deleted by the server
};

// The server with its session attached to a controller without a connection, as a successful
// login leaves it; and the status changes it signals.
class TestServer : public TVXServer {
 public:
  explicit TestServer(talk_base::Thread* thread);

  // Application thread.
  void Attach(PMPlaybackController* pbc, const std::string& ownName);
  // Application thread (or when it is idle).
  void TakeChanges();
  Changes connect() { return Get(connect_); }
  Changes feature() { return Get(feature_); }
  Changes mode() { return Get(mode_); }
  Changes full_screen() { return Get(full_screen_); }
  // Any thread: waits until the feature status is |status| (as signalled).
  bool WaitFeature(int status);
  bool WaitConnect(int status);
  bool WaitMode(int mode);
  bool isAdm() { return m_bIsAdm; }
  void* pending() { return m_pPendingFeature; }
  void SetConfCtrlDisabled(bool disabled) { m_bConfCtrlDisabled = disabled; }
  // Application thread: exchanges the session's controller with |*pbc|.
  void SwapSession(PMPlaybackController** pbc);
  // Application thread (or when it is idle).
  std::map<std::string, TVXJoiner*> joiners();
  TVXJoiner* self_joiner() { return m_pSelfJoiner; }

  // Runs in the status slot during the change to |status|.
  std::function<void(int)> on_feature_change;

 private:
  Changes Get(const Changes& changes);
  void Add(Changes* changes, int* last, int old, int now);
  void OnConnect(void*, int old, int now);
  void OnFeature(void*, int old, int now);
  void OnMode(void*, int old, int now);
  void OnFullScreen(void*, int old, int now);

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
  ServerEnvironment();
  ~ServerEnvironment();

  // Destroys the server (on the application thread) before the environment ends.
  void ResetServer();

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

#endif  // TESTS_SUPPORT_SESSION_MODEL_TVXTESTSUPPORT_H_
