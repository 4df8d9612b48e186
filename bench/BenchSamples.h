// Times of single benchmark iterations. The mean that Google Benchmark reports hides rare long
// stalls (one 10 ms stall in two hundred round trips of 60 us doubles it), so the median, p99
// and maximum are reported too; on a shared machine compare medians.
#ifndef BENCH_BENCHSAMPLES_H_
#define BENCH_BENCHSAMPLES_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace benchutil {

// The value at quantile |q| (0.5: the median) of |v|; 0 when empty.
inline double Quantile(std::vector<double> v, double q) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// One benchmark's thread.
class Samples {
 public:
  void Start() { t0_ = std::chrono::steady_clock::now(); }
  void Stop() {
    us_.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0_).count());
  }
  // Microseconds of the iteration at quantile |q| (0.5: the median); 0 without samples.
  double At(double q) { return Quantile(us_, q); }
  // Counters in microseconds per iteration.
  void Report(benchmark::State& state) {
    if (us_.empty())
      return;
    state.counters["p50_us"] = At(0.50);
    state.counters["p99_us"] = At(0.99);
    state.counters["max_us"] = At(1.0);
  }

 private:
  std::chrono::steady_clock::time_point t0_;
  std::vector<double> us_;
};

}  // namespace benchutil

#endif  // BENCH_BENCHSAMPLES_H_
