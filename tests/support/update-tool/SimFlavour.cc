// Linked into the test flavour of the flasher in place of the device transports: a simulated
// transmitter with one HID device, firmware version 0x01000021 and an LT7911D behind its bridge,
// and its update drive behind the storage seam, installed before WinMain.
//
// The library's calls and the dialog's workers run on kept threads (ReusedThreads.h): a thread
// started for every library call, as the program does, costs wine tens of milliseconds each on a
// busy machine, and the LT7911D's step alone makes some 1800 calls.
//
// When the transmitter is told to switch it leaves the USB as a library device and Windows would
// tell the dialog (WM_DEVICECHANGE); the simulator does both. The drive's clock moves at once
// with every Sleep, but the dialog's detection runs on a real timer: each Sleep also waits a
// fifth of its time in real time (at most kRealSleepCapMs), so that the search's 10 s wait after
// the switch, slept in slices, leaves detection 2 s to see it.
//
// The first register read over HID (detection's version read) creates the file "detected": the
// GUI test's driver presses Connect only once detection has seen the transmitter. With the file
// "drive-never-appears" in the current directory at start, the update drive never appears (a
// drive search that runs to its end).
//
// For the GUI test's screenshots the run can be held at two points, each once: the LT7911D's
// first page written ("lt-write") and the root file system's first read-back ("rootfs-verify").
// A point holds while the file "hold-<point>" exists in the current directory (at most
// kHoldMs), and says so by creating "held-<point>". The LT7911D's point holds inside a library
// transfer: over HID the front API waits kDevApiWaitMs for it, over UVC a property call only
// kVnKsCallWaitMs, too short for a screenshot; hence HID, and a bound below the front API's. On
// exit the final state goes to files in the current directory: final-lt7911d.bin (the bridge chip's
// flash; initial-lt7911d.bin is the flash at start), final-mcu.bin (the microcontroller's flash
// over mcu.bin's length), final-boot.img and final-rootfs.img (the images the drive stored),
// final-lba0.txt (the command sectors, one a line) and final-finish.txt (the count of 0x12
// commands).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/update-tool/ReusedThreads.h"
#include "tests/support/update-tool/SimDrive.h"
#include "tests/support/update-tool/SimLt7911d.h"
#include "tests/support/update-tool/SimTransmitter.h"
#include "update-tool/device-library/DevLibRoutes.h"
#include "windows/mfc/afxwin.h"
#include "windows/win32/Win32Storage.h"

namespace {

constexpr DWORD kRealSleepCapMs = 2000;
constexpr DWORD kRealSleepDivisor = 5;
constexpr WPARAM kDevNodesChanged = 0x0007;  // DBT_DEVNODES_CHANGED
constexpr DWORD kHoldMs = 5000;
constexpr DWORD kHoldPollMs = 50;
constexpr uint32_t kMcuFlashBase = 0x1000;

// Holds the calling worker while "hold-<point>" exists; bounded, so a test that forgets the
// file cannot stall the program for ever.
void HoldAt(const std::string& point) {
  std::error_code ignored;
  if (!std::filesystem::exists("hold-" + point, ignored))
    return;
  std::ofstream("held-" + point) << "held\n";
  for (DWORD waited = 0; waited < kHoldMs && std::filesystem::exists("hold-" + point, ignored);
       waited += kHoldPollMs)
    ::Sleep(kHoldPollMs);
}

void WriteBytes(const char* name, const std::vector<uint8_t>& bytes) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

BOOL (*g_device_io_control)(HANDLE, DWORD, void*, DWORD, void*, DWORD, DWORD*) = nullptr;
std::atomic<bool> g_rootfs_verify_held{false};

// The drive's request with the root file system's first read-back (CDB 0xEE 0x10 at byte 36 of
// the pass-through buffer) holds there first.
BOOL HoldingDeviceIoControl(HANDLE device,
                            DWORD code,
                            void* in,
                            DWORD in_size,
                            void* out,
                            DWORD out_size,
                            DWORD* returned) {
  const uint8_t* r = static_cast<const uint8_t*>(in);
  if (r && in_size >= 92 && r[36] == 0xEE && r[37] == 0x10 && !g_rootfs_verify_held.exchange(true))
    HoldAt("rootfs-verify");
  return g_device_io_control(device, code, in, in_size, out, out_size, returned);
}

VnRegRoute g_hid_reg_read = nullptr;
std::atomic<bool> g_detected{false};

int MarkingRegRead(void* device, VnRegRequest* request) {
  const int result = g_hid_reg_read(device, request);
  if (!g_detected.exchange(true))
    std::ofstream("detected") << "detected\n";
  return result;
}

sim::SimDrive::Config DriveConfig() {
  sim::SimDrive::Config config;
  std::error_code ignored;
  config.never_appears = std::filesystem::exists("drive-never-appears", ignored);
  return config;
}

struct SimFlavour {
  SimFlavour() : drive(DriveConfig(), &sim) {
    sim.SetDevices(kVnKindHid, 1);
    sim.SetRegister(sim::kRegVersion, 0x01000021, 4);
    sim.AttachLt7911d(&lt);
    DevLibRoutes routes = sim::SimTransmitter::RecordingRoutes();
    g_hid_reg_read = routes.hidreg_RegRead;
    routes.hidreg_RegRead = MarkingRegRead;
    VnInstallRoutes(routes);
    WriteBytes("initial-lt7911d.bin", lt.Flash());
    // Called outside the chip's lock before every transfer: once the erase is done and the
    // first page is in, the write is under way.
    lt.SetTransferCost([this] {
      if (lt_write_held || lt.Erases() == 0)
        return;
      std::vector<uint8_t> flash = lt.Flash();
      if (std::all_of(flash.begin(), flash.begin() + 16, [](uint8_t b) { return b == 0xFF; }))
        return;
      lt_write_held = true;
      HoldAt("lt-write");
    });
    drive.OnSwitch([this] {
      sim.SetDevices(kVnKindHid, 0);
      CWinApp* app = AfxGetApp();
      if (app && app->m_pMainWnd)
        PostMessageA(app->m_pMainWnd->GetSafeHwnd(), WM_DEVICECHANGE, kDevNodesChanged, 0);
    });
    time = w32::TimeSeam().Current();
    time.Sleep = [](DWORD ms) {
      sim::SimDrive::Active()->Sleep(ms);
      ::Sleep(std::min(ms / kRealSleepDivisor, kRealSleepCapMs));
    };
    w32::TimeSeam().Install(&time);
    storage = w32::StorageSeam().Current();
    g_device_io_control = storage.DeviceIoControl;
    storage.DeviceIoControl = HoldingDeviceIoControl;
    w32::StorageSeam().Install(&storage);
  }
  ~SimFlavour() {
    WriteBytes("final-lt7911d.bin", lt.Flash());
    std::error_code error;
    const uintmax_t mcu_size = std::filesystem::file_size("mcu.bin", error);
    if (!error)
      WriteBytes("final-mcu.bin", drive.McuFlash(kMcuFlashBase, uint32_t(mcu_size)));
    WriteBytes("final-boot.img", drive.Image(0x11));
    WriteBytes("final-rootfs.img", drive.Image(0x10));
    std::ofstream lba0("final-lba0.txt", std::ios::binary);
    for (const std::string& sector : drive.Lba0Log())
      lba0 << sector << (sector.empty() || sector.back() != '\n' ? "\n" : "");
    std::ofstream("final-finish.txt", std::ios::binary) << drive.FinishCount() << "\n";
  }
  // First, and never deleted: a worker may still be ending as the program ends, which ends the
  // pool's threads.
  sim::ReusedThreads* threads = new sim::ReusedThreads();
  sim::SimLt7911d lt;
  sim::SimTransmitter sim;
  sim::SimDrive drive;
  w32::TimeCalls time;
  w32::StorageCalls storage;
  // Read and written in the transfers, which the library runs one at a time.
  bool lt_write_held = false;
};

SimFlavour g_sim_flavour;

}  // namespace
