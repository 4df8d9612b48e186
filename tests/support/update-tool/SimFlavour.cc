// Linked into the test flavour of the flasher in place of the device transports: a simulated
// transmitter with one UVC device and firmware version 0x01000021, and its update drive behind
// the storage seam, installed before WinMain.
//
// When the transmitter is told to switch it leaves the USB as a library device and Windows would
// tell the dialog (WM_DEVICECHANGE); the simulator does both. The drive's clock moves at once
// with every Sleep, but the dialog's detection runs on a real timer: each Sleep also waits in
// real time, cut to kRealSleepCapMs, long enough for detection to see the switch.
#include <windows.h>

#include <algorithm>

#include "platform/mfc/afxwin.h"
#include "tests/support/update-tool/SimDrive.h"
#include "tests/support/update-tool/SimTransmitter.h"

namespace {

constexpr DWORD kRealSleepCapMs = 2000;
constexpr WPARAM kDevNodesChanged = 0x0007;  // DBT_DEVNODES_CHANGED

struct SimFlavour {
  SimFlavour() : drive(sim::SimDrive::Config(), &sim) {
    sim.SetDevices(kVnKindUvc, 1);
    sim.SetRegister(sim::kRegVersion, 0x01000021, 4);
    drive.OnSwitch([this] {
      sim.SetDevices(kVnKindUvc, 0);
      CWinApp* app = AfxGetApp();
      if (app && app->m_pMainWnd)
        PostMessageA(app->m_pMainWnd->GetSafeHwnd(), WM_DEVICECHANGE, kDevNodesChanged, 0);
    });
    time = w32::TimeSeam().Current();
    time.Sleep = [](DWORD ms) {
      sim::SimDrive::Active()->Sleep(ms);
      ::Sleep(std::min(ms, kRealSleepCapMs));
    };
    w32::TimeSeam().Install(&time);
  }
  sim::SimTransmitter sim;
  sim::SimDrive drive;
  w32::TimeCalls time;
};

SimFlavour g_sim_flavour;

}  // namespace
