// The throughput-test server's one-at-a-time life with a recording runner: a server that ends
// by itself is reaped and frees the place for the next; Stop ends only the one started here.
#include "RERireza/PMIperfServer.h"

#include <signal.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/RecordingRunner.h"
#include "tests/support/time/WaitUntil.h"

namespace pm_iperf_server_test {

// The reaper sets no event a test could wait on: polls, within a bound.
bool WaitStopped(PMIperfServer& server) {
  return pmtest::WaitUntil([&server] { return !server.IsRunning(); }, 20000);
}

TEST(PMIperfServer, OneAtATimeReapedWhenItEnds) {
  pmtest::RecordingRunner runner;
  PMIperfServer server;
  EXPECT_FALSE(server.IsRunning());
  EXPECT_FALSE(server.Stop());
  EXPECT_EQ(PMIperfServer::STARTED, server.Start());
  EXPECT_TRUE(server.IsRunning());
  EXPECT_EQ(PMIperfServer::ALREADY_RUNNING, server.Start());
  EXPECT_EQ(1u, runner.started().size());

  // It ends by itself: reaped, and the next start runs a new one.
  runner.End(0, 1);
  ASSERT_TRUE(runner.WaitReaped(0));
  ASSERT_TRUE(WaitStopped(server));
  EXPECT_TRUE(runner.signals(0).empty());
  EXPECT_EQ(PMIperfServer::STARTED, server.Start());
  EXPECT_EQ(2u, runner.started().size());

  EXPECT_TRUE(server.Stop());
  EXPECT_EQ(std::vector<int>{SIGKILL}, runner.signals(1));
  EXPECT_EQ(0u, runner.unreaped());
  EXPECT_FALSE(server.IsRunning());
}

TEST(PMIperfServer, StartsAndStopsFromManyThreads) {
  pmtest::RecordingRunner runner;
  {
    PMIperfServer server;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&server, t] {
        for (int i = 0; i < 50; ++i) {
          if ((i + t) % 2)
            server.Start();
          else
            server.Stop();
        }
      });
    }
    for (std::thread& thread : threads)
      thread.join();
  }
  // Every server started was ended and reaped, and never two at once.
  EXPECT_EQ(0u, runner.unreaped());
  EXPECT_EQ(1u, runner.max_running());
  for (size_t n = 0; n < runner.started().size(); ++n)
    EXPECT_LE(runner.signals(n).size(), 1u);
}

}  // namespace pm_iperf_server_test
