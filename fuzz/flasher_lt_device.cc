// The LT7911D step over the simulated chip whose answers come from fuzz bytes: through the
// library's custom commands (the bridge's HID routes) or through the update drive's vendor I2C,
// chosen by the first byte (even: library, odd: drive).
//
// Input after that, consumed answer by answer (every custom query's 32-byte answer, every I2C
// read): one byte, 0xFF fails the transfer, an odd byte keeps the chip's answer, an even one
// replaces it with the next bytes of the input (as many as the answer holds or are left). Past
// the end the chip answers for itself, so every loop of the step ends.
// Checked: the step ends and reports once; when it reports success the flash holds the image
// from 0 and 0xFF after it, and the key area holds the chip's key or the default key; the
// default key appears only when a read was fuzzed (the chip's own key is never all zero or all
// 0xFF). With only failing transfers (no answer fuzzed), a key area left without the chip's key
// has the key owed by the dialog's state.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/update-tool/SimDrive.h"
#include "tests/support/update-tool/SimLt7911d.h"
#include "tests/support/update-tool/SimTransmitter.h"
#include "update-tool/device-library/devapi.h"
#include "update-tool/device-library/vnVidHidCls.h"
#include "update-tool/flasher/Lt7911d.h"
#include "update-tool/flasher/MscDrive.h"

namespace {

constexpr size_t kImageSize = 48;

const uint8_t* g_data;
size_t g_left;
bool g_fuzzed;

class CountingUi : public UpdateUi {
 public:
  void SetStatus(const std::string&) override {}
  void SetProgressRange(uint32_t) override {}
  void SetProgressPos(uint32_t) override {}
  void SetConnectCaption(const char*) override {}
  void EnableButton(int, bool) override {}
  void ShowMessage(const std::string&) override {}
  void SendUpdateMessage(uint32_t code) override {
    ++reports;
    last = code;
  }
  int reports = 0;
  uint32_t last = 0;
};

bool Answer(uint8_t* answer, uint32_t n) {
  if (!g_left)
    return true;
  uint8_t b = *g_data++;
  --g_left;
  if (b == 0xFF)
    return false;
  if (b & 1)
    return true;
  size_t take = n < g_left ? n : g_left;
  memcpy(answer, g_data, take);
  g_data += take;
  g_left -= take;
  g_fuzzed = true;
  return true;
}

std::vector<uint8_t> Image() {
  std::vector<uint8_t> image(kImageSize);
  for (size_t i = 0; i < kImageSize; ++i)
    image[i] = uint8_t(i * 37 + 11);
  return image;
}

const std::string& ImagePath() {
  static std::string path;
  if (path.empty()) {
    const char* tmp = getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_lt7911d_" +
           std::to_string(long(getpid())) + ".bin";
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
      std::vector<uint8_t> image = Image();
      fwrite(image.data(), 1, image.size(), f);
      fclose(f);
    }
    atexit([] { remove(path.c_str()); });
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const bool library = (data[0] & 1) == 0;
  g_data = data + 1;
  g_left = size - 1;
  g_fuzzed = false;

  sim::SimTransmitter transmitter;
  sim::SimDrive::Config config;
  config.start_in_update_mode = true;
  config.appear_delay_ms = 0;
  sim::SimDrive drive(config, &transmitter);  // also the clock that never sleeps
  sim::SimLt7911d chip;
  chip.SetAnswerHook(Answer);
  transmitter.AttachLt7911d(&chip);
  UpdateState s;
  CountingUi ui;
  s.ui = &ui;
  s.m_hasLt = 1;
  s.m_ltPath = ImagePath();
  if (library) {
    transmitter.SetDevices(kVnKindHid, 1);
    if (devapi_Open() != 1)
      abort();
    s.m_libConnected = 1;
  } else if (!OpenDrive(&s, "F:")) {
    abort();
  }

  LT7911DUpdateThread(&s);

  if (ui.reports != 1 || s.m_ltDone != 1)
    abort();
  const std::vector<uint8_t> flash = chip.Flash();
  const std::vector<uint8_t> key(flash.begin() + kLtKeyAddress,
                                 flash.begin() + kLtKeyAddress + kLtKeySize);
  uint8_t fallback[kLtKeySize];
  LtDefaultHdcpKey(fallback);
  const bool default_key = memcmp(key.data(), fallback, kLtKeySize) == 0;
  if (default_key && !g_fuzzed)
    abort();
  // Unless the chip's answers were fuzzed, the chip ends with its own key, or the run keeps it.
  bool kept = false;
  for (const LtKeptKey& k : s.lt_kept_keys)
    kept = kept || k.key == sim::SimLt7911d::KnownKey();
  if (!g_fuzzed && key != sim::SimLt7911d::KnownKey() && !kept)
    abort();
  if (s.m_message.rfind("LT7911D: Update Fw Success", 0) == 0) {
    const std::vector<uint8_t> image = Image();
    if (ui.last != UPD_END || memcmp(flash.data(), image.data(), image.size()) != 0)
      abort();
    for (size_t i = image.size(); i < kLtKeyAddress; ++i)
      if (flash[i] != 0xFF)
        abort();
    if (key != sim::SimLt7911d::KnownKey() && !default_key)
      abort();
  }
  devapi_Close();
  vnVidHidCls_Close();
  CloseDrive(&s);
  transmitter.AttachLt7911d(nullptr);
  return 0;
}
