#include "tests/support/time/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace pmtest {
namespace wait_until_test {

// It sees a state another thread makes, with or without something to pause on; it gives up at the
// bound (and not long before), having asked the condition one last time.
TEST(WaitUntil, SeesTheStateOrGivesUpAtTheBound) {
  std::atomic<bool> flag{false};
  std::thread setter([&] { flag = true; });
  EXPECT_TRUE(WaitUntil([&] { return flag.load(); }, 20000));
  setter.join();

  int pauses = 0;
  int longest = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitUntil([] { return false; }, 50,
                         [&](int ms) {
                           ++pauses;
                           longest = std::max(longest, ms);
                           std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                         }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  // How many pauses fit depends on the machine's load; each asks for kWaitUntilLookMs at most.
  EXPECT_GE(pauses, 1);
  EXPECT_LE(longest, kWaitUntilLookMs);

  int asked = 0;
  EXPECT_TRUE(WaitUntil([&] { return ++asked == 2; }, 0)) << "asked again at the bound";
}

}  // namespace wait_until_test
}  // namespace pmtest
