// libx264 through libavcodec, one picture in, one access unit out. Built only where libavcodec
// is (native builds); elsewhere Open always fails.
#ifndef PLATFORM_RKMEDIA_H264_ENCODER_H_
#define PLATFORM_RKMEDIA_H264_ENCODER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rkmedia/x264_settings.h"

namespace rkmedia_standin {

// Used by one thread at a time; runs no thread of its own (libx264 gets one thread).
class H264Encoder {
 public:
  // An encoder for NV12 pictures with |settings|; null with the reason in |error| when libx264
  // refuses them or this build has no libavcodec.
  static std::unique_ptr<H264Encoder> Open(const H264Settings& settings, std::string* error);
  ~H264Encoder();

  // Encodes one NV12 picture of the opened size and puts its access unit (Annex B, no B-frames,
  // so one unit per picture) in |unit|. False when the encoder failed or put nothing out.
  bool Encode(const uint8_t* nv12, std::vector<uint8_t>* unit);

 private:
  struct Impl;
  explicit H264Encoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_H264_ENCODER_H_
