/*
 * AppThread wraps a message-queue thread: Run sends a function and blocks until it has run, while
 * Begin posts one and sets done_ when it returns. FakeController appends every accepted command
 * and job to issued_ under its mutex and notifies changed_, so the test's thread can wait for the
 * n-th call and answer it through its handler. TestServer routes the server's status signals into
 * per-kind change lists and last values guarded by its own mutex. ServerEnvironment creates and
 * destroys the facade and the server on the application thread through Run.
 */
#include "tests/support/session-model/TVXTestSupport.h"

#include <chrono>

namespace tvxtest {

// A manual-reset event that starts unset; Begin resets it before each post.
AppThread::AppThread() : done_(true, false) {
  thread_.Start();
}

AppThread::~AppThread() {
  thread_.Stop();
}

// Send blocks the caller until OnMessage has run |work| on the thread.
void AppThread::Run(std::function<void()> work) {
  thread_.Send(this, kRun, new MessageArg1<std::function<void()>>(std::move(work)));
}

void AppThread::Begin(std::function<void()> work) {
  // Resetting before posting keeps a Wait from seeing the signal of an earlier Begin.
  done_.Reset();
  thread_.Post(this, kBegin, new MessageArg1<std::function<void()>>(std::move(work)));
}

bool AppThread::Wait(int ms) {
  return done_.Wait(ms);
}

void AppThread::OnMessage(talk_base::Message* msg) {
  // Takes ownership of the argument that Run or Begin allocated, so it is freed once |work| has
  // run.
  std::unique_ptr<MessageArg1<std::function<void()>>> data(
      static_cast<MessageArg1<std::function<void()>>*>(msg->pdata));
  data->arg1();
  // Only Begin's messages set done_; Run's caller is already blocked in Send until this returns.
  if (msg->message_id == kBegin)
    done_.Set();
}

FakeController::~FakeController() {
  std::set<Job*> jobs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The jobs are swapped out under the lock and deleted after it is released: each Job's
    // destructor locks owner_->mutex_, and clearing owner_ first makes it skip this controller
    // altogether.
    jobs.swap(jobs_);
  }
  for (Job* job : jobs) {
    job->owner_ = nullptr;
    delete job;
  }
}

void FakeController::AnswerCommands() {
  std::vector<Issued> commands;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Handlers are copied and cleared under the lock, then called without it, so each command is
    // answered at most once even if this runs again.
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
    // Each reply is named "<name>Return" and carries ErrorCode 0.
    command.command_handler->OnCommand(command.name + "Return", &result, nullptr);
  }
}

void FakeController::OnMessage(talk_base::Message* msg) {
  // Posted messages are only freed; nothing else happens with them.
  delete msg->pdata;
}

bool FakeController::Command(const std::string& name,
                             PMDictionary& args,
                             PMCommandHandler* handler) {
  // A refused command is not recorded, so count() and WaitIssued do not see it.
  if (!accept_commands)
    return false;
  Record({name, args, nullptr, handler});
  return true;
}

PMJob* FakeController::IssueJob2Peer(const std::string& name,
                                     PMDictionary& args,
                                     PMJobEventHandler* handler) {
  if (!accept_jobs)
    return nullptr;
  // The job stays in jobs_ until the server deletes it; the destructor deletes whatever is left.
  Job* job = new Job(this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.insert(job);
  }
  Record({name, args, handler, nullptr});
  return job;
}

FakeController::Issued FakeController::WaitIssued(size_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Times out after kWaitMs without failing; on timeout an empty record with null handlers is
  // returned. Example: after three calls WaitIssued(2) returns the third at once and WaitIssued(3)
  // waits.
  changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return issued_.size() > n; });
  return n < issued_.size() ? issued_[n] : Issued{"", PMDictionary(), nullptr, nullptr};
}

size_t FakeController::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return issued_.size();
}

void FakeController::AnswerJob(size_t n, int code) {
  Issued job = WaitIssued(n);
  // ASSERT_NE returns from this void function on failure, so a missing job or a command ends the
  // call here without any event.
  ASSERT_NE(nullptr, job.job_handler) << "no job " << n;
  PMDictionary values;
  values["ErrorCode"] = PMObj(code);
  job.job_handler->OnJobEvent(job.name, &values, nullptr);
}

FakeController::Job::~Job() {
  // owner_ is null while the controller's destructor deletes the job, and the erase is then
  // skipped.
  if (owner_) {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    owner_->jobs_.erase(this);
  }
}

void FakeController::Record(Issued issued) {
  std::lock_guard<std::mutex> lock(mutex_);
  issued_.push_back(std::move(issued));
  // notify_all wakes every WaitIssued, whatever index each one waits for.
  changed_.notify_all();
}

TestServer::TestServer(talk_base::Thread* thread) : TVXServer("", thread) {
  SignalConnectStatusChanged.connect(this, &TestServer::OnConnect);
  SignalFeatureStatusChanged.connect(this, &TestServer::OnFeature);
  SignalControlModeChanged.connect(this, &TestServer::OnMode);
  SignalFullScreenStatusChanged.connect(this, &TestServer::OnFullScreen);
}

void TestServer::Attach(PMPlaybackController* pbc, const std::string& ownName) {
  m_pPBC = pbc;
  m_pSessionPBC = pbc;
  pbc->SetGUIDelegate(this);
  m_CurrentLoginRecord.LocalName = ownName;
  RegisterSessionCommands(true);
  // Sets feature 5 and connect 0; TakeChanges then empties the lists these settings may have
  // filled, but leaves the last values as they are.
  setFeatureStatus(5);
  setConnectStatus(0);
  TakeChanges();
}

void TestServer::TakeChanges() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The last_* values stay, and WaitFeature, WaitConnect and WaitMode still compare against them.
  connect_.clear();
  feature_.clear();
  mode_.clear();
  full_screen_.clear();
}

bool TestServer::WaitFeature(int status) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                           [&] { return last_feature_ == status; });
}

bool TestServer::WaitConnect(int status) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Unlike WaitFeature and WaitMode this also searches the history, so a status reached earlier
  // counts until TakeChanges clears it.
  return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
    // Reached, even when a later change has already moved it on.
    for (const auto& change : connect_)
      if (change.second == status)
        return true;
    return last_connect_ == status;
  });
}

bool TestServer::WaitMode(int mode) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                           [&] { return last_mode_ == mode; });
}

void TestServer::SwapSession(PMPlaybackController** pbc) {
  // Calling it again with the same pointer puts the earlier controller back.
  std::swap(m_pPBC, *pbc);
}

std::map<std::string, TVXJoiner*> TestServer::joiners() {
  // Returns the map by value, so the caller's copy does not follow later changes to the server's
  // map.
  return m_mapJoiners;
}

Changes TestServer::Get(const Changes& changes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copies under the lock, so a reader never sees a list that a signalling thread is appending to.
  return changes;
}

void TestServer::Add(Changes* changes, int* last, int old, int now) {
  std::lock_guard<std::mutex> lock(mutex_);
  changes->push_back({old, now});
  // OnFullScreen passes null here, since nothing waits on a last full-screen value.
  if (last)
    *last = now;
  changed_.notify_all();
}

void TestServer::OnConnect(void*, int old, int now) {
  Add(&connect_, &last_connect_, old, now);
}

void TestServer::OnFeature(void*, int old, int now) {
  Add(&feature_, &last_feature_, old, now);
  // Runs after Add has released the lock, so the hook may call the getters or the Wait functions
  // without deadlock.
  if (on_feature_change)
    on_feature_change(now);
}

void TestServer::OnMode(void*, int old, int now) {
  Add(&mode_, &last_mode_, old, now);
}

void TestServer::OnFullScreen(void*, int old, int now) {
  Add(&full_screen_, nullptr, old, now);
}

ServerEnvironment::ServerEnvironment() {
  // Run blocks, so both objects exist when the constructor returns; player_log_ is built before
  // app_ and so is still alive when the facade is made and destroyed.
  app_.Run([this] {
    system_.reset(new PMSystem(player_log_.path(), app_.thread()));
    server_.reset(new TestServer(app_.thread()));
  });
}

ServerEnvironment::~ServerEnvironment() {
  // The server goes before the facade, both on the application thread while it still runs; app_
  // itself is destroyed after this body.
  app_.Run([this] {
    server_.reset();
    system_.reset();
  });
}

void ServerEnvironment::ResetServer() {
  // Once this returns server() is null, and the destructor's reset then has nothing to destroy.
  app_.Run([this] { server_.reset(); });
}

}  // namespace tvxtest
