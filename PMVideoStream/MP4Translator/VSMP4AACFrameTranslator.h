// Reads AAC audio framed by ADTS headers and gives what an MP4 writer needs: the two-byte
// AudioSpecificConfig with the sampling rate, and the raw frames without their headers and CRCs.
#ifndef PMVIDEOSTREAM_MP4TRANSLATOR_VSMP4AACFRAMETRANSLATOR_H_
#define PMVIDEOSTREAM_MP4TRANSLATOR_VSMP4AACFRAMETRANSLATOR_H_

#include <cstdint>

// One thread at a time; nothing blocks. Not copyable.
class VSMP4AACFrameTranslator {
 public:
  static const uint32_t kConfigSize = 1024;
  // The largest payload one frame may carry.
  static const uint32_t kFrameBufferSize = 8192;
  // The largest ADTS header: 7 bytes and a 16-bit CRC.
  static const uint32_t kMaxHeaderSize = 9;

  VSMP4AACFrameTranslator();
  ~VSMP4AACFrameTranslator();
  VSMP4AACFrameTranslator(const VSMP4AACFrameTranslator&) = delete;
  VSMP4AACFrameTranslator& operator=(const VSMP4AACFrameTranslator&) = delete;

  // Keeps |data| (not owned; it must outlive the calls that follow) and reads from its start.
  void SetFramePacket(const uint8_t* data, uint32_t length);
  // The configuration from the first ADTS header of the input. False, with the error log "Get AAC
  // adts first header error!!!", when the input holds no complete header or one whose sampling
  // frequency index names no rate.
  bool ParseAACInfo();
  // The raw frames from the read position on, back to back, in |*out|, allocated with malloc and
  // owned by the caller (free()); |*outLength| bytes. A frame whose length is shorter than its
  // header, or whose payload would not fit kFrameBufferSize, is skipped; a partial last frame is
  // left out. Returns 1 (0 only when no memory was left).
  int Translate(uint8_t** out, uint32_t* outLength);

  // Copies up to |count| bytes from the read position to |destination| and moves on; the bytes
  // copied, 0 at the end.
  uint32_t ReadPacketBuffer(uint8_t* destination, uint32_t count);
  uint32_t GetPacketBufferPos() const { return m_ReadPos; }
  void RewindPacketBufferPos() { m_ReadPos = 0; }
  void SetPacketBufferPos(uint32_t pos) { m_ReadPos = pos <= m_InputLength ? pos : m_InputLength; }

  // |header| takes kMaxHeaderSize bytes. The first header of the input; the read position is
  // kept.
  bool GetFirstHeader(uint8_t* header);
  // The next header from the read position, skipping (and reporting) bytes that begin none.
  bool LoadNextAdtsHeader(uint8_t* header);
  // The next whole frame into |destination| (room for kMaxHeaderSize + kFrameBufferSize bytes):
  // with |strip| the payload alone and its length in |*length|; without, header and payload and
  // |*length| untouched. False at the end of the input or at a partial frame; a frame of
  // impossible length is skipped and counted in |*skipped|.
  bool LoadNextAacFrame(uint8_t* destination, uint32_t* length, bool strip, uint32_t* skipped);

  const uint8_t* Configuration() const { return m_Config; }
  uint32_t ConfigurationLength() const { return m_ConfigLength; }
  uint32_t SamplingRate() const { return m_SamplingRate; }
  int HeaderFormat() const { return m_HeaderFormat; }
  int MpegVersion() const { return m_MpegVersion; }

 private:
  uint8_t* m_Config;
  uint32_t m_ConfigLength;
  uint32_t m_SamplingRate;
  const uint8_t* m_Input;
  uint32_t m_InputLength;
  uint32_t m_ReadPos;
  // 0: the ADTS header of the current standards; never changed.
  int m_HeaderFormat;
  // Every stream is taken as MPEG-4 AAC, whatever the header's ID bit says.
  int m_MpegVersion;
};

#endif  // PMVIDEOSTREAM_MP4TRANSLATOR_VSMP4AACFRAMETRANSLATOR_H_
