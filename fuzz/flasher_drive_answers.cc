// The update tool's drive workers against an update drive whose every answer is fuzz bytes: the
// drive search, the microcontroller step and the root-file-system program and verify run on
// them, on a clock that never sleeps.
//
// Input, consumed request by request: one byte per request (0xFF: the request fails), then for
// a request that reads, its answer: 4 bytes for the chip id, 1 for a microcontroller register,
// and for an image read-back 2 bytes (position and mask of a byte flipped in what the drive
// stored; mask 0 flips nothing). Past the end every request succeeds with a good answer, so
// every loop of the workers ends.
// Checked: every run ends within its bounded rounds (the clock), and success is never reported
// when a read-back differed from the file.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "update-tool/flasher/FwImage.h"
#include "update-tool/flasher/Mcu.h"
#include "update-tool/flasher/MscDrive.h"
#include "update-tool/flasher/ScsiPassThrough.h"
#include "windows/win32/Win32Storage.h"

namespace {

const uint8_t* g_data;
size_t g_left;
uint64_t g_clock_ms;
std::vector<uint8_t> g_stored;  // what the drive holds of the image
std::vector<uint8_t> g_file;    // the file's bytes
bool g_read_back_differs;
int g_handle;

uint8_t Byte(uint8_t otherwise) {
  if (!g_left)
    return otherwise;
  --g_left;
  return *g_data++;
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

DWORD DriveStrings(DWORD capacity, char* buffer) {
  static const char kList[] = "C:\\\0F:\\\0";
  if (capacity < sizeof(kList))
    return sizeof(kList);
  memcpy(buffer, kList, sizeof(kList));
  return sizeof(kList) - 1;
}
unsigned DriveType(const char* root) {
  return root[0] == 'F' ? DRIVE_REMOVABLE : DRIVE_FIXED;
}
HANDLE Open(const char* path, DWORD, DWORD, DWORD) {
  return strcmp(path, "\\\\.\\F:") == 0 ? &g_handle : INVALID_HANDLE_VALUE;
}
BOOL Close(HANDLE h) {
  return h == &g_handle;
}
DWORD LastError() {
  return 1117;
}

BOOL Ioctl(HANDLE h, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD*) {
  if (h != &g_handle || code != w32::kIoctlScsiPassThrough || in != out || in_size != out_size ||
      in_size < kSptDataOffset)
    abort();  // the tool never sends another request
  uint8_t* r = static_cast<uint8_t*>(in);
  if (Byte(0) == 0xFF)
    return FALSE;
  const uint8_t* cdb = r + 36;
  uint8_t* data = r + kSptDataOffset;
  uint32_t length = r[12] | r[13] << 8 | r[14] << 16 | uint32_t(r[15]) << 24;
  if (cdb[0] != 0xEE) {
    if (cdb[0] == 0xEF && cdb[1] == kSubRootfs) {
      uint32_t offset = Be32(cdb + 3);
      if (g_stored.size() < size_t(offset) + length)
        g_stored.resize(size_t(offset) + length);
      memcpy(g_stored.data() + offset, data, length);
    }
    return TRUE;
  }
  switch (cdb[1]) {
    case kSubChipId:
      data[0] = Byte(0xB3);
      data[1] = Byte(0x00);
      data[2] = Byte(0x07);
      data[3] = Byte(0x00);
      return TRUE;
    case kSubI2c:
      data[0] = Byte(0);
      return TRUE;
    case kSubRootfs: {
      uint32_t offset = Be32(cdb + 3);
      for (uint32_t i = 0; i < length; ++i)
        data[i] = size_t(offset) + i < g_stored.size() ? g_stored[offset + i] : 0;
      uint8_t position = Byte(0);
      uint8_t mask = Byte(0);
      uint32_t at = uint32_t(position) * length / 256;
      data[at] ^= mask;
      if (mask && size_t(offset) + at < g_file.size())
        g_read_back_differs = true;
      return TRUE;
    }
    default:
      return TRUE;
  }
}

void Sleep(DWORD ms) {
  g_clock_ms += ms;
}
DWORD Tick() {
  return DWORD(g_clock_ms);
}

const w32::StorageCalls kStorage = {DriveStrings, DriveType, Open, Ioctl, LastError, Close};
const w32::TimeCalls kTime = {Sleep, Tick};

class Ui : public UpdateUi {
 public:
  void SetStatus(const std::string&) override {}
  void SetProgressRange(uint32_t) override {}
  void SetProgressPos(uint32_t) override {}
  void SetConnectCaption(const char*) override {}
  void EnableButton(int, bool) override {}
  void ShowMessage(const std::string&) override {}
  void SendUpdateMessage(uint32_t code) override { codes.push_back(code); }
  std::vector<uint32_t> codes;
};

void Check(bool ok) {
  if (!ok)
    abort();
}

std::string TempPath(const char* name) {
  const char* tmp = getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/flasher_fuzz_" + std::to_string(getpid()) +
         "_" + name;
}

void RemoveFiles();

const char* McuPath() {
  static std::string path;
  if (path.empty()) {
    atexit(RemoveFiles);
    path = TempPath("mcu.bin");
    FILE* f = fopen(path.c_str(), "wb");
    Check(f != nullptr);
    for (int i = 0; i < 300; ++i)
      fputc(i * 7, f);
    fclose(f);
  }
  return path.c_str();
}

const char* ImagePath() {
  static std::string path;
  if (path.empty()) {
    path = TempPath("rootfs.img");
    g_file.resize(70000);
    for (size_t i = 0; i < g_file.size(); ++i)
      g_file[i] = uint8_t(i * 13 + (i >> 8));
    FILE* f = fopen(path.c_str(), "wb");
    Check(f && fwrite(g_file.data(), 1, g_file.size(), f) == g_file.size());
    fclose(f);
  }
  return path.c_str();
}

void RemoveFiles() {
  remove(TempPath("mcu.bin").c_str());
  remove(TempPath("rootfs.img").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* image = ImagePath();
  g_data = data;
  g_left = size;
  g_clock_ms = 0;
  g_stored.clear();
  g_read_back_differs = false;
  const w32::StorageCalls* old_storage = w32::StorageSeam().Install(&kStorage);
  const w32::TimeCalls* old_time = w32::TimeSeam().Install(&kTime);

  Ui ui;
  UpdateState s;
  s.ui = &ui;
  ChkMscDevice(&s);
  // The search ends within its 10 rounds of 1 s.
  Check(g_clock_ms <= 9000 && ui.codes.size() == 1);
  if (ui.codes.back() == UPD_DRIVE_FOUND) {
    Check(s.m_hDrive == &g_handle);
    // A 300-byte microcontroller image: three pieces, each program and verify bounded by the
    // status polls.
    s.m_mcuPath = McuPath();
    s.m_hasRootfs = 1;
    uint64_t before = g_clock_ms;
    McuUpdateThread(&s);
    Check(ui.codes.size() == 2);
    Check(g_clock_ms - before <= 20 * 100 + (2 + 2 * 3) * 1001);
    s.m_curImage = image;
    s.m_imageKind = 0;
    ui.codes.clear();
    FwUpdateThread(&s);
    Check(ui.codes.size() == 1);
    if (ui.codes.back() == UPD_VERIFY_ROOTFS) {
      ui.codes.clear();
      FwVerifyThread(&s);
      Check(ui.codes.size() == 1);
      // Success only when every read-back matched the file.
      if (g_read_back_differs)
        Check(ui.codes.back() == UPD_END);
      else if (ui.codes.back() == UPD_STEP_DONE)
        Check(s.m_message == "FW Verify Complete\n");
    }
  } else {
    Check(s.m_hDrive == INVALID_HANDLE_VALUE);
  }
  CloseDrive(&s);
  w32::StorageSeam().Install(old_storage);
  w32::TimeSeam().Install(old_time);
  return 0;
}
