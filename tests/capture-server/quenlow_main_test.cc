// The program on this PC's stand-ins, in a temporary device tree: as a child process (signals,
// start-up failures and the shutdown), and in this process with its main on a thread of its own
// (the shutdown while a stream's threads are held: how long it takes, and that it leaves no
// thread behind).
#include "capture-server/quenlow_main.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture-server/net_config.h"
#include "capture-server/quenlow_clock.h"
#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/quenlow_threads.h"
#include "capture-server/socket_seam.h"
#include "capture-server/udp_server.h"
#include "capture-server/video_sender.h"
#include "platform/easymedia/easymedia_test_seam.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/LoopbackTcp.h"
#include "tests/support/LoopbackUdp.h"
#include "tests/support/QuenlowLog.h"
#include "tests/support/RecordingRunner.h"
#include "tests/support/TempRoot.h"
#include "tests/support/quenlow/QuenlowMediaSupport.h"
#include "tests/support/time/WaitUntil.h"

namespace quenlow_main_test {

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

// What a SIGTERM may take in all, whatever the threads were doing.
constexpr std::chrono::milliseconds kExitBound(2000);

// Real time, as the program's own clock, that tells the test when a thread begins a pause of
// 5 s or more. Installed for the object's life, before the program's threads start.
class PauseWatchingClock : public quenlow::Clock {
 public:
  PauseWatchingClock() : real_(quenlow::InstallClock(this)) {}
  ~PauseWatchingClock() override { quenlow::InstallClock(real_); }
  PauseWatchingClock(const PauseWatchingClock&) = delete;
  PauseWatchingClock& operator=(const PauseWatchingClock&) = delete;

  int64_t NowUs() override { return real_->NowUs(); }
  void SleepUs(int64_t us) override {
    Note(us);
    real_->SleepUs(us);
  }
  bool WaitUs(int64_t us, int wakeFd) override {
    Note(us);
    return real_->WaitUs(us, wakeFd);
  }

  // Test thread. Blocks up to |ms| until a pause of 5 s or more has begun; whether one has.
  bool WaitForLongPause(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return long_ > 0; });
  }

 private:
  void Note(int64_t us) {
    if (us < 5000000)
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++long_;
    changed_.notify_all();
  }

  quenlow::Clock* const real_;
  std::mutex mutex_;  // guards long_
  std::condition_variable changed_;
  int long_ = 0;
};

// The program's main on a thread of its own, which the signals are sent to (its mask takes them,
// as the process's would); the server is the test, on 127.0.0.1.
class QuenlowInProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.Write("/dev/hidg0", ""));
    ASSERT_TRUE(root_.Write("/proc/mpp_service/rkvenc/clk_core", ""));
    ASSERT_TRUE(root_.Write("/userdata/ipinfo.txt", "127.0.0.1"));
    // No network to join: the Wi-Fi thread ends after reading it.
    ASSERT_TRUE(root_.Write("/userdata/wifiinfo.txt", "none"));
    quenlow::NetConfig config;
    config.commandPort = 0;  // a free one, bound by the command thread
    config.serverCommandPort = server_.port();
    config.videoPorts[0] = video_.port();
    config.audioPort = server_.port();
    quenlow::SetNetConfig(config);
    quenlow::ResetSocketSeam();
    rkmedia_test::Reset();
    // Where only the replay back end is built, the encoders need recorded streams (the 4K one
    // may fail: the program falls back to 1080p) and the audio encoder flow recorded AAC.
    if (!rkmedia_test::HaveEncodeBackend()) {
      std::string error;
      ASSERT_TRUE(quenlowtest::PrepareVideo(rkmedia_test::Backend::kReplay, 0, 2, 30, &error))
          << error;
    }
    // The pipelines are made but hand out nothing: the test queues the frames itself.
    rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kStepped);
    easymedia_test::SetDelivery(rkmedia_test::Delivery::kStepped);
    reset_quenlow_state();
    std::promise<int> result;
    result_ = result.get_future();
    main_ =
        std::thread([result = std::move(result)]() mutable { result.set_value(QuenlowMain()); });
    ASSERT_TRUE(log_.WaitFor("RureClient::UDPServer*********** IN\n", kWaitMs));
    // The bind that follows logs nothing when it works.
    ASSERT_TRUE(pmtest::WaitUntil([] { return command_port_bound() != 0; }, kWaitMs));
  }

  void TearDown() override {
    if (main_.joinable()) {
      if (result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        pthread_kill(main_.native_handle(), SIGTERM);
      main_.join();
    }
    EXPECT_TRUE(quenlow::JoinAllThreads(kWaitMs));
    if (peer_ >= 0)
      close(peer_);
    quenlow::ObserveSends(nullptr);
    quenlow::ResetSocketSeam();
    reset_quenlow_state();
    quenlow::SetNetConfig(quenlow::NetConfig());
    easymedia_test::Reset();
    rkmedia_test::Reset();
  }

  // Starts a stream to the test's video listener and takes the sender's connection, and waits
  // until the stream thread has built the pipelines (which takes the stand-in's encoders a while
  // on a busy machine) and pauses.
  void StartStream() {
    client_.SendTo(command_port_bound(), "streamingcmd:0");
    peer_ = video_.Accept(kWaitMs);
    ASSERT_GE(peer_, 0);
    ASSERT_TRUE(log_.WaitFor("connect success\n", kWaitMs));
    ASSERT_TRUE(log_.WaitFor("To SetAudioHandler flow end 1923\n", kWaitMs)) << log_.All();
  }

  // Queues |length| bytes as the encoder's callback does: a random access point first.
  void QueueFrame(size_t length) {
    uint8_t* data = static_cast<uint8_t*>(calloc(length, 1));
    const uint8_t vps[] = {0, 0, 0, 1, 0x40, 0x01};
    memcpy(data, vps, sizeof(vps));
    {
      std::lock_guard<std::mutex> lock(frame_queue_lock);
      frame_queue.push_back({data, length});
    }
    frame_queue_cond.notify_one();
  }

  // SIGTERM to main; how long main took to return from then (its status in |status|), or
  // kWaitMs when it did not.
  std::chrono::milliseconds Terminate(int* status) {
    const auto start = std::chrono::steady_clock::now();
    pthread_kill(main_.native_handle(), SIGTERM);
    if (result_.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready)
      return std::chrono::milliseconds(kWaitMs);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    *status = result_.get();
    main_.join();
    return took;
  }

  pmtest::TempRoot root_;
  // Nothing is started: the Wi-Fi tools would reach the host's network.
  pmtest::RecordingRunner runner_;
  PauseWatchingClock clock_;
  pmtest::QuenlowLog log_;
  pmtest::LoopbackUdp client_;  // the server's address: 127.0.0.1
  pmtest::LoopbackUdp server_;  // where requests and audio go
  pmtest::LoopbackTcpListener video_;
  int peer_ = -1;
  std::thread main_;
  std::future<int> result_;
};

TEST_F(QuenlowInProcessTest, SigtermEndsItPromptlyWhileTheReceiverHasStoppedReading) {
  // Shared with the sender, which calls the observer until the seam is reset.
  struct Pieces {
    std::atomic<int> count{0};
    std::promise<void> third;
  };
  auto pieces = std::make_shared<Pieces>();
  quenlow::ObserveSends([pieces](int fd, size_t length) {
    if (fd == tcp_stream.sock && length == quenlow::kSendPiece && ++pieces->count == 3)
      pieces->third.set_value();
  });
  StartStream();
  // More than the loopback holds while the receiver reads nothing: the sender blocks in a send.
  QueueFrame(24 << 20);
  ASSERT_EQ(std::future_status::ready,
            pieces->third.get_future().wait_for(std::chrono::milliseconds(kWaitMs)));
  int status = -1;
  EXPECT_LT(Terminate(&status).count(), kExitBound.count()) << log_.All();
  EXPECT_EQ(0, status);
  EXPECT_EQ(1u, log_.Count("main out\n"));
  EXPECT_EQ(std::string::npos, log_.All().find("has not ended")) << log_.All();
  // Ending the process is not the server's failure.
  EXPECT_EQ(0u, log_.Count("device offline and restart streaming\n"));
}

TEST_F(QuenlowInProcessTest, SigtermEndsItPromptlyDuringTheRestartPause) {
  StartStream();
  // A broken pipe more than 4 s after the server's last contact starts the restart, which
  // pauses 5 s at a time until the server answers again.
  last_contact_us = get_time_us() - 5000000;
  quenlow::FailSends(1, EPIPE);
  QueueFrame(1000);
  ASSERT_TRUE(log_.WaitFor("device offline and restart streaming\n", kWaitMs)) << log_.All();
  ASSERT_TRUE(clock_.WaitForLongPause(kWaitMs));
  int status = -1;
  EXPECT_LT(Terminate(&status).count(), kExitBound.count()) << log_.All();
  EXPECT_EQ(0, status);
  EXPECT_EQ(1u, log_.Count("main out\n"));
  EXPECT_EQ(std::string::npos, log_.All().find("has not ended")) << log_.All();
  EXPECT_EQ(0u, log_.Count("send streamming_req\n"));
}

}  // namespace quenlow_main_test
