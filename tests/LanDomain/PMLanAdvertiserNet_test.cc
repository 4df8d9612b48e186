// The advertiser's thread on a real network, inside namespaces of the test: a python3 peer in
// the next namespace sends queries it builds from the query table (hashlib for the digest) and
// reads the answers and adverts with struct; a receiver in this device's namespace sees every
// copy of the directed broadcasts.
#include "LanDomain/PMLanAdvertiser.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/PMLanDomainConfiguration.h"
#include "tests/LanDomain/LanAdvertiserTestSupport.h"
#include "tests/LanDomain/LanDiscoveryTestSupport.h"
#include "tests/LanDomain/LanDomainTestSupport.h"
#include "tests/support/lan/LanUdpTestSupport.h"
#include "tests/support/time/FakeTick.h"

namespace pm_lan_advertiser_net_test {

using discoverytest::kWaitMs;
using domaintest::ScopedSetting;

// The peer: sends each query of argv[2:] ("type:name:user:password:extension", "-" for a zero
// digest) from UDP port 6619 to 192.168.7.23:6618, then prints each datagram that arrives on
// port 6619 until argv[1] have come (20 s at most each):
//   <size> <type> <length> <features> <device id> <extended> <flags> <name> <port>
//   <extension length> <UID hex> <major>.<minor> <MAC hex> <interface address> <display>
//   <sender>
// Fields beyond a short datagram read as zero.
const char kPeer[] = R"PY(
import hashlib, socket, struct, sys
count = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind(('0.0.0.0', 6619))
for q in sys.argv[2:]:
    kind, name, user, password, ext = q.split(':')
    b = bytearray(192)
    struct.pack_into('>HHI', b, 0, int(kind), 188, 1)
    b[8:8 + len(name)] = name.encode()
    b[68:68 + len(user)] = user.encode()
    if password != '-':
        b[128:148] = hashlib.sha1(password.encode()).digest()
    struct.pack_into('>HB', b, 188, 6, int(ext))
    s.sendto(bytes(b), ('192.168.7.23', 6618))
s.settimeout(20)
for _ in range(count):
    data, src = s.recvfrom(2048)
    b = data + bytes(192 - len(data))
    kind, length, features = struct.unpack_from('>HHI', b, 0)
    features = struct.unpack_from('<I', b, 4)[0]
    device, extended, flags = struct.unpack_from('>HBB', b, 8)
    name = b[12:76].split(b'\0')[0].decode()
    port, = struct.unpack_from('>H', b, 76)
    extlen, = struct.unpack_from('>I', b, 80)
    ifaddr = socket.inet_ntoa(struct.pack('>I', struct.unpack_from('<I', b, 140)[0]))
    display = b[144:176].split(b'\0')[0].decode() or '-'
    print(len(data), kind, length, features, device, extended, flags, name, port, extlen,
          b[84:100].hex(), '%d.%d' % (b[100], b[101]), b[102:108].hex(), ifaddr, display, src[0],
          flush=True)
)PY";

class AdvertiserNetTest : public testing::Test {
 protected:
  void SetUp() override {
    DISCOVERY_FIND_PYTHON_OR_SKIP(python_);
    PM_MAKE_NETNS_OR_SKIP(device_);
    PM_MAKE_NETNS_OR_SKIP(peers_);
    ASSERT_TRUE(device_->AddVeth("wlan0", peers_.get(), "rx0"));
    ASSERT_TRUE(device_->Ip({"link", "set", "wlan0", "address", "02:11:22:33:44:55"}));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*device_, "wlan0", "192.168.7.23/24"));
    ASSERT_TRUE(device_->AddLink("eth1"));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*device_, "eth1", "10.0.0.7/8"));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*peers_, "rx0", "192.168.7.77/24"));
    ASSERT_TRUE(script_.ok());
    domain_.Login("alice", "secret");
  }

  // Opens |advertiser|'s port and starts it answering for the domain; false when it cannot.
  bool Run(PMLanAdvertiser* advertiser) {
    if (!advertiser->Init())
      return false;
    advertiser->SetOwnerDomain(&domain_);
    advertiser->SetProcessEvent(true);
    return advertiser->Start();
  }

  std::string python_;
  std::unique_ptr<pmtest::NetNamespace> device_;
  std::unique_ptr<pmtest::NetNamespace> peers_;
  pmtest::TempFile script_{kPeer};
  advtest::AnswererBoard board_;
  discoverytest::FakeLanDomain domain_;
};

// Under each selector, of a run of queries only the two with the right type, user, password
// and a foreign name are answered, in order; each answer and the advert that follows a quiet
// spell leave as directed broadcasts on both interfaces, stamped with each interface's
// address, never to the asker itself.
TEST_F(AdvertiserNetTest, QueriesAnsweredByBroadcastOnEveryInterface) {
  const struct {
    int selector;
    int query_type;
    int other_type;
    int answer_type;
  } cases[] = {{0, 1, 3, 0}, {1, 3, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    ScopedSetting selector(PM_LANDOMAIN_CONFIG_ADV_PROTOCOL, PMObj(c.selector));
    pmtest::ScopedFakeTick tick;  // no advert until the test moves the clock
    const std::string q = std::to_string(c.query_type);
    const std::vector<std::string> argv = {
        python_,
        script_.path(),
        "3",
        std::to_string(c.other_type) + ":Rx-1:alice:secret:1",
        q + ":Rx-1:bob:secret:1",
        q + ":Rx-1:alice:wrong:1",
        q + ":Rx-1:alice:-:1",
        q + ":Brannock-6:alice:secret:1",
        q + ":Rx-1:alice:secret:0",
        q + ":Rx-1:alice:secret:1",
    };
    std::vector<std::string> lines;
    std::vector<udptest::Received> copies;
    device_->RunInside([&] {
      udptest::UdpReceiver local("0.0.0.0", 6619);
      ASSERT_TRUE(local.ok());
      PMLanAdvertiser advertiser(6618, 7018);
      ASSERT_TRUE(Run(&advertiser));
      std::unique_ptr<pmtest::ChildProcess> peer = peers_->Spawn(argv);
      ASSERT_TRUE(peer);
      std::string line;
      while (lines.size() < 2 && peer->ReadLine(&line, kWaitMs))
        lines.push_back(line);
      ASSERT_EQ(2u, lines.size());
      tick.Advance(6000);
      if (peer->ReadLine(&line, kWaitMs))
        lines.push_back(line);
      udptest::Received r;
      while (copies.size() < 6 && local.Receive(&r))
        copies.push_back(r);
      advertiser.Stop();
    });
    const std::string type = std::to_string(c.answer_type);
    const std::string tail =
        " 101112131415161718191a1b1c1d1e1f 5.1 021122334455 192.168.7.23 1.0.7 192.168.7.23";
    EXPECT_EQ((std::vector<std::string>{
                  "80 " + type + " 76 6151 9029 0 3 Brannock-6 7018 0 " + std::string(32, '0') +
                      " 0.0 000000000000 0.0.0.0 - 192.168.7.23",
                  "176 " + type + " 172 6151 9029 1 3 Brannock-6 7018 92" + tail,
                  "176 " + type + " 172 6151 9029 1 3 Brannock-6 7018 92" + tail,
              }),
              lines);
    ASSERT_EQ(6u, copies.size());
    for (size_t i = 0; i < copies.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(copies[i].from == "192.168.7.23" || copies[i].from == "10.0.0.7");
      EXPECT_NE("192.168.7.77", copies[i].to);
      if (copies[i].bytes.size() != 176)
        continue;
      const advtest::Bytes stamp = copies[i].to == "10.255.255.255"
                                       ? advtest::Bytes{7, 0, 0, 10}
                                       : advtest::Bytes{23, 7, 168, 192};
      EXPECT_EQ(stamp,
                advtest::Bytes(copies[i].bytes.begin() + 140, copies[i].bytes.begin() + 144));
    }
    std::vector<std::string> to;
    for (const udptest::Received& r : copies)
      to.push_back(r.to);
    std::sort(to.begin(), to.end());
    EXPECT_EQ((std::vector<std::string>{"10.255.255.255", "10.255.255.255", "10.255.255.255",
                                        "192.168.7.255", "192.168.7.255", "192.168.7.255"}),
              to);
  }
}

// A datagram shorter than the query reads as one with the rest zero: 150 bytes carry the
// credentials but no extension request and get the basic answer, 128 bytes lack the digest and
// get none, an empty datagram is dropped; the whole query after them gets the extended answer.
TEST_F(AdvertiserNetTest, ShortDatagramsAreJudgedAsZeroFilledQueries) {
  pmtest::ScopedFakeTick tick;
  std::vector<size_t> sizes;
  device_->RunInside([&] {
    udptest::UdpReceiver local("0.0.0.0", 6619);
    ASSERT_TRUE(local.ok());
    PMLanAdvertiser advertiser(6618, 7018);
    ASSERT_TRUE(Run(&advertiser));
    const advtest::Bytes full = advtest::Query(1, "Rx-1", "alice", advtest::kSecretSha1, 1);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(6618);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const sockaddr* address = reinterpret_cast<const sockaddr*>(&to);
    for (size_t size : {size_t{0}, size_t{128}, size_t{150}, full.size()})
      sendto(fd, full.data(), size, 0, address, sizeof(to));
    close(fd);
    udptest::Received r;
    while (sizes.size() < 4 && local.Receive(&r))
      sizes.push_back(r.bytes.size());
    advertiser.Stop();
  });
  EXPECT_EQ((std::vector<size_t>{80, 80, 176, 176}), sizes);
}

}  // namespace pm_lan_advertiser_net_test
