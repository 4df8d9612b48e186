// One libavcodec H.264 decoding session: access units in, packed 4:2:0 pictures out. Runs no
// thread of its own; one thread at a time.
#ifndef PLATFORM_H264_DECODER_AV_H264_H_
#define PLATFORM_H264_DECODER_AV_H264_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace h264_decoder {

// A decoded picture: planar Y, then U, then V, each plane's rows packed without padding (chroma
// planes (width + 1) / 2 by (height + 1) / 2). The bytes stay the session's and are valid until
// the next call on it.
struct Picture {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int width = 0;
  int height = 0;
};

class AvH264 {
 public:
  enum Result {
    kDecoded,      // the unit went in whole; its pictures (if any) were handed over
    kDamaged,      // the decoder found the unit broken; no picture of it was handed over
    kUnsupported,  // a picture came out in a layout other than 8-bit 4:2:0
  };

  AvH264();
  ~AvH264();

  // False with the reason in |error| when this libavcodec has no H.264 decoder or refuses it.
  bool Open(std::string* error);
  // Decodes one Annex B access unit of |size| bytes and calls |picture| for each picture it
  // completes, on the calling thread.
  Result Decode(const uint8_t* unit,
                size_t size,
                const std::function<void(const Picture&)>& picture);
  // Forgets every reference picture, so that decoding starts afresh at the next IDR unit.
  void Flush();

 private:
  bool Pack(const AVFrame* frame);

  AVCodecContext* context_;
  AVFrame* frame_;
  AVPacket* packet_;
  std::vector<uint8_t> packed_;

  AvH264(const AvH264&) = delete;
  AvH264& operator=(const AvH264&) = delete;
};

// True when the Annex B bytes hold an IDR slice (NAL unit type 5).
bool HoldsIdrSlice(const uint8_t* data, size_t size);

}  // namespace h264_decoder

#endif  // PLATFORM_H264_DECODER_AV_H264_H_
