// The flasher tests' thread seam: a routine its starter waits for with a bound (a library call)
// comes to run on the starter's thread, one its starter goes on from (a sequence worker) runs on
// a pool thread beside it, and a routine kept back for its starter still runs when someone else
// waits for it or its handle is closed.
#include "tests/support/update-tool/ReusedThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/time/WaitUntil.h"

namespace sim {
namespace reused_threads_test {

// What the routines below saw, for the test's thread to look at.
struct Seen {
  std::mutex lock;  // guards the members below
  std::condition_variable changed;
  bool go = false;
  int runs = 0;
  std::thread::id thread;
};
Seen* g_seen = nullptr;

// A library call's shape: notes its thread and returns at once.
unsigned Call(void*) {
  std::lock_guard<std::mutex> hold(g_seen->lock);
  ++g_seen->runs;
  g_seen->thread = std::this_thread::get_id();
  g_seen->changed.notify_all();
  return 7;
}

// A worker's shape: runs until its starter, which does not wait for it, says go (bounded, so a
// seam that ran it on the starter's thread fails instead of hanging).
unsigned Worker(void*) {
  std::unique_lock<std::mutex> hold(g_seen->lock);
  const bool went =
      g_seen->changed.wait_for(hold, std::chrono::seconds(20), [] { return g_seen->go; });
  g_seen->thread = std::this_thread::get_id();
  return went ? 1 : 0;
}

class ReusedThreadsTest : public ::testing::Test {
 protected:
  ReusedThreadsTest() { g_seen = &seen_; }
  ~ReusedThreadsTest() override { g_seen = nullptr; }
  std::thread::id Thread() {
    std::lock_guard<std::mutex> hold(seen_.lock);
    return seen_.thread;
  }
  int Runs() {
    std::lock_guard<std::mutex> hold(seen_.lock);
    return seen_.runs;
  }

  Seen seen_;  // outlives the pool: its threads are joined first
  ReusedThreads threads_;
  const w32::ThreadCalls& seam_ = w32::ThreadSeam().Current();
};

TEST_F(ReusedThreadsTest, StarterWaitingWithABoundRunsTheCallItself) {
  for (int i = 0; i < 3; ++i) {
    HANDLE h = seam_.Start(&Call, nullptr);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(WAIT_OBJECT_0, seam_.Wait(h, 10000));
    DWORD code = 0;
    EXPECT_TRUE(seam_.ExitCode(h, &code));
    EXPECT_EQ(7u, code);
    EXPECT_TRUE(seam_.Close(h));
    if (i > 0) {  // the first start went to the pool, before the pool knew the routine
      EXPECT_EQ(std::this_thread::get_id(), Thread()) << i;
    }
  }
  EXPECT_EQ(3, Runs());
  EXPECT_LE(threads_.ThreadsMade(), 1);
}

TEST_F(ReusedThreadsTest, WorkerItsStarterGoesOnFromRunsBesideIt) {
  HANDLE h = seam_.Start(&Worker, nullptr);
  ASSERT_NE(nullptr, h);
  {
    std::lock_guard<std::mutex> hold(seen_.lock);
    seen_.go = true;
    seen_.changed.notify_all();
  }
  ASSERT_EQ(WAIT_OBJECT_0, seam_.Wait(h, INFINITE));  // a join: never run by the joiner
  DWORD code = 0;
  EXPECT_TRUE(seam_.ExitCode(h, &code));
  EXPECT_EQ(1u, code) << "the worker ran only once its starter went on";
  EXPECT_NE(std::this_thread::get_id(), Thread());
  seam_.Close(h);
}

TEST_F(ReusedThreadsTest, KeptBackCallRunsWhenAnotherThreadWaitsOrItsHandleCloses) {
  HANDLE first = seam_.Start(&Call, nullptr);  // the pool learns that its starter waits
  ASSERT_EQ(WAIT_OBJECT_0, seam_.Wait(first, 10000));
  seam_.Close(first);

  HANDLE h = seam_.Start(&Call, nullptr);
  DWORD result = 0;
  std::thread other([&] { result = seam_.Wait(h, 10000); });
  other.join();
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), result);
  EXPECT_NE(std::this_thread::get_id(), Thread());
  EXPECT_EQ(2, Runs());
  seam_.Close(h);

  seam_.Close(seam_.Start(&Call, nullptr));  // nobody waits: the pool runs it
  EXPECT_TRUE(pmtest::WaitUntil([this] { return Runs() == 3; }, 10000));
}

}  // namespace reused_threads_test
}  // namespace sim
