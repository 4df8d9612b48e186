/*
 * Checks two thread helpers against the system: getTimestamp against the wall clock in
 * milliseconds, and PMGetCurrentThreadID against pthread_self and against the value seen on
 * another thread.
 */
#include "common/PMThreadUtils.h"

#include <pthread.h>
#include <sys/time.h>

#include <cstdint>
#include <thread>

#include "gtest/gtest.h"

namespace pm_thread_utils_test {

// Wall-clock milliseconds cut to 32 bits; the seconds are widened to 64 bits first, so multiplying
// by 1000 cannot overflow before the cast.
uint32_t WallMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + tv.tv_usec / 1000);
}

TEST(PMThreadUtilsTest, TimestampIsWallClockMillisecondsModulo2To32) {
  uint32_t before = WallMs();
  // The stamp is taken between two clock reads, so its offset from before must lie within their
  // span, even across a 32-bit wrap.
  uint32_t stamp = getTimestamp();
  uint32_t after = WallMs();
  // Unsigned differences, as the users of the stamps take them.
  EXPECT_LE(stamp - before, after - before);
}

TEST(PMThreadUtilsTest, ThreadIdIsTheCallersPosixIdentity) {
  int32_t mine = PMGetCurrentThreadID();
  EXPECT_EQ(mine, PMGetCurrentThreadID());
  pthread_t self = pthread_self();
  EXPECT_EQ(static_cast<uint32_t>(static_cast<uintptr_t>(self)), static_cast<uint32_t>(mine));
  int32_t other = 0;
  std::thread t([&] { other = PMGetCurrentThreadID(); });
  t.join();
  EXPECT_NE(mine, other);
}

}  // namespace pm_thread_utils_test
