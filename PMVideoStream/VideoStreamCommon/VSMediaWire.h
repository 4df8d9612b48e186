// The bytes of the media channels: the frame header, the packet-type form of its length word,
// the video and audio configuration packets, the audio client setting and the pace-control
// words. The sender packs them here and the receiving side reads them with the same functions.
//
// Every 32-bit word is little-endian on the wire, except in the audio client setting, which is
// big-endian. Media channels carry no PMPacketHeader. Pure functions over caller-owned bytes; any
// thread.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSMEDIAWIRE_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSMEDIAWIRE_H_

#include <cstddef>
#include <cstdint>

// Sizes.
const size_t kVSFrameHeaderSize = 8;
const size_t kVSConfigPacketSize = 40;
const size_t kVSConfigPacketBody = 32;
const size_t kVSAudioClientSettingSize = 8;
const size_t kVSPaceWordSize = 4;
// The most payload bytes of one audio frame.
const size_t kVSAudioPayloadMax = 10000;
// The largest write while small-packet mode is on.
const size_t kVSSmallPacketSize = 1024;

// Packet types in bits 24-31 of the length word of the packet-type framing.
enum : uint32_t {
  VS_PACKET_TYPE_MEDIA = 0,
  VS_PACKET_TYPE_AUDIO_CONFIG = 2,
  VS_PACKET_TYPE_VIDEO_CONFIG = 3,
};

// The video codec identifier of a video configuration packet; the audio codec and channel count
// of an audio configuration packet.
const uint32_t kVSVideoCodecId = 5;
const uint32_t kVSAudioCodecId = 0;
const uint32_t kVSAudioChannels = 2;

// Pace-control words, receiver to sender. Every word, whatever its value, also releases the next
// video frame.
enum : uint32_t {
  VS_PACE_NOTHING = 0x66180000,     // nothing to change; also what a timed-out read counts as
  VS_PACE_FIRST = 0x66180001,       // the receiver's first word
  VS_PACE_KEY_FRAME = 0x66180002,   // force a key frame
  VS_PACE_SCALE_BASE = 0x66180010,  // a scale request is this OR n, n = 1, 2, 3
  VS_PACE_SCALE_1_0 = 0x66180011,
  VS_PACE_SCALE_1_5 = 0x66180012,
  VS_PACE_SCALE_2_0 = 0x66180013,
  VS_PACE_IGNORED = 0xDEADBEAF,  // above the scale base, yet changes nothing
};

// The audio client setting in host order: written once, big-endian, on the audio-configuration
// stream when the producer starts.
struct tAudioClientSetting {
  uint32_t SamplesPerSec;
  uint16_t BitsPerSample;
  // The producer fills it with the reader's frame size in samples.
  uint16_t FrameRate;
};

// The frame header: payload length (or type and length) and the time stamp in milliseconds,
// whose bit 0 receivers take as the key-frame flag of a video frame.
struct VSFrameHeader {
  uint32_t length;
  uint32_t timestamp;
};

// The body of a video configuration packet (type 3): the 32 bytes after its 8-byte head.
struct VSVideoConfig {
  uint32_t width;
  uint32_t height;
  uint32_t codec;
  // The receiver's video control mode; the gate sends 0.
  uint32_t controlMode = 0;
};

// The body of an audio configuration packet (type 2): the 32 bytes after its 8-byte head.
struct VSAudioConfigBody {
  uint32_t codec;
  uint32_t channels;
  uint32_t sampleRate;
  uint32_t frameSize;  // samples; a 16-bit value widened
  uint32_t bitRate;    // the source's bits per sample; a 16-bit value widened
};

uint32_t VSReadLE32(const uint8_t* in);
void VSWriteLE32(uint32_t value, uint8_t* out);

// The length word of the packet-type framing and its two halves.
inline uint32_t VSTypedLength(uint32_t type, uint32_t length) {
  return (type << 24) | (length & 0x00FFFFFF);
}
inline uint32_t VSPacketTypeOf(uint32_t word) {
  return word >> 24;
}
inline uint32_t VSPacketLengthOf(uint32_t word) {
  return word & 0x00FFFFFF;
}

// 8 bytes at |out|.
void VSPackFrameHeader(const VSFrameHeader& header, uint8_t* out);
VSFrameHeader VSReadFrameHeader(const uint8_t* in);

// 40 bytes at |out|.
void VSPackVideoConfigPacket(const VSVideoConfig& config, uint8_t* out);
void VSPackAudioConfigPacket(const VSAudioConfigBody& config, uint8_t* out);
// 40 bytes at |in|: false, leaving |config| alone, unless the length word says a packet of that
// type with a 32-byte body.
bool VSReadVideoConfigPacket(const uint8_t* in, VSVideoConfig* config);
bool VSReadAudioConfigPacket(const uint8_t* in, VSAudioConfigBody* config);
// 32 bytes at |body|: the body of a configuration packet whose head a receiver read first.
VSVideoConfig VSReadVideoConfigBody(const uint8_t* body);
VSAudioConfigBody VSReadAudioConfigBody(const uint8_t* body);

// 8 bytes at |out| / |in|, big-endian.
void VSPackAudioClientSetting(const tAudioClientSetting& setting, uint8_t* out);
tAudioClientSetting VSReadAudioClientSetting(const uint8_t* in);

// Whether the 8 bytes at |head|, read where an audio frame's header may start, are an audio
// client setting. A producer writes the setting when it starts, so one started again over the
// same channels (the host's restart) writes it between the frames a receiver is already reading.
// Only a setting a producer of this system sends is recognised, so that the header of a frame
// the receiver reads past (an oversize one: its length word has no bound) is never taken for one:
//   SamplesPerSec  one of the PCM rates of the 8, 11.025 and 12 kHz families, 8000 to 768000 Hz;
//   BitsPerSample  8, 16, 24 or 32;
//   FrameRate      the samples per frame, at least 1, and one frame of that many stereo samples
//                  of that width within kVSAudioPayloadMax (the gate sends no larger frame).
// Read as a frame header, such a setting's first word is longer than any audio frame and is no
// configuration packet's. A setting without audio (rate 0) reads as an empty frame, which
// changes nothing.
bool VSIsAudioClientSetting(const uint8_t* head);

// The scale factor a pace word sets: 1.0, 1.5 or 2.0 for the three scale words; false for any
// other word.
bool VSPaceScaleFactor(uint32_t word, float* factor);
// Whether a pace word asks for a scaled size (computed with the current factor when the word sets
// none): above the scale base and not VS_PACE_IGNORED.
inline bool VSPaceRescales(uint32_t word) {
  return word > VS_PACE_SCALE_BASE && word != VS_PACE_IGNORED;
}

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSMEDIAWIRE_H_
