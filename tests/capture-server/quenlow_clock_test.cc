// The system clock's wait, the one wait of the capture server that a wake descriptor can end:
// it ends when the descriptor turns readable, and never before its time otherwise.
#include "capture-server/quenlow_clock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace quenlow_clock_test {

// Longer than any test waits when the wait is woken.
constexpr int64_t kLongUs = 20LL * 1000000;
constexpr int64_t kShortUs = 30000;

TEST(QuenlowClockTest, SystemWaitEndsOnItsDescriptorOrAtItsTime) {
  enum class Wake { kBefore, kDuring, kNever, kNoDescriptor };
  const struct {
    const char* name;
    Wake wake;
    int64_t us;
    bool woken;
  } cases[] = {
      {"readable before the wait", Wake::kBefore, kLongUs, true},
      {"readable during the wait", Wake::kDuring, kLongUs, true},
      {"never readable", Wake::kNever, kShortUs, false},
      {"no descriptor", Wake::kNoDescriptor, kShortUs, false},
  };
  ASSERT_NE(nullptr, quenlow::GetClock());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int pipe_fds[2];
    ASSERT_EQ(0, pipe2(pipe_fds, O_CLOEXEC));
    const char byte = 1;
    if (c.wake == Wake::kBefore) {
      ASSERT_EQ(1, write(pipe_fds[1], &byte, 1));
    }
    std::thread waker;
    if (c.wake == Wake::kDuring)
      waker = std::thread([&] { EXPECT_EQ(1, write(pipe_fds[1], &byte, 1)); });
    const auto start = std::chrono::steady_clock::now();
    const bool woken =
        quenlow::WaitMs(c.us / 1000, c.wake == Wake::kNoDescriptor ? -1 : pipe_fds[0]);
    const auto took = std::chrono::steady_clock::now() - start;
    if (waker.joinable())
      waker.join();
    EXPECT_EQ(c.woken, woken);
    if (c.woken)
      EXPECT_LT(took, std::chrono::microseconds(kLongUs / 2));
    else
      EXPECT_GE(took, std::chrono::microseconds(c.us));
    close(pipe_fds[0]);
    close(pipe_fds[1]);
  }
}

}  // namespace quenlow_clock_test
