// Discovery of the server's address: on the loopback with the destination moved to a test
// socket and the manual clock; and with the real broadcast and MAC ioctl between two network
// namespaces joined by a veth pair whose device end is wlan0.
#include "capture-server/discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "capture-server/net_config.h"
#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/quenlow_threads.h"
#include "capture-server/server_address.h"
#include "capture-server/socket_seam.h"
#include "common/PMTestSubnets.h"
#include "tests/support/LoopbackUdp.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/QuenlowLog.h"
#include "tests/support/TempRoot.h"
#include "tests/support/time/FakeQuenlowClock.h"
#include "tests/support/time/WaitUntil.h"

namespace discovery_test {

constexpr int kWaitMs = 10000;
constexpr char kServerMac[] = "AA:BB:CC:DD:EE:FF";
constexpr char kAsk[] = "vkt880_multicast,AA:BB:CC:DD:EE:FF";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The next datagram on |fd| within |ms| and its sender; false on time-out.
bool ReceiveFrom(int fd, std::string* bytes, sockaddr_in* from, int ms = kWaitMs) {
  pollfd pfd = {fd, POLLIN, 0};
  if (poll(&pfd, 1, ms) != 1)
    return false;
  char buffer[2048];
  socklen_t length = sizeof(*from);
  const ssize_t n =
      recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(from), &length);
  if (n < 0)
    return false;
  bytes->assign(buffer, static_cast<size_t>(n));
  return true;
}

bool Reply(int fd, const sockaddr_in& to, const std::string& text) {
  return sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                sizeof(to)) == static_cast<ssize_t>(text.size());
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_quenlow_state();
    quenlow::ResetSocketSeam();
    quenlow::NetConfig config;
    config.broadcastAddress = "127.0.0.1";
    config.discoveryPort = server_.port();
    quenlow::SetNetConfig(config);
    ASSERT_TRUE(root_.Write("/userdata/ipinfo.txt", "10.0.0.7"));
    ASSERT_TRUE(root_.Write("/userdata/server_mac.txt", kServerMac));
    init_server_data();
  }
  void TearDown() override {
    request_abort();
    EXPECT_TRUE(quenlow::JoinAllThreads(kWaitMs));
    reset_quenlow_state();
    quenlow::SetNetConfig(quenlow::NetConfig());
  }

  void Start() {
    udp_send_ok = true;
    ASSERT_NE(0u, quenlow::StartThread("UpdateServerIP", UpdateServerIP));
  }

  // Waits for the next discovery datagram; |from| takes its sender.
  void Ask(sockaddr_in* from) {
    std::string ask;
    ASSERT_TRUE(ReceiveFrom(server_.fd(), &ask, from));
    EXPECT_EQ(kAsk, ask);
  }

  bool Ended() { return quenlow::JoinAllThreads(kWaitMs, "UpdateServerIP"); }

  pmtest::TempRoot root_;
  pmtest::FakeQuenlowClock clock_;
  pmtest::QuenlowLog log_;
  pmtest::LoopbackUdp server_;
};

TEST_F(DiscoveryTest, NothingIsSentBeforeARequestWentOut) {
  ASSERT_NE(0u, quenlow::StartThread("UpdateServerIP", UpdateServerIP));
  // Ten seconds of the clock go by without a request.
  ASSERT_TRUE(log_.WaitFor("UpdateServerIP start\n"));
  const int64_t start = clock_.NowUs();
  ASSERT_TRUE(pmtest::WaitUntil([&] { return clock_.NowUs() - start >= 10 * 1000000; }, kWaitMs));
  std::string bytes;
  EXPECT_FALSE(server_.Receive(&bytes, 100));
  udp_send_ok = true;
  sockaddr_in from;
  Ask(&from);
}

TEST_F(DiscoveryTest, EachCycleWaitsOneToFiveSecondsOfTheClock) {
  // Read before the thread starts: its first sleep may begin at once.
  int64_t previous = clock_.NowUs();
  Start();
  std::vector<int> delays;
  for (int cycle = 0; cycle < 6; ++cycle) {
    sockaddr_in from;
    Ask(&from);
    // The thread is in its receive wait: the clock stands still until the answer.
    const int64_t now = clock_.NowUs();
    delays.push_back(static_cast<int>((now - previous) / 1000000));
    EXPECT_EQ(0, (now - previous) % 1000000);
    previous = now;
    ASSERT_TRUE(Reply(server_.fd(), from, "11:11:11:11:11:11[m]127.0.0.1"));
  }
  const std::vector<std::string> texts = log_.Texts();
  size_t logged = 0;
  for (const std::string& text : texts) {
    if (text.compare(0, 10, "rand time ") == 0 && logged < delays.size()) {
      const int delay = delays[logged++];
      EXPECT_EQ("rand time " + std::to_string(delay) + "\n", text);
      EXPECT_GE(delay, 1);
      EXPECT_LE(delay, 5);
    }
  }
  EXPECT_EQ(delays.size(), logged);
}

TEST_F(DiscoveryTest, AnswersThatDoNotCountChangeNothing) {
  Start();
  const char* ignored[] = {
      "11:11:11:11:11:11[m]127.0.0.1",    // another server
      "aa:bb:cc:dd:ee:ff[m]127.0.0.1",    // MACs compare exactly
      "AA:BB:CC:DD:EE:FF 127.0.0.1",      // no marker
      "AA:BB:CC:DD:EE:FF[m]127.0.0",      // no IPv4 address
      "AA:BB:CC:DD:EE:FF[m]127.0.0.1\n",  // nor this
      "AA:BB:CC:DD:EE:FF[m]127.0.0.2",    // a sender other than the address
  };
  for (const char* answer : ignored) {
    SCOPED_TRACE(answer);
    sockaddr_in from;
    Ask(&from);
    ASSERT_TRUE(Reply(server_.fd(), from, answer));
  }
  sockaddr_in from;
  Ask(&from);  // still asking, at the same destination
  EXPECT_EQ("10.0.0.7", ReadFile(root_.root() + "/userdata/ipinfo.txt"));
  EXPECT_EQ("10.0.0.7", server_ip_copy());
  EXPECT_EQ(1u, log_.Count("recv answer for 127.0.0.2 from 127.0.0.1 refused\n"));
}

TEST_F(DiscoveryTest, ANewAddressIsStoredOnceAndEndsTheThread) {
  Start();
  sockaddr_in from;
  Ask(&from);
  ASSERT_TRUE(Reply(server_.fd(), from, "AA:BB:CC:DD:EE:FF[m]127.0.0.1"));
  ASSERT_TRUE(Ended());
  EXPECT_EQ("127.0.0.1", ReadFile(root_.root() + "/userdata/ipinfo.txt"));
  EXPECT_EQ("127.0.0.1", server_ip_copy());
  EXPECT_EQ(1u, log_.Count("recv ip=127.0.0.1,SERVERIP_buf=10.0.0.7\n"));
}

TEST_F(DiscoveryTest, TheSameAddressEndsTheThreadWithoutARewrite) {
  ASSERT_TRUE(root_.Write("/userdata/ipinfo.txt", "127.0.0.1"));
  init_server_data();
  // A rewrite would replace the file: a mark in a second name of it tells.
  const std::string file = root_.root() + "/userdata/ipinfo.txt";
  const std::string mark = root_.root() + "/ipinfo-link";
  ASSERT_EQ(0, link(file.c_str(), mark.c_str()));
  Start();
  sockaddr_in from;
  Ask(&from);
  ASSERT_TRUE(Reply(server_.fd(), from, "AA:BB:CC:DD:EE:FF[m]127.0.0.1"));
  ASSERT_TRUE(Ended());
  EXPECT_EQ(1u, log_.Count("recv mac equals SERVERMAC_buf\n"));
  EXPECT_EQ(0u, log_.Count("recv ip is not equal to  SERVERIP_buf\n"));
  struct stat a = {}, b = {};
  ASSERT_EQ(0, stat(file.c_str(), &a));
  ASSERT_EQ(0, stat(mark.c_str(), &b));
  EXPECT_EQ(a.st_ino, b.st_ino);
}

TEST_F(DiscoveryTest, AfterAForeignAnswerTheNextCycleStillBroadcasts) {
  pmtest::LoopbackUdp other("127.0.0.2");
  Start();
  sockaddr_in from;
  Ask(&from);
  ASSERT_TRUE(Reply(other.fd(), from, "11:11:11:11:11:11[m]127.0.0.2"));
  // The next ask goes to the configured destination again, not to the answer's sender.
  Ask(&from);
  std::string stray;
  EXPECT_FALSE(other.Receive(&stray, 100));
}

TEST_F(DiscoveryTest, AnAnswerFromItsOwnAddressOnAnotherHostCounts) {
  pmtest::LoopbackUdp other("127.0.0.2");
  Start();
  sockaddr_in from;
  Ask(&from);
  ASSERT_TRUE(Reply(other.fd(), from, "AA:BB:CC:DD:EE:FF[m]127.0.0.2"));
  ASSERT_TRUE(Ended());
  EXPECT_EQ("127.0.0.2", server_ip_copy());
}

TEST_F(DiscoveryTest, AbortEndsTheThread) {
  Start();
  sockaddr_in from;
  Ask(&from);
  request_abort();
  EXPECT_TRUE(Ended());
}

TEST(DiscoveryReply, ATextFillingTheWholeBufferIsTerminatedWithinIt) {
  reset_quenlow_state();
  pmtest::QuenlowLog log;
  set_server_mac(kServerMac);
  std::string answer = std::string(kServerMac) + "[m]" + std::string(200, '1');
  sockaddr_in from = {};
  EXPECT_EQ(DiscoveryAnswer::kIgnored, handle_discovery_reply(answer.data(), answer.size(), from));
  // The address part ends at the 150th byte.
  EXPECT_EQ(1u, log.Count("mac_len[17] ip_len[130]\n"));
  reset_quenlow_state();
}

// The real broadcast from wlan0 in the device's namespace to a server in its own, and the
// device's MAC read from wlan0 by ioctl.
TEST(DiscoveryNamespaces, TheBroadcastReachesTheServerAndItsAnswerIsTaken) {
  PM_NETNS_OR_SKIP(device);
  PM_NETNS_OR_SKIP(server);
  ASSERT_TRUE(device->AddVeth("wlan0", server.get(), "srv0"));
  ASSERT_TRUE(device->Ip({"link", "set", "wlan0", "address", "02:51:00:00:00:01"}));
  ASSERT_TRUE(server->Ip({"link", "set", "srv0", "address", "02:51:00:00:00:02"}));
  ASSERT_TRUE(device->AddAddress("wlan0", "10.203.0.2/24"));
  ASSERT_TRUE(server->AddAddress("srv0", "10.203.0.1/24"));
  // Without a default route a send to 255.255.255.255 fails with ENETUNREACH.
  ASSERT_TRUE(device->Ip({"route", "add", "default", "dev", "wlan0"}));
  ASSERT_TRUE(server->Ip({"route", "add", "default", "dev", "srv0"}));

  pmtest::TempRoot root;
  ASSERT_TRUE(root.Write("/userdata/ipinfo.txt", "10.203.0.99"));
  ASSERT_TRUE(root.Write("/userdata/server_mac.txt", "02:51:00:00:00:02"));
  reset_quenlow_state();
  quenlow::ResetSocketSeam();
  quenlow::SetNetConfig(quenlow::NetConfig());
  ASSERT_TRUE(DeclareTestSubnet("10.203.0.0", 24));
  ASSERT_TRUE(DeclareTestSubnet("255.255.255.255", 32));
  init_server_data();
  pmtest::QuenlowLog log;

  std::string asked;
  std::thread serve([&] {
    server->RunInside([&] {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in local = {};
      local.sin_family = AF_INET;
      local.sin_port = htons(50434);
      ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)));
      sockaddr_in from;
      if (ReceiveFrom(fd, &asked, &from, 20000))
        Reply(fd, from, "02:51:00:00:00:02[m]10.203.0.1");
      close(fd);
    });
  });
  char mac[18] = "";
  device->RunInside([&] {
    EXPECT_EQ(0, get_mac_addr("wlan0", mac));
    udp_send_ok = true;
    UpdateServerIP();
  });
  serve.join();
  EXPECT_STREQ("02:51:00:00:00:01", mac);
  EXPECT_EQ("vkt880_multicast,02:51:00:00:00:02", asked);
  EXPECT_EQ("10.203.0.1", server_ip_copy());
  EXPECT_EQ("10.203.0.1", ReadFile(root.root() + "/userdata/ipinfo.txt"));
  EXPECT_EQ(0, quenlow::RefusedSends());
  quenlow::ResetSocketSeam();
  reset_quenlow_state();
}

}  // namespace discovery_test
