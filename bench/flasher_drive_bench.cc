// Programming and verifying a 64 MiB root-file-system image with the tool's workers on the
// simulated update drive, against its natural limit: a raw loop that sends the same
// pass-through requests (same sizes, same buffers) straight to the same drive. Two drive
// models: no cost per request, and a USB-2 bulk pipe (35 MB/s plus 125 us per request).
// "ratio" is the raw loop's time over the workers' time (1.0: no cost of our own). Per chunk the
// workers also format one status text and set one progress position: their cost is in the
// difference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/update-tool/SimDrive.h"
#include "update-tool/flasher/FwImage.h"
#include "update-tool/flasher/MscDrive.h"
#include "update-tool/flasher/ScsiPassThrough.h"

namespace {

constexpr uint32_t kImageSize = 64u << 20;
bool g_modelled = false;

// The USB-2 model: the request's data at 35 MB/s plus a fixed cost, spent spinning so that the
// figure does not depend on the scheduler's sleep granularity.
void ModelledCost(uint32_t bytes) {
  if (!g_modelled)
    return;
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(125) +
               std::chrono::nanoseconds(uint64_t(bytes) * 1000000000ull / 35000000ull);
  while (std::chrono::steady_clock::now() < until) {
  }
}

BOOL ModelledIoctl(HANDLE h,
                   DWORD code,
                   void* in,
                   DWORD in_size,
                   void* out,
                   DWORD out_size,
                   DWORD*) {
  const uint8_t* r = static_cast<const uint8_t*>(in);
  ModelledCost(r[12] | r[13] << 8 | r[14] << 16 | uint32_t(r[15]) << 24);
  return sim::SimDrive::Active()->Ioctl(h, code, in, in_size, out, out_size);
}

class NullUi : public UpdateUi {
 public:
  void SetStatus(const std::string& text) override { benchmark::DoNotOptimize(text.data()); }
  void SetProgressRange(uint32_t) override {}
  void SetProgressPos(uint32_t) override {}
  void SetConnectCaption(const char*) override {}
  void EnableButton(int, bool) override {}
  void ShowMessage(const std::string&) override {}
  void SendUpdateMessage(uint32_t code) override { last = code; }
  uint32_t last = 0;
};

const std::string& ImagePath() {
  static std::string path;
  if (path.empty()) {
    const char* tmp = getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/flasher_bench_rootfs.img";
    std::vector<uint8_t> chunk(kFwChunk);
    FILE* f = fopen(path.c_str(), "wb");
    for (uint32_t off = 0; f && off < kImageSize; off += kFwChunk) {
      for (uint32_t i = 0; i < kFwChunk; ++i)
        chunk[i] = uint8_t((off + i) * 131 >> 3);
      fwrite(chunk.data(), 1, chunk.size(), f);
    }
    if (f)
      fclose(f);
  }
  return path;
}

// The requests the workers send, from memory: the start sector, then each chunk written, then
// each chunk read back.
void RawLoop(HANDLE drive, const std::vector<uint8_t>& image, std::vector<uint8_t>* request) {
  uint8_t sector[kSptSectorTotal];
  uint8_t cdb[16] = {kScsiWrite10, 0, 0, 0, 0, 0, 0, 0, 1};
  SptFill(sector, sizeof(sector), cdb, 12, false, kSectorSize, 5);
  memcpy(sector + kSptDataOffset, "fw_update_start\n", 16);
  SptSend(drive, sector, sizeof(sector));
  for (int pass = 0; pass < 2; ++pass) {
    bool in = pass == 1;
    for (uint32_t off = 0; off < image.size(); off += kFwChunk) {
      VendorCdb(cdb, in ? kScsiVendorIn : kScsiVendorOut, kSubRootfs, off, kFwChunk);
      SptFill(request->data(), kSptVendorTotal, cdb, 16, in, kFwChunk, in ? 1 : 5);
      if (!in)
        memcpy(request->data() + kSptDataOffset, image.data() + off, kFwChunk);
      SptSend(drive, request->data(), kSptVendorTotal);
      if (in)
        benchmark::DoNotOptimize(memcmp(request->data() + kSptDataOffset, image.data() + off, 16));
    }
  }
}

void BM_ProgramAndVerify64MiB(benchmark::State& state) {
  g_modelled = state.range(0) != 0;
  const std::string& path = ImagePath();
  sim::SimDrive::Config config;
  config.start_in_update_mode = true;
  config.appear_delay_ms = 0;
  sim::SimDrive drive(config);
  w32::StorageCalls modelled = w32::StorageSeam().Current();
  modelled.DeviceIoControl = ModelledIoctl;
  const w32::StorageCalls* old = w32::StorageSeam().Install(&modelled);
  NullUi ui;
  UpdateState s;
  s.ui = &ui;
  if (!OpenDrive(&s, "F:")) {
    state.SkipWithError("no drive");
    return;
  }
  s.m_curImage = path;
  s.m_imageKind = 0;
  double tool_s = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    FwUpdateThread(&s);
    FwVerifyThread(&s);
    tool_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ui.last != UPD_STEP_DONE) {
      state.SkipWithError(s.m_message.c_str());
      break;
    }
  }
  // The raw loop, as many times, on the same drive.
  std::vector<uint8_t> image(kImageSize);
  FILE* f = fopen(path.c_str(), "rb");
  size_t got = f ? fread(image.data(), 1, image.size(), f) : 0;
  if (f)
    fclose(f);
  std::vector<uint8_t> request(kSptVendorTotal);
  auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < int64_t(state.iterations()) && got == image.size(); ++i)
    RawLoop(s.m_hDrive, image, &request);
  double raw_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  CloseDrive(&s);
  w32::StorageSeam().Install(old);
  double mb = 2.0 * kImageSize / 1e6 * double(state.iterations());
  state.counters["tool_MB/s"] = mb / tool_s;
  state.counters["raw_MB/s"] = mb / raw_s;
  state.counters["ratio"] = raw_s / tool_s;
}
BENCHMARK(BM_ProgramAndVerify64MiB)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
