/*
 * Reads ADTS header fields at fixed bit positions straight from the header bytes, and turns a
 * profile, rate and channel count into a two-byte AudioSpecificConfig. The sampling-rate table is
 * used both ways: the getters index it by the header's 4-bit field, and the configuration builder
 * searches it for a rate.
 */
#include "PMVideoStream/MP4Translator/MP4AVAdts.h"

#include <cstdlib>

const uint32_t AdtsSamplingRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                        16000, 12000, 11025, 8000,  7350,  0,     0,     0};

uint16_t MP4AV_AdtsGetFrameSize(const uint8_t* hdr) {
  // frame_length spans three bytes: hdr[3] 0x01, hdr[4] 0x00 and hdr[5] 0x20 give (1 << 11) | 0 |
  // 1 = 2049.
  return static_cast<uint16_t>(((hdr[3] & 0x03) << 11) | (hdr[4] << 3) | (hdr[5] >> 5));
}

uint16_t MP4AV_AdtsGetHeaderBitSize(const uint8_t* hdr) {
  return (hdr[1] & 0x01) ? 56 : 72;
}

uint16_t MP4AV_AdtsGetHeaderByteSize(const uint8_t* hdr) {
  return MP4AV_AdtsGetHeaderBitSize(hdr) / 8;
}

uint8_t MP4AV_AdtsGetSamplingRateIndex(const uint8_t* hdr) {
  return (hdr[2] >> 2) & 0x0F;
}

uint32_t MP4AV_AdtsGetSamplingRate(const uint8_t* hdr) {
  return AdtsSamplingRates[MP4AV_AdtsGetSamplingRateIndex(hdr)];
}

uint8_t MP4AV_AdtsGetVersion(const uint8_t* hdr) {
  return (hdr[1] >> 3) & 0x01;
}

uint8_t MP4AV_AdtsGetProfile(const uint8_t* hdr) {
  return hdr[2] >> 6;
}

uint8_t MP4AV_AdtsGetChannels(const uint8_t* hdr) {
  // Three bits: the low bit of hdr[2] and the top two bits of hdr[3].
  return static_cast<uint8_t>(((hdr[2] & 0x01) << 2) | (hdr[3] >> 6));
}

uint8_t MP4AV_AdtsFindSamplingRateIndex(uint32_t rate) {
  for (uint8_t i = 0; i < 16; ++i) {
    if (AdtsSamplingRates[i] == rate)
      return i;
  }
  return 15;
}

bool MP4AV_AacGetConfiguration(uint8_t** ppConfig,
                               uint32_t* pConfigLength,
                               uint8_t profile,
                               uint32_t rate,
                               uint8_t channels) {
  // The search returns the first match, so a rate of 0 would find index 13; that case is rejected
  // next.
  const uint8_t index = MP4AV_AdtsFindSamplingRateIndex(rate);
  // Index 15 would need the rate written out behind it; a rate of 0 has no meaning.
  if (rate == 0 || index == 15 || profile > 31 || channels > 15)
    return false;
  uint8_t* config = static_cast<uint8_t*>(malloc(2));
  if (!config)
    return false;
  // audioObjectType (5) | samplingFrequencyIndex (4) | channelConfiguration (4) | 000
  config[0] = static_cast<uint8_t>((profile << 3) | (index >> 1));
  config[1] = static_cast<uint8_t>(((index & 0x01) << 7) | (channels << 3));
  *ppConfig = config;
  *pConfigLength = 2;
  return true;
}
