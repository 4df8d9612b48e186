#include "platform/rkmedia/h265_encoder.h"

#include <cstring>
#include <utility>

#include "platform/rkmedia/av_session.h"

namespace rkmedia_standin {

#if PM_RKMEDIA_ENCODE

struct H265Encoder::Impl {
  AvSession session;
};

std::unique_ptr<H265Encoder> H265Encoder::Open(const H264Settings& settings,
                                               bool threadPool,
                                               std::string* error) {
  if (!ValidH265Settings(settings)) {
    *error = "settings libx265 cannot take";
    return nullptr;
  }
  std::unique_ptr<Impl> impl(new Impl);
  AvSession& av = impl->session;
  if (!av.Allocate("libx265", error))
    return nullptr;
  AVCodecContext* c = av.context;
  c->width = settings.width;
  c->height = settings.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, settings.fps};
  c->framerate = AVRational{settings.fps, 1};
  c->gop_size = settings.gop;
  c->max_b_frames = 0;
  c->bit_rate = settings.bitRate;
  c->rc_max_rate = settings.bitRate;
  c->rc_buffer_size = static_cast<int>(settings.bitRate > INT32_MAX ? INT32_MAX : settings.bitRate);
  if (!av.Open(X265PrivateOptions(settings, threadPool), error))
    return nullptr;
  av.frame->format = AV_PIX_FMT_YUV420P;
  av.frame->width = settings.width;
  av.frame->height = settings.height;
  if (av_frame_get_buffer(av.frame, 0) < 0) {
    *error = "no picture buffer";
    return nullptr;
  }
  return std::unique_ptr<H265Encoder>(new H265Encoder(std::move(impl)));
}

H265Encoder::H265Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

H265Encoder::~H265Encoder() {}

bool H265Encoder::Encode(const uint8_t* nv12, std::vector<uint8_t>* unit) {
  AVFrame* frame = impl_->session.frame;
  if (av_frame_make_writable(frame) < 0)
    return false;
  const int width = frame->width;
  const int height = frame->height;
  for (int y = 0; y < height; ++y)
    memcpy(frame->data[0] + static_cast<size_t>(y) * frame->linesize[0],
           nv12 + static_cast<size_t>(y) * width, width);
  const uint8_t* chroma = nv12 + static_cast<size_t>(width) * height;
  for (int y = 0; y < height / 2; ++y) {
    const uint8_t* row = chroma + static_cast<size_t>(y) * width;
    uint8_t* u = frame->data[1] + static_cast<size_t>(y) * frame->linesize[1];
    uint8_t* v = frame->data[2] + static_cast<size_t>(y) * frame->linesize[2];
    for (int x = 0; x < width / 2; ++x) {
      u[x] = row[2 * x];
      v[x] = row[2 * x + 1];
    }
  }
  unit->clear();
  return impl_->session.Encode(1, unit);
}

#else  // !PM_RKMEDIA_ENCODE

struct H265Encoder::Impl {};

std::unique_ptr<H265Encoder> H265Encoder::Open(const H264Settings&, bool, std::string* error) {
  *error = "this build has no libavcodec";
  return nullptr;
}

H265Encoder::H265Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

H265Encoder::~H265Encoder() {}

bool H265Encoder::Encode(const uint8_t*, std::vector<uint8_t>*) {
  return false;
}

#endif  // PM_RKMEDIA_ENCODE

}  // namespace rkmedia_standin
