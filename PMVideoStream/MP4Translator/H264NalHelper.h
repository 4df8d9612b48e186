// Walks the NAL units of an H.264 Annex B byte stream and parses the parts of parameter sets and
// slice headers that access-unit boundaries and picture order counts need.
#ifndef PMVIDEOSTREAM_MP4TRANSLATOR_H264NALHELPER_H_
#define PMVIDEOSTREAM_MP4TRANSLATOR_H264NALHELPER_H_

#include <cstdint>

#include "PMVideoStream/MP4Translator/h264_decode_t.h"

// One thread at a time. The input is not owned and must outlive the walk; the working buffer is
// owned and holds the current NAL unit from its start code on.
class H264NalHelper {
 public:
  // The working buffer grows by this much while a unit does not fit.
  static const uint32_t kBufferStep = 16384;

  H264NalHelper();
  ~H264NalHelper();
  H264NalHelper(const H264NalHelper&) = delete;
  H264NalHelper& operator=(const H264NalHelper&) = delete;

  // Attaches |data| from its start and empties the working buffer. A |length| of 0 keeps the
  // previous input.
  void SetPacket(const uint8_t* data, uint32_t length);
  // Advances to the next NAL unit; false once the input and the working buffer are used up.
  bool LoadNal();
  // The current unit, start code included, and its start code's length (3 or 4).
  const uint8_t* Nal() const { return m_Buffer; }
  uint32_t NalLength() const { return m_NalLength; }
  uint32_t StartCodeLength() const { return h264_is_start_code(m_Buffer, m_NalLength); }
  // The unit without its start code: NAL header byte first. Empty for a unit of a start code alone.
  const uint8_t* Payload() const { return m_Buffer + StartCodeLength(); }
  uint32_t PayloadLength() const { return m_NalLength - StartCodeLength(); }

  h264_decode_t& Decode() { return m_Decode; }

  // The low five bits, and bits 5 and 6, of the NAL header |header|.
  static uint8_t h264_nal_unit_type(const uint8_t* header) { return header[0] & 0x1F; }
  static uint8_t h264_nal_ref_idc(const uint8_t* header) { return (header[0] >> 5) & 0x3; }
  // 3 for 00 00 01, 4 for 00 00 00 01, else 0.
  static uint32_t h264_is_start_code(const uint8_t* data, uint32_t length);
  // The offset of the first start code of |data| (that of the zero in front of 00 00 01 when one
  // is there); |length| when there is none.
  static uint32_t h264_find_next_start_code(const uint8_t* data, uint32_t length);
  // Copies |length| bytes of NAL payload to |out| (room for |room| bytes), 00 00 03 becoming
  // 00 00; returns the bytes written. Stops when |out| is full.
  static uint32_t h264_decode_annexb(uint8_t* out,
                                     uint32_t room,
                                     const uint8_t* data,
                                     uint32_t length);
  static bool h264_nal_unit_type_is_slice(uint8_t type) { return type >= 1 && type <= 5; }
  static bool h264_slice_is_idr(const h264_decode_t& dec) { return dec.nal_unit_type == 5; }

  // Parse the SPS, the PPS or a slice header from |nal| (NAL header first, emulation-prevention
  // bytes still in) into |dec|; false when the bits run out or a value is out of range. The SPS
  // reads at most 2048 bytes of payload, the others 512.
  static bool h264_read_seq_info(const uint8_t* nal, uint32_t length, h264_decode_t* dec);
  static bool h264_read_pic_info(const uint8_t* nal, uint32_t length, h264_decode_t* dec);
  static bool h264_read_slice_info(const uint8_t* nal, uint32_t length, h264_decode_t* dec);
  // Whether the slice in |cur| begins a new picture after the slice in |prev|.
  static bool h264_detect_boundary(const h264_decode_t& prev, const h264_decode_t& cur);
  // The picture order count of the slice in |dec| (and the state the next picture derives from).
  static void h264_compute_poc(h264_decode_t* dec);
  // Sample dependency of the slice in |dec|: (depends_on << 2) | is_depended_on, each 1 (yes) or
  // 2 (no), as sample dependency boxes code them.
  static uint32_t h264_get_frame_dependency(const h264_decode_t& dec);

 private:
  // Tops the working buffer up from the input; false when nothing was left to add.
  bool Fill();
  bool Grow();

  const uint8_t* m_Input;
  uint32_t m_InputLength;
  uint32_t m_InputPos;
  uint8_t* m_Buffer;
  uint32_t m_BufferCapacity;
  uint32_t m_BufferCount;
  uint32_t m_NalLength;
  h264_decode_t m_Decode;
};

#endif  // PMVIDEOSTREAM_MP4TRANSLATOR_H264NALHELPER_H_
