#include "bench/ProductRoadFigures.h"

#include "bench/BenchSamples.h"
#include "tests/support/MediaFixtures.h"

namespace productroad {

int g_measuredSeconds = 3;

Latency Latency::Of(const std::vector<double>& v) {
  Latency l;
  l.p50 = benchutil::Quantile(v, 0.5);
  l.p99 = benchutil::Quantile(v, 0.99);
  l.max = benchutil::Quantile(v, 1.0);
  l.n = v.size();
  return l;
}

std::string Config::Label() const {
  return std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(fps) +
         (replay ? " replay" : " live");
}

Latency HidLatency(const std::map<int, int64_t>& sent,
                   const std::map<int, int64_t>& stamps,
                   int first,
                   int last,
                   double* rate) {
  std::vector<double> v;
  for (int i = first; i < last; ++i) {
    auto s = sent.find(i);
    auto r = stamps.find(i + 1);
    if (s != sent.end() && r != stamps.end())
      v.push_back(static_cast<double>(r->second - s->second));
  }
  auto a = sent.find(first), b = sent.find(last - 1);
  *rate = a != sent.end() && b != sent.end() && b->second > a->second
              ? (last - 1 - first) * 1e6 / static_cast<double>(b->second - a->second)
              : 0;
  return Latency::Of(v);
}

std::string RunRoot() {
  return PM_BENCH_RUN_DIR;
}

rkmedia_standin::H264Settings ProductEncoderSettings(const Config& c) {
  // The capture code's settings outside video mode: half the source's rate, High profile, an IDR
  // every 3000 frames, the bit rate of the size.
  rkmedia_standin::H264Settings s;
  s.width = c.width;
  s.height = c.height;
  s.fps = c.fps / 2;
  s.gop = kGopFrames;
  s.profile = 100;
  s.bitRate = static_cast<int64_t>(c.width) * c.height > 1440000 ? 7000000 : 4000000;
  return s;
}

std::string ReplayFixture(const Config& c, std::string* error) {
  // Long enough that a unit's digest names one unit over a run.
  return pmtest::MakeH264Fixture(ProductEncoderSettings(c), 10 * c.fps, error);
}

}  // namespace productroad
