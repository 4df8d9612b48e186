// The transport-stream demultiplexer's throughput: a 10-second 1280x720 H.264 and AAC transport
// stream made by ffmpeg, fed to DemuxClass in 64 KiB chunks with a slot that takes every record,
// beside ffmpeg's own command line demuxing the same file (`ffmpeg -v error -i f.ts -c copy -f
// null -`), timed in this program. Both sides are measured in CPU time (ours the process's,
// ffmpeg's its child process's), which a loaded machine disturbs least; ffmpeg's figure includes
// its start-up, so a run of a short cut of the file is taken off it. Both MB/s figures and the
// ratio are printed at the end.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/DemuxClass.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "base/logging.h"

namespace {

double g_ours = 0;
double g_ffmpeg = 0;

bool Run(const std::string& command) {
  return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The stream file, made once per run in the temporary folder; empty when ffmpeg is missing.
const std::string& StreamFile() {
  static std::string path;
  if (!path.empty())
    return path;
  const char* tmp = getenv("TMPDIR");
  const std::string dir = tmp && *tmp ? tmp : "/tmp";
  const std::string file = dir + "/ts_demux_bench_" + std::to_string(getpid()) + ".ts";
  const std::string cut = file + ".short.ts";
  if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i "
           "sine=frequency=1000:sample_rate=48000 -t 10 -map 0:v -map 1:a -c:v libx264 -preset "
           "veryfast -b:v 6M -pix_fmt yuv420p -c:a aac -ac 2 -f mpegts " +
           file) ||
      !Run("ffmpeg -nostdin -v error -y -i " + file + " -t 0.2 -c copy -f mpegts " + cut))
    return path;
  path = file;
  return path;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double ChildrenCpu() {
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ProcessCpu() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// CPU seconds of the command's process.
double TimeCommand(const std::string& command) {
  const double before = ChildrenCpu();
  if (!Run(command))
    return -1;
  return ChildrenCpu() - before;
}

class Taker : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  void OnRecord(int, VideoData* r) { bytes += r->length; }
  size_t bytes = 0;
};

void BM_DemuxClass(benchmark::State& state) {
  talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR);
  const std::string& path = StreamFile();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  const std::vector<uint8_t> ts = ReadAll(path);
  std::vector<uint8_t> chunk(64 * 1024);
  double seconds = 0;
  for (auto _ : state) {
    std::unique_ptr<DemuxClass> demux(new DemuxClass());
    Taker taker;
    demux->SignalVideoData.connect(&taker, &Taker::OnRecord);
    demux->SignalAudioData.connect(&taker, &Taker::OnRecord);
    const double start = ProcessCpu();
    for (size_t at = 0; at < ts.size(); at += chunk.size()) {
      const size_t n = std::min(chunk.size(), ts.size() - at);
      memcpy(chunk.data(), ts.data() + at, n);
      demux->packetBufferToAnalyzeTS(chunk.data(), static_cast<int>(n));
    }
    seconds += ProcessCpu() - start;
    benchmark::DoNotOptimize(taker.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ts.size()));
  g_ours = ts.size() * state.iterations() / seconds / 1e6;
}
BENCHMARK(BM_DemuxClass)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FfmpegCli(benchmark::State& state) {
  const std::string& path = StreamFile();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  const size_t full = ReadAll(path).size();
  const size_t cut = ReadAll(path + ".short.ts").size();
  double seconds = 0;
  for (auto _ : state) {
    const double whole = TimeCommand("ffmpeg -nostdin -v error -i " + path + " -c copy -f null -");
    const double start =
        TimeCommand("ffmpeg -nostdin -v error -i " + path + ".short.ts -c copy -f null -");
    if (whole < 0 || start < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    seconds += std::max(whole - start, 1e-6);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (full - cut)));
  g_ffmpeg = (full - cut) * state.iterations() / seconds / 1e6;
}
BENCHMARK(BM_FfmpegCli)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ours > 0 && g_ffmpeg > 0)
    printf(
        "CPU time: DemuxClass %.1f MB/s, ffmpeg CLI demux %.1f MB/s (start-up taken off), "
        "ratio %.2f\n",
        g_ours, g_ffmpeg, g_ours / g_ffmpeg);
  const std::string& path = StreamFile();
  if (!path.empty()) {
    remove(path.c_str());
    remove((path + ".short.ts").c_str());
  }
  return 0;
}
