// A thread seam for tests whose threads are kept and reused: Start hands the routine to an idle
// thread of a pool, or to a new one when none is idle. The device library starts a thread for
// every call (its front API, and each extension-unit property call) and waits for it at once: a
// test that makes thousands of calls pays for thousands of thread starts (under wine each costs
// some 20 ms on a busy machine, 60 ms with three jobs a core), and a handoff to a pool thread
// still costs two thread wake-ups (several ms each on such a machine).
//
// So a routine that its starter waits for with a bound (as the library waits for its calls) runs
// on the starter's thread, in that Wait: once a routine has been waited for so, later starts of
// it are kept back from the pool for their starter's Wait. Routines whose starter goes on
// without waiting (the sequence's workers, joined without a bound) run on the pool's threads.
// A kept-back routine goes to the pool after all when another thread waits for it, when its
// starter waits without a bound, or when its handle is closed first.
//
// The contract is the seam's (Win32Seams.h): Wait blocks for at most `ms` and gives WAIT_OBJECT_0
// once the routine returned (a Wait that ran the routine itself returns once it has, however
// long that took: these tests' transfers do not hang), ExitCode gives its result then, Close
// drops the handle while the routine may still run.
//
// Installs itself while it lives (one at a time, before the test starts threads through the
// seam). The destructor puts the old table back and joins the pool's threads: every routine
// started must have returned by then, as a test's teardown makes sure. Any thread may call the
// seam.
#ifndef TESTS_SUPPORT_UPDATE_TOOL_REUSEDTHREADS_H_
#define TESTS_SUPPORT_UPDATE_TOOL_REUSEDTHREADS_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "windows/win32/Win32Seams.h"

namespace sim {

class ReusedThreads {
 public:
  ReusedThreads();
  ~ReusedThreads();
  ReusedThreads(const ReusedThreads&) = delete;
  ReusedThreads& operator=(const ReusedThreads&) = delete;

  // Threads made so far (a test's check that they are reused).
  int ThreadsMade() const;

 private:
  struct Job;
  typedef unsigned (*Routine)(void*);
  static HANDLE Start(Routine routine, void* arg);
  static DWORD Wait(HANDLE handle, DWORD ms);
  static BOOL ExitCode(HANDLE handle, DWORD* code);
  static BOOL Close(HANDLE handle);
  static void Run(Job* job);  // the routine, then its end made known
  void Loop();
  // Queues `job` for the pool, with an idle thread for it. lock_ is held.
  void DispatchLocked(std::shared_ptr<Job> job);
  // The starter's bounded Wait: notes the routine as one its starters wait for, and takes `job`
  // back from where it waits to be run (kept back, or queued for the pool); true when no pool
  // thread had taken it.
  bool TakeForStarter(Job* job);
  // Hands a kept-back `job` to the pool; nothing when it is not kept back.
  void Release(Job* job);

  mutable std::mutex lock_;  // guards every member below
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Job>> jobs_;  // queued for the pool's threads
  std::deque<std::shared_ptr<Job>> kept_;  // kept back for their starter's Wait
  std::set<Routine> waited_;               // routines their starters waited for with a bound
  int idle_ = 0;
  bool quit_ = false;
  std::vector<std::thread> threads_;

  w32::ThreadCalls table_;
  const w32::ThreadCalls* old_;
};

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_REUSEDTHREADS_H_
