/*
 * Encodes a B, G, R, A picture to one JPEG by converting it to full-range 4:2:0 YUV in an AVFrame
 * and running libavcodec's MJPEG encoder once. The registration puts a factory for this encoder
 * into the facility manager for its lifetime and counts the encoders made.
 */
#include "tests/support/MJPEGImageEncoderDouble.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace pmtest {

bool MJPEGImageEncoderDouble::Init() {
  return avcodec_find_encoder(AV_CODEC_ID_MJPEG) != nullptr;
}

int MJPEGImageEncoderDouble::Encode(unsigned char* pixels,
                                    unsigned char** out,
                                    uint32_t* outLength,
                                    int bytesPerPixel,
                                    int width,
                                    int height,
                                    int quality) {
  // 4:2:0 halves width and height for chroma, so both must be even and at least 2; any other pixel
  // size is refused.
  if (bytesPerPixel != 4 || width < 2 || height < 2 || (width & 1) || (height & 1))
    return -1;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec)
    return -1;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  int result = -1;
  if (ctx && frame && packet) {
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->time_base = AVRational{1, 25};
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    // A fixed quantiser: 40 becomes 31 and 0 becomes 2, then it is scaled to lambda as QSCALE
    // expects.
    const int q = quality < 2 ? 2 : (quality > 31 ? 31 : quality);
    ctx->global_quality = FF_QP2LAMBDA * q;
    frame->format = ctx->pix_fmt;
    frame->width = width;
    frame->height = height;
    frame->quality = ctx->global_quality;
    if (avcodec_open2(ctx, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
      // Full-range BT.601 from B, G, R; chroma from the top-left pixel of each 2x2 block.
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const unsigned char* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
          const int b = p[0], g = p[1], r = p[2];
          // Luma weights add to 256, so white 255,255,255 gives (256*255)>>8 = 255.
          frame->data[0][y * frame->linesize[0] + x] =
              static_cast<uint8_t>((77 * r + 150 * g + 29 * b) >> 8);
          if (!(x & 1) && !(y & 1)) {
            // Chroma weights add to 0, so any grey gives 128 in both planes.
            frame->data[1][(y / 2) * frame->linesize[1] + x / 2] =
                static_cast<uint8_t>(((-43 * r - 85 * g + 128 * b) >> 8) + 128);
            frame->data[2][(y / 2) * frame->linesize[2] + x / 2] =
                static_cast<uint8_t>(((128 * r - 107 * g - 21 * b) >> 8) + 128);
          }
        }
      }
      // One frame goes in and one packet comes out; the copy is allocated with malloc for the
      // caller.
      if (avcodec_send_frame(ctx, frame) == 0 && avcodec_receive_packet(ctx, packet) == 0) {
        *out = static_cast<unsigned char*>(malloc(packet->size));
        if (*out) {
          memcpy(*out, packet->data, packet->size);
          *outLength = static_cast<uint32_t>(packet->size);
          result = 0;
        }
      }
    }
  }
  // Reached on every path; these frees take null pointers as well.
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return result;
}

MJPEGImageEncoderRegistration::MJPEGImageEncoderRegistration() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kPMImageMJPEGEncoderName, this);
}

MJPEGImageEncoderRegistration::~MJPEGImageEncoderRegistration() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kPMImageMJPEGEncoderName);
}

void* MJPEGImageEncoderRegistration::CreateFacility(const std::string& name) {
  if (name != kPMImageMJPEGEncoderName)
    return nullptr;
  // Counts the encoders handed out, for tests to check.
  ++made;
  return static_cast<PMImageEncoder*>(new MJPEGImageEncoderDouble);
}

}  // namespace pmtest
