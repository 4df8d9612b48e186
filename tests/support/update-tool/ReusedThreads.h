// A thread seam for tests whose threads are kept and reused: Start hands the routine to an idle
// thread of a pool, or to a new one when none is idle. The device library starts a thread for
// every call (its front API), and a test that makes thousands of calls pays for thousands of
// thread starts; under wine each costs some 20 ms on a busy machine, a handoff to a waiting
// thread well under 1 ms. The contract is the seam's (Win32Seams.h): Wait blocks for at most `ms`
// and gives WAIT_OBJECT_0 once the routine returned, ExitCode gives its result then, Close drops
// the handle while the routine may still run.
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
  static HANDLE Start(unsigned (*routine)(void*), void* arg);
  static DWORD Wait(HANDLE handle, DWORD ms);
  static BOOL ExitCode(HANDLE handle, DWORD* code);
  static BOOL Close(HANDLE handle);
  void Loop();

  mutable std::mutex lock_;  // guards every member below
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Job>> jobs_;
  int idle_ = 0;
  bool quit_ = false;
  std::vector<std::thread> threads_;

  w32::ThreadCalls table_;
  const w32::ThreadCalls* old_;
};

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_REUSEDTHREADS_H_
