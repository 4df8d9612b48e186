// The generic audio reader's down-mix of one 1024-frame packet of 16-bit samples, 5.1 and 7.1 to
// stereo, beside the natural limit: a plain copy of the same source bytes. The mix reads, weighs
// and writes every sample in double precision through the filter's sample codecs.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "PMVideoStream/VideoStreamProducer/VSAudioReaderGen.h"

namespace {

const unsigned int kFrames = 1024;
const int kBytes = 2;

// Nanoseconds of the thread's CPU time: on a shared machine the wall clock counts the others.
double ThreadNs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// CPU nanoseconds per packet of the last run of each (kind, channels).
std::map<std::pair<int, int>, double> g_ns;
enum { kCopy = 0, kMix = 1 };

std::vector<unsigned char> Packet(int channels) {
  std::vector<unsigned char> bytes(kFrames * channels * kBytes);
  std::mt19937 rng(channels);
  for (unsigned char& b : bytes)
    b = static_cast<unsigned char>(rng());
  return bytes;
}

void Record(benchmark::State& state, int kind, double start) {
  const double ns = ThreadNs() - start;
  state.SetItemsProcessed(state.iterations());
  if (state.iterations() > 0)
    g_ns[std::make_pair(kind, static_cast<int>(state.range(0)))] =
        ns / static_cast<double>(state.iterations());
}

void BM_Copy(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const std::vector<unsigned char> in = Packet(channels);
  std::vector<unsigned char> out(in.size());
  const double start = ThreadNs();
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Record(state, kCopy, start);
}
BENCHMARK(BM_Copy)->Arg(6)->Arg(8);

void BM_DownMix(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const std::vector<unsigned char> in = Packet(channels);
  std::vector<unsigned char> out(kFrames * 2 * kBytes);
  std::unique_ptr<VSAudioFilter> filter(VSMakeAudioFilter(channels, kBytes, false));
  const double start = ThreadNs();
  for (auto _ : state) {
    filter->ToStereo(out.data(), in.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Record(state, kMix, start);
}
BENCHMARK(BM_DownMix)->Arg(6)->Arg(8);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int channels : {6, 8}) {
    const double copy = g_ns[std::make_pair(int(kCopy), channels)];
    const double mix = g_ns[std::make_pair(int(kMix), channels)];
    if (copy > 0 && mix > 0) {
      printf(
          "%d to 2 channels, 1024 frames of 16 bits, CPU per packet: copy %8.0f ns, down-mix %8.0f "
          "ns, "
          "ratio %.1f (a packet lasts 21333 us at 48 kHz)\n",
          channels, copy, mix, mix / copy);
    }
  }
  return 0;
}
