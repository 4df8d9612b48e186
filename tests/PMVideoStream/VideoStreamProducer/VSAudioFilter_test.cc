// The generic audio reader's down-mix: one table of source frames and the stereo frame each
// gives (values worked out with python3 from the mix weights), and python3 mixing random packets
// of every format beside ours.
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamProducer/VSAudioFilter.h"
#include "PMVideoStream/VideoStreamProducer/VSAudioReaderGen.h"
#include "tests/support/python3.h"

namespace vs_audio_filter_test {

// One source frame as bytes of |width| (or float) samples.
std::string Frame(int width, bool isFloat, const std::vector<double>& values) {
  std::string bytes;
  for (double v : values) {
    unsigned char b[4];
    // A float sample always takes 4 bytes, whatever |width| says, which matches the 4-byte float
    // format that SampleFormats expects.
    if (isFloat) {
      VSAudioFilter::AUDIO_VALUE(v).Store(b, 4);
      bytes.append(reinterpret_cast<char*>(b), 4);
    } else {
      // An integer goes through int64_t and then uint32_t, so a negative value keeps its
      // two's-complement bit pattern. For example, -5 becomes 4294967291. Casting a negative
      // double straight to unsigned would be undefined.
      VSAudioFilter::AUDIO_VALUE(
          static_cast<unsigned int>(static_cast<uint32_t>(static_cast<int64_t>(v))))
          .Store(b, width);
      bytes.append(reinterpret_cast<char*>(b), width);
    }
  }
  return bytes;
}

// The filter's stereo output for |input|. The frame count is the input size divided by channels
// times bytes per sample, so a trailing partial frame is dropped. For example, 1200 bytes of
// 6-channel 16-bit input give 100 frames and 400 output bytes.
std::string ToStereo(int channels, int width, bool isFloat, const std::string& input) {
  std::unique_ptr<VSAudioFilter> filter(VSMakeAudioFilter(channels, width, isFloat));
  const int bytes = filter->BytesPerSample();
  const unsigned int frames = static_cast<unsigned int>(input.size() / (channels * bytes));
  // The output is prefilled with 0xAA, so any byte the filter fails to write shows up in a
  // comparison instead of passing as zero.
  std::string out(frames * 2 * bytes, '\xAA');
  filter->ToStereo(&out[0], input.data(), frames);
  return out;
}

// One source frame (one value per channel) and the stereo samples the down-mix must give for it,
// as DataFromBytes reads them back.
struct MixCase {
  int channels;
  int width;  // bytes per sample
  bool isFloat;
  std::vector<double> input;
  double left;
  double right;
};

TEST(VSAudioFilterTest, MixTable) {
  // Worked from the script's weights: 4 channels of 16384 give 0.8·16384 = 13107.2, truncated to
  // 13107. 5.1 gives 600+100+10 = 710 and 1200+100+10 = 1310. 8-bit mixes around 128, so 228 and
  // 28 give 128+0.8·100 = 208 and 128−0.8·100 = 48.
  const MixCase cases[] = {
      {1, 2, false, {1234}, 1234, 1234},
      {2, 2, false, {-5, 7}, -5, 7},
      // No mix of its own: channels 0 and 1.
      {3, 2, false, {100, -200, 300}, 100, -200},
      {5, 2, false, {11, 22, 33, 44, 55}, 11, 22},
      {7, 3, false, {-8388608, 8388607, 1, 2, 3, 4, 5}, -8388608, 8388607},
      // Rear channels silent: 0.8 of the front, truncated (the signed form of "4 x 32768").
      {4, 2, false, {16384, 16384, 0, 0}, 13107, 13107},
      // Negative samples stay negative: no offset from an unsigned reading.
      {4, 2, false, {-16384, -16384, -16384, -16384}, -16384, -16384},
      {4, 2, false, {32767, -32768, 32767, -32768}, 32767, -32768},
      // 5.1 with silent surrounds: 0.6·s0 + 0.25·s2 + 0.05·s3.
      {6, 2, false, {1000, 2000, 400, 200, 0, 0}, 710, 1310},
      {6, 3, false, {-100000, 100000, -40000, 8000, -2000, 2000}, -69800, 50600},
      {8, 2, false, {1000, -1000, 400, 200, 100, -100, 2000, -2000}, 870, -650},
      {8, 4, false, {-2e9, 2e9, 1000, -1000, 50, -50, 7, -7}, -899999793, 900000193},
      // 8-bit is unsigned around 128: silence stays silence.
      {4, 1, false, {128, 128, 128, 128}, 128, 128},
      {4, 1, false, {228, 28, 128, 128}, 208, 48},
      {2, 1, false, {0, 255}, 0, 255},
      // Floats mix around 0.
      {6, 4, true, {0.5, -0.5, 0.25, 0.125, 0.25, -0.25}, 0.39375001192092896, -0.2562499940395355},
      {1, 4, true, {-0.75}, -0.75, -0.75},
  };
  // This filter only supplies BytesPerSample and decodes the result; ToStereo makes its own.
  for (const MixCase& c : cases) {
    std::unique_ptr<VSAudioFilter> filter(VSMakeAudioFilter(c.channels, c.width, c.isFloat));
    const std::string out =
        ToStereo(c.channels, c.width, c.isFloat, Frame(c.width, c.isFloat, c.input));
    const int bytes = filter->BytesPerSample();
    // Exactly one stereo frame comes back: two samples.
    ASSERT_EQ(static_cast<size_t>(2 * bytes), out.size());
    const unsigned char* o = reinterpret_cast<const unsigned char*>(out.data());
    // EXPECT_EQ compares doubles exactly, so the float cases list the float32 results widened to
    // double, such as 0.39375001192092896.
    EXPECT_EQ(c.left, filter->DataFromBytes(o)) << c.channels << " channels, " << c.width;
    EXPECT_EQ(c.right, filter->DataFromBytes(o + bytes)) << c.channels << " channels, " << c.width;
  }
}

TEST(VSAudioFilterTest, SampleFormats) {
  // Requested width, float flag, the bytes per sample the filter settles on, and the value Mute
  // reports. Width 7 becomes 4 bytes, float is 4 bytes even when asked for 2, and only 8-bit mutes
  // at 128.
  struct Format {
    int width;
    bool isFloat;
    int bytes;
    double mute;
  } formats[] = {{1, false, 1, 128}, {2, false, 2, 0}, {3, false, 3, 0},
                 {4, false, 4, 0},   {7, false, 4, 0}, {2, true, 4, 0}};
  for (const Format& f : formats) {
    AudioFilterSourceCh4 filter(f.width, f.isFloat);
    EXPECT_EQ(f.bytes, filter.BytesPerSample()) << f.width;
    EXPECT_EQ(f.mute, filter.Mute()) << f.width;
  }
  // Writers keep an integer within its range and truncate toward zero.
  AudioFilterSourceCh2 s16(2, false);
  unsigned char b[4];
  const double values[] = {40000.0, -40000.0, -1.9, 1.9, 0.0};
  const double stored[] = {32767, -32768, -1, 1, 0};
  // Each value is written and read back: 40000 clamps to 32767, and -1.9 truncates toward zero to
  // -1, not -2.
  for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i) {
    s16.DataToBytes(values[i], b);
    EXPECT_EQ(stored[i], s16.DataFromBytes(b)) << values[i];
  }
  AudioFilterSourceCh2 u8(1, false);
  // The 8-bit writer clamps into 0..255: 300 becomes 255 and -3 becomes 0.
  u8.DataToBytes(300, b);
  EXPECT_EQ(255, b[0]);
  u8.DataToBytes(-3, b);
  EXPECT_EQ(0, b[0]);
  // AUDIO_VALUE keeps both an unsigned bit pattern and a float unchanged.
  EXPECT_EQ(0x01020304u, VSAudioFilter::AUDIO_VALUE(0x01020304u).AsUnsigned());
  EXPECT_EQ(0.5f, VSAudioFilter::AUDIO_VALUE(0.5).AsFloat());
}

// python3's mix of the same samples: the weights as the down-mix defines them, the sums in the
// same order, integers truncated toward zero within their range.
const char kMixScript[] = R"PY(
import struct, sys
W = {4: ([0, 2], [0.8, 0.2], [1, 3], [0.8, 0.2]),
     6: ([0, 2, 3, 4], [0.6, 0.25, 0.05, 0.1], [1, 2, 3, 5], [0.6, 0.25, 0.05, 0.1]),
     8: ([0, 2, 3, 4, 6], [0.45, 0.25, 0.05, 0.1, 0.15],
         [1, 2, 3, 5, 7], [0.45, 0.25, 0.05, 0.1, 0.15])}
def codec(width, isfloat):
    if isfloat:
        return 4, 0.0, (lambda b: struct.unpack('<f', b)[0]), (lambda v: struct.pack('<f', v))
    if width == 1:
        return 1, 128.0, (lambda b: b[0]), (lambda v: bytes([min(255, max(0, int(v)))]))
    w = width if width in (2, 3) else 4
    hi = (1 << (8 * w - 1)) - 1
    return w, 0.0, (lambda b: int.from_bytes(b, 'little', signed=True)), \
        (lambda v: max(-hi - 1, min(hi, int(v))).to_bytes(w, 'little', signed=True))
for line in open(sys.argv[1]):
    ch, width, isfloat, hexdata = line.split()
    ch, width, isfloat = int(ch), int(width), int(isfloat)
    w, m, rd, wr = codec(width, isfloat)
    data = bytes.fromhex(hexdata)
    out = b''
    for f in range(len(data) // (ch * w)):
        s = [rd(data[(f * ch + c) * w:(f * ch + c + 1) * w]) for c in range(ch)]
        if ch in W:
            li, lw, ri, rw = W[ch]
            for idx, wt in ((li, lw), (ri, rw)):
                acc = m
                for i, k in zip(idx, wt):
                    acc += (s[i] - m) * k
                out += wr(acc)
        elif ch == 1:
            out += data[f * w:(f + 1) * w] * 2
        else:
            out += data[f * ch * w:(f * ch + 2) * w]
    print(out.hex())
)PY";

TEST(VSAudioFilterTest, Python3MixesRandomPacketsTheSame) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "no python3";
  // A fixed seed makes the random packets, and so any failure, the same on every run.
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  struct Input {
    int channels, width;
    bool isFloat;
    std::string bytes;
  };
  std::vector<Input> inputs;
  std::string lines;
  const int kFrames = 64;
  for (int channels : {1, 2, 3, 4, 5, 6, 7, 8}) {
    // Width 0 marks the float case, whose samples take 4 bytes. Eight channel counts and five
    // widths make 40 inputs of 64 frames each.
    for (int width : {1, 2, 3, 4, 0}) {
      Input in{channels, width == 0 ? 4 : width, width == 0, std::string()};
      if (in.isFloat) {
        for (int i = 0; i < kFrames * channels; ++i) {
          unsigned char b[4];
          VSAudioFilter::AUDIO_VALUE(static_cast<double>(unit(rng))).Store(b, 4);
          in.bytes.append(reinterpret_cast<char*>(b), 4);
        }
      } else {
        // Integer packets are raw random bytes, so every bit pattern, extremes included, can
        // appear.
        in.bytes = pmtest::RandomBytes(&rng, kFrames * channels * in.width);
      }
      // One line per input in the order the script splits it: channels, width, float flag, hex
      // bytes.
      lines += std::to_string(channels) + " " + std::to_string(in.width) + " " +
               (in.isFloat ? "1 " : "0 ") + pmtest::HexOf(in.bytes) + "\n";
      inputs.push_back(in);
    }
  }
  pmtest::TempFile data(lines);
  ASSERT_TRUE(data.ok());
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(python, kMixScript, data.path(), &out));
  std::istringstream expected(out);
  for (const Input& in : inputs) {
    std::string hex;
    // The script prints one line per input line, in the same order, so output line k belongs to
    // inputs[k]. A missing line fails here.
    ASSERT_TRUE(std::getline(expected, hex));
    EXPECT_EQ(hex, pmtest::HexOf(ToStereo(in.channels, in.width, in.isFloat, in.bytes)))
        << in.channels << " channels, width " << in.width << (in.isFloat ? " float" : "");
  }
}

}  // namespace vs_audio_filter_test
