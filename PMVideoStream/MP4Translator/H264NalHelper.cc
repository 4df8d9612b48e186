/*
 * Splits an Annex B byte stream into NAL units. It copies the caller's packet into a growing
 * working buffer and cuts that buffer at start codes; it also provides the start-code and
 * emulation-prevention helpers the parsers use. SetPacket attaches the input. Each LoadNal drops
 * the previous unit from the front of the buffer and skips any bytes before the first start code.
 * It then extends the buffer until the next start code, or the end of the input, marks where the
 * unit stops. FindThreeByteCode drives both searches by jumping from one 0x01 byte to the next
 * with memchr.
 */
#include "PMVideoStream/MP4Translator/H264NalHelper.h"

#include <cstdlib>
#include <cstring>

namespace {

// The offset of the first 00 00 01 of data[from, length), or |length|.
uint32_t FindThreeByteCode(const uint8_t* data, uint32_t from, uint32_t length) {
  // Starting two bytes in lets the check below look back two bytes without going before |from|.
  // For example, 00 00 01 at the very front is found with at 2 and returned as 0.
  uint32_t at = from + 2;
  while (at < length) {
    const void* one = memchr(data + at, 0x01, length - at);
    if (!one)
      return length;
    at = static_cast<uint32_t>(static_cast<const uint8_t*>(one) - data);
    if (data[at - 1] == 0 && data[at - 2] == 0)
      return at - 2;
    ++at;
  }
  return length;
}

}  // namespace

H264NalHelper::H264NalHelper()
    : m_Input(nullptr),
      m_InputLength(0),
      m_InputPos(0),
      m_Buffer(nullptr),
      m_BufferCapacity(0),
      m_BufferCount(0),
      m_NalLength(0),
      m_Decode() {
  // These defaults apply until an SPS is parsed: 4:2:0 sampling with frame-only coding.
  m_Decode.chroma_format_idc = 1;
  m_Decode.frame_mbs_only_flag = 1;
}

H264NalHelper::~H264NalHelper() {
  free(m_Buffer);
}

void H264NalHelper::SetPacket(const uint8_t* data, uint32_t length) {
  if (length == 0)
    return;
  m_Input = data;
  m_InputLength = length;
  m_InputPos = 0;
  // Bytes buffered from the previous packet are dropped, so a unit never spans two packets.
  m_BufferCount = 0;
  m_NalLength = 0;
}

uint32_t H264NalHelper::h264_is_start_code(const uint8_t* data, uint32_t length) {
  if (length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
    return 3;
  if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1)
    return 4;
  return 0;
}

uint32_t H264NalHelper::h264_find_next_start_code(const uint8_t* data, uint32_t length) {
  const uint32_t at = FindThreeByteCode(data, 0, length);
  // A zero just before 00 00 01 makes it the four-byte form, and the offset moves back onto that
  // zero.
  return (at < length && at > 0 && data[at - 1] == 0) ? at - 1 : at;
}

uint32_t H264NalHelper::h264_decode_annexb(uint8_t* out,
                                           uint32_t room,
                                           const uint8_t* data,
                                           uint32_t length) {
  uint32_t written = 0;
  uint32_t zeros = 0;
  for (uint32_t i = 0; i < length && written < room; ++i) {
    // An 03 after two zeros is dropped and resets the count, so 00 00 03 00 00 03 becomes 00 00 00
    // 00.
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
    out[written++] = data[i];
  }
  return written;
}

bool H264NalHelper::Grow() {
  const uint32_t capacity = m_BufferCapacity + kBufferStep;
  uint8_t* grown = static_cast<uint8_t*>(realloc(m_Buffer, capacity));
  // On failure the old buffer and capacity stay as they were.
  if (!grown)
    return false;
  m_Buffer = grown;
  m_BufferCapacity = capacity;
  return true;
}

bool H264NalHelper::Fill() {
  if (m_InputPos >= m_InputLength)
    return false;
  // A full buffer first grows by kBufferStep, so each successful call adds at least one byte.
  if (m_BufferCount == m_BufferCapacity && !Grow())
    return false;
  uint32_t take = m_BufferCapacity - m_BufferCount;
  if (take > m_InputLength - m_InputPos)
    take = m_InputLength - m_InputPos;
  memcpy(m_Buffer + m_BufferCount, m_Input + m_InputPos, take);
  m_BufferCount += take;
  m_InputPos += take;
  return true;
}

bool H264NalHelper::LoadNal() {
  if (m_NalLength > 0) {
    memmove(m_Buffer, m_Buffer + m_NalLength, m_BufferCount - m_NalLength);
    m_BufferCount -= m_NalLength;
    m_NalLength = 0;
  }
  // Tops up when there is room, and also on first use, when capacity and count are both 0.
  if (m_BufferCount < m_BufferCapacity || m_BufferCount == 0)
    Fill();
  // Bytes in front of the first start code belong to no unit.
  while (h264_is_start_code(m_Buffer, m_BufferCount) == 0) {
    const uint32_t count = m_BufferCount;
    const uint32_t at = h264_find_next_start_code(m_Buffer, count);
    // Without a start code the last two bytes may still begin one.
    const uint32_t drop = at < count ? at : (count > 2 ? count - 2 : 0);
    if (drop > 0) {
      memmove(m_Buffer, m_Buffer + drop, count - drop);
      m_BufferCount -= drop;
    }
    if (at < count)
      continue;
    if (!Fill()) {
      m_BufferCount = 0;
      return false;
    }
  }
  uint32_t from = 3;
  for (;;) {
    const uint32_t at = FindThreeByteCode(m_Buffer, from, m_BufferCount);
    if (at < m_BufferCount) {
      // The zero in front of 00 00 01 belongs to that start code.
      m_NalLength = m_Buffer[at - 1] == 0 && at - 1 >= 3 ? at - 1 : at;
      return true;
    }
    // The last two bytes are searched again after the refill, because a start code may straddle
    // the old end.
    from = m_BufferCount > 5 ? m_BufferCount - 2 : 3;
    if (!Fill())
      break;
  }
  // Once the input is used up, or the buffer cannot grow, the unit takes the rest of the buffer.
  m_NalLength = m_BufferCount;
  return true;
}
