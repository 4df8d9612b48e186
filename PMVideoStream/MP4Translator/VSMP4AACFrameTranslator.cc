/*
 * Turns a packet of ADTS-framed AAC into its raw frame payloads laid end to end, after taking the
 * AudioSpecificConfig and sampling rate from its first header. All reads go through one read
 * position over the caller's packet. SetFramePacket resets that position, and the header search
 * and frame loader advance it. GetFirstHeader saves and restores it, so ParseAACInfo can run
 * before Translate without losing the place. Translate drains the packet from the current
 * position, skipping bytes that do not form a header.
 */
#include "PMVideoStream/MP4Translator/VSMP4AACFrameTranslator.h"

#include <cstdlib>
#include <cstring>

#include "PMVideoStream/MP4Translator/MP4AVAdts.h"
#include "base/logging.h"

namespace {

// Room added to the input length when sizing the output buffer.
const uint32_t kOutSlack = 2048;

}  // namespace

VSMP4AACFrameTranslator::VSMP4AACFrameTranslator()
    : m_Config(new uint8_t[kConfigSize]),
      m_ConfigLength(0),
      m_SamplingRate(0),
      m_Input(nullptr),
      m_InputLength(0),
      m_ReadPos(0),
      m_HeaderFormat(0),
      m_MpegVersion(4) {}

VSMP4AACFrameTranslator::~VSMP4AACFrameTranslator() {
  delete[] m_Config;
}

void VSMP4AACFrameTranslator::SetFramePacket(const uint8_t* data, uint32_t length) {
  m_Input = data;
  // A null packet reads as empty.
  m_InputLength = data ? length : 0;
  m_ReadPos = 0;
}

uint32_t VSMP4AACFrameTranslator::ReadPacketBuffer(uint8_t* destination, uint32_t count) {
  // Clamps the copy to what is left, so a short count tells the caller the packet has ended.
  const uint32_t left = m_InputLength - m_ReadPos;
  const uint32_t n = count < left ? count : left;
  if (n > 0)
    memcpy(destination, m_Input + m_ReadPos, n);
  m_ReadPos += n;
  return n;
}

bool VSMP4AACFrameTranslator::LoadNextAdtsHeader(uint8_t* header) {
  uint32_t dropped = 0;
  uint32_t droppedAt = 0;
  uint8_t byte = 0;
  while (ReadPacketBuffer(&byte, 1) == 1) {
    if (byte == 0xFF) {
      uint8_t second = 0;
      if (ReadPacketBuffer(&second, 1) != 1)
        return false;
      // The rest of the syncword and layer 00; ID and protection_absent may be anything.
      if ((second & 0xF6) == 0xF0) {
        header[0] = byte;
        header[1] = second;
        // The header is 7 or 9 bytes, depending on the protection_absent bit in the second byte.
        const uint32_t rest = MP4AV_AdtsGetHeaderByteSize(header) - 2u;
        if (ReadPacketBuffer(header + 2, rest) != rest)
          return false;
        if (dropped > 0)
          LOG(LS_INFO) << "Warning: dropped " << dropped << " input bytes at offset:" << droppedAt;
        return true;
      }
      // The second byte may itself begin a header.
      m_ReadPos -= 1;
    }
    // Each byte that begins no header is counted once; droppedAt keeps the offset of the first
    // such byte.
    if (dropped++ == 0)
      droppedAt = m_ReadPos - 1;
  }
  return false;
}

bool VSMP4AACFrameTranslator::GetFirstHeader(uint8_t* header) {
  const uint32_t saved = m_ReadPos;
  m_ReadPos = 0;
  const bool found = LoadNextAdtsHeader(header);
  m_ReadPos = saved;
  return found;
}

bool VSMP4AACFrameTranslator::ParseAACInfo() {
  uint8_t header[kMaxHeaderSize];
  uint8_t* config = nullptr;
  uint32_t length = 0;
  // The ADTS profile field holds the object type minus one, hence the + 1.
  if (!GetFirstHeader(header) ||
      !MP4AV_AacGetConfiguration(&config, &length, MP4AV_AdtsGetProfile(header) + 1,
                                 MP4AV_AdtsGetSamplingRate(header),
                                 MP4AV_AdtsGetChannels(header))) {
    LOG(LS_ERROR) << "Get AAC adts first header error!!!";
    return false;
  }
  // The malloc'd configuration is copied into m_Config and freed here, so m_Config and
  // m_SamplingRate change only on success.
  memcpy(m_Config, config, length);
  m_ConfigLength = length;
  free(config);
  m_SamplingRate = MP4AV_AdtsGetSamplingRate(header);
  return true;
}

bool VSMP4AACFrameTranslator::LoadNextAacFrame(uint8_t* destination,
                                               uint32_t* length,
                                               bool strip,
                                               uint32_t* skipped) {
  uint8_t header[kMaxHeaderSize];
  while (LoadNextAdtsHeader(header)) {
    const uint32_t frameLength = MP4AV_AdtsGetFrameSize(header);
    const uint32_t headerLength = MP4AV_AdtsGetHeaderByteSize(header);
    // A length shorter than the header, or a payload larger than the frame buffer, is skipped; the
    // header's bytes have already been consumed.
    if (frameLength < headerLength || frameLength - headerLength > kFrameBufferSize) {
      // Not a frame after all: the search goes on behind its header.
      if (skipped)
        ++*skipped;
      continue;
    }
    const uint32_t payload = frameLength - headerLength;
    uint8_t* at = destination;
    // Without stripping, |destination| needs room for the header as well as the payload, and only
    // the stripped path writes |length|.
    if (!strip) {
      memcpy(destination, header, headerLength);
      at += headerLength;
    }
    // A truncated last frame ends the walk, and its partial bytes go unused.
    if (ReadPacketBuffer(at, payload) != payload)
      return false;
    if (strip)
      *length = payload;
    return true;
  }
  return false;
}

int VSMP4AACFrameTranslator::Translate(uint8_t** out, uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  // The output is malloc'd and freed by the caller. This function returns 0 only when this
  // allocation fails; a packet without frames still gives 1 and a length of 0.
  uint8_t* buffer = static_cast<uint8_t*>(malloc(m_InputLength + kOutSlack));
  if (!buffer)
    return 0;
  uint8_t frame[kFrameBufferSize];
  uint32_t used = 0;
  uint32_t length = 0;
  uint32_t skipped = 0;
  // Payloads never add up to more than the input they came from.
  while (LoadNextAacFrame(frame, &length, true, &skipped)) {
    memcpy(buffer + used, frame, length);
    used += length;
  }
  if (skipped > 0)
    LOG(LS_WARNING) << "skipped " << skipped << " ADTS headers with an impossible frame length";
  *out = buffer;
  *outLength = used;
  return 1;
}
