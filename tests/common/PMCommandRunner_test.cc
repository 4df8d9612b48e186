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

namespace pm_command_runner_test {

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

TEST(PMCommandRunner, CapturesStandardOutputUpToTheLimit) {
  const struct {
    const char* name;
    std::vector<std::string> argv;
    size_t limit;
    const char* output;
    int status;
  } cases[] = {
      {"whole output", {"/bin/echo", "-n", "abc def"}, 64, "abc def", 0},
      {"status kept", {"/bin/sh", "-c", "printf x; exit 3"}, 64, "x", 3},
      {"cut at the limit", {"/bin/echo", "-n", "0123456789"}, 4, "0123", 0},
      // A writer that goes on past the limit ends on the closed pipe instead of filling memory.
      {"endless writer", {"/usr/bin/yes"}, 10, "y\ny\ny\ny\ny\n", 128 + SIGPIPE},
      {"missing program", {"/nonexistent/program"}, 64, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output = "stale";
    EXPECT_EQ(c.status, PMCommandRunner::Get()->Capture(c.argv, c.limit, &output));
    EXPECT_EQ(c.output, output);
  }
}

TEST(PMCommandRunner, RecordingRunnerGivesScriptedOutput) {
  pmtest::RecordingRunner recorder;
  recorder.ScriptOutput("/bin/busybox", "0123456789abcdef  /data/x\n", 0);
  recorder.ScriptOutput("/bin/false", "", 1);
  std::string output;
  EXPECT_EQ(0, PMCommandRunner::Get()->Capture({"/bin/busybox", "md5sum", "/data/x"}, 8, &output));
  EXPECT_EQ("01234567", output);
  EXPECT_EQ(1, PMCommandRunner::Get()->Capture({"/bin/false"}, 8, &output));
  EXPECT_EQ(0, PMCommandRunner::Get()->Capture({"/bin/unscripted"}, 8, &output));
  EXPECT_EQ("", output);
  EXPECT_EQ(
      (std::vector<std::string>{"/bin/busybox md5sum /data/x", "/bin/false", "/bin/unscripted"}),
      recorder.started());
  recorder.end_at_once = true;
  EXPECT_EQ(0, PMCommandRunner::Get()->Run({"/sbin/reboot"}));
}

}  // namespace pm_command_runner_test
