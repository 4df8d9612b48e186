#include "tests/support/update-tool/ReusedThreads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

namespace sim {

namespace {
std::atomic<ReusedThreads*> g_pool{nullptr};

// Takes `job` out of `queue`: its reference there, or null when it was not there.
template <typename Job>
std::shared_ptr<Job> Remove(std::deque<std::shared_ptr<Job>>& queue, Job* job) {
  auto it = std::find_if(queue.begin(), queue.end(),
                         [job](const std::shared_ptr<Job>& queued) { return queued.get() == job; });
  if (it == queue.end())
    return nullptr;
  std::shared_ptr<Job> taken = std::move(*it);
  queue.erase(it);
  return taken;
}
}  // namespace

// One started routine. The handle is the job; `self` is the handle's reference, dropped by
// Close, so the job lives until both the handle is closed and the routine has ended.
struct ReusedThreads::Job {
  Routine routine = nullptr;
  void* arg = nullptr;
  std::thread::id starter;  // the thread that called Start
  std::mutex lock;          // guards the members below
  std::condition_variable ended_cv;
  bool ended = false;
  DWORD code = 0;
  std::shared_ptr<Job> self;
};

ReusedThreads::ReusedThreads() {
  table_ = {&ReusedThreads::Start, &ReusedThreads::Wait, &ReusedThreads::ExitCode,
            &ReusedThreads::Close};
  g_pool.store(this);
  old_ = w32::ThreadSeam().Install(&table_);
}

ReusedThreads::~ReusedThreads() {
  w32::ThreadSeam().Install(old_);
  {
    std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
    changed_.notify_all();
  }
  for (std::thread& t : threads_)
    t.join();
  g_pool.store(nullptr);
}

int ReusedThreads::ThreadsMade() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(threads_.size());
}

void ReusedThreads::Loop() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    ++idle_;
    changed_.wait(hold, [this] { return quit_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty())
      return;  // quitting
    std::shared_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    hold.unlock();
    Run(job.get());
    job.reset();
    hold.lock();
  }
}

void ReusedThreads::Run(Job* job) {
  const DWORD code = job->routine(job->arg);
  std::lock_guard<std::mutex> done(job->lock);
  job->code = code;
  job->ended = true;
  job->ended_cv.notify_all();
}

void ReusedThreads::DispatchLocked(std::shared_ptr<Job> job) {
  jobs_.push_back(std::move(job));
  // Every waiting job needs an idle thread; an idle one that has not woken yet still counts.
  // When no thread can be made, the pool's threads take the job in turn.
  if (idle_ < static_cast<int>(jobs_.size())) {
    try {
      threads_.emplace_back([this] { Loop(); });
    } catch (const std::system_error&) {
    }
  }
  changed_.notify_one();
}

bool ReusedThreads::TakeForStarter(Job* job) {
  std::lock_guard<std::mutex> hold(lock_);
  waited_.insert(job->routine);
  // The handle's reference keeps the job.
  return Remove(kept_, job) != nullptr || Remove(jobs_, job) != nullptr;
}

void ReusedThreads::Release(Job* job) {
  std::lock_guard<std::mutex> hold(lock_);
  if (std::shared_ptr<Job> kept = Remove(kept_, job))
    DispatchLocked(std::move(kept));
}

HANDLE ReusedThreads::Start(Routine routine, void* arg) {
  ReusedThreads* pool = g_pool.load();
  auto job = std::make_shared<Job>();
  job->routine = routine;
  job->arg = arg;
  job->starter = std::this_thread::get_id();
  job->self = job;
  std::lock_guard<std::mutex> hold(pool->lock_);
  if (pool->waited_.count(routine)) {
    pool->kept_.push_back(job);
    return job.get();
  }
  pool->DispatchLocked(job);
  if (pool->threads_.empty()) {  // no thread could be made
    Remove(pool->jobs_, job.get());
    job->self.reset();
    return nullptr;
  }
  return job.get();
}

DWORD ReusedThreads::Wait(HANDLE handle, DWORD ms) {
  if (!handle)
    return WAIT_FAILED;
  Job* job = static_cast<Job*>(handle);
  if (ReusedThreads* pool = g_pool.load()) {
    if (ms != INFINITE && job->starter == std::this_thread::get_id()) {
      if (pool->TakeForStarter(job)) {
        Run(job);
        return WAIT_OBJECT_0;
      }
    } else {
      pool->Release(job);
    }
  }
  std::unique_lock<std::mutex> hold(job->lock);
  auto ended = [job] { return job->ended; };
  if (ms == INFINITE)
    job->ended_cv.wait(hold, ended);
  else if (!job->ended_cv.wait_for(hold, std::chrono::milliseconds(ms), ended))
    return WAIT_TIMEOUT;
  return WAIT_OBJECT_0;
}

BOOL ReusedThreads::ExitCode(HANDLE handle, DWORD* code) {
  if (!handle || !code)
    return FALSE;
  Job* job = static_cast<Job*>(handle);
  std::lock_guard<std::mutex> hold(job->lock);
  if (!job->ended)
    return FALSE;
  *code = job->code;
  return TRUE;
}

BOOL ReusedThreads::Close(HANDLE handle) {
  if (!handle)
    return FALSE;
  Job* job = static_cast<Job*>(handle);
  if (ReusedThreads* pool = g_pool.load())
    pool->Release(job);  // nobody waits for it now: the pool runs it
  std::shared_ptr<Job> last;
  {
    std::lock_guard<std::mutex> hold(job->lock);
    last.swap(job->self);  // freed here or by the pool's thread, whichever lets go last
  }
  return TRUE;
}

}  // namespace sim
