/*
 * Converts interleaved little-endian samples of one to eight channels into interleaved stereo of
 * the same format. The constructor picks a reader and writer pair for the sample format and sets
 * its silence level. ToStereo either copies bytes, for one or two channels, or goes through Mix.
 * Mix reads each source sample to a double, combines a weighted set per side with AudioSuperimpose
 * around the silence level, and writes the sum back limited to the format's range. AUDIO_VALUE is
 * the four-byte cell through which values pass.
 */
#include "PMVideoStream/VideoStreamProducer/VSAudioFilter.h"

#include <cmath>
#include <cstring>

namespace {

// Assembles |count| bytes, least significant first: the loop starts at the highest byte so it ends
// in the low 8 bits; bytes 0x34, 0x12 give 0x1234.
uint32_t LoadBits(const unsigned char* b, int count) {
  uint32_t bits = 0;
  for (int i = count - 1; i >= 0; --i)
    bits = bits << 8 | b[i];
  return bits;
}

// Truncates toward zero and keeps the result within [low, high].
int64_t ToRange(double value, int64_t low, int64_t high) {
  // Written as a negated comparison so that a NaN also lands at |low|.
  if (!(value > static_cast<double>(low)))
    return low;
  // Both bounds are compared in double before truncating, so an out-of-range double is never
  // converted to int64.
  if (value >= static_cast<double>(high))
    return high;
  return static_cast<int64_t>(std::trunc(value));
}

double ReadFloat(const unsigned char* s) {
  return VSAudioFilter::AUDIO_VALUE(LoadBits(s, 4)).AsFloat();
}
double ReadU8(const unsigned char* s) {
  return s[0];
}
double ReadS16(const unsigned char* s) {
  return static_cast<int16_t>(LoadBits(s, 2));
}
// Bytes FF FF FF: LoadBits gives 0xFFFFFF, shifted that is 0xFFFFFF00, which as int32 is -256, and
// dividing by 256 gives -1.
double ReadS24(const unsigned char* s) {
  // The sign bit moved to bit 31 and back again.
  return static_cast<int32_t>(LoadBits(s, 3) << 8) / 256;
}
double ReadS32(const unsigned char* s) {
  return static_cast<int32_t>(LoadBits(s, 4));
}

void WriteFloat(double value, unsigned char* s) {
  VSAudioFilter::AUDIO_VALUE(value).Store(s, 4);
}
void WriteU8(double value, unsigned char* s) {
  // Limited to 0..255 before narrowing, so 300.7 writes 255 and -3 writes 0.
  VSAudioFilter::AUDIO_VALUE(static_cast<unsigned int>(ToRange(value, 0, 255))).Store(s, 1);
}
template <int kBytes>
void WriteSigned(double value, unsigned char* s) {
  // For 2 bytes the range is -32768..32767; a negative sample's two's-complement low bytes are the
  // stored form, so -1 writes FF FF.
  const int64_t high = (int64_t{1} << (8 * kBytes - 1)) - 1;
  const int64_t sample = ToRange(value, -high - 1, high);
  VSAudioFilter::AUDIO_VALUE(static_cast<unsigned int>(static_cast<uint32_t>(sample)))
      .Store(s, kBytes);
}

// One output side: the source channels it takes and their weights.
struct Side {
  // Room for up to five terms; Mix reads only the first |count| of them.
  int channels[5];
  double weights[5];
};

// Mixes |frames| frames of |sourceChannels| channels into stereo, |count| terms per side.
void Mix(const VSAudioFilter& filter,
         void* output,
         const void* input,
         unsigned int frames,
         int sourceChannels,
         const Side& left,
         const Side& right,
         int count) {
  const int bytes = filter.BytesPerSample();
  const unsigned char* in = static_cast<const unsigned char*>(input);
  unsigned char* out = static_cast<unsigned char*>(output);
  double samples[5];
  for (unsigned int f = 0; f < frames; ++f) {
    for (int i = 0; i < count; ++i)
      samples[i] = filter.DataFromBytes(in + left.channels[i] * bytes);
    filter.DataToBytes(filter.AudioSuperimpose(samples, left.weights, count), out);
    for (int i = 0; i < count; ++i)
      samples[i] = filter.DataFromBytes(in + right.channels[i] * bytes);
    // The right sample sits one sample width after the left in the output frame.
    filter.DataToBytes(filter.AudioSuperimpose(samples, right.weights, count), out + bytes);
    in += sourceChannels * bytes;
    out += 2 * bytes;
  }
}

// Copies channels 0 and 1 of each frame.
void TakeFirstTwo(int bytes, void* output, const void* input, unsigned int frames, int channels) {
  const unsigned char* in = static_cast<const unsigned char*>(input);
  unsigned char* out = static_cast<unsigned char*>(output);
  for (unsigned int f = 0; f < frames; ++f) {
    // Only the first two samples' bytes are copied; the source stride below skips the rest of the
    // frame.
    std::memcpy(out, in, 2 * bytes);
    in += channels * bytes;
    out += 2 * bytes;
  }
}

}  // namespace

VSAudioFilter::AUDIO_VALUE::AUDIO_VALUE(unsigned int value) {
  // Four bytes, least significant first: the layout that Store writes and LoadBits reads back.
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

VSAudioFilter::AUDIO_VALUE::AUDIO_VALUE(double value) {
  // Narrowed to float first, so a double keeps only float precision in the cell.
  const float narrow = static_cast<float>(value);
  uint32_t bits;
  // memcpy reinterprets the float's bits without breaking aliasing rules.
  std::memcpy(&bits, &narrow, sizeof(bits));
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
}

uint32_t VSAudioFilter::AUDIO_VALUE::AsUnsigned() const {
  return LoadBits(bytes, 4);
}

float VSAudioFilter::AUDIO_VALUE::AsFloat() const {
  const uint32_t bits = AsUnsigned();
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// |count| may be at most 4, the size of the cell.
void VSAudioFilter::AUDIO_VALUE::Store(unsigned char* out, int count) const {
  std::memcpy(out, bytes, count);
}

VSAudioFilter::VSAudioFilter(int bytesPerSample, bool floatSamples) {
  // Float samples ignore |bytesPerSample| and are always 4 bytes wide.
  if (floatSamples) {
    m_BytesPerSample = 4;
    m_Mute = 0;
    m_Reader = ReadFloat;
    m_Writer = WriteFloat;
    return;
  }
  switch (bytesPerSample) {
    case 1:
      m_BytesPerSample = 1;
      // Unsigned 8-bit audio is centred on 128, so AudioSuperimpose mixes around that level
      // instead of zero.
      m_Mute = 128;
      m_Reader = ReadU8;
      m_Writer = WriteU8;
      break;
    case 2:
      m_BytesPerSample = 2;
      m_Mute = 0;
      m_Reader = ReadS16;
      m_Writer = WriteSigned<2>;
      break;
    case 3:
      m_BytesPerSample = 3;
      m_Mute = 0;
      m_Reader = ReadS24;
      m_Writer = WriteSigned<3>;
      break;
    default:
      m_BytesPerSample = 4;
      m_Mute = 0;
      m_Reader = ReadS32;
      m_Writer = WriteSigned<4>;
      break;
  }
}

VSAudioFilter::~VSAudioFilter() {}

double VSAudioFilter::DataFromBytes(const unsigned char* sample) const {
  return m_Reader(sample);
}

void VSAudioFilter::DataToBytes(double value, unsigned char* sample) const {
  m_Writer(value, sample);
}

double VSAudioFilter::AudioSuperimpose(const double* samples,
                                       const double* weights,
                                       int count) const {
  // Mixed around the silence level, so that silent channels add nothing and an unsigned source
  // stays centred on its own silence.
  double result = m_Mute;
  // 8-bit samples 200 and 128 with weights 0.8 and 0.2 give 128 + 72·0.8 + 0·0.2 = 185.6, which is
  // written as 185.
  for (int i = 0; i < count; ++i)
    result += (samples[i] - m_Mute) * weights[i];
  return result;
}

AudioFilterSourceCh1::AudioFilterSourceCh1(int bytesPerSample, bool floatSamples)
    : VSAudioFilter(bytesPerSample, floatSamples) {}

void AudioFilterSourceCh1::ToStereo(void* output, const void* input, unsigned int frames) {
  const unsigned char* in = static_cast<const unsigned char*>(input);
  unsigned char* out = static_cast<unsigned char*>(output);
  const int bytes = m_BytesPerSample;
  for (unsigned int f = 0; f < frames; ++f) {
    // Mono: the same sample bytes go to the left and the right slot.
    std::memcpy(out, in, bytes);
    std::memcpy(out + bytes, in, bytes);
    in += bytes;
    out += 2 * bytes;
  }
}

// Counts below three become 2, so a source of 0 or 1 channels is copied as two-channel data.
AudioFilterSourceCh2::AudioFilterSourceCh2(int bytesPerSample,
                                           bool floatSamples,
                                           int sourceChannels)
    : VSAudioFilter(bytesPerSample, floatSamples),
      m_SourceChannels(sourceChannels > 2 ? sourceChannels : 2) {}

void AudioFilterSourceCh2::ToStereo(void* output, const void* input, unsigned int frames) {
  // Two channels are already the output layout, so one memcpy of the whole block does it.
  if (m_SourceChannels == 2)
    std::memcpy(output, input, static_cast<size_t>(frames) * 2 * m_BytesPerSample);
  else
    TakeFirstTwo(m_BytesPerSample, output, input, frames, m_SourceChannels);
}

AudioFilterSourceCh4::AudioFilterSourceCh4(int bytesPerSample, bool floatSamples)
    : VSAudioFilter(bytesPerSample, floatSamples) {}

void AudioFilterSourceCh4::ToStereo(void* output, const void* input, unsigned int frames) {
  // Static tables shared by every instance; per side the weights sum to 1, so in-range inputs give
  // an in-range sum.
  static const Side kLeft = {{0, 2}, {0.8, 0.2}};
  static const Side kRight = {{1, 3}, {0.8, 0.2}};
  Mix(*this, output, input, frames, 4, kLeft, kRight, 2);
}

AudioFilterSourceCh5_1::AudioFilterSourceCh5_1(int bytesPerSample, bool floatSamples)
    : VSAudioFilter(bytesPerSample, floatSamples) {}

void AudioFilterSourceCh5_1::ToStereo(void* output, const void* input, unsigned int frames) {
  // Centre (2) and channel 3 feed both sides, each side's own surround channel adds 0.1, and the
  // weights sum to 1.
  static const Side kLeft = {{0, 2, 3, 4}, {0.6, 0.25, 0.05, 0.1}};
  static const Side kRight = {{1, 2, 3, 5}, {0.6, 0.25, 0.05, 0.1}};
  Mix(*this, output, input, frames, 6, kLeft, kRight, 4);
}

AudioFilterSourceCh8::AudioFilterSourceCh8(int bytesPerSample, bool floatSamples)
    : VSAudioFilter(bytesPerSample, floatSamples) {}

void AudioFilterSourceCh8::ToStereo(void* output, const void* input, unsigned int frames) {
  // The weights 0.45 + 0.25 + 0.05 + 0.1 + 0.15 sum to 1, with channels 2 and 3 shared by both
  // sides.
  static const Side kLeft = {{0, 2, 3, 4, 6}, {0.45, 0.25, 0.05, 0.1, 0.15}};
  static const Side kRight = {{1, 2, 3, 5, 7}, {0.45, 0.25, 0.05, 0.1, 0.15}};
  Mix(*this, output, input, frames, 8, kLeft, kRight, 5);
}
