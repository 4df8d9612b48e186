// The H.264 translator on hand-made frames: the record and sample of a key frame, start codes of
// both lengths, bytes before the first start code, missing and oversize parameter sets, and the
// crop units of each chroma format.
#include "PMVideoStream/MP4Translator/VSMP4H264FrameTranslator.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/PMVideoStream/MP4Translator/MP4TestSupport.h"

using mp4test::BitWriter;
using mp4test::Bytes;
using mp4test::Cat;
using mp4test::Hex;

namespace vsmp4_h264_frame_translator_test {

const Bytes kStart4 = {0x00, 0x00, 0x00, 0x01};
const Bytes kStart3 = {0x00, 0x00, 0x01};

// Baseline SPS coding 1920 x 1088 less a bottom crop of 4 units.
const Bytes kSps = {
    0x67,  // forbidden 0, nal_ref_idc 3, type 7
    0x42,  // profile_idc 66
    0xC0,  // constraint_set0 and 1
    0x1E,  // level_idc 30
    0xDA,  // sps_id ue 0 | log2_max_frame_num-4 ue 0 | poc type ue 2 (011) | max refs ue 1 (010)
    0x01,  // gaps 0 | pic_width_in_mbs_minus1 ue 119: 000000 1...
    0xE0,  // ...111000 | pic_height_in_map_units_minus1 ue 67: 00...
    0x08,  // ...00001000
    0x9F,  // ...100 | frame_mbs_only 1 | direct_8x8 1 | cropping 1 | left ue 0 | right ue 0
    0x95,  // top ue 0 | bottom ue 4 (00101) | vui 0 | stop bit
};
const Bytes kPps = {0x68, 0xCE, 0x38, 0x80};
// IDR slice: first_mb 0 (1) | slice_type 7 (0001000) | pps_id 0 (1) | frame_num u4 0 | idr_pic_id
// 0 (1), then slice data.
const Bytes kIdr = {0x65, 0x88, 0x84, 0x21, 0xA0};
// Non-IDR slice: first_mb 0 | slice_type 5 (00110) | pps_id 0 | frame_num 1 (0001).
const Bytes kNonIdr = {0x41, 0x9A, 0x20, 0x11};

Bytes Length16(size_t n) {
  return {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}
Bytes Length32(size_t n) {
  return {0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

struct Translated {
  Bytes sample;
  bool key;
};

Translated Translate(VSMP4H264FrameTranslator& t) {
  uint8_t* out = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(1, t.Translate(&out, &length));
  Translated r{Bytes(out, out + length), t.IsKeyFrame()};
  free(out);
  return r;
}

TEST(VSMP4H264FrameTranslator, KeyFrameRecordAndSample) {
  const Bytes frame = Cat({kStart4, kSps, kStart4, kPps, kStart3, kIdr});
  VSMP4H264FrameTranslator t;
  t.SetFramePacket(frame.data(), static_cast<uint32_t>(frame.size()));
  ASSERT_TRUE(t.ParseH264Info());
  const Bytes record = Cat({{0x01,         // configurationVersion
                             0x42,         // AVCProfileIndication
                             0xC0,         // profile_compatibility
                             0x1E,         // AVCLevelIndication
                             0xFF,         // reserved, lengthSizeMinusOne 3
                             0xE1},        // reserved, one SPS
                            Length16(10),  // SPS length
                            kSps,          // SPS
                            {0x01},        // one PPS
                            Length16(4),   // PPS length
                            kPps});        // PPS
  EXPECT_EQ(Hex(record), Hex(t.Record(), t.RecordLength()));
  EXPECT_EQ(Hex(Cat({Length16(10), kSps})), Hex(t.SpsEntry(), t.SpsEntryLength()));
  EXPECT_EQ(Hex(Cat({Length16(4), kPps})), Hex(t.PpsEntry(), t.PpsEntryLength()));
  EXPECT_EQ(1920u, t.Width());
  EXPECT_EQ(1080u, t.Height());  // 1088 less 4 units of 2 lines
  EXPECT_EQ(66, t.Profile());
  EXPECT_EQ(30, t.Level());

  const Translated got = Translate(t);  // follows ParseH264Info on the same frame
  EXPECT_EQ(Hex(Cat({Length32(10), kSps, Length32(4), kPps, Length32(5), kIdr})), Hex(got.sample));
  EXPECT_TRUE(got.key);
}

TEST(VSMP4H264FrameTranslator, FramesWithoutParameterSets) {
  VSMP4H264FrameTranslator t;
  const Bytes key = Cat({kStart4, kSps, kStart4, kPps, kStart3, kIdr});
  t.SetFramePacket(key.data(), static_cast<uint32_t>(key.size()));
  ASSERT_TRUE(t.ParseH264Info());
  const uint32_t recordLength = t.RecordLength();

  // Bytes before the first start code belong to no unit; no PPS: false, lengths kept.
  const Bytes noPps = Cat({{0xAB, 0xCD, 0x00}, kStart4, kSps, kStart3, kNonIdr, kStart3, kNonIdr});
  t.SetFramePacket(noPps.data(), static_cast<uint32_t>(noPps.size()));
  EXPECT_FALSE(t.ParseH264Info());
  EXPECT_EQ(recordLength, t.RecordLength());
  const Translated got = Translate(t);
  EXPECT_EQ(Hex(Cat({Length32(10), kSps, Length32(4), kNonIdr, Length32(4), kNonIdr})),
            Hex(got.sample));
  EXPECT_FALSE(got.key);

  // The key flag follows the last slice.
  const Bytes mixed = Cat({kStart3, kIdr, kStart3, kNonIdr});
  t.SetFramePacket(mixed.data(), static_cast<uint32_t>(mixed.size()));
  EXPECT_FALSE(Translate(t).key);

  // Nothing but garbage, and an empty frame (which leaves the reader on the frame before).
  const Bytes garbage = {0x12, 0x00, 0x00, 0x02, 0x34};
  t.SetFramePacket(garbage.data(), static_cast<uint32_t>(garbage.size()));
  EXPECT_FALSE(t.ParseH264Info());
  EXPECT_TRUE(Translate(t).sample.empty());
  t.SetFramePacket(nullptr, 0);
  EXPECT_FALSE(t.ParseH264Info());
  EXPECT_TRUE(Translate(t).sample.empty());
}

// Units behind start codes of both lengths, and the zero in front of 00 00 01 that belongs to
// the next start code; a unit of a start code alone is left out.
TEST(VSMP4H264FrameTranslator, StartCodes) {
  const Bytes frame = {
      0x00, 0x00, 0x01, 0x09, 0xF0,        // 3-byte start, access unit delimiter
      0x00, 0x00, 0x00, 0x01, 0x06, 0x05,  // 4-byte start, SEI: the zero is the start code's
      0x00, 0x00, 0x01,                    // a start code with no unit behind it
      0x00, 0x00, 0x01, 0x41, 0x9A, 0x00,  // a slice whose last byte is 0, then the end
  };
  VSMP4H264FrameTranslator t;
  t.SetFramePacket(frame.data(), static_cast<uint32_t>(frame.size()));
  EXPECT_EQ(Hex({0, 0, 0, 2, 0x09, 0xF0,  //
                 0, 0, 0, 2, 0x06, 0x05,  //
                 0, 0, 0, 3, 0x41, 0x9A, 0x00}),
            Hex(Translate(t).sample));
}

// A 300-byte parameter set gets the length bytes 01 2C; an SPS or PPS above 510 bytes, or a
// record above 1024, makes the parse false.
TEST(VSMP4H264FrameTranslator, ParameterSetSizes) {
  const struct {
    size_t sps, pps;
    bool ok;
  } cases[] = {{10, 300, true},  {510, 4, true},   {511, 4, false},
               {10, 511, false}, {500, 510, true}, {510, 510, false}};  // 6 + 512 + 1 + 512 > 1024
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sps) + " " + std::to_string(c.pps));
    Bytes sps = kSps;
    sps.resize(c.sps, 0xAA);  // bytes past the stop bit are not read
    Bytes pps = kPps;
    pps.resize(c.pps, 0x55);
    const Bytes frame = Cat({kStart4, sps, kStart4, pps, kStart3, kIdr});
    VSMP4H264FrameTranslator t;
    t.SetFramePacket(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(c.ok, t.ParseH264Info());
    if (!c.ok) {
      EXPECT_EQ(0u, t.RecordLength());
      continue;
    }
    EXPECT_EQ(6 + 2 + c.sps + 1 + 2 + c.pps, t.RecordLength());
    const uint8_t* ppsLength = t.Record() + 6 + 2 + c.sps + 1;
    EXPECT_EQ(Hex(Length16(c.pps)), Hex(ppsLength, 2));
    if (c.pps == 300) {
      EXPECT_EQ("01 2C", Hex(ppsLength, 2));
    }
  }
}

// An SPS that ends before its fields do: the bit reader fails and so does the parse.
TEST(VSMP4H264FrameTranslator, TruncatedSps) {
  for (size_t cut = 4; cut < kSps.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes frame = Cat({kStart4, Bytes(kSps.begin(), kSps.begin() + cut), kStart4, kPps});
    VSMP4H264FrameTranslator t;
    t.SetFramePacket(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_FALSE(t.ParseH264Info());
  }
}

// High-profile SPS of a chroma format: 1920 x 1088 coded, cropped by |right| and |bottom| units.
Bytes HighSps(uint8_t profile,
              uint32_t chroma,
              bool frameMbsOnly,
              uint32_t right,
              uint32_t bottom) {
  BitWriter w;
  w.U(8, 0x67);     // NAL header
  w.U(8, profile);  // profile_idc
  w.U(8, 0);        // constraint flags
  w.U(8, 40);       // level_idc
  w.Ue(0);          // seq_parameter_set_id
  w.Ue(chroma);     // chroma_format_idc
  if (chroma == 3)
    w.U(1, 0);  // separate_colour_plane_flag
  w.Ue(0);      // bit_depth_luma_minus8
  w.Ue(0);      // bit_depth_chroma_minus8
  w.U(1, 0);    // qpprime_y_zero_transform_bypass_flag
  w.U(1, 1);    // seq_scaling_matrix_present_flag
  for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i) {
    w.U(1, i == 0 || i == 6);  // lists 0 (16 entries) and 6 (64 entries) present
    if (i == 0 || i == 6) {
      w.Se(-8);  // delta_scale: next scale 0, the rest of the list is not coded
    }
  }
  w.Ue(0);                       // log2_max_frame_num_minus4
  w.Ue(0);                       // pic_order_cnt_type
  w.Ue(2);                       // log2_max_pic_order_cnt_lsb_minus4
  w.Ue(4);                       // max_num_ref_frames
  w.U(1, 0);                     // gaps
  w.Ue(119);                     // pic_width_in_mbs_minus1
  w.Ue(frameMbsOnly ? 67 : 33);  // pic_height_in_map_units_minus1
  w.U(1, frameMbsOnly);          // frame_mbs_only_flag
  if (!frameMbsOnly)
    w.U(1, 0);   // mb_adaptive_frame_field_flag
  w.U(1, 1);     // direct_8x8_inference_flag
  w.U(1, 1);     // frame_cropping_flag
  w.Ue(0);       // left
  w.Ue(right);   // right
  w.Ue(0);       // top
  w.Ue(bottom);  // bottom
  w.U(1, 1);     // vui_parameters_present_flag
  w.U(1, 1);     // aspect_ratio_info_present_flag
  w.U(8, 255);   // Extended_SAR
  w.U(16, 4);    // sar_width
  w.U(16, 3);    // sar_height
  return w.Finish();
}

TEST(VSMP4H264FrameTranslator, CropUnitsByChromaFormat) {
  const struct {
    uint8_t profile;
    uint32_t chroma;
    bool frameMbsOnly;
    uint32_t right, bottom, width, height;
    uint8_t recordChroma;
  } cases[] = {
      {100, 1, true, 4, 4, 1912, 1080, 0xFD},   // 4:2:0: 2 x 2
      {122, 2, true, 4, 4, 1912, 1084, 0xFE},   // 4:2:2: 2 x 1
      {244, 3, true, 4, 4, 1916, 1084, 0},      // 4:4:4: 1 x 1; no chroma fields in the record
      {100, 0, true, 4, 4, 1916, 1084, 0xFC},   // monochrome: 1 x 1
      {100, 1, false, 0, 4, 1920, 1072, 0xFD},  // 4:2:0 fields: 2 x 4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.profile) + " chroma " + std::to_string(c.chroma));
    const Bytes sps = HighSps(c.profile, c.chroma, c.frameMbsOnly, c.right, c.bottom);
    const Bytes frame = Cat({kStart4, sps, kStart4, kPps});
    VSMP4H264FrameTranslator t;
    t.SetFramePacket(frame.data(), static_cast<uint32_t>(frame.size()));
    ASSERT_TRUE(t.ParseH264Info());
    EXPECT_EQ(c.width, t.Width());
    EXPECT_EQ(c.height, t.Height());
    EXPECT_EQ(c.profile, t.Profile());
    EXPECT_EQ(40, t.Level());
    const uint32_t base = 6 + 2 + static_cast<uint32_t>(sps.size()) + 1 + 2 + 4;
    if (c.recordChroma) {
      ASSERT_EQ(base + 4, t.RecordLength());
      EXPECT_EQ(Hex({c.recordChroma,  // reserved 111111, chroma_format
                     0xF8,            // reserved 11111, bit_depth_luma_minus8
                     0xF8,            // reserved 11111, bit_depth_chroma_minus8
                     0x00}),          // numOfSequenceParameterSetExt
                Hex(t.Record() + base, 4));
    } else {
      EXPECT_EQ(base, t.RecordLength());
    }
  }
  // Crops that take the whole picture are refused.
  const Bytes sps = HighSps(100, 1, true, 960, 0);
  const Bytes frame = Cat({kStart4, sps, kStart4, kPps});
  VSMP4H264FrameTranslator t;
  t.SetFramePacket(frame.data(), static_cast<uint32_t>(frame.size()));
  EXPECT_FALSE(t.ParseH264Info());
}

}  // namespace vsmp4_h264_frame_translator_test
