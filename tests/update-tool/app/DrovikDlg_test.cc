// The main dialog's start-up, system menu, painting and device detection on the injected clock,
// against the simulated transmitter.
#include <string>
#include <vector>

#include "tests/update-tool/app/DrovikFixture.h"
#include "update-tool/device-library/vnVidHidCls.h"
#include "windows/win32/Win32Storage.h"

namespace drovik_test {
namespace drovik_dlg_test {

using mfc_headless::Log;

// Drives the main dialog through the headless window layer and the simulated device library,
// checking the log of window calls, the controls, and dialog members read through the fixture.
// Timers run on the runner's injected clock, so detection tests advance time to one millisecond
// before kDetectDelayMs and then to it, which pins when enumeration happens. Detections are
// counted from the simulator's record of enumerated kinds. Tests that replace the storage seam put
// the previous calls back at their end. kVersionFail is the message box text expected when the
// version read fails.
constexpr char kVersionFail[] = "Rv1126: Read Fw Version Fail\r\n";

class DrovikDlgTest : public DrovikTest {
 protected:
  void SetUp() override {
    DrovikTest::SetUp();
    // Each test starts from an empty settings file.
    WriteFile("setting.cfg", "");
  }
  // Detections so far: each one enumerates UVC first.
  int Detections() {
    int n = 0;
    // A detection that finds UVC stops there, and one that doesn't goes on to HID (see the cases
    // in DetectionOutcomes), so every detection adds exactly one UVC entry.
    for (int kind : sim_.EnumeratedKinds())
      n += kind == kVnKindUvc;
    return n;
  }
};

TEST_F(DrovikDlgTest, StartUpShowsTitleMenuIconsAndTimer) {
  Start();
  // The order matters: the log records each call as the dialog makes it during start-up.
  const std::vector<std::string> want = {
      "dialog 102 open",
      "menu separator",
      "menu 16 Kestrune Flasher(&A)...",
      "icon big",
      "icon small",
      "timer set 1 1250",
      "title Kestrune Flasher 64-bit    ver: 3.0.0.4",
      "enable 1097 0",
  };
  EXPECT_EQ(want, Log());
  EXPECT_EQ("Kestrune Flasher 64-bit    ver: 3.0.0.4", mfc_headless::Title());
  struct Want {
    int id;
    const char* cls;
    const char* text;
    bool enabled;
  };
  const Want controls[] = {
      {IDC_BTN_CONNECT, "Button", "Connect", true},
      {IDC_BTN_FW_UPDATE, "Button", "Fw Update", false},
      {IDC_STATIC_STATUS, "Static", "Status", true},
      {IDC_PROGRESS, "msctls_progress32", "", true},
  };
  for (const Want& w : controls) {
    mfc_headless::ControlState s = mfc_headless::Control(w.id);
    ASSERT_TRUE(s.found) << w.id;
    EXPECT_EQ(w.cls, s.cls) << w.id;
    EXPECT_EQ(w.text, s.text) << w.id;
    EXPECT_EQ(w.enabled, s.enabled) << w.id;
  }
  // Before the first detection no drive is open and the library is not connected.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Read(&CDrovikDlg::m_hDrive));
  EXPECT_EQ(0, Read(&CDrovikDlg::m_libConnected));
  // The drag icon is the application icon.
  EXPECT_EQ(reinterpret_cast<LRESULT>(Read(&CDrovikDlg::m_hIcon)), runner_->Send(WM_QUERYDRAGICON));
  EXPECT_NE(nullptr, Read(&CDrovikDlg::m_hIcon));
}

TEST_F(DrovikDlgTest, SystemCommandsAndBindings) {
  Start();
  mfc_headless::ClearLog();
  // The about box comes from the masked command; other commands get the default handling.
  runner_->Send(WM_SYSCOMMAND, IDM_ABOUTBOX | 0x000F, 0);
  runner_->Send(WM_SYSCOMMAND, 0x0020, 0);
  EXPECT_EQ((std::vector<std::string>{"dialog 100 open", "dialog 100 end 1"}), Log());
  // The status line and the progress bar are bound to their members, from any thread.
  mfc_headless::ClearLog();
  // The calls come from another thread, yet they still reach the log in order and update the
  // progress control's state.
  std::thread worker([this] {
    dlg_->m_status.SetWindowText("Step");
    dlg_->m_progress.SetRange32(0, 40);
    dlg_->m_progress.SetPos(7);
  });
  worker.join();
  EXPECT_EQ((std::vector<std::string>{"text 1089 Step", "range 1000 0 40", "pos 1000 7"}), Log());
  mfc_headless::ControlState progress = mfc_headless::Control(IDC_PROGRESS);
  EXPECT_EQ(40, progress.upper);
  EXPECT_EQ(7, progress.pos);
}

TEST_F(DrovikDlgTest, MinimisedPaintDrawsIconCentred) {
  Start();
  mfc_headless::ClearLog();
  // Only the iconic paint draws; the normal paint that follows logs nothing.
  mfc_headless::SetIconic(true);
  runner_->Send(WM_PAINT);
  mfc_headless::SetIconic(false);
  runner_->Send(WM_PAINT);
  // Client area 357 x 151 pixels (238 x 93 units), icon 32 x 32: (357 - 32 + 1) / 2, (151 - 32
  // + 1) / 2.
  EXPECT_EQ((std::vector<std::string>{"draw icon 163 60"}), Log());
}

TEST_F(DrovikDlgTest, FirstDetectionRunsOnceAfterTimer) {
  sim_.SetDevices(kVnKindUvc, 1);
  sim_.SetRegister(sim::kRegVersion, 0x01000021, 4);
  Start();
  runner_->Advance(kDetectDelayMs - 1);
  EXPECT_EQ(0, Detections());
  runner_->Advance(1);
  EXPECT_EQ(1, Detections());
  EXPECT_EQ(1, Read(&CDrovikDlg::m_libConnected));
  EXPECT_EQ(0x01000021u, Read(&CDrovikDlg::m_rvVersion));
  // The timer detects only once: ten more delays add no detection.
  runner_->Advance(10 * kDetectDelayMs);
  EXPECT_EQ(1, Detections());
  EXPECT_TRUE(mfc_headless::MessageBoxes().empty());
  // Detection changes no button.
  EXPECT_FALSE(mfc_headless::Control(IDC_BTN_FW_UPDATE).enabled);
  EXPECT_EQ("Connect", mfc_headless::Control(IDC_BTN_CONNECT).text);
}

TEST_F(DrovikDlgTest, DeviceChangeBurstDelaysDetection) {
  sim_.SetDevices(kVnKindHid, 1);
  Start();
  // Each change restarts the delay. The last of the four comes at 3000 ms and the loop ends at
  // 4000 ms, so advancing kDetectDelayMs - 1001 reaches one millisecond short of 3000 +
  // kDetectDelayMs, and the final millisecond triggers the single detection.
  for (int i = 0; i < 4; ++i) {
    runner_->Send(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    runner_->Advance(1000);
  }
  EXPECT_EQ(0, Detections());
  runner_->Advance(kDetectDelayMs - 1000 - 1);
  EXPECT_EQ(0, Detections());
  runner_->Advance(1);
  EXPECT_EQ(1, Detections());
  // The next burst closes the library and opens it again.
  runner_->Send(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  runner_->Advance(kDetectDelayMs);
  EXPECT_EQ(2, Detections());
  EXPECT_EQ(1, Read(&CDrovikDlg::m_libConnected));
}

TEST_F(DrovikDlgTest, DetectionOutcomes) {
  struct Case {
    const char* name;
    int uvc, hid;
    std::vector<int> kinds;  // enumerated, in order
    int connected;
    uint8_t type;  // the library's device kind afterwards
  };
  // With no device both kinds are tried and nothing connects; with only HID, UVC is tried first;
  // with both, UVC wins and HID is never enumerated.
  const Case cases[] = {
      {"none", 0, 0, {kVnKindUvc, kVnKindHid}, 0, kVnKindNone},
      {"hid only", 0, 1, {kVnKindUvc, kVnKindHid}, 1, kVnKindHid},
      {"uvc first", 1, 1, {kVnKindUvc}, 1, kVnKindUvc},
  };
  Start();
  for (const Case& c : cases) {
    sim_.SetDevices(kVnKindUvc, c.uvc);
    sim_.SetDevices(kVnKindHid, c.hid);
    // A connected library is closed before the next detection enumerates.
    runner_->Call([] { devapi_Close(); });
    Write(&CDrovikDlg::m_libConnected, 0);
    // The snapshot lets the comparison below erase earlier enumerations and keep only this case's
    // detection.
    const std::vector<int> before = sim_.EnumeratedKinds();
    runner_->Send(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    runner_->Advance(kDetectDelayMs);
    std::vector<int> kinds = sim_.EnumeratedKinds();
    kinds.erase(kinds.begin(), kinds.begin() + static_cast<long>(before.size()));
    EXPECT_EQ(c.kinds, kinds) << c.name;
    EXPECT_EQ(c.connected, Read(&CDrovikDlg::m_libConnected)) << c.name;
    // 0xFF is not among the expected kinds, so a read that never runs fails the comparison.
    uint8_t type = 0xFF;
    runner_->Call([&] { type = vnVidHidCls_GetDevType(); });
    EXPECT_EQ(c.type, type) << c.name;
  }
}

TEST_F(DrovikDlgTest, FailedVersionReadKeepsLibraryConnected) {
  sim_.SetDevices(kVnKindUvc, 1);
  sim_.SetRegister(sim::kRegVersion, 0x01000021, 4);
  Start();
  sim_.ClearCalls();
  runner_->Advance(kDetectDelayMs);
  // ClearCalls before the first detection leaves only that detection's transfers in Routes, so its
  // size is the position of the last transfer.
  const std::vector<std::string> routes = sim_.Routes();
  ASSERT_FALSE(routes.empty());
  // The version read is the detection's last transfer: fail it the next time.
  sim_.FailNthTransfer(static_cast<int>(routes.size()));
  runner_->Send(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  runner_->Advance(kDetectDelayMs);
  EXPECT_EQ(std::vector<std::string>{kVersionFail}, mfc_headless::MessageBoxes());
  // The failure shows one message box, but the library stays connected while the version drops to
  // 0.
  EXPECT_EQ(1, Read(&CDrovikDlg::m_libConnected));
  EXPECT_EQ(0u, Read(&CDrovikDlg::m_rvVersion));
}

TEST_F(DrovikDlgTest, DetectionWaitsWhileStepRuns) {
  sim_.SetDevices(kVnKindUvc, 1);
  Start();
  // While m_busy is set the timer fires, is killed and set again for 1250 ms instead of detecting;
  // device changes wait too, and the first delay after clearing it detects.
  Write(&CDrovikDlg::m_busy, 1);
  mfc_headless::ClearLog();
  runner_->Advance(kDetectDelayMs);
  EXPECT_EQ(0, Detections());
  EXPECT_EQ((std::vector<std::string>{"timer kill 1", "timer set 1 1250"}), Log());
  runner_->Send(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  runner_->Advance(3 * kDetectDelayMs);
  EXPECT_EQ(0, Detections());
  Write(&CDrovikDlg::m_busy, 0);
  runner_->Advance(kDetectDelayMs);
  EXPECT_EQ(1, Detections());
}

// Records every handle passed to CloseHandle and reports success without closing anything; the
// static member lets a plain function pointer reach the list.
struct ClosedHandles {
  static inline std::vector<HANDLE> closed;
  static BOOL Close(HANDLE h) {
    closed.push_back(h);
    return TRUE;
  }
};

TEST_F(DrovikDlgTest, DestroyClosesLibraryAndDrive) {
  sim_.SetDevices(kVnKindHid, 1);
  // Copies the current calls and swaps only CloseHandle; old is kept so the end of the test can
  // reinstall it.
  w32::StorageCalls recording = w32::StorageSeam().Current();
  recording.CloseHandle = &ClosedHandles::Close;
  const w32::StorageCalls* old = w32::StorageSeam().Install(&recording);
  ClosedHandles::closed.clear();
  Start();
  runner_->Advance(kDetectDelayMs);
  ASSERT_EQ(1, Read(&CDrovikDlg::m_libConnected));
  // An arbitrary value: the recording seam only stores it, so no real handle is closed.
  HANDLE drive = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234));
  Write(&CDrovikDlg::m_hDrive, drive);
  // Destroying the dialog disconnects and closes the library, closes the drive exactly once and
  // resets it to INVALID_HANDLE_VALUE.
  runner_->Close();
  EXPECT_EQ(0, dlg_->m_libConnected.load());
  EXPECT_EQ(INVALID_HANDLE_VALUE, dlg_->m_hDrive);
  EXPECT_EQ(std::vector<HANDLE>{drive}, ClosedHandles::closed);
  EXPECT_EQ(0, devapi_GetCount());
  EXPECT_EQ(kVnKindNone, vnVidHidCls_GetDevType());
  w32::StorageSeam().Install(old);
}

}  // namespace drovik_dlg_test
}  // namespace drovik_test
