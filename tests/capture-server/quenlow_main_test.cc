// The program as a child process on this PC's stand-ins, in a temporary device tree: signals,
// start-up failures and the shutdown.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/LoopbackUdp.h"
#include "tests/support/TempRoot.h"

namespace {

constexpr int kWaitMs = 20000;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The child with its standard output on a pipe.
class Child {
 public:
  // |commandPort| 0: the program binds a free one.
  explicit Child(uint16_t commandPort) {
    std::vector<std::string> argv;
    std::istringstream words(getenv("PM_TEST_EMULATOR") ? getenv("PM_TEST_EMULATOR") : "");
    for (std::string word; words >> word;)
      argv.push_back(word);
    argv.push_back(QUENLOW_PATH);
    std::vector<char*> args;
    for (std::string& arg : argv)
      args.push_back(&arg[0]);
    args.push_back(nullptr);
    const std::string port = std::to_string(commandPort);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      setenv("PM_QUENLOW_COMMAND_PORT", port.c_str(), 1);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
      close(out_);
  }

  bool started() const { return pid_ > 0 && out_ >= 0; }
  void Signal(int signal) { kill(pid_, signal); }

  // Reads the output until it holds |text| or |ms| passed; whether it does.
  bool WaitOutput(const std::string& text, int ms = kWaitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count())))
        return false;
    }
    return true;
  }

  // Reads the output to its end and reaps the child: its exit status, or -1 when it did not end
  // within |ms| or ended by a signal.
  int Wait(int ms = kWaitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return -1;
      if (!ReadSome(static_cast<int>(left.count())))
        break;
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_)
      return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& output() const { return output_; }

 private:
  // False at the end of the output or on time-out.
  bool ReadSome(int ms) {
    pollfd pfd = {out_, POLLIN, 0};
    if (poll(&pfd, 1, ms) != 1)
      return false;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof(buffer));
    if (n <= 0)
      return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string output_;
};

size_t Occurrences(const std::string& all, const std::string& text) {
  size_t count = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
    ++count;
  return count;
}

const char kServing[] = "RureClient::UDPServer*********** IN\n";
const char kTerminating[] =
    "aborting...\nOstrevia Vantrel Server terminating due to signal 15 ...\n";

class QuenlowProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.Write("/dev/hidg0", ""));
    ASSERT_TRUE(root_.Write("/proc/mpp_service/rkvenc/clk_core", ""));
  }
  pmtest::TempRoot root_;
};

TEST_F(QuenlowProgramTest, SigtermEndsTheProgramOnceAndSecondSigtermPrintsNothing) {
  Child child(0);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitOutput(kServing));
  child.Signal(SIGTERM);
  ASSERT_TRUE(child.WaitOutput(kTerminating));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Occurrences(child.output(), "aborting..."), 1u) << child.output();
  EXPECT_EQ(Occurrences(child.output(), "terminating"), 1u);
  EXPECT_NE(child.output().find("RureClient::UDPServer  ***************OUT \n"), std::string::npos);
  EXPECT_NE(child.output().find("main out\n"), std::string::npos);
  EXPECT_EQ(child.output().find("has not ended"), std::string::npos) << child.output();
  // The encoder clock was written as a plain file write.
  EXPECT_EQ(ReadFile(root_.root() + "/proc/mpp_service/rkvenc/clk_core"), "600000000");
}

TEST_F(QuenlowProgramTest, SigpipeIsIgnored) {
  Child child(0);
  ASSERT_TRUE(child.WaitOutput(kServing));
  child.Signal(SIGPIPE);
  child.Signal(SIGINT);
  ASSERT_TRUE(child.WaitOutput("terminating due to signal 2 ...\n"));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(child.output().find("Unrecognized signal"), std::string::npos);
}

TEST_F(QuenlowProgramTest, OtherSignalIsReported) {
  Child child(0);
  ASSERT_TRUE(child.WaitOutput(kServing));
  child.Signal(SIGUSR1);
  ASSERT_TRUE(child.WaitOutput("Unrecognized signal " + std::to_string(SIGUSR1) + " arrived\n"));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(QuenlowProgramTest, MissingGadgetNodeEndsWithStatus255) {
  ASSERT_EQ(unlink((root_.root() + "/dev/hidg0").c_str()), 0);
  Child child(0);
  EXPECT_EQ(child.Wait(), 255);
  EXPECT_EQ(child.output(), "open device hidg0 failed.\n");
}

TEST_F(QuenlowProgramTest, CommandPortTakenStillEnds) {
  pmtest::LoopbackUdp holder("0.0.0.0");  // no SO_REUSEADDR: the program's bind fails
  Child child(holder.port());
  ASSERT_TRUE(child.WaitOutput(
      "RureClient::Connect bind local fail errno:" + std::to_string(EADDRINUSE) + "***********\n"));
  child.Signal(SIGTERM);  // may come after the program has begun to end by itself
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_NE(child.output().find("main out\n"), std::string::npos) << child.output();
}

TEST_F(QuenlowProgramTest, MissingEncoderClockIsLoggedAndStartUpGoesOn) {
  ASSERT_EQ(unlink((root_.root() + "/proc/mpp_service/rkvenc/clk_core").c_str()), 0);
  Child child(0);
  ASSERT_TRUE(child.WaitOutput(kServing));
  EXPECT_NE(child.output().find("set encoder clock failed errno:" + std::to_string(ENOENT)),
            std::string::npos);
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
