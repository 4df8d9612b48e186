// The render stages' costs. Video mode: 11280-byte slices through the packet render's 10 MiB cache
// to a frame render that returns at once, beside a plain ring copy of the same bytes (one copy in,
// one copy out) in this program. Presentation mode: the audio render's cost per packet inside the
// window of the video clock, beside a direct WritePacket call on the same output. Both ratios are
// printed at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "PMVideoStream/VideoStreamConsumer/AudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoPacketRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "PMVideoStream/VideoStreamConsumer/VideoFrameRender.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/NotificationManager.h"

namespace {

const size_t kSlice = VSVideoPacketRender::kSliceBytes;
const size_t kRing = VSVideoPacketRender::kCacheBytes;
// Records pushed per benchmark iteration in video mode.
const int kRecordsPerRound = 2000;

double g_ringBytes = 0, g_renderBytes = 0;  // bytes per second
double g_directNs = 0, g_stageNs = 0;       // nanoseconds per packet

// A frame render that takes each slice at once and counts it.
class CountingFrameRender : public VideoFrameRender {
 public:
  bool Init(float, float, float, float) override { return true; }
  void Start() override {}
  void Stop() override {}
  void Suspend() override {}
  void Resume() override {}
  void SetRenderingImage(ImageData*) override {}
  bool RenderFrame(void*) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
    cv_.notify_one();
    return true;
  }
  void SetDisplayView(void*) override {}
  void AttachDisplayView(void*) override {}
  bool Repair() override { return true; }
  void* GetRenderingService() override { return nullptr; }
  AudioRender* GetAudioRender() override { return nullptr; }
  void WaitFor(int64_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return count_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
};

// An audio output that accepts every packet at once.
class SinkAudioRender : public AudioRender {
 public:
  bool Init(int, int) override { return true; }
  bool Init(int, int, bool) override { return true; }
  bool Init(VSAudioConfig&) override { return true; }
  bool Deinit() override { return true; }
  void Start() override {}
  void Stop() override {}
  bool WritePacket(VS_PipelineData* packet) override {
    bytes_ += packet->length;
    return true;
  }
  uint32_t GetLatency() override { return 40; }
  uint32_t GetPlayedTime() override { return 0; }
  uint32_t GetWrittenTime() override { return 0; }
  uint32_t GetFrameDuration() override { return 21; }
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t bytes_ = 0;
};

// The natural limit: each record copied into a ring of the cache's size and out again in slices.
void BM_RingCopy(benchmark::State& state) {
  std::unique_ptr<unsigned char[]> ring(new unsigned char[kRing]);
  std::string record(kSlice, 't');
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[kSlice]);
  size_t head = 0, tail = 0, used = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kRecordsPerRound; ++i) {
      const size_t first = std::min(kSlice, kRing - head);
      memcpy(&ring[head], record.data(), first);
      memcpy(&ring[0], record.data() + first, kSlice - first);
      head = (head + kSlice) % kRing;
      used += kSlice;
      const size_t out = std::min(kSlice, kRing - tail);
      memcpy(chunk.get(), &ring[tail], out);
      memcpy(chunk.get() + out, &ring[0], kSlice - out);
      tail = (tail + kSlice) % kRing;
      used -= kSlice;
      benchmark::DoNotOptimize(chunk[0]);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double bytes = static_cast<double>(state.iterations()) * kRecordsPerRound * kSlice;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  g_ringBytes = bytes / seconds;
}

// Records pushed on this thread, slices rendered on the stage's worker; a round ends when every
// slice is rendered but what a rebuffer may hold back (the prebuffer and one slice).
void BM_VideoModeSlices(benchmark::State& state) {
  talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
  VSBulletinBoard board;
  FacilityManager::GetFacilityManager()->RegisterThreadFacility(kVSBulletinBoardFacility, &board);
  {
    PMDictionary payload;
    payload["VALUE"] = PMObj(1);
    NotificationManager::GetNotificationManager()->PostNotification(kVSConfigStreamMode, &payload);
  }
  CountingFrameRender frames;
  VSVideoPacketRender* stage = new VSVideoPacketRender();
  stage->Init(&frames);
  stage->Start();
  VideoData* record = new VideoData();
  record->AddRef();
  memset(record->AllocBuffer(static_cast<int>(kSlice)), 0x47, kSlice);
  const int64_t holdBack = (VSVideoPacketRender::kPrebufferBytes + kSlice) / kSlice + 1;
  int64_t pushed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kRecordsPerRound; ++i)
      stage->OnDataReady(0, record);
    pushed += kRecordsPerRound;
    frames.WaitFor(pushed - holdBack);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double bytes = static_cast<double>(pushed - holdBack) * kSlice;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  g_renderBytes = bytes / seconds;
  stage->PreStop();
  stage->Destroy(true);
  record->Release();
  {
    PMDictionary payload;
    payload["VALUE"] = PMObj(0);
    NotificationManager::GetNotificationManager()->PostNotification(kVSConfigStreamMode, &payload);
  }
  FacilityManager::GetFacilityManager()->UnregisterThreadFacility(kVSBulletinBoardFacility);
  (void)main;
  talk_base::ThreadManager::UnwrapCurrentThread();
}

VS_PipelineData* AudioRecord() {
  VS_PipelineData* packet = new VS_PipelineData();
  packet->AddRef();
  memset(packet->AllocBuffer(4096), 1, 4096);
  packet->wideTimestamp = 10000;
  return packet;
}

void BM_DirectWritePacket(benchmark::State& state) {
  SinkAudioRender sink;
  // Called through the interface, as the stage calls it, not inlined into the loop.
  AudioRender* output = &sink;
  benchmark::DoNotOptimize(output);
  VS_PipelineData* packet = AudioRecord();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(output->WritePacket(packet));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_directNs = seconds * 1e9 / static_cast<double>(state.iterations());
  packet->Release();
}

// Each packet inside the window of a clock that has started: the whole presentation path.
void BM_PresentationAudioRender(benchmark::State& state) {
  VSBulletinBoard board;
  VSVideoRender::RefClock clock;
  clock.SetCurrentTime(10000);
  board.m_MediaClock = &clock;
  FacilityManager::GetFacilityManager()->RegisterThreadFacility(kVSBulletinBoardFacility, &board);
  SinkAudioRender sink;
  VSAudioRender* stage = new VSAudioRender();
  VSAudioConfig config;
  config.sampleRate = 48000;
  config.frameSize = 1024;
  stage->Init(&sink, config, false);
  stage->Start();
  VS_PipelineData* packet = AudioRecord();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    stage->OnDataReady(1, packet);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_stageNs = seconds * 1e9 / static_cast<double>(state.iterations());
  if (sink.bytes() != 4096ull * state.iterations())
    state.SkipWithError("a packet was not written");
  packet->Release();
  stage->PreStop();
  stage->Destroy(true);
  FacilityManager::GetFacilityManager()->UnregisterThreadFacility(kVSBulletinBoardFacility);
}

}  // namespace

BENCHMARK(BM_RingCopy)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_VideoModeSlices)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DirectWritePacket)->MinTime(0.5);
BENCHMARK(BM_PresentationAudioRender)->MinTime(0.5);

int main(int argc, char** argv) {
  talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ringBytes > 0 && g_renderBytes > 0)
    printf("11280-byte slices: ring copy %8.1f MB/s, video-mode render %8.1f MB/s, ratio %.2f\n",
           g_ringBytes / 1e6, g_renderBytes / 1e6, g_renderBytes / g_ringBytes);
  if (g_directNs > 0 && g_stageNs > 0)
    printf(
        "audio packets: direct WritePacket %7.1f ns, presentation-mode render %7.1f ns, "
        "ratio %.1f\n",
        g_directNs, g_stageNs, g_stageNs / g_directNs);
  return 0;
}
