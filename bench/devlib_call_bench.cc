// One register write through the device library's front API (a fresh worker thread per call,
// the named library mutex, the dispatch) against the simulated transmitter's register write
// called directly, its natural limit. An LT7911D update makes about 53,000 register accesses.
#include <benchmark/benchmark.h>

#include "tests/support/update-tool/SimTransmitter.h"
#include "update-tool/device-library/devapi.h"

namespace {

void BM_FrontRegWrite(benchmark::State& state) {
  sim::SimTransmitter sim;
  sim.SetDevices(kVnKindHid, 1);
  if (devapi_OpenKind(kVnKindHid) != 1) {
    state.SkipWithError("open failed");
    return;
  }
  uint32_t value = 0;
  for (auto _ : state) {
    ++value;
    if (devapi_RegWrite(0, 0x40, 4, &value) != S_OK) {
      state.SkipWithError("write failed");
      break;
    }
    sim.ClearCalls();
  }
  devapi_Close();
  state.counters["calls/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrontRegWrite)->UseRealTime();

void BM_SimRegWriteDirect(benchmark::State& state) {
  sim::SimTransmitter sim;
  sim::SimDevice device{&sim, kVnKindHid, 0};
  VnRegRoute write = sim::SimTransmitter::RecordingRoutes().hidreg_RegWrite;
  uint32_t value = 0;
  for (auto _ : state) {
    VnRegRequest request = {0x40, 4, ++value};
    benchmark::DoNotOptimize(write(&device, &request));
    sim.ClearCalls();
  }
  state.counters["calls/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimRegWriteDirect)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
