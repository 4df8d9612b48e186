/*
 * Wraps one libavcodec encoder together with the frame it is fed and the packet it fills. Allocate
 * finds the codec and allocates the three objects, the caller sets context fields, and Open opens
 * the context with the encoder's options; OpenVideo runs those steps for a constant-rate video
 * encoder and then gives the frame its buffer. The order matters, because Open reads both codec
 * and context, and the frame's buffer needs its format and size first. For each picture,
 * CopyNv12Luma fills luma and returns the chroma the caller copies, then Encode stamps the next
 * pts and collects one packet.
 */
#include "platform/rkmedia/av_session.h"

#if PM_RKMEDIA_ENCODE

#include <cstring>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace rkmedia_standin {

// Each free call takes the address of its pointer and leaves it null, and each accepts a null
// pointer. A session whose Allocate stopped partway is therefore torn down without checks.
AvSession::~AvSession() {
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
}

bool AvSession::Allocate(const char* name, std::string* error) {
  av_log_set_level(AV_LOG_ERROR);
  codec = avcodec_find_encoder_by_name(name);
  if (!codec) {
    *error = std::string("libavcodec has no ") + name;
    return false;
  }
  context = avcodec_alloc_context3(codec);
  frame = av_frame_alloc();
  packet = av_packet_alloc();
  if (!context || !frame || !packet) {
    *error = "out of memory";
    return false;
  }
  return true;
}

bool AvSession::Open(const std::vector<std::pair<std::string, std::string>>& options,
                     std::string* error) {
  AVDictionary* dictionary = nullptr;
  for (const auto& option : options)
    av_dict_set(&dictionary, option.first.c_str(), option.second.c_str(), 0);
  // avcodec_open2 removes the options it used from the dictionary. Any left over are freed with
  // it, not reported.
  const int opened = avcodec_open2(context, codec, &dictionary);
  av_dict_free(&dictionary);
  if (opened < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(opened, text, sizeof(text));
    *error = std::string(codec->name) + " would not open: " + text;
    return false;
  }
  return true;
}

bool AvSession::OpenVideo(const char* name,
                          const H264Settings& settings,
                          AVPixelFormat format,
                          const std::vector<std::pair<std::string, std::string>>& options,
                          std::string* error) {
  if (!Allocate(name, error))
    return false;
  context->width = settings.width;
  context->height = settings.height;
  context->pix_fmt = format;
  // One pts step is one picture. At 30 fps, Encode(1, ...) stamps 0, 1, 2, which is 0, 1/30 and
  // 2/30 seconds.
  context->time_base = AVRational{1, settings.fps};
  context->framerate = AVRational{settings.fps, 1};
  context->gop_size = settings.gop;
  context->max_b_frames = 0;
  context->bit_rate = settings.bitRate;
  context->rc_max_rate = settings.bitRate;
  // rc_buffer_size is an int while bitRate is 64-bit, so the value is clamped rather than wrapped.
  // A rate of 4000000 gives a buffer of one second's bits.
  context->rc_buffer_size =
      static_cast<int>(settings.bitRate > INT32_MAX ? INT32_MAX : settings.bitRate);
  context->thread_count = 1;
  if (!Open(options, error))
    return false;
  frame->format = format;
  frame->width = settings.width;
  frame->height = settings.height;
  // With alignment 0 the library picks the row padding, so linesize can exceed width.
  if (av_frame_get_buffer(frame, 0) < 0) {
    *error = "no picture buffer";
    return false;
  }
  return true;
}

const uint8_t* AvSession::CopyNv12Luma(const uint8_t* nv12) {
  // If the encoder still holds a reference to the buffer, this gives the frame a fresh one, so
  // that picture is not overwritten.
  if (av_frame_make_writable(frame) < 0)
    return nullptr;
  const int width = frame->width;
  const int height = frame->height;
  // Source rows are packed at width bytes, but destination rows are linesize apart, so the copy
  // goes row by row.
  for (int y = 0; y < height; ++y)
    memcpy(frame->data[0] + static_cast<size_t>(y) * frame->linesize[0],
           nv12 + static_cast<size_t>(y) * width, width);
  // NV12 chroma follows the luma plane directly. For 640x480 it starts at byte 307200.
  return nv12 + static_cast<size_t>(width) * height;
}

bool AvSession::Encode(int64_t step, std::vector<uint8_t>* out) {
  // The pts advances before sending, so a picture that fails still uses up its time slot.
  frame->pts = next_pts;
  next_pts += step;
  // One send is followed by one receive. An encoder that holds the frame back and returns nothing
  // yet makes this call false.
  if (avcodec_send_frame(context, frame) < 0 || avcodec_receive_packet(context, packet) < 0)
    return false;
  out->insert(out->end(), packet->data, packet->data + packet->size);
  // Unreferencing empties the packet so it can be reused on the next call.
  av_packet_unref(packet);
  return true;
}

}  // namespace rkmedia_standin

#endif  // PM_RKMEDIA_ENCODE
