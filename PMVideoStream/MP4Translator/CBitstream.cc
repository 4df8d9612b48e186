/*
 * Reads bit fields, most significant bit first, from a caller's buffer. GetUe, GetSe and PeekBits
 * are all built on GetBits, so they share one read position and one failure flag that stays set.
 * PeekBits saves both with bookmark and then restores them, so a peek never moves the reader and
 * never clears a failure.
 */
#include "PMVideoStream/MP4Translator/CBitstream.h"

CBitstream::CBitstream() : CBitstream(nullptr, 0) {}

CBitstream::CBitstream(const uint8_t* buffer, uint32_t bits)
    : m_buffer(buffer), m_bits(bits), m_pos(0), m_error(false), m_markPos(0), m_markError(false) {}

void CBitstream::init(const uint8_t* buffer, uint32_t bits) {
  m_buffer = buffer;
  m_bits = bits;
  m_pos = 0;
  m_error = false;
}

uint32_t CBitstream::GetBits(uint32_t bits) {
  if (bits == 0 || m_error)
    return 0;
  if (bits > 32 || bits > m_bits - m_pos) {
    m_error = true;
    return 0;
  }
  uint32_t value = 0;
  // Each pass takes whichever is smaller: the rest of the current byte, or the bits still wanted.
  // Reading 5 bits at position 6 takes 2 bits from that byte and then 3 from the next.
  for (uint32_t left = bits; left > 0;) {
    const uint32_t bitInByte = m_pos & 7;
    const uint32_t take = left < 8 - bitInByte ? left : 8 - bitInByte;
    const uint32_t byte = m_buffer[m_pos >> 3];
    const uint32_t piece = (byte >> (8 - bitInByte - take)) & ((1u << take) - 1);
    value = (take == 32 ? 0 : value << take) | piece;
    m_pos += take;
    left -= take;
  }
  return value;
}

uint32_t CBitstream::PeekBits(uint32_t bits) {
  bookmark(true);
  const uint32_t value = GetBits(bits);
  bookmark(false);
  return value;
}

void CBitstream::bookmark(bool on) {
  if (on) {
    m_markPos = m_pos;
    m_markError = m_error;
  } else {
    m_pos = m_markPos;
    m_error = m_markError;
  }
}

uint32_t CBitstream::GetUe() {
  uint32_t zeros = 0;
  // Counts leading zeros up to the terminating 1; the 32nd zero fails before the shift below could
  // overflow.
  while (!m_error && GetBits(1) == 0) {
    if (m_error)
      return 0;
    if (++zeros > 31) {
      m_error = true;
      return 0;
    }
  }
  if (m_error)
    return 0;
  // 2^zeros - 1 + the next |zeros| bits; at 31 zeros the sum still fits 32 bits.
  return ((1u << zeros) - 1) + GetBits(zeros);
}

int32_t CBitstream::GetSe() {
  const uint32_t code = GetUe();
  // 1, 2, 3, 4 ... give 1, -1, 2, -2 ...
  const int64_t magnitude = (static_cast<int64_t>(code) + 1) / 2;
  return static_cast<int32_t>((code & 1) ? magnitude : -magnitude);
}
