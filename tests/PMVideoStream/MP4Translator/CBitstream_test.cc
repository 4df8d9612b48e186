// The bit reader: widths, the end of the data, peeks and the Exp-Golomb codes.
#include "PMVideoStream/MP4Translator/CBitstream.h"

#include <gtest/gtest.h>

#include "tests/PMVideoStream/MP4Translator/MP4TestSupport.h"

namespace c_bitstream_test {

TEST(CBitstream, WidthsAndEnd) {
  const uint8_t data[] = {0xA5, 0x0F, 0xFF, 0x00, 0x81};
  CBitstream bs(data, 40);
  EXPECT_EQ(0u, bs.GetBits(0));
  EXPECT_EQ(0x5u, bs.GetBits(3));   // 101
  EXPECT_EQ(0x5u, bs.PeekBits(5));  // 00101: peeked
  EXPECT_EQ(0x5u, bs.GetBits(5));   // 00101
  EXPECT_EQ(0x0FFF0081u, bs.GetBits(32));
  EXPECT_EQ(0u, bs.bits_remain());
  EXPECT_FALSE(bs.error());
  EXPECT_EQ(0u, bs.GetBits(1));  // past the end
  EXPECT_TRUE(bs.error());
  EXPECT_EQ(0u, bs.GetBits(1));  // and it stays failed

  CBitstream wide(data, 40);
  EXPECT_EQ(0u, wide.GetBits(33));
  EXPECT_TRUE(wide.error());

  // A bit count short of the buffer ends the data there.
  CBitstream shortened(data, 7);
  EXPECT_EQ(0x52u, shortened.GetBits(7));
  EXPECT_EQ(0u, shortened.GetBits(1));
  EXPECT_TRUE(shortened.error());
}

TEST(CBitstream, ExpGolomb) {
  const struct {
    uint32_t ue;
    int32_t se;
  } cases[] = {{0, 0}, {1, 1}, {2, -1}, {3, 2}, {4, -2}, {254, -127}, {65535, 32768}};
  for (const auto& c : cases) {
    mp4test::BitWriter w;
    w.Ue(c.ue);
    w.Se(c.se);
    const mp4test::Bytes b = w.Finish();
    CBitstream bs(b.data(), static_cast<uint32_t>(b.size() * 8));
    EXPECT_EQ(c.ue, bs.GetUe());
    EXPECT_EQ(c.se, bs.GetSe());
    EXPECT_FALSE(bs.error());
  }
  // 2^32 - 2, the largest code of 31 leading zeros.
  mp4test::BitWriter w;
  w.Ue(0xFFFFFFFEu);
  mp4test::Bytes b = w.Finish();
  CBitstream bs(b.data(), static_cast<uint32_t>(b.size() * 8));
  EXPECT_EQ(0xFFFFFFFEu, bs.GetUe());
  EXPECT_FALSE(bs.error());

  // 32 leading zeros, or zeros up to the end: failures.
  const uint8_t zeros[] = {0, 0, 0, 0, 0x80, 0};
  CBitstream tooLong(zeros, 48);
  EXPECT_EQ(0u, tooLong.GetUe());
  EXPECT_TRUE(tooLong.error());
  CBitstream cut(zeros, 16);
  EXPECT_EQ(0u, cut.GetUe());
  EXPECT_TRUE(cut.error());
}

}  // namespace c_bitstream_test
