// The device's HDMI frame reader on its own: the media SDK stand-in's replay back end hands
// recorded 1280x720 access units through the real pipeline and output callback to the reader,
// and a consumer thread polls CaptureFrameToFrameBuffer without sleeping, as fast as it can (the
// reader alone is measured, not the video-packet reader stage, which sleeps until the reader
// announces a stored frame). The stand-in delivers free-running at a source rate of a million
// frames a second, so that the acknowledgement, not the pacing, lets each frame go, and without
// the MD5 of each unit's record, which would cost its output thread more than the whole reader
// does (the copy out of the recording and the media buffer remain: the stand-in's making of a
// unit, reported beside the figures).
//
// Beside it, a raw two-slot ring between two threads does what the reader's road cannot do with
// less: one heap copy per frame of the same sizes, one mutex over the ring, and the same
// acknowledgement rule (paid once the consumer has emptied both slots) through a condition
// variable on which the producing thread waits before its next frame. The frames come one at a
// time, so whatever the source spends on a frame adds to the cycle: to compare like with like,
// the ring's producer first spends, busy, the time the stand-in took to make the same unit (its
// delivery time less its making time) in the reader's round, and the ratio is taken against that
// ring. The bare ring, without that time, is reported too.
//
// Measured for both: frames per second between the first and the last frame taken, and the time
// from the callback's entry (the stand-in's delivery time; the raw producer's clock before its
// copy) to the return of the call that hands the frame out, p50 and p99, all CLOCK_MONOTONIC.
// The rounds alternate between the three; the medians of frames per second are compared (goal: the
// reader at 0.8 of the ring or better). HDMI_READER_BENCH_FRAMES sets the frames of a round
// (5000; at most 9000, the stand-in keeps the last 10000 units).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PMDesktop/RV1126/RV1126BridgeAttributes.h"
#include "PMDesktop/RV1126/RV1126HDMIFrameBuffer.h"
#include "PMDesktop/RV1126/RV1126HDMIVideoFrameReaderFactory.h"
#include "PMDesktop/RV1126/VideoFrameReaderRV1126HDMI.h"
#include "base/logging.h"
#include "bench/BenchSamples.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TempRoot.h"

namespace {

const int kWidth = 1280;
const int kHeight = 720;
// Unpaced in effect: the stand-in's next frame is due a microsecond after the last.
const double kUnpacedFps = 1e6;
// Frames left out of the figures at the start of a round.
const int kWarmUp = 20;
const int kRounds = 3;

int64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int FramesPerRound() {
  const char* env = getenv("HDMI_READER_BENCH_FRAMES");
  const int frames = env ? atoi(env) : 5000;
  return std::min(9000, std::max(kWarmUp + 10, frames));
}

// One round: per frame taken, when its callback was entered, when it was handed out and how long
// the source took to make it before the callback (0 for the raw ring).
struct Round {
  std::vector<int64_t> enteredUs;
  std::vector<int64_t> takenUs;
  std::vector<int64_t> makingUs;

  // Frames per second over the frames after the warm-up.
  double Fps() const {
    const size_t n = takenUs.size();
    if (n <= static_cast<size_t>(kWarmUp) + 1)
      return 0;
    const int64_t span = takenUs[n - 1] - takenUs[kWarmUp];
    return span > 0 ? static_cast<double>(n - 1 - kWarmUp) * 1e6 / static_cast<double>(span) : 0;
  }
  void AddLatencies(std::vector<double>* out) const {
    for (size_t i = kWarmUp; i < takenUs.size() && i < enteredUs.size(); ++i)
      out->push_back(static_cast<double>(takenUs[i] - enteredUs[i]));
  }
};

struct Figures {
  std::vector<double> fps;  // one a round
  std::vector<double> latencyUs;
  std::vector<double> makingUs;

  void Add(const Round& round) {
    fps.push_back(round.Fps());
    round.AddLatencies(&latencyUs);
    for (size_t i = kWarmUp; i < round.makingUs.size(); ++i)
      makingUs.push_back(static_cast<double>(round.makingUs[i]));
  }
  double MedianFps() const { return benchutil::Quantile(fps, 0.5); }
};

// The reader, the ring with the source's time, the bare ring.
Figures g_reader, g_raw, g_bare;
// The access-unit sizes of the last reader round and the stand-in's making of each, which the
// raw ring moves and spends too.
std::vector<uint32_t> g_unitSizes;
std::vector<int64_t> g_makingUs;
std::string g_fixture;

// The bridge reports a 1280x720 source at 60 frames/s, outside video mode.
class BridgeFiles {
 public:
  BridgeFiles() {
    root_.Write(kRV1126BridgeVideoAttribute, "1280x720@60\n");
    root_.Write(kRV1126SideSwitch, "1\n");
  }

 private:
  pmtest::TempRoot root_;
};

// The real reader: built by its factory, started on the stand-in, polled by one thread until
// |frames| were taken, stopped.
bool RunReader(int frames, Round* round, std::string* error) {
  rkmedia_test::Reset();
  if (!rkmedia_test::SetBackend(rkmedia_test::Backend::kReplay) ||
      !rkmedia_test::AddReplayFixture(kWidth, kHeight, g_fixture)) {
    *error = "the stand-in cannot replay " + g_fixture;
    return false;
  }
  rkmedia_test::SetSource(kWidth, kHeight, kUnpacedFps);
  rkmedia_test::SetUnitDigests(false);
  // Held until the build is complete: frames that come before its last step, which turns the
  // acknowledgements on, find the ring full at this rate and are refused.
  rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kStepped);
  BridgeFiles bridge;
  std::unique_ptr<VideoFrameReaderRV1126HDMI> reader(
      dynamic_cast<VideoFrameReaderRV1126HDMI*>(static_cast<VideoFrameReader*>(
          g_RV1126HDMIVFRFactory.CreateFacility(kRV1126HDMIVideoFrameReaderName))));
  if (!reader) {
    *error = "no reader from the factory";
    return false;
  }
  reader->Init();
  VSFrameBufferList* list = reader->SetupBuffers(2, PMSRect{0, 0, kWidth, kHeight});

  round->takenUs.assign(static_cast<size_t>(frames), 0);
  std::vector<uint32_t> sizes(static_cast<size_t>(frames), 0);
  std::atomic<bool> give_up{false};
  std::thread consumer([&] {
    VSFrameBuffer* buffer = list->GetFirst();
    for (int i = 0; i < frames && !give_up.load(std::memory_order_relaxed);) {
      if (!reader->CaptureFrameToFrameBuffer(buffer))
        continue;
      round->takenUs[static_cast<size_t>(i)] = MonotonicUs();
      VSFramePacketData* packet = buffer->GetPacketData();
      sizes[static_cast<size_t>(i)] = packet ? packet->size : 0;
      ++i;
      list->Next();
      buffer = list->GetCurrent();
    }
  });
  reader->Start();
  rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kFreeRunning);
  // The consumer takes each frame within microseconds; the bound only ends a broken road.
  const bool flowed = rkmedia_test::WaitEmitted(static_cast<size_t>(frames), 600000);
  if (!flowed)
    give_up = true;
  consumer.join();
  reader->Stop();
  const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
  reader.reset();
  rkmedia_test::Reset();
  if (!flowed) {
    *error = "frames did not come";
    return false;
  }
  // The reader refuses nothing while the encoder waits for acknowledgements: the n-th frame
  // taken is the n-th unit delivered.
  round->enteredUs.clear();
  round->makingUs.clear();
  g_unitSizes.clear();
  g_makingUs.clear();
  for (int i = 0; i < frames; ++i) {
    if (static_cast<size_t>(i) >= units.size() ||
        units[static_cast<size_t>(i)].size != sizes[static_cast<size_t>(i)]) {
      *error = "frame " + std::to_string(i) + " taken is not the unit delivered";
      return false;
    }
    round->enteredUs.push_back(units[static_cast<size_t>(i)].deliveredUs);
    round->makingUs.push_back(units[static_cast<size_t>(i)].deliveredUs -
                              units[static_cast<size_t>(i)].madeUs);
    g_unitSizes.push_back(units[static_cast<size_t>(i)].size);
    g_makingUs.push_back(round->makingUs.back());
  }
  return true;
}

// The raw ring: the reader's slots, rule and copy, and nothing else but, per frame when
// |makingUs| is given, that time spent before the copy.
class RawRing {
 public:
  RawRing(const std::vector<uint32_t>& sizes, const std::vector<int64_t>& makingUs)
      : sizes_(sizes),
        making_us_(makingUs),
        source_(*std::max_element(sizes.begin(), sizes.end()), 0x5A) {}

  void Run(Round* round) {
    const size_t frames = sizes_.size();
    round->enteredUs.assign(frames, 0);
    round->takenUs.assign(frames, 0);
    std::thread producer([&] {
      for (size_t i = 0; i < frames; ++i) {
        {
          std::unique_lock<std::mutex> lock(mu_);
          ack_cv_.wait(lock, [this] { return !ack_owed_; });
          ack_owed_ = true;
        }
        if (i < making_us_.size()) {
          const int64_t made = MonotonicUs() + making_us_[i];
          while (MonotonicUs() < made) {
          }
        }
        round->enteredUs[i] = MonotonicUs();
        unsigned char* copy = new unsigned char[sizes_[i]];
        memcpy(copy, source_.data(), sizes_[i]);
        if (!Store(copy, sizes_[i]))
          delete[] copy;
      }
    });
    unsigned char* held = nullptr;  // the consumer's buffer, as the reader's frame buffer holds
    for (size_t i = 0; i < frames;) {
      unsigned char* taken = Take();
      if (!taken)
        continue;
      round->takenUs[i++] = MonotonicUs();
      delete[] held;
      held = taken;
    }
    delete[] held;
    producer.join();
  }

 private:
  struct Slot {
    uint32_t size = 0;
    unsigned char* data = nullptr;
  };

  // The reader's OnImageFrame without its statistics.
  bool Store(unsigned char* data, uint32_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    Slot& slot = slots_[write_];
    if (slot.size != 0)
      return false;
    slot.size = size;
    slot.data = data;
    write_ = (write_ + 1) % 2;
    if (!ack_pending_) {
      if (slots_[(write_ + 1) % 2].size == 0)
        Ack();
      else
        ack_pending_ = true;
    }
    return true;
  }

  // The reader's CaptureFrameToFrameBuffer.
  unsigned char* Take() {
    std::lock_guard<std::mutex> lock(mu_);
    Slot& slot = slots_[read_];
    if (slot.size == 0)
      return nullptr;
    unsigned char* data = slot.data;
    slot = Slot();
    read_ = (read_ + 1) % 2;
    if (ack_pending_ && slots_[0].size == 0 && slots_[1].size == 0) {
      Ack();
      ack_pending_ = false;
    }
    return data;
  }

  // Caller holds mu_.
  void Ack() {
    ack_owed_ = false;
    ack_cv_.notify_one();
  }

  const std::vector<uint32_t> sizes_;
  const std::vector<int64_t> making_us_;
  const std::vector<unsigned char> source_;
  std::mutex mu_;  // guards everything below
  std::condition_variable ack_cv_;
  Slot slots_[2];
  int read_ = 0;
  int write_ = 0;
  bool ack_pending_ = false;
  bool ack_owed_ = false;
};

// Rounds of the reader and the raw ring in turn.
void BM_HdmiReader(benchmark::State& state) {
  const int frames = FramesPerRound();
  for (auto _ : state) {
    g_reader = Figures();
    g_raw = Figures();
    g_bare = Figures();
    for (int r = 0; r < kRounds; ++r) {
      Round round;
      std::string error;
      if (!RunReader(frames, &round, &error)) {
        state.SkipWithError(error.c_str());
        return;
      }
      g_reader.Add(round);

      Round raw;
      RawRing(g_unitSizes, g_makingUs).Run(&raw);
      g_raw.Add(raw);

      Round bare;
      RawRing(g_unitSizes, std::vector<int64_t>()).Run(&bare);
      g_bare.Add(bare);
    }
  }
  const double raw_fps = g_raw.MedianFps();
  state.counters["fps"] = g_reader.MedianFps();
  state.counters["p50_us"] = benchutil::Quantile(g_reader.latencyUs, 0.5);
  state.counters["p99_us"] = benchutil::Quantile(g_reader.latencyUs, 0.99);
  state.counters["making_p50_us"] = benchutil::Quantile(g_reader.makingUs, 0.5);
  state.counters["raw_fps"] = raw_fps;
  state.counters["raw_p50_us"] = benchutil::Quantile(g_raw.latencyUs, 0.5);
  state.counters["raw_p99_us"] = benchutil::Quantile(g_raw.latencyUs, 0.99);
  state.counters["bare_fps"] = g_bare.MedianFps();
  state.counters["fps_x_raw"] = raw_fps > 0 ? g_reader.MedianFps() / raw_fps : 0;
}

}  // namespace

BENCHMARK(BM_HdmiReader)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  // The device's encoder settings outside video mode at this size; the recording is replayed
  // over and over (an IDR every 30 frames).
  rkmedia_standin::H264Settings s;
  s.width = kWidth;
  s.height = kHeight;
  s.fps = 30;
  s.gop = 3000;
  s.profile = 100;
  s.bitRate = 4000000;
  std::string error;
  g_fixture = pmtest::MakeH264Fixture(s, 30, &error);
  if (g_fixture.empty()) {
    fprintf(stderr, "no recorded stream: %s\n", error.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_reader.fps.empty() || g_raw.fps.empty())
    return 1;
  printf(
      "HDMI reader: %.0f frames/s; callback to hand-out p50 %.1f us p99 %.1f us (the stand-in's "
      "making of a unit before the callback: p50 %.1f us)\n",
      g_reader.MedianFps(), benchutil::Quantile(g_reader.latencyUs, 0.5),
      benchutil::Quantile(g_reader.latencyUs, 0.99), benchutil::Quantile(g_reader.makingUs, 0.5));
  printf(
      "raw ring with the source's time: %.0f frames/s; producer entry to hand-out p50 %.1f us "
      "p99 %.1f us\n",
      g_raw.MedianFps(), benchutil::Quantile(g_raw.latencyUs, 0.5),
      benchutil::Quantile(g_raw.latencyUs, 0.99));
  printf("bare raw ring: %.0f frames/s; p50 %.1f us p99 %.1f us\n", g_bare.MedianFps(),
         benchutil::Quantile(g_bare.latencyUs, 0.5), benchutil::Quantile(g_bare.latencyUs, 0.99));
  printf(
      "frames/s ratio, reader / raw ring with the source's time: %.2f (goal 0.8); / bare ring: "
      "%.2f\n",
      g_reader.MedianFps() / g_raw.MedianFps(), g_reader.MedianFps() / g_bare.MedianFps());
  return 0;
}
