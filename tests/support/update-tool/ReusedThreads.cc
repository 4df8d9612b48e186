#include "tests/support/update-tool/ReusedThreads.h"

#include <atomic>
#include <chrono>
#include <system_error>

namespace sim {

namespace {
std::atomic<ReusedThreads*> g_pool{nullptr};
}  // namespace

// One started routine. The handle is the job; `self` is the handle's reference, dropped by
// Close, so the job lives until both the handle is closed and the routine has ended.
struct ReusedThreads::Job {
  unsigned (*routine)(void*) = nullptr;
  void* arg = nullptr;
  std::mutex lock;  // guards the members below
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
    const DWORD code = job->routine(job->arg);
    {
      std::lock_guard<std::mutex> done(job->lock);
      job->code = code;
      job->ended = true;
      job->ended_cv.notify_all();
    }
    job.reset();
    hold.lock();
  }
}

HANDLE ReusedThreads::Start(unsigned (*routine)(void*), void* arg) {
  ReusedThreads* pool = g_pool.load();
  auto job = std::make_shared<Job>();
  job->routine = routine;
  job->arg = arg;
  job->self = job;
  std::lock_guard<std::mutex> hold(pool->lock_);
  pool->jobs_.push_back(job);
  // Every waiting job needs an idle thread; an idle one that has not woken yet still counts.
  if (pool->idle_ < static_cast<int>(pool->jobs_.size())) {
    try {
      pool->threads_.emplace_back([pool] { pool->Loop(); });
    } catch (const std::system_error&) {
      pool->jobs_.pop_back();
      job->self.reset();
      return nullptr;
    }
  }
  pool->changed_.notify_one();
  return job.get();
}

DWORD ReusedThreads::Wait(HANDLE handle, DWORD ms) {
  if (!handle)
    return WAIT_FAILED;
  Job* job = static_cast<Job*>(handle);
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
  std::shared_ptr<Job> last;
  {
    std::lock_guard<std::mutex> hold(job->lock);
    last.swap(job->self);  // freed here or by the pool's thread, whichever lets go last
  }
  return TRUE;
}

}  // namespace sim
