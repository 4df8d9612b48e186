// libavcodec's own AAC encoder, PCM in, ADTS frames out. Built only where libavcodec is (native
// builds); elsewhere Open always fails.
#ifndef PLATFORM_RKMEDIA_AAC_ENCODER_H_
#define PLATFORM_RKMEDIA_AAC_ENCODER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rkmedia_standin {

// Used by one thread at a time; runs no thread of its own.
class AacEncoder {
 public:
  // Samples per channel of each frame.
  static const int kFrameSamples = 1024;

  // An AAC-LC encoder for interleaved signed 16-bit PCM at |bitRate| bit/s; null with the reason
  // in |error| when libavcodec refuses or is not built.
  static std::unique_ptr<AacEncoder> Open(int sampleRate,
                                          int channels,
                                          std::string* error,
                                          int64_t bitRate = 128000);
  ~AacEncoder();

  // Takes kFrameSamples interleaved frames. True when a frame came out, then |adts| holds it with
  // its 7-byte ADTS header; the encoder's delay makes the first calls put nothing out.
  bool Encode(const int16_t* pcm, std::vector<uint8_t>* adts);

 private:
  struct Impl;
  explicit AacEncoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_AAC_ENCODER_H_
