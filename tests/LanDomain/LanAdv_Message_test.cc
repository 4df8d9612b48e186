// The 192-byte discovery message's building blocks: byte orders, bounded texts, what a receiver
// keeps of a datagram, and the host name as the messages carry it.
#include "LanDomain/LanAdv_Message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/LanDomain/LanAdvTestSupport.h"

namespace lan_adv_message_test {

using lanadvtest::Bytes;
using lanadvtest::Range;

TEST(LanAdvMessageTest, WordsInEitherByteOrder) {
  LanAdv_Message m;
  m.Clear();
  m.SetBE16(0, 0x00BC);
  m.SetBE32(4, 0x00000002);
  m.SetLE32(140, 0xC0A80105);  // 192.168.1.5
  m.SetLE16(188, 0x0600);
  EXPECT_EQ(Bytes({0x00, 0xBC}), Range(m, 0, 2));
  EXPECT_EQ(Bytes({0x00, 0x00, 0x00, 0x02}), Range(m, 4, 4));
  EXPECT_EQ(Bytes({0x05, 0x01, 0xA8, 0xC0}), Range(m, 140, 4));
  EXPECT_EQ(Bytes({0x00, 0x06}), Range(m, 188, 2));
  EXPECT_EQ(0x00BCu, m.GetBE16(0));
  EXPECT_EQ(2u, m.GetBE32(4));
  EXPECT_EQ(0xC0A80105u, m.GetLE32(140));
  EXPECT_EQ(6u, m.GetBE16(188));  // the same two bytes read the other way
  EXPECT_EQ(0x0600u, m.GetLE16(188));
}

TEST(LanAdvMessageTest, TextsStayInsideTheirFields) {
  LanAdv_Message m;
  std::memset(m.Bytes, 'x', sizeof(m.Bytes));

  // A short text zeroes the rest of its field and nothing beyond.
  EXPECT_EQ(3u, m.SetText(8, 60, "abc", false));
  EXPECT_EQ(Bytes({'a', 'b', 'c', 0, 0}), Range(m, 8, 5));
  EXPECT_EQ(0, m.Bytes[67]);
  EXPECT_EQ('x', m.Bytes[68]);
  EXPECT_EQ("abc", m.GetText(8, 60, false));

  // A full field has no terminator: reading stops at the field's end, not at the next zero.
  EXPECT_EQ(60u, m.SetText(8, 60, std::string(70, 'n'), false));
  EXPECT_EQ(std::string(60, 'n'), m.GetText(8, 60, false));
  EXPECT_EQ('x', m.Bytes[68]);
  // A terminated field keeps its last byte for the terminator, also when reading.
  EXPECT_EQ(63u, m.SetText(12, 64, std::string(80, 'p'), true));
  EXPECT_EQ(0, m.Bytes[75]);
  EXPECT_EQ(std::string(63, 'p'), m.GetText(12, 64, true));
  std::memset(m.Bytes + 144, 'd', 48);
  EXPECT_EQ(std::string(47, 'd'), m.GetText(144, 48, true));
  EXPECT_EQ(std::string(48, 'd'), m.GetText(144, 48, false));

  // A cut never splits a UTF-8 character: "é" is two bytes, of which only one would fit.
  EXPECT_EQ(1u, m.SetText(8, 2, "a\xC3\xA9", false));
  EXPECT_EQ(Bytes({'a', 0}), Range(m, 8, 2));
  EXPECT_EQ(1u, m.SetText(8, 3, "a\xC3\xA9", true));
  EXPECT_EQ(3u, m.SetText(8, 3, "a\xC3\xA9", false));
  EXPECT_EQ(3u, m.SetText(8, 4, "a\xC3\xA9", true));
  // A text ends at its first zero byte.
  EXPECT_EQ(2u, m.SetText(8, 10, std::string("ab\0cd", 5), false));
  EXPECT_EQ("ab", m.GetText(8, 10, false));
}

TEST(LanAdvMessageTest, BlocksAreCutAndPadded) {
  LanAdv_Message m;
  std::memset(m.Bytes, 0xEE, sizeof(m.Bytes));
  const uint8_t data[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  m.SetBlock(84, 16, data, 2);
  EXPECT_EQ(Bytes({1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Range(m, 84, 16));
  m.SetBlock(102, 6, data, 20);
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6}), Range(m, 102, 6));
  EXPECT_EQ(0xEE, m.Bytes[108]);
}

TEST(LanAdvMessageTest, ADatagramKeepsItsFirst192Bytes) {
  struct Case {
    int len;
    bool ok;
    size_t kept;
  } cases[] = {{300, true, 192}, {192, true, 192}, {80, true, 80}, {0, true, 0}, {-1, false, 0}};
  Bytes datagram(300);
  for (size_t i = 0; i < datagram.size(); ++i)
    datagram[i] = static_cast<uint8_t>(i % 251 + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    LanAdv_Message m;
    std::memset(m.Bytes, 0xEE, sizeof(m.Bytes));
    EXPECT_EQ(c.ok, m.FromDatagram(datagram.data(), c.len));
    EXPECT_EQ(Bytes(datagram.begin(), datagram.begin() + c.kept), Range(m, 0, c.kept));
    EXPECT_EQ(Bytes(192 - c.kept, 0), Range(m, c.kept, 192 - c.kept));  // did not arrive
  }
  LanAdv_Message m;
  EXPECT_FALSE(m.FromDatagram(nullptr, 10));
}

TEST(LanAdvMessageTest, WireLengthIsTheLengthWordPlusFour) {
  LanAdv_Message m;
  m.Clear();
  for (uint16_t length : {76, 172, 188}) {
    m.SetBE16(2, length);
    EXPECT_EQ(length + 4u, m.WireLength());
  }
  m.SetBE16(2, 0xFFFF);  // a peer's word never reaches past the message
  EXPECT_EQ(192u, m.WireLength());
}

TEST(LanAdvMessageTest, HostNameWithoutItsLineBreak) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Brannock\n", "Brannock"},
      {"Brannock\r\n", "Brannock"},
      {"Brannock", "Brannock"},
      {"Bran\nnock", "Bran\nnock"},
      {"\n", ""},
      {"", ""},
      {"a\n\n", "a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.out, LanAdvHostName(c.in)) << c.in;
}

}  // namespace lan_adv_message_test
