// One libavcodec encoder with the frame it is fed and the packet it fills, shared by the H.264,
// H.265 and AAC encoders of the encode back end. Only in builds with libavcodec.
#ifndef PLATFORM_RKMEDIA_AV_SESSION_H_
#define PLATFORM_RKMEDIA_AV_SESSION_H_

#if PM_RKMEDIA_ENCODE

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/rkmedia/x264_settings.h"

namespace rkmedia_standin {

// Used by one thread at a time.
struct AvSession {
  ~AvSession();

  // Finds the encoder |name| and allocates the context, frame and packet. Quietens libavcodec's
  // log, which otherwise reports every opening and closing. False with the reason in |error|.
  bool Allocate(const char* name, std::string* error);
  // Opens the context set up by the caller with |options| (name, value pairs for the encoder);
  // false with the reason in |error|.
  bool Open(const std::vector<std::pair<std::string, std::string>>& options, std::string* error);
  // Allocate and Open for a video encoder |name| taking |settings|' pictures in |format|: constant
  // bit rate, no B-frames, no encoder threads of libavcodec's own (the output thread is the only
  // one, which keeps TSan's view complete); then gives |frame| its picture buffer. False with the
  // reason in |error|.
  bool OpenVideo(const char* name,
                 const H264Settings& settings,
                 AVPixelFormat format,
                 const std::vector<std::pair<std::string, std::string>>& options,
                 std::string* error);
  // Copies the luma plane of the NV12 picture |nv12| (the frame's size) into |frame| once it is
  // writable, and returns where its chroma starts; null when the frame cannot be written.
  const uint8_t* CopyNv12Luma(const uint8_t* nv12);
  // Sends |frame|, filled by the caller, stamped with the next |step| of time, and appends the
  // packet it gives to |out|. False when the encoder failed or gave nothing yet.
  bool Encode(int64_t step, std::vector<uint8_t>* out);

  const AVCodec* codec = nullptr;
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int64_t next_pts = 0;
};

}  // namespace rkmedia_standin

#endif  // PM_RKMEDIA_ENCODE

#endif  // PLATFORM_RKMEDIA_AV_SESSION_H_
