// The media road from the capture doubles to the frame render, without encoding in the loop: the
// media SDK stand-in's replay back end hands recorded 1280x720 access units to the producer,
// whose gate writes them on video channel 0 between two LAN stream hubs; the consumer's receiver
// reads them, answers each with a pace word, and its packet render hands them to the native frame
// render. Per frame, from the stand-in's delivery (CLOCK_MONOTONIC microseconds, by frame
// index): latency to the return of the gate's write and to the RenderFrame call, p50, p99 and
// max, at 30 and 60 frames/s and as fast as frames go; frames/s and payload Mbit/s; CPU per frame
// of the producer's reader, the consumer's receiver and the packet render's worker
// (CLOCK_THREAD_CPUTIME_ID) and of the process (getrusage).
//
// Beside it the baseline, measured the same way: two plain threads move the same 8-byte headers
// and access units over loopback TCP with writev, the receiver answering each frame with one
// 4-byte word before the next is sent. Every figure is the median of five runs of each, and is
// also given as a ratio to the baseline's. The road with its source paused is measured too: the
// share of one core the whole process takes while no frame comes. The live encoder (libx264
// behind the stand-in) is measured on a line of its own.
//
// MEDIA_ROAD_SOAK_SECONDS=n runs the road (video and tone) for n seconds and reports the growth
// of resident memory (make bench sets 600). MEDIA_ROAD_CALLGRIND=road|baseline moves
// MEDIA_ROAD_FRAMES frames (300) once with callgrind's collection switched on around the frames
// only, for a repeatable instruction count per frame:
//   MEDIA_ROAD_CALLGRIND=road valgrind --tool=callgrind --collect-atstart=no
//     --callgrind-out-file=road.cg build/bench/bench/media_road_bench     (one line)
//   callgrind_annotate road.cg | head   (instructions / frames)
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"
#include "base/logging.h"
#include "bench/BenchSamples.h"
#include "common/PMSignalThread.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/PMVideoStream/MediaRoad/MediaRoad.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/videostream/TestReceiver.h"

namespace {

const int kWidth = 1280;
const int kHeight = 720;
const int kWaitMs = 120000;
// Frames left out of the figures while the road settles.
const int kWarmUp = 10;

int64_t ThreadCpuNs(pthread_t thread) {
  clockid_t clock;
  timespec ts = {0, 0};
  if (pthread_getcpuclockid(thread, &clock) == 0)
    clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t ProcessCpuNs() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (static_cast<int64_t>(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000000000 +
         (static_cast<int64_t>(u.ru_utime.tv_usec) + u.ru_stime.tv_usec) * 1000;
}

struct Latency {
  double p50 = 0, p99 = 0, max = 0;
  explicit Latency(const std::vector<double>& v = {})
      : p50(benchutil::Quantile(v, 0.5)),
        p99(benchutil::Quantile(v, 0.99)),
        max(benchutil::Quantile(v, 1.0)) {}
};

struct Figures {
  Latency written;   // to the return of the write
  Latency rendered;  // to the frame's arrival at the far end
  double fps = 0, mbps = 0;
  double senderCpuUs = 0;    // the producer's reader / the baseline's sender
  double receiverCpuUs = 0;  // the consumer's receiver / the baseline's receiver
  double renderCpuUs = 0;    // the packet render's worker (none in the baseline)
  double processCpuUs = 0;
  double encoderCpuUs = 0;  // the stand-in's output thread (the live encoder's work)
};

// Hears the reader's frames once the gate has written them (connected after the gate).
struct GateWrites : public sigslot::has_slots<> {
  std::mutex mu;
  std::vector<int64_t> us;
  void OnData(int, void*) {
    std::lock_guard<std::mutex> lock(mu);
    us.push_back(mediaroad::MonotonicUs());
  }
};

pthread_t WorkerOf(void* stage) {
  PMSignalThread* thread = static_cast<PMSignalThread*>(stage);
  return thread->worker()->GetPThread();
}

// The access-unit sizes of the last road run, for the baseline.
std::vector<uint32_t> g_sizes;

// Ends |road|'s session as a session ends: the receiver's channels close under its reader,
// which logs the failed read at the error level at every end. Nothing is measured there, and
// the line read as a failure of the next run's set-up: the console is quiet meanwhile.
void EndSessionQuietly(mediaroad::MediaRoad* road) {
  const int level = talk_base::LogMessage::GetLogToDebug();
  talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
  road->EndSession();
  talk_base::LogMessage::LogToDebug(level);
}

// The road at |fps| (0: stepped, as fast as frames go) over |backend| for |frames| frames.
bool RunRoad(int fps, int frames, rkmedia_test::Backend backend, Figures* f, std::string* error) {
  mediaroad::RoadSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.fps = fps > 0 ? fps : 30;
  settings.gop = 30;
  settings.backend = backend;
  // The renders write no files: the baseline's receiver keeps nothing either.
  settings.files = false;
  gatetest::TempDir dir;
  mediaroad::MediaRoad road(settings);
  if (!road.Start(dir.path(), error))
    return false;
  GateWrites writes;
  VSVideoReader* reader =
      static_cast<VSVideoReader*>(road.producer()->GetComponent("PM_VSP_VSVideoReader_Name"));
  reader->SignalDataReady.connect(&writes, &GateWrites::OnData);
  // The reader builds the capture road on its own thread; frames let go before it paces them
  // would leave at once and overrun its ring.
  if (!rkmedia_test::WaitFlowControlled(kWaitMs)) {
    *error = "the capture road did not come up";
    return false;
  }
  if (fps > 0)
    rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kFreeRunning);
  else
    rkmedia_test::StepFrames(kWarmUp);
  road.frameRender()->WaitCalls(kWarmUp, kWaitMs);
  // Every stage's thread runs once the first frames are through.
  const pthread_t readerThread = WorkerOf(dynamic_cast<PMSignalThread*>(reader));
  const pthread_t receiverThread =
      WorkerOf(dynamic_cast<PMSignalThread*>(road.consumer()->GetVideoReceiver()));
  const pthread_t renderThread =
      WorkerOf(dynamic_cast<PMSignalThread*>(road.consumer()->GetVideoRender()));
  const int64_t encoder0 = rkmedia_test::VideoThreadCpuNs();
  const int64_t reader0 = ThreadCpuNs(readerThread), receiver0 = ThreadCpuNs(receiverThread),
                render0 = ThreadCpuNs(renderThread), process0 = ProcessCpuNs();
  const int64_t t0 = mediaroad::MonotonicUs();
  CALLGRIND_TOGGLE_COLLECT;
  if (fps == 0)
    rkmedia_test::StepFrames(frames);
  const bool all = road.frameRender()->WaitCalls(kWarmUp + frames, kWaitMs);
  CALLGRIND_TOGGLE_COLLECT;
  const int64_t t1 = mediaroad::MonotonicUs();
  const int64_t reader1 = ThreadCpuNs(readerThread), receiver1 = ThreadCpuNs(receiverThread),
                render1 = ThreadCpuNs(renderThread), process1 = ProcessCpuNs();
  const int64_t encoder1 = rkmedia_test::VideoThreadCpuNs();
  EndSessionQuietly(&road);
  if (!all) {
    *error = "the frames did not all arrive";
    return false;
  }

  const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
  const std::vector<native_render::RenderCall> calls = road.frameRender()->Calls();
  std::vector<double> written, rendered;
  double bytes = 0;
  g_sizes.clear();
  {
    std::lock_guard<std::mutex> lock(writes.mu);
    for (size_t i = kWarmUp; i < units.size() && i < calls.size() && i < writes.us.size() &&
                             i < static_cast<size_t>(kWarmUp + frames);
         ++i) {
      written.push_back(static_cast<double>(writes.us[i] - units[i].deliveredUs));
      rendered.push_back(static_cast<double>(calls[i].monotonicUs - units[i].deliveredUs));
      bytes += units[i].size;
      g_sizes.push_back(units[i].size);
    }
  }
  f->written = Latency(written);
  f->rendered = Latency(rendered);
  const double seconds = static_cast<double>(std::max<int64_t>(1, t1 - t0)) / 1e6;
  f->fps = frames / seconds;
  f->mbps = bytes * 8 / seconds / 1e6;
  f->senderCpuUs = (reader1 - reader0) / 1000.0 / frames;
  f->receiverCpuUs = (receiver1 - receiver0) / 1000.0 / frames;
  f->renderCpuUs = (render1 - render0) / 1000.0 / frames;
  f->processCpuUs = (process1 - process0) / 1000.0 / frames;
  f->encoderCpuUs = (encoder1 - encoder0) / 1000.0 / frames;
  rkmedia_test::Reset();
  return true;
}

// Five runs of each, and the median of every figure.
const int kRuns = 5;

Figures Median(const std::vector<Figures>& runs) {
  auto median = [&](double Figures::*field) {
    std::vector<double> v;
    for (const Figures& f : runs)
      v.push_back(f.*field);
    return benchutil::Quantile(v, 0.5);
  };
  auto latency = [&](Latency Figures::*which, double Latency::*field) {
    std::vector<double> v;
    for (const Figures& f : runs)
      v.push_back(f.*which.*field);
    return benchutil::Quantile(v, 0.5);
  };
  Figures m;
  for (Latency Figures::*which : {&Figures::written, &Figures::rendered}) {
    (m.*which).p50 = latency(which, &Latency::p50);
    (m.*which).p99 = latency(which, &Latency::p99);
    (m.*which).max = latency(which, &Latency::max);
  }
  for (double Figures::*field :
       {&Figures::fps, &Figures::mbps, &Figures::senderCpuUs, &Figures::receiverCpuUs,
        &Figures::renderCpuUs, &Figures::processCpuUs, &Figures::encoderCpuUs})
    m.*field = median(field);
  return m;
}

// The baseline: |sizes| frames at |fps| (0: as fast as they go), each an 8-byte header and its
// payload in one writev, answered with one 4-byte word before the next.
Figures RunBaseline(int fps, const std::vector<uint32_t>& sizes) {
  Figures f;
  int a = -1, b = -1;
  sockettest::TcpPair(&a, &b);
  sockettest::SetNoDelay(a);
  sockettest::SetNoDelay(b);
  const size_t frames = sizes.size();
  std::vector<int64_t> delivered(frames), written(frames), arrived(frames);
  std::atomic<int64_t> receiverCpu{0};
  std::thread receiver([&] {
    timespec c0, c1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    std::vector<char> payload;
    uint8_t header[8], word[4];
    VSWriteLE32(0x66180000, word);
    for (size_t i = 0; i < frames; ++i) {
      if (sockettest::ReadAll(b, header, 8) != 8)
        break;
      const uint32_t length = VSReadLE32(header);
      payload.resize(length);
      if (sockettest::ReadAll(b, payload.data(), length) != length)
        break;
      arrived[i] = mediaroad::MonotonicUs();
      sockettest::WriteAll(b, word, 4);
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    receiverCpu = (c1.tv_sec - c0.tv_sec) * 1000000000LL + (c1.tv_nsec - c0.tv_nsec);
  });
  std::vector<char> payload(*std::max_element(sizes.begin(), sizes.end()), 0x5A);
  uint8_t header[8], word[4];
  timespec c0, c1;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
  const int64_t process0 = ProcessCpuNs();
  const int64_t t0 = mediaroad::MonotonicUs();
  double bytes = 0;
  CALLGRIND_TOGGLE_COLLECT;
  for (size_t i = 0; i < frames; ++i) {
    if (fps > 0) {
      const int64_t due = t0 + static_cast<int64_t>(i) * 1000000 / fps;
      const int64_t now = mediaroad::MonotonicUs();
      if (due > now)
        std::this_thread::sleep_for(std::chrono::microseconds(due - now));
    }
    delivered[i] = mediaroad::MonotonicUs();
    VSWriteLE32(sizes[i], header);
    VSWriteLE32(static_cast<uint32_t>(i), header + 4);
    iovec parts[2] = {{header, 8}, {payload.data(), sizes[i]}};
    sockettest::WritevAll(a, parts, 2);
    written[i] = mediaroad::MonotonicUs();
    bytes += sizes[i];
    sockettest::ReadAll(a, word, 4);
  }
  CALLGRIND_TOGGLE_COLLECT;
  const int64_t t1 = mediaroad::MonotonicUs();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
  receiver.join();
  const int64_t process1 = ProcessCpuNs();
  close(a);
  close(b);
  std::vector<double> w, r;
  for (size_t i = 0; i < frames; ++i) {
    w.push_back(static_cast<double>(written[i] - delivered[i]));
    r.push_back(static_cast<double>(arrived[i] - delivered[i]));
  }
  f.written = Latency(w);
  f.rendered = Latency(r);
  const double seconds = static_cast<double>(std::max<int64_t>(1, t1 - t0)) / 1e6;
  f.fps = frames / seconds;
  f.mbps = bytes * 8 / seconds / 1e6;
  f.senderCpuUs = ((c1.tv_sec - c0.tv_sec) * 1e9 + (c1.tv_nsec - c0.tv_nsec)) / 1000.0 / frames;
  f.receiverCpuUs = receiverCpu.load() / 1000.0 / frames;
  f.processCpuUs = (process1 - process0) / 1000.0 / frames;
  return f;
}

double Ratio(double ours, double base) {
  return base > 0 ? ours / base : 0;
}

void Report(benchmark::State& state, const Figures& ours, const Figures* base) {
  state.counters["write_p50_us"] = ours.written.p50;
  state.counters["write_p99_us"] = ours.written.p99;
  state.counters["write_max_us"] = ours.written.max;
  state.counters["render_p50_us"] = ours.rendered.p50;
  state.counters["render_p99_us"] = ours.rendered.p99;
  state.counters["render_max_us"] = ours.rendered.max;
  state.counters["fps"] = ours.fps;
  state.counters["Mbit_s"] = ours.mbps;
  state.counters["reader_cpu_us"] = ours.senderCpuUs;
  state.counters["receiver_cpu_us"] = ours.receiverCpuUs;
  state.counters["render_cpu_us"] = ours.renderCpuUs;
  state.counters["process_cpu_us"] = ours.processCpuUs;
  if (!base)
    return;
  state.counters["base_render_p50_us"] = base->rendered.p50;
  state.counters["base_process_cpu_us"] = base->processCpuUs;
  state.counters["base_fps"] = base->fps;
  // The goal: at most 1 ms above the baseline's arrival.
  state.counters["render_p50_above_base_us"] = ours.rendered.p50 - base->rendered.p50;
  state.counters["x_write_p50"] = Ratio(ours.written.p50, base->written.p50);
  state.counters["x_write_p99"] = Ratio(ours.written.p99, base->written.p99);
  state.counters["x_render_p50"] = Ratio(ours.rendered.p50, base->rendered.p50);
  state.counters["x_render_p99"] = Ratio(ours.rendered.p99, base->rendered.p99);
  state.counters["x_fps"] = Ratio(ours.fps, base->fps);
  state.counters["x_thread_cpu"] = Ratio(ours.senderCpuUs + ours.receiverCpuUs + ours.renderCpuUs,
                                         base->senderCpuUs + base->receiverCpuUs);
  state.counters["x_process_cpu"] = Ratio(ours.processCpuUs, base->processCpuUs);
}

// Argument: frames per second, 0 for as fast as frames go. Each baseline run follows a road run
// with that run's access-unit sizes; the medians of five of each are reported.
void BM_MediaRoad(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  const int frames = fps == 0 ? 600 : fps * 5;
  std::vector<Figures> ours, base;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      Figures f;
      std::string error;
      if (!RunRoad(fps, frames, rkmedia_test::Backend::kReplay, &f, &error)) {
        state.SkipWithError(error.c_str());
        return;
      }
      ours.push_back(f);
      base.push_back(RunBaseline(fps, g_sizes));
    }
  }
  const Figures baseMedian = Median(base);
  Report(state, Median(ours), &baseMedian);
}
BENCHMARK(BM_MediaRoad)->Arg(30)->Arg(60)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Baseline(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  std::vector<Figures> base;
  for (auto _ : state) {
    std::vector<uint32_t> sizes = g_sizes;
    sizes.resize(fps == 0 ? 600 : fps * 5, 20000);
    for (int run = 0; run < kRuns; ++run)
      base.push_back(RunBaseline(fps, sizes));
  }
  Report(state, Median(base), nullptr);
}
BENCHMARK(BM_Baseline)->Arg(30)->Arg(60)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

// The live encoder on its own: the same road with libx264 behind the stand-in, as fast as it
// encodes; the encoder thread's CPU per frame beside the road's.
void BM_MediaRoadLiveEncoder(benchmark::State& state) {
  if (!rkmedia_test::HaveEncodeBackend()) {
    state.SkipWithError("no encode back end in this build");
    return;
  }
  Figures ours;
  const int frames = 300;
  for (auto _ : state) {
    std::string error;
    if (!RunRoad(0, frames, rkmedia_test::Backend::kEncode, &ours, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  Report(state, ours, nullptr);
  state.counters["encoder_cpu_us"] = ours.encoderCpuUs;
}
BENCHMARK(BM_MediaRoadLiveEncoder)->Iterations(1)->Unit(benchmark::kSecond);

// The road at 30 frames/s whose source pauses after a second of frames: the share of one core
// (percent) the whole process takes while no frame and no audio comes, the median of five
// one-second windows.
void BM_MediaRoadPaused(benchmark::State& state) {
  mediaroad::RoadSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.backend = rkmedia_test::Backend::kReplay;
  settings.files = false;
  std::vector<double> percent;
  for (auto _ : state) {
    gatetest::TempDir dir;
    mediaroad::MediaRoad road(settings);
    std::string error;
    if (!road.Start(dir.path(), &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    int frames = 0, buffers = 0;
    if (!road.Play(30, &frames, &buffers)) {
      state.SkipWithError("the capture road did not come up");
      return;
    }
    road.frameRender()->WaitCalls(30, kWaitMs);
    for (int window = 0; window < kRuns; ++window) {
      const int64_t cpu0 = ProcessCpuNs(), t0 = mediaroad::MonotonicUs();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const int64_t cpu1 = ProcessCpuNs(), t1 = mediaroad::MonotonicUs();
      percent.push_back(static_cast<double>(cpu1 - cpu0) / 1000.0 /
                        static_cast<double>(std::max<int64_t>(1, t1 - t0)) * 100.0);
    }
    EndSessionQuietly(&road);
  }
  rkmedia_test::Reset();
  state.counters["paused_core_percent"] = benchutil::Quantile(percent, 0.5);
  state.counters["paused_core_percent_max"] = benchutil::Quantile(percent, 1.0);
}
BENCHMARK(BM_MediaRoadPaused)->Iterations(1)->Unit(benchmark::kSecond);

long ResidentKb() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The road with video at 60 frames/s and the tone for MEDIA_ROAD_SOAK_SECONDS seconds, in
// 10-second spans: resident memory after the first span and at the end.
void BM_MediaRoadSoak(benchmark::State& state) {
  const char* env = getenv("MEDIA_ROAD_SOAK_SECONDS");
  const int seconds = env ? atoi(env) : 0;
  if (seconds <= 0) {
    state.SkipWithError("MEDIA_ROAD_SOAK_SECONDS not set");
    return;
  }
  long first = 0, last = 0, peak = 0, records = 0, firstRecords = 0;
  int frames = 0, buffers = 0;
  for (auto _ : state) {
    mediaroad::RoadSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.fps = 60;
    settings.gop = 60;
    settings.backend = rkmedia_test::Backend::kReplay;
    settings.files = false;
    gatetest::TempDir dir;
    std::string error;
    {
      mediaroad::MediaRoad road(settings);
      if (!road.Start(dir.path(), &error)) {
        state.SkipWithError(error.c_str());
        return;
      }
      for (int span = 0; span * 10 < seconds; ++span) {
        if (!road.Play(600, &frames, &buffers)) {
          state.SkipWithError("the capture road did not come up");
          return;
        }
        // The stand-ins keep a record of every frame: the stand-in's is emptied, the frame
        // render's (which cannot be) is counted out of the growth.
        rkmedia_test::ClearEmitted();
        records = static_cast<long>(road.frameRender()->Calls().capacity() *
                                    sizeof(native_render::RenderCall) / 1024);
        last = ResidentKb();
        if (span == 0) {
          first = last;
          firstRecords = records;
        }
        peak = std::max(peak, last);
      }
      EndSessionQuietly(&road);
    }
    rkmedia_test::Reset();
  }
  state.counters["rss_first_kb"] = static_cast<double>(first);
  state.counters["rss_last_kb"] = static_cast<double>(last);
  state.counters["rss_peak_kb"] = static_cast<double>(peak);
  state.counters["rss_growth_kb"] = static_cast<double>(last - first);
  state.counters["records_growth_kb"] = static_cast<double>(records - firstRecords);
  state.counters["rss_growth_net_kb"] =
      static_cast<double>(last - first - (records - firstRecords));
  state.counters["frames"] = frames;
}
BENCHMARK(BM_MediaRoadSoak)->Iterations(1)->Unit(benchmark::kSecond);

// One run for callgrind: |what| "road" or "baseline".
int RunForCallgrind(const std::string& what) {
  const char* env = getenv("MEDIA_ROAD_FRAMES");
  const int frames = env ? std::max(1, atoi(env)) : 300;
  Figures f;
  std::string error;
  if (what == "road") {
    if (!RunRoad(0, frames, rkmedia_test::Backend::kReplay, &f, &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  } else {
    f = RunBaseline(0, std::vector<uint32_t>(frames, 20000));
  }
  printf("%s: %d frames collected\n", what.c_str(), frames);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR);
  if (const char* what = getenv("MEDIA_ROAD_CALLGRIND"))
    return RunForCallgrind(what);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
