/*
 * Packs and reads the media channels' fixed byte layouts one byte at a time with shifts, so the
 * result does not depend on host byte order or struct padding. Frame headers and configuration
 * packets use the little-endian pair VSWriteLE32 and VSReadLE32, and the audio client setting uses
 * the big-endian helpers in the anonymous namespace. A configuration packet is a typed length
 * word, a zeroed second word and a body of up to five words, and the readers check the length word
 * before they decode the body. VSIsAudioClientSetting tells a setting from a frame header by
 * comparing its first word with the audio frame limit and checking the setting's fields against
 * the accepted values.
 */
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"

#include <cstring>

namespace {

void WriteBE32(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

void WriteBE16(uint16_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

// This is the body length as it sits in the low 24 bits of a configuration packet's length word:
// VSTypedLength(VS_PACKET_TYPE_VIDEO_CONFIG, 32) gives 0x03000020.
const uint32_t kConfigBodyWord = static_cast<uint32_t>(kVSConfigPacketBody);

// The sample rates a producer's audio source reports: the HDMI rates and the common PCM rates.
const uint32_t kAudioRates[] = {8000,   11025,  12000,  16000,  22050, 24000,  32000,
                                44100,  48000,  64000,  88200,  96000, 128000, 176400,
                                192000, 352800, 384000, 705600, 768000};
// Channels of every frame the gate sends: the readers hand it stereo.
const uint32_t kWireChannels = 2;

// A linear scan over the 19 listed rates that accepts only exact matches, so 44099 and 0 are both
// rejected.
bool KnownRate(uint32_t rate) {
  for (uint32_t known : kAudioRates) {
    if (rate == known)
      return true;
  }
  return false;
}

}  // namespace

uint32_t VSReadLE32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

void VSWriteLE32(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

void VSPackFrameHeader(const VSFrameHeader& header, uint8_t* out) {
  VSWriteLE32(header.length, out);
  VSWriteLE32(header.timestamp, out + 4);
}

VSFrameHeader VSReadFrameHeader(const uint8_t* in) {
  VSFrameHeader header;
  header.length = VSReadLE32(in);
  header.timestamp = VSReadLE32(in + 4);
  return header;
}

void VSPackVideoConfigPacket(const VSVideoConfig& config, uint8_t* out) {
  // Zeroing first leaves the second header word (the time stamp slot) at 0, along with the unused
  // tail of the 32-byte body; the video body fills only 16 of those bytes.
  memset(out, 0, kVSConfigPacketSize);
  VSWriteLE32(VSTypedLength(VS_PACKET_TYPE_VIDEO_CONFIG, kConfigBodyWord), out);
  VSWriteLE32(config.width, out + 8);
  VSWriteLE32(config.height, out + 12);
  VSWriteLE32(config.codec, out + 16);
  VSWriteLE32(config.controlMode, out + 20);
}

void VSPackAudioConfigPacket(const VSAudioConfigBody& config, uint8_t* out) {
  // The audio body fills 20 of the 32 body bytes, and the rest stays zero.
  memset(out, 0, kVSConfigPacketSize);
  VSWriteLE32(VSTypedLength(VS_PACKET_TYPE_AUDIO_CONFIG, kConfigBodyWord), out);
  VSWriteLE32(config.codec, out + 8);
  VSWriteLE32(config.channels, out + 12);
  VSWriteLE32(config.sampleRate, out + 16);
  VSWriteLE32(config.frameSize, out + 20);
  VSWriteLE32(config.bitRate, out + 24);
}

bool VSReadVideoConfigPacket(const uint8_t* in, VSVideoConfig* config) {
  // A packet of the other type, or with any other body length, has a different length word and is
  // refused before any body byte is read.
  if (VSReadLE32(in) != VSTypedLength(VS_PACKET_TYPE_VIDEO_CONFIG, kConfigBodyWord))
    return false;
  *config = VSReadVideoConfigBody(in + kVSFrameHeaderSize);
  return true;
}

bool VSReadAudioConfigPacket(const uint8_t* in, VSAudioConfigBody* config) {
  if (VSReadLE32(in) != VSTypedLength(VS_PACKET_TYPE_AUDIO_CONFIG, kConfigBodyWord))
    return false;
  *config = VSReadAudioConfigBody(in + kVSFrameHeaderSize);
  return true;
}

VSVideoConfig VSReadVideoConfigBody(const uint8_t* body) {
  VSVideoConfig config;
  config.width = VSReadLE32(body);
  config.height = VSReadLE32(body + 4);
  config.codec = VSReadLE32(body + 8);
  config.controlMode = VSReadLE32(body + 12);
  return config;
}

VSAudioConfigBody VSReadAudioConfigBody(const uint8_t* body) {
  VSAudioConfigBody config;
  config.codec = VSReadLE32(body);
  config.channels = VSReadLE32(body + 4);
  config.sampleRate = VSReadLE32(body + 8);
  config.frameSize = VSReadLE32(body + 12);
  config.bitRate = VSReadLE32(body + 16);
  return config;
}

void VSPackAudioClientSetting(const tAudioClientSetting& setting, uint8_t* out) {
  WriteBE32(setting.SamplesPerSec, out);
  WriteBE16(setting.BitsPerSample, out + 4);
  WriteBE16(setting.FrameRate, out + 6);
}

tAudioClientSetting VSReadAudioClientSetting(const uint8_t* in) {
  tAudioClientSetting setting;
  // The bytes are assembled most significant first, the reverse of VSReadLE32: for example, bytes
  // 00 00 BB 80 give 48000.
  setting.SamplesPerSec = static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
                          static_cast<uint32_t>(in[2]) << 8 | static_cast<uint32_t>(in[3]);
  setting.BitsPerSample = static_cast<uint16_t>(in[4] << 8 | in[5]);
  setting.FrameRate = static_cast<uint16_t>(in[6] << 8 | in[7]);
  return setting;
}

bool VSIsAudioClientSetting(const uint8_t* head) {
  const uint32_t word = VSReadLE32(head);
  // A length word no larger than an audio frame's payload, or one typed as an audio configuration
  // packet, is a real header. A 48000 Hz setting starts 00 00 BB 80, which reads little-endian as
  // 0x80BB0000: far above 10000, and of type 0x80.
  if (word <= kVSAudioPayloadMax || VSPacketTypeOf(word) == VS_PACKET_TYPE_AUDIO_CONFIG)
    return false;
  const tAudioClientSetting setting = VSReadAudioClientSetting(head);
  const uint32_t bits = setting.BitsPerSample;
  if (!KnownRate(setting.SamplesPerSec) || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
    return false;
  // This is one frame of stereo samples: FrameRate 1024 at 16 bits gives 1024 * 2 * 2 = 4096
  // bytes, within the limit, while 2048 at 32 bits gives 16384 and is rejected. A uint16 times 8
  // cannot overflow 32 bits.
  const uint32_t frameBytes = setting.FrameRate * kWireChannels * (bits / 8);
  // FrameRate 0 gives frameBytes 0, which would pass the size test, so it needs its own check.
  return setting.FrameRate >= 1 && frameBytes <= kVSAudioPayloadMax;
}

bool VSPaceScaleFactor(uint32_t word, float* factor) {
  // Only the three exact scale words map to a factor. For every other word, including
  // VS_PACE_SCALE_BASE and VS_PACE_IGNORED, *factor is left unchanged.
  switch (word) {
    case VS_PACE_SCALE_1_0:
      *factor = 1.0f;
      return true;
    case VS_PACE_SCALE_1_5:
      *factor = 1.5f;
      return true;
    case VS_PACE_SCALE_2_0:
      *factor = 2.0f;
      return true;
    default:
      return false;
  }
}
