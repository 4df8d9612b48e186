// A most-significant-bit-first reader over a byte buffer, with the Exp-Golomb codes of H.264.
#ifndef PMVIDEOSTREAM_MP4TRANSLATOR_CBITSTREAM_H_
#define PMVIDEOSTREAM_MP4TRANSLATOR_CBITSTREAM_H_

#include <cstdint>

// One thread at a time. The buffer is not owned and must outlive the reads.
// A read past the end, or of more than 32 bits at once, fails: it gives 0 and the reader stays
// failed, so a parser reads on and checks error() once where it can give up.
class CBitstream {
 public:
  CBitstream();
  CBitstream(const uint8_t* buffer, uint32_t bits);

  void init(const uint8_t* buffer, uint32_t bits);
  // 0 bits give 0.
  uint32_t GetBits(uint32_t bits);
  // Reads and puts the position back.
  uint32_t PeekBits(uint32_t bits);
  // Saves (true) or restores (false) the read position and the failure state.
  void bookmark(bool on);
  uint32_t bits_remain() const { return m_bits - m_pos; }
  bool error() const { return m_error; }

  // ue(v) and se(v); a code of more than 31 leading zeros fails.
  uint32_t GetUe();
  int32_t GetSe();

 private:
  const uint8_t* m_buffer;
  uint32_t m_bits;
  uint32_t m_pos;
  bool m_error;
  uint32_t m_markPos;
  bool m_markError;
};

#endif  // PMVIDEOSTREAM_MP4TRANSLATOR_CBITSTREAM_H_
