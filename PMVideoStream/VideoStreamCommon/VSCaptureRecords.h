// The plain records that carry captured media from a platform source to the producer's stages:
// the rectangle of a picture, one encoded video frame, one audio packet and the description of
// an audio source. All of them are copied by value and own nothing.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSCAPTURERECORDS_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSCAPTURERECORDS_H_

#include <cstdint>

// A rectangle in pixels: left, top, width, height, in that order.
struct PMSRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

// One video frame as a video reader emits it on its data-ready signal (kind 0).
struct VideoPackage {
  // The video channel (0 to 3) the frame belongs to; the reader that emits the package sets it.
  int32_t channel = 0;
  // Payload bytes. In the packet-type framing bits 24-31 carry a packet type and bits 0-23 the
  // length.
  uint32_t length = 0;
  // The payload, owned by the frame buffer the frame came from.
  unsigned char* data = nullptr;
  // Non-zero for a key frame.
  int32_t keyFrame = 0;
  // Milliseconds of the getTimestamp() clock; 0 means none.
  uint32_t timestamp = 0;
};

// One audio packet as an audio source emits it (kind 1). Valid only while it is being emitted:
// a receiver copies what it keeps.
struct AudioPackage {
  // Bytes; for the generic audio reader a count of sample frames. Signed, as the device's audio
  // reader hands it out: a receiver takes only a length above 0.
  int32_t length = 0;
  // The samples, owned by the source.
  unsigned char* data = nullptr;
  // Milliseconds of the getTimestamp() clock; 0 means none.
  uint32_t timestamp = 0;
};

// Eight 32-bit words describing an audio source, in this order. Code that copies them does so by
// name, never by position.
struct VSAudioConfig {
  // Audio codec identifier (filed by the consumer as "PM_VS_CONFIG_AudioCodecID"); the HDMI
  // source announces 15.
  uint32_t codec = 0;
  // Sample rate in Hz ("PM_VS_CONFIG_Audio_SampleRate").
  uint32_t sampleRate = 0;
  // Bits per sample; the gate sends it in the bit-rate field ("PM_VS_CONFIG_Audio_BitRate").
  uint32_t bitsPerSample = 0;
  // Channel count ("PM_VS_CONFIG_Audio_Channels").
  uint32_t channels = 0;
  // Bytes per sample.
  uint32_t bytesPerSample = 0;
  // Samples per frame ("PM_VS_CONFIG_Audio_FrameSize").
  uint32_t frameSize = 0;
  // 1 for integer samples, 0 for 32-bit float samples.
  uint32_t integerSamples = 0;
  // No stage reads it.
  uint32_t reserved = 0;
};
static_assert(sizeof(VSAudioConfig) == 8 * sizeof(uint32_t), "eight 32-bit words");
static_assert(sizeof(PMSRect) == 4 * sizeof(float), "four 32-bit floats");

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSCAPTURERECORDS_H_
