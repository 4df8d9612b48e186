// The media SDK stand-in's encode back end (synthetic HDMI picture, libx264 through libavcodec,
// delivery to the output callback) against ffmpeg's own command line encoding the same raw NV12
// pictures with the same settings, at 1280x720 and 1920x1080: frames per second and CPU time per
// frame of each, and our frame rate as a share of ffmpeg's. Both sides leave out starting up:
// ours opens its encoder before the clock starts, ffmpeg's figures are the difference between a
// full run and a short one.

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "platform/rkmedia/synthetic_picture.h"
#include "platform/rkmedia/x264_settings.h"
#include "tests/support/rkmedia/RkMediaTestSupport.h"

namespace {

typedef std::chrono::steady_clock Clock;

struct Figures {
  double fps = 0;
  double cpuMsPerFrame = 0;
};

// The last run of each (kind, width).
std::map<std::pair<std::string, int64_t>, Figures> g_figures;

// The device's settings for a picture of this size outside video mode: 30 frames/s, one IDR in
// 3000 frames, High profile, the bit rate of its size.
rkmedia_standin::H264Settings DeviceSettings(int width, int height) {
  rkmedia_standin::H264Settings s;
  s.width = width;
  s.height = height;
  s.fps = 30;
  s.gop = 3000;
  s.profile = 100;
  s.bitRate = width * height > 1440000 ? 7000000 : 4000000;
  return s;
}

int Frames(int width) {
  return width >= 1920 ? 150 : 300;
}

void ReleaseFrame(RkMediaBuffer* buffer) {
  RK_MPI_MB_ReleaseBuffer(buffer);
}

void Report(benchmark::State& state,
            const char* kind,
            double seconds,
            double cpuSeconds,
            int frames) {
  Figures f;
  f.fps = frames / seconds;
  f.cpuMsPerFrame = cpuSeconds * 1000 / frames;
  state.SetIterationTime(seconds);
  state.counters["fps"] = f.fps;
  state.counters["cpu_ms_per_frame"] = f.cpuMsPerFrame;
  g_figures[std::make_pair(std::string(kind), state.range(0))] = f;
}

// The stand-in: the whole road from video input to the output callback, frames let go all at
// once; CPU time is the output thread's.
void BM_StandInEncode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int frames = Frames(width);
  const rkmedia_standin::H264Settings s = DeviceSettings(width, height);
  for (auto _ : state) {
    rkmedia_test::Reset();
    if (!rkmedia_test::SetBackend(rkmedia_test::Backend::kEncode)) {
      state.SkipWithError("no encode back end in this build");
      return;
    }
    rkmedia_test::SetSource(width, height, 60);
    rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kStepped);
    if (rktest::BuildPipeline(s, width, height, ReleaseFrame) != 0) {
      state.SkipWithError("pipeline not built");
      return;
    }
    const Clock::time_point start = Clock::now();
    rkmedia_test::StepFrames(frames);
    if (!rkmedia_test::WaitEmitted(static_cast<size_t>(frames), 600000)) {
      state.SkipWithError("frames did not come");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = rkmedia_test::VideoThreadCpuNs() / 1e9;
    rkmedia_test::Reset();
    Report(state, "stand-in", seconds, cpu, frames);
  }
}

double ChildrenCpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// ffmpeg's command line on the same pictures, read from a raw file made beforehand; CPU time is
// the ffmpeg process's.
void BM_FfmpegCli(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int frames = Frames(width);
  const rkmedia_standin::H264Settings s = DeviceSettings(width, height);

  const char* tmp = getenv("TMPDIR");
  std::string raw = std::string(tmp && *tmp ? tmp : "/tmp") + "/hdmi_source_bench_XXXXXX";
  const int fd = mkstemp(&raw[0]);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  FILE* out = fdopen(fd, "wb");
  rkmedia_standin::SyntheticPicture picture(width, height, width, height);
  std::vector<uint8_t> nv12(picture.FrameBytes());
  bool written = out != nullptr;
  for (int i = 0; written && i < frames; ++i) {
    picture.Render(static_cast<uint64_t>(i), nv12.data());
    written = fwrite(nv12.data(), 1, nv12.size(), out) == nv12.size();
  }
  if (out)
    fclose(out);
  // Run with |count| pictures: wall and CPU seconds.
  const auto run = [&](int count, double* seconds, double* cpu) {
    std::string command = "ffmpeg -nostdin -v error -f rawvideo -pix_fmt nv12 -s " +
                          std::to_string(width) + "x" + std::to_string(height) + " -r " +
                          std::to_string(s.fps) + " -i " + raw + " -frames:v " +
                          std::to_string(count);
    for (const std::string& word : rkmedia_standin::FfmpegEncodeArguments(s))
      command += " '" + word + "'";
    command += " -f null -";
    const double cpuBefore = ChildrenCpuSeconds();
    const Clock::time_point start = Clock::now();
    const int status = system(command.c_str());
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *cpu = ChildrenCpuSeconds() - cpuBefore;
    return status == 0;
  };
  for (auto _ : state) {
    // The process's start and the encoder's opening are paid by a short run as well, so the
    // difference of the two runs is the cost of the pictures alone, as on our side, where the
    // encoder opens before the clock starts.
    const int warm = frames / 10;
    double shortSeconds, shortCpu, fullSeconds, fullCpu;
    if (!written || !run(warm, &shortSeconds, &shortCpu) || !run(frames, &fullSeconds, &fullCpu)) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    Report(state, "ffmpeg", fullSeconds - shortSeconds, fullCpu - shortCpu, frames - warm);
  }
  unlink(raw.c_str());
}

}  // namespace

BENCHMARK(BM_StandInEncode)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegCli)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int64_t width : {int64_t(1280), int64_t(1920)}) {
    const Figures ours = g_figures[std::make_pair(std::string("stand-in"), width)];
    const Figures cli = g_figures[std::make_pair(std::string("ffmpeg"), width)];
    if (ours.fps > 0 && cli.fps > 0) {
      printf(
          "%s: stand-in %6.1f frames/s %6.2f ms CPU/frame, ffmpeg %6.1f frames/s %6.2f ms "
          "CPU/frame, ratio %.2f\n",
          width == 1280 ? "1280x720 " : "1920x1080", ours.fps, ours.cpuMsPerFrame, cli.fps,
          cli.cpuMsPerFrame, ours.fps / cli.fps);
    }
  }
  return 0;
}
