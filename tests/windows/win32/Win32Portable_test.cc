// The portable Win32 adapters behave as the library relies on Windows to behave: the named
// mutex is owned per thread, recursive, shared by name and waits with a limit; worker threads
// give their exit code and outlive a closed handle. A worker counts among our own threads until
// its routine has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/threadregistry.h"
#include "windows/win32/Win32Seams.h"

namespace win32_portable_test {

const w32::MutexCalls& M() {
  return w32::PortableMutex();
}
const w32::ThreadCalls& T() {
  return w32::PortableThread();
}

TEST(PortableMutexTest, OwnedPerThreadRecursiveAndSharedByName) {
  HANDLE a = M().Create("portable test mutex");
  HANDLE b = M().Create("portable test mutex");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, M().Create("another name"));
  ASSERT_EQ(WAIT_OBJECT_0, M().Wait(a, 0));
  ASSERT_EQ(WAIT_OBJECT_0, M().Wait(b, 0));  // recursive for its owner
  DWORD other = 0;
  std::thread([&] { other = M().Wait(a, 50); }).join();
  EXPECT_EQ(WAIT_TIMEOUT, other);
  EXPECT_TRUE(M().Release(a));
  std::thread([&] { other = M().Wait(a, 0); }).join();
  EXPECT_EQ(WAIT_TIMEOUT, other);  // still held once
  EXPECT_TRUE(M().Release(a));
  EXPECT_FALSE(M().Release(a));  // not owned any more
  std::thread([&] {
    other = M().Wait(a, 0);
    M().Release(a);
  }).join();
  EXPECT_EQ(WAIT_OBJECT_0, other);
  EXPECT_EQ(WAIT_FAILED, M().Wait(nullptr, 0));
}

TEST(PortableMutexTest, WaitEndsAtItsLimitWhileHeldElsewhere) {
  HANDLE m = M().Create("held elsewhere test");
  w32::PortableMutexSetHeldElsewhere("held elsewhere test", true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WAIT_TIMEOUT, M().Wait(m, 100));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  // A wait without a limit goes on once the other process lets go.
  std::atomic<DWORD> got{WAIT_FAILED};
  std::thread waiter([&] {
    got = M().Wait(m, INFINITE);
    M().Release(m);
  });
  w32::PortableMutexSetHeldElsewhere("held elsewhere test", false);
  waiter.join();
  EXPECT_EQ(WAIT_OBJECT_0, got.load());
}

unsigned Add(void* arg) {
  return *static_cast<unsigned*>(arg) + 1;
}

TEST(PortableThreadTest, ExitCodeAfterTheEnd) {
  unsigned arg = 41;
  HANDLE t = T().Start(Add, &arg);
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(WAIT_OBJECT_0, T().Wait(t, INFINITE));
  DWORD code = 0;
  ASSERT_TRUE(T().ExitCode(t, &code));
  EXPECT_EQ(42u, code);
  EXPECT_TRUE(T().Close(t));
}

struct Gate {
  std::atomic<bool> open{false};
  std::atomic<bool> ended{false};
};

unsigned WaitAtGate(void* arg) {
  Gate* g = static_cast<Gate*>(arg);
  while (!g->open.load())
    std::this_thread::yield();
  g->ended = true;
  return 7;
}

TEST(PortableThreadTest, WaitWithALimitAndCloseWhileRunning) {
  Gate gate;
  HANDLE t = T().Start(WaitAtGate, &gate);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(WAIT_TIMEOUT, T().Wait(t, 20));
  DWORD code = 0;
  EXPECT_FALSE(T().ExitCode(t, &code));
  EXPECT_TRUE(T().Close(t));  // the thread goes on alone
  gate.open = true;
  while (!gate.ended.load())
    std::this_thread::yield();
}

// Through the seam's own adapter (the real one in the Windows build): a worker whose end a wait
// has seen no longer counts.
TEST(ThreadSeamTest, AWorkerCountsAmongOurThreadsUntilItsRoutineReturned) {
  const w32::ThreadCalls& threads = w32::ThreadSeam().Current();
  const int before = talk_base::RunningOwnThreads();
  Gate gate;
  HANDLE t = threads.Start(WaitAtGate, &gate);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(before + 1, talk_base::RunningOwnThreads());
  gate.open = true;
  ASSERT_EQ(WAIT_OBJECT_0, threads.Wait(t, INFINITE));
  EXPECT_EQ(before, talk_base::RunningOwnThreads());
  EXPECT_TRUE(threads.Close(t));
}

}  // namespace win32_portable_test
