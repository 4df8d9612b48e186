// The thread registry: a thread is tracked (and counted among our own threads) until its body has
// returned and what the body captured is gone; the waits for a thread that has not ended keep
// their bounds, and the shutdown lets such a thread go by name. (That an ended thread gives its
// stack back is tested where the threads of a stream and of a press come and go: the command and
// button tests.)
#include "capture-server/quenlow_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "base/threadregistry.h"
#include "tests/support/QuenlowLog.h"
#include "tests/support/time/WaitUntil.h"

namespace quenlow_threads_test {

constexpr int kWaitMs = 10000;
// Long enough to show that a wait returns at its bound rather than at once.
constexpr int kBoundMs = 50;

TEST(QuenlowThreadsTest, AThreadThatHasNotEndedHoldsEachWaitOnlyForItsBound) {
  pmtest::QuenlowLog log;
  // Shared with the thread, which may outlive this test once it has been let go.
  auto release = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> go = release->get_future().share();
  std::future<void> done = ended->get_future();
  const int before = talk_base::RunningOwnThreads();
  const quenlow::ThreadId id = quenlow::StartThread("HeldThread", [go, ended] {
    go.wait();
    ended->set_value();
  });
  ASSERT_NE(0u, id);
  EXPECT_TRUE(quenlow::ThreadRunning(id));
  EXPECT_EQ(1u, quenlow::RunningThreads("HeldThread"));
  EXPECT_EQ(0u, quenlow::RunningThreads("OtherThread"));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(quenlow::JoinThread(id, kBoundMs));
  EXPECT_FALSE(quenlow::JoinAllThreads(kBoundMs, "HeldThread"));
  EXPECT_FALSE(quenlow::JoinAllThreads(kBoundMs));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3 * kBoundMs));
  EXPECT_TRUE(quenlow::JoinAllThreads(kBoundMs, "OtherThread"));
  EXPECT_TRUE(quenlow::ThreadRunning(id));

  EXPECT_EQ(1u, quenlow::AbandonRunningThreads());
  EXPECT_EQ(1u, log.Count("thread HeldThread has not ended, left to the process exit\n"));
  EXPECT_FALSE(quenlow::ThreadRunning(id));
  EXPECT_EQ(0u, quenlow::RunningThreads());
  EXPECT_TRUE(quenlow::JoinThread(id, 0));

  // Let go, it still ends by itself.
  release->set_value();
  EXPECT_EQ(std::future_status::ready, done.wait_for(std::chrono::milliseconds(kWaitMs)));
  EXPECT_EQ(0u, quenlow::AbandonRunningThreads());
  // A thread nobody joins stops counting only after its body has returned, a moment after it
  // said it was done: the next test counts from a quiet start.
  EXPECT_TRUE(pmtest::WaitUntil([&] { return talk_base::RunningOwnThreads() == before; }, kWaitMs));
}

TEST(QuenlowThreadsTest, AThreadEndsOnceWhatItsBodyCapturedIsGone) {
  auto captured = std::make_shared<int>(7);
  std::weak_ptr<int> watch = captured;
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> go = release->get_future().share();
  const int before = talk_base::RunningOwnThreads();
  const quenlow::ThreadId id = quenlow::StartThread("CapturingThread", [captured, go] {
    go.wait();
    EXPECT_EQ(7, *captured);
  });
  ASSERT_NE(0u, id);
  EXPECT_EQ(before + 1, talk_base::RunningOwnThreads());
  captured.reset();
  EXPECT_FALSE(watch.expired());
  release->set_value();
  ASSERT_TRUE(quenlow::JoinThread(id, kWaitMs));
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(before, talk_base::RunningOwnThreads()) << "it stops counting as it ends";
  EXPECT_FALSE(quenlow::ThreadRunning(id));
  EXPECT_EQ(0u, quenlow::RunningThreads("CapturingThread"));
}

}  // namespace quenlow_threads_test
