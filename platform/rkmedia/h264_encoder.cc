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
  AvSession& av = impl->session;
  if (!av.Allocate("libx264", error))
    return nullptr;
  AVCodecContext* c = av.context;
  c->width = settings.width;
  c->height = settings.height;
  c->pix_fmt = AV_PIX_FMT_NV12;
  c->time_base = AVRational{1, settings.fps};
  c->framerate = AVRational{settings.fps, 1};
  c->gop_size = settings.gop;
  c->max_b_frames = 0;
  c->bit_rate = settings.bitRate;
  c->rc_max_rate = settings.bitRate;
  c->rc_buffer_size = static_cast<int>(settings.bitRate > INT32_MAX ? INT32_MAX : settings.bitRate);
  // No encoder threads: the output thread is the only one, which keeps TSan's view complete.
  c->thread_count = 1;
  if (!av.Open(X264PrivateOptions(settings), error))
    return nullptr;
  av.frame->format = AV_PIX_FMT_NV12;
  av.frame->width = settings.width;
  av.frame->height = settings.height;
  if (av_frame_get_buffer(av.frame, 0) < 0) {
    *error = "no picture buffer";
    return nullptr;
  }
  return std::unique_ptr<H264Encoder>(new H264Encoder(std::move(impl)));
}

H264Encoder::H264Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

H264Encoder::~H264Encoder() {}

bool H264Encoder::Encode(const uint8_t* nv12, std::vector<uint8_t>* unit) {
  AVFrame* frame = impl_->session.frame;
  if (av_frame_make_writable(frame) < 0)
    return false;
  const int width = frame->width;
  const int height = frame->height;
  for (int y = 0; y < height; ++y)
    memcpy(frame->data[0] + static_cast<size_t>(y) * frame->linesize[0],
           nv12 + static_cast<size_t>(y) * width, width);
  const uint8_t* chroma = nv12 + static_cast<size_t>(width) * height;
  for (int y = 0; y < height / 2; ++y)
    memcpy(frame->data[1] + static_cast<size_t>(y) * frame->linesize[1],
           chroma + static_cast<size_t>(y) * width, width);
  unit->clear();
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
