// The HDCP key that the LT7911D step keeps after a run that failed past the erase, through the
// dialog on the simulated transmitter: the chip it goes back to when another transmitter comes
// first, what the last box of a whole run says of a key written by default, and the close that
// would lose a kept key.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/update-tool/DriveRoad.h"
#include "tests/support/update-tool/ReusedThreads.h"
#include "tests/support/update-tool/SimDrive.h"
#include "tests/support/update-tool/SimLt7911d.h"
#include "tests/update-tool/app/DrovikFixture.h"
#include "update-tool/flasher/Lt7911d.h"

namespace drovik_test {
namespace drovik_kept_key_test {

typedef std::vector<std::string> Strings;
typedef std::vector<uint8_t> Bytes;

const std::string kNotRestored =
    "LT7911D: HDCP key NOT restored. This program keeps it until it ends: press Fw Update again "
    "before closing it.";
const std::string kDefaultWritten =
    "LT7911D: no HDCP key on the chip (key area erased): default key written";
const std::string kCloseLosesKey =
    "LT7911D: HDCP key NOT restored. This program holds the key until it ends: if you close it "
    "now, the key will be lost.\n\nClose anyway?";

Bytes DefaultKey() {
  Bytes key(sim::SimLt7911d::kKeySize);
  LtDefaultHdcpKey(key.data());
  return key;
}

Bytes KeyOf(const sim::SimLt7911d& chip) {
  const Bytes flash = chip.Flash();
  return Bytes(flash.begin() + sim::SimLt7911d::kKeyAddress,
               flash.begin() + sim::SimLt7911d::kKeyAddress + sim::SimLt7911d::kKeySize);
}

Bytes FirmwareOf(const sim::SimLt7911d& chip, size_t size) {
  const Bytes flash = chip.Flash();
  return Bytes(flash.begin(), flash.begin() + long(size));
}

class DrovikKeptKeyTest : public DrovikTest {
 protected:
  // The transmitter in its normal mode with a version whose LT7911D goes through the library,
  // `chip` behind its bridge, and the real LT7911D step. setting.cfg names the LT7911D image
  // and, for a whole run, the microcontroller's and the two RV1126 images; the update drive
  // appears once the transmitter is told to switch.
  void Prepare(sim::SimLt7911d* chip, bool whole) {
    sim_.SetDevices(kVnKindUvc, 1);
    sim_.SetRegister(sim::kRegVersion, 0x01000021, 4);
    sim_.AttachLt7911d(chip);
    lt_image_ = Pattern(100, 9);
    WriteFile("lt.bin", std::string(lt_image_.begin(), lt_image_.end()));
    std::string settings = "lt7911d_fw_bin = lt.bin\n";
    if (whole) {
      mcu_ = Pattern(sim::kRoadMcuSize, 1);
      boot_ = Pattern(sim::kRoadBootSize, 2);
      rootfs_ = Pattern(sim::kRoadRootfsSize, 3);
      WriteFile("mcu.bin", std::string(mcu_.begin(), mcu_.end()));
      WriteFile("boot.img", std::string(boot_.begin(), boot_.end()));
      WriteFile("rootfs.img", std::string(rootfs_.begin(), rootfs_.end()));
      settings +=
          "mcu_fw_bin = mcu.bin\nrv1126_boot_img = boot.img\nrv1126_root_img = rootfs.img\n";
    }
    WriteFile("setting.cfg", settings);
    MakeDrive(sim::SimDrive::Config());
    Start();
    runner_->Advance(kDetectDelayMs);
    ASSERT_EQ(1, Read(&CDrovikDlg::m_libConnected));
    Press(IDC_BTN_CONNECT);  // ready through the library
    ASSERT_TRUE(mfc_headless::Control(IDC_BTN_FW_UPDATE).enabled);
  }
  // Closes the dialog (also one that stopped with a key kept) and detaches the chip: a table's
  // next row, or the end.
  void Reset() {
    mfc_headless::SetMessageBoxAnswer([](const std::string&, UINT) { return IDYES; });
    runner_.reset();
    mfc_headless::SetMessageBoxAnswer(nullptr);
    sim_.AttachLt7911d(nullptr);
    drive_.reset();
  }
  void TearDown() override {
    Reset();
    DrovikTest::TearDown();
  }
  // One Fw Update; the box it ended with.
  std::string Update() {
    mfc_headless::ClearLog();
    Press(IDC_BTN_FW_UPDATE);
    const Strings boxes = mfc_headless::MessageBoxes();
    EXPECT_EQ(1u, boxes.size());
    return boxes.empty() ? std::string() : boxes.back();
  }
  // A Fw Update that stops where the status line shows `point`: the transmitter is pulled out
  // at the step's first wait from there on (the erase's, or a read's first ready poll), and put
  // back once the run has ended.
  std::string UpdateFailingAt(const std::string& point) {
    const std::string line = "text 1089 " + point;
    drive_->OnSleep([this, line](uint64_t) {
      const Strings log = mfc_headless::Log();
      if (std::find(log.begin(), log.end(), line) != log.end())
        sim_.Unplug(true);
    });
    const std::string box = Update();
    drive_->OnSleep(nullptr);
    sim_.Unplug(false);
    return box;
  }
  bool DialogOpen() { return mfc_headless::Control(IDC_STATIC_STATUS).found; }

  // The library starts a thread per call, the LT7911D step makes thousands: kept threads take
  // them.
  sim::ReusedThreads threads_;
  Bytes lt_image_, mcu_, boot_, rootfs_;
  // Transmitters A and B (their bridge chips), made by each case.
  std::unique_ptr<sim::SimLt7911d> a_, b_;
};

// Transmitter A fails past the erase, so the dialog keeps A's key. Transmitter B comes next in
// the same run of the dialog: its key area is erased but its own firmware is intact, which no
// failed run of A's image leaves behind. B gets what a chip with an erased key area gets, the
// default key, and the box says A's key is still kept; A, back, gets its own key.
TEST_F(DrovikKeptKeyTest, KeptKeyGoesBackToItsOwnTransmitterNotToTheNextOne) {
  const struct {
    const char* point;  // where A's run stops
    const char* left;   // what it leaves in A's firmware area
  } rows[] = {
      {"LT7911D: Block Erase", "erased"},
      {"LT7911D Verify: 0.00%", "the image, unverified"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.left);
    a_ = std::make_unique<sim::SimLt7911d>();
    b_ = std::make_unique<sim::SimLt7911d>();
    sim::SimLt7911d& a = *a_;
    sim::SimLt7911d& b = *b_;
    b.SetFlash(sim::SimLt7911d::kKeyAddress, Bytes(sim::SimLt7911d::kKeySize, 0xFF));
    const Bytes b_firmware = sim::SimLt7911d::OldFirmware();
    Prepare(&a, false);

    const std::string failed = UpdateFailingAt(row.point);
    EXPECT_NE(std::string::npos, failed.find(kNotRestored)) << failed;
    EXPECT_EQ(Bytes(sim::SimLt7911d::kKeySize, 0xFF), KeyOf(a));
    EXPECT_EQ(1, a.Erases());

    sim_.AttachLt7911d(&b);
    EXPECT_EQ("LT7911D: Update Fw Success\n" + kDefaultWritten + "\n" + kNotRestored, Update());
    EXPECT_EQ(DefaultKey(), KeyOf(b));
    EXPECT_EQ(lt_image_, FirmwareOf(b, lt_image_.size()));
    EXPECT_NE(b_firmware, FirmwareOf(b, b_firmware.size()));

    sim_.AttachLt7911d(&a);
    EXPECT_EQ("LT7911D: Update Fw Success", Update());
    Bytes expected(sim::SimLt7911d::kFlashSize, 0xFF);
    std::copy(lt_image_.begin(), lt_image_.end(), expected.begin());
    const Bytes key = sim::SimLt7911d::KnownKey();
    std::copy(key.begin(), key.end(), expected.begin() + sim::SimLt7911d::kKeyAddress);
    EXPECT_EQ(expected, a.Flash());

    // Nothing is kept any more: the dialog closes without asking.
    mfc_headless::ClearLog();
    EXPECT_EQ(IDCANCEL, runner_->Close());
    EXPECT_TRUE(mfc_headless::MessageBoxes().empty());
    Reset();
  }
}

// A whole run on a chip whose key area is erased: the later steps write their own messages, and
// the last box still says that the chip got the default key.
TEST_F(DrovikKeptKeyTest, WholeRunSaysTheDefaultKeyInItsLastBox) {
  a_ = std::make_unique<sim::SimLt7911d>();
  sim::SimLt7911d& chip = *a_;
  chip.SetFlash(sim::SimLt7911d::kKeyAddress, Bytes(sim::SimLt7911d::kKeySize, 0xFF));
  Prepare(&chip, true);
  EXPECT_EQ("INFO: Fw Update Complete!!!\n" + kDefaultWritten, Update());
  EXPECT_EQ(DefaultKey(), KeyOf(chip));
  sim::ExpectDriveAfterOneRoad(*drive_, mcu_, boot_, rootfs_);

  // The note belongs to that run's last box alone.
  drive_->BackToNormalMode();
  sim_.SetDevices(kVnKindUvc, 1);
  runner_->Send(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  runner_->Advance(kDetectDelayMs);
  ASSERT_EQ(1, Read(&CDrovikDlg::m_libConnected));
  EXPECT_EQ("INFO: Fw Update Complete!!!", Update());
  EXPECT_EQ(DefaultKey(), KeyOf(chip));
}

// While a key is kept, every way of closing the dialog asks first, in one box whose default
// button goes back to the dialog; only a Yes closes it, with the result of the way it came.
TEST_F(DrovikKeptKeyTest, CloseWhileAKeyIsKeptAsksFirst) {
  a_ = std::make_unique<sim::SimLt7911d>();
  sim::SimLt7911d& chip = *a_;
  Prepare(&chip, false);
  const std::string failed = UpdateFailingAt("LT7911D: Block Erase");
  ASSERT_NE(std::string::npos, failed.find(kNotRestored)) << failed;

  const struct {
    const char* way;
    UINT message;
    WPARAM wparam;
  } ways[] = {
      {"caption", WM_SYSCOMMAND, SC_CLOSE},
      {"Alt+F4", WM_CLOSE, 0},
      {"Escape", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)},
      {"Enter", WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED)},
  };
  // The box's default button (what Enter in it presses) keeps the dialog.
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    mfc_headless::ClearLog();
    runner_->Send(way.message, way.wparam, 0);
    EXPECT_EQ((Strings{kCloseLosesKey}), mfc_headless::MessageBoxes());
    EXPECT_TRUE(DialogOpen());
  }
  // Yes and No, the second the default.
  UINT type = 0;
  mfc_headless::SetMessageBoxAnswer([&type](const std::string&, UINT t) {
    type = t;
    return IDNO;
  });
  runner_->Send(WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(UINT(MB_YESNO), type & MB_TYPEMASK);
  EXPECT_EQ(UINT(MB_DEFBUTTON2), type & MB_DEFMASK);
  EXPECT_TRUE(DialogOpen());
  // The dialog still works: the update runs again and puts the key back.
  mfc_headless::SetMessageBoxAnswer(nullptr);
  EXPECT_EQ("LT7911D: Update Fw Success", Update());
  EXPECT_EQ(sim::SimLt7911d::KnownKey(), KeyOf(chip));

  // A key kept again, and this time the close is confirmed.
  ASSERT_NE(std::string::npos, UpdateFailingAt("LT7911D: Block Erase").find(kNotRestored));
  mfc_headless::ClearLog();
  mfc_headless::SetMessageBoxAnswer([](const std::string&, UINT) { return IDYES; });
  runner_->Send(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_EQ((Strings{kCloseLosesKey}), mfc_headless::MessageBoxes());
  EXPECT_FALSE(DialogOpen());
  EXPECT_EQ(IDOK, runner_->Close());
}

}  // namespace drovik_kept_key_test
}  // namespace drovik_test
