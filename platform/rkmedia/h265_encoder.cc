/*
 * Hides the libavcodec types behind Impl. In builds with libavcodec, Open checks the settings and
 * opens libx265 on planar YUV420P through an AvSession, with options that depend on the
 * thread-pool flag. Encode copies luma with the session's helper, then splits NV12's interleaved
 * chroma into separate U and V planes before encoding one time step on. Without libavcodec, Open
 * fails with a reason and Encode returns false.
 */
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
  // The frame is planar 4:2:0, unlike the NV12 input, so Encode has to de-interleave the chroma.
  if (!impl->session.OpenVideo("libx265", settings, AV_PIX_FMT_YUV420P,
                               X265PrivateOptions(settings, threadPool), error))
    return nullptr;
  return std::unique_ptr<H265Encoder>(new H265Encoder(std::move(impl)));
}

H265Encoder::H265Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

H265Encoder::~H265Encoder() {}

bool H265Encoder::Encode(const uint8_t* nv12, std::vector<uint8_t>* unit) {
  const uint8_t* chroma = impl_->session.CopyNv12Luma(nv12);
  if (!chroma)
    return false;
  AVFrame* frame = impl_->session.frame;
  const int width = frame->width;
  const int height = frame->height;
  // There are height/2 chroma rows, each holding width/2 U and V pairs.
  for (int y = 0; y < height / 2; ++y) {
    const uint8_t* row = chroma + static_cast<size_t>(y) * width;
    uint8_t* u = frame->data[1] + static_cast<size_t>(y) * frame->linesize[1];
    uint8_t* v = frame->data[2] + static_cast<size_t>(y) * frame->linesize[2];
    for (int x = 0; x < width / 2; ++x) {
      // Even bytes are U and odd bytes are V. A row U0 V0 U1 V1 gives u = U0 U1 and v = V0 V1.
      u[x] = row[2 * x];
      v[x] = row[2 * x + 1];
    }
  }
  // session.Encode appends to the vector, so clearing it first leaves only this picture's unit.
  unit->clear();
  return impl_->session.Encode(1, unit);
}

#else  // !PM_RKMEDIA_ENCODE

struct H265Encoder::Impl {};

// In this build threadPool and the settings go unused; the only result is the reason.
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
