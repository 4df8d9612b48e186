/*
 * Hides the libavcodec types behind Impl so the header stays free of them. In builds with
 * libavcodec, Open checks the settings and opens libx264 on NV12 through an AvSession. Encode then
 * copies each picture's planes into the session frame and encodes it one time step on. Without
 * libavcodec, Open fails with a reason and Encode returns false.
 */
#include "platform/rkmedia/h264_encoder.h"

#include <cstring>
#include <utility>

#include "platform/rkmedia/av_session.h"

namespace rkmedia_standin {

#if PM_RKMEDIA_ENCODE

struct H264Encoder::Impl {
  AvSession session;
};

std::unique_ptr<H264Encoder> H264Encoder::Open(const H264Settings& settings, std::string* error) {
  if (!ValidH264Settings(settings)) {
    *error = "settings libx264 cannot take";
    return nullptr;
  }
  std::unique_ptr<Impl> impl(new Impl);
  // The frame is NV12, like the input, so chroma rows copy byte for byte with no reordering.
  if (!impl->session.OpenVideo("libx264", settings, AV_PIX_FMT_NV12, X264PrivateOptions(settings),
                               error))
    return nullptr;
  return std::unique_ptr<H264Encoder>(new H264Encoder(std::move(impl)));
}

H264Encoder::H264Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

H264Encoder::~H264Encoder() {}

bool H264Encoder::Encode(const uint8_t* nv12, std::vector<uint8_t>* unit) {
  const uint8_t* chroma = impl_->session.CopyNv12Luma(nv12);
  if (!chroma)
    return false;
  AVFrame* frame = impl_->session.frame;
  const int width = frame->width;
  const int height = frame->height;
  // NV12 chroma has height/2 rows of width bytes, with U and V interleaved. For 640x480 that is
  // 240 rows of 640 bytes.
  for (int y = 0; y < height / 2; ++y)
    memcpy(frame->data[1] + static_cast<size_t>(y) * frame->linesize[1],
           chroma + static_cast<size_t>(y) * width, width);
  // session.Encode appends to the vector, so clearing it first leaves only this picture's unit.
  unit->clear();
  // A step of 1 is one picture in the 1/fps time base.
  return impl_->session.Encode(1, unit);
}

#else  // !PM_RKMEDIA_ENCODE

struct H264Encoder::Impl {};

std::unique_ptr<H264Encoder> H264Encoder::Open(const H264Settings&, std::string* error) {
  *error = "this build has no libavcodec";
  return nullptr;
}

H264Encoder::H264Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

H264Encoder::~H264Encoder() {}

bool H264Encoder::Encode(const uint8_t*, std::vector<uint8_t>*) {
  return false;
}

#endif  // PM_RKMEDIA_ENCODE

}  // namespace rkmedia_standin
