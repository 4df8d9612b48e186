#include "base/threadregistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/event.h"
#include "base/thread.h"
#include "tests/support/time/WaitUntil.h"

namespace threadregistry_test {

const int kWaitMs = 20000;

// A thread of ours counts from its start until after its join, whichever way it is joined; a
// released one, which nobody joins, until its body has returned.
TEST(ThreadRegistry, AThreadCountsFromItsStartUntilItsJoinOrItsEnd) {
  struct Case {
    const char* name;
    // Ends |thread| (started, running its message loop) the way the case says.
    void (*end)(talk_base::Thread* thread);
    bool joined;  // false: the count drops on the thread itself, later
  } cases[] = {
      {"Stop",
       [](talk_base::Thread* t) {
         t->Stop();
         delete t;
       },
       true},
      {"destroyed", [](talk_base::Thread* t) { delete t; }, true},
      {"quit, then started again and stopped",
       [](talk_base::Thread* t) {
         t->Quit();
         t->Join();
         ASSERT_TRUE(t->Start());
         t->Stop();
         delete t;
       },
       true},
      {"released while running",
       [](talk_base::Thread* t) {
         t->Release();
         t->Quit();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = talk_base::RunningOwnThreads();
    talk_base::Thread* thread = new talk_base::Thread();
    EXPECT_EQ(before, talk_base::RunningOwnThreads()) << "made, not started";
    ASSERT_TRUE(thread->Start());
    EXPECT_EQ(before + 1, talk_base::RunningOwnThreads());
    c.end(thread);
    if (c.joined) {
      EXPECT_EQ(before, talk_base::RunningOwnThreads());
    } else {
      EXPECT_TRUE(
          pmtest::WaitUntil([&] { return talk_base::RunningOwnThreads() == before; }, kWaitMs));
    }
  }
}

// A thread that wraps the caller is not one we started: it is not counted.
TEST(ThreadRegistry, AWrappedThreadIsNotCounted) {
  const int before = talk_base::RunningOwnThreads();
  talk_base::Thread wrapper;
  ASSERT_TRUE(wrapper.WrapCurrent());
  EXPECT_EQ(before, talk_base::RunningOwnThreads());
  wrapper.UnwrapCurrent();
  EXPECT_EQ(before, talk_base::RunningOwnThreads());
}

// Starts and ends from many threads at once: every one is counted, none is lost. Each starter
// starts its threads, all wait until every starter is done, then each stops its own.
TEST(ThreadRegistry, CountsEveryThreadOfStartsAndStopsAtTheSameTime) {
  const int kStarters = 8;
  const int kEach = 8;
  const int before = talk_base::RunningOwnThreads();
  talk_base::Event started(true, false);
  talk_base::Event stop(true, false);
  std::atomic<int> ready{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> starters;
  for (int i = 0; i < kStarters; ++i) {
    starters.emplace_back([&] {
      std::vector<std::unique_ptr<talk_base::Thread>> mine;
      for (int j = 0; j < kEach; ++j) {
        mine.emplace_back(new talk_base::Thread());
        failed += mine.back()->Start() ? 0 : 1;
      }
      if (++ready == kStarters)
        started.Set();
      stop.Wait(talk_base::kForever);
      for (auto& thread : mine)
        thread->Stop();
    });
  }
  EXPECT_TRUE(started.Wait(kWaitMs));
  EXPECT_EQ(0, failed.load());
  EXPECT_EQ(before + kStarters * kEach, talk_base::RunningOwnThreads());
  stop.Set();
  for (std::thread& starter : starters)
    starter.join();
  EXPECT_EQ(before, talk_base::RunningOwnThreads());
}

}  // namespace threadregistry_test
