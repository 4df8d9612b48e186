/*
 * Exercises the LAN broadcast helpers in two settings. The first uses a fake interface list and a
 * send recorder that answer the socket calls inside the process. The second uses real kernel
 * interfaces inside test network namespaces. One table drives the three all-interface broadcasts,
 * so each expectation about visited entries, results and socket handling is checked for all three.
 * The stamping broadcast and the adapter lookup get their own tests on the same mixed list. The
 * namespace tests send real datagrams and read them back, either with a UDP receiver or with a
 * python3 script in a second namespace joined by a veth pair.
 */
#include "LanDomain/PMLanDomainUtils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/socketaddress.h"
#include "tests/support/DeclaredAddress.h"
#include "tests/support/FakeIfAddrs.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/lan/LanUdpTestSupport.h"
#include "tests/support/python3.h"

using pmtest::FakeIfAddrs;
using pmtest::kUpRunning;
using talk_base::SocketAddress;
using udptest::Bytes;
using udptest::Received;
using udptest::SendRecorder;
using udptest::UdpReceiver;

namespace pm_lan_domain_utils_test {

// Used as the stamping variant's buffer size, while the sends themselves pass 64, 80, 100 or 176.
// Offset 140 can therefore fall inside or outside what actually goes out.
const size_t kMessageSize = 192;  // a discovery message, as the advertiser passes it

// The three all-interface broadcasts, called alike (the stamping one with a 192-byte buffer).
struct Variant {
  // Fed to SCOPED_TRACE, so a failure inside the shared loops names the variant.
  const char* name;
  // This also selects the expected SO_SNDBUF value and the expected send count when the socket
  // cannot be opened.
  bool logs;  // stops at a failed resolution and refuses a socket it could not open
  std::function<int(unsigned char*, unsigned int, const SocketAddress&)> send;
};

// Each lambda gives the three calls one signature; the stamping variant has kMessageSize bound in
// as its buffer size.
std::vector<Variant> Variants() {
  return {
      {"BroadcastAllInterface", true,
       [](unsigned char* d, unsigned int n, const SocketAddress& a) {
         return PMLanDomainUtils::BroadcastAllInterface(d, n, a);
       }},
      {"BroadcastAllInterfaceWithRxAddress", true,
       [](unsigned char* d, unsigned int n, const SocketAddress& a) {
         return PMLanDomainUtils::BroadcastAllInterfaceWithRxAddress(d, n, a, kMessageSize);
       }},
      {"BroadcastAllSubnetOnce", false,
       [](unsigned char* d, unsigned int n, const SocketAddress& a) {
         return PMLanDomainUtils::BroadcastAllSubnetOnce(d, n, a);
       }},
  };
}

// Byte i holds i (0 to 191), so any byte moved or overwritten shows when compared with a fresh
// Message().
Bytes Message() {
  Bytes m(kMessageSize);
  for (size_t i = 0; i < m.size(); ++i)
    m[i] = static_cast<unsigned char>(i);
  return m;
}

// Interfaces no kernel would list together: names beginning with "lo", entries without an
// IPv4 address or netmask, several addresses on one link.
const std::vector<pmtest::FakeIfEntry> kMixedList = {
    {"lo", IFF_LOOPBACK | kUpRunning, "127.0.0.1", "255.0.0.0"},
    {"wlan0", kUpRunning, "packet", ""},
    {"wlan0", kUpRunning, "192.168.1.5", "255.255.255.0"},
    {"lo1", kUpRunning, "172.31.98.1", "255.255.255.0"},
    {"loop0", kUpRunning, "172.30.97.1", "255.255.255.0"},
    {"eth2", kUpRunning, "10.96.0.1", ""},
    {"eth3", kUpRunning, "v6", "v6"},
    {"eth4", kUpRunning, "10.95.0.1", "v6"},
    {"wlan0", kUpRunning, "10.0.0.7", "255.0.0.0"},
    {"eth1", kUpRunning, "172.16.0.9", "255.255.255.255"},
};

// Nothing leaves the process here: the recorder answers the sends.
TEST(PMLanDomainUtilsTest, BroadcastsGoToEachVisitedEntrysBroadcastAddress) {
  // The list object serves the interface enumeration while it lives and counts gets and frees;
  // they are compared at the end.
  FakeIfAddrs list(kMixedList);
  for (const Variant& v : Variants()) {
    SCOPED_TRACE(v.name);
    SendRecorder recorder(false);
    Bytes data = Message();
    EXPECT_EQ(100, v.send(data.data(), 100, SocketAddress("0.0.0.0", 6618)));
    EXPECT_EQ((std::vector<std::string>{"192.168.1.255", "10.255.255.255", "172.16.0.9"}),
              recorder.destinations());
    for (const udptest::Sent& s : recorder.sent()) {
      EXPECT_EQ(6618, s.port);
      EXPECT_EQ(0, s.flags);
      EXPECT_EQ(100u, s.bytes.size());
    }
    // All three sends share one socket with broadcast enabled: it is opened once and closed once.
    EXPECT_EQ(1, recorder.option(SO_BROADCAST));
    // The recorder is expected to report -1 for the two logging variants, while
    // BroadcastAllSubnetOnce must set a 10000000-byte send buffer.
    EXPECT_EQ(v.logs ? -1 : 10000000, recorder.option(SO_SNDBUF));
    EXPECT_EQ(1, recorder.opened());
    EXPECT_EQ(1, recorder.closed());
  }
  // Every list handed out was released again, across all three variants.
  EXPECT_EQ(list.gets(), list.frees());
}

// A send that fails does not stop the walk; the result is the last send's.
TEST(PMLanDomainUtilsTest, ResultIsTheLastSends) {
  FakeIfAddrs list(kMixedList);
  const struct {
    std::vector<int> results;
    int expected;
  } cases[] = {{{-1, 0, 64}, 64}, {{64, 64, -1}, -1}, {{64, -1, 0}, 0}};
  for (const Variant& v : Variants()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(v.name);
      SendRecorder recorder(false);
      recorder.SetResults(c.results);
      Bytes data = Message();
      EXPECT_EQ(c.expected, v.send(data.data(), 64, SocketAddress("0.0.0.0", 6618)));
      // A failing first or second send does not cut the walk short.
      EXPECT_EQ(3u, recorder.sent().size());
    }
  }
}

// Nothing visited (only loopback, or no list at all): -1, and nothing is sent.
TEST(PMLanDomainUtilsTest, NothingVisitedIsAFailure) {
  // lo is flagged loopback and lo1 is passed over by its name, so no entry is visited.
  const std::vector<pmtest::FakeIfEntry> loopback_only = {
      {"lo", IFF_LOOPBACK | kUpRunning, "127.0.0.1", "255.0.0.0"},
      {"lo1", kUpRunning, "172.31.98.1", "255.255.255.0"},
  };
  // With fail set, the fake gives no interface list at all; both ways must end in -1.
  for (bool fail : {false, true}) {
    FakeIfAddrs list(loopback_only, fail);
    for (const Variant& v : Variants()) {
      SCOPED_TRACE(std::string(v.name) + (fail ? " without a list" : " on loopback only"));
      SendRecorder recorder(false);
      Bytes data = Message();
      EXPECT_EQ(-1, v.send(data.data(), 64, SocketAddress("0.0.0.0", 6618)));
      EXPECT_TRUE(recorder.sent().empty());
      // Any socket opened before the walk found nothing is closed again.
      EXPECT_EQ(recorder.opened(), recorder.closed());
    }
  }
}

TEST(PMLanDomainUtilsTest, ASocketThatCannotOpen) {
  FakeIfAddrs list(kMixedList);
  for (const Variant& v : Variants()) {
    SCOPED_TRACE(v.name);
    SendRecorder recorder(false);
    // From here the socket cannot be opened, which separates the checked variants from the
    // unchecked one.
    recorder.FailSocket();
    Bytes data = Message();
    EXPECT_EQ(-1, v.send(data.data(), 64, SocketAddress("0.0.0.0", 6618)));
    // The checked ones give up at once; the unchecked one's sends fail one by one.
    EXPECT_EQ(v.logs ? 0u : 3u, recorder.sent().size());
  }
}

// Each datagram carries its interface's address at 140, least significant byte first; the
// buffer keeps the last one.
TEST(PMLanDomainUtilsTest, RxAddressIsStampedAtOffset140) {
  FakeIfAddrs list(kMixedList);
  SendRecorder recorder(false);
  Bytes data = Message();
  // 176 of the 192 bytes are sent, so offsets 140 to 143 lie inside each datagram.
  ASSERT_EQ(176, PMLanDomainUtils::BroadcastAllInterfaceWithRxAddress(
                     data.data(), 176, SocketAddress("0.0.0.0", 6619), data.size()));
  const std::vector<udptest::Sent> sent = recorder.sent();
  ASSERT_EQ(3u, sent.size());
  const Bytes stamps[] = {
      {5, 1, 168, 192},  // 192.168.1.5
      {7, 0, 0, 10},     // 10.0.0.7
      {9, 0, 16, 172},   // 172.16.0.9
  };
  for (size_t i = 0; i < sent.size(); ++i) {
    // Sends follow the visited entries in order, so the i-th stamp matches the i-th destination of
    // the first test.
    EXPECT_EQ(stamps[i], Bytes(sent[i].bytes.begin() + 140, sent[i].bytes.begin() + 144)) << i;
    // Nothing else of the message changed.
    Bytes rest = sent[i].bytes;
    Bytes original = Message();
    // The expected stamp is spliced into a fresh message, so the whole datagram is compared in one
    // step.
    std::copy(rest.begin() + 140, rest.begin() + 144, original.begin() + 140);
    EXPECT_EQ(Bytes(original.begin(), original.begin() + 176), rest);
  }
  // The caller's buffer is stamped in place and keeps the last visited entry's address, eth1's
  // 172.16.0.9.
  EXPECT_EQ(stamps[2], Bytes(data.begin() + 140, data.begin() + 144));

  // An 80-byte answer in a 192-byte message: the stamp lies beyond what is sent.
  ASSERT_EQ(80, PMLanDomainUtils::BroadcastAllInterfaceWithRxAddress(
                    data.data(), 80, SocketAddress("0.0.0.0", 6619), data.size()));
  // The datagram is 80 bytes long, so offset 140 is not in it.
  EXPECT_EQ(80u, recorder.sent().back().bytes.size());
}

// A buffer that cannot take the stamp is refused before anything is written or sent.
TEST(PMLanDomainUtilsTest, ShortRxAddressBuffersAreRefused) {
  FakeIfAddrs list(kMixedList);
  const struct {
    unsigned int length;
    size_t buffer;
  } cases[] = {{80, 143}, {143, 143}, {0, 0}, {193, 192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " in " << c.buffer);
    SendRecorder recorder(false);
    Bytes data = Message();
    EXPECT_EQ(-1, PMLanDomainUtils::BroadcastAllInterfaceWithRxAddress(
                      data.data(), c.length, SocketAddress("0.0.0.0", 6619), c.buffer));
    // The unchanged buffer shows the size check comes before any stamping.
    EXPECT_EQ(Message(), data);
    EXPECT_TRUE(recorder.sent().empty());
    // The interface list was never asked for.
    EXPECT_EQ(0, list.gets());
  }
  // A null data pointer is refused with -1 as well.
  EXPECT_EQ(-1, PMLanDomainUtils::BroadcastAllInterfaceWithRxAddress(
                    NULL, 80, SocketAddress("0.0.0.0", 6619), 192));
}

TEST(PMLanDomainUtilsTest, AdapterIpOfTheSourcesSubnet) {
  FakeIfAddrs list(kMixedList);
  const struct {
    const char* source;
    int found;
    const char* ip;
  } cases[] = {
      {"192.168.1.77", 1, "192.168.1.5"}, {"10.200.3.4", 1, "10.0.0.7"},
      {"172.16.0.9", 1, "172.16.0.9"},    {"172.16.0.10", 0, "untouched"},
      {"172.31.98.5", 0, "untouched"},  // only on lo1, which is skipped
      {"8.8.8.8", 0, "untouched"},
  };
  for (const auto& c : cases) {
    sockaddr_in source = {};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, c.source, &source.sin_addr);
    // Sixteen bytes fit a dotted quad and its terminator; a miss must leave the sentinel text in
    // place.
    char ip[16] = "untouched";
    EXPECT_EQ(c.found, PMLanDomainUtils::GetAdapterIpBySourceSocketAddr(ip, &source)) << c.source;
    EXPECT_STREQ(c.ip, ip) << c.source;
  }
  char ip[16] = "untouched";
  // A null source finds nothing and returns 0.
  EXPECT_EQ(0, PMLanDomainUtils::GetAdapterIpBySourceSocketAddr(ip, NULL));
}

// One datagram to the given address, on loopback.
TEST(PMLanDomainUtilsTest, BroadcastAndBroadcastOnceSendOneDatagram) {
  UdpReceiver receiver("127.0.0.1");
  ASSERT_TRUE(receiver.ok());
  const SocketAddress to("127.0.0.1", receiver.port());
  const Bytes data = Message();
  // Broadcast returns the bytes sent, and r.to is the address the datagram arrived for.
  EXPECT_EQ(10, PMLanDomainUtils::Broadcast(data.data(), 10, to));
  Received r;
  ASSERT_TRUE(receiver.Receive(&r));
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 10), r.bytes);
  EXPECT_EQ("127.0.0.1", r.to);

  // With a null copy stream, a 1024-byte datagram still goes out whole.
  EXPECT_EQ(1024, PMLanDomainUtils::BroadcastOnce(std::vector<unsigned char>(1024, 7).data(), 1024,
                                                  to, NULL));
  ASSERT_TRUE(receiver.Receive(&r));
  EXPECT_EQ(1024u, r.bytes.size());
}

// The copy stream grows by the data at every call, also when the send fails.
TEST(PMLanDomainUtilsTest, BroadcastOnceCopiesEveryDatagram) {
  // tmpfile serves as the copy stream, so ftell shows how much was written to it.
  FILE* copy = tmpfile();
  ASSERT_TRUE(copy);
  SendRecorder recorder(false);
  // The first send fails and the second returns 30.
  recorder.SetResults({-1, 30});
  const Bytes data = Message();
  const SocketAddress to("127.0.0.1", 9);
  EXPECT_EQ(-1, PMLanDomainUtils::BroadcastOnce(data.data(), 20, to, copy));
  // The 20 bytes were copied although that send returned -1.
  EXPECT_EQ(20, ftell(copy));
  EXPECT_EQ(30, PMLanDomainUtils::BroadcastOnce(data.data() + 20, 30, to, copy));
  EXPECT_EQ(50, ftell(copy));
  rewind(copy);
  Bytes back(50);
  ASSERT_EQ(50u, fread(back.data(), 1, back.size(), copy));
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 50), back);
  fclose(copy);
  ASSERT_EQ(2u, recorder.sent().size());
  EXPECT_EQ("127.0.0.1", recorder.sent()[0].to);
  EXPECT_EQ(9, recorder.sent()[0].port);
  // Broadcast is switched on even for a single datagram to a loopback address.
  EXPECT_EQ(1, recorder.option(SO_BROADCAST));
}

TEST(PMLanDomainUtilsTest, StubsAndUnknownInterfacesFail) {
  char mac[6] = {1, 2, 3, 4, 5, 6};
  const char before[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(-1, PMLanDomainUtils::GetMacAddr(mac, "pmnosuchif0"));
  // This name is 17 characters, longer than the 16 bytes IFNAMSIZ allows with the terminator.
  EXPECT_EQ(-1, PMLanDomainUtils::GetMacAddr(mac, "a-name-of-sixteen"));
  EXPECT_EQ(-1, PMLanDomainUtils::GetMacAddr(mac, static_cast<const char*>(NULL)));
  in_addr any = {};
  EXPECT_EQ(-1, PMLanDomainUtils::GetMacAddr(mac, any));
  EXPECT_EQ(-1, PMLanDomainUtils::GetDefaultMacAddr(mac));
  // None of the failed lookups wrote to mac.
  EXPECT_EQ(0, memcmp(before, mac, 6));
  unsigned int address = 0;
  char name[] = "wlan0";
  EXPECT_EQ(-1, PMLanDomainUtils::GetBroadcastAddrFromNetInterface(&address, name));
  EXPECT_EQ(-1, PMLanDomainUtils::InitMulticast());
  SendRecorder recorder(false);
  // Multicast must fail without sending anything.
  EXPECT_EQ(-1, PMLanDomainUtils::Multicast(mac, 6, 0));
  EXPECT_TRUE(recorder.sent().empty());
}

// ---- In namespaces of the test: the kernel's interface list, real datagrams.

// A namespace with wlan0 (192.168.1.5/24, 10.0.0.7/8), eth1 (172.16.0.9/32), and links named
// lo1 and loop0 that the walk skips.
class UtilsInNamespaceTest : public testing::Test {
 protected:
  void SetUp() override {
    // lo1 and loop0 carry routable addresses, so only their names keep them out of the walk.
    PM_MAKE_NETNS_OR_SKIP(ns_);
    ASSERT_TRUE(ns_->AddLink("wlan0"));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*ns_, "wlan0", "192.168.1.5/24"));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*ns_, "wlan0", "10.0.0.7/8"));
    ASSERT_TRUE(ns_->AddLink("eth1"));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*ns_, "eth1", "172.16.0.9/32"));
    ASSERT_TRUE(ns_->AddLink("lo1"));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*ns_, "lo1", "10.98.0.1/24"));
    ASSERT_TRUE(ns_->AddLink("loop0"));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*ns_, "loop0", "10.97.0.1/24"));
  }

  std::unique_ptr<pmtest::NetNamespace> ns_;
};

// Broadcasts to /24, /8 and /32 networks arrive, each addressed to its network's broadcast
// address; lo, lo1 and loop0 get nothing.
TEST_F(UtilsInNamespaceTest, BroadcastsReachEveryNetwork) {
  for (const Variant& v : Variants()) {
    SCOPED_TRACE(v.name);
    // The receiver and the recorder are created inside the namespace so they see its interfaces
    // and traffic.
    ns_->RunInside([&] {
      UdpReceiver receiver;
      ASSERT_TRUE(receiver.ok());
      SendRecorder recorder(true);
      Bytes data = Message();
      EXPECT_EQ(64, v.send(data.data(), 64, SocketAddress("0.0.0.0", receiver.port())));
      const std::vector<std::string> expected = {"192.168.1.255", "10.255.255.255", "172.16.0.9"};
      EXPECT_EQ(expected, recorder.destinations());
      std::vector<std::string> arrived;
      Received r;
      // A receive that times out stops the loop early, leaving arrived short so the comparison
      // fails.
      for (size_t i = 0; i < expected.size() && receiver.Receive(&r); ++i) {
        arrived.push_back(r.to);
        EXPECT_EQ(64u, r.bytes.size());
      }
      // Arrival order across networks is not fixed, so both lists are sorted before they are
      // compared.
      std::sort(arrived.begin(), arrived.end());
      std::vector<std::string> sorted = expected;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, arrived);
    });
  }
}

TEST_F(UtilsInNamespaceTest, GetMacAddrReadsWlan0) {
  // wlan0's hardware address is set from outside, then read back inside the namespace.
  ASSERT_TRUE(ns_->Ip({"link", "set", "wlan0", "address", "02:11:22:33:44:55"}));
  ns_->RunInside([&] {
    char mac[6] = {0};
    ASSERT_EQ(0, PMLanDomainUtils::GetMacAddr(mac, "wlan0"));
    const unsigned char expected[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(0, memcmp(expected, mac, 6));
    char untouched[6] = {9, 9, 9, 9, 9, 9};
    // This namespace has no wlan1, so the call returns -1 and the buffer is left as it was.
    EXPECT_EQ(-1, PMLanDomainUtils::GetMacAddr(untouched, "wlan1"));
    EXPECT_EQ(9, untouched[0]);
  });
}

TEST(PMLanDomainUtilsNamespaceTest, OnlyLoopbackSendsNothing) {
  // A fresh namespace whose only interface is its loopback.
  PM_NETNS_OR_SKIP(ns);
  ns->RunInside([&] {
    for (const Variant& v : Variants()) {
      SCOPED_TRACE(v.name);
      SendRecorder recorder(true);
      Bytes data = Message();
      EXPECT_EQ(-1, v.send(data.data(), 64, SocketAddress("0.0.0.0", 6618)));
      EXPECT_TRUE(recorder.sent().empty());
    }
  });
}

// python3 in a second namespace, behind a veth link, reads the stamp of each datagram that
// reaches it.
const char kStampReader[] = R"(
import socket, struct, sys
IP_PKTINFO = 8
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
s.bind(('0.0.0.0', 0))
s.settimeout(20)
print(s.getsockname()[1], flush=True)
for _ in range(int(sys.argv[1])):
    data, anc, _, src = s.recvmsg(2048, 256)
    dst = [socket.inet_ntoa(d[8:12]) for l, t, d in anc if t == IP_PKTINFO][0]
    stamp = socket.inet_ntoa(struct.pack('>I', struct.unpack_from('<I', data, 140)[0]))
    print(dst, src[0], stamp, len(data), flush=True)
)";

TEST(PMLanDomainUtilsNamespaceTest, StampedAddressReadBackByPython3) {
  const std::string python = pmtest::FindPython3();
  if (python.empty()) {
    if (pmtest::InCI())
      FAIL() << "python3 is missing";
    GTEST_SKIP() << "python3 is missing";
  }
  PM_NETNS_OR_SKIP(sender);
  PM_NETNS_OR_SKIP(receiver);
  // wlan0 in the sender and rx0 in the receiver are the two ends of one veth link, with an address
  // on each of the same two networks.
  ASSERT_TRUE(sender->AddVeth("wlan0", receiver.get(), "rx0"));
  ASSERT_TRUE(pmtest::AddDeclaredAddress(*sender, "wlan0", "192.168.1.5/24"));
  ASSERT_TRUE(pmtest::AddDeclaredAddress(*sender, "wlan0", "10.0.0.7/8"));
  ASSERT_TRUE(pmtest::AddDeclaredAddress(*receiver, "rx0", "192.168.1.9/24"));
  ASSERT_TRUE(pmtest::AddDeclaredAddress(*receiver, "rx0", "10.0.0.9/8"));
  pmtest::TempFile script(kStampReader);
  ASSERT_TRUE(script.ok());
  // The script waits for two datagrams and first prints the port it bound.
  std::unique_ptr<pmtest::ChildProcess> reader = receiver->Spawn({python, script.path(), "2"});
  ASSERT_TRUE(reader);
  std::string port;
  ASSERT_TRUE(reader->ReadLine(&port, udptest::kWaitMs));

  Bytes data = Message();
  sender->RunInside([&] {
    EXPECT_EQ(176,
              PMLanDomainUtils::BroadcastAllInterfaceWithRxAddress(
                  data.data(), 176, SocketAddress("0.0.0.0", atoi(port.c_str())), data.size()));
  });
  std::string first, second, rest;
  ASSERT_TRUE(reader->ReadLine(&first, udptest::kWaitMs));
  ASSERT_TRUE(reader->ReadLine(&second, udptest::kWaitMs));
  // Each line holds the arrival address, the source address, the stamp read big-endian and the
  // length. The stamp must equal the datagram's source address.
  EXPECT_EQ("192.168.1.255 192.168.1.5 192.168.1.5 176", first);
  EXPECT_EQ("10.255.255.255 10.0.0.7 10.0.0.7 176", second);
  // The script exits 0 after both datagrams; anything else it printed is shown on failure.
  EXPECT_EQ(0, reader->Wait(udptest::kWaitMs, &rest)) << rest;
  EXPECT_EQ((Bytes{7, 0, 0, 10}), Bytes(data.begin() + 140, data.begin() + 144));
}

}  // namespace pm_lan_domain_utils_test
