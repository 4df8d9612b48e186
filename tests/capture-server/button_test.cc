// The button thread over a FIFO in a temporary root, fed with native input_event records, with
// the manual clock, LED files, a fixed MAC and the server's request port on the loopback: press
// scripts, the LED table, the keep-alive and the offline rule.
#include "capture-server/button.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/threadregistry.h"
#include "capture-server/net_config.h"
#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/quenlow_threads.h"
#include "capture-server/server_address.h"
#include "capture-server/stream_control.h"
#include "platform/hidgadget/hid_gadget.h"
#include "tests/support/LoopbackUdp.h"
#include "tests/support/ProcessCounts.h"
#include "tests/support/QuenlowLog.h"
#include "tests/support/TempRoot.h"
#include "tests/support/time/FakeQuenlowClock.h"
#include "tests/support/time/WaitUntil.h"

namespace button_test {

constexpr int kWaitMs = 10000;
constexpr char kMac[] = "02:00:00:AB:CD:EF";
constexpr int64_t kSecond = 1000000;

// The address space is compared across threads that come and go: only their stacks may show.
[[maybe_unused]] const bool kOneMallocArena = pmtest::HoldMallocToOneArena();

using pmtest::WaitUntil;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A gadget whose block fetch holds the pairing thread until the test lets it go (then fails,
// which ends the pairing).
class HeldGadget : public hidgadget::Gadget {
 public:
  hidgadget::WriteResult WriteReport(const uint8_t*, size_t, int) override {
    return hidgadget::WriteResult::kWritten;
  }
  bool PutBlock(const uint8_t (&)[hidgadget::kBlockSize]) override { return true; }
  bool GetBlock(uint8_t (&)[hidgadget::kBlockSize]) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return released_; });
    return false;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;  // guarded by mutex_
};

class ButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_quenlow_state();
    quenlow::NetConfig config;
    config.serverCommandPort = server_.port();
    quenlow::SetNetConfig(config);
    set_server_ip("127.0.0.1");
    quenlow::SetFakeMac(kMac);
    quenlow::SetButtonIdleWaitMs(-1);
    gadget_ = new HeldGadget;
    hidg0.reset(gadget_);
    for (const char* led : {kRedLed, kGreenLed, kBlueLed})
      ASSERT_TRUE(root_.Write(led, "off"));
    std::filesystem::create_directories(root_.root() + "/dev/input");
    ASSERT_EQ(0, mkfifo((root_.root() + "/dev/input/event1").c_str(), 0600));
  }

  void TearDown() override {
    gadget_->Release();
    request_abort();
    EXPECT_TRUE(quenlow::JoinAllThreads(kWaitMs));
    if (writer_ >= 0)
      close(writer_);
    reset_quenlow_state();
    quenlow::SetNetConfig(quenlow::NetConfig());
    quenlow::SetFakeMac("");
    quenlow::SetButtonIdleWaitMs(1000);
  }

  // Starts the button thread and opens the FIFO's write end once it reads.
  void Start() {
    ASSERT_NE(0u, quenlow::StartThread("KeyThread", KeyThread));
    const std::string fifo = root_.root() + "/dev/input/event1";
    ASSERT_TRUE(WaitUntil(
        [&] {
          writer_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return writer_ >= 0;
        },
        kWaitMs));
    ASSERT_TRUE(WaitUntil([] { return sStatu == OFFLINE; }, kWaitMs));
  }

  // Writes one native record followed by a synchronisation record, and waits until the thread
  // logged both: the first has then been handled.
  void Event(uint16_t type, uint16_t code, int32_t value) {
    const std::string seen = "key code  value ";
    const size_t before = Logged(seen);
    input_event records[2] = {};
    records[0].type = type;
    records[0].code = code;
    records[0].value = value;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(records)), write(writer_, records, sizeof(records)));
    ASSERT_TRUE(WaitUntil([&] { return Logged(seen) >= before + 2; }, kWaitMs));
  }
  void Key(uint16_t code, int32_t value) { Event(EV_KEY, code, value); }

  // One idle pass of the thread, finished.
  void Idle() {
    const uint64_t before = quenlow::ButtonIdlePasses();
    quenlow::ButtonIdleTick();
    ASSERT_TRUE(WaitUntil([&] { return quenlow::ButtonIdlePasses() > before; }, kWaitMs));
  }

  // Texts logged that start with |prefix|.
  size_t Logged(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& text : log_.Texts())
      n += text.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
  }

  // The requests that reached the server within |ms| of each other.
  std::vector<std::string> Requests(int ms = 200) {
    std::vector<std::string> all;
    std::string datagram;
    while (server_.Receive(&datagram, ms))
      all.push_back(datagram);
    return all;
  }

  std::string Led(const char* led) { return ReadFile(root_.root() + led); }

  pmtest::TempRoot root_;
  pmtest::FakeQuenlowClock clock_;
  pmtest::QuenlowLog log_;
  pmtest::LoopbackUdp server_;
  HeldGadget* gadget_ = nullptr;  // owned by hidg0
  int writer_ = -1;
};

TEST_F(ButtonTest, ShortPressWhileNotStreamingStopsTheStreamAndAsksFiveTimes) {
  // The stream thread sleeps on the clock: it is held after its first sleep until asked to
  // stop, so that it does not move the time of the press.
  // (A thread id can be reused once the stream thread ended: nothing is held after that.)
  std::mutex mutex;
  std::thread::id stream;
  bool released = false;
  clock_.OnSleep([&](int64_t) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stream == std::thread::id())
        stream = std::this_thread::get_id();
      if (released || stream != std::this_thread::get_id())
        return;
    }
    while (!stream_stop_request && !sDoAbort)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  });
  stream_thread = quenlow::StartThread("StreamThread", StreamThread);
  ASSERT_TRUE(WaitUntil([] { return stream_running.load(); }, kWaitMs));
  Start();
  sStatu = CONNECTED;
  Key(1, 1);
  clock_.Advance(kSecond * 3 / 2);
  Key(1, 0);
  EXPECT_EQ(1u, log_.Count("stop streamThread\n"));
  EXPECT_EQ(0u, quenlow::RunningThreads("StreamThread"));
  ASSERT_TRUE(quenlow::JoinAllThreads(kWaitMs, "StreamingReqThread"));
  clock_.OnSleep(nullptr);
  EXPECT_EQ(std::vector<std::string>(5, "streamingreq"), Requests());
}

// Each short press while not streaming starts a request thread that ends after its requests.
// Every ended thread gives its stack back: after the first press, the address space stays where
// it was (a thread that is never joined keeps 8 MB mapped).
TEST_F(ButtonTest, ShortPressesGiveTheirThreadsBack) {
  const int kPresses = 50;
  Start();
  sStatu = CONNECTED;
  const int threads = talk_base::RunningOwnThreads();
  const std::set<int> listed = pmtest::ThreadIds();
  long afterFirst = 0;
  for (int press = 0; press < kPresses; ++press) {
    SCOPED_TRACE("press " + std::to_string(press));
    Key(1, 1);
    Key(1, 0);
    for (int request = 0; request < 5; ++request) {
      std::string datagram;
      ASSERT_TRUE(server_.Receive(&datagram, kWaitMs));
      EXPECT_EQ("streamingreq", datagram);
    }
    // Only the button thread is left: the next press must not be timed across the request
    // thread's sleeps on the clock. The system has seen the request thread exit too: a stack is
    // reused only once its thread is gone, so each press starts from the same point.
    ASSERT_TRUE(WaitUntil([] { return quenlow::RunningThreads() == 1; }, kWaitMs));
    ASSERT_EQ(threads, talk_base::RunningOwnThreads());
    ASSERT_TRUE(WaitUntil([&] { return pmtest::ListsNoThreadBut(listed); }, kWaitMs))
        << pmtest::ThreadNames();
    if (press == 0)
      afterFirst = pmtest::AddressSpaceKiB();
  }
  EXPECT_EQ(0u, log_.Count("PairHandle IN\n"));
  EXPECT_LE(pmtest::AddressSpaceKiB(), afterFirst + pmtest::ThreadStacksMarginKiB())
      << "after the first press " << afterFirst << " KiB";
}

TEST_F(ButtonTest, ShortPressWhileStreamingSendsOneStop) {
  Start();
  sStatu = STREAMING;
  tcp_stream.conn_state = 1;
  Key(1, 1);
  clock_.Advance(kSecond * 3 / 2);
  Key(1, 0);
  EXPECT_EQ(std::vector<std::string>{"stopstreamreq"}, Requests());
  EXPECT_EQ(0, tcp_stream.conn_state);
  EXPECT_EQ(clock_.NowUs(), last_contact_us);
  EXPECT_EQ(0u, log_.Count("stop streamThread\n"));
}

TEST_F(ButtonTest, HoldingThreeSecondsWhileStreamingPairsBeforeTheRelease) {
  Start();
  sStatu = STREAMING;
  last_contact_us = clock_.NowUs() + 100 * kSecond;  // no offline rule in this script
  Key(1, 1);
  clock_.Advance(3 * kSecond);
  Idle();
  ASSERT_TRUE(log_.WaitFor("PairHandle IN\n"));
  EXPECT_TRUE(sPairing);
  std::vector<std::string> requests = Requests();
  // The keep-alive of the idle pass goes first.
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(std::string("connectreq,") + kMac, requests[0]);
  EXPECT_EQ("stopstreamreq", requests[1]);
  // The release does nothing more.
  Key(1, 0);
  EXPECT_EQ(std::vector<std::string>(), Requests());
  EXPECT_EQ(1u, quenlow::RunningThreads("PairHandle"));
  EXPECT_EQ(0u, quenlow::RunningThreads("StreamingReqThread"));
}

TEST_F(ButtonTest, TwoQuickLongPressesStartOnePairing) {
  Start();
  sStatu = CONNECTED;
  for (int press = 0; press < 2; ++press) {
    Key(1, 1);
    clock_.Advance(3 * kSecond);
    Key(1, 0);
  }
  ASSERT_TRUE(log_.WaitFor("PairHandle IN\n"));
  EXPECT_EQ(1u, quenlow::RunningThreads("PairHandle"));
  gadget_->Release();
  ASSERT_TRUE(quenlow::JoinAllThreads(kWaitMs, "PairHandle"));
  EXPECT_EQ(1u, log_.Count("PairHandle IN\n"));
  EXPECT_FALSE(sPairing);
}

TEST_F(ButtonTest, SplitKeyAsksOnlyWhileStreaming) {
  Start();
  sStatu = CONNECTED;
  Key(127, 1);
  Key(127, 0);
  EXPECT_EQ(std::vector<std::string>(), Requests());
  sStatu = STREAMING;
  Key(127, 0);
  EXPECT_EQ(std::vector<std::string>{"splitemodreq"}, Requests());
  EXPECT_EQ(2u, log_.Count("key code 127 value 0\n"));
}

TEST_F(ButtonTest, LedsFollowTheStateTable) {
  const struct {
    const char* name;
    int state;
    bool pairing;
    const char* before[3];  // red, green, blue
    const char* after[3];
  } cases[] = {
      {"init unchanged", INIT, false, {"on", "off", "on"}, {"on", "off", "on"}},
      {"connected", CONNECTED, false, {"on", "off", "on"}, {"off", "on", "off"}},
      {"offline toggles green on", OFFLINE, false, {"on", "off", "on"}, {"off", "on", "off"}},
      {"offline toggles green off", OFFLINE, false, {"off", "on", "off"}, {"off", "off", "off"}},
      {"streaming", STREAMING, false, {"on", "on", "off"}, {"off", "off", "on"}},
      {"pairing from red off", CONNECTED, true, {"off", "on", "on"}, {"on", "on", "off"}},
      {"pairing from red on", STREAMING, true, {"on", "off", "on"}, {"off", "off", "off"}},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(root_.Write(kRedLed, c.before[0]));
    ASSERT_TRUE(root_.Write(kGreenLed, c.before[1]));
    ASSERT_TRUE(root_.Write(kBlueLed, c.before[2]));
    sStatu = c.state;
    sPairing = c.pairing;
    last_contact_us = clock_.NowUs();
    Idle();
    EXPECT_EQ(c.after[0], Led(kRedLed));
    EXPECT_EQ(c.after[1], Led(kGreenLed));
    EXPECT_EQ(c.after[2], Led(kBlueLed));
  }
  sPairing = false;
}

TEST_F(ButtonTest, KeepAliveEveryIdleSecondAndOfflineAfterTenSilentSeconds) {
  Start();
  sStatu = CONNECTED;
  last_contact_us = clock_.NowUs();
  for (int second = 1; second <= 3; ++second) {
    clock_.Advance(kSecond);
    Idle();
  }
  EXPECT_EQ(std::vector<std::string>(3, std::string("connectreq,") + kMac), Requests());
  // 10 s exactly is not yet more than 10 s.
  clock_.Advance(7 * kSecond);
  Idle();
  EXPECT_EQ(CONNECTED, sStatu);
  clock_.Advance(kSecond);
  Idle();
  EXPECT_EQ(OFFLINE, sStatu);
  EXPECT_EQ(1u, log_.Count("device offline \n"));
}

TEST_F(ButtonTest, AMacThatCannotBeReadSendsAnEmptyOne) {
  quenlow::SetFakeMac("-");
  Start();
  last_contact_us = clock_.NowUs();
  Idle();
  EXPECT_EQ(std::vector<std::string>{"connectreq,"}, Requests());
}

TEST_F(ButtonTest, WithoutTheDeviceTheThreadEndsAndTheStateStaysInit) {
  ASSERT_EQ(0, unlink((root_.root() + "/dev/input/event1").c_str()));
  KeyThread();
  EXPECT_EQ(1u, log_.Count("Can not open /dev/input/event1 device.\n"));
  EXPECT_EQ(INIT, sStatu);
  EXPECT_EQ("off", Led(kGreenLed));
}

TEST_F(ButtonTest, AbortEndsTheThreadAtOnce) {
  quenlow::SetButtonIdleWaitMs(1000);
  Start();
  request_abort();
  ASSERT_TRUE(quenlow::JoinAllThreads(kWaitMs, "KeyThread"));
  EXPECT_TRUE(log_.WaitFor("key thread out\n", 0));
}

}  // namespace button_test
