// The discovery query and the probe challenge that this device sends, against byte tables
// written from the format and python3's struct and xml.etree readings of the same bytes.
#include "LanDomain/LanAdvQuery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "RERireza/PMPacketHeader.h"
#include "tests/LanDomain/LanAdvTestSupport.h"
#include "tests/support/python3.h"

namespace lan_adv_query_test {

using lanadvtest::AsBytes;
using lanadvtest::Bytes;
using lanadvtest::Concat;
using lanadvtest::QueryInfo;
using lanadvtest::Range;
using lanadvtest::Zeros;

LanAdv_Message Query(int32_t protocol, const LanAdvQueryInfo& info) {
  LanAdv_Message m;
  LanAdvQuery::Compose(LanAdvProtocol(protocol), info, &m);
  return m;
}

// Protocol selector 1; host "Brannock-6" (read from a file, with its line break), user "alice",
// password "secret", device id 6.
const Bytes kQuery = Concat({
    {0x00, 0x03},              // 0: type 3 (second variant)
    {0x00, 0xBC},              // 2: length 188
    {0x00, 0x00, 0x00, 0x02},  // 4: protocol word 2 (the selector is exactly 1)
    {0x42, 0x72, 0x61, 0x6E, 0x6E, 0x6F, 0x63, 0x6B, 0x2D, 0x36},  // 8: "Brannock-6", no '\n'
    Zeros(50),                                                     // 18: rest of the name
    {0x61, 0x6C, 0x69, 0x63, 0x65},                                // 68: "alice"
    Zeros(55),                                                     // 73: rest of the user
    {0xE5, 0xE9, 0xFA, 0x1B, 0xA3, 0x1E, 0xCD, 0x1A, 0xE8, 0x4F,   // 128: SHA-1("secret")
     0x75, 0xCA, 0xAA, 0x47, 0x4F, 0x3A, 0x66, 0x3F, 0x05, 0xF4},  //
    Zeros(40),                                                     // 148: zero
    {0x00, 0x06},                                                  // 188: device id 6
    {0x01},                                                        // 190: extended answer asked
    {0x00},                                                        // 191: zero
});

TEST(LanAdvQueryTest, QueryBytesFollowTheTable) {
  ASSERT_EQ(192u, kQuery.size());
  EXPECT_EQ(kQuery, AsBytes(Query(1, QueryInfo("Brannock-6\n", "alice", "secret", 6))));
  EXPECT_EQ(192u, LANADV_QUERY_LENGTH + 4u);  // the whole message goes on the wire
}

TEST(LanAdvQueryTest, TheProtocolSelectorPicksTypeAndProtocolWord) {
  const struct {
    int32_t selector;
    Bytes head;  // type, length, protocol word
  } cases[] = {
      {1, {0x00, 0x03, 0x00, 0xBC, 0x00, 0x00, 0x00, 0x02}},
      {0, {0x00, 0x01, 0x00, 0xBC, 0x00, 0x00, 0x00, 0x01}},
      {0x10001, {0x00, 0x03, 0x00, 0xBC, 0x00, 0x00, 0x00, 0x01}},
      {0x10000, {0x00, 0x01, 0x00, 0xBC, 0x00, 0x00, 0x00, 0x01}},
      {2, {0x00, 0x01, 0x00, 0xBC, 0x00, 0x00, 0x00, 0x01}},
      {0x20001, {0x00, 0x03, 0x00, 0xBC, 0x00, 0x00, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(c.head, Range(Query(c.selector, QueryInfo("h", "", "", 6)), 0, 8));
  }
}

TEST(LanAdvQueryTest, EmptyLoginLeavesUserAndDigestZero) {
  const LanAdv_Message m = Query(1, QueryInfo("Brannock\n", "", "", 6));
  // No digest of the empty text: bytes 68 to 147 are all zero.
  EXPECT_EQ(Zeros(80), Range(m, 68, 80));
  EXPECT_EQ(1, m.Bytes[190]);
  EXPECT_EQ(192u, sizeof(m.Bytes));
}

TEST(LanAdvQueryTest, LongNamesAndIdsAreCutToTheirFields) {
  // The host name is cut to 60 bytes without splitting a character; the user name to its first
  // 60 bytes exactly, as the answering side copies its own for the comparison.
  const std::string host = std::string(59, 'h') + "\xC3\xA9" + "tail";
  const std::string user = std::string(59, 'u') + "\xC3\xA9" + "tail";
  const LanAdv_Message m = Query(0, QueryInfo(host, user, "", 0x12345));
  EXPECT_EQ(Concat({Bytes(59, 'h'), {0}}), Range(m, 8, 60));
  EXPECT_EQ(Concat({Bytes(59, 'u'), {0xC3}}), Range(m, 68, 60));
  EXPECT_EQ(Bytes({0x23, 0x45}), Range(m, 188, 2));  // low 16 bits
}

TEST(LanAdvQueryTest, Python3ReadsTheQueryFields) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  const LanAdv_Message m = Query(1, QueryInfo("Brannock-6\n", "alice", "secret", 0xBEEF));
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(
      python,
      "import hashlib, struct, sys\n"
      "q = bytes.fromhex(sys.argv[1])\n"
      "assert len(q) == 192\n"
      "t, n, p, name, user, digest, pad, dev, ext, z = struct.unpack('>HHI60s60s20s40sHBB', q)\n"
      "assert digest == hashlib.sha1(b'secret').digest()\n"
      "assert pad == bytes(40) and z == 0\n"
      "print(t, n, p, name.rstrip(b'\\0').decode(), user.rstrip(b'\\0').decode(), dev, ext)\n",
      lanadvtest::Hex(AsBytes(m)), &out));
  EXPECT_EQ("3 188 2 Brannock-6 alice 48879 1\n", out);
}

TEST(LanAdvQueryTest, ChallengeInMemory) {
  LanAdv_Message m;
  LanAdvQuery::ComposeChallenge(QueryInfo("Brannock\n", "alice", "secret", 6), &m);
  EXPECT_EQ("Brannock", m.GetText(8, 60, false));
  EXPECT_EQ("alice", m.GetText(68, 60, false));
  EXPECT_EQ("5ebe2294ecd0e0f08eab7690d2a6ee69", m.GetText(128, 60, false));  // MD5("secret")
  EXPECT_EQ(Bytes({0x00, 0x06}), Range(m, 188, 2));
  EXPECT_EQ(Zeros(8), Range(m, 0, 8));

  LanAdvQuery::ComposeChallenge(QueryInfo("Brannock", "", "", 6), &m);
  EXPECT_EQ(Zeros(120), Range(m, 68, 120));  // no user, no digest of the empty password
}

TEST(LanAdvQueryTest, ProbeRequestPacket) {
  size_t len = 0;
  unsigned char* packet = LanAdvQuery::BuildProbeRequest(QueryInfo("Brannock\n", "", "", 6), &len);
  ASSERT_NE(nullptr, packet);
  const std::string body =
      "<PMMsg version=\"2.0\"><LanAdvChallenge><Payload PeerName=\"Brannock\" UserName=\"\""
      " Password=\"\" DeviceID=\"1536\"/></LanAdvChallenge></PMMsg>";
  const Bytes header = {
      0x00,
      0x0D,                                      // type 13
      PMProtocol_Version_Major,                  // this device's protocol major
      PMProtocol_Version_Minor,                  // and minor
      static_cast<uint8_t>(body.size() >> 8),    // body length, big-endian
      static_cast<uint8_t>(body.size() & 0xFF),  //
  };
  ASSERT_EQ(header.size() + body.size(), len);
  EXPECT_EQ(header, Bytes(packet, packet + 6));
  EXPECT_EQ(body, std::string(reinterpret_cast<char*>(packet) + 6, len - 6));
  std::free(packet);
}

TEST(LanAdvQueryTest, OwnQueryIsRecognisedWithoutTheLineBreak) {
  const LanAdv_Message m = Query(1, QueryInfo("Brannock\n", "", "", 6));
  EXPECT_TRUE(LanAdvQuery::IsOwnQuery(m, "Brannock\n"));
  EXPECT_TRUE(LanAdvQuery::IsOwnQuery(m, "Brannock"));
  EXPECT_FALSE(LanAdvQuery::IsOwnQuery(m, "Brannock-2"));
  EXPECT_FALSE(LanAdvQuery::IsOwnQuery(m, "Bran"));
  // A name longer than the field is recognised as this device would have cut it.
  const std::string longer(75, 'L');
  EXPECT_TRUE(LanAdvQuery::IsOwnQuery(Query(1, QueryInfo(longer, "", "", 6)), longer));
}

}  // namespace lan_adv_query_test
