/*
 * Wraps one libavcodec H.264 decoder. Open builds a low-delay, single-threaded context that fails
 * hard on damage. Decode copies each access unit into a padded packet, drains every frame it
 * yields, and packs 8-bit 4:2:0 planes into one reused buffer that it passes to the callback.
 * Flush drops the reference pictures. Without PM_H264_DECODER_AV every call fails or does nothing.
 * HoldsIdrSlice scans Annex B start codes for NAL unit type 5.
 */
#include "platform/h264_decoder/av_h264.h"

#include <climits>
#include <cstring>

#if PM_H264_DECODER_AV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}
#endif

namespace h264_decoder {

#if PM_H264_DECODER_AV

AvH264::AvH264() : context_(nullptr), frame_(nullptr), packet_(nullptr) {}

// These free functions take pointer-to-pointer and accept null, so the destructor also works when
// Open was never called or failed halfway.
AvH264::~AvH264() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
}

bool AvH264::Open(std::string* error) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) {
    *error = "libavcodec has no H.264 decoder";
    return false;
  }
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!context_ || !frame_ || !packet_) {
    *error = "out of memory";
    return false;
  }
  // One picture out per unit in, at once: the producer's streams have no B-frames, and a
  // reordering delay would hold every picture back by a unit.
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Frame threads would delay output too; the worker is the only thread the decoder gets.
  context_->thread_count = 1;
  // A damaged unit must fail rather than come out concealed, so that a key frame is asked for.
  context_->err_recognition |= AV_EF_EXPLODE;
  const int ret = avcodec_open2(context_, codec, nullptr);
  if (ret < 0) {
    *error = "the H.264 decoder does not open (" + std::to_string(ret) + ")";
    return false;
  }
  return true;
}

AvH264::Result AvH264::Decode(const uint8_t* unit,
                              size_t size,
                              const std::function<void(const Picture&)>& picture) {
  // av_new_packet takes an int and adds padding, so the size plus padding must fit in an int. An
  // empty unit is refused.
  if (size == 0 || size > static_cast<size_t>(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
    return kDamaged;
  // libavcodec reads a little past the end of what it is given.
  if (av_new_packet(packet_, static_cast<int>(size)) < 0)
    return kDamaged;
  memcpy(packet_->data, unit, size);
  int ret = avcodec_send_packet(context_, packet_);
  // The packet is unreferenced right after the send, because the decoder keeps its own reference
  // to the data it needs.
  av_packet_unref(packet_);
  // A send error other than EAGAIN marks the unit damaged. The loop still drains any frames
  // already queued, but none of them are handed over.
  Result result = (ret < 0 && ret != AVERROR(EAGAIN)) ? kDamaged : kDecoded;
  for (;;) {
    ret = avcodec_receive_frame(context_, frame_);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      break;
    if (ret < 0) {
      result = kDamaged;
      break;
    }
    // Once result leaves kDecoded, no later picture of this call reaches the callback, even one
    // that packs cleanly.
    if (frame_->decode_error_flags || (frame_->flags & AV_FRAME_FLAG_CORRUPT)) {
      result = kDamaged;
    } else if (!Pack(frame_)) {
      result = kUnsupported;
    } else if (result == kDecoded) {
      Picture p;
      p.data = packed_.data();
      p.size = packed_.size();
      p.width = frame_->width;
      p.height = frame_->height;
      picture(p);
    }
    // Each frame is unreferenced so that frame_ can be reused for the next receive.
    av_frame_unref(frame_);
  }
  return result;
}

void AvH264::Flush() {
  if (context_)
    avcodec_flush_buffers(context_);
}

bool AvH264::Pack(const AVFrame* frame) {
  // YUVJ420P differs only in range, so the plane layout is the same.
  if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P)
    return false;
  const size_t width = static_cast<size_t>(frame->width);
  const size_t height = static_cast<size_t>(frame->height);
  // Chroma rounds up for odd sizes, e.g. 1921x1081 gives 961x541. For 1920x1080 the buffer is
  // 2073600 + 2*960*540 = 3110400 bytes.
  const size_t chromaWidth = (width + 1) / 2;
  const size_t chromaHeight = (height + 1) / 2;
  packed_.resize(width * height + 2 * chromaWidth * chromaHeight);
  uint8_t* out = packed_.data();
  const size_t widths[3] = {width, chromaWidth, chromaWidth};
  const size_t heights[3] = {height, chromaHeight, chromaHeight};
  for (int plane = 0; plane < 3; ++plane) {
    for (size_t row = 0; row < heights[plane]; ++row) {
      // The copy goes row by row because linesize can exceed the width; this drops the padding at
      // each row's end.
      memcpy(out, frame->data[plane] + row * static_cast<size_t>(frame->linesize[plane]),
             widths[plane]);
      out += widths[plane];
    }
  }
  return true;
}

#else  // !PM_H264_DECODER_AV

AvH264::AvH264() : context_(nullptr), frame_(nullptr), packet_(nullptr) {}

AvH264::~AvH264() {}

bool AvH264::Open(std::string* error) {
  *error = "this build has no libavcodec";
  return false;
}

AvH264::Result AvH264::Decode(const uint8_t*, size_t, const std::function<void(const Picture&)>&) {
  return kDamaged;
}

void AvH264::Flush() {}

bool AvH264::Pack(const AVFrame*) {
  return false;
}

#endif  // PM_H264_DECODER_AV

bool HoldsIdrSlice(const uint8_t* data, size_t size) {
  // i + 3 < size keeps data[i + 3] readable. A four-byte start code matches too, at its last three
  // bytes. After a start code the scan jumps past it, and the low five bits of the next byte give
  // the NAL type.
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if ((data[i + 3] & 0x1F) == 5)
        return true;
      i += 2;
    }
  }
  return false;
}

}  // namespace h264_decoder
