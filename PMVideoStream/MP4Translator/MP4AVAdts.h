// The fields of an ADTS header (ISO/IEC 13818-7, 14496-3) and the two-byte AudioSpecificConfig
// made from them. |hdr| points at a whole header: 7 bytes, 9 with a CRC.
#ifndef PMVIDEOSTREAM_MP4TRANSLATOR_MP4AVADTS_H_
#define PMVIDEOSTREAM_MP4TRANSLATOR_MP4AVADTS_H_

#include <cstdint>

// Sampling frequencies by sampling_frequency_index; 13 to 15 have none and give 0.
extern const uint32_t AdtsSamplingRates[16];

// frame_length: the whole frame, header included.
uint16_t MP4AV_AdtsGetFrameSize(const uint8_t* hdr);
// 56 without a CRC (protection_absent 1), else 72; and the same in bytes.
uint16_t MP4AV_AdtsGetHeaderBitSize(const uint8_t* hdr);
uint16_t MP4AV_AdtsGetHeaderByteSize(const uint8_t* hdr);
uint8_t MP4AV_AdtsGetSamplingRateIndex(const uint8_t* hdr);
uint32_t MP4AV_AdtsGetSamplingRate(const uint8_t* hdr);
// The ID bit: 0 MPEG-4, 1 MPEG-2.
uint8_t MP4AV_AdtsGetVersion(const uint8_t* hdr);
uint8_t MP4AV_AdtsGetProfile(const uint8_t* hdr);
uint8_t MP4AV_AdtsGetChannels(const uint8_t* hdr);
// The first index whose rate is |rate|; 15 when none is.
uint8_t MP4AV_AdtsFindSamplingRateIndex(uint32_t rate);
// audioObjectType |profile| (5 bits), the index of |rate| (4 bits), |channels| (4 bits), three
// zero bits, into a new buffer of 2 bytes from malloc, owned by the caller (free()). False, with
// nothing allocated, when |rate| is not in the table or a field does not fit.
bool MP4AV_AacGetConfiguration(uint8_t** ppConfig,
                               uint32_t* pConfigLength,
                               uint8_t profile,
                               uint32_t rate,
                               uint8_t channels);

#endif  // PMVIDEOSTREAM_MP4TRANSLATOR_MP4AVADTS_H_
