// The parameter-set and slice-header parsers and picture order counts of H264NalHelper.
#include <cstring>

#include "PMVideoStream/MP4Translator/CBitstream.h"
#include "PMVideoStream/MP4Translator/H264NalHelper.h"

namespace {

// The stack payload buffers are this large. Longer payloads are cut off, and any field past the
// cut fails through the bit reader.
const uint32_t kSeqPayloadLimit = 2048;
const uint32_t kSlicePayloadLimit = 512;

// Profiles whose sequence parameter sets carry the chroma format, bit depths and scaling lists.
bool HasChromaFields(uint32_t profile) {
  // Profiles not listed keep the 4:2:0, 8-bit defaults that h264_read_seq_info sets before this
  // check.
  switch (profile) {
    case 44:
    case 83:
    case 86:
    case 100:
    case 110:
    case 118:
    case 122:
    case 128:
    case 134:
    case 135:
    case 138:
    case 139:
    case 144:
    case 244:
      return true;
    default:
      return false;
  }
}

// False when a delta is out of range.
bool SkipScalingList(CBitstream& bs, int size) {
  int32_t last = 8;
  int32_t next = 8;
  for (int j = 0; j < size && !bs.error(); ++j) {
    // Once next reaches 0 the rest of the list is implied, and no more deltas are read. From last
    // 8, a delta of -8 gives next 0; a delta of -128 gives (8 - 128 + 256) % 256 = 136.
    if (next != 0) {
      const int32_t delta = bs.GetSe();
      if (delta < -128 || delta > 127)
        return false;
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

// The payload of |nal| (header byte skipped) without emulation prevention, at most |limit| bytes.
uint32_t Unescape(const uint8_t* nal, uint32_t length, uint8_t* out, uint32_t limit) {
  // A unit of no bytes has no header byte to skip.
  if (length < 1)
    return 0;
  return H264NalHelper::h264_decode_annexb(out, limit, nal + 1, length - 1);
}

}  // namespace

bool H264NalHelper::h264_read_seq_info(const uint8_t* nal, uint32_t length, h264_decode_t* dec) {
  uint8_t payload[kSeqPayloadLimit];
  const uint32_t n = Unescape(nal, length, payload, sizeof(payload));
  CBitstream bs(payload, n * 8);
  // All parsing goes into a copy, so *dec changes only when the whole set parses.
  h264_decode_t d = *dec;
  d.profile = static_cast<uint8_t>(bs.GetBits(8));
  bs.GetBits(8);  // constraint flags
  d.level = static_cast<uint8_t>(bs.GetBits(8));
  // Range failures collect in |ok| while reading goes on; the bit reader's own failure is checked
  // once at the end.
  bool ok = bs.GetUe() <= 31;  // seq_parameter_set_id
  d.chroma_format_idc = 1;
  d.separate_colour_plane_flag = 0;
  d.bit_depth_luma_minus8 = 0;
  d.bit_depth_chroma_minus8 = 0;
  if (HasChromaFields(d.profile)) {
    d.chroma_format_idc = bs.GetUe();
    ok = ok && d.chroma_format_idc <= 3;
    if (d.chroma_format_idc == 3)
      d.separate_colour_plane_flag = static_cast<uint8_t>(bs.GetBits(1));
    d.bit_depth_luma_minus8 = bs.GetUe();
    d.bit_depth_chroma_minus8 = bs.GetUe();
    ok = ok && d.bit_depth_luma_minus8 <= 6 && d.bit_depth_chroma_minus8 <= 6;
    bs.GetBits(1);  // qpprime_y_zero_transform_bypass_flag
    if (bs.GetBits(1)) {
      // The first 6 lists are 4x4 (16 entries). The rest are 8x8 (64 entries): 2 of them without
      // 4:4:4, 6 with it.
      const int lists = d.chroma_format_idc != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        if (bs.GetBits(1))
          ok = SkipScalingList(bs, i < 6 ? 16 : 64) && ok;
      }
    }
  }
  d.log2_max_frame_num_minus4 = bs.GetUe();
  d.pic_order_cnt_type = bs.GetUe();
  ok = ok && d.log2_max_frame_num_minus4 <= 12 && d.pic_order_cnt_type <= 2;
  if (d.pic_order_cnt_type == 0) {
    d.log2_max_pic_order_cnt_lsb_minus4 = bs.GetUe();
    ok = ok && d.log2_max_pic_order_cnt_lsb_minus4 <= 12;
  } else if (d.pic_order_cnt_type == 1) {
    d.delta_pic_order_always_zero_flag = static_cast<uint8_t>(bs.GetBits(1));
    d.offset_for_non_ref_pic = bs.GetSe();
    d.offset_for_top_to_bottom_field = bs.GetSe();
    d.pic_order_cnt_cycle_length = bs.GetUe();
    ok = ok && d.pic_order_cnt_cycle_length <= 255;
    // Entries are stored only after the cycle length has passed its check of at most 255.
    for (uint32_t i = 0; ok && i < d.pic_order_cnt_cycle_length; ++i)
      d.offset_for_ref_frame[i] = bs.GetSe();
  }
  bs.GetUe();     // max_num_ref_frames
  bs.GetBits(1);  // gaps_in_frame_num_value_allowed_flag
  // The sizes are held in 64 bits, so the +1, the multiplication by 16 and the field doubling
  // cannot overflow before the size check.
  const uint64_t widthMbs = static_cast<uint64_t>(bs.GetUe()) + 1;
  const uint64_t heightMapUnits = static_cast<uint64_t>(bs.GetUe()) + 1;
  d.frame_mbs_only_flag = static_cast<uint8_t>(bs.GetBits(1));
  if (!d.frame_mbs_only_flag)
    bs.GetBits(1);  // mb_adaptive_frame_field_flag
  bs.GetBits(1);    // direct_8x8_inference_flag
  uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (bs.GetBits(1)) {
    cropLeft = bs.GetUe();
    cropRight = bs.GetUe();
    cropTop = bs.GetUe();
    cropBottom = bs.GetUe();
  }
  // The second bit is read only when the first is set. Nothing in the VUI past the aspect ratio is
  // read.
  if (bs.GetBits(1) && bs.GetBits(1)) {  // VUI with aspect ratio information
    if (bs.GetBits(8) == 255) {          // Extended_SAR
      bs.GetBits(16);
      bs.GetBits(16);
    }
  }
  if (!ok || bs.error())
    return false;
  // Crop units of the chroma format: none for monochrome or separate planes, two luma samples
  // across for 4:2:0 and 4:2:2, two down for 4:2:0; field coding doubles the vertical unit.
  const uint32_t chromaArrayType = d.separate_colour_plane_flag ? 0 : d.chroma_format_idc;
  const uint64_t subWidth = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
  const uint64_t subHeight = chromaArrayType == 1 ? 2 : 1;
  const uint64_t frameFactor = 2 - d.frame_mbs_only_flag;
  // Example, 1920x1080 at 4:2:0 with frame coding: 120 macroblocks across give 1920 and 68 down
  // give 1088. A crop_bottom of 4 removes 4 * 2 * 1 = 8 rows, leaving 1080.
  const uint64_t width = widthMbs * 16;
  const uint64_t height = heightMapUnits * 16 * frameFactor;
  const uint64_t cropX = (cropLeft + cropRight) * subWidth;
  const uint64_t cropY = (cropTop + cropBottom) * subHeight * frameFactor;
  // A crop covering the whole dimension, or a size beyond 32 bits, fails and leaves *dec
  // untouched.
  if (cropX >= width || cropY >= height || width > UINT32_MAX || height > UINT32_MAX)
    return false;
  d.pic_width = static_cast<uint32_t>(width - cropX);
  d.pic_height = static_cast<uint32_t>(height - cropY);
  *dec = d;
  return true;
}

bool H264NalHelper::h264_read_pic_info(const uint8_t* nal, uint32_t length, h264_decode_t* dec) {
  uint8_t payload[kSlicePayloadLimit];
  const uint32_t n = Unescape(nal, length, payload, sizeof(payload));
  CBitstream bs(payload, n * 8);
  // Only the fields up to the pic_order_present flag are read. The ids are discarded, so the last
  // PPS parsed sets the flag for every later slice.
  bs.GetUe();     // pic_parameter_set_id
  bs.GetUe();     // seq_parameter_set_id
  bs.GetBits(1);  // entropy_coding_mode_flag
  const uint8_t present = static_cast<uint8_t>(bs.GetBits(1));
  if (bs.error())
    return false;
  dec->pic_order_present_flag = present;
  return true;
}

bool H264NalHelper::h264_read_slice_info(const uint8_t* nal, uint32_t length, h264_decode_t* dec) {
  // The NAL header byte is read from |nal| directly, so at least one byte is required.
  if (length < 1)
    return false;
  uint8_t payload[kSlicePayloadLimit];
  const uint32_t n = Unescape(nal, length, payload, sizeof(payload));
  CBitstream bs(payload, n * 8);
  // The frame number width, field coding, colour planes, POC type and pic_order_present flag all
  // come from the SPS and PPS already in *dec. Those must therefore be parsed into the same state
  // first.
  h264_decode_t d = *dec;
  d.nal_ref_idc = h264_nal_ref_idc(nal);
  d.nal_unit_type = h264_nal_unit_type(nal);
  d.first_mb_in_slice = bs.GetUe();
  d.slice_type = bs.GetUe();
  d.pic_parameter_set_id = bs.GetUe();
  if (d.separate_colour_plane_flag)
    bs.GetBits(2);  // colour_plane_id
  // Since log2_max_frame_num_minus4 is at most 12, this reads 4 to 16 bits.
  d.frame_num = bs.GetBits(d.log2_max_frame_num_minus4 + 4);
  // Per-slice fields are reset so that the previous slice's values do not carry over where the
  // syntax leaves them out.
  d.field_pic_flag = 0;
  d.bottom_field_flag = 0;
  if (!d.frame_mbs_only_flag) {
    d.field_pic_flag = static_cast<uint8_t>(bs.GetBits(1));
    if (d.field_pic_flag)
      d.bottom_field_flag = static_cast<uint8_t>(bs.GetBits(1));
  }
  d.idr_pic_id = h264_slice_is_idr(d) ? bs.GetUe() : 0;
  d.pic_order_cnt_lsb = 0;
  d.delta_pic_order_cnt_bottom = 0;
  d.delta_pic_order_cnt[0] = 0;
  d.delta_pic_order_cnt[1] = 0;
  if (d.pic_order_cnt_type == 0) {
    d.pic_order_cnt_lsb = bs.GetBits(d.log2_max_pic_order_cnt_lsb_minus4 + 4);
    if (d.pic_order_present_flag && !d.field_pic_flag)
      d.delta_pic_order_cnt_bottom = bs.GetSe();
  } else if (d.pic_order_cnt_type == 1 && !d.delta_pic_order_always_zero_flag) {
    d.delta_pic_order_cnt[0] = bs.GetSe();
    if (d.pic_order_present_flag && !d.field_pic_flag)
      d.delta_pic_order_cnt[1] = bs.GetSe();
  }
  // Slice types 5 to 9 repeat 0 to 4; anything above 9 fails, and *dec keeps its earlier state.
  if (bs.error() || d.slice_type > 9)
    return false;
  *dec = d;
  return true;
}

bool H264NalHelper::h264_detect_boundary(const h264_decode_t& prev, const h264_decode_t& cur) {
  // A difference in frame number, PPS or field coding starts a new picture; for fields, so does a
  // change of parity.
  if (prev.frame_num != cur.frame_num || prev.pic_parameter_set_id != cur.pic_parameter_set_id ||
      prev.field_pic_flag != cur.field_pic_flag ||
      (cur.field_pic_flag && prev.bottom_field_flag != cur.bottom_field_flag))
    return true;
  // Reference status counts only when one side is non-reference: nal_ref_idc 2 followed by 3 stays
  // in the picture, but 2 followed by 0 does not.
  if (prev.nal_ref_idc != cur.nal_ref_idc && (prev.nal_ref_idc == 0 || cur.nal_ref_idc == 0))
    return true;
  // POC fields are compared only when both slices use the POC type that codes them.
  if (prev.pic_order_cnt_type == 0 && cur.pic_order_cnt_type == 0 &&
      (prev.pic_order_cnt_lsb != cur.pic_order_cnt_lsb ||
       prev.delta_pic_order_cnt_bottom != cur.delta_pic_order_cnt_bottom))
    return true;
  if (prev.pic_order_cnt_type == 1 && cur.pic_order_cnt_type == 1 &&
      (prev.delta_pic_order_cnt[0] != cur.delta_pic_order_cnt[0] ||
       prev.delta_pic_order_cnt[1] != cur.delta_pic_order_cnt[1]))
    return true;
  // An IDR next to a non-IDR starts a picture; two IDRs count as different pictures only when
  // their idr_pic_id differs.
  const bool prevIdr = h264_slice_is_idr(prev);
  const bool curIdr = h264_slice_is_idr(cur);
  if (prevIdr != curIdr)
    return true;
  return prevIdr && curIdr && prev.idr_pic_id != cur.idr_pic_id;
}

void H264NalHelper::h264_compute_poc(h264_decode_t* dec) {
  h264_decode_t& d = *dec;
  const bool idr = h264_slice_is_idr(d);
  // Wrapping unsigned arithmetic: a hostile stream may push the counts past 32 bits.
  uint32_t top = 0;
  uint32_t bottom = 0;
  if (d.pic_order_cnt_type == 0) {
    // Given the SPS check, maxLsb ranges from 2^4 to 2^16.
    const uint32_t maxLsb = 1u << (d.log2_max_pic_order_cnt_lsb_minus4 + 4);
    // An IDR, or a state flagged with prev_has_mmco5, restarts the count from 0.
    if (idr || d.prev_has_mmco5) {
      d.prev_pic_order_cnt_msb = 0;
      d.prev_pic_order_cnt_lsb = 0;
    }
    const uint32_t lsb = d.pic_order_cnt_lsb;
    const uint32_t prevLsb = d.prev_pic_order_cnt_lsb;
    uint32_t msb = static_cast<uint32_t>(d.prev_pic_order_cnt_msb);
    // The MSB moves by maxLsb when the LSB wraps. With maxLsb 16, prevLsb 14 and lsb 2 differ by
    // 12, which is at least 8, so msb grows by 16 and the count is 18. The reverse, prevLsb 2 and
    // lsb 14, gives msb -16 and a count of -2.
    if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
      msb += maxLsb;
    else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
      msb -= maxLsb;
    d.pic_order_cnt_msb = static_cast<int32_t>(msb);
    top = msb + lsb;
    bottom = d.field_pic_flag ? top : top + static_cast<uint32_t>(d.delta_pic_order_cnt_bottom);
    // Only reference pictures become the base for the next wrap test.
    if (d.nal_ref_idc) {
      d.prev_pic_order_cnt_msb = static_cast<int32_t>(msb);
      d.prev_pic_order_cnt_lsb = lsb;
    }
  } else {
    const uint32_t maxFrameNum = 1u << (d.log2_max_frame_num_minus4 + 4);
    // A frame_num that goes backwards has wrapped. With maxFrameNum 16, 15 followed by 0 adds 16
    // to the offset.
    if (idr)
      d.frame_num_offset = 0;
    else if (d.prev_frame_num > d.frame_num)
      d.frame_num_offset = d.prev_frame_num_offset + maxFrameNum;
    else
      d.frame_num_offset = d.prev_frame_num_offset;
    if (d.pic_order_cnt_type == 1) {
      const uint32_t cycle = d.pic_order_cnt_cycle_length;
      // absFrameNum stays 0 when there is no cycle, so the division and modulo below never see a
      // cycle of 0.
      uint32_t absFrameNum = cycle ? d.frame_num_offset + d.frame_num : 0;
      if (d.nal_ref_idc == 0 && absFrameNum > 0)
        absFrameNum -= 1;
      uint32_t expected = 0;
      if (absFrameNum > 0) {
        uint32_t perCycle = 0;
        for (uint32_t i = 0; i < cycle; ++i)
          perCycle += static_cast<uint32_t>(d.offset_for_ref_frame[i]);
        // Each whole cycle adds perCycle, then the partial cycle adds its first entries. Offsets
        // {4, 6} with absFrameNum 5 give (4 / 2) * 10 + 4 = 24.
        expected = ((absFrameNum - 1) / cycle) * perCycle;
        for (uint32_t i = 0; i <= (absFrameNum - 1) % cycle; ++i)
          expected += static_cast<uint32_t>(d.offset_for_ref_frame[i]);
      }
      if (d.nal_ref_idc == 0)
        expected += static_cast<uint32_t>(d.offset_for_non_ref_pic);
      const uint32_t t2b = static_cast<uint32_t>(d.offset_for_top_to_bottom_field);
      top = expected + static_cast<uint32_t>(d.delta_pic_order_cnt[0]);
      // For a field, both counts use delta_pic_order_cnt[0], and the bottom adds the top-to-bottom
      // offset. For a frame, the bottom adds that offset and delta_pic_order_cnt[1] to the top.
      bottom = d.field_pic_flag ? expected + t2b + static_cast<uint32_t>(d.delta_pic_order_cnt[0])
                                : top + t2b + static_cast<uint32_t>(d.delta_pic_order_cnt[1]);
    } else {
      uint32_t temp = 0;
      if (!idr)
        temp = 2 * (d.frame_num_offset + d.frame_num) - (d.nal_ref_idc == 0 ? 1 : 0);
      top = bottom = temp;
    }
    // Only types 1 and 2 store the offset; frame_num is stored for every type.
    d.prev_frame_num_offset = d.frame_num_offset;
  }
  d.prev_frame_num = d.frame_num;
  d.top_field_order_cnt = static_cast<int32_t>(top);
  d.bottom_field_order_cnt = static_cast<int32_t>(bottom);
  // A field's count is its own parity's count; a frame's is the smaller of the two, compared as
  // signed values.
  if (d.field_pic_flag)
    d.pic_order_cnt = d.bottom_field_flag ? d.bottom_field_order_cnt : d.top_field_order_cnt;
  else
    d.pic_order_cnt = d.top_field_order_cnt < d.bottom_field_order_cnt ? d.top_field_order_cnt
                                                                       : d.bottom_field_order_cnt;
}

uint32_t H264NalHelper::h264_get_frame_dependency(const h264_decode_t& dec) {
  // Slice types 5 to 9 fold onto 0 to 4. Types 2 and 4 are the intra types, so those and IDR
  // slices depend on nothing.
  const uint32_t sliceType = dec.slice_type % 5;
  const bool intra = h264_slice_is_idr(dec) || sliceType == 2 || sliceType == 4;
  const uint32_t dependsOn = intra ? 2 : 1;
  const uint32_t dependedOn = dec.nal_ref_idc ? 1 : 2;
  // A non-reference P slice gives (1 << 2) | 2 = 6; an IDR reference slice gives (2 << 2) | 1 = 9.
  return (dependsOn << 2) | dependedOn;
}
