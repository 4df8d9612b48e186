#include "linux/RV1126/common/LEDDriver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/event.h"
#include "base/logging.h"
#include "gtest/gtest.h"
#include "linux/RV1126/common/PairingState.h"
#include "tests/support/TempRoot.h"

namespace led_driver_test {

const char kRed[] = "/sys/class/rv1108_leds/redColor";
const char kGreen[] = "/sys/class/rv1108_leds/greenColor";
const char kBlue[] = "/sys/class/rv1108_leds/blueColor";

typedef std::pair<std::string, std::string> Write;  // (file, word)

// The LED files as FIFOs: a writer's open blocks until the test reads that file, so the test
// takes the writes file by file in the order it expects them. While the test reads one file the
// writer can write only that one; a write to any other file stays blocked, and the expected read
// times out.
class LEDFifos {
 public:
  explicit LEDFifos(pmtest::TempRoot* root) : root_(root->root()) {
    std::filesystem::create_directories(root_ + "/sys/class/rv1108_leds");
    for (const char* path : {kRed, kGreen, kBlue})
      ok_ = ok_ && mkfifo((root_ + path).c_str(), 0666) == 0;
  }
  bool ok() const { return ok_; }

  // What the writer writes to |path| from now on, read until |size| bytes came (or 10 s passed):
  // the words of its writes in a row to this file, each write a whole word.
  std::string Take(const char* path, size_t size) {
    std::string text;
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.size() < size && std::chrono::steady_clock::now() < deadline) {
      if (fd < 0) {
        fd = open((root_ + path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
          break;
      }
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0)
        continue;
      char buf[64];
      const ssize_t n = read(fd, buf, sizeof(buf));
      if (n > 0) {
        text.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        // No writer has the file open. It stays open here: closing it would throw away what a
        // writer that opens it again at that moment writes. Nothing signals the next open, and
        // poll reports the hang-up at once, so wait a moment before asking again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (fd >= 0)
      close(fd);
    return text;
  }

  // Lets any writer still blocked in an open through (after a failed expectation).
  void Release() {
    std::vector<int> fds;
    for (const char* path : {kRed, kGreen, kBlue})
      fds.push_back(open((root_ + path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    held_ = fds;
  }
  ~LEDFifos() {
    for (int fd : held_)
      if (fd >= 0)
        close(fd);
  }

 private:
  std::string root_;
  bool ok_ = true;
  std::vector<int> held_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SetLEDColorTest, WritesOffToAllThenOnToTheLitColoursInOrder) {
  const Write off_r{kRed, "off"}, off_g{kGreen, "off"}, off_b{kBlue, "off"};
  const Write on_r{kRed, "on"}, on_g{kGreen, "on"}, on_b{kBlue, "on"};
  struct Case {
    unsigned char code;
    std::vector<Write> lit;  // after the three "off" writes
  } cases[] = {
      {0, {on_r}},       {1, {on_g}},       {2, {on_b}},
      {3, {on_r, on_g}}, {4, {on_r, on_b}}, {5, {on_r, on_g, on_b}},
      {6, {}},  // dark
      {9, {}},  // unknown codes light nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    pmtest::TempRoot root;
    LEDFifos fifos(&root);
    ASSERT_TRUE(fifos.ok());
    gucLED_Color = 200;

    std::thread writer([&c] { SetLEDColor(c.code); });
    std::vector<Write> expected = {off_r, off_g, off_b};
    expected.insert(expected.end(), c.lit.begin(), c.lit.end());
    // Writes in a row to one file are read as one text.
    std::vector<Write> expected_runs;
    for (const Write& w : expected) {
      if (!expected_runs.empty() && expected_runs.back().first == w.first)
        expected_runs.back().second += w.second;
      else
        expected_runs.push_back(w);
    }
    std::vector<Write> taken;
    for (const Write& run : expected_runs) {
      taken.emplace_back(run.first, fifos.Take(run.first.c_str(), run.second.size()));
      if (taken.back() != run)
        break;
    }
    if (taken != expected_runs)
      fifos.Release();
    writer.join();
    EXPECT_EQ(expected_runs, taken);
    EXPECT_EQ(c.code, gucLED_Color.load());
  }
}

TEST(SetLEDColorTest, PlainFilesEndWithTheColourShownAndMissingFilesAreSkipped) {
  pmtest::TempRoot root;
  ASSERT_TRUE(root.Write(kRed, "on"));
  ASSERT_TRUE(root.Write(kGreen, "on"));
  ASSERT_TRUE(root.Write(kBlue, "on"));
  SetLEDColor(4);
  EXPECT_EQ("on", ReadFile(root.root() + kRed));
  EXPECT_EQ("off", ReadFile(root.root() + kGreen));
  EXPECT_EQ("on", ReadFile(root.root() + kBlue));

  // No LED driver at all: nothing is written, and the code is still stored.
  pmtest::TempRoot bare;
  SetLEDColor(1);
  EXPECT_FALSE(std::filesystem::exists(bare.root() + "/sys"));
  EXPECT_EQ(1, gucLED_Color.load());
}

// The blink machine, tick by tick: what each tick showed and the blink state after it.
struct Step {
  std::vector<int> shown;
  int state_after;
};

class BlinkMachineTest : public ::testing::Test {
 protected:
  BlinkMachineTest() : machine_([this](unsigned char code) { tick_shows_.push_back(code); }) {}
  void SetUp() override { ucLED_Blink_State = 0; }
  void TearDown() override { ucLED_Blink_State = 0; }

  std::vector<Step> Run(int ticks, bool pairing_mode = false) {
    std::vector<Step> steps;
    for (int i = 0; i < ticks; ++i) {
      tick_shows_.clear();
      machine_.Tick(pairing_mode);
      steps.push_back({tick_shows_, ucLED_Blink_State.load()});
    }
    return steps;
  }

  std::vector<int> tick_shows_;
  LEDBlinkMachine machine_;
};

bool operator==(const Step& a, const Step& b) {
  return a.shown == b.shown && a.state_after == b.state_after;
}
void PrintTo(const Step& s, std::ostream* os) {
  *os << "{shown:";
  for (int c : s.shown)
    *os << " " << c;
  *os << ", state " << s.state_after << "}";
}

// |pattern| repeated to |ticks| steps, each with |state| after it.
std::vector<Step> Cycle(const std::vector<std::vector<int>>& pattern, int ticks, int state) {
  std::vector<Step> steps;
  for (int i = 0; i < ticks; ++i)
    steps.push_back({pattern[static_cast<size_t>(i) % pattern.size()], state});
  return steps;
}

const std::vector<int> R = {0}, G = {1}, B = {2}, RG = {3}, RB = {4}, W = {5}, D = {6}, NONE = {};

TEST_F(BlinkMachineTest, EachStateShowsItsPattern) {
  struct Case {
    int state;
    int ticks;
    std::vector<Step> expected;
  } cases[] = {
      {0, 6, Cycle({NONE}, 6, 0)},
      {9, 6, Cycle({NONE}, 6, 9)},      // unknown states act like 0
      {255, 4, Cycle({NONE}, 4, 255)},  //
      {1, 6, Cycle({G, D}, 6, 1)},
      {2, 6, Cycle({RG, D}, 6, 2)},
      {4, 6, Cycle({W, D}, 6, 4)},
      {5, 12, Cycle({R, D, D, D}, 12, 5)},              // the tick count starts at 3
      {6, 24, Cycle({R, D, R, D, R, D, D, D}, 24, 6)},  // three flashes, three dark: 8 ticks
      {7, 36, Cycle({R, D, R, D, R, D, R, D, R, D, D, D}, 36, 7)},  // five and three: 12
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    LEDBlinkMachine fresh([this](unsigned char code) { tick_shows_.push_back(code); });
    std::swap(machine_, fresh);
    ucLED_Blink_State = static_cast<uint8_t>(c.state);
    EXPECT_EQ(c.expected, Run(c.ticks));
  }
}

TEST_F(BlinkMachineTest, ErasedShowsRedAndBlueForThirteenTicksThenNotPaired) {
  ucLED_Blink_State = 3;
  std::vector<Step> expected = Cycle({RB, D}, 12, 3);
  expected.push_back({RB, 5});  // the 13th tick switches to 5
  // State 5 goes on with the tick count where state 3 left it: 16 % 4 == 0, so red in 3 ticks.
  for (const auto& shown : {D, D, D, R, D})
    expected.push_back({shown, 5});
  EXPECT_EQ(expected, Run(18));

  // A second erase in the same run shows the whole pattern again.
  ucLED_Blink_State = 3;
  std::vector<Step> again = Run(13);
  EXPECT_EQ(5, again.back().state_after);
  for (size_t i = 0; i + 1 < again.size(); ++i)
    EXPECT_EQ(3, again[i].state_after) << i;
}

TEST_F(BlinkMachineTest, ButtonPressShowsThreeBlueFlashesThenSteadyGreen) {
  ucLED_Blink_State = 8;
  std::vector<Step> expected = {
      {B, 8},    {D, 8},    {B, 8},
      {D, 8},    {B, 8},    {{6, 1}, 0},  // dark, then green, and the state is 0
      {NONE, 0}, {NONE, 0},
  };
  EXPECT_EQ(expected, Run(8));
  // Pressed again: three flashes again, not one.
  ucLED_Blink_State = 8;
  EXPECT_EQ(B, Run(1)[0].shown);
  EXPECT_EQ(D, Run(1)[0].shown);
  EXPECT_EQ(B, Run(1)[0].shown);
  EXPECT_EQ(8, ucLED_Blink_State.load());
}

TEST_F(BlinkMachineTest, StatesLeftMidCycleStartAfreshWhenEnteredAgain) {
  ucLED_Blink_State = 6;
  Run(4);  // two flashes
  ucLED_Blink_State = 0;
  Run(2);  // the phase is back on
  ucLED_Blink_State = 6;
  EXPECT_EQ(Cycle({R, D, R, D, R, D, D, D}, 8, 6), Run(8));
}

TEST_F(BlinkMachineTest, PairingModeRunningForcesState4) {
  for (int state : {0, 1, 5, 6, 8, 9}) {
    SCOPED_TRACE(state);
    LEDBlinkMachine fresh([this](unsigned char code) { tick_shows_.push_back(code); });
    std::swap(machine_, fresh);
    ucLED_Blink_State = static_cast<uint8_t>(state);
    EXPECT_EQ(Cycle({W, D}, 4, 4), Run(4, true));
  }
}

// Collects log lines and lets a test wait for one.
class LogWatch {
 public:
  LogWatch() : stream_(&buf_) {
    talk_base::LogMessage::AddLogToStream(&stream_, talk_base::LS_VERBOSE);
  }
  ~LogWatch() { talk_base::LogMessage::RemoveLogToStream(&stream_); }
  int Count(const std::string& needle) {
    std::lock_guard<std::recursive_mutex> lock(buf_.mutex);
    const std::string text = buf_.str();
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
      ++n;
    return n;
  }

 private:
  struct LockedBuf : public std::stringbuf {
    std::recursive_mutex mutex;  // xsputn may call overflow
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard<std::recursive_mutex> lock(mutex);
      return std::stringbuf::xsputn(s, n);
    }
    int_type overflow(int_type c) override {
      std::lock_guard<std::recursive_mutex> lock(mutex);
      return std::stringbuf::overflow(c);
    }
  };
  LockedBuf buf_;
  std::ostream stream_;
};

TEST(LEDBlinkThreadTest, TicksUntilStoppedAndIsJoined) {
  ucLED_Blink_State = 1;
  LogWatch log;
  std::atomic<int> shows{0};
  std::atomic<int> pairing_asks{0};
  talk_base::Event enough(true, false);
  {
    LEDBlinkThread thread(
        [&pairing_asks] {
          ++pairing_asks;
          return false;
        },
        [&](unsigned char code) {
          EXPECT_TRUE(code == 1 || code == 6) << static_cast<int>(code);
          if (++shows == 5)
            enough.Set();
        },
        1, 1);
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Start());  // already running
    ASSERT_TRUE(enough.Wait(10000));
    thread.Stop();
    EXPECT_GE(pairing_asks.load(), 5);
    EXPECT_EQ(1, log.Count("Thread_LED_Blinking is running!"));

    // Started again after a stop, it ticks again.
    enough.Reset();
    shows = 0;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(enough.Wait(10000));
  }  // destroyed while running: stopped and joined
  EXPECT_EQ(2, log.Count("Thread_LED_Blinking is running!"));
  ucLED_Blink_State = 0;
}

TEST(LEDBlinkThreadTest, PairingModeReachesTheThreadsTicks) {
  ucLED_Blink_State = 5;
  talk_base::Event white(true, false);
  LEDBlinkThread thread([] { return true; },
                        [&white](unsigned char code) {
                          if (code == 5)
                            white.Set();
                        },
                        1, 1);
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(white.Wait(10000));
  thread.Stop();
  EXPECT_EQ(4, ucLED_Blink_State.load());
  ucLED_Blink_State = 0;
}

TEST(LEDBlinkThreadTest, StopDuringTheFirstWaitReturnsAtOnceWithoutATick) {
  ucLED_Blink_State = 1;
  LogWatch log;
  std::atomic<int> shows{0};
  const auto start = std::chrono::steady_clock::now();
  {
    // The device's timing: first tick after 3 s.
    LEDBlinkThread thread([] { return false; }, [&shows](unsigned char) { ++shows; });
    ASSERT_TRUE(thread.Start());
  }  // destroyed: stopped and joined
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_EQ(0, shows.load());
  EXPECT_EQ(0, log.Count("Thread_LED_Blinking is running!"));
  ucLED_Blink_State = 0;
}

TEST(LEDBlinkThreadTest, DefaultShowDrivesTheLEDFiles) {
  pmtest::TempRoot root;
  ASSERT_TRUE(root.Write(kGreen, "off"));
  ucLED_Blink_State = 1;
  gucLED_Color = 0;
  LEDBlinkMachine machine;
  machine.Tick(false);
  EXPECT_EQ("on", ReadFile(root.root() + kGreen));
  EXPECT_EQ(1, gucLED_Color.load());
  ucLED_Blink_State = 0;
}

}  // namespace led_driver_test
