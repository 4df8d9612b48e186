// The streaming gate framing H.264-sized access units (20 KB and 200 KB) onto a loopback
// connection that a reader thread drains, beside the natural limit: a plain blocking writev of
// the same 8-byte header and payload. The gate pays a heap buffer and a copy per frame. Also
// timed: the gate in small-packet mode (1024-byte writes).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamProducer/VSStreamingGate.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMLanStream.h"
#include "common/PMPropertySheet.h"
#include "common/PMSocketManager.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/net/socket_test_util.h"

namespace {

typedef std::chrono::steady_clock Clock;

// Bytes per second and frames per second of the last run of each (kind, frame size).
struct Rate {
  double bytes = 0;
  double frames = 0;
};
// Filled by Record and read by main once every benchmark has run. Keys use the kind text, so
// "gate" and "gate small" stay apart.
std::map<std::pair<std::string, int64_t>, Rate> g_rates;

// Times from start up to now, so whatever the caller does before calling (sending, shutting down,
// joining the drain) is counted. Each frame counts its 8 header bytes too, so a 20 KB run counts
// 20480 + 8 = 20488 bytes per iteration. A rate is stored only when some time has passed, so the
// division never sees zero.
void Record(benchmark::State& state, const char* kind, Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double frames = static_cast<double>(state.iterations());
  const double bytes = frames * static_cast<double>(state.range(0) + 8);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
  if (seconds > 0)
    g_rates[std::make_pair(std::string(kind), state.range(0))] = {bytes / seconds,
                                                                  frames / seconds};
}

// Reads everything the far end gets until it ends.
class Drain {
 public:
  // The thread starts at construction and reads into a 1 MiB buffer until recv returns 0 (the
  // writer shut down) or an error. Join must be called before destruction, or the joinable
  // std::thread ends the program.
  explicit Drain(int fd)
      : thread_([fd] {
          std::vector<char> buf(1 << 20);
          while (recv(fd, buf.data(), buf.size(), 0) > 0) {
          }
        }) {}
  void Join() { thread_.join(); }

 private:
  std::thread thread_;
};

std::vector<unsigned char> AccessUnit(size_t n) {
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<unsigned char>(i * 131u);
  return bytes;
}

// The limit: header and payload in one blocking writev.
void BM_PlainWritev(benchmark::State& state) {
  const size_t frame = static_cast<size_t>(state.range(0));
  int w = -1, r = -1;
  sockettest::TcpPair(&w, &r);
  sockettest::SetNoDelay(w);
  Drain drain(r);
  std::vector<unsigned char> payload = AccessUnit(frame);
  uint8_t header[kVSFrameHeaderSize];
  uint32_t ts = 1000;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    // The timestamp grows by 40 per frame, so the first header carries 1040.
    VSPackFrameHeader({static_cast<uint32_t>(frame), ts += 40}, header);
    // The iovecs are rebuilt each frame, so shifting them after a partial write below touches
    // nothing beyond this frame.
    iovec iov[2] = {{header, sizeof(header)}, {payload.data(), frame}};
    size_t left = sizeof(header) + frame;
    int n = 2;
    iovec* v = iov;
    while (left > 0) {
      ssize_t sent = writev(w, v, n);
      if (sent <= 0) {
        state.SkipWithError("writev failed");
        break;
      }
      left -= static_cast<size_t>(sent);
      // Drops every vector the write used up, then trims the first one left. For example, if 4000
      // of 20488 bytes go out, the 8-byte header is dropped and the payload entry moves ahead by
      // 3992 bytes, leaving 16488.
      while (n > 0 && static_cast<size_t>(sent) >= v->iov_len) {
        sent -= static_cast<ssize_t>(v->iov_len);
        ++v;
        --n;
      }
      if (n > 0) {
        v->iov_base = static_cast<char*>(v->iov_base) + sent;
        v->iov_len -= static_cast<size_t>(sent);
      }
    }
  }
  // Ends the stream so the drain's recv returns 0. Without it, Join would block forever.
  shutdown(w, SHUT_WR);
  drain.Join();
  Record(state, "writev", start);
  close(w);
  close(r);
}

// The gate: OnDataReady with a VideoPackage, as the reader hands it over.
void GateFrames(benchmark::State& state, bool small, const char* kind) {
  const size_t frame = static_cast<size_t>(state.range(0));
  RERirezaBulletinBoard player;
  player.PropertySheet = new PMPropertySheet();
  PMFeatureBulletinBoard feature;
  feature.PlayerBoard = &player;
  feature.VideoWidth = 1920;
  feature.VideoHeight = 1080;
  VSBulletinBoard board;
  board.m_FeatureBoard = &feature;
  // The gate's frame size comes from this board, reached through the facility manager. It stays
  // registered until after the gate is destroyed.
  FacilityManager::GetFacilityManager()->RegisterThreadFacility(kVSBulletinBoardFacility, &board);

  int w = -1, r = -1;
  sockettest::TcpPair(&w, &r);
  sockettest::SetNoDelay(w);
  PMSocketManager manager;
  PMLanStream stream(new PMSocket(&manager, w));
  pmtest::MapStreamHub hub;
  // The gate finds its socket through the hub under video channel 0, which matches
  // package.channel.
  hub.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, &stream);
  Drain drain(r);
  {
    VSStreamingGate gate;
    gate.Init(true, true);
    gate.AddStreamHub(&hub);
    // Passing true selects small-packet mode for BM_GateSmallPackets.
    gate.OnOverAliveResponseThreshold(small);
    std::vector<unsigned char> payload = AccessUnit(frame);
    VideoPackage package;
    package.channel = 0;
    package.length = static_cast<uint32_t>(frame);
    package.data = payload.data();
    package.keyFrame = 0;
    package.timestamp = 1000;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
      package.timestamp += 40;
      gate.OnDataReady(VS_MEDIA_VIDEO, &package);
    }
    // The gate reports that it gave up only through this flag, checked once after the loop.
    if (gate.IsExiting())
      state.SkipWithError("the gate gave up");
    // Shuts the write side through the stream's own socket, so the drain ends and Record's time
    // covers every byte read at the far end.
    stream.GetSocket()->Shutdown(SHUT_WR);
    drain.Join();
    Record(state, kind, start);
  }
  close(r);
  FacilityManager::GetFacilityManager()->UnregisterThreadFacility(kVSBulletinBoardFacility);
}

void BM_GateFrames(benchmark::State& state) {
  GateFrames(state, false, "gate");
}

void BM_GateSmallPackets(benchmark::State& state) {
  GateFrames(state, true, "gate small");
}

}  // namespace

// The frame sizes are 20480 and 204800 bytes. Real time is used because the reading happens on the
// drain's thread.
BENCHMARK(BM_PlainWritev)->Arg(20 << 10)->Arg(200 << 10)->UseRealTime();
BENCHMARK(BM_GateFrames)->Arg(20 << 10)->Arg(200 << 10)->UseRealTime();
BENCHMARK(BM_GateSmallPackets)->Arg(20 << 10)->Arg(200 << 10)->UseRealTime();

// Benchmarks are registered by hand here, rather than through BENCHMARK_MAIN, so the ratio summary
// can be printed after all runs.
int main(int argc, char** argv) {
  // The drains end on the end of the stream, which the stream may log as an error.
  talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // operator[] gives a zero Rate for any pair that did not run, for example when it was filtered
  // out. The > 0 checks below then skip it.
  auto rate = [](const char* kind, int64_t frame) {
    return g_rates[std::make_pair(std::string(kind), frame)];
  };
  for (int64_t frame : {int64_t(20) << 10, int64_t(200) << 10}) {
    const Rate plain = rate("writev", frame);
    if (plain.bytes <= 0)
      continue;
    const Rate ours = rate("gate", frame);
    if (ours.bytes > 0) {
      // Both sides send the same bytes per frame, so the byte ratio equals the frame ratio. 0.80
      // means the gate reaches 80% of writev.
      printf(
          "%4lld KB frames: writev %8.1f MB/s %8.0f frames/s, gate %8.1f MB/s %8.0f frames/s, "
          "ratio %.2f\n",
          static_cast<long long>(frame >> 10), plain.bytes / 1e6, plain.frames, ours.bytes / 1e6,
          ours.frames, ours.bytes / plain.bytes);
    }
  }
  for (int64_t frame : {int64_t(20) << 10, int64_t(200) << 10}) {
    const Rate plain = rate("writev", frame);
    const Rate small = rate("gate small", frame);
    if (plain.bytes > 0 && small.bytes > 0) {
      printf("%4lld KB frames: small-packet gate %8.1f MB/s %8.0f frames/s, ratio %.2f\n",
             static_cast<long long>(frame >> 10), small.bytes / 1e6, small.frames,
             small.bytes / plain.bytes);
    }
  }
  return 0;
}
