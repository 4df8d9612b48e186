/*
 * AacEncoder wraps an AvSession set up for libavcodec's AAC encoder. Open checks the rate against
 * the ADTS frequency table, configures planar float input with a fixed 1024-sample frame, and
 * allocates one reusable AVFrame. Encode converts interleaved 16-bit samples into that frame and
 * has the session encode into a buffer that starts with a seven-byte gap. It then fills the gap
 * with an ADTS header built from the stored frequency index, the channel count and the total
 * length. Without PM_RKMEDIA_ENCODE, Open always fails and Encode always returns false.
 */
#include "platform/rkmedia/aac_encoder.h"

#include <algorithm>
#include <utility>

#include "platform/rkmedia/av_session.h"

#if PM_RKMEDIA_ENCODE
extern "C" {
#include <libavutil/channel_layout.h>
}
#endif

namespace rkmedia_standin {

#if PM_RKMEDIA_ENCODE

namespace {

const size_t kAdtsHeaderBytes = 7;

// The ADTS sampling-frequency index of |rate|, or -1.
int FrequencyIndex(int rate) {
  // The ADTS sampling-frequency table in index order: 48000 yields 3 and 44100 yields 4, while any
  // rate not listed yields -1.
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};
  for (int i = 0; i < static_cast<int>(sizeof(kRates) / sizeof(kRates[0])); ++i) {
    if (kRates[i] == rate)
      return i;
  }
  return -1;
}

}  // namespace

struct AacEncoder::Impl {
  AvSession session;
  int frequency_index = 0;
  int channels = 0;
};

std::unique_ptr<AacEncoder> AacEncoder::Open(int sampleRate,
                                             int channels,
                                             std::string* error,
                                             int64_t bitRate) {
  const int index = FrequencyIndex(sampleRate);
  // Only mono and stereo are accepted, and a bad rate or channel count is rejected before anything
  // is allocated in libavcodec.
  if (index < 0 || channels < 1 || channels > 2) {
    *error = "no ADTS AAC for this rate or channel count";
    return nullptr;
  }
  std::unique_ptr<Impl> impl(new Impl);
  impl->frequency_index = index;
  impl->channels = channels;
  AvSession& av = impl->session;
  if (!av.Allocate("aac", error))
    return nullptr;
  AVCodecContext* c = av.context;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = sampleRate;
  av_channel_layout_default(&c->ch_layout, channels);
  c->bit_rate = bitRate;
  c->time_base = AVRational{1, sampleRate};
  c->thread_count = 1;
  if (!av.Open({}, error))
    return nullptr;
  // Encode fills exactly kFrameSamples per call and each header describes one raw block, so an
  // encoder that reports any other frame size is refused.
  if (c->frame_size != kFrameSamples) {
    *error = "the aac encoder takes frames of another size";
    return nullptr;
  }
  AVFrame* f = av.frame;
  f->format = AV_SAMPLE_FMT_FLTP;
  f->nb_samples = kFrameSamples;
  f->sample_rate = sampleRate;
  // The frame's sample buffer is allocated once here and reused by every Encode call.
  if (av_channel_layout_copy(&f->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0) {
    *error = "no sample buffer";
    return nullptr;
  }
  return std::unique_ptr<AacEncoder>(new AacEncoder(std::move(impl)));
}

AacEncoder::AacEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AacEncoder::~AacEncoder() {}

bool AacEncoder::Encode(const int16_t* pcm, std::vector<uint8_t>* adts) {
  AVFrame* f = impl_->session.frame;
  // Makes the frame's buffer writable again in case the encoder still holds a reference to the
  // data of the previous call.
  if (av_frame_make_writable(f) < 0)
    return false;
  const int channels = impl_->channels;
  for (int ch = 0; ch < channels; ++ch) {
    float* plane = reinterpret_cast<float*>(f->data[ch]);
    // Deinterleaves channel by channel and scales to [-1, 1): -32768 becomes -1.0 and 16384
    // becomes 0.5.
    for (int i = 0; i < kFrameSamples; ++i)
      plane[i] = pcm[i * channels + ch] / 32768.0f;
  }
  // The header goes in front once the payload's length is known.
  adts->assign(kAdtsHeaderBytes, 0);
  if (!impl_->session.Encode(kFrameSamples, adts))
    return false;
  // The frame length is the whole buffer, the seven reserved bytes included. For example, 307 puts
  // 307>>11 = 0 in byte 3's low bits, (307>>3)&0xFF = 38 in byte 4, and 307&7 = 3 in byte 5's top
  // three bits.
  const unsigned length = static_cast<unsigned>(adts->size());
  const uint8_t header[kAdtsHeaderBytes] = {
      0xFF,  // syncword, high bits
      0xF1,  // syncword, MPEG-4, layer 0, no CRC
      static_cast<uint8_t>((1 << 6) | (impl_->frequency_index << 2) | (channels >> 2)),  // AAC LC
      static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11)),
      static_cast<uint8_t>((length >> 3) & 0xFF),
      static_cast<uint8_t>(((length & 7) << 5) | 0x1F),  // buffer fullness: variable
      0xFC,                                              // one raw data block
  };
  std::copy(header, header + kAdtsHeaderBytes, adts->begin());
  return true;
}

#else  // !PM_RKMEDIA_ENCODE

struct AacEncoder::Impl {};

// Fails with a reason, so a caller can report why there is no encoder.
std::unique_ptr<AacEncoder> AacEncoder::Open(int, int, std::string* error, int64_t) {
  *error = "this build has no libavcodec";
  return nullptr;
}

AacEncoder::AacEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AacEncoder::~AacEncoder() {}

bool AacEncoder::Encode(const int16_t*, std::vector<uint8_t>*) {
  return false;
}

#endif  // PM_RKMEDIA_ENCODE

}  // namespace rkmedia_standin
