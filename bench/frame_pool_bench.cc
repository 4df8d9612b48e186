// The frame pool's road: a thread standing for A's video reader and pace control reads one token
// from the pumper for each frame and stores a 40000-byte access unit in the pool; one or two
// frame-pool video readers take the frames and hand them to a stage standing for B's (and C's)
// gate, which copies the bytes as the gate's framing does. Per frame: latency from A's store to
// B's gate, the frame-to-frame cycle and the part of it spent between B's request and A's read
// of the token (the pool's push of the token and the pumper's waking of A's waiting read), frames
// per second. Beside it, in the same program, a plain copy of the same bytes as many times as the
// road copies them (the pool's copy, each callback reader's copy, each gate's copy); the road's
// time per frame and the process's CPU per frame are also given as ratios of it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "PMVideoStream/VideoStreamProducer/COVideoPumper.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitFramePool.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderFramePool.h"
#include "base/event.h"
#include "base/thread.h"
#include "tests/support/videostream/FramePoolTestSupport.h"

namespace {

const uint32_t kFrameBytes = 40000;
const int kMaxFrames = 1 << 18;
const int kBatch = 100;

int64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t ProcessCpuUs() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (static_cast<int64_t>(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000000 +
         u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v)
    sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// Stands for a copy's gate: copies each frame as the gate's framing does and notes its arrival.
struct GateStandIn : public sigslot::has_slots<> {
  explicit GateStandIn(std::vector<int64_t>* arrivals) : arrivals_(arrivals) {}
  void OnRequest(int, void* request) {
    if (request)
      *static_cast<int*>(request) = 0;
  }
  void OnFrame(int, void* record) {
    const VideoPackage* p = static_cast<const VideoPackage*>(record);
    buffer_.resize(p->length + 8);
    memcpy(buffer_.data() + 8, p->data, p->length);
    const int64_t index = TestFrameIndex(p->data, p->length);
    if (index >= 0 && index < kMaxFrames)
      (*arrivals_)[index] = MonotonicUs();
    if (++frames_ % kBatch == 0)
      batch_.Set();
  }
  std::vector<int64_t>* arrivals_;
  std::vector<unsigned char> buffer_;
  std::atomic<int> frames_{0};
  talk_base::Event batch_{false, false};
};

// The per-frame time of |copies| plain copies of one frame, in microseconds.
double PlainCopyUs(int copies) {
  std::vector<unsigned char> from(kFrameBytes, 1), to(kFrameBytes);
  const int reps = 2000;
  const int64_t t0 = MonotonicUs();
  for (int r = 0; r < reps; ++r) {
    for (int c = 0; c < copies; ++c) {
      from[c] = static_cast<unsigned char>(r);
      memcpy(to.data(), from.data(), kFrameBytes);
      benchmark::DoNotOptimize(to.data());
    }
  }
  return static_cast<double>(MonotonicUs() - t0) / reps;
}

void BM_FramePoolRoad(benchmark::State& state) {
  const int readerCount = static_cast<int>(state.range(0));
  talk_base::ThreadManager::WrapCurrentThread();
  COVideoPumper pumper;
  PumperHub hub(&pumper);
  pumper.Init();
  pumper.Start();
  VSTransmitFramePool* pool = new VSTransmitFramePool();
  pool->Init();
  pool->SetStreamHub(&hub);

  std::vector<int64_t> stored(kMaxFrames, 0), tokenRead(kMaxFrames, 0);
  std::vector<std::vector<int64_t>> arrivals(readerCount, std::vector<int64_t>(kMaxFrames, 0));
  std::vector<std::unique_ptr<GateStandIn>> gates;
  std::vector<VSVideoReaderFramePool*> readers;
  for (int i = 0; i < readerCount; ++i) {
    gates.emplace_back(new GateStandIn(&arrivals[i]));
    VSVideoReaderFramePool* reader = new VSVideoReaderFramePool();
    reader->SignalDataRequest.connect(gates[i].get(), &GateStandIn::OnRequest);
    reader->SignalDataReady.connect(gates[i].get(), &GateStandIn::OnFrame);
    reader->ConnectUpStream(static_cast<VSTransmitter*>(pool));
    reader->Init(nullptr);
    readers.push_back(reader);
  }

  // A's reader: one frame per token, as its gate permits.
  std::atomic<int> produced{0};
  std::thread capture([&] {
    std::vector<unsigned char> payload = TestFramePayload(0, kFrameBytes);
    for (;;) {
      uint8_t word[4];
      const talk_base::StreamResult r = pumper.SyncRead(word, 4, nullptr, nullptr, -1, 0);
      if (r == talk_base::SR_ERROR)
        return;
      if (r != talk_base::SR_SUCCESS)
        continue;
      const int index = produced.load();
      if (index >= kMaxFrames)
        return;
      tokenRead[index] = MonotonicUs();
      for (int i = 0; i < 4; ++i)
        payload[1 + i] = static_cast<unsigned char>(index >> (8 * i));
      VideoPackage package;
      package.length = kFrameBytes;
      package.data = payload.data();
      package.keyFrame = index % 30 == 0;
      stored[index] = MonotonicUs();
      pool->OnDataReady(VS_MEDIA_VIDEO, &package);
      produced = index + 1;
    }
  });
  for (VSVideoReaderFramePool* reader : readers)
    reader->Start();

  int target = 0;
  const int64_t t0 = MonotonicUs();
  const int64_t cpu0 = ProcessCpuUs();
  for (auto _ : state) {
    target += kBatch;
    while (gates[0]->frames_.load() < target)
      gates[0]->batch_.Wait(1000);
  }
  const int64_t elapsed = MonotonicUs() - t0;
  const int64_t cpu = ProcessCpuUs() - cpu0;
  for (VSVideoReaderFramePool* reader : readers) {
    reader->PreStop();
    reader->Destroy(true);
  }
  pumper.Stop();
  capture.join();

  // Frames every reader received, skipping the first batch (start-up).
  const int frames = std::min(target, produced.load() - 1);
  std::vector<double> latency, cycle, tokenWait;
  for (int k = kBatch; k + 1 < frames; ++k) {
    int64_t first = arrivals[0][k];
    for (int i = 1; i < readerCount; ++i) {
      if (arrivals[i][k])
        first = std::min(first, arrivals[i][k]);
    }
    if (!first || !arrivals[0][k] || !tokenRead[k + 1])
      continue;
    latency.push_back(static_cast<double>(arrivals[0][k] - stored[k]));
    cycle.push_back(static_cast<double>(tokenRead[k + 1] - tokenRead[k]));
    tokenWait.push_back(static_cast<double>(tokenRead[k + 1] - first));
  }
  delete pool;
  const double perFrameUs = static_cast<double>(elapsed) / std::max(1, target);
  // The pool's copy, then per reader the callback's copy and the gate's.
  const double copyUs = PlainCopyUs(1 + 2 * readerCount);
  state.counters["fps"] = 1e6 / perFrameUs;
  state.counters["frame_us"] = perFrameUs;
  state.counters["latency_p50_us"] = Quantile(latency, 0.5);
  state.counters["latency_p99_us"] = Quantile(latency, 0.99);
  state.counters["cycle_p50_us"] = Quantile(cycle, 0.5);
  state.counters["token_wait_p50_us"] = Quantile(tokenWait, 0.5);
  state.counters["token_wait_mean_us"] = Mean(tokenWait);
  state.counters["cycle_mean_us"] = Mean(cycle);
  // The part of a frame's cycle from B's request to A's read of the token the pool pushed for it.
  state.counters["token_wait_share"] = Mean(tokenWait) / std::max(1.0, Mean(cycle));
  state.counters["plain_copy_us"] = copyUs;
  state.counters["ratio_to_copy"] = perFrameUs / std::max(0.001, copyUs);
  // CPU of the whole process per frame, beside the plain copies' time (all CPU).
  const double cpuPerFrameUs = static_cast<double>(cpu) / std::max(1, target);
  state.counters["process_cpu_us"] = cpuPerFrameUs;
  state.counters["x_process_cpu"] = cpuPerFrameUs / std::max(0.001, copyUs);
  talk_base::ThreadManager::UnwrapCurrentThread();
}
BENCHMARK(BM_FramePoolRoad)->Arg(1)->Arg(2)->ArgName("readers")->Iterations(10)->UseRealTime();

// The same bytes copied as often as the road copies them: 3 for one reader, 5 for two.
void BM_PlainCopy(benchmark::State& state) {
  const int copies = static_cast<int>(state.range(0));
  std::vector<unsigned char> from(kFrameBytes, 1), to(kFrameBytes);
  for (auto _ : state) {
    for (int c = 0; c < copies; ++c) {
      memcpy(to.data(), from.data(), kFrameBytes);
      benchmark::DoNotOptimize(to.data());
    }
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainCopy)->Arg(3)->Arg(5)->ArgName("copies");

}  // namespace

BENCHMARK_MAIN();
