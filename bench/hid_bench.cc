// The HID receive loop's rate and latency: mouse records written on a loopback TCP socket and
// read by the HID event processor up to the handler's call, beside a raw loop that reads the same
// 20-byte records from the same socket (poll and recv) and calls the same handler. Throughput
// sends the records in batches; latency sends one record at a time, stamped with the send time,
// and takes the time at the handler. The ratios processor / raw are printed at the end.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PMDesktop/PMHIDEventProcessor.h"
#include "base/logging.h"
#include "bench/HidRecordLoop.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "tests/support/net/socket_test_util.h"

namespace {

typedef std::chrono::steady_clock Clock;
const int kBatch = 256;
const int32_t kStopType = 99;

// Records per second and mean latency in microseconds of the last run of each kind.
double g_raw_rate = 0, g_hid_rate = 0, g_raw_latency = 0, g_hid_latency = 0;

uint64_t NowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

// A mouse record carrying its send time in its two parameters.
HIDEvent Stamped(uint64_t ns) {
  return HIDEvent{HID_EVENT_MOUSE, 0, 0, static_cast<int32_t>(ns & 0xFFFFFFFF),
                  static_cast<int32_t>(ns >> 32)};
}

// The handler both loops call: counts records and sums their latency.
class Sink : public sigslot::has_slots<> {
 public:
  void OnMouse(int, int p1, int p2) {
    const uint64_t sent =
        static_cast<uint32_t>(p1) | (static_cast<uint64_t>(static_cast<uint32_t>(p2)) << 32);
    const uint64_t now = NowNs();
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++count_;
      latency_ns_ += static_cast<double>(now - sent);
    }
    cv_.notify_one();
  }
  void WaitFor(int64_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return count_ >= n; });
  }
  double MeanLatencyUs() {
    std::lock_guard<std::mutex> lock(mu_);
    return count_ ? latency_ns_ / count_ / 1000.0 : 0;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
  double latency_ns_ = 0;
};

using hidbench::RawRead;
using hidbench::Shared;

// The reading side of one run: the raw loop or the processor, feeding |sink|.
class Reader {
 public:
  Reader(bool raw, Sink* sink) : raw_(raw) {
    if (raw_) {
      thread_ = std::thread([this, sink] {
        HIDEvent ev;
        while (RawRead(Shared().reader, &ev) && ev.type != kStopType) {
          if (ev.type == HID_EVENT_MOUSE)
            sink->OnMouse(ev.action, ev.param1, ev.param2);
        }
      });
      return;
    }
    // A stream of its own over the same socket: the processor's Stop ends the stream's waits for
    // good.
    stream_.reset(new PMLanStream(manager_.WrapSocket(dup(Shared().reader))));
    processor_.Init(false);
    processor_.SetHIDChannel(stream_.get());
    processor_.SignalMouseEvent.connect(sink, &Sink::OnMouse);
    processor_.Start();
  }
  // Called once every record sent was handled, so nothing is left in the socket.
  ~Reader() {
    if (raw_) {
      HIDEvent stop = {kStopType, 0, 0, 0, 0};
      sockettest::WriteAll(Shared().writer, &stop, sizeof(stop));
      thread_.join();
    } else {
      processor_.Stop();
    }
  }

 private:
  bool raw_;
  std::thread thread_;
  PMSocketManager manager_;
  std::unique_ptr<PMLanStream> stream_;
  PMHIDEventProcessor processor_;
};

void Throughput(benchmark::State& state, bool raw, double* rate) {
  Sink sink;
  Reader reader(raw, &sink);
  std::vector<HIDEvent> batch(kBatch);
  int64_t n = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    const uint64_t now = NowNs();
    for (HIDEvent& ev : batch)
      ev = Stamped(now);
    sockettest::WriteAll(Shared().writer, batch.data(), batch.size() * sizeof(HIDEvent));
    sink.WaitFor(n += kBatch);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.SetItemsProcessed(n);
  if (seconds > 0)
    *rate = static_cast<double>(n) / seconds;
}

void Latency(benchmark::State& state, bool raw, double* latency) {
  Sink sink;
  Reader reader(raw, &sink);
  int64_t n = 0;
  for (auto _ : state) {
    HIDEvent ev = Stamped(NowNs());
    sockettest::WriteAll(Shared().writer, &ev, sizeof(ev));
    sink.WaitFor(++n);
  }
  *latency = sink.MeanLatencyUs();
  state.counters["latency_us"] = *latency;
}

void BM_RawThroughput(benchmark::State& state) {
  Throughput(state, true, &g_raw_rate);
}
void BM_ProcessorThroughput(benchmark::State& state) {
  Throughput(state, false, &g_hid_rate);
}
void BM_RawLatency(benchmark::State& state) {
  Latency(state, true, &g_raw_latency);
}
void BM_ProcessorLatency(benchmark::State& state) {
  Latency(state, false, &g_hid_latency);
}

}  // namespace

BENCHMARK(BM_RawThroughput)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ProcessorThroughput)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RawLatency)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ProcessorLatency)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv) {
  talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_raw_rate > 0 && g_hid_rate > 0 && g_raw_latency > 0 && g_hid_latency > 0) {
    printf(
        "mouse records: raw %.0f/s, processor %.0f/s, ratio %.2f; latency socket to handler: raw "
        "%.1f us, processor %.1f us, ratio %.2f\n",
        g_raw_rate, g_hid_rate, g_hid_rate / g_raw_rate, g_raw_latency, g_hid_latency,
        g_hid_latency / g_raw_latency);
  }
  return 0;
}
