// The Brannock program as a process of its own, started by the test in a network namespace of the
// test's (the program binds the player's ports and follows wlan0) with its device files under a
// temporary root: start-up, the orderly end on SIGTERM, the forced end on a second one, and the
// reboot request that ends a build for this PC.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/PMTestSubnets.h"
#include "linux/RV1126/app/BrannockExit.h"
#include "linux/RV1126/desktop/RV1126BridgeAttributes.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/DeclaredAddress.h"
#include "tests/support/FolderWait.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TempRoot.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/python3.h"

namespace brannock_test {

using Clock = std::chrono::steady_clock;

const char kBanner[] = "========== starting brannock ==========\r";
// A device build runs the reboot and the soft access point program for real: the tests that
// take the program into pairing mode run only in a build for this PC.
#if defined(PM_DEVICE_BUILD)
#define SKIP_IN_DEVICE_BUILD() GTEST_SKIP() << "a device build reboots after pairing mode"
#else
#define SKIP_IN_DEVICE_BUILD() \
  do {                         \
  } while (0)
#endif

// The orderly end's bound, from the signal to the exit.
const int kShutdownLimitMs = 5000;
// Bound for anything else awaited: a process started in a namespace comes up slowly on a busy
// machine.
const int kWaitMs = 60000;

int MsSince(Clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The argument vector that runs the built program |path|: under the cross build's emulator
// (PM_TEST_EMULATOR, its command line) when there is one.
std::vector<std::string> ProgramArgv(const std::string& path) {
  std::vector<std::string> argv;
  const char* emulator = getenv("PM_TEST_EMULATOR");
  std::istringstream words(emulator ? emulator : "");
  for (std::string word; words >> word;)
    argv.push_back(argv.empty() && word[0] != '/' ? pmtest::FindTool(word) : word);
  argv.push_back(path);
  return argv;
}

// One key event in the board's 32-bit layout, native byte order, as the kernel writes it:
//   offset  size  field
//   0       4     seconds (u32)
//   4       4     microseconds (u32)
//   8       2     type (u16): 1 a key, 0 a synchronisation report
//   10      2     code (u16): 1 the main button
//   12      4     value (s32): 1 pressed, 0 released
std::string KeyEvent(uint16_t type, uint16_t code, int32_t value) {
  std::string bytes(16, '\0');
  const uint32_t seconds = 7, microseconds = 250000;
  memcpy(&bytes[0], &seconds, 4);
  memcpy(&bytes[4], &microseconds, 4);
  memcpy(&bytes[8], &type, 2);
  memcpy(&bytes[10], &code, 2);
  memcpy(&bytes[12], &value, 4);
  return bytes;
}

using pmtest::WaitInFolder;

// Waits until the three LED files of |root| read |red|, |green| and |blue| ("on"/"off").
bool WaitForLed(const std::string& root,
                const char* red,
                const char* green,
                const char* blue,
                int ms) {
  const std::string folder = root + "/sys/class/rv1108_leds/";
  return WaitInFolder(
      folder,
      [&] {
        return ReadFile(folder + "redColor") == red && ReadFile(folder + "greenColor") == green &&
               ReadFile(folder + "blueColor") == blue;
      },
      ms);
}

class BrannockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PM_MAKE_NETNS_OR_SKIP(ns_);
    ASSERT_FALSE(root_.root().empty());
    // The folders of the kernel settings and the LED's files; the settings' files are made by
    // the program's writes.
    for (const char* folder : {"/proc/sys/net/unix/.keep", "/proc/sys/net/core/.keep",
                               "/sys/class/gpio/.keep", "/userdata/.keep"}) {
      ASSERT_TRUE(root_.Write(folder, ""));
    }
    for (const char* led : {"redColor", "greenColor", "blueColor"}) {
      ASSERT_TRUE(root_.Write(std::string("/sys/class/rv1108_leds/") + led, "off"));
    }
    ASSERT_TRUE(root_.Write("/etc/fwver", "1.002\n"));
    ASSERT_TRUE(root_.Write("/dev/input/.keep", ""));
    button_ = root_.root() + "/dev/input/event1";
    ASSERT_EQ(0, mkfifo(button_.c_str(), 0600));
    exit_report_ = root_.root() + "/rkmedia-exit-report";
    setenv("PM_RKMEDIA_EXIT_REPORT", exit_report_.c_str(), 1);
    // The programs reach the namespaces' link (10.66.0.0/24), nothing else off the loopback.
    setenv(kPMTestSubnetsVariable, "10.66.0.0/24", 1);
    // A leak makes the program's exit status non-zero in a sanitizer build: the exit checks
    // cover it, so the leak check must stay on for the child.
    const char* asan = getenv("ASAN_OPTIONS");
    saved_asan_ = asan ? asan : "";
    had_asan_ = asan != nullptr;
    setenv("ASAN_OPTIONS",
           (saved_asan_ + (saved_asan_.empty() ? "" : ":") + "detect_leaks=1").c_str(), 1);
  }

  void TearDown() override {
    if (button_writer_ >= 0)
      close(button_writer_);
    if (led_reader_ >= 0)
      close(led_reader_);
    unsetenv("PM_RKMEDIA_EXIT_REPORT");
    unsetenv(kPMTestSubnetsVariable);
    unsetenv("PM_RKMEDIA_SOURCE");
    unsetenv("PM_RKMEDIA_BACKEND");
    unsetenv("PM_RKMEDIA_REPLAY");
    if (had_asan_)
      setenv("ASAN_OPTIONS", saved_asan_.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
  }

  void Start() {
    started_ = Clock::now();
    // An IPC namespace of its own: the pairing record's shared-memory key is process-wide, and
    // the program removes the segment it finds.
    std::vector<std::string> argv = {"unshare", "--ipc"};
    for (const std::string& word : ProgramArgv(BRANNOCK_PATH))
      argv.push_back(word);
    child_ = ns_->Spawn(argv);
    ASSERT_TRUE(child_);
  }

  // Reads the program's output until a line holds |text| (true) or |ms| have passed. Every line
  // read is kept in lines_.
  bool WaitForLine(const std::string& text, int ms = kWaitMs) {
    const Clock::time_point start = Clock::now();
    for (;;) {
      const int left = ms - MsSince(start);
      std::string line;
      if (left <= 0 || !child_->ReadLine(&line, left))
        return false;
      lines_.push_back(line);
      if (line.find(text) != std::string::npos)
        return true;
    }
  }

  // Signals the program and waits for its end: its exit status, -1 when it did not end within
  // |ms| (it is killed then). |took_ms| gets the time from the signal to the end.
  int SignalAndWait(int signal, int ms, int* took_ms) {
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(0, kill(child_->pid(), signal));
    std::string rest;
    const int status = child_->Wait(ms, &rest);
    *took_ms = MsSince(start);
    std::istringstream in(rest);
    for (std::string line; std::getline(in, line);)
      lines_.push_back(line);
    return status;
  }

  std::string Output() const {
    std::string all;
    for (const std::string& line : lines_)
      all += line + "\n";
    return all;
  }

  // The SDK stand-in's report at the program's exit: no channel and no media buffer left.
  void ExpectMediaReleased() {
    EXPECT_EQ("rkmedia-standin: channels 0 buffers 0\n", ReadFile(exit_report_));
  }

  // Opens the button FIFO's write end once the program's reader holds it open: a write end
  // opens only then; each open of the FIFO is an event to try again on.
  bool OpenButton() {
    WaitInFolder(
        root_.root() + "/dev/input",
        [&] {
          button_writer_ = open(button_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return button_writer_ >= 0;
        },
        kWaitMs, IN_OPEN);
    return button_writer_ >= 0;
  }
  bool Press(int32_t value) {
    const std::string bytes = KeyEvent(1, 1, value) + KeyEvent(0, 0, 0);
    return write(button_writer_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Starts the program and holds the main button down until it enters pairing mode (after
  // 3 s), which waits for its peer on port 5080.
  void EnterPairingMode() {
    ASSERT_TRUE(ns_->AddLink("wlan0"));
    ASSERT_TRUE(ns_->Ip({"link", "set", "wlan0", "address", "02:00:00:00:4d:5e"}));
    Start();
    ASSERT_TRUE(WaitForLine("Thread_Check_BTN is running!")) << Output();
    ASSERT_TRUE(OpenButton());
    ASSERT_TRUE(Press(1));
    ASSERT_TRUE(WaitForLine("enter wifi_pairing mode from normal state.")) << Output();
    ASSERT_TRUE(WaitForLine("not run on this PC: /usr/bin/softapServer VL5300")) << Output();
  }

  // The receiver program in a namespace of its own, joined to the program's by a veth pair
  // (wlan0 10.66.0.2 here, eth0 10.66.0.1 there); the program paired with it, its address
  // stored, and an HDMI source of 1280x720 at 30 frames a second. Starts both and waits until
  // the program has logged in; prints the time from its start to the login.
  void LogInToReceiver() {
    PM_MAKE_NETNS_OR_SKIP(rx_);
    ASSERT_TRUE(ns_->AddVeth("wlan0", rx_.get(), "eth0"));
    ASSERT_TRUE(ns_->Ip({"link", "set", "wlan0", "address", "02:00:00:3c:4d:5e"}));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*rx_, "eth0", "10.66.0.1/24"));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*ns_, "wlan0", "10.66.0.2/24"));
    ASSERT_TRUE(root_.Write("/userdata/pair.state", "1 RX-PC-01\n"));
    ASSERT_TRUE(root_.Write("/userdata/pair.ip", "10.66.0.1\n"));
    ASSERT_TRUE(root_.Write(kRV1126BridgeVideoAttribute, "1280x720@30.000000"));
    ASSERT_TRUE(root_.Write(kRV1126BridgeAudioAttribute, "48000"));
    ASSERT_TRUE(root_.Write(kRV1126SideSwitch, "1"));
    setenv("PM_RKMEDIA_SOURCE", "1280x720@30", 1);
    // A build without the encoding back end (the ARM cross build) replays a recorded stream.
    if (!rkmedia_test::HaveEncodeBackend()) {
      std::string why;
      const std::string fixture =
          pmtest::MakeH264Fixture(pmtest::Settings(1280, 720, 30), pmtest::kReplayFrames, &why);
      ASSERT_FALSE(fixture.empty()) << why;
      setenv("PM_RKMEDIA_BACKEND", "replay", 1);
      setenv("PM_RKMEDIA_REPLAY", ("1280x720=" + fixture).c_str(), 1);
    }
    rx_out_ = root_.root() + "/rx";
    ASSERT_TRUE(root_.Write("/rx/.keep", ""));
    std::vector<std::string> argv = ProgramArgv(RECEIVER_PATH);
    for (const char* word : {"--name", "RX-PC-01", "--out"})
      argv.push_back(word);
    argv.push_back(rx_out_);
    receiver_ = rx_->Spawn(argv);
    ASSERT_TRUE(receiver_);
    std::string line;
    while (line.compare(0, 9, "rx: ready") != 0)
      ASSERT_TRUE(receiver_->ReadLine(&line, kWaitMs)) << "the receiver did not start";
    Start();
    ASSERT_TRUE(WaitForLine("ConnectStatusChangedCallback new:0")) << Output();
    printf("Brannock: logged in %d ms after its start\n", MsSince(started_));
  }

  // The receiver ends cleanly on SIGTERM.
  void EndReceiver() {
    ASSERT_TRUE(receiver_);
    ASSERT_EQ(0, kill(receiver_->pid(), SIGTERM));
    std::string rest;
    EXPECT_EQ(0, receiver_->Wait(kWaitMs, &rest)) << rest;
  }

  std::unique_ptr<pmtest::NetNamespace> ns_;
  std::unique_ptr<pmtest::NetNamespace> rx_;
  std::unique_ptr<pmtest::ChildProcess> receiver_;
  std::string rx_out_;
  pmtest::TempRoot root_;
  std::unique_ptr<pmtest::ChildProcess> child_;
  std::vector<std::string> lines_;
  Clock::time_point started_;
  std::string button_;
  int button_writer_ = -1;
  int led_reader_ = -1;  // the read end of an LED made a FIFO
  std::string exit_report_;
  std::string saved_asan_;
  bool had_asan_ = false;
};

TEST_F(BrannockTest, StartsUnderTheRootPrefixUnpairedAndEndsOrderlyOnSigterm) {
  Start();
  ASSERT_TRUE(WaitForLine("registrations present")) << Output();
  // The banner comes before anything the entry function prints.
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(kBanner, lines_[0]);
  EXPECT_NE(std::string::npos, Output().find("InitGloableVariable: 5 of 5 registrations present"))
      << Output();
  EXPECT_EQ(std::string::npos, Output().find("registration missing")) << Output();
  // The four kernel settings, written under the root prefix.
  EXPECT_EQ("75", ReadFile(root_.root() + "/proc/sys/net/unix/max_dgram_qlen"));
  EXPECT_EQ("1048576", ReadFile(root_.root() + "/proc/sys/net/core/rmem_max"));
  EXPECT_EQ("1048576", ReadFile(root_.root() + "/proc/sys/net/core/wmem_max"));
  EXPECT_EQ("111", ReadFile(root_.root() + "/sys/class/gpio/export"));

  // SIGPIPE ignored (bit 13 of the ignored set, signal 13 counted from 1), SIGUSR1 (10) left
  // at its default.
  std::ifstream status("/proc/" + std::to_string(child_->pid()) + "/status");
  unsigned long long ignored = 0;
  bool found = false;
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 7, "SigIgn:") == 0) {
      ignored = std::stoull(line.substr(7), nullptr, 16);
      found = true;
    }
  }
  ASSERT_TRUE(found);
  EXPECT_TRUE(ignored & (1ull << (SIGPIPE - 1)));
  EXPECT_FALSE(ignored & (1ull << (SIGUSR1 - 1)));

  // Not paired: blink state 5, red once in four ticks, and no login.
  EXPECT_TRUE(WaitForLed(root_.root(), "on", "off", "off", kWaitMs));
  EXPECT_TRUE(WaitForLed(root_.root(), "off", "off", "off", kWaitMs));

  int took = 0;
  EXPECT_EQ(kBrannockExitOrderly, SignalAndWait(SIGTERM, kShutdownLimitMs, &took)) << Output();
  EXPECT_LT(took, kShutdownLimitMs);
  const std::string all = Output();
  EXPECT_NE(std::string::npos, all.find("Brannock: SIGTERM received, shutting down")) << all;
  EXPECT_NE(std::string::npos, all.find("Brannock: shutdown done in ")) << all;
  EXPECT_EQ(std::string::npos, all.find("ConnectStatusChangedCallback new:0")) << all;
  ExpectMediaReleased();
}

// A login to a receiver that accepts the connection and never answers: the main thread waits in
// it for the answer (15 s) when SIGTERM comes. The orderly end cuts the wait short.
TEST_F(BrannockTest, SigtermDuringALoginToASilentReceiverEndsOrderly) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 is not installed";
  ASSERT_TRUE(ns_->AddLink("wlan0"));
  ASSERT_TRUE(ns_->Ip({"link", "set", "wlan0", "address", "02:00:00:00:4d:5e"}));
  ASSERT_TRUE(pmtest::AddDeclaredAddress(*ns_, "wlan0", "10.66.0.2/24"));
  ASSERT_TRUE(pmtest::AddDeclaredAddress(*ns_, "wlan0", "10.66.0.1/24"));
  ASSERT_TRUE(root_.Write("/userdata/pair.state", "1 RX-PC-01\n"));
  ASSERT_TRUE(root_.Write("/userdata/pair.ip", "10.66.0.1\n"));
  std::unique_ptr<pmtest::ChildProcess> silent =
      ns_->Spawn({python, "-c",
                  "import socket,sys,time\n"
                  "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                  "s.bind(('10.66.0.1', 6618)); s.listen(8); print('listening', flush=True)\n"
                  "held=[]\n"
                  "while True:\n"
                  "  c,_=s.accept(); held.append(c); print('accepted', flush=True)\n"});
  ASSERT_TRUE(silent);
  std::string line;
  ASSERT_TRUE(silent->ReadLine(&line, kWaitMs));
  ASSERT_EQ("listening", line);
  Start();
  if (!silent->ReadLine(&line, kWaitMs)) {
    int took = 0;
    SignalAndWait(SIGTERM, kShutdownLimitMs, &took);
    FAIL() << "the program did not connect:\n" << Output();
  }
  ASSERT_EQ("accepted", line);
  // The request is on its way or sent: the program reads the answer next.
  int took = 0;
  EXPECT_EQ(kBrannockExitOrderly, SignalAndWait(SIGTERM, kShutdownLimitMs, &took)) << Output();
  EXPECT_LT(took, kShutdownLimitMs);
  const std::string all = Output();
  EXPECT_NE(std::string::npos, all.find("Brannock: shutdown done in ")) << all;
  EXPECT_EQ(std::string::npos, all.find("ConnectStatusChangedCallback new:0")) << all;
  ExpectMediaReleased();
}

// A second signal while the program ends: it ends at once. The end is held up by an LED whose
// driver never takes a write (a FIFO whose buffer the test has filled and never drains): the
// thread that writes the LED blocks in the write, and the step that waits for it is named by
// the watchdog once it has lasted a second.
TEST_F(BrannockTest, SecondSigtermWhileEndingEndsAtOnce) {
  const std::string folder = root_.root() + "/sys/class/rv1108_leds";
  const std::string red = folder + "/redColor";
  ASSERT_EQ(0, unlink(red.c_str()));
  ASSERT_EQ(0, mkfifo(red.c_str(), 0600));
  // Both ends held by the test until the buffer is full; the read end stays open and unread, so
  // the program's open succeeds and its write blocks.
  led_reader_ = open(red.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(led_reader_, 0);
  const int filler = open(red.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'x');
  while (write(filler, block.data(), block.size()) > 0) {
  }
  EXPECT_EQ(EAGAIN, errno);
  close(filler);
  // Unpaired: the LED shows state 5, whose first change writes the red LED. The program's open
  // of the FIFO is the event: the write that follows cannot complete.
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_OPEN), 0);
  Start();
  bool opened = false;
  const Clock::time_point start = Clock::now();
  while (!opened && MsSince(start) < kWaitMs) {
    pollfd p = {watch, POLLIN, 0};
    if (poll(&p, 1, kWaitMs - MsSince(start)) <= 0)
      continue;
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(watch, events, sizeof(events));
    for (ssize_t at = 0; n > 0 && at < n;) {
      const inotify_event* event = reinterpret_cast<const inotify_event*>(events + at);
      opened = opened || (event->len > 0 && strcmp(event->name, "redColor") == 0);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  ASSERT_TRUE(opened) << "the program never wrote the red LED";
  ASSERT_EQ(0, kill(child_->pid(), SIGTERM));
  ASSERT_TRUE(WaitForLine("SIGTERM received, shutting down")) << Output();
  // The watchdog names what holds the end up.
  ASSERT_TRUE(WaitForLine("Brannock: shutdown step \"long-press and LED threads\" takes longer "
                          "than 1000 ms"))
      << Output();
  int took = 0;
  EXPECT_EQ(kBrannockExitForced, SignalAndWait(SIGTERM, 2000, &took)) << Output();
  EXPECT_LT(took, 2000);
  EXPECT_NE(std::string::npos, Output().find("Brannock: SIGTERM again while shutting down, "
                                             "exiting at once"))
      << Output();
}

// A long press of the main button enters pairing mode; the pairing peer's request is stored and
// the reboot that follows ends a build for this PC with "reboot requested".
TEST_F(BrannockTest, PairingAfterALongPressEndsWithRebootRequested) {
  SKIP_IN_DEVICE_BUILD();
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 is not installed";
  ASSERT_NO_FATAL_FAILURE(EnterPairingMode());
  std::unique_ptr<pmtest::ChildProcess> peer =
      ns_->Spawn({python, "-c",
                  "import json,socket,time\n"
                  "deadline=time.monotonic()+20\n"
                  "while True:\n"
                  "  try:\n"
                  "    s=socket.create_connection(('127.0.0.1',5080),timeout=20); break\n"
                  "  except ConnectionRefusedError:\n"
                  "    if time.monotonic()>deadline: raise\n"
                  "    time.sleep(0.02)\n"
                  "s.sendall(json.dumps({'command':'pairingInfo','routerName':'HomeNet',"
                  "'routerPassword':'secret99','deviceName':'RX-PC-01','rxIPAddress':'10.66.0.1'})"
                  ".encode())\n"
                  "s.close()\n"});
  ASSERT_TRUE(peer);
  std::string out;
  EXPECT_EQ(0, peer->Wait(kWaitMs, &out)) << out;
  ASSERT_TRUE(WaitForLine("reboot requested")) << Output();
  const int status = child_->Wait(kShutdownLimitMs, &out);
  lines_.push_back(out);
  EXPECT_EQ(kBrannockExitRebootRequested, status) << Output();
  EXPECT_EQ("1 RX-PC-01\n", ReadFile(root_.root() + "/userdata/pair.state"));
  EXPECT_EQ("10.66.0.1\n", ReadFile(root_.root() + "/userdata/pair.ip"));
  EXPECT_NE(std::string::npos, Output().find("command runner: not run on this PC: /sbin/reboot -f"))
      << Output();
  ExpectMediaReleased();
}

// Pairing mode waits for its peer without limit; the orderly end ends it and does not reboot.
TEST_F(BrannockTest, SigtermDuringPairingModeEndsOrderlyWithoutTheReboot) {
  SKIP_IN_DEVICE_BUILD();
  ASSERT_NO_FATAL_FAILURE(EnterPairingMode());
  int took = 0;
  EXPECT_EQ(kBrannockExitOrderly, SignalAndWait(SIGTERM, kShutdownLimitMs, &took)) << Output();
  EXPECT_LT(took, kShutdownLimitMs);
  EXPECT_NE(std::string::npos, Output().find("wifi_pairing: cancelled")) << Output();
  EXPECT_EQ(std::string::npos, Output().find("/sbin/reboot")) << Output();
  EXPECT_FALSE(std::ifstream(root_.root() + "/userdata/pair.state").good());
  ExpectMediaReleased();
}

TEST_F(BrannockTest, SigtermWhileLoggedInEndsOrderly) {
  ASSERT_NO_FATAL_FAILURE(LogInToReceiver());
  int took = 0;
  EXPECT_EQ(kBrannockExitOrderly, SignalAndWait(SIGTERM, kShutdownLimitMs, &took)) << Output();
  EXPECT_LT(took, kShutdownLimitMs);
  ExpectMediaReleased();
  EndReceiver();
}

// A press starts mirroring: the capture pipeline and its channels run when SIGTERM comes.
TEST_F(BrannockTest, SigtermWhileMirroringEndsOrderlyAndReleasesTheMedia) {
  ASSERT_NO_FATAL_FAILURE(LogInToReceiver());
  ASSERT_TRUE(OpenButton());
  ASSERT_TRUE(Press(1));
  ASSERT_TRUE(Press(0));
  ASSERT_TRUE(WaitForLine("FeatureStatusChangedCallback new:2")) << Output();
  // Frames reach the receiver: its render log has lines.
  EXPECT_TRUE(WaitInFolder(
      rx_out_, [&] { return !ReadFile(rx_out_ + "/render.log").empty(); }, kWaitMs))
      << "no frame rendered";
  int took = 0;
  EXPECT_EQ(kBrannockExitOrderly, SignalAndWait(SIGTERM, kShutdownLimitMs, &took)) << Output();
  EXPECT_LT(took, kShutdownLimitMs);
  printf("Brannock: ended %d ms after SIGTERM while mirroring\n", took);
  ExpectMediaReleased();
  EndReceiver();
}

}  // namespace brannock_test
