// The real command runner with harmless system programs: argument vectors reach the program as
// given (no shell), exit statuses and signals come back from Wait, a reaped program is never
// signalled; and a test's runner replaces the real one while installed.
#include "common/PMCommandRunner.h"

#include <pthread.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/RecordingRunner.h"

namespace {

TEST(PMCommandRunner, RunsProgramsWithTheirArgumentVectors) {
  const struct {
    const char* name;
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {"success", {"/bin/true"}, 0},
      {"failure", {"/bin/false"}, 1},
      // Arguments arrive verbatim: nothing expands or splits them.
      {"spaces kept", {"/usr/bin/test", "a b", "=", "a b"}, 0},
      {"no shell expansion", {"/usr/bin/test", "$(echo x);*", "=", "$(echo x);*"}, 0},
      {"missing program", {"/nonexistent/program"}, -1},
      {"empty vector", {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, PMCommandRunner::Get()->Run(c.argv));
  }
}

TEST(PMCommandRunner, ASignalEndsTheProgramUntilItIsReaped) {
  std::unique_ptr<PMProcess> process(PMCommandRunner::Get()->Start({"/bin/sleep", "30"}));
  ASSERT_NE(nullptr, process);
  EXPECT_TRUE(process->Signal(SIGKILL));
  EXPECT_EQ(128 + SIGKILL, process->Wait());
  // Reaped: its id may belong to another process by now.
  EXPECT_FALSE(process->Signal(SIGKILL));
}

// The program blocks SIGINT and SIGTERM in every thread; its helpers must not inherit that.
TEST(PMCommandRunner, AProgramStartsWithNoSignalBlocked) {
  sigset_t term, saved;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &term, &saved));
  std::unique_ptr<PMProcess> process(PMCommandRunner::Get()->Start({"/bin/sleep", "30"}));
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_NE(nullptr, process);
  EXPECT_TRUE(process->Signal(SIGTERM));
  EXPECT_EQ(128 + SIGTERM, process->Wait());
}

TEST(PMCommandRunner, AnInstalledRunnerTakesThePlaceOfTheRealOne) {
  PMCommandRunner* real = PMCommandRunner::Get();
  {
    pmtest::RecordingRunner recorder;
    EXPECT_EQ(&recorder, PMCommandRunner::Get());
    std::unique_ptr<PMProcess> process(PMCommandRunner::Get()->Start({"/sbin/reboot", "-f"}));
    ASSERT_NE(nullptr, process);
    EXPECT_EQ(std::vector<std::string>{"/sbin/reboot -f"}, recorder.started());
    EXPECT_TRUE(process->Signal(SIGTERM));
    EXPECT_EQ(128 + SIGTERM, process->Wait());
  }
  EXPECT_EQ(real, PMCommandRunner::Get());
}

}  // namespace
