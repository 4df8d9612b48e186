// Programming and verifying a 64 KiB LT7911D image (LtFlashWrite, then LtFlashRead in verify
// mode) on the simulated chip: through the device library over the bridge's HID routes and over
// its extension-unit routes, each with a per-transfer cost of 0 and 125 us, and through the
// update drive's vendor I2C. Beside it, the raw loop: the same register accesses as direct calls
// on the chip model, with the same cost per call.
//
// Counters per 16-byte page (one page written and one read back): "us_per_page", "accesses"
// (register reads and writes at the chip), "transfers" (calls that reach the chip: custom
// requests and polls, or I2C transfers), "threads" (workers started: the front API's worker per
// call plus any property workers), "sleep_ms" (what the ready polls ask the clock for: here the
// clock does not sleep, on a real machine each is at least 1 ms). "ratio" is the raw loop's time
// over ours (1.0: no cost of our own).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/update-tool/SimDrive.h"
#include "tests/support/update-tool/SimLt7911d.h"
#include "tests/support/update-tool/SimTransmitter.h"
#include "update-tool/device-library/devapi.h"
#include "update-tool/device-library/vnVidHidCls.h"
#include "update-tool/flasher/Lt7911d.h"
#include "update-tool/flasher/MscDrive.h"
#include "windows/win32/Win32Seams.h"

namespace {

constexpr uint32_t kImage = 0x10000;
constexpr uint32_t kPages = kImage / kLtPage;

std::atomic<long> g_threads{0};
std::atomic<long> g_sleep_ms{0};
std::atomic<long> g_transfers{0};
w32::ThreadCalls g_real_threads;
int g_cost_us = 0;

void Spin() {
  ++g_transfers;
  if (!g_cost_us)
    return;
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(g_cost_us);
  while (std::chrono::steady_clock::now() < until) {
  }
}

class NullUi : public UpdateUi {
 public:
  void SetStatus(const std::string& text) override { benchmark::DoNotOptimize(text.data()); }
  void SetProgressRange(uint32_t) override {}
  void SetProgressPos(uint32_t) override {}
  void SetConnectCaption(const char*) override {}
  void EnableButton(int, bool) override {}
  void ShowMessage(const std::string&) override {}
  void SendUpdateMessage(uint32_t) override {}
};

// Counting thread starts; the clock counts sleeps and returns at once.
struct Seams {
  Seams() {
    g_real_threads = w32::ThreadSeam().Current();
    threads = g_real_threads;
    threads.Start = [](unsigned (*routine)(void*), void* arg) -> HANDLE {
      ++g_threads;
      return g_real_threads.Start(routine, arg);
    };
    time.Sleep = [](DWORD ms) { g_sleep_ms += long(ms); };
    time.TickCount = w32::TimeSeam().Current().TickCount;
    old_threads = w32::ThreadSeam().Install(&threads);
    old_time = w32::TimeSeam().Install(&time);
  }
  ~Seams() {
    w32::ThreadSeam().Install(old_threads);
    w32::TimeSeam().Install(old_time);
  }
  w32::ThreadCalls threads;
  w32::TimeCalls time;
  const w32::ThreadCalls* old_threads;
  const w32::TimeCalls* old_time;
};

std::vector<uint8_t> Image() {
  std::vector<uint8_t> image(kImage);
  for (uint32_t i = 0; i < kImage; ++i)
    image[i] = uint8_t(i * 29 + (i >> 7));
  return image;
}

void Report(benchmark::State& state, double seconds, long accesses) {
  const double pages = double(kPages) * double(state.iterations());
  state.counters["us_per_page"] = seconds * 1e6 / pages;
  state.counters["accesses"] = double(accesses) / pages;
  state.counters["transfers"] = double(g_transfers.load()) / pages;
  state.counters["threads"] = double(g_threads.load()) / pages;
  state.counters["sleep_ms"] = double(g_sleep_ms.load()) / pages;
}

double g_raw_seconds_per_page[2] = {0, 0};  // by cost (0, 125 us)

// The tool's road. transport: 0 HID, 1 UVC (library), 2 the drive.
void BM_LtProgramVerify(benchmark::State& state) {
  const int transport = int(state.range(0));
  g_cost_us = int(state.range(1));
  sim::SimTransmitter transmitter;
  sim::SimDrive::Config config;
  config.start_in_update_mode = true;
  config.appear_delay_ms = 0;
  sim::SimDrive drive(config, &transmitter);
  Seams seams;
  sim::SimLt7911d chip;
  chip.SetTransferCost(Spin);
  transmitter.AttachLt7911d(&chip);
  UpdateState s;
  NullUi ui;
  s.ui = &ui;
  if (transport < 2) {
    transmitter.SetDevices(transport == 0 ? kVnKindHid : kVnKindUvc, 1);
    if (devapi_OpenKind(transport == 0 ? kVnKindHid : kVnKindUvc) != 1) {
      state.SkipWithError("no device");
      return;
    }
    s.m_libConnected = 1;
  } else if (!OpenDrive(&s, "F:")) {
    state.SkipWithError("no drive");
    return;
  }
  const std::vector<uint8_t> image = Image();
  if (LtFlashPrologue(&s) || LtBlockErase(&s)) {
    state.SkipWithError("erase failed");
    return;
  }
  const long accesses0 = chip.Accesses();
  g_threads = 0;
  g_sleep_ms = 0;
  g_transfers = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    uint8_t r = LtFlashWrite(&s, image.data(), kImage);
    r = r ? r : LtFlashRead(&s, image.data(), kImage, 0);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r) {
      state.SkipWithError(s.m_message.c_str());
      break;
    }
  }
  Report(state, seconds, chip.Accesses() - accesses0);
  const double raw = g_raw_seconds_per_page[g_cost_us ? 1 : 0];
  if (raw > 0)
    state.counters["ratio"] = raw / (seconds / (double(kPages) * double(state.iterations())));
  devapi_Close();
  vnVidHidCls_Close();
  CloseDrive(&s);
  transmitter.AttachLt7911d(nullptr);
}

// The raw loop: the same register accesses as direct I2C calls on the chip model.
void RawWrite(sim::SimLt7911d& c, uint8_t reg, uint8_t v) {
  c.I2c(false, reg, &v, 1);
}
void RawAddress(sim::SimLt7911d& c, uint32_t a) {
  RawWrite(c, 0x5B, uint8_t(a >> 16));
  RawWrite(c, 0x5C, uint8_t(a >> 8));
  RawWrite(c, 0x5D, uint8_t(a));
}
void RawPrologue(sim::SimLt7911d& c) {
  RawWrite(c, 0xFF, 0x80);
  RawWrite(c, 0xEE, 0x01);
  RawWrite(c, 0xFF, 0x90);
  uint8_t v = 0;
  c.I2c(true, 0x02, &v, 1);
  RawWrite(c, 0x02, v & 0xDF);
  RawWrite(c, 0x02, v | 0x20);
  RawWrite(c, 0xFF, 0x80);
  RawWrite(c, 0x5A, 0x86);
  RawWrite(c, 0x5A, 0x82);
}

void BM_RawLoop(benchmark::State& state) {
  g_cost_us = int(state.range(0));
  sim::SimLt7911d chip;
  chip.SetTransferCost(Spin);
  const std::vector<uint8_t> image = Image();
  RawPrologue(chip);
  const long accesses0 = chip.Accesses();
  g_threads = 0;
  g_sleep_ms = 0;
  g_transfers = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    RawPrologue(chip);
    for (uint32_t a = 0; a < kImage; a += kLtPage) {
      for (uint8_t v : {0x86, 0x82})
        RawWrite(chip, 0x5A, v);
      RawWrite(chip, 0x5E, 0xEF);
      RawWrite(chip, 0x5A, 0xA2);
      RawWrite(chip, 0x5A, 0x82);
      RawWrite(chip, 0x58, 0x01);
      chip.I2c(false, 0x59, const_cast<uint8_t*>(image.data() + a), kLtPage);
      RawAddress(chip, a);
      RawWrite(chip, 0x5E, 0xE0);
      RawWrite(chip, 0x5A, 0x92);
      RawWrite(chip, 0x5A, 0x82);
    }
    RawWrite(chip, 0x5A, 0x8A);
    RawWrite(chip, 0x5A, 0x82);
    RawPrologue(chip);
    uint8_t page[kLtPage];
    for (uint32_t a = 0; a < kImage; a += kLtPage) {
      RawWrite(chip, 0x5E, 0x6F);
      RawWrite(chip, 0x5A, 0xA2);
      RawWrite(chip, 0x5A, 0x82);
      RawAddress(chip, a);
      RawWrite(chip, 0x5A, 0x92);
      RawWrite(chip, 0x5A, 0x82);
      RawWrite(chip, 0x58, 0x01);
      chip.I2c(true, 0x5F, page, kLtPage);
      benchmark::DoNotOptimize(page);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Report(state, seconds, chip.Accesses() - accesses0);
  g_raw_seconds_per_page[g_cost_us ? 1 : 0] =
      seconds / (double(kPages) * double(state.iterations()));
}

}  // namespace

// The raw loop first: the tool's figures divide by it.
BENCHMARK(BM_RawLoop)->Arg(0)->Arg(125)->Unit(benchmark::kMillisecond)->Iterations(2);
// {transport (0 HID, 1 UVC, 2 drive), cost per transfer in us}
BENCHMARK(BM_LtProgramVerify)
    ->Args({0, 0})
    ->Args({0, 125})
    ->Args({1, 0})
    ->Args({1, 125})
    ->Args({2, 0})
    ->Args({2, 125})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
