// Socket stream throughput against a plain blocking-socket loop moving the
// same bytes over loopback, and the latency from Post to OnMessage on a
// thread that waits in a socket manager.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/event.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "tests/support/net/socket_test_util.h"

namespace {

typedef std::chrono::steady_clock Clock;

// Bytes per second of the last run of each (kind, frame size).
std::map<std::pair<std::string, int64_t>, double> g_rates;

void Record(benchmark::State& state, const char* kind, Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double bytes =
      static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  if (seconds > 0)
    g_rates[std::make_pair(std::string(kind), state.range(0))] = bytes / seconds;
}

// The plain loop: blocking send and recv of whole frames.
void BM_PlainSocketLoop(benchmark::State& state) {
  const size_t frame = static_cast<size_t>(state.range(0));
  int w = -1, r = -1;
  sockettest::TcpPair(&w, &r);
  std::thread reader([&] {
    std::vector<char> buf(frame);
    while (sockettest::ReadAll(r, buf.data(), frame) == frame) {
    }
  });
  std::vector<char> data(frame, 'p');
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    if (!sockettest::WriteAll(w, data.data(), frame))
      state.SkipWithError("write failed");
  }
  shutdown(w, SHUT_WR);
  reader.join();  // every byte was read
  Record(state, "plain", start);
  close(w);
  close(r);
}

// The same frames through SyncWriteAll and SyncReadAll of two streams.
void BM_LanStreamSyncAll(benchmark::State& state) {
  const size_t frame = static_cast<size_t>(state.range(0));
  int w = -1, r = -1;
  sockettest::TcpPair(&w, &r);
  PMSocketManager manager;
  PMLanStream writer(new PMSocket(&manager, w));
  PMLanStream reader_stream(new PMSocket(&manager, r));
  std::thread reader([&] {
    std::vector<char> buf(frame);
    while (reader_stream.SyncReadAll(buf.data(), frame, NULL, NULL, 3, 20, 0) ==
           talk_base::SR_SUCCESS) {
    }
  });
  std::vector<char> data(frame, 's');
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    if (writer.SyncWriteAll(data.data(), frame, NULL, NULL) != talk_base::SR_SUCCESS)
      state.SkipWithError("write failed");
  }
  writer.GetSocket()->Shutdown(SHUT_WR);
  reader.join();
  Record(state, "stream", start);
}

// Post on the benchmark thread, OnMessage on a thread whose socket server is
// a PMSocketManager: the wake-up goes through the manager's pipe and select.
void BM_PostToOnMessageLatency(benchmark::State& state) {
  PMSocketManager manager;
  talk_base::Thread thread(&manager);
  struct Handler : public talk_base::MessageHandler {
    talk_base::Event done{false, false};
    Clock::time_point at;
    void OnMessage(talk_base::Message*) override {
      at = Clock::now();
      done.Set();
    }
  } handler;
  thread.Start();
  for (auto _ : state) {
    const Clock::time_point posted = Clock::now();
    thread.Post(&handler);
    handler.done.Wait(-1);
    state.SetIterationTime(std::chrono::duration<double>(handler.at - posted).count());
  }
  thread.Stop();
}

}  // namespace

BENCHMARK(BM_PlainSocketLoop)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_LanStreamSyncAll)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_PostToOnMessageLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // The readers end on the end of the stream, which the stream logs as an error.
  talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int64_t frame : {int64_t(64) << 10, int64_t(1) << 20}) {
    const double plain = g_rates[std::make_pair(std::string("plain"), frame)];
    const double stream = g_rates[std::make_pair(std::string("stream"), frame)];
    if (plain > 0 && stream > 0) {
      printf("frame %7lld B: plain %8.1f MB/s, PMLanStream %8.1f MB/s, ratio %.2f\n",
             static_cast<long long>(frame), plain / 1e6, stream / 1e6, stream / plain);
    }
  }
  return 0;
}
