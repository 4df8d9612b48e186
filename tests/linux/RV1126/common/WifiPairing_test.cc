#include "linux/RV1126/common/WifiPairing.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/PMSocketCalls.h"
#include "linux/RV1126/common/PairingFiles.h"
#include "linux/RV1126/common/PairingState.h"
#include "tests/linux/RV1126/common/PairTestSupport.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/RecordingRunner.h"
#include "tests/support/TempRoot.h"
#include "tests/support/python3.h"

namespace wifi_pairing_test {

// |text| as a JSON string, quotes included: every byte below 0x20 as \u00XX.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string PairingInfo(const std::string& router,
                        const std::string& password,
                        const std::string& device,
                        const std::string& address) {
  return "{\"command\":\"pairingInfo\",\"routerName\":" + JsonString(router) +
         ",\"routerPassword\":" + JsonString(password) + ",\"deviceName\":" + JsonString(device) +
         ",\"rxIPAddress\":" + JsonString(address) + "}";
}

// The files' device paths under the root, in the order they are written.
std::vector<std::string>* g_opened = nullptr;
std::string g_prefix;
FILE* RecordOpen(const char* path, const char* mode) {
  g_opened->push_back(std::string(path).substr(g_prefix.size()));
  return fopen(path, mode);
}
int SystemRemove(const char* path) {
  return unlink(path);
}
void RecordSync() {
  g_opened->push_back("sync");
}
const PairingFileCalls kRecordingCalls = {RecordOpen, SystemRemove, RecordSync};

// recv that hands over at most 5 bytes at a time, as a peer's small segments would.
ssize_t ShortRecv(int fd, void* buf, size_t len, int flags) {
  return PMSystemSocketCalls().recv(fd, buf, std::min<size_t>(len, 5), flags);
}
ssize_t FailedSend(int, const void*, size_t, int) {
  errno = EPIPE;
  return -1;
}
ssize_t ShortSend(int fd, const void* buf, size_t len, int flags) {
  return PMSystemSocketCalls().send(fd, buf, std::min<size_t>(len, 10), flags);
}

class PairingRequestTest : public testing::Test {
 protected:
  void SetUp() override {
    pairtest::ResetPairingValues();
    ASSERT_TRUE(root_.Write("/userdata/.keep", ""));
    g_opened = &opened_;
    g_prefix = root_.root();
    PMSetPairingFileCalls(&kRecordingCalls);
  }
  void TearDown() override {
    PMSetPairingFileCalls(nullptr);
    PMSetSocketCalls(nullptr);
    g_opened = nullptr;
    pairtest::ResetPairingValues();
  }

  // Hands |pieces| to the request handling through a socket pair, the peer writing each piece
  // once the handling has taken the one before (or at once when |wait_between| is false), then
  // ending its side unless |keep_open|. |reply| (may be null) takes what came back.
  PairingOutcome Handle(const std::vector<std::string>& pieces,
                        std::string* reply = nullptr,
                        uint32_t time_limit_ms = 10000,
                        bool keep_open = false) {
    int pair[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    std::thread peer([&] {
      for (const std::string& piece : pieces)
        EXPECT_EQ(static_cast<ssize_t>(piece.size()), write(pair[1], piece.data(), piece.size()));
      if (!keep_open)
        shutdown(pair[1], SHUT_WR);
    });
    const PairingOutcome outcome = HandlePairingConnection(pair[0], time_limit_ms);
    peer.join();
    close(pair[0]);
    std::string back;
    char chunk[1024];
    ssize_t n;
    while ((n = read(pair[1], chunk, sizeof(chunk))) > 0)
      back.append(chunk, static_cast<size_t>(n));
    close(pair[1]);
    if (reply)
      *reply = back;
    return outcome;
  }

  std::string File(const char* path, bool* exists = nullptr) {
    return pairtest::ReadAll(root_.root() + path, exists);
  }
  void PutOldFiles() {
    for (const char* path : {kPairShPath, kPairStatePath, kPairIpPath, kPairTxtPath})
      ASSERT_TRUE(root_.Write(path, std::string("old ") + path + "\n"));
  }
  void ExpectOldFiles() {
    for (const char* path : {kPairShPath, kPairStatePath, kPairIpPath, kPairTxtPath})
      EXPECT_EQ(std::string("old ") + path + "\n", File(path)) << path;
  }

  pmtest::TempRoot root_;
  std::vector<std::string> opened_;
};

TEST_F(PairingRequestTest, PairingInfoWritesTheFourFilesInOrder) {
  const struct {
    const char* what;
    std::string request;
    std::string sh, state, ip, txt;
  } cases[] = {
      {"all four members", PairingInfo("HomeNet", "secret99", "RX-12", "192.168.1.20"),
       // wifi_start.sh, the router name and the pass phrase in double quotes, a line feed
       "wifi_start.sh \"HomeNet\" \"secret99\"\n",
       // the state 1, a space, the device name, a line feed
       "1 RX-12\n",
       // the address, a line feed
       "192.168.1.20\n",
       // four lines: three quoted values, the address bare
       "device_name=\"RX-12\"\nssid=\"HomeNet\"\npassword=\"secret99\"\nip_address=192.168.1.20\n"},
      {"rxIPAddress missing",
       "{\"command\":\"pairingInfo\",\"routerName\":\"Net\",\"routerPassword\":\"\","
       "\"deviceName\":\"RX\"}",
       "wifi_start.sh \"Net\" \"\"\n", "1 RX\n", "\n",
       "device_name=\"RX\"\nssid=\"Net\"\npassword=\"\"\nip_address=\n"},
      {"numbers, booleans, null and arrays as text",
       "{\"command\":\"pairingInfo\",\"routerName\":42,\"routerPassword\":true,"
       "\"deviceName\":null,\"rxIPAddress\":[1]}",
       "wifi_start.sh \"42\" \"true\"\n", "1 \n", "\n",
       "device_name=\"\"\nssid=\"42\"\npassword=\"true\"\nip_address=\n"},
      {"shell characters escaped in pair.sh only", PairingInfo("a\"b$c", "d`e\\f", "R\"X", ""),
       "wifi_start.sh \"a\\\"b\\$c\" \"d\\`e\\\\f\"\n", "1 R\"X\n", "\n",
       "device_name=\"R\"X\"\nssid=\"a\"b$c\"\npassword=\"d`e\\f\"\nip_address=\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    opened_.clear();
    bWifiPairingRunning = true;
    pairtest::StdoutCapture out;
    EXPECT_EQ(PairingOutcome::kPaired, Handle({c.request}));
    EXPECT_EQ("received data = " + c.request + " \r\n", out.Take());
    EXPECT_EQ(c.sh, File(kPairShPath));
    EXPECT_EQ(c.state, File(kPairStatePath));
    EXPECT_EQ(c.ip, File(kPairIpPath));
    EXPECT_EQ(c.txt, File(kPairTxtPath));
    const std::vector<std::string> order = {kPairShPath, "sync", kPairStatePath, "sync",
                                            kPairIpPath, "sync", kPairTxtPath,   "sync"};
    EXPECT_EQ(order, opened_);
    EXPECT_FALSE(bWifiPairingRunning.load());
  }
}

TEST_F(PairingRequestTest, RequestsThatStoreNothingLeaveTheFiles) {
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    PairingOutcome want;
  } cases[] = {
      {"not JSON", {"hello there"}, PairingOutcome::kNotJson},
      {"empty read", {}, PairingOutcome::kNotJson},
      {"cut off", {"{\"command\":\"pairingInfo\""}, PairingOutcome::kNotJson},
      {"unknown command", {"{\"command\":\"reboot\"}"}, PairingOutcome::kUnknownCommand},
      {"not an object", {"[\"pairingInfo\"]"}, PairingOutcome::kUnknownCommand},
      {"LF in the router name", {PairingInfo("a\nb", "p", "RX", "")}, PairingOutcome::kRefused},
      {"CR in the pass phrase", {PairingInfo("a", "p\r", "RX", "")}, PairingOutcome::kRefused},
      {"NUL in the device name",
       {PairingInfo("a", "p", std::string("R\0X", 3), "")},
       PairingOutcome::kRefused},
      {"NUL in the address",
       {PairingInfo("a", "p", "RX", std::string("1.2.3.4\0", 8))},
       PairingOutcome::kRefused},
      {"host name for the address",
       {PairingInfo("a", "p", "RX", "rx.local")},
       PairingOutcome::kRefused},
      {"address with a line feed",
       {PairingInfo("a", "p", "RX", "1.2.3.4\n")},
       PairingOutcome::kRefused},
      {"object past 512 bytes",
       {PairingInfo(std::string(600, 'r'), "p", "RX", "")},
       PairingOutcome::kNotJson},
  };
  PutOldFiles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    opened_.clear();
    bWifiPairingRunning = true;
    pairtest::StdoutCapture out;
    EXPECT_EQ(c.want, Handle(c.pieces));
    const std::string printed = out.Take();
    EXPECT_TRUE(opened_.empty());
    ExpectOldFiles();
    EXPECT_TRUE(bWifiPairingRunning.load());
    if (c.want == PairingOutcome::kUnknownCommand) {
      EXPECT_NE(std::string::npos, printed.find("?wifi_pairing: unknown command = ")) << printed;
    }
  }
}

TEST_F(PairingRequestTest, RequestIsPrintedWithinItsLengthAndCappedAt512Bytes) {
  const std::string big(700, 'x');
  pairtest::StdoutCapture out;
  EXPECT_EQ(PairingOutcome::kNotJson, Handle({big}));
  EXPECT_EQ("received data = " + big.substr(0, kPairingRequestMax) + " \r\n", out.Take());
}

TEST_F(PairingRequestTest, RequestInPiecesIsReadWhole) {
  const std::string request = PairingInfo("HomeNet", "secret99", "RX-12", "192.168.1.20");
  // Two writes, and a peer whose bytes come five at a time.
  EXPECT_EQ(PairingOutcome::kPaired,
            Handle({request.substr(0, 30), request.substr(30)}, nullptr, 10000, true));
  EXPECT_EQ("1 RX-12\n", File(kPairStatePath));
  std::filesystem::remove(root_.root() + kPairStatePath);
  PMSocketCalls calls = PMSystemSocketCalls();
  calls.recv = ShortRecv;
  PMSetSocketCalls(&calls);
  // The peer keeps its side open: the end of the object alone ends the read.
  EXPECT_EQ(PairingOutcome::kPaired, Handle({request}, nullptr, 10000, true));
  EXPECT_EQ("1 RX-12\n", File(kPairStatePath));
}

TEST_F(PairingRequestTest, PeerThatStallsIsGivenUpAfterTheTimeLimit) {
  PutOldFiles();
  pairtest::StdoutCapture out;
  EXPECT_EQ(PairingOutcome::kNotJson,
            Handle({"{\"command\":\"pairingInfo\","}, nullptr, 200, true));
  ExpectOldFiles();
}

TEST_F(PairingRequestTest, FirmwareInfoReplyAndSendFailures) {
  ASSERT_TRUE(root_.Write("/etc/fwver", "1.002 build 7\n"));
  const std::string request = "{\"command\":\"firmwareInfo\"}";
  std::string reply;
  {
    pairtest::StdoutCapture out;
    EXPECT_EQ(PairingOutcome::kFirmwareInfo, Handle({request}, &reply));
    // No wlan0 here: the name ends in nothing.
    const std::string want =
        "{\"command\":\"firmwareInfo_ack\",\"deviceName\":\"HDMI Tx \",\"sequence\":\"1\","
        "\"version\":\"1.002\"}";
    EXPECT_EQ(want, reply);
    EXPECT_EQ("received data = " + request + " \r\nwifi_pairing: sending data " + want +
                  " to RX, " + std::to_string(want.size()) + " bytes \r\n",
              out.Take());
  }
  const struct {
    ssize_t (*send)(int, const void*, size_t, int);
    const char* count;
  } failures[] = {{FailedSend, "-1"}, {ShortSend, "10"}};
  for (const auto& f : failures) {
    PMSocketCalls calls = PMSystemSocketCalls();
    calls.send = f.send;
    PMSetSocketCalls(&calls);
    pairtest::StdoutCapture out;
    EXPECT_EQ(PairingOutcome::kFirmwareInfo, Handle({request}));
    const std::string printed = out.Take();
    EXPECT_NE(std::string::npos, printed.find("?wifi_pairing: failed to sending to RX \r\n"))
        << printed;
    EXPECT_NE(std::string::npos, printed.find(std::string(" to RX, ") + f.count + " bytes \r\n"))
        << printed;
    PMSetSocketCalls(nullptr);
  }
  EXPECT_TRUE(opened_.empty());
}

// pair.sh run by sh with a stand-in wifi_start.sh on the path gives back the two values exactly,
// and runs nothing else.
TEST_F(PairingRequestTest, PairShIsReadByTheShellAsTheTwoValues) {
  const std::string sh = pmtest::FindTool("sh");
  ASSERT_FALSE(sh.empty());
  const std::string bin = root_.root() + "/stub";
  ASSERT_TRUE(root_.Write("/stub/wifi_start.sh", "#!/bin/sh\nprintf '[%s]' \"$@\"\n"));
  ASSERT_EQ(0, chmod((bin + "/wifi_start.sh").c_str(), 0755));
  const std::string marker = root_.root() + "/marker";
  const struct {
    std::string router, password;
  } cases[] = {
      {"Home Net", "pass word"},
      {"quote\"d", "\"\""},
      {"$(touch " + marker + ")", "`touch " + marker + "`"},
      {"back\\slash\\", "\\\\"},
      {"${PATH}$HOME", "'single' \"double\""},
      {"semi;colon&&touch " + marker, "|| touch " + marker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.router + " / " + c.password);
    ASSERT_EQ(PairingOutcome::kPaired, Handle({PairingInfo(c.router, c.password, "RX", "")}));
    std::string out;
    EXPECT_EQ(0, pmtest::RunProgram({"/usr/bin/env", "PATH=" + bin + ":/usr/bin:/bin", sh,
                                     root_.root() + kPairShPath},
                                    &out));
    EXPECT_EQ("[" + c.router + "][" + c.password + "]", out);
    EXPECT_NE(0, access(marker.c_str(), F_OK));
  }
}

// The pairing peer as a python3 client on 127.0.0.1: it connects as soon as the server listens,
// sends its request in the pieces given (hex, a pause between them so that they travel apart),
// and prints the reply in hex on one line, then, when the reply is JSON, its members in order.
const char kClient[] = R"PY(
import json, socket, sys, time
port = int(sys.argv[1])
pieces = [bytes.fromhex(p) for p in sys.argv[2:]]
deadline = time.monotonic() + 20
while True:
    try:
        s = socket.create_connection(('127.0.0.1', port), timeout=20)
        break
    except ConnectionRefusedError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.02)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
for i, p in enumerate(pieces):
    if i:
        time.sleep(0.3)
    s.sendall(p)
reply = b''
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    reply += chunk
print(reply.hex())
if reply:
    print(json.dumps(list(json.loads(reply.decode()).items())))
)PY";

class WifiPairingTest : public testing::Test {
 protected:
  void SetUp() override {
    pairtest::ResetPairingValues();
    bWifiPairingRunning = false;
    python_ = pmtest::FindPython3();
    if (python_.empty())
      GTEST_SKIP() << "python3 is not installed";
    PM_MAKE_NETNS_OR_SKIP(ns_);
    ASSERT_TRUE(ns_->AddLink("wlan0"));
    ASSERT_TRUE(ns_->Ip({"link", "set", "wlan0", "address", "00:1a:2b:3c:4d:5e"}));
    ASSERT_TRUE(root_.Write("/userdata/.keep", ""));
  }
  void TearDown() override { bWifiPairingRunning = false; }

  // Runs pairing mode on |port| in the namespace while the python3 client sends |pieces|; the
  // client's output.
  std::string Pair(uint16_t port, const std::vector<std::string>& pieces) {
    pmtest::TempFile script(kClient);
    EXPECT_TRUE(script.ok());
    std::vector<std::string> argv = {python_, script.path(), std::to_string(port)};
    for (const std::string& p : pieces)
      argv.push_back(pmtest::HexOf(p));
    std::unique_ptr<pmtest::ChildProcess> client = ns_->Spawn(argv);
    EXPECT_TRUE(client);
    WifiPairingSettings settings;
    settings.port = port;
    std::atomic<bool> returned(false);
    std::string out;
    // A client that failed before it connected would leave the server waiting for ever: once
    // the client has ended, a connection of our own ends the wait.
    std::thread watchdog([&] {
      EXPECT_EQ(0, client ? client->Wait(30000, &out) : -1) << out;
      if (!returned)
        ns_->RunInside([&] {
          const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in address = {};
          address.sin_family = AF_INET;
          address.sin_port = htons(port);
          address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
          close(s);
        });
    });
    ns_->RunInside([&] {
      wifi_pairing(settings);
      returned = true;
    });
    watchdog.join();
    return out;
  }

  std::string File(const char* path) { return pairtest::ReadAll(root_.root() + path); }

  // The soft access point was started once, as a program with its argument, no shell; ends it.
  void ExpectSoftAp() {
    EXPECT_EQ(std::vector<std::string>{"/usr/bin/softapServer VL5300"}, runner_.started());
    runner_.End(0);
    EXPECT_TRUE(runner_.WaitReaped(0));
  }

  pmtest::TempRoot root_;
  pmtest::RecordingRunner runner_;
  std::string python_;
  std::unique_ptr<pmtest::NetNamespace> ns_;
};

// The server closes each connection first, which leaves the port in TIME_WAIT for a minute: a
// pairing mode right after one that answered (the program started again without the machine's
// reboot) still takes the port and answers.
TEST_F(WifiPairingTest, APairingModeRightAfterAnotherTakesThePortAgain) {
  ASSERT_TRUE(root_.Write("/etc/fwver", "1.002\n"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string out = Pair(5085, {"{\"command\":\"firmwareInfo\"}"});
    EXPECT_EQ(0u, out.find(pmtest::HexOf("{\"command\":\"firmwareInfo_ack\","))) << out;
  }
  EXPECT_EQ(2u, runner_.started().size());
  for (size_t i = 0; i < runner_.started().size(); ++i) {
    runner_.End(i);
    EXPECT_TRUE(runner_.WaitReaped(i));
  }
}

TEST_F(WifiPairingTest, FirmwareInfoIsAnsweredWithTheNameFromWlan0AndTheVersion) {
  const struct {
    const char* fwver;  // null: no file
    const char* version;
  } cases[] = {{"1.002\n", "1.002"}, {nullptr, "0.000"}};
  uint16_t port = 5080;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    std::filesystem::remove(root_.root() + "/etc/fwver");
    if (c.fwver) {
      ASSERT_TRUE(root_.Write("/etc/fwver", c.fwver));
    }
    const std::string reply = std::string("{\"command\":\"firmwareInfo_ack\",") +
                              "\"deviceName\":\"HDMI Tx 4D5E\",\"sequence\":\"1\"," +
                              "\"version\":\"" + c.version + "\"}";
    const std::string out = Pair(port++, {"{\"command\":\"firmwareInfo\"}"});
    EXPECT_EQ(pmtest::HexOf(reply) + "\n" +
                  "[[\"command\", \"firmwareInfo_ack\"], [\"deviceName\", \"HDMI Tx 4D5E\"], "
                  "[\"sequence\", \"1\"], [\"version\", \"" +
                  c.version + "\"]]\n",
              out);
    // A query alone stays in pairing mode until the reboot.
    EXPECT_TRUE(bWifiPairingRunning.load());
    EXPECT_EQ(4, ucLED_Blink_State.load());
    bool exists = true;
    pairtest::ReadAll(root_.root() + kPairStatePath, &exists);
    EXPECT_FALSE(exists);
  }
  EXPECT_EQ(2u, runner_.started().size());
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(runner_.program(i));
    EXPECT_EQ((std::vector<std::string>{"/usr/bin/softapServer", "VL5300"}),
              runner_.program(i)->argv);
    runner_.End(i);
    EXPECT_TRUE(runner_.WaitReaped(i));
  }
}

TEST_F(WifiPairingTest, PairingInfoInTwoWritesIsStored) {
  const std::string request = PairingInfo("HomeNet", "secret99", "RX-12", "192.168.1.20");
  EXPECT_EQ("\n", Pair(5090, {request.substr(0, 20), request.substr(20)}));
  EXPECT_EQ("wifi_start.sh \"HomeNet\" \"secret99\"\n", File(kPairShPath));
  EXPECT_EQ("1 RX-12\n", File(kPairStatePath));
  EXPECT_EQ("192.168.1.20\n", File(kPairIpPath));
  EXPECT_EQ(
      "device_name=\"RX-12\"\nssid=\"HomeNet\"\npassword=\"secret99\"\nip_address=192.168.1.20\n",
      File(kPairTxtPath));
  EXPECT_FALSE(bWifiPairingRunning.load());
  EXPECT_EQ(4, ucLED_Blink_State.load());
  ExpectSoftAp();
}

TEST_F(WifiPairingTest, PortInUseEndsAtOnce) {
  ns_->RunInside([&] {
    const int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(busy, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(5080);
    ASSERT_EQ(0, bind(busy, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(busy, 1));
    pairtest::StdoutCapture out;
    wifi_pairing();
    EXPECT_EQ("bind failed \r\n", out.Take());
    close(busy);
  });
  EXPECT_TRUE(bWifiPairingRunning.load());
  EXPECT_EQ(4, ucLED_Blink_State.load());
  ExpectSoftAp();
}

// The program's shutdown ends a pairing mode that waits for its peer, and one that starts after
// the cancel; nothing is stored, and pairing works again once the cancel is withdrawn.
TEST_F(WifiPairingTest, CancelEndsThePairingModeAndStoresNothing) {
  std::atomic<bool> returned(false);
  std::string printed;
  std::thread mode([&] {
    ns_->RunInside([&] {
      pairtest::StdoutCapture out;
      WifiPairingSettings settings;
      settings.port = 5093;
      wifi_pairing(settings);
      printed = out.Take();
      returned = true;
    });
  });
  // The mode has started the soft access point and is about to wait, or waits, for its peer;
  // the cancel ends either.
  EXPECT_TRUE(runner_.WaitStarted(1));
  wifi_pairing_cancel(true);
  mode.join();
  EXPECT_TRUE(returned);
  EXPECT_NE(std::string::npos, printed.find("wifi_pairing: cancelled \r\n")) << printed;
  EXPECT_FALSE(bWifiPairingRunning.load());
  bool exists = true;
  pairtest::ReadAll(root_.root() + kPairStatePath, &exists);
  EXPECT_FALSE(exists);
  ns_->RunInside([&] {
    WifiPairingSettings settings;
    settings.port = 5094;
    wifi_pairing(settings);  // cancelled before it starts: returns at once
  });
  wifi_pairing_cancel(false);
  runner_.End(0);
  runner_.End(1);
  const std::string request = PairingInfo("HomeNet", "secret99", "RX-12", "192.168.1.20");
  EXPECT_EQ("\n", Pair(5095, {request}));
  EXPECT_EQ("1 RX-12\n", File(kPairStatePath));
  runner_.End(2);
}

}  // namespace wifi_pairing_test
