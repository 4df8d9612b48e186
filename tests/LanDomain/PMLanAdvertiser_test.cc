// The advertiser's judgement of queries and probes, its answers and adverts byte for byte, and
// its advert clock. Nothing leaves the process: the interface list is made up and the sends
// are recorded, not sent (the namespace tests send for real).
#include "LanDomain/PMLanAdvertiser.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/LanAdvRecordFill.h"
#include "LanDomain/PMLanDomainConfiguration.h"
#include "LanDomain/XMLLanAdvMsgTranslator.h"
#include "tests/LanDomain/LanAdvertiserTestSupport.h"
#include "tests/LanDomain/LanDiscoveryTestSupport.h"
#include "tests/LanDomain/LanDomainTestSupport.h"
#include "tests/support/FakeIfAddrs.h"
#include "tests/support/lan/LanUdpTestSupport.h"
#include "tests/support/python3.h"
#include "tests/support/time/FakeTick.h"

namespace pm_lan_advertiser_test {

using advtest::Answer;
using advtest::AnswererBoard;
using advtest::Bytes;
using advtest::Challenge;
using advtest::kSecretMd5;
using advtest::kSecretSha1;
using advtest::Query;
using domaintest::ScopedSetting;
using pmtest::FakeIfAddrs;
using pmtest::kUpRunning;
using udptest::SendRecorder;
using udptest::Sent;

const Bytes kNoMac(6, 0);
const Bytes kWlanStamp = {192, 168, 1, 5};
const Bytes kEthStamp = {10, 0, 0, 7};
// SHA-1 of the empty text.
const char kEmptySha1[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// lo is skipped by the walk; wlan0 and eth1 each get a copy.
const std::vector<pmtest::FakeIfEntry> kInterfaces = {
    {"lo", kUpRunning, "127.0.0.1", "255.0.0.0"},
    {"wlan0", kUpRunning, "192.168.1.5", "255.255.255.0"},
    {"eth1", kUpRunning, "10.0.0.7", "255.0.0.0"},
};

LanAdv_Message Message(const Bytes& bytes) {
  LanAdv_Message m;
  m.FromDatagram(bytes.data(), static_cast<int>(bytes.size()));
  return m;
}

// An advertiser answering for reception port 7018 on behalf of a domain logged in as
// alice/secret, with the board above, a made-up interface list and recorded sends.
class AdvertiserTest : public testing::Test {
 protected:
  AdvertiserTest() : interfaces_(kInterfaces), advertiser_(6618, 7018) {
    domain_.Login("alice", "secret");
    advertiser_.SetOwnerDomain(&domain_);
    advertiser_.SetProcessEvent(true);
  }

  // Hands |query| from 192.168.1.20 to the advertiser with the answer port 6619.
  void Ask(const Bytes& query) {
    LanAdv_Message m = Message(query);
    advertiser_.OnAdvertise(nullptr, m, talk_base::SocketAddress("192.168.1.20", 6619));
  }

  AnswererBoard board_;
  FakeIfAddrs interfaces_;
  discoverytest::FakeLanDomain domain_;
  PMLanAdvertiser advertiser_;
};

// Which queries are answered, and with how many bytes: only a query that is not this device's
// own, carries the login user name (its first 60 bytes) and the SHA-1 of the login password,
// while the process flag is set and the login user name is not empty. The extended answer
// follows bit 0 of the extension request alone.
TEST_F(AdvertiserTest, QueriesAnsweredOnlyWithTheLoginTheyCarry) {
  const std::string long_user(70, 'u');
  const struct {
    const char* what;
    bool process;
    std::string user;
    std::string password;
    Bytes query;
    size_t answer_size;  // 0: no answer
  } cases[] = {
      {"extended", true, "alice", "secret", Query(1, "Rx-1", "alice", kSecretSha1, 1), 176},
      {"basic", true, "alice", "secret", Query(1, "Rx-1", "alice", kSecretSha1, 0), 80},
      {"bit 1 alone", true, "alice", "secret", Query(1, "Rx-1", "alice", kSecretSha1, 2), 80},
      {"bits 0 and 1", true, "alice", "secret", Query(1, "Rx-1", "alice", kSecretSha1, 3), 176},
      {"process flag off", false, "alice", "secret", Query(1, "Rx-1", "alice", kSecretSha1, 1), 0},
      {"own query", true, "alice", "secret", Query(1, "Brannock-6", "alice", kSecretSha1, 1), 0},
      {"empty login user", true, "", "secret", Query(1, "Rx-1", "", kSecretSha1, 1), 0},
      {"other user", true, "alice", "secret", Query(1, "Rx-1", "bob", kSecretSha1, 1), 0},
      {"user prefix", true, "alice", "secret", Query(1, "Rx-1", "alic", kSecretSha1, 1), 0},
      {"wrong digest", true, "alice", "secret", Query(1, "Rx-1", "alice", kEmptySha1, 1), 0},
      {"zero digest, empty password", true, "alice", "", Query(1, "Rx-1", "alice", "", 1), 0},
      {"digest of the empty password", true, "alice", "", Query(1, "Rx-1", "alice", kEmptySha1, 1),
       176},
      {"user of 70 bytes, 60 sent", true, long_user, "secret",
       Query(1, "Rx-1", long_user, kSecretSha1, 1), 176},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SendRecorder recorder(false);
    domain_.Login(c.user, c.password);
    advertiser_.SetProcessEvent(c.process);
    Ask(c.query);
    const std::vector<Sent> sent = recorder.sent();
    if (c.answer_size == 0) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ((std::vector<std::string>{"192.168.1.255", "10.255.255.255"}),
              recorder.destinations());
    for (const Sent& s : sent) {
      EXPECT_EQ(6619, s.port);
      EXPECT_EQ(c.answer_size, s.bytes.size());
    }
  }
}

// The answer under each protocol selector, byte for byte, each copy stamped with the address of
// the interface it leaves on.
TEST_F(AdvertiserTest, AnswerBytesUnderEachSelector) {
  const struct {
    int selector;
    int type;
  } cases[] = {{0, 0}, {1, 2}, {0x10001, 2}, {0x10000, 0}, {2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    ScopedSetting selector(PM_LANDOMAIN_CONFIG_ADV_PROTOCOL, PMObj(c.selector));
    for (int extended = 0; extended < 2; ++extended) {
      SendRecorder recorder(false);
      Ask(Query(1, "Rx-1", "alice", kSecretSha1, extended));
      const std::vector<Sent> sent = recorder.sent();
      ASSERT_EQ(2u, sent.size());
      EXPECT_EQ(Answer(c.type, extended, 0x03, kNoMac, kWlanStamp), sent[0].bytes);
      EXPECT_EQ(Answer(c.type, extended, 0x03, kNoMac, kEthStamp), sent[1].bytes);
    }
  }
}

// The flags byte follows the configuration at each answer and advert: bit 0 an empty desktop
// password, bit 1 multicast exactly 1, bit 3 mirroring exactly 1.
TEST_F(AdvertiserTest, FlagsFollowTheConfigurationAtEachAnswer) {
  const struct {
    PMObj password;
    int multicast;
    int mirroring;
    uint8_t flags;
  } cases[] = {
      {PMObj(""), 1, 0, 0x03}, {PMObj("pw"), 1, 0, 0x02}, {PMObj(""), 0, 0, 0x01},
      {PMObj(""), 2, 0, 0x01}, {PMObj(""), 1, 1, 0x0b},   {PMObj(""), 1, 2, 0x03},
      {PMObj(7), 0, 1, 0x08},
  };
  for (const auto& c : cases) {
    ScopedSetting password(PM_LANDOMAIN_CONFIG_DESKTOP_PASSWORD, c.password);
    ScopedSetting multicast(PM_LANDOMAIN_CONFIG_SUPPORT_MULTICAST, PMObj(c.multicast));
    ScopedSetting mirroring(PM_LANDOMAIN_CONFIG_TX_MIRRORING, PMObj(c.mirroring));
    SendRecorder recorder(false);
    Ask(Query(1, "Rx-1", "alice", kSecretSha1, 1));
    advertiser_.AdvertiseSelf();
    const std::vector<Sent> sent = recorder.sent();
    ASSERT_EQ(4u, sent.size());
    for (const Sent& s : sent)
      EXPECT_EQ(c.flags, s.bytes[11]) << c.multicast << " " << c.mirroring;
  }
}

// An advert is the extended answer with the extended flag 1, sent whatever the process flag and
// the login; a failed broadcast is only logged.
TEST_F(AdvertiserTest, AdvertsNeedNoLoginNorFlag) {
  SendRecorder recorder(false);
  domain_.Login("", "");
  advertiser_.SetProcessEvent(false);
  advertiser_.AdvertiseSelf();
  std::vector<Sent> sent = recorder.sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(Answer(0, true, 0x03, kNoMac, kWlanStamp), sent[0].bytes);
  EXPECT_EQ(Answer(0, true, 0x03, kNoMac, kEthStamp), sent[1].bytes);

  recorder.SetResults({-1, -1});
  advertiser_.AdvertiseSelf();
  EXPECT_EQ(4u, recorder.sent().size());
}

// The advert clock, checked at 3000 ms steps as the thread does: an advert goes out only after
// more than 5000 ms without an answer or advert, also across the wrap of the 32-bit tick. Every
// answer restarts the clock, a failed one as well.
TEST(AdvertiserClockTest, AdvertsOnlyAfterMoreThan5000MsOfSilence) {
  AnswererBoard board;
  FakeIfAddrs interfaces(kInterfaces);
  discoverytest::FakeLanDomain domain;
  domain.Login("alice", "secret");
  // Each step: the tick moves 3000 ms (or |advance|), a query is answered first when |query|,
  // then the thread's check runs; |advert| says whether it sends.
  const struct {
    uint32_t advance;
    bool query;
    bool fail;
    bool advert;
  } steps[] = {
      {3000, false, false, false},  // 3000 since construction
      {3000, false, false, true},   // 6000
      {3000, false, false, false},  // 3000 since the advert
      {3000, true, false, false},   // the answer restarts the clock
      {3000, true, false, false},   // a second answer within 5000 ms
      {3000, false, false, false},  // 3000 since it
      {3000, false, false, true},   // 6000
      {5000, false, false, false},  // exactly 5000 is not more
      {1, false, false, true},      // 5001
      {3000, true, true, false},    // a failed answer restarts the clock too
      {3000, false, false, false}, {3000, false, false, true},
  };
  for (uint32_t start : {1000u, 0xFFFFE000u}) {
    SCOPED_TRACE(start);
    pmtest::ScopedFakeTick tick(start);
    PMLanAdvertiser advertiser(6618, 7018);
    advertiser.SetOwnerDomain(&domain);
    advertiser.SetProcessEvent(true);
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
      SCOPED_TRACE(i);
      SendRecorder recorder(false);
      if (steps[i].fail)
        recorder.SetResults({-1, -1});
      tick.Advance(steps[i].advance);
      if (steps[i].query) {
        LanAdv_Message query = Message(Query(1, "Rx-1", "alice", kSecretSha1, 0));
        advertiser.OnAdvertise(nullptr, query, talk_base::SocketAddress("192.168.1.20", 6619));
      }
      advertiser.AdvertiseWhenQuiet();
      size_t adverts = 0;
      for (const Sent& s : recorder.sent())
        adverts += s.bytes.size() == 176 ? 1 : 0;
      EXPECT_EQ(steps[i].advert ? 2u : 0u, adverts);
    }
  }
}

// The probe answer: the challenge must carry the login user name and the password in plain
// text or as its lower-case MD5 text, and not this device's name; anything else gets no reply
// and leaves the header alone.
TEST_F(AdvertiserTest, ProbesAnsweredWithPlainOrMd5Password) {
  const std::string response =
      "<PMMsg version=\"2.0\"><LanAdvResponse><Payload PeerName=\"Rx-1\"/></LanAdvResponse>"
      "</PMMsg>";
  std::string upper_md5 = kSecretMd5;
  for (char& ch : upper_md5)
    ch = static_cast<char>(toupper(ch));
  const struct {
    const char* what;
    std::string user;
    std::string body;
    bool answered;
  } cases[] = {
      {"MD5 text", "alice", Challenge("Rx-1", "alice", kSecretMd5), true},
      {"plain password", "alice", Challenge("Rx-1", "alice", "secret"), true},
      {"upper-case MD5", "alice", Challenge("Rx-1", "alice", upper_md5), false},
      {"wrong password", "alice", Challenge("Rx-1", "alice", "secret2"), false},
      {"other user", "alice", Challenge("Rx-1", "bob", kSecretMd5), false},
      {"own name", "alice", Challenge("Brannock-6", "alice", kSecretMd5), false},
      {"empty login user", "", Challenge("Rx-1", "", kSecretMd5), false},
      {"a response", "alice", response, false},
      {"not XML", "alice", "<PMMsg version=\"2.0\"><LanAdvChallenge><Payload", false},
      {"empty", "alice", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    domain_.Login(c.user, "secret");
    PMPacketHeader header = {};
    header.SetType(13);
    header.SetLength(77);
    std::string body = c.body;
    unsigned char* reply = reinterpret_cast<unsigned char*>(1);
    int reply_len = -5;
    advertiser_.OnDirectProbe(header, reinterpret_cast<unsigned char*>(&body[0]),
                              static_cast<int>(body.size()), &reply, reply_len);
    if (!c.answered) {
      EXPECT_EQ(nullptr, reply);
      EXPECT_EQ(0, reply_len);
      EXPECT_EQ(13, header.GetType());
      EXPECT_EQ(77, header.GetLength());
      continue;
    }
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ(14, header.GetType());
    EXPECT_EQ(reply_len, header.GetLength());
    BelongingsRecord record;
    EXPECT_TRUE(LanAdvRecordFill::ProbeAnswerFillRecord(14, reinterpret_cast<char*>(reply),
                                                        reply_len, record));
    std::free(reply);
    EXPECT_EQ("Brannock-6", record.PeerName);
    EXPECT_EQ(0x2345u, record.DeviceID);
    EXPECT_EQ(0x1807u, record.SupportFeatures);
    EXPECT_EQ(0x50001u, record.Version);
    EXPECT_EQ("1.0.7", record.DisplayVersionNumber);
    EXPECT_EQ(3, record.Attribute);
    ASSERT_EQ(16u, record.PeerUIDLength);
    EXPECT_EQ(0x10, record.PeerUID[0]);
    EXPECT_EQ(0x1f, record.PeerUID[15]);
  }
}

// python3 reads the probe answer with xml.etree and base64: the response of the board above,
// the device id's two bytes exchanged.
TEST_F(AdvertiserTest, ProbeResponseReadByPython3) {
  std::string python;
  DISCOVERY_FIND_PYTHON_OR_SKIP(python);
  std::string body = Challenge("Rx-1", "alice", kSecretMd5);
  PMPacketHeader header = {};
  unsigned char* reply = nullptr;
  int reply_len = 0;
  advertiser_.OnDirectProbe(header, reinterpret_cast<unsigned char*>(&body[0]),
                            static_cast<int>(body.size()), &reply, reply_len);
  ASSERT_NE(nullptr, reply);
  const std::string xml(reinterpret_cast<char*>(reply), static_cast<size_t>(reply_len));
  std::free(reply);
  const char kScript[] = R"PY(
import base64, struct, sys
import xml.etree.ElementTree as ET
root = ET.fromstring(bytes.fromhex(open(sys.argv[1]).read().split()[0]))
p = root.find('LanAdvResponse/Payload')
print(root.tag, root.get('version'))
print(struct.unpack('<H', struct.pack('>H', int(p.get('DeviceID'))))[0])
print(p.get('PeerName'), p.get('Version_Major'), p.get('Version_Minor'),
      p.get('SupportFeatures'), p.get('DisplayVersionNumber'), p.get('Attribute'))
print(base64.b64decode(p.get('PeerUID')).hex(), base64.b64decode(p.get('MACAddress')).hex())
)PY";
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3OnHexLines(python, kScript, {xml}, &out)) << out;
  EXPECT_EQ(
      "PMMsg 2.0\n9029\nBrannock-6 5 1 6151 1.0.7 3\n"
      "101112131415161718191a1b1c1d1e1f 00000000000000000000000000000000\n",
      out);
}

}  // namespace pm_lan_advertiser_test
