#include "base/threadregistry.h"

#include <gtest/gtest.h>

#include "base/event.h"
#include "base/thread.h"
#include "tests/support/time/WaitUntil.h"

namespace {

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

}  // namespace
