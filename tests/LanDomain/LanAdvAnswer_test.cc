// The discovery answer, advert and probe answer, against byte tables written from the format and
// python3's struct reading; and what a receiver takes from an answer before it fills a record.
#include "LanDomain/LanAdvAnswer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/LanDomain/LanAdvTestSupport.h"
#include "tests/support/python3.h"

namespace lan_adv_answer_test {

using lanadvtest::AnswerInfo;
using lanadvtest::AsBytes;
using lanadvtest::Bytes;
using lanadvtest::Concat;
using lanadvtest::Range;
using lanadvtest::Zeros;

// The common part of AnswerInfo() as every form carries it, from offset 4 to 79.
const Bytes kCommon = Concat({
    {0x07, 0x18, 0x00, 0x00},  // 4: features 0x1807, little-endian
    {0x00, 0x06},              // 8: device id 6
});
const Bytes kNameAndPort = Concat({
    {0x42, 0x72, 0x61, 0x6E, 0x6E, 0x6F, 0x63, 0x6B, 0x2D, 0x36},  // 12: "Brannock-6", no '\n'
    Zeros(54),                                                     // 22: terminator and rest
    {0x19, 0xDA},                                                  // 76: reception port 6618
    {0x00, 0x00},                                                  // 78: zero
});
const Bytes kExtension = Concat({
    {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,   // 84: UID
     0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F},  //
    {0x05},                                            // 100: version major
    {0x01},                                            // 101: version minor
    {0x02, 0x11, 0x22, 0x33, 0x44, 0x55},              // 102: MAC
    Zeros(32),                                         // 108: zero
    {0x00, 0x00, 0x00, 0x00},                          // 140: interface address, stamped later
    {0x31, 0x2E, 0x30, 0x2E, 0x37},                    // 144: display version "1.0.7"
    Zeros(27),                                         // 149: rest of the 32 sent
});

// Extended answer under the second protocol variant: 176 bytes on the wire.
const Bytes kExtendedAnswer = Concat({
    {0x00, 0x02},  // 0: type 2
    {0x00, 0xAC},  // 2: length 172
    kCommon,
    {0x01},  // 10: extended
    {0x03},  // 11: flags: no desktop password, multicast
    kNameAndPort,
    {0x00, 0x00, 0x00, 0x5C},  // 80: extension length 92
    kExtension,
});

// Basic answer under the first variant: 80 bytes.
const Bytes kBasicAnswer = Concat({
    {0x00, 0x00},  // 0: type 0
    {0x00, 0x4C},  // 2: length 76
    kCommon,
    {0x00},  // 10: not extended
    {0x03},  // 11: flags
    kNameAndPort,
});

TEST(LanAdvAnswerTest, ExtendedAnswerBytesFollowTheTable) {
  ASSERT_EQ(176u, kExtendedAnswer.size());
  LanAdv_Message m;
  LanAdvAnswer::Compose(LanAdvProtocol(1), AnswerInfo(), true, &m);
  EXPECT_EQ(176u, m.WireLength());
  EXPECT_EQ(kExtendedAnswer, AsBytes(m, 176));
  EXPECT_EQ(Zeros(16), Range(m, 176, 16));  // not sent
}

TEST(LanAdvAnswerTest, BasicAnswerBytesFollowTheTable) {
  ASSERT_EQ(80u, kBasicAnswer.size());
  LanAdv_Message m;
  LanAdvAnswer::Compose(LanAdvProtocol(0), AnswerInfo(), false, &m);
  EXPECT_EQ(80u, m.WireLength());
  EXPECT_EQ(kBasicAnswer, AsBytes(m, 80));
  EXPECT_EQ(Zeros(112), Range(m, 80, 112));
}

TEST(LanAdvAnswerTest, ExtendedOnlyWhenTheQueryAsks) {
  LanAdv_Message query;
  query.Clear();
  EXPECT_FALSE(LanAdvAnswer::WantsExtended(query));
  for (uint8_t flag : {0x01, 0x03, 0xFF}) {
    query.Bytes[190] = flag;
    EXPECT_TRUE(LanAdvAnswer::WantsExtended(query));
  }
  query.Bytes[190] = 0x02;
  EXPECT_FALSE(LanAdvAnswer::WantsExtended(query));
}

TEST(LanAdvAnswerTest, AttributeFlags) {
  const struct {
    const char* password;
    int32_t multicast;
    int32_t mirroring;
    uint8_t flags;
  } cases[] = {
      {"", 1, 0, 0x03},   {"pw", 1, 0, 0x02}, {"", 0, 1, 0x09},
      {"pw", 2, 2, 0x00}, {"pw", 1, 1, 0x0A}, {"", -1, 1, 0x09},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.flags, LanAdvAnswer::AttributeFlags(c.password, c.multicast, c.mirroring))
        << c.password << " " << c.multicast << " " << c.mirroring;
  }
}

TEST(LanAdvAnswerTest, LongTextsAreCut) {
  LanAdvAnswerInfo info = AnswerInfo();
  info.host_name = std::string(70, 'n');
  info.display_version = std::string(60, 'v');
  LanAdv_Message m;
  LanAdvAnswer::Compose(LanAdvProtocol(1), info, true, &m);
  EXPECT_EQ(Concat({Bytes(63, 'n'), {0}}), Range(m, 12, 64));  // at most 63, terminated
  EXPECT_EQ(Concat({Bytes(47, 'v'), {0}}), Range(m, 144, 48));
}

TEST(LanAdvAnswerTest, ProbeAnswerCarriesTheFieldsOfTheResponse) {
  LanAdv_Message m;
  LanAdvAnswer::ComposeProbeAnswer(AnswerInfo(), &m);
  EXPECT_EQ(Zeros(4), Range(m, 0, 4));  // type and length not set
  EXPECT_EQ(kCommon, Range(m, 4, 6));
  EXPECT_EQ(Bytes({0x00, 0x03}), Range(m, 10, 2));  // not extended; flags
  EXPECT_EQ(kNameAndPort, Range(m, 12, 68));
  EXPECT_EQ(Zeros(4), Range(m, 80, 4));  // no extension length
  EXPECT_EQ(kExtension, Range(m, 84, 92));
}

TEST(LanAdvAnswerTest, InterfaceAddressReplacesTheSender) {
  LanAdv_Message m;
  LanAdvAnswer::Compose(LanAdvProtocol(1), AnswerInfo(), true, &m);
  talk_base::SocketAddress sender("192.168.1.9", 6619);
  LanAdvAnswer::ApplyInterfaceAddress(m, &sender);  // none stamped: the sender stays
  EXPECT_EQ("192.168.1.9:6619", sender.ToString());

  const uint8_t stamp[4] = {0x05, 0x01, 0xA8, 0xC0};  // what the broadcast writes for 192.168.1.5
  std::memcpy(m.Bytes + 140, stamp, 4);
  EXPECT_EQ(0xC0A80105u, LanAdvAnswer::InterfaceAddress(m));
  LanAdvAnswer::ApplyInterfaceAddress(m, &sender);
  EXPECT_EQ("192.168.1.5:6619", sender.ToString());
}

TEST(LanAdvAnswerTest, VersionOfAnAnswer) {
  const struct {
    uint16_t type;
    uint8_t major;
    uint8_t minor;
    uint32_t version;
  } cases[] = {
      {0, 5, 1, 1},       {0, 0, 0, 1}, {2, 5, 1, 0x50001},
      {2, 0, 0, 0},       {2, 0, 1, 1}, {2, 0xFF, 0xFF, 0xFF00FF},
      {7, 3, 0, 0x30000},
  };
  for (const auto& c : cases) {
    LanAdv_Message m;
    m.Clear();
    m.SetBE16(0, c.type);
    m.Bytes[100] = c.major;
    m.Bytes[101] = c.minor;
    EXPECT_EQ(c.version, LanAdvAnswer::Version(m)) << c.type << " " << int(c.major);
  }
}

TEST(LanAdvAnswerTest, OwnAnswerIsRecognisedWithoutTheLineBreak) {
  LanAdv_Message m;
  LanAdvAnswer::Compose(LanAdvProtocol(1), AnswerInfo(), true, &m);
  EXPECT_TRUE(LanAdvAnswer::IsOwnAnswer(m, "Brannock-6\n"));
  EXPECT_TRUE(LanAdvAnswer::IsOwnAnswer(m, "Brannock-6"));
  EXPECT_FALSE(LanAdvAnswer::IsOwnAnswer(m, "Brannock-7"));
  EXPECT_FALSE(LanAdvAnswer::IsOwnAnswer(m, "Brannock-6 "));
  // A peer's name that fills its field without a terminator is read within the field.
  std::memset(m.Bytes + 12, 'z', 64);
  EXPECT_TRUE(LanAdvAnswer::IsOwnAnswer(m, std::string(63, 'z')));
  EXPECT_TRUE(LanAdvAnswer::IsOwnAnswer(m, std::string(80, 'z')));
}

TEST(LanAdvAnswerTest, Python3ReadsTheAnswerFields) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  LanAdv_Message m;
  LanAdvAnswer::Compose(LanAdvProtocol(1), AnswerInfo(), true, &m);
  m.SetLE32(140, 0xC0A80105);
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(
      python,
      "import socket, struct, sys\n"
      "a = bytes.fromhex(sys.argv[1])\n"
      "assert len(a) == 176\n"
      "t, n = struct.unpack_from('>HH', a, 0)\n"
      "feat, = struct.unpack_from('<I', a, 4)\n"
      "dev, ext, flags, name, port = struct.unpack_from('>HBB64sH', a, 8)\n"
      "xlen, uid, vmaj, vmin, mac = struct.unpack_from('>I16sBB6s', a, 80)\n"
      "ifaddr = socket.inet_ntoa(a[140:144][::-1])\n"
      "disp = a[144:176].rstrip(b'\\0').decode()\n"
      "print(t, n, hex(feat), dev, ext, flags, name.rstrip(b'\\0').decode(), port)\n"
      "print(xlen, uid.hex(), vmaj, vmin, mac.hex(':'), ifaddr, disp)\n",
      lanadvtest::Hex(AsBytes(m, m.WireLength())), &out));
  EXPECT_EQ(
      "2 172 0x1807 6 1 3 Brannock-6 6618\n"
      "92 101112131415161718191a1b1c1d1e1f 5 1 02:11:22:33:44:55 192.168.1.5 1.0.7\n",
      out);
}

}  // namespace lan_adv_answer_test
