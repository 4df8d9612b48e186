// The encode back end: the synthetic picture through libx264.
#include <utility>

#include "platform/rkmedia/h264_encoder.h"
#include "platform/rkmedia/synthetic_picture.h"
#include "platform/rkmedia/video_source.h"

namespace rkmedia_standin {

namespace {

class EncodeSource : public VideoSource {
 public:
  EncodeSource(std::unique_ptr<H264Encoder> encoder, SyntheticPicture picture)
      : encoder_(std::move(encoder)), picture_(std::move(picture)), nv12_(picture_.FrameBytes()) {}

  bool NextUnit(std::vector<uint8_t>* unit) override {
    picture_.Render(frame_++, nv12_.data());
    return encoder_->Encode(nv12_.data(), unit);
  }

 private:
  std::unique_ptr<H264Encoder> encoder_;
  SyntheticPicture picture_;
  std::vector<uint8_t> nv12_;
  uint64_t frame_ = 0;
};

}  // namespace

std::unique_ptr<VideoSource> MakeEncodeSource(const H264Settings& settings,
                                              int sourceWidth,
                                              int sourceHeight,
                                              std::string* error) {
  std::unique_ptr<H264Encoder> encoder = H264Encoder::Open(settings, error);
  if (!encoder)
    return nullptr;
  return std::unique_ptr<VideoSource>(new EncodeSource(
      std::move(encoder),
      SyntheticPicture(sourceWidth, sourceHeight, settings.width, settings.height)));
}

}  // namespace rkmedia_standin
