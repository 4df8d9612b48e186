/*
 * Tests PairHandler's block reading and its pairing thread, with a pseudo-terminal standing in for
 * the device's gadget. ReadDataString is fed 4-byte big-endian length headers followed by text
 * from the host end. Each case checks the result, the text handed back, the echo that reaches the
 * host and the bytes left unread, and counts log lines through LogWatch, which hooks a locked
 * string buffer into the logging stream. ReadDataToBuf's failure results are driven with a closed
 * descriptor, a directory, a hung-up socket and SIGUSR1 sent without SA_RESTART. The thread tests
 * link a TempRoot's /dev/hidg0 to the terminal, start and stop the handler, and compare the
 * settings files it writes there.
 */
#include "linux/RV1126/common/PairHandler.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "tests/support/TempRoot.h"

namespace pair_handler_test {

// Collects log lines and lets a test wait for one.
class LogWatch {
 public:
  // stream_ writes into buf_, so every log line passes through LockedBuf's overrides. buf_ is
  // declared before stream_, so it is built before stream_ is given its address. The verbose level
  // lets every severity through.
  LogWatch() : stream_(&buf_) {
    talk_base::LogMessage::AddLogToStream(&stream_, talk_base::LS_VERBOSE);
  }
  // Unregistering here keeps the logger from holding a stream that is about to be destroyed.
  ~LogWatch() { talk_base::LogMessage::RemoveLogToStream(&stream_); }

  int Count(const std::string& needle) {
    std::lock_guard<std::recursive_mutex> lock(buf_.mutex);
    return CountLocked(needle);
  }
  // True once |needle| has been logged |times| times; false after |ms| without that.
  bool WaitFor(const std::string& needle, int ms, int times = 1) {
    // wait_for needs a unique_lock, and condition_variable_any is what accepts one on a
    // recursive_mutex.
    std::unique_lock<std::recursive_mutex> lock(buf_.mutex);
    // The predicate is checked again after each notify from xsputn or overflow. On timeout
    // wait_for returns the predicate's last value, so a match that lands just at the deadline
    // still counts.
    return buf_.changed.wait_for(lock, std::chrono::milliseconds(ms),
                                 [&] { return CountLocked(needle) >= times; });
  }

 private:
  // The caller must hold buf_.mutex. Matches may overlap because the search restarts one past the
  // last hit: "aa" is found twice in "aaa".
  int CountLocked(const std::string& needle) {
    const std::string text = buf_.str();
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
      ++n;
    return n;
  }
  struct LockedBuf : public std::stringbuf {
    std::recursive_mutex mutex;  // xsputn may call overflow
    std::condition_variable_any changed;
    // Notifying after the lock is released lets a woken waiter take the mutex at once.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::streamsize r;
      {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        r = std::stringbuf::xsputn(s, n);
      }
      changed.notify_all();
      return r;
    }
    int_type overflow(int_type c) override {
      int_type r;
      {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        r = std::stringbuf::overflow(c);
      }
      changed.notify_all();
      return r;
    }
  };
  LockedBuf buf_;
  std::ostream stream_;
};

// When the file cannot be opened nothing is inserted, so the result is an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A pseudo-terminal pair in raw mode: |host| is the computer's end, |gadget| the device's.
class Pty {
 public:
  // Each step stops at its first failure and leaves ok_ false, which the tests assert on. The
  // gadget end is put in raw mode so header bytes such as 0x00 or 0x0D pass unchanged, with no
  // echo or line editing by the terminal itself.
  Pty() {
    host_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (host_ < 0 || grantpt(host_) != 0 || unlockpt(host_) != 0)
      return;
    const char* name = ptsname(host_);
    if (!name)
      return;
    name_ = name;
    gadget_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw;
    if (gadget_ < 0 || tcgetattr(gadget_, &raw) != 0)
      return;
    cfmakeraw(&raw);
    ok_ = tcsetattr(gadget_, TCSANOW, &raw) == 0;
  }
  ~Pty() {
    if (gadget_ >= 0)
      close(gadget_);
    if (host_ >= 0)
      close(host_);
  }
  bool ok() const { return ok_; }
  int host() const { return host_; }
  int gadget() const { return gadget_; }
  const std::string& name() const { return name_; }

  void HostWrite(const std::string& bytes) {
    // An ASSERT inside a void helper ends only this call. The failure is still recorded for the
    // test.
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(host_, bytes.data(), bytes.size()));
  }
  // What the device has written so far (it writes before it returns).
  std::string HostReadAvailable() { return ReadAvailable(host_); }
  std::string GadgetReadAvailable() { return ReadAvailable(gadget_); }

 private:
  // Drains what is already queued: it stops after 50 ms with nothing readable, or on a read error
  // or end of file, and returns what it has so far.
  static std::string ReadAvailable(int fd) {
    std::string out;
    for (;;) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN))
        return out;
      char buf[256];
      const ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0)
        return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  int host_ = -1;
  int gadget_ = -1;
  std::string name_;
  bool ok_ = false;
};

// For example, Block(20, kTwenty) gives the bytes 00 00 00 14 followed by the 20 letters.
std::string Block(uint32_t announced, const std::string& text) {
  std::string b;
  b += static_cast<char>(announced >> 24);  // N, big-endian
  b += static_cast<char>(announced >> 16);
  b += static_cast<char>(announced >> 8);
  b += static_cast<char>(announced);
  return b + text;  // the text, without terminator
}

const char kTwenty[] = "ABCDEFGHIJKLMNOPQRST";

// Each case gets a fresh terminal, log and handler. text starts as "keep", so cases whose result
// is an error can show that it was left untouched. In the NUL case the text stops at the NUL, but
// all 5 bytes are echoed. In the "N just above the cap" case the log shows 4097, one past
// kPairBlockMaxText.
TEST(PairHandlerReadTest, BlocksFromThePseudoTerminal) {
  struct Case {
    const char* name;
    std::string sent;
    unsigned usec;  // the wait per piece
    int result;
    std::string text;
    std::string echo;
    std::string unread;  // left on the gadget for the next block
    const char* logged;
  } cases[] = {
      {"empty block", Block(0, ""), 200000, 0, "", "", "", "ReadDataString  h_Data_Size : 0"},
      {"20-byte text", Block(20, kTwenty), 200000, 20, kTwenty, kTwenty, "",
       "ReadDataString  Read String size : 20 dataString:ABCDEFGHIJKLMNOPQRST size=20"},
      {"two blocks: only the first is read", Block(3, "abc") + Block(2, "de"), 200000, 3, "abc",
       "abc", Block(2, "de"), "size=3"},
      {"text with a NUL: cut there, echoed whole", Block(5, std::string("ab\0cd", 5)), 200000, 5,
       "ab", std::string("ab\0cd", 5), "", "size=2"},
      {"20 announced, 12 sent", Block(20, std::string(kTwenty, 12)), 200000, kPairBadText, "keep",
       "", "", "ReadDataToBuf select() Timeout loop:1"},
      {"length field cut short", std::string("\0\0", 2), 200000, kPairBadSize, "keep", "", "",
       "ReadDataString  Read Size fail ret : 2"},
      {"nothing at all", "", 100000, kPairReadTimedOut, "keep", "", "", ""},
      // Refused unread: a buffer of N + 1 bytes is none at all for this N.
      {"N = 0xFFFFFFFF", Block(0xFFFFFFFFu, kTwenty), 200000, kPairBadText, "keep", "", kTwenty,
       "ReadDataString  h_Data_Size : 4294967295"},
      {"N just above the cap", Block(kPairBlockMaxText + 1, "x"), 200000, kPairBadText, "keep", "",
       "x", "ReadDataString  h_Data_Size : 4097"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    LogWatch log;
    pty.HostWrite(c.sent);
    PairHandler handler;
    std::string text = "keep";
    // The third argument is 0 in every case, so the only wait given is c.usec.
    EXPECT_EQ(c.result, handler.ReadDataString(pty.gadget(), text, 0, c.usec));
    EXPECT_EQ(c.text, text);
    // The echo is read at the host end and the leftovers at the gadget end. In the two-block case
    // the second block's 6 bytes, Block(2, "de"), are still waiting.
    EXPECT_EQ(c.echo, pty.HostReadAvailable());
    EXPECT_EQ(c.unread, pty.GadgetReadAvailable());
    // An empty string, as in "nothing at all", skips the log check.
    if (*c.logged) {
      EXPECT_EQ(1, log.Count(c.logged)) << c.logged;
    }
  }
}

// std::async drains the echo while the handler reads. Without it, a host buffer that fills up
// could stall the handler's echo writes, since kPairBlockMaxText bytes come back.
TEST(PairHandlerReadTest, TextAtTheCapIsRead) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const std::string text(kPairBlockMaxText, 'q');
  // Written from a second thread: the terminal's buffer may take less than the whole block.
  std::thread host([&] { pty.HostWrite(Block(kPairBlockMaxText, text)); });
  std::future<std::string> echo = std::async(std::launch::async, [&] {
    std::string got;
    while (got.size() < text.size()) {
      pollfd p = {pty.host(), POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0)
        break;
      char buf[512];
      const ssize_t n = read(pty.host(), buf, sizeof(buf));
      if (n <= 0)
        break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  });
  PairHandler handler;
  std::string got;
  EXPECT_EQ(static_cast<int>(kPairBlockMaxText), handler.ReadDataString(pty.gadget(), got, 5, 0));
  // The writer is joined before checking, so the whole block was handed to the terminal.
  host.join();
  EXPECT_EQ(text, got);
  EXPECT_EQ(text, echo.get());
}

// The header and the 20 text bytes go in as two writes, and the echo is expected back in 8-byte
// writes: 20 bytes give pieces of 8, 8 and 4.
TEST(PairHandlerReadTest, EchoGoesBackInPiecesOfEightBytes) {
  // A packet socket keeps each write's bounds, so the pieces can be seen.
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair));
  const std::string header = Block(20, "");
  ASSERT_EQ(4, write(pair[1], header.data(), header.size()));
  ASSERT_EQ(20, write(pair[1], kTwenty, 20));
  PairHandler handler;
  std::string text;
  EXPECT_EQ(20, handler.ReadDataString(pair[0], text, 1, 0));
  std::vector<std::string> pieces;
  for (;;) {
    char buf[64];
    // MSG_DONTWAIT ends the loop once no more pieces are queued, instead of blocking.
    const ssize_t n = recv(pair[1], buf, sizeof(buf), MSG_DONTWAIT);
    if (n <= 0)
      break;
    pieces.emplace_back(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ((std::vector<std::string>{"ABCDEFGH", "IJKLMNOP", "QRST"}), pieces);
  close(pair[0]);
  close(pair[1]);
}

// A handler that does nothing, so SIGUSR1 interrupts a blocking call without ending the process.
void NoOp(int) {}

TEST(PairHandlerReadTest, WaitFailuresGiveTheirResults) {
  PairHandler handler;
  char buf[8];
  {
    // A descriptor that is not open: the wait fails.
    LogWatch log;
    // Opening and then closing gives a descriptor number that is not open when ReadDataToBuf is
    // called.
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(kPairReadWaitFailed, handler.ReadDataToBuf(fd, buf, 4, 0, 1000));
    EXPECT_EQ(1, log.Count("ReadDataToBuf select() fail 2"));
  }
  {
    // Readable at once, but the read fails.
    LogWatch log;
    // A directory opens and select reports it ready, but read on it fails, which gives the
    // read-failure result.
    const int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kPairReadFailed, handler.ReadDataToBuf(fd, buf, 4, 0, 1000));
    close(fd);
    EXPECT_EQ(1, log.Count("ReadDataToBuf read count = -1 read_count = 0 Fail"));
  }
  {
    // The host hangs up after two bytes.
    LogWatch log;
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    ASSERT_EQ(2, write(pair[1], "ab", 2));
    close(pair[1]);
    // When the peer closes after 2 of the 4 bytes, the 2 bytes read are returned, not an error
    // code.
    EXPECT_EQ(2, handler.ReadDataToBuf(pair[0], buf, 4, 5, 0));
    close(pair[0]);
    EXPECT_EQ(1, log.Count("ReadDataToBuf read count = 0 read_count = 2 Fail loop:1"));
  }
}

// Without SA_RESTART, a signal makes the wait fail with EINTR. With nothing sent the result is
// kPairReadInterrupted. With 2 bytes sent the first wait succeeds, the interrupted second wait
// ends the read, and the 2 bytes are returned.
TEST(PairHandlerReadTest, SignalsEndTheWaits) {
  struct sigaction action = {};
  action.sa_handler = NoOp;  // no SA_RESTART
  struct sigaction previous;
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));
  PairHandler handler;
  struct Case {
    std::string sent;
    int result;
    const char* logged;
  } cases[] = {
      {"", kPairReadInterrupted, "ReadDataToBuf select() fail"},
      {"ab", 2, "ReadDataToBuf select() fail loop:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    LogWatch log;
    if (!c.sent.empty())
      pty.HostWrite(c.sent);
    pthread_t reader_thread;
    std::promise<pthread_t> started;
    std::future<int> result = std::async(std::launch::async, [&] {
      // The reader hands over its own thread id, so pthread_kill hits the thread that is waiting
      // and not the test's main thread.
      started.set_value(pthread_self());
      char buf[4];
      return handler.ReadDataToBuf(pty.gadget(), buf, 4, 60, 0);
    });
    reader_thread = started.get_future().get();
    // Until the reader notices: a signal that comes before its wait starts is lost.
    for (int i = 0; i < 500; ++i) {
      pthread_kill(reader_thread, SIGUSR1);
      if (result.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready)
        break;
    }
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(0)));
    EXPECT_EQ(c.result, result.get());
    // Matching "\n" after the text makes "select() fail" count only that exact line, not "select()
    // fail loop:1".
    EXPECT_EQ(1, log.Count(std::string(c.logged) + "\n")) << c.logged;
  }
  // Restores the earlier SIGUSR1 action so later tests see it unchanged.
  sigaction(SIGUSR1, &previous, nullptr);
}

class PairHandlerThreadTest : public ::testing::Test {
 protected:
  // Creates etc/network and dev inside the temporary root, so the handler's writes and the gadget
  // link have their directories.
  void SetUp() override {
    ASSERT_FALSE(root_.root().empty());
    std::filesystem::create_directories(root_.root() + "/etc/network");
    std::filesystem::create_directories(root_.root() + "/dev");
  }
  void LinkGadget(const Pty& pty) {
    // /dev/hidg0 under the root points at the terminal's gadget end, so the handler opens that
    // end.
    std::filesystem::create_symlink(pty.name(), root_.root() + "/dev/hidg0");
  }
  std::string File(const std::string& path) { return ReadFile(root_.root() + path); }

  pmtest::TempRoot root_;
};

// Stop is called only after the last logged command, so the files are complete when they are read.
// Both Start calls return true, yet "start end" is expected only once.
TEST_F(PairHandlerThreadTest, WritesTheSettingsOnceAndStopsOnRequest) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  LinkGadget(pty);
  LogWatch log;
  PairHandler handler;
  EXPECT_TRUE(handler.Start());
  EXPECT_TRUE(handler.Start());  // running already: nothing more
  // The last line before the files are written: once it is there, Run has passed its check of
  // the running flag, and the files are written when Stop has returned.
  ASSERT_TRUE(log.WaitFor("RX_IP Cmd = --", 10000));
  handler.Stop();
  EXPECT_EQ(
      "#!/bin/sh \n"
      "CONNECT_SECURITY=WPA2\n"
      "CONNECT_SSID=viking\n"
      "CONNECT_PASS=86079568\n",
      File("/etc/network/wifi_set.conf"));
  EXPECT_EQ("192.168.137.1\n", File("/etc/Brannock.conf"));
  EXPECT_EQ(1, log.Count("PairHandler - start end"));
  for (const char* line : {
           "PairHandler::StartPair:-StartPair-",
           "PairHandler::Run SSID : -viking-",
           "PairHandler::Run Password : -86079568-",
           "PairHandler::Run RX_IP : -192.168.137.1-",
           "WPA2 Cmd = --echo -e \"#!/bin/sh \\nCONNECT_SECURITY=\"WPA2\"\\nCONNECT_SSID=\"viking\""
           "\\nCONNECT_PASS=\"86079568\"\" > /etc/network/wifi_set.conf--",
           "RX_IP Cmd = --echo -e 192.168.137.1 > /etc/Brannock.conf--",
           "PairHandler -  stopping!!!",
           "PairHandler::Run end!!",
           "PairHandler -  stopped!!!",
       })
    EXPECT_EQ(1, log.Count(line)) << line;

  // Started again: written again, once.
  std::filesystem::remove(root_.root() + "/etc/Brannock.conf");
  handler.Start();
  ASSERT_TRUE(log.WaitFor("RX_IP Cmd = --", 10000, 2));
  handler.Stop();
  EXPECT_EQ(2, log.Count("RX_IP Cmd = --"));
  EXPECT_EQ("192.168.137.1\n", File("/etc/Brannock.conf"));
}

// The handler's own output is compared with what bash's echo -e makes from the logged command;
// without bash the test is skipped.
TEST_F(PairHandlerThreadTest, ShellWouldHaveWrittenTheSameBytes) {
  // The device's shell (busybox) gave these bytes from the command the log shows; with a shell
  // whose echo knows -e, the same command must give the same file.
  if (system("bash -c 'exit 0'") != 0)
    GTEST_SKIP() << "no bash";
  Pty pty;
  ASSERT_TRUE(pty.ok());
  LinkGadget(pty);
  {
    PairHandler handler;
    LogWatch log;
    handler.Start();
    ASSERT_TRUE(log.WaitFor("RX_IP Cmd = --", 10000));
  }
  const std::string out = root_.root() + "/shell.conf";
  const std::string cmd =
      "bash -c 'echo -e \"#!/bin/sh \\nCONNECT_SECURITY=\"WPA2\"\\nCONNECT_SSID=\"viking\""
      "\\nCONNECT_PASS=\"86079568\"\" > " +
      out + "'";
  ASSERT_EQ(0, system(cmd.c_str()));
  EXPECT_EQ(ReadFile(out), File("/etc/network/wifi_set.conf"));
}

// No gadget link is made, so the gadget cannot be opened. Stop must return within 5 s, StartPair
// is never logged, and neither file is written.
TEST_F(PairHandlerThreadTest, StopReturnsAtOnceWhenTheGadgetCannotBeOpened) {
  LogWatch log;
  const auto start = std::chrono::steady_clock::now();
  {
    PairHandler handler;
    handler.Start();
    handler.Stop();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(1, log.Count("PairHandler -  stopped!!!"));
  EXPECT_EQ(0, log.Count("PairHandler::StartPair:-"));
  EXPECT_FALSE(std::filesystem::exists(root_.root() + "/etc/Brannock.conf"));
  EXPECT_FALSE(std::filesystem::exists(root_.root() + "/etc/network/wifi_set.conf"));
}

// Only the destructor stops the handler here. The expected log lines show it stopped the thread
// and ran to its end.
TEST_F(PairHandlerThreadTest, DestroyedWhileRunningStopsAndClosesTheGadget) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  LinkGadget(pty);
  LogWatch log;
  {
    PairHandler handler;
    handler.Start();
    ASSERT_TRUE(log.WaitFor("RX_IP Cmd = --", 10000));
  }
  for (const char* line : {"PairHandler -  stopped!!!", "PairHandler~~ end !!!!!!!!!"})
    EXPECT_EQ(1, log.Count(line)) << line;
  EXPECT_EQ(0, log.Count("PairHandler~~ m_fd = 0\n"));  // the gadget was open
}

}  // namespace pair_handler_test
