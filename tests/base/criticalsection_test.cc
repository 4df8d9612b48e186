/*
 * Checks that a CriticalSection lets its holding thread enter again with TryEnter, while TryEnter
 * from other threads fails until the owner has matched each Enter and successful TryEnter with a
 * Leave.
 */
#include "base/criticalsection.h"

#include <thread>

#include <gtest/gtest.h>

namespace talk_base {
namespace criticalsection_test {

TEST(CriticalSectionTest, RecursiveForOwnerExclusiveForOthers) {
  CriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());  // same thread enters again
  bool other_got_it = true;
  std::thread([&] { other_got_it = cs.TryEnter(); }).join();
  EXPECT_FALSE(other_got_it);
  cs.Leave();
  // After one Leave, the owner still holds the lock through its nested TryEnter.
  std::thread([&] { other_got_it = cs.TryEnter(); }).join();
  EXPECT_FALSE(other_got_it);  // still held once
  cs.Leave();
  std::thread([&] {
    other_got_it = cs.TryEnter();
    if (other_got_it)
      cs.Leave();
  }).join();
  EXPECT_TRUE(other_got_it);
}

}  // namespace criticalsection_test
}  // namespace talk_base
