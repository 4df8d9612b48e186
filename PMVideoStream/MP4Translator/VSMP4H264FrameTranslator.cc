/*
 * Builds the MP4 view of one Annex B H.264 frame through the NAL reader. ParseH264Info scans the
 * frame's units for the first SPS and the first PPS, puts each behind a 16-bit length and
 * assembles the decoder configuration record from them. Translate rewrites every unit behind a
 * 4-byte big-endian length into a malloc'd sample, and feeds parameter sets and slice headers to
 * the reader's decode state so that picture order counts follow. Each rewinds the reader to the
 * frame start before its own scan, so after SetFramePacket they may be called in either order.
 */
#include "PMVideoStream/MP4Translator/VSMP4H264FrameTranslator.h"

#include <cstdlib>
#include <cstring>

namespace {

const uint8_t kNalSps = 7;
const uint8_t kNalPps = 8;
// Room the sample has beyond the input; a unit behind a 3-byte start code grows by one byte.
const uint32_t kOutSlack = 2048;

// Most significant byte first: a length of 0x0105 is written as 00 00 01 05.
void WriteBE32(uint32_t v, uint8_t* out) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

// A parameter set behind its 16-bit big-endian length; false when it does not fit.
bool MakeEntry(const uint8_t* unit, uint32_t length, uint8_t* entry, uint32_t* entryLength) {
  // An entry of kEntrySize bytes holds 2 length bytes and at most 510 bytes of unit. For example,
  // a 20-byte SPS becomes 00 14 followed by its 20 bytes, and *entryLength is 22.
  if (length > VSMP4H264FrameTranslator::kLargestParameterSet)
    return false;
  entry[0] = static_cast<uint8_t>(length >> 8);
  entry[1] = static_cast<uint8_t>(length);
  memcpy(entry + 2, unit, length);
  *entryLength = length + 2;
  return true;
}

// The profiles whose configuration records carry the chroma format and bit depths.
bool RecordHasChromaFields(uint8_t profile) {
  // Any other profile gets a record without the four trailing chroma and bit-depth bytes.
  return profile == 100 || profile == 110 || profile == 122 || profile == 144;
}

}  // namespace

// The three buffers are made once with new[] and freed in the destructor. The lengths stay 0 until
// ParseH264Info succeeds.
VSMP4H264FrameTranslator::VSMP4H264FrameTranslator()
    : m_Record(new uint8_t[kRecordSize]),
      m_RecordLength(0),
      m_SpsEntry(new uint8_t[kEntrySize]),
      m_SpsEntryLength(0),
      m_PpsEntry(new uint8_t[kEntrySize]),
      m_PpsEntryLength(0),
      m_Width(0),
      m_Height(0),
      m_Profile(0),
      m_Level(0),
      m_KeyFrame(false),
      m_NalReader(new H264NalHelper()),
      m_Input(nullptr),
      m_InputLength(0) {}

VSMP4H264FrameTranslator::~VSMP4H264FrameTranslator() {
  delete m_NalReader;
  delete[] m_Record;
  delete[] m_SpsEntry;
  delete[] m_PpsEntry;
}

void VSMP4H264FrameTranslator::SetFramePacket(const uint8_t* data, uint32_t length) {
  m_Input = data;
  m_InputLength = length;
  // A new frame has not been translated yet, so an earlier frame's key flag must not carry over.
  m_KeyFrame = false;
  m_NalReader->SetPacket(data, length);
}

bool VSMP4H264FrameTranslator::ParseH264Info() {
  // An empty frame leaves the reader on the frame before, which may be gone.
  if (m_InputLength == 0)
    return false;
  m_NalReader->SetPacket(m_Input, m_InputLength);
  // Local entries mean that a failed parse leaves the stored entries and record as they were.
  uint8_t sps[kEntrySize];
  uint8_t pps[kEntrySize];
  uint32_t spsLength = 0;
  uint32_t ppsLength = 0;
  // A copy, so the SPS parsed here does not change the decode state that Translate uses.
  h264_decode_t dec = m_NalReader->Decode();
  bool ok = true;
  // The loop stops once both sets are found, when a parameter set fails, or when no unit is left;
  // a second SPS or PPS is ignored.
  while (ok && (spsLength == 0 || ppsLength == 0) && m_NalReader->LoadNal()) {
    const uint8_t* unit = m_NalReader->Payload();
    const uint32_t length = m_NalReader->PayloadLength();
    if (length == 0)
      continue;
    const uint8_t type = H264NalHelper::h264_nal_unit_type(unit);
    if (type == kNalSps && spsLength == 0) {
      // Profile, constraint flags and level are bytes 1 to 3 of the unit.
      ok = length >= 4 && MakeEntry(unit, length, sps, &spsLength) &&
           H264NalHelper::h264_read_seq_info(unit, length, &dec);
      if (ok) {
        m_Width = dec.pic_width;
        m_Height = dec.pic_height;
        m_Profile = dec.profile;
        m_Level = dec.level;
      }
    } else if (type == kNalPps && ppsLength == 0) {
      ok = MakeEntry(unit, length, pps, &ppsLength);
    }
  }
  // Rewinds the reader so that a later Translate starts again at the first unit.
  m_NalReader->SetPacket(m_Input, m_InputLength);
  if (!ok || spsLength == 0 || ppsLength == 0)
    return false;

  // AVCDecoderConfigurationRecord, ISO/IEC 14496-15.
  const bool chroma = RecordHasChromaFields(sps[3]);
  // For example, a 22-byte SPS entry, a 6-byte PPS entry and profile 100 give 6 + 22 + 1 + 6 + 4 =
  // 39 bytes.
  const uint32_t length = 6 + spsLength + 1 + ppsLength + (chroma ? 4 : 0);
  if (length > kRecordSize)
    return false;
  uint8_t* r = m_Record;
  *r++ = 1;       // configurationVersion
  *r++ = sps[3];  // AVCProfileIndication
  *r++ = sps[4];  // profile_compatibility
  *r++ = sps[5];  // AVCLevelIndication
  *r++ = 0xFF;    // reserved 111111, lengthSizeMinusOne 3
  *r++ = 0xE1;    // reserved 111, numOfSequenceParameterSets 1
  // Each set goes in with its 16-bit length, which is the form the record needs.
  memcpy(r, sps, spsLength);
  r += spsLength;
  *r++ = 1;  // numOfPictureParameterSets
  memcpy(r, pps, ppsLength);
  r += ppsLength;
  if (chroma) {
    *r++ = static_cast<uint8_t>(0xFC | dec.chroma_format_idc);        // reserved, chroma_format
    *r++ = static_cast<uint8_t>(0xF8 | dec.bit_depth_luma_minus8);    // reserved, luma depth
    *r++ = static_cast<uint8_t>(0xF8 | dec.bit_depth_chroma_minus8);  // reserved, chroma depth
    *r++ = 0;  // numOfSequenceParameterSetExt
  }
  // The members change only after the whole record has been written.
  m_RecordLength = length;
  memcpy(m_SpsEntry, sps, spsLength);
  m_SpsEntryLength = spsLength;
  memcpy(m_PpsEntry, pps, ppsLength);
  m_PpsEntryLength = ppsLength;
  return true;
}

int VSMP4H264FrameTranslator::Translate(uint8_t** out, uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  m_KeyFrame = false;
  // Each unit replaces its start code of at least 3 bytes with a 4-byte length. Only units behind
  // 3-byte start codes grow the sample, by one byte each.
  uint32_t capacity = m_InputLength + kOutSlack;
  uint8_t* buffer = static_cast<uint8_t*>(malloc(capacity));
  if (!buffer)
    return 0;
  uint32_t used = 0;
  // Empty input still hands back a buffer, with length 0, which the caller must free.
  if (m_InputLength > 0) {
    m_NalReader->SetPacket(m_Input, m_InputLength);
    // A reference, so slice and parameter-set parsing writes into the reader's own state.
    h264_decode_t& dec = m_NalReader->Decode();
    h264_decode_t previous;
    bool havePrevious = false;
    while (m_NalReader->LoadNal()) {
      const uint8_t* unit = m_NalReader->Payload();
      const uint32_t length = m_NalReader->PayloadLength();
      if (length == 0)
        continue;
      // More units behind 3-byte start codes than the slack allows: the sample grows.
      if (capacity - used < length + 4) {
        const uint32_t grown = used + length + 4 + kOutSlack;
        // The new size leaves room for this unit and a fresh 2048 bytes of slack. For example,
        // used 5000 and a 3000-byte unit give 10052.
        uint8_t* bigger = static_cast<uint8_t*>(realloc(buffer, grown));
        if (!bigger) {
          // A failed realloc leaves the old block allocated, so it is freed here.
          free(buffer);
          return 0;
        }
        buffer = bigger;
        capacity = grown;
      }
      WriteBE32(length, buffer + used);
      memcpy(buffer + used + 4, unit, length);
      used += length + 4;
      const uint8_t type = H264NalHelper::h264_nal_unit_type(unit);
      if (type == kNalSps) {
        H264NalHelper::h264_read_seq_info(unit, length, &dec);
      } else if (type == kNalPps) {
        H264NalHelper::h264_read_pic_info(unit, length, &dec);
      } else if (H264NalHelper::h264_nal_unit_type_is_slice(type)) {
        // Type 5 is an IDR slice; the flag follows the last slice unit in the frame.
        m_KeyFrame = type == 5;
        if (H264NalHelper::h264_read_slice_info(unit, length, &dec)) {
          // A count is computed for the first slice and at each new picture boundary, so slices of
          // one picture share a single count.
          if (!havePrevious || H264NalHelper::h264_detect_boundary(previous, dec))
            H264NalHelper::h264_compute_poc(&dec);
          previous = dec;
          havePrevious = true;
        }
      }
    }
  }
  *out = buffer;
  *outLength = used;
  return 1;
}
