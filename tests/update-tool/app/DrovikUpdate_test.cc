// The dialog driving the update sequence on the simulated transmitter and update drive: its
// buttons, the update message and detection, as a user would press them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/update-tool/DriveRoad.h"
#include "tests/support/update-tool/SimDrive.h"
#include "tests/update-tool/app/DrovikFixture.h"
#include "update-tool/flasher/UpdateSequence.h"

namespace drovik_test {
namespace drovik_update_test {

typedef std::vector<std::string> Strings;
typedef std::vector<uint8_t> Bytes;

// Stands in for the bridge chip's step, which another part of the tool provides: succeeds and
// reports as that step does, noting whether the library was still connected.
std::atomic<int> g_lt_through_library{0};
unsigned ScriptedLt(void* arg) {
  UpdateState* s = static_cast<UpdateState*>(arg);
  g_lt_through_library = s->m_libConnected.load();
  s->m_message = "LT7911D: Update Fw Success";
  s->m_ltDone = 1;
  s->ui->SendUpdateMessage(s->m_libConnected.load() ? UPD_FIND_DRIVE : UPD_STEP_DONE);
  return 0;
}

// The same step held until the test lets it go, so the test can act while a step runs.
std::promise<void>* g_lt_entered = nullptr;
std::shared_future<void> g_lt_release;
unsigned HeldLt(void* arg) {
  g_lt_entered->set_value();
  g_lt_release.wait();
  return ScriptedLt(arg);
}

// Runs `work` on a thread of its own and waits at most `seconds` for it. A dialog that
// deadlocks cannot be torn down, so a time-out is reported and ends the program at once (a hang
// would only show as ctest's time-out).
void WithinSeconds(int seconds, const char* what, std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([work, done] {
    work();
    done->set_value();
  }).detach();
  if (ended.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    fprintf(stderr, "FAILED: %s did not end within %d s: the dialog is deadlocked\n", what,
            seconds);
    fflush(stderr);
    _exit(1);
  }
}

class DrovikUpdateTest : public DrovikTest {
 protected:
  // The transmitter over UVC with `version`, the images named in setting.cfg, and the drive
  // that appears once the transmitter is told to switch, beside a stick present from the start.
  // The files named in `missing` are left out, as if never copied there.
  void Prepare(uint32_t version,
               const sim::SimDrive::Config& config,
               bool with_lt = false,
               const Strings& missing = {}) {
    sim_.SetDevices(kVnKindUvc, 1);
    sim_.SetRegister(sim::kRegVersion, version, 4);
    mcu_ = Pattern(sim::kRoadMcuSize, 1);
    boot_ = Pattern(sim::kRoadBootSize, 2);
    rootfs_ = Pattern(sim::kRoadRootfsSize, 3);
    auto write = [&](const std::string& name, const Bytes& bytes) {
      if (std::find(missing.begin(), missing.end(), name) == missing.end())
        WriteFile(name, std::string(bytes.begin(), bytes.end()));
    };
    write("mcu.bin", mcu_);
    write("boot.img", boot_);
    write("rootfs.img", rootfs_);
    write("lt.bin", Bytes{'b', 'r', 'i', 'd', 'g', 'e'});
    WriteFile("setting.cfg",
              "mcu_fw_bin = mcu.bin\nrv1126_boot_img = boot.img\nrv1126_root_img = rootfs.img\n" +
                  std::string(with_lt ? "lt7911d_fw_bin = lt.bin\n" : ""));
    MakeDrive(config);
    Start();
    runner_->Call([this] { dlg_->workers.lt7911d_update = ScriptedLt; });
    runner_->Advance(kDetectDelayMs);
    ASSERT_EQ(1, Read(&CDrovikDlg::m_libConnected));
    ASSERT_EQ(version, Read(&CDrovikDlg::m_rvVersion));
  }
  // The log's lines of one kind (`prefix`), each change once.
  static Strings Lines(const std::string& prefix) {
    Strings lines;
    for (const std::string& line : mfc_headless::Log()) {
      if (line.rfind(prefix, 0) != 0)
        continue;
      std::string text = line.substr(prefix.size());
      if (lines.empty() || lines.back() != text)
        lines.push_back(std::move(text));
    }
    return lines;
  }
  // The progress bar's ranges and positions in order, each change once.
  static Strings Progress() {
    Strings lines;
    for (const std::string& line : mfc_headless::Log()) {
      if (line.rfind("range 1000 ", 0) != 0 && line.rfind("pos 1000 ", 0) != 0)
        continue;
      std::string change = line.substr(0, line.find(' ')) + line.substr(line.rfind(' '));
      if (lines.empty() || lines.back() != change)
        lines.push_back(std::move(change));
    }
    return lines;
  }
  // What the buttons and the connect caption went through.
  static Strings Buttons() {
    Strings lines;
    for (const std::string& line : mfc_headless::Log())
      if (line.rfind("enable ", 0) == 0 || line.rfind("text 1051 ", 0) == 0)
        lines.push_back(line);
    return lines;
  }

  Bytes mcu_, boot_, rootfs_;
};

TEST_F(DrovikUpdateTest, WholeUpdateThroughTheDrive) {
  sim::SimDrive::Config config;
  config.sticks = {'E'};
  Prepare(0x01000022, config);

  mfc_headless::ClearLog();
  Press(IDC_BTN_CONNECT);
  EXPECT_EQ(0, Read(&CDrovikDlg::m_libConnected));
  EXPECT_EQ((Strings{"Info: Find a device , F:"}), mfc_headless::MessageBoxes());
  EXPECT_EQ((Strings{"text 1051 Wait Connect to MSC", "enable 1051 0", "text 1051 DisConnect",
                     "enable 1051 1", "enable 1097 1"}),
            Buttons());

  mfc_headless::ClearLog();
  Press(IDC_BTN_FW_UPDATE);
  EXPECT_EQ((Strings{"INFO: Fw Update Complete!!!"}), mfc_headless::MessageBoxes());
  EXPECT_EQ((Strings{"enable 1051 0", "enable 1097 0", "enable 1051 1", "enable 1097 1"}),
            Buttons());
  EXPECT_EQ(sim::DriveRoadStatuses("boot.img", "rootfs.img"), Lines("text 1089 "));
  // The progress bar follows the same pieces: 128-byte pieces of the microcontroller's image,
  // 64 KiB chunks of the two images.
  const Strings mcu_pos = {"pos 0", "pos 128", "pos 256", "pos 300"};
  const Strings boot_pos = {"range 70000", "pos 0", "pos 65536", "pos 70000"};
  const Strings rootfs_pos = {"range 100000", "pos 0", "pos 65536", "pos 100000"};
  Strings progress = {"range 300"};
  for (const Strings* part : {&mcu_pos, &mcu_pos, &boot_pos, &boot_pos, &rootfs_pos, &rootfs_pos})
    progress.insert(progress.end(), part->begin(), part->end());
  EXPECT_EQ(progress, Progress());
  EXPECT_TRUE(mfc_headless::Control(IDC_BTN_CONNECT).enabled);
  EXPECT_TRUE(mfc_headless::Control(IDC_BTN_FW_UPDATE).enabled);
  EXPECT_EQ("DisConnect", mfc_headless::Control(IDC_BTN_CONNECT).text);
  EXPECT_EQ(0, Read(&CDrovikDlg::m_busy));

  // What the drive holds: the command sectors, one finish, the images with their padding, and
  // the microcontroller's flash; the stick never heard a thing.
  sim::ExpectDriveAfterOneRoad(*drive_, mcu_, boot_, rootfs_);

  // Closing the dialog closes the drive.
  runner_->Close();
  EXPECT_EQ(0, drive_->OpenHandles());
}

// The bridge chip through the library first, then the drive search while the update is busy:
// detection, otherwise held back during a step, must still see the switch.
TEST_F(DrovikUpdateTest, LibraryRoadSearchesTheDriveWhileBusy) {
  g_lt_through_library = 0;
  Prepare(0x01000021, sim::SimDrive::Config(), true);
  Press(IDC_BTN_CONNECT);
  EXPECT_TRUE(mfc_headless::MessageBoxes().empty());
  EXPECT_EQ("DisConnect", mfc_headless::Control(IDC_BTN_CONNECT).text);
  EXPECT_TRUE(mfc_headless::Control(IDC_BTN_FW_UPDATE).enabled);

  Press(IDC_BTN_FW_UPDATE);
  EXPECT_EQ(1, g_lt_through_library.load());
  EXPECT_EQ(0, Read(&CDrovikDlg::m_libConnected));
  EXPECT_EQ((Strings{"INFO: Fw Update Complete!!!"}), mfc_headless::MessageBoxes());
  EXPECT_EQ(1, drive_->FinishCount());
  EXPECT_EQ(mcu_, drive_->McuFlash(sim::kRoadMcuFlashStart, sim::kRoadMcuSize));
}

TEST_F(DrovikUpdateTest, FailingStepShowsItsMessageAndFreesTheButtons) {
  sim::SimDrive::Config config;
  config.mcu_status_stuck = true;
  Prepare(0x01000022, config);
  Press(IDC_BTN_CONNECT);
  mfc_headless::ClearLog();
  Press(IDC_BTN_FW_UPDATE);
  EXPECT_EQ((Strings{"MCU Erase Err:-2"}), mfc_headless::MessageBoxes());
  EXPECT_EQ((Strings{"enable 1051 0", "enable 1097 0", "enable 1051 1", "enable 1097 1"}),
            Buttons());
  EXPECT_EQ(0, Read(&CDrovikDlg::m_busy));
  EXPECT_TRUE(drive_->Lba0Log().empty());
  EXPECT_EQ(0, drive_->FinishCount());
}

// setting.cfg names the LT7911D and microcontroller images, which are not there. Connect says
// so, naming them; the update writes the images it has and does not call itself complete.
TEST_F(DrovikUpdateTest, NamedImagesThatCannotBeOpenedAreSaid) {
  Prepare(0x01000022, sim::SimDrive::Config(), true, {"lt.bin", "mcu.bin"});
  Press(IDC_BTN_CONNECT);
  EXPECT_EQ((Strings{"Cannot open the images named in setting.cfg; they will not be written:\n"
                     "lt.bin\nmcu.bin",
                     "Info: Find a device , F:"}),
            mfc_headless::MessageBoxes());
  mfc_headless::ClearLog();
  Press(IDC_BTN_FW_UPDATE);
  EXPECT_EQ((Strings{"ERR: Fw Update Incomplete!!!\nNot written (cannot open): lt.bin, mcu.bin"}),
            mfc_headless::MessageBoxes());
  EXPECT_EQ(1, drive_->FinishCount());
  Bytes stored = drive_->Image(0x11);
  stored.resize(boot_.size());
  EXPECT_EQ(boot_, stored);
  EXPECT_TRUE(drive_->McuCommands().empty());
}

// The drive search that follows the LT7911D step gives up: the run ends there. Busy is
// cleared, so the window closes and detection runs again, and the Connect button means what it
// reads: the first click starts a new search.
TEST_F(DrovikUpdateTest, DriveNotFoundAfterTheLtEndsTheRun) {
  sim::SimDrive::Config config;
  config.never_appears = true;
  Prepare(0x01000021, config, true);
  Press(IDC_BTN_CONNECT);  // ready through the library
  mfc_headless::ClearLog();
  Press(IDC_BTN_FW_UPDATE);
  EXPECT_EQ((Strings{"Err: It's out of time to find out device"}), mfc_headless::MessageBoxes());
  EXPECT_EQ(0, Read(&CDrovikDlg::m_busy));
  EXPECT_EQ("Connect", mfc_headless::Control(IDC_BTN_CONNECT).text);
  EXPECT_TRUE(mfc_headless::Control(IDC_BTN_CONNECT).enabled);
  EXPECT_FALSE(mfc_headless::Control(IDC_BTN_FW_UPDATE).enabled);

  mfc_headless::ClearLog();
  Press(IDC_BTN_CONNECT);
  EXPECT_EQ((Strings{"text 1051 Wait Connect to MSC", "enable 1051 0", "text 1051 Connect",
                     "enable 1051 1"}),
            Buttons());
  EXPECT_EQ((Strings{"Err: It's out of time to find out device"}), mfc_headless::MessageBoxes());
  EXPECT_EQ(IDCANCEL, runner_->Close());
}

// After a whole update the transmitter restarts in its normal mode; the update drive it had is
// gone, its handle still open in the dialog. A second Fw Update runs the LT7911D through the
// library, and the drive search that follows drops the dead handle and finds the drive anew: the
// run ends with its box and both buttons back.
TEST_F(DrovikUpdateTest, SecondUpdateAfterTheTransmitterCameBackInNormalMode) {
  Prepare(0x01000021, sim::SimDrive::Config(), true);
  Press(IDC_BTN_CONNECT);
  Press(IDC_BTN_FW_UPDATE);
  ASSERT_EQ((Strings{"INFO: Fw Update Complete!!!"}), mfc_headless::MessageBoxes());

  drive_->BackToNormalMode();
  sim_.SetDevices(kVnKindUvc, 1);
  runner_->Send(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  runner_->Advance(kDetectDelayMs);
  ASSERT_EQ(1, Read(&CDrovikDlg::m_libConnected));
  mfc_headless::ClearLog();
  Press(IDC_BTN_FW_UPDATE);
  EXPECT_EQ((Strings{"INFO: Fw Update Complete!!!"}), mfc_headless::MessageBoxes());
  EXPECT_EQ(0, Read(&CDrovikDlg::m_busy));
  EXPECT_TRUE(mfc_headless::Control(IDC_BTN_CONNECT).enabled);
  EXPECT_TRUE(mfc_headless::Control(IDC_BTN_FW_UPDATE).enabled);
  EXPECT_EQ(2, drive_->FinishCount());
  EXPECT_EQ(IDCANCEL, runner_->Close());
  EXPECT_EQ(0, drive_->OpenHandles());
}

// The window is closed while Connect's drive search runs (busy is clear then, so the close is
// taken), every way a user can: the caption's button or Alt+F4, Escape, Enter. The search is
// waiting after its switch command, and calls on the dialog once it goes on (the transmitter
// leaving the library). It ends at its next wait, no box is shown, and the dialog ends with it.
TEST_F(DrovikUpdateTest, CloseDuringTheDriveSearchEndsIt) {
  const struct {
    const char* way;
    UINT message;
    WPARAM wparam;
  } ways[] = {
      {"caption or Alt+F4", WM_SYSCOMMAND, SC_CLOSE},
      {"Escape", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)},
      {"Enter", WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED)},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    sim_.SetRegister(sim::kRegModeSwitch, 0);  // back from the last case's switch
    sim::SimDrive::Config config;
    config.never_appears = true;
    Prepare(0x01000022, config);
    std::promise<void> waiting;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;  // the search's thread only
    drive_->OnSleep([&](uint64_t) {
      if (!first)
        return;
      first = false;
      waiting.set_value();
      released.wait();
    });
    mfc_headless::ClearLog();
    runner_->SendTo(IDC_BTN_CONNECT, BM_CLICK);
    waiting.get_future().wait();
    WithinSeconds(20, "the close during the search", [&] {
      runner_->Send(way.message, way.wparam, 0);
      release.set_value();
      EXPECT_EQ(way.message == WM_COMMAND && LOWORD(way.wparam) == IDOK ? IDOK : IDCANCEL,
                runner_->Close());
    });
    EXPECT_TRUE(mfc_headless::MessageBoxes().empty());
    EXPECT_LT(drive_->Now(), 10000u);  // the switch's wait was cut short
    EXPECT_EQ(0, drive_->OpenHandles());
    runner_.reset();
    drive_.reset();
  }
}

// Every way of closing the dialog while a step runs is refused, as the buttons are: the dialog
// stays, the run finishes and reports, and only then does a close end the dialog.
TEST_F(DrovikUpdateTest, CloseDuringARunIsRefused) {
  Prepare(0x01000021, sim::SimDrive::Config(), true);
  Press(IDC_BTN_CONNECT);
  std::promise<void> entered, release;
  g_lt_entered = &entered;
  g_lt_release = release.get_future().share();
  runner_->Call([this] { dlg_->workers.lt7911d_update = HeldLt; });

  runner_->SendTo(IDC_BTN_FW_UPDATE, BM_CLICK);
  entered.get_future().wait();
  mfc_headless::ClearLog();
  WithinSeconds(20, "the refused closes", [this] {
    runner_->Send(WM_SYSCOMMAND, SC_CLOSE, 0);                       // the caption's close button
    runner_->Send(WM_CLOSE);                                         // Alt+F4
    runner_->Send(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);  // Escape
    runner_->Send(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);      // Enter
    EXPECT_TRUE(mfc_headless::Control(IDC_STATIC_STATUS).found);
  });
  EXPECT_EQ(1, Read(&CDrovikDlg::m_busy));
  for (const std::string& line : mfc_headless::Log())
    EXPECT_NE(0u, line.rfind("dialog ", 0)) << line;

  release.set_value();
  WaitWorkers();
  EXPECT_EQ((Strings{"INFO: Fw Update Complete!!!"}), mfc_headless::MessageBoxes());
  EXPECT_EQ(0, Read(&CDrovikDlg::m_busy));
  EXPECT_EQ(1, drive_->FinishCount());
  EXPECT_EQ(mcu_, drive_->McuFlash(sim::kRoadMcuFlashStart, sim::kRoadMcuSize));

  // Idle again: the close is no longer refused.
  EXPECT_EQ(IDCANCEL, runner_->Close());
  g_lt_entered = nullptr;
}

}  // namespace drovik_update_test
}  // namespace drovik_test
