// The parse state of the H.264 NAL reader: what the last sequence parameter set, picture
// parameter set and slice header said, as far as access-unit boundaries and picture order counts
// need it.
#ifndef PMVIDEOSTREAM_MP4TRANSLATOR_H264_DECODE_T_H_
#define PMVIDEOSTREAM_MP4TRANSLATOR_H264_DECODE_T_H_

#include <cstdint>

struct h264_decode_t {
  // NAL header of the last unit parsed.
  uint8_t nal_ref_idc;
  uint8_t nal_unit_type;

  // Sequence parameter set.
  uint8_t profile;
  uint8_t level;
  uint32_t chroma_format_idc;  // 1 (4:2:0) unless the profile carries it
  uint8_t separate_colour_plane_flag;
  uint32_t bit_depth_luma_minus8;
  uint32_t bit_depth_chroma_minus8;
  uint32_t log2_max_frame_num_minus4;
  uint32_t pic_order_cnt_type;
  uint32_t log2_max_pic_order_cnt_lsb_minus4;
  uint8_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  uint32_t pic_order_cnt_cycle_length;
  int32_t offset_for_ref_frame[256];
  uint8_t frame_mbs_only_flag;
  uint32_t pic_width;
  uint32_t pic_height;

  // Picture parameter set.
  uint8_t pic_order_present_flag;

  // Slice header.
  uint32_t first_mb_in_slice;
  uint32_t slice_type;
  uint32_t pic_parameter_set_id;
  uint32_t frame_num;
  uint8_t field_pic_flag;
  uint8_t bottom_field_flag;
  uint32_t idr_pic_id;
  uint32_t pic_order_cnt_lsb;
  int32_t delta_pic_order_cnt_bottom;
  int32_t delta_pic_order_cnt[2];

  // Picture order count of the current picture and what the next one derives it from.
  int32_t top_field_order_cnt;
  int32_t bottom_field_order_cnt;
  int32_t pic_order_cnt;
  int32_t pic_order_cnt_msb;
  int32_t prev_pic_order_cnt_msb;
  uint32_t prev_pic_order_cnt_lsb;
  uint32_t frame_num_offset;
  uint32_t prev_frame_num_offset;
  uint32_t prev_frame_num;
  uint8_t prev_has_mmco5;
};

#endif  // PMVIDEOSTREAM_MP4TRANSLATOR_H264_DECODE_T_H_
