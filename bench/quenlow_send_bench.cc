// The capture server's video road at 4K H.265: the media SDK stand-in's replay back end hands
// recorded access units (key frames of a few hundred KB) to the encoder callback, which copies
// them into the frame queue; the sender writes them to a reader thread on 127.0.0.1 that strips
// the framing. Measured at 30 and 60 frames a second and as fast as frames can be handed out:
// MB/s, frames/s and the latency from the callback to the frame's last byte at the reader. The
// natural limit beside it: one thread writing the same headers and 64512-byte pieces to the same
// reader. Each figure of the road is also given as a ratio of the raw loop's.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/stream_control.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/LoopbackTcp.h"
#include "tests/support/TempRoot.h"
#include "tests/support/quenlow/QuenlowMediaSupport.h"

namespace {

// Frames a run lets go: at the source's pace, and as fast as they can be handed out.
const int kPacedFrames = 120;
const int kFastFrames = 600;

int64_t MonotonicUs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Reads |frames| framed frames from |fd|; the time each one's last byte arrived and its payload
// length.
struct Received {
  std::vector<int64_t> doneUs;
  std::vector<size_t> lengths;
  std::vector<std::string> payloads;  // kept when asked
  bool ok = true;
};

// Stops early, with ok false, at the end of the stream or after 20 s without a byte.
void ReadFrames(int fd, int frames, bool keep, Received* out) {
  for (int i = 0; i < frames; ++i) {
    std::string header;
    if (!pmtest::ReadExactly(fd, 8, &header, 20000) || header.compare(0, 4, "\xFE\xFD\xFE\xFD")) {
      out->ok = false;
      return;
    }
    const uint8_t* h = reinterpret_cast<const uint8_t*>(header.data());
    const size_t length = (size_t(h[4]) << 24) | (size_t(h[5]) << 16) | (size_t(h[6]) << 8) | h[7];
    std::string payload;
    if (!pmtest::ReadExactly(fd, length, &payload, 20000)) {
      out->ok = false;
      return;
    }
    out->doneUs.push_back(MonotonicUs());
    out->lengths.push_back(length);
    if (keep)
      out->payloads.push_back(std::move(payload));
  }
}

struct Figures {
  double mbps = 0;
  double fps = 0;
};
Figures raw;                     // the raw loop's, once measured
std::vector<std::string> units;  // the access units, as the road delivered them
std::string fixture;

bool Prepare(std::string* error) {
  if (fixture.empty())
    fixture = pmtest::MakeH265Fixture(quenlowtest::Hevc(3840, 2160, 30, 30), 30, error);
  return !fixture.empty();
}

void SetCounters(benchmark::State& state, const Figures& f) {
  state.counters["MB/s"] = f.mbps;
  state.counters["frames/s"] = f.fps;
  if (raw.mbps > 0) {
    state.counters["MB/s_ratio"] = f.mbps / raw.mbps;
    state.counters["frames/s_ratio"] = f.fps / raw.fps;
  }
}

// The road: |fps| 0 lets frames go as fast as they can be handed out.
void BM_QuenlowSendRoad(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  const int frames = fps > 0 ? kPacedFrames : kFastFrames;
  std::string error;
  if (!Prepare(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  quenlow::SetLogSink([](const std::string&) {});
  pmtest::TempRoot root;
  root.Write("/userdata/bitrate.txt", "9");
  for (auto _ : state) {
    reset_quenlow_state();
    set_server_ip("127.0.0.1");
    rkmedia_test::Reset();
    rkmedia_test::SetBackend(rkmedia_test::Backend::kReplay);
    rkmedia_test::AddReplayFixture(3840, 2160, fixture);
    rkmedia_test::SetUnitDigests(false);
    rkmedia_test::SetSource(3840, 2160, fps > 0 ? fps : 60);
    rkmedia_test::SetVideoDelivery(fps > 0 ? rkmedia_test::Delivery::kFreeRunning
                                           : rkmedia_test::Delivery::kStepped);
    pmtest::LoopbackTcpListener listener;
    SetVideoAddr(listener.port());
    sStatu = STREAMING;
    create_sendthread();
    const int fd = listener.Accept(20000);
    while (tcp_stream.conn_state != 1)
      std::this_thread::yield();
    Received got;
    std::thread reader(ReadFrames, fd, frames, units.empty(), &got);
    g_video_params.width = 3840;
    g_video_params.height = 2160;
    g_video_params.destWidth = 3840;
    g_video_params.destHeight = 2160;
    create_video_streaming();
    if (fps > 30)
      RK_MPI_VENC_SetFps(0, fps, 1, fps, 1);
    if (fps == 0)
      rkmedia_test::StepFrames(frames);
    rkmedia_test::WaitEmitted(static_cast<size_t>(frames), 60000);
    destroy_video_streaming();
    // What is queued still goes; then the sender ends and the reader sees the end.
    while (quenlowtest::QueueLength() > 0)
      std::this_thread::yield();
    release_sendthread();
    reader.join();
    quenlow::JoinAllThreads(20000);
    close(fd);
    const std::vector<rkmedia_test::EmittedUnit> emitted = rkmedia_test::EmittedUnits();
    if (got.lengths.empty()) {
      state.SkipWithError("the reader got no frame");
      break;
    }
    // Frames read are matched to the units made in order; a unit the queue dropped (a flush when
    // the sender falls behind) is skipped.
    std::vector<double> latencyMs;
    size_t bytes = 0;
    size_t u = 0;
    for (size_t i = 0; i < got.lengths.size(); ++i) {
      while (u < emitted.size() && emitted[u].size != got.lengths[i])
        ++u;
      if (u == emitted.size())
        break;
      bytes += got.lengths[i];
      latencyMs.push_back((got.doneUs[i] - emitted[u].deliveredUs) / 1000.0);
      ++u;
    }
    state.counters["dropped"] = static_cast<double>(emitted.size() - got.lengths.size());
    if (units.empty())
      units = got.payloads;
    // From the first callback to the last frame's last byte.
    const double seconds = (got.doneUs.back() - emitted[0].deliveredUs) / 1e6;
    Figures f;
    f.mbps = bytes / 1e6 / seconds;
    f.fps = got.lengths.size() / seconds;
    SetCounters(state, f);
    std::sort(latencyMs.begin(), latencyMs.end());
    state.counters["lat_p50_ms"] = latencyMs[latencyMs.size() / 2];
    state.counters["lat_p99_ms"] = latencyMs[latencyMs.size() * 99 / 100];
    state.counters["lat_max_ms"] = latencyMs.back();
  }
  rkmedia_test::Reset();
  reset_quenlow_state();
  quenlow::SetLogSink(nullptr);
}

// The natural limit: the same frames, framed the same way, from one thread to the same reader.
void BM_RawSendLoop(benchmark::State& state) {
  if (units.empty()) {
    state.SkipWithError("the road's frames are not there yet");
    return;
  }
  for (auto _ : state) {
    pmtest::LoopbackTcpListener listener;
    const int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(out, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    const int in = listener.Accept(20000);
    const int one = 1;
    setsockopt(out, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof(one));
    Received got;
    std::thread reader(ReadFrames, in, kFastFrames, false, &got);
    const int64_t start = MonotonicUs();
    size_t bytes = 0;
    for (int i = 0; i < kFastFrames; ++i) {
      const std::string& unit = units[static_cast<size_t>(i) % units.size()];
      const uint32_t n = static_cast<uint32_t>(unit.size());
      const uint8_t header[8] = {
          0xFE, 0xFD, 0xFE, 0xFD, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
      send(out, header, 8, MSG_NOSIGNAL);
      for (size_t at = 0; at < unit.size();) {
        const ssize_t sent =
            send(out, unit.data() + at, std::min<size_t>(64512, unit.size() - at), MSG_NOSIGNAL);
        if (sent <= 0)
          break;
        at += static_cast<size_t>(sent);
      }
      bytes += unit.size();
    }
    reader.join();
    const double seconds = (got.doneUs.back() - start) / 1e6;
    raw.mbps = bytes / 1e6 / seconds;
    raw.fps = kFastFrames / seconds;
    state.counters["MB/s"] = raw.mbps;
    state.counters["frames/s"] = raw.fps;
    close(out);
    close(in);
  }
}

}  // namespace

// The road once at full speed first, to collect the frames; then the raw loop; then the road
// again at each rate, with ratios.
BENCHMARK(BM_QuenlowSendRoad)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Name("QuenlowSendRoad/collect");
BENCHMARK(BM_RawSendLoop)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuenlowSendRoad)
    ->ArgName("fps")
    ->Arg(0)
    ->Arg(30)
    ->Arg(60)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
