#include "platform/rkmedia/h264_encoder.h"

#include <cstring>
#include <utility>

#if PM_RKMEDIA_ENCODE
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}
#endif

namespace rkmedia_standin {

#if PM_RKMEDIA_ENCODE

namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof(text));
  return text;
}

}  // namespace

struct H264Encoder::Impl {
  ~Impl() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
  }
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int64_t next_pts = 0;
};

std::unique_ptr<H264Encoder> H264Encoder::Open(const H264Settings& settings, std::string* error) {
  if (!ValidH264Settings(settings)) {
    *error = "settings libx264 cannot take";
    return nullptr;
  }
  // libx264 reports every opening and closing at the informational level.
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    *error = "libavcodec has no libx264";
    return nullptr;
  }
  std::unique_ptr<Impl> impl(new Impl);
  impl->context = avcodec_alloc_context3(codec);
  impl->frame = av_frame_alloc();
  impl->packet = av_packet_alloc();
  if (!impl->context || !impl->frame || !impl->packet) {
    *error = "out of memory";
    return nullptr;
  }
  AVCodecContext* c = impl->context;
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
  AVDictionary* options = nullptr;
  for (const auto& option : X264PrivateOptions(settings))
    av_dict_set(&options, option.first.c_str(), option.second.c_str(), 0);
  const int opened = avcodec_open2(c, codec, &options);
  av_dict_free(&options);
  if (opened < 0) {
    *error = "libx264 would not open: " + AvError(opened);
    return nullptr;
  }
  impl->frame->format = AV_PIX_FMT_NV12;
  impl->frame->width = settings.width;
  impl->frame->height = settings.height;
  const int allocated = av_frame_get_buffer(impl->frame, 0);
  if (allocated < 0) {
    *error = "no picture buffer: " + AvError(allocated);
    return nullptr;
  }
  return std::unique_ptr<H264Encoder>(new H264Encoder(std::move(impl)));
}

H264Encoder::H264Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

H264Encoder::~H264Encoder() {}

bool H264Encoder::Encode(const uint8_t* nv12, std::vector<uint8_t>* unit) {
  AVFrame* frame = impl_->frame;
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
  frame->pts = impl_->next_pts++;
  if (avcodec_send_frame(impl_->context, frame) < 0)
    return false;
  AVPacket* packet = impl_->packet;
  if (avcodec_receive_packet(impl_->context, packet) < 0)
    return false;
  unit->assign(packet->data, packet->data + packet->size);
  av_packet_unref(packet);
  return true;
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
