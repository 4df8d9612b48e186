// libx265 through libavcodec, one NV12 picture in, one access unit out. Built only where
// libavcodec is (native builds); elsewhere Open always fails.
#ifndef PLATFORM_RKMEDIA_H265_ENCODER_H_
#define PLATFORM_RKMEDIA_H265_ENCODER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rkmedia/x265_settings.h"

namespace rkmedia_standin {

// Used by one thread at a time. Without the thread pool it runs no thread of its own; with it,
// x265's pool threads live as long as the encoder.
class H265Encoder {
 public:
  // An encoder for NV12 pictures with |settings| (see X265PrivateOptions for |threadPool|); null
  // with the reason in |error| when libx265 refuses them or this build has no libavcodec.
  static std::unique_ptr<H265Encoder> Open(const H264Settings& settings,
                                           bool threadPool,
                                           std::string* error);
  ~H265Encoder();

  // Encodes one NV12 picture of the opened size (libx265 takes only planar 4:2:0, so the
  // interleaved chroma is split first) and puts its access unit (Annex B, no B-frames, so one
  // unit per picture) in |unit|. False when the encoder failed or put nothing out.
  bool Encode(const uint8_t* nv12, std::vector<uint8_t>* unit);

 private:
  struct Impl;
  explicit H265Encoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_H265_ENCODER_H_
