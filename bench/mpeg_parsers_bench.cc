// The media road's stream parsers, each beside the natural limit of the same bytes: the H.264
// frame translator's Translate over a 1080p access-unit stream beside a plain copy of each
// access unit into a buffer of the same size. MB/s of input; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PMVideoStream/MP4Translator/VSMP4H264FrameTranslator.h"
#include "tests/support/MediaFixtures.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// MB/s of input by benchmark name, from the last (longest) run of each.
std::map<std::string, double> g_mbps;

// Times |pass| (one run over all the input, |bytes| long) for the benchmark's iterations.
template <typename Pass>
void Measure(benchmark::State& state, const char* name, size_t bytes, Pass pass) {
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state)
    pass();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  if (seconds > 0)
    g_mbps[name] =
        static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6 / seconds;
}

// ---- H.264 frame translator ----

// 1080p access units of ffmpeg's testsrc2 encoded by libx264 (high profile, a key frame every 25),
// cut where ffprobe puts its packets. Made once and cached with the test fixtures.
struct AccessUnits {
  std::vector<Bytes> units;
  size_t bytes = 0;
  std::string error;
};

const AccessUnits& H264Stream() {
  static AccessUnits* stream = [] {
    AccessUnits* s = new AccessUnits();
    const std::string path = pmtest::MakeCachedFixture(
        "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 100 -g 25 -c:v libx264 "
        "-profile:v high -pix_fmt yuv420p -f h264",
        "bench_1080p", ".h264", &s->error);
    if (path.empty())
      return s;
    std::ifstream in(path, std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string csv;
    if (!pmtest::RunCommand("ffprobe -v error -show_entries packet=pos,size -of compact=p=0 " +
                                pmtest::ShellQuote(path),
                            &csv, false)) {
      s->error = "ffprobe failed";
      return s;
    }
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
      size_t pos = 0, size = 0;
      if (sscanf(line.c_str(), "size=%zu|pos=%zu", &size, &pos) == 2 && pos + size <= all.size()) {
        s->units.emplace_back(all.begin() + pos, all.begin() + pos + size);
        s->bytes += size;
      }
    }
    if (s->units.empty())
      s->error = "no access units";
    return s;
  }();
  return *stream;
}

void BM_H264Translate(benchmark::State& state) {
  const AccessUnits& s = H264Stream();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  VSMP4H264FrameTranslator translator;
  Measure(state, "Translate", s.bytes, [&] {
    for (const Bytes& unit : s.units) {
      translator.SetFramePacket(unit.data(), static_cast<uint32_t>(unit.size()));
      uint8_t* out = nullptr;
      uint32_t length = 0;
      translator.Translate(&out, &length);
      benchmark::DoNotOptimize(out);
      free(out);
    }
  });
}
BENCHMARK(BM_H264Translate)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit: each access unit copied once into a buffer allocated as Translate allocates its own.
void BM_H264Copy(benchmark::State& state) {
  const AccessUnits& s = H264Stream();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  Measure(state, "copy", s.bytes, [&] {
    for (const Bytes& unit : s.units) {
      uint8_t* out = static_cast<uint8_t*>(malloc(unit.size() + 2048));
      memcpy(out, unit.data(), unit.size());
      benchmark::DoNotOptimize(out);
      benchmark::ClobberMemory();
      free(out);
    }
  });
}
BENCHMARK(BM_H264Copy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pairs printed at the end: (ours, its limit).
const char* const kPairs[][2] = {
    {"Translate", "copy"},
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& pair : kPairs) {
    const double ours = g_mbps[pair[0]];
    const double limit = g_mbps[pair[1]];
    if (ours > 0 && limit > 0)
      printf("%s %.1f MB/s, %s %.1f MB/s, ratio %.3f\n", pair[0], ours, pair[1], limit,
             ours / limit);
  }
  return 0;
}
