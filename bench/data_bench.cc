// Data packets in acknowledgement mode (peer version 2.0) over loopback between two data
// services: the acknowledgement latency of one packet at a time, and packets per second with
// many in flight. Beside each, the natural limit: raw TCP request-response of the same sizes
// (a 10-byte header plus the body out, a 10-byte acknowledgement back) with plain blocking
// calls and a peer thread. Every figure comes with the median, p99 and maximum time of one
// iteration (p50_us, p99_us, max_us); on a shared machine compare medians.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/DataService.h"
#include "base/logging.h"
#include "bench/BenchSamples.h"
#include "tests/support/rerireza/DataTestSupport.h"

namespace {

const int kWaitMs = 20000;
const int kInFlight = 32;  // packets sent before the completions are awaited

// Counts the events of one kind; any thread.
class Counter : public PMDataHandler {
 public:
  explicit Counter(unsigned int event) : event_(event) {}
  void OnDataEvent(void*,
                   unsigned int,
                   unsigned int event,
                   unsigned char*,
                   unsigned int,
                   talk_base::StreamResult) override {
    if (event != event_) {
      failed = true;
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Only the event the waiter waits for wakes it: a wake-up per completion would charge the
    // benchmark's own thread switches to the figure of a batch.
    if (++count_ >= target_)
      cv_.notify_all();
  }
  bool WaitFor(uint64_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    target_ = n;
    return cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return count_ >= n; });
  }
  std::atomic<bool> failed{false};

 private:
  const unsigned int event_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
  uint64_t target_ = 0;
};

using benchutil::Samples;

// Two bound stacks, a sending to b in ack mode.
struct Pair {
  Pair() : done(PMDATA_EVENT_COMPLETE), arrived(PMDATA_EVENT_RECEIVED) {
    // Both directions without Nagle's delay, as for the raw loop.
    int a_out, b_in, b_out, a_in;
    sockettest::TcpPair(&a_out, &b_in);
    sockettest::TcpPair(&b_out, &a_in);
    for (int fd : {a_out, b_in, b_out, a_in})
      sockettest::SetNoDelay(fd);
    a.Connect(a_out, a_in, 2, 0);
    b.Connect(b_out, b_in, 2, 0);
    ok = a.Bind() && b.Bind();
    a.Start();
    b.Start();
    ticket = b.service_.RegisterDataReceiver(0, &arrived);
    admission = a.service_.GetTransportAdmission(ticket, &done, 0);
    ok = ok && ticket != 0 && admission != 0;
  }
  ~Pair() {
    a.StopEvents();
    b.StopEvents();
  }
  Counter done, arrived;  // outlive the stacks
  datatest::Stack a, b;
  unsigned int ticket = 0, admission = 0;
  bool ok = false;
};

// Rounds of |burst| packets, each timed until the last of its acknowledgements came back.
void DataRounds(benchmark::State& state, int burst) {
  Pair p;
  std::vector<unsigned char> body(static_cast<size_t>(state.range(0)), 0x5a);
  uint64_t sent = 0;
  Samples samples;
  for (auto _ : state) {
    samples.Start();
    bool ok = p.ok;
    for (int i = 0; i < burst && ok; ++i) {
      ok =
          p.a.service_.SendData(p.admission, body.data(), static_cast<unsigned int>(body.size())) ==
          static_cast<int>(body.size());
      if (ok)
        ++sent;
    }
    if (!ok || !p.done.WaitFor(sent)) {
      state.SkipWithError("send or acknowledgement failed");
      break;
    }
    samples.Stop();
  }
  samples.Report(state);
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  state.SetBytesProcessed(static_cast<int64_t>(sent * body.size()));
}

void BM_DataAckLatency(benchmark::State& state) {
  DataRounds(state, 1);
}

void BM_DataAckPipelined(benchmark::State& state) {
  DataRounds(state, kInFlight);
}

// The peer of the raw loop: reads header and body, answers each with 10 bytes.
struct RawEcho {
  explicit RawEcho(size_t body) : size(body) {
    sockettest::TcpPair(&client, &server);
    sockettest::SetNoDelay(client);
    sockettest::SetNoDelay(server);
    peer = std::thread([this] {
      std::vector<char> in(size + 10);
      char ack[10] = {0, 17, 0, 0, 0, 4, 0, 1, 0, 0};
      while (sockettest::ReadAll(server, in.data(), in.size()) == in.size()) {
        if (!sockettest::WriteAll(server, ack, sizeof(ack)))
          break;
      }
    });
  }
  ~RawEcho() {
    shutdown(client, SHUT_RDWR);
    peer.join();
    close(client);
    close(server);
  }
  size_t size;
  int client = -1, server = -1;
  std::thread peer;
};

// The same rounds on the raw loop: all writes first, then all acknowledgements; the peer reads
// while the writes go on.
void RawRounds(benchmark::State& state, int burst) {
  const size_t size = static_cast<size_t>(state.range(0));
  RawEcho echo(size);
  std::vector<char> out(size + 10, 0x5a);
  std::vector<char> acks(10 * static_cast<size_t>(burst));
  uint64_t n = 0;
  Samples samples;
  for (auto _ : state) {
    samples.Start();
    bool ok = true;
    for (int i = 0; i < burst && ok; ++i)
      ok = sockettest::WriteAll(echo.client, out.data(), out.size());
    if (!ok || sockettest::ReadAll(echo.client, acks.data(), acks.size()) != acks.size()) {
      state.SkipWithError("raw loop failed");
      break;
    }
    n += static_cast<uint64_t>(burst);
    samples.Stop();
  }
  samples.Report(state);
  state.SetItemsProcessed(static_cast<int64_t>(n));
  state.SetBytesProcessed(static_cast<int64_t>(n * size));
}

void BM_RawTcpLatency(benchmark::State& state) {
  RawRounds(state, 1);
}

void BM_RawTcpPipelined(benchmark::State& state) {
  RawRounds(state, kInFlight);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t s : {16, 1024, 16384, 65531})
    b->Arg(s);
  b->UseRealTime();
}

BENCHMARK(BM_DataAckLatency)->Apply(Sizes);
BENCHMARK(BM_RawTcpLatency)->Apply(Sizes);
BENCHMARK(BM_DataAckPipelined)->Apply(Sizes);
BENCHMARK(BM_RawTcpPipelined)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
