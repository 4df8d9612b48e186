// The producer's road on the PC without encoding in the loop: the media SDK stand-in's replay
// back end hands recorded 1280x720 access units to the device's HDMI frame reader (its source
// read from the bridge's file in a temporary device tree), the encoded-packet reader takes them,
// the producer runs the gate's pace control and the gate writes each frame to a loopback receiver
// thread that answers at once with one pace word. Per frame: latency from the stand-in's delivery
// (CLOCK_MONOTONIC microseconds) to the receiver's last byte, at 30 frames/s, 60 frames/s and as
// fast as frames can go; frames per second; CPU time of the reader's thread per frame. Beside it a
// raw loop of two threads moves the same header and access-unit sizes with one 4-byte reply per
// frame; each figure is also given as a ratio to the raw loop's.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "RERireza/VSConfigKeys.h"
#include "bench/BenchSamples.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "linux/RV1126/desktop/RV1126BridgeAttributes.h"
#include "linux/RV1126/desktop/RV1126HDMIVideoFrameReaderFactory.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TempRoot.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/videostream/ProducerTestSupport.h"

namespace {

const int kWidth = 1280;
const int kHeight = 720;
const uint32_t kPaceWord = 0x66180000;
const uint32_t kPaceFirst = 0x66180001;

int64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct Figures {
  double p50 = 0, p99 = 0, max = 0, fps = 0, cpuUs = 0;
};

// Reads |frames| frames from |fd|, answering each with a pace word at once; the arrival of each
// frame's last byte in |arrivals|.
std::atomic<int> g_received{0};

void Receive(int fd, int frames, std::vector<int64_t>* arrivals) {
  uint8_t word[4];
  VSWriteLE32(kPaceFirst, word);
  sockettest::WriteAll(fd, word, 4);
  std::vector<char> payload;
  for (int i = 0; i < frames; ++i) {
    uint8_t header[8];
    if (sockettest::ReadAll(fd, header, 8) != 8)
      return;
    const uint32_t length = VSReadLE32(header);
    payload.resize(length);
    if (sockettest::ReadAll(fd, payload.data(), length) != length)
      return;
    arrivals->push_back(MonotonicUs());
    ++g_received;
    VSWriteLE32(kPaceWord, word);
    sockettest::WriteAll(fd, word, 4);
  }
}

// The access-unit sizes of the recorded stream, from the last producer run.
std::vector<uint32_t> g_unitSizes;
std::map<std::string, Figures> g_figures;

Figures RunProducer(int fps, int frames, std::string* error) {
  Figures f;
  rkmedia_standin::H264Settings s;
  s.width = kWidth;
  s.height = kHeight;
  s.fps = 30;
  s.gop = 30;
  s.profile = 100;
  s.bitRate = 4000000;
  const std::string fixture = pmtest::MakeH264Fixture(s, 30, error);
  if (fixture.empty())
    return f;
  rkmedia_test::Reset();
  rkmedia_test::SetBackend(rkmedia_test::Backend::kReplay);
  rkmedia_test::AddReplayFixture(kWidth, kHeight, fixture);
  rkmedia_test::SetSource(kWidth, kHeight, fps > 0 ? fps : 30);
  rkmedia_test::SetVideoDelivery(fps > 0 ? rkmedia_test::Delivery::kFreeRunning
                                         : rkmedia_test::Delivery::kStepped);
  // The source as the bridge reports it; the reader builds its pipeline for it.
  pmtest::TempRoot root;
  root.Write(kRV1126BridgeVideoAttribute, std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                              "@" + std::to_string(fps > 0 ? fps : 30));
  // From the device's factory, named so that a static build links it in.
  std::unique_ptr<VideoFrameReader> frameReader(static_cast<VideoFrameReader*>(
      g_RV1126HDMIVFRFactory.CreateFacility(kRV1126HDMIVideoFrameReaderName)));
  if (!frameReader) {
    *error = "no HDMI frame reader";
    return f;
  }
  frameReader->Init();

  int local = -1, peer = -1;
  sockettest::TcpPair(&local, &peer);
  sockettest::SetNoDelay(local);
  sockettest::SetNoDelay(peer);
  PMSocketManager manager;
  std::unique_ptr<PMLanStream> stream(new PMLanStream(new PMSocket(&manager, local)));
  stream->SetTimeoutInterval(10);
  pmtest::MapStreamHub hub;
  hub.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, stream.get());
  hub.Set(PMSTREAM_TYPE_PACE_CONTROL, stream.get());

  producertest::FeatureBoards boards(kWidth, kHeight);
  boards.sheet()->SetProperty("PM_VSP_VSVideoReader_Name", PMObj("VS_Video_Reader_VideoPacket"));
  boards.sheet()->SetProperty("PM_VSP_VSAudioReader_Name", PMObj(""));
  boards.sheet()->SetProperty("PM_VSP_VSVideoEncoder_Name", PMObj(""));
  boards.sheet()->SetProperty("PM_VSP_VSAudioEncoder_Name", PMObj(""));
  boards.sheet()->SetProperty(kVSPaceControlMode, PMObj(0u));

  std::vector<int64_t> arrivals;
  arrivals.reserve(frames);
  g_received = 0;
  std::thread receiver(Receive, peer, frames, &arrivals);
  auto* producer = static_cast<VideoStreamProducerEx*>(static_cast<PMVideoStreamer*>(
      VideoStreamProducerExFactory::g_VSProducerFactory.CreateFacility("VideoStreamer_Producer")));
  producer->Init(frameReader.get(), nullptr);
  producer->AddStreamHub(&hub);
  auto* worker = dynamic_cast<PMSignalThread*>(
      static_cast<VSVideoReader*>(producer->GetComponent("PM_VSP_VSVideoReader_Name")));
  producer->Start();
  // The reader builds the capture road on its own thread; frames let go before the road paces
  // them would leave at once and overrun the reader's ring.
  if (fps == 0 && !rkmedia_test::WaitFlowControlled(120000))
    *error = "the capture road did not come up";
  // The reader's thread runs once the first frame is through; the figures start there.
  if (fps == 0)
    rkmedia_test::StepFrames(1);
  while (g_received.load() < 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  clockid_t cpuClock;
  pthread_getcpuclockid(worker->worker()->GetPThread(), &cpuClock);
  timespec cpu0, cpu1;
  clock_gettime(cpuClock, &cpu0);
  const int first = g_received.load();
  const int64_t t0 = MonotonicUs();
  if (fps == 0)
    rkmedia_test::StepFrames(frames);
  while (g_received.load() < frames)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int64_t t1 = MonotonicUs();
  clock_gettime(cpuClock, &cpu1);
  producer->Stop();
  receiver.join();
  stream.reset();
  close(peer);

  const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
  std::vector<double> latency;
  g_unitSizes.clear();
  for (size_t i = 0; i < arrivals.size() && i < units.size(); ++i) {
    latency.push_back(static_cast<double>(arrivals[i] - units[i].deliveredUs));
    g_unitSizes.push_back(units[i].size);
  }
  f.p50 = benchutil::Quantile(latency, 0.5);
  f.p99 = benchutil::Quantile(latency, 0.99);
  f.max = benchutil::Quantile(latency, 1.0);
  const double counted = static_cast<double>(std::max(1, frames - first));
  f.fps = counted * 1e6 / static_cast<double>(std::max<int64_t>(1, t1 - t0));
  const double cpuNs = (cpu1.tv_sec - cpu0.tv_sec) * 1e9 + (cpu1.tv_nsec - cpu0.tv_nsec);
  f.cpuUs = cpuNs / 1000.0 / counted;
  rkmedia_test::Reset();
  return f;
}

// Two threads, one loopback connection: header and payload of each access-unit size, one 4-byte
// reply per frame before the next; |fps| 0 as fast as it goes.
Figures RunRaw(int fps, const std::vector<uint32_t>& sizes) {
  Figures f;
  int a = -1, b = -1;
  sockettest::TcpPair(&a, &b);
  sockettest::SetNoDelay(a);
  sockettest::SetNoDelay(b);
  const int frames = static_cast<int>(sizes.size());
  std::vector<int64_t> arrivals;
  arrivals.reserve(frames);
  std::thread receiver(Receive, b, frames, &arrivals);
  std::vector<int64_t> sent;
  std::vector<uint8_t> buffer(8 + *std::max_element(sizes.begin(), sizes.end()), 0x5A);
  uint8_t word[4];
  sockettest::ReadAll(a, word, 4);
  timespec cpu0, cpu1;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  const int64_t t0 = MonotonicUs();
  for (int i = 0; i < frames; ++i) {
    if (fps > 0) {
      const int64_t due = t0 + static_cast<int64_t>(i) * 1000000 / fps;
      const int64_t now = MonotonicUs();
      if (due > now)
        std::this_thread::sleep_for(std::chrono::microseconds(due - now));
    }
    VSWriteLE32(sizes[i], buffer.data());
    VSWriteLE32(static_cast<uint32_t>(i), buffer.data() + 4);
    sent.push_back(MonotonicUs());
    sockettest::WriteAll(a, buffer.data(), 8 + sizes[i]);
    sockettest::ReadAll(a, word, 4);
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  const int64_t t1 = MonotonicUs();
  receiver.join();
  close(a);
  close(b);
  std::vector<double> latency;
  for (size_t i = 0; i < arrivals.size(); ++i)
    latency.push_back(static_cast<double>(arrivals[i] - sent[i]));
  f.p50 = benchutil::Quantile(latency, 0.5);
  f.p99 = benchutil::Quantile(latency, 0.99);
  f.max = benchutil::Quantile(latency, 1.0);
  f.fps = frames * 1e6 / static_cast<double>(std::max<int64_t>(1, t1 - t0));
  const double cpuNs = (cpu1.tv_sec - cpu0.tv_sec) * 1e9 + (cpu1.tv_nsec - cpu0.tv_nsec);
  f.cpuUs = cpuNs / 1000.0 / frames;
  return f;
}

void Report(benchmark::State& state, const Figures& ours, const Figures& raw) {
  state.counters["p50_us"] = ours.p50;
  state.counters["p99_us"] = ours.p99;
  state.counters["max_us"] = ours.max;
  state.counters["fps"] = ours.fps;
  state.counters["reader_cpu_us_per_frame"] = ours.cpuUs;
  state.counters["raw_p50_us"] = raw.p50;
  state.counters["raw_p99_us"] = raw.p99;
  state.counters["raw_fps"] = raw.fps;
  state.counters["raw_cpu_us_per_frame"] = raw.cpuUs;
  state.counters["p50_x_raw"] = raw.p50 > 0 ? ours.p50 / raw.p50 : 0;
  state.counters["p99_x_raw"] = raw.p99 > 0 ? ours.p99 / raw.p99 : 0;
  state.counters["fps_x_raw"] = raw.fps > 0 ? ours.fps / raw.fps : 0;
  state.counters["cpu_x_raw"] = raw.cpuUs > 0 ? ours.cpuUs / raw.cpuUs : 0;
}

// Argument: frames per second, 0 for as fast as frames can go.
void BM_ProducerRoad(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  const int frames = fps == 0 ? 600 : fps * 5;
  Figures ours, raw;
  for (auto _ : state) {
    std::string error;
    ours = RunProducer(fps, frames, &error);
    if (g_unitSizes.empty()) {
      state.SkipWithError(("no frames: " + error).c_str());
      return;
    }
    raw = RunRaw(fps, g_unitSizes);
  }
  Report(state, ours, raw);
}

BENCHMARK(BM_ProducerRoad)->Arg(30)->Arg(60)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
