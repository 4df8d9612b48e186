// The generic audio reader's down-mix: a source of 1 to 8 interleaved channels becomes
// interleaved stereo of the same sample format, each output sample a weighted sum of the source's
// channels around their silence level.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOFILTER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOFILTER_H_

#include <cstdint>

// Plain objects owned by the reader that made them and used by its worker thread only. Samples
// are little-endian: 8-bit unsigned (silence 128), 16-, 24- and 32-bit signed (silence 0), or
// 32-bit float (silence 0).
class VSAudioFilter {
 public:
  // The 32-bit cell through which a sample is read or written: an integer sample's bits, or a
  // float sample.
  struct AUDIO_VALUE {
    explicit AUDIO_VALUE(unsigned int value);
    // Stored as a 32-bit float.
    explicit AUDIO_VALUE(double value);
    // The cell as an integer and as a float.
    uint32_t AsUnsigned() const;
    float AsFloat() const;
    // The low |count| bytes, least significant first.
    void Store(unsigned char* bytes, int count) const;

    unsigned char bytes[4];
  };

  // |bytesPerSample| 1 to 4 (any other width counts as 4); |floatSamples| makes the samples
  // 32-bit floats whatever the width.
  VSAudioFilter(int bytesPerSample, bool floatSamples);
  virtual ~VSAudioFilter();

  // Converts |frames| source frames at |input| into as many stereo frames at |output|, which
  // holds frames × 2 × BytesPerSample() bytes. The two areas do not overlap.
  virtual void ToStereo(void* output, const void* input, unsigned int frames) = 0;

  int BytesPerSample() const { return m_BytesPerSample; }
  // The silence level.
  double Mute() const { return m_Mute; }
  // One sample's value at |sample|.
  double DataFromBytes(const unsigned char* sample) const;
  // Writes |value| at |sample|: integers are truncated toward zero and kept within the sample's
  // range.
  void DataToBytes(double value, unsigned char* sample) const;
  // Mute() + Σ (samples[i] − Mute()) × weights[i], summed in that order in double precision.
  double AudioSuperimpose(const double* samples, const double* weights, int count) const;

 protected:
  typedef double (*SampleReader)(const unsigned char* sample);
  typedef void (*SampleWriter)(double value, unsigned char* sample);

  int m_BytesPerSample;
  double m_Mute;
  SampleReader m_Reader;
  SampleWriter m_Writer;

 private:
  VSAudioFilter(const VSAudioFilter&) = delete;
  VSAudioFilter& operator=(const VSAudioFilter&) = delete;
};

// One channel: each sample goes to both sides unchanged.
class AudioFilterSourceCh1 : public VSAudioFilter {
 public:
  AudioFilterSourceCh1(int bytesPerSample, bool floatSamples);
  void ToStereo(void* output, const void* input, unsigned int frames) override;
};

// Two channels are copied unchanged. A source of |sourceChannels| above two that has no mix of
// its own (3, 5, 7, more than 8) gives its channels 0 and 1.
class AudioFilterSourceCh2 : public VSAudioFilter {
 public:
  AudioFilterSourceCh2(int bytesPerSample, bool floatSamples, int sourceChannels = 2);
  void ToStereo(void* output, const void* input, unsigned int frames) override;

 private:
  const int m_SourceChannels;
};

// Quadraphonic: left 0.8·s0 + 0.2·s2, right 0.8·s1 + 0.2·s3.
class AudioFilterSourceCh4 : public VSAudioFilter {
 public:
  AudioFilterSourceCh4(int bytesPerSample, bool floatSamples);
  void ToStereo(void* output, const void* input, unsigned int frames) override;
};

// 5.1: left 0.6·s0 + 0.25·s2 + 0.05·s3 + 0.1·s4, right 0.6·s1 + 0.25·s2 + 0.05·s3 + 0.1·s5.
class AudioFilterSourceCh5_1 : public VSAudioFilter {
 public:
  AudioFilterSourceCh5_1(int bytesPerSample, bool floatSamples);
  void ToStereo(void* output, const void* input, unsigned int frames) override;
};

// 7.1: left 0.45·s0 + 0.25·s2 + 0.05·s3 + 0.1·s4 + 0.15·s6, right 0.45·s1 + 0.25·s2 + 0.05·s3 +
// 0.1·s5 + 0.15·s7.
class AudioFilterSourceCh8 : public VSAudioFilter {
 public:
  AudioFilterSourceCh8(int bytesPerSample, bool floatSamples);
  void ToStereo(void* output, const void* input, unsigned int frames) override;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSAUDIOFILTER_H_
