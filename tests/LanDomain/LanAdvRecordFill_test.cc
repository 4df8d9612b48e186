// Peer records from discovery answers: UDP answers written as byte tables, XML responses, JSON
// answers written with jsoncpp and with python3's json, and answers that must not name a peer.
#include "LanDomain/LanAdvRecordFill.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "LanDomain/LanAdvAnswer.h"
#include "tests/LanDomain/LanAdvTestSupport.h"
#include "tests/support/python3.h"

namespace lan_adv_record_fill_test {

using lanadvtest::Bytes;
using lanadvtest::Field;
using lanadvtest::Text;

PMLiveDomain* const kDomain = reinterpret_cast<PMLiveDomain*>(0x1000);

std::string BlockHex(const uint8_t* block, uint32_t len) {
  return block ? lanadvtest::Hex(block, len) : "none";
}

// Every member a reader may set, so that a test sees any change.
std::string Describe(const BelongingsRecord& r) {
  std::ostringstream s;
  s << "valid=" << int(r.Valid) << " source=" << r.Source << " state=" << r.State
    << " name=" << r.PeerName << " id=" << r.DeviceID << " features=" << r.SupportFeatures
    << " version=" << std::hex << r.Version << std::dec << " uid=" << r.PeerUIDLength << ":"
    << BlockHex(r.PeerUID, r.PeerUIDLength) << " mac=" << r.MACAddressLength << ":"
    << BlockHex(r.MACAddress, r.MACAddressLength) << " display=" << r.DisplayVersionNumber
    << " attr=" << int(r.Attribute) << " ip=" << r.IP << " port=" << r.Port
    << " domain=" << r.Domain;
  return s.str();
}

// A record that already describes another peer, with blocks of other sizes.
BelongingsRecord Previous() {
  BelongingsRecord r;
  r.IP = "10.1.1.1";
  r.Port = 7000;
  r.PeerName = "old";
  r.DisplayVersionNumber = "old-display";
  r.PeerUID = static_cast<uint8_t*>(std::malloc(3));
  std::memset(r.PeerUID, 0xAA, 3);
  r.PeerUIDLength = 3;
  r.MACAddress = static_cast<uint8_t*>(std::malloc(8));
  std::memset(r.MACAddress, 0xBB, 8);
  r.MACAddressLength = 8;
  return r;
}

// An extended answer of type 2 from "Receiver-1", as a peer's advertiser sends it.
LanAdv_Message ExtendedAnswer() {
  return lanadvtest::Message({
      {0, {0x00, 0x02}},               // type 2
      {2, {0x00, 0xAC}},               // length 172
      {4, {0x05, 0x18, 0x00, 0x00}},   // features 0x1805, little-endian
      {8, {0x01, 0x02}},               // device id 0x0102
      {10, {0x01}},                    // extended
      {11, {0x0B}},                    // flags
      {12, Text("Receiver-1")},        // name
      {76, {0x19, 0xDA}},              // reception port 6618
      {80, {0x00, 0x00, 0x00, 0x5C}},  // extension length 92
      {84,
       {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,  // UID
        0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF}},
      {100, {0x05}},                                // version major
      {101, {0x01}},                                // version minor
      {102, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}},  // MAC
      {140, {0x07, 0x00, 0x00, 0x0A}},              // interface address 10.0.0.7
      {144, Text("2.3.4")},                         // display version
  });
}

const char kAdvRecord[] =
    "valid=1 source=1 state=1 name=Receiver-1 id=258 features=6149 version=50001"
    " uid=16:f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff mac=6:a0b1c2d3e4f5 display=2.3.4 attr=11"
    " ip=10.0.0.7 port=6618 domain=0x1000";

bool FillFromDatagram(const LanAdv_Message& answer,
                      const std::string& from,
                      const std::string& own,
                      BelongingsRecord* record) {
  talk_base::SocketAddress sender(from, 6619);
  LanAdvAnswer::ApplyInterfaceAddress(answer, &sender);
  return LanAdvRecordFill::AdvFillRecord(answer, sender, own, kDomain, *record);
}

// ---- UDP answers.

TEST(LanAdvRecordFillTest, UdpAnswerFillsTheRecord) {
  BelongingsRecord r = Previous();
  // Sent from 10.0.0.9 on the interface 10.0.0.7: the interface address is the peer's.
  ASSERT_TRUE(FillFromDatagram(ExtendedAnswer(), "10.0.0.9", "Brannock\n", &r));
  EXPECT_EQ(kAdvRecord, Describe(r));

  // Without an interface address the datagram's sender is the peer.
  LanAdv_Message answer = ExtendedAnswer();
  std::memset(answer.Bytes + 140, 0, 4);
  ASSERT_TRUE(FillFromDatagram(answer, "10.0.0.9", "Brannock", &r));
  EXPECT_EQ("10.0.0.9", r.IP);
}

TEST(LanAdvRecordFillTest, BasicAnswerOfTheFirstVariant) {
  // 80 bytes of type 0 arrived; the rest of the message reads zero. Version 1 whatever bytes
  // 100 and 101 hold.
  const Bytes datagram = lanadvtest::AsBytes(ExtendedAnswer(), 80);
  LanAdv_Message answer;
  ASSERT_TRUE(answer.FromDatagram(datagram.data(), static_cast<int>(datagram.size())));
  answer.SetBE16(0, 0);
  BelongingsRecord r;
  ASSERT_TRUE(FillFromDatagram(answer, "192.168.1.20", "Brannock", &r));
  EXPECT_EQ(
      "valid=1 source=1 state=1 name=Receiver-1 id=258 features=6149 version=1"
      " uid=16:00000000000000000000000000000000 mac=6:000000000000 display= attr=11"
      " ip=192.168.1.20 port=6618 domain=0x1000",
      Describe(r));
}

TEST(LanAdvRecordFillTest, AnswersThatNameNoPeer) {
  struct Case {
    const char* what;
    std::string own;
    uint16_t type;
    uint8_t major;
    uint8_t minor;
  } cases[] = {
      {"own answer", "Receiver-1", 2, 5, 1},
      {"own answer, name read from a file", "Receiver-1\n", 2, 5, 1},
      {"own answer of the first variant", "Receiver-1\r\n", 0, 5, 1},
      {"version 0", "Brannock", 2, 0, 0},
      {"version 0 of another type", "Brannock", 9, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LanAdv_Message answer = ExtendedAnswer();
    answer.SetBE16(0, c.type);
    answer.Bytes[100] = c.major;
    answer.Bytes[101] = c.minor;
    BelongingsRecord r = Previous();
    const std::string before = Describe(r);
    EXPECT_FALSE(FillFromDatagram(answer, "10.0.0.9", c.own, &r));
    EXPECT_EQ(before, Describe(r));
  }
}

TEST(LanAdvRecordFillTest, OverlongUdpTextsStayInTheirFields) {
  LanAdv_Message answer = ExtendedAnswer();
  std::memset(answer.Bytes + 12, 'n', 64);   // no terminator, runs into the port
  std::memset(answer.Bytes + 144, 'd', 48);  // to the end of the message
  BelongingsRecord r;
  ASSERT_TRUE(FillFromDatagram(answer, "10.0.0.9", "Brannock", &r));
  EXPECT_EQ(std::string(63, 'n'), r.PeerName);
  EXPECT_EQ(std::string(47, 'd'), r.DisplayVersionNumber);
}

// ---- XML responses.

TEST(LanAdvRecordFillTest, XmlResponseFillsTheRecord) {
  const std::string doc =
      "<PMMsg version=\"2.0\"><LanAdvResponse><Payload DeviceID=\"1536\" Version_Major=\"5\""
      " Version_Minor=\"1\" SupportFeatures=\"6151\" PeerName=\"Receiver-1\""
      " DisplayVersionNumber=\"2.3.4\" PeerUID=\"EBESExQVFhcYGRobHB0eHw==\""
      " MACAddress=\"AhEiM0RVAAAAAAAAAAAAAA==\" Attribute=\"3\"/></LanAdvResponse></PMMsg>";
  BelongingsRecord r = Previous();
  ASSERT_TRUE(LanAdvRecordFill::ProbeAnswerFillRecord(PMMSG_TYPE_PROBE_XML_ANSWER, doc.data(),
                                                      static_cast<int>(doc.size()), r));
  // "1536" is device id 6; the version is (5 << 16) | 1; the MAC the first 6 of 16 bytes. IP,
  // port and domain are the caller's.
  EXPECT_EQ(
      "valid=1 source=1 state=1 name=Receiver-1 id=6 features=6151 version=50001"
      " uid=16:101112131415161718191a1b1c1d1e1f mac=6:021122334455 display=2.3.4 attr=3"
      " ip=10.1.1.1 port=7000 domain=0",
      Describe(r));

  // Any header type other than the JSON answer's is read as XML.
  BelongingsRecord other;
  EXPECT_TRUE(
      LanAdvRecordFill::ProbeAnswerFillRecord(7, doc.data(), static_cast<int>(doc.size()), other));
  EXPECT_EQ(6u, other.DeviceID);
}

TEST(LanAdvRecordFillTest, ProbeAnswersThatDoNotDecodeAreNoPeer) {
  const struct {
    uint16_t type;
    std::string body;
  } cases[] = {
      {14, ""},
      {14, "<PMMsg version=\"2.0\"><LanAdvResponse><Payload DeviceID=\"1536\"/>"},
      {14, "<LanAdvResponse><Payload DeviceID=\"1536\"/></LanAdvResponse>"},
      {14, "<PMMsg version=\"2.0\"/>"},
      {14, "<PMMsg version=\"2.0\"><LanAdvResponse/></PMMsg>"},
      // A challenge is not an answer.
      {14,
       "<PMMsg version=\"2.0\"><LanAdvChallenge><Payload PeerName=\"x\"/></LanAdvChallenge>"
       "</PMMsg>"},
      {14, "{\"DeviceID\": 6}"},
      {18, "<PMMsg version=\"2.0\"><LanAdvResponse><Payload/></LanAdvResponse></PMMsg>"},
      {18, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    BelongingsRecord r = Previous();
    const std::string before = Describe(r);
    EXPECT_FALSE(LanAdvRecordFill::ProbeAnswerFillRecord(c.type, c.body.data(),
                                                         static_cast<int>(c.body.size()), r));
    EXPECT_EQ(before, Describe(r));
  }
  BelongingsRecord r;
  EXPECT_FALSE(LanAdvRecordFill::ProbeAnswerFillRecord(14, nullptr, 3, r));
  EXPECT_FALSE(LanAdvRecordFill::ProbeAnswerFillRecord(18, "{}", -1, r));
}

// ---- JSON answers.

std::string JsonText(const Json::Value& v) {
  Json::StreamWriterBuilder builder;
  return Json::writeString(builder, v);
}

bool FillJson(const std::string& text, BelongingsRecord* r) {
  return LanAdvRecordFill::ProbeJsonFillRecord(text.data(), static_cast<int>(text.size()), *r);
}

TEST(LanAdvRecordFillTest, JsonAnswerFillsTheRecord) {
  Json::Value answer(Json::objectValue);
  answer["DeviceID"] = 6;
  answer["VersionMajor"] = 5;
  answer["VersionMinor"] = 1;
  answer["SupportFeatures"] = 0x1807;
  answer["ServerName"] = "Receiver-J";
  for (int i = 0; i < 6; ++i)
    answer["MACAddress" + std::to_string(i)] = 0x10 * (i + 1);
  answer["Attribute"] = 3;
  BelongingsRecord r = Previous();
  ASSERT_TRUE(FillJson(JsonText(answer), &r));
  // No UID; the display version, IP, port and domain stay as they were.
  EXPECT_EQ(
      "valid=1 source=3 state=1 name=Receiver-J id=6 features=6151 version=50001"
      " uid=0:none mac=6:102030405060 display=old-display attr=3 ip=10.1.1.1 port=7000"
      " domain=0",
      Describe(r));
}

TEST(LanAdvRecordFillTest, JsonMembersAreOptionalAndBounded) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      // Nothing at all: every value 0.
      {"{}",
       "valid=1 source=3 state=1 name= id=0 features=0 version=0 uid=0:none mac=6:000000000000"},
      // No MACAddress3: byte 3 is 0. 427 (0x1AB) keeps its low byte.
      {"{\"MACAddress0\": 427, \"MACAddress1\": 1, \"MACAddress2\": 2, \"MACAddress4\": 4,"
       " \"MACAddress5\": 255}",
       "valid=1 source=3 state=1 name= id=0 features=0 version=0 uid=0:none mac=6:ab01020004ff"},
      // Numbers as decimal strings; the minor version keeps 16 bits, the attribute 8.
      {"{\"DeviceID\": \"6\", \"VersionMajor\": \"2\", \"VersionMinor\": 74565,"
       " \"SupportFeatures\": \"7\", \"Attribute\": 259, \"ServerName\": \"Rx\"}",
       "valid=1 source=3 state=1 name=Rx id=6 features=7 version=22345 uid=0:none"
       " mac=6:000000000000"},
      // Members of the wrong kind read as missing; comments are allowed.
      {"{\"DeviceID\": true, \"ServerName\": 5, \"MACAddress0\": -1, \"VersionMajor\": 1.5,"
       " /* note */ \"SupportFeatures\": \"0x10\"}",
       "valid=1 source=3 state=1 name= id=0 features=0 version=0 uid=0:none mac=6:000000000000"},
      // A negative major version shifts as a 32-bit pattern.
      {"{\"VersionMajor\": -1, \"VersionMinor\": -1}",
       "valid=1 source=3 state=1 name= id=0 features=0 version=ffffffff uid=0:none"
       " mac=6:000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    BelongingsRecord r = Previous();
    ASSERT_TRUE(FillJson(c.text, &r));
    EXPECT_EQ(0u, Describe(r).find(c.expected)) << Describe(r);
  }
}

TEST(LanAdvRecordFillTest, InvalidJsonLeavesTheRecordAlone) {
  std::string deep;
  for (int i = 0; i < 5000; ++i)
    deep += "{\"a\":";
  const std::string cases[] = {
      "",
      "{",
      "{\"DeviceID\": 6",
      "{\"DeviceID\" 6}",
      "not json",
      "[1, 2, 3]",  // JSON, but no object to read members from
      "6",
      "\"text\"",
      "null",
      deep,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    BelongingsRecord r = Previous();
    const std::string before = Describe(r);
    EXPECT_FALSE(FillJson(text, &r));
    EXPECT_EQ(before, Describe(r));
  }
}

TEST(LanAdvRecordFillTest, Python3WrittenJsonAnswers) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  // python3 writes each answer on one line and, on the next, the record it expects.
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(
      python,
      "import json\n"
      "answers = [\n"
      "  {'DeviceID': 6, 'VersionMajor': 5, 'VersionMinor': 1, 'SupportFeatures': 6151,\n"
      "   'ServerName': 'Rx \\u00e9 \"q\"', 'MACAddress0': 427, 'MACAddress1': 2,\n"
      "   'MACAddress2': 3, 'MACAddress4': 5, 'MACAddress5': 6, 'Attribute': 11},\n"
      "  {'DeviceID': '258', 'ServerName': 'Second', 'Extra': [1, {'x': None}]},\n"
      "]\n"
      "for a in answers:\n"
      "  print(json.dumps(a, indent=1).replace('\\n', ' '))\n"
      "  mac = bytes(int(a.get('MACAddress%d' % i, 0)) & 0xff for i in range(6))\n"
      "  version = (int(a.get('VersionMajor', 0)) << 16) | (int(a.get('VersionMinor', 0)) & "
      "0xffff)\n"
      "  print('valid=1 source=3 state=1 name=%s id=%d features=%d version=%x uid=0:none'\n"
      "        ' mac=6:%s attr=%d' % (a['ServerName'], int(a.get('DeviceID', 0)),\n"
      "        a.get('SupportFeatures', 0), version, mac.hex(), a.get('Attribute', 0)))\n",
      "", &out));
  std::istringstream lines(out);
  std::string json;
  std::string expected;
  int count = 0;
  while (std::getline(lines, json) && std::getline(lines, expected)) {
    SCOPED_TRACE(json);
    BelongingsRecord r;
    ASSERT_TRUE(FillJson(json, &r));
    std::string described = Describe(r);
    // Drop the members a JSON answer does not set, which python3 does not predict.
    described.erase(described.find(" display="),
                    described.find(" attr=") - described.find(" display="));
    described.erase(described.find(" ip="));
    EXPECT_EQ(expected, described);
    ++count;
  }
  EXPECT_EQ(2, count);
}

}  // namespace lan_adv_record_fill_test
