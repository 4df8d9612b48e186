// Lateness of a 10 ms periodic schedule on the scheduler's own thread, beside
// a bare nanosleep loop of the same period as the yardstick. Each runs for
// 5 s; the counters give the 50th and 99th percentile of how much later than
// 10 ms after the previous call each call came, in microseconds.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/event.h"
#include "benchmark/benchmark.h"
#include "common/PMScheduler.h"

namespace {

const unsigned int kPeriodMs = 10;
const int64_t kPeriodNs = kPeriodMs * 1000000LL;
const size_t kSamples = 5000 / kPeriodMs;  // 5 s worth

int64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double PercentileUs(std::vector<int64_t> lateness_ns, double p) {
  if (lateness_ns.empty())
    return 0;
  std::sort(lateness_ns.begin(), lateness_ns.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(lateness_ns.size() - 1) + 0.5);
  return static_cast<double>(lateness_ns[i]) / 1000.0;
}

void Report(benchmark::State& state, const std::vector<int64_t>& lateness_ns) {
  state.counters["p50_us"] = PercentileUs(lateness_ns, 0.50);
  state.counters["p99_us"] = PercentileUs(lateness_ns, 0.99);
  state.counters["samples"] = static_cast<double>(lateness_ns.size());
}

// Records the lateness of every call after the first; ends the schedule once
// enough samples are in.
class PeriodicProbe : public PMScheduleEventHandler {
 public:
  PeriodicProbe() : done(false, false) { lateness_ns.reserve(kSamples); }
  unsigned int OnSchedule(unsigned int interval, void*) override {
    int64_t now = NowNs();
    if (last_ns_ != 0)
      lateness_ns.push_back(now - last_ns_ - kPeriodNs);
    last_ns_ = now;
    if (lateness_ns.size() >= kSamples) {
      done.Set();
      return 0;
    }
    return interval;
  }
  std::vector<int64_t> lateness_ns;
  talk_base::Event done;

 private:
  int64_t last_ns_ = 0;
};

void BM_SchedulerPeriodic10ms(benchmark::State& state) {
  std::vector<int64_t> lateness;
  for (auto _ : state) {
    PMScheduler scheduler;
    scheduler.Init(nullptr);
    scheduler.Start();
    PeriodicProbe probe;
    scheduler.AddSchedule(kPeriodMs, &probe, nullptr);
    probe.done.Wait(-1);
    scheduler.Stop();
    lateness = probe.lateness_ns;
  }
  Report(state, lateness);
}
BENCHMARK(BM_SchedulerPeriodic10ms)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NanosleepLoop10ms(benchmark::State& state) {
  std::vector<int64_t> lateness;
  lateness.reserve(kSamples);
  for (auto _ : state) {
    lateness.clear();
    while (lateness.size() < kSamples) {
      int64_t start = NowNs();
      struct timespec request = {0, static_cast<long>(kPeriodNs)};
      while (nanosleep(&request, &request) != 0) {
      }
      lateness.push_back(NowNs() - start - kPeriodNs);
    }
  }
  Report(state, lateness);
}
BENCHMARK(BM_NanosleepLoop10ms)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
