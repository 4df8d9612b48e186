/*
 * Table-driven checks of the hex text helpers. HexPairsToBytes turns digit pairs into bytes up to
 * a capacity and returns how many it wrote. HexTextToNumber reads a 32-bit value with or without
 * 0x, and the FormatHex functions print fixed-width uppercase digits.
 */
#include "update-tool/TextConvert.h"

#include <gtest/gtest.h>

#include <vector>

namespace text_convert_test {

TEST(TextConvertTest, HexPairsToBytes) {
  struct Case {
    const char* text;
    int capacity;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {"", 8, {}},
      {"00ff7Fa5", 8, {0x00, 0xFF, 0x7F, 0xA5}},
      {"0102030", 8, {0x01, 0x02, 0x03}},  // a lone digit at the end
      {"01zz02", 8, {0x01}},               // stops at a pair that is not hex
      {"010203", 2, {0x01, 0x02}},         // never past the capacity
  };
  for (const Case& c : cases) {
    // Filled with 0xEE and cut to the returned count, so a wrong count shows as a stray 0xEE or a
    // missing byte.
    std::vector<uint8_t> out(8, 0xEE);
    int n = HexPairsToBytes(c.text, out.data(), c.capacity);
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(c.want, out) << c.text;
  }
}

TEST(TextConvertTest, HexTextToNumberAndFormats) {
  struct Case {
    const char* text;
    uint32_t want;
  };
  // Nine digits keep only the last eight, since the first is shifted out of 32 bits; 12g4 stops at
  // the g.
  const Case cases[] = {
      {"", 0},        {"0x1A", 0x1A},
      {"ff", 0xFF},   {"DEADbeef", 0xDEADBEEF},
      {"12g4", 0x12}, {"123456789", 0x23456789},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, HexTextToNumber(c.text)) << c.text;
  EXPECT_STREQ("0A", FormatHex2(0x0A));
  EXPECT_STREQ("00AB", FormatHex4(0xAB));
  EXPECT_STREQ("01000021", FormatHex8(0x01000021));
  EXPECT_STREQ("FFFFFFFF", FormatHex8(0xFFFFFFFF));
}

}  // namespace text_convert_test
