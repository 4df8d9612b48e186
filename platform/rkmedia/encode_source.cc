// The encode back end: the synthetic picture through libx264 or libx265.
#include <utility>

#include "platform/rkmedia/h264_encoder.h"
#include "platform/rkmedia/h265_encoder.h"
#include "platform/rkmedia/synthetic_picture.h"
#include "platform/rkmedia/video_source.h"

namespace rkmedia_standin {

namespace {

// |Encoder|: H264Encoder or H265Encoder, opened by |open| with the settings in force.
template <typename Encoder>
class EncodeSource : public VideoSource {
 public:
  // The bool is the thread-pool flag; OpenH264 accepts it and ignores it so that both encoders fit
  // this type.
  typedef std::unique_ptr<Encoder> (*Opener)(const H264Settings&, bool, std::string*);

  // nv12_ is sized from picture_, which works only because picture_ is declared, and so
  // initialised, before nv12_.
  EncodeSource(std::unique_ptr<Encoder> encoder,
               Opener open,
               const H264Settings& settings,
               bool threadPool,
               SyntheticPicture picture)
      : encoder_(std::move(encoder)),
        open_(open),
        settings_(settings),
        thread_pool_(threadPool),
        picture_(std::move(picture)),
        nv12_(picture_.FrameBytes()) {}

  bool NextUnit(std::vector<uint8_t>* unit) override {
    // frame_ advances before encoding, whether or not the encode succeeds, so afterwards it
    // numbers the next picture.
    picture_.Render(frame_++, nv12_.data());
    return encoder_ && encoder_->Encode(nv12_.data(), unit);
  }

  // Key pictures fall at multiples of gop counted from picture 0. With gop 30, pictures 0, 30 and
  // 60 are keys.
  bool NextIsKey() const override { return frame_ % settings_.gop == 0; }

  // The encoders take no new rate while they run; a new encoder at a key frame starts its stream
  // with a key frame and its parameter sets, as the old one would have.
  void ApplyBitRate(int64_t bitRate) override {
    // An unchanged rate keeps the running encoder, so no restart happens.
    if (bitRate == settings_.bitRate)
      return;
    H264Settings changed = settings_;
    changed.bitRate = bitRate;
    std::string error;
    // If the new encoder will not open, the old encoder and settings stay and the error is
    // dropped, so the rate stays as it was.
    std::unique_ptr<Encoder> encoder = open_(changed, thread_pool_, &error);
    if (!encoder)
      return;
    // settings_ changes only after a successful open, so it always describes the encoder in use.
    encoder_ = std::move(encoder);
    settings_ = changed;
  }

 private:
  std::unique_ptr<Encoder> encoder_;
  const Opener open_;
  H264Settings settings_;
  const bool thread_pool_;
  SyntheticPicture picture_;
  std::vector<uint8_t> nv12_;
  uint64_t frame_ = 0;
};

// H264Encoder::Open takes no thread-pool flag; this adapter drops it to fit Opener.
std::unique_ptr<H264Encoder> OpenH264(const H264Settings& settings, bool, std::string* error) {
  return H264Encoder::Open(settings, error);
}

template <typename Encoder>
std::unique_ptr<VideoSource> Make(typename EncodeSource<Encoder>::Opener open,
                                  const H264Settings& settings,
                                  int sourceWidth,
                                  int sourceHeight,
                                  bool threadPool,
                                  std::string* error) {
  // The first encoder opens here, so a refusal returns null with its reason before any source
  // exists. open is kept for later rate changes.
  std::unique_ptr<Encoder> encoder = open(settings, threadPool, error);
  if (!encoder)
    return nullptr;
  // The picture receives both the source size and the encoded size from settings.
  return std::unique_ptr<VideoSource>(new EncodeSource<Encoder>(
      std::move(encoder), open, settings, threadPool,
      SyntheticPicture(sourceWidth, sourceHeight, settings.width, settings.height)));
}

}  // namespace

std::unique_ptr<VideoSource> MakeEncodeSource(const H264Settings& settings,
                                              int sourceWidth,
                                              int sourceHeight,
                                              std::string* error) {
  // H.264 never uses the thread pool.
  return Make<H264Encoder>(OpenH264, settings, sourceWidth, sourceHeight, false, error);
}

std::unique_ptr<VideoSource> MakeHevcEncodeSource(const H264Settings& settings,
                                                  int sourceWidth,
                                                  int sourceHeight,
                                                  bool threadPool,
                                                  std::string* error) {
  // Only H.265 passes the caller's thread-pool choice through.
  return Make<H265Encoder>(H265Encoder::Open, settings, sourceWidth, sourceHeight, threadPool,
                           error);
}

}  // namespace rkmedia_standin
