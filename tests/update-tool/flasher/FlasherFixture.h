// Shared set-up of the update sequence's tests: the simulated transmitter and drive, the
// headless dialog, and image files in the test's working folder.
#ifndef TESTS_UPDATE_TOOL_FLASHER_FLASHERFIXTURE_H_
#define TESTS_UPDATE_TOOL_FLASHER_FLASHERFIXTURE_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tests/support/update-tool/DriveRoad.h"
#include "tests/support/update-tool/HeadlessUi.h"
#include "tests/support/update-tool/ReusedThreads.h"
#include "tests/support/update-tool/SimDrive.h"
#include "tests/support/update-tool/SimTransmitter.h"
#include "update-tool/flasher/MscDrive.h"
#include "update-tool/flasher/UpdateSequence.h"

namespace sim {

typedef std::vector<uint8_t> Bytes;

inline Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i)
    b[i] = uint8_t(i * 31 + seed + (i >> 9));
  return b;
}

// Image files named after the running test, removed with the object.
class ImageFiles {
 public:
  ~ImageFiles() {
    for (const std::string& p : paths_)
      remove(p.c_str());
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path =
        std::string("flasher_") + info->test_suite_name() + "_" + info->name() + "_" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
      if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    paths_.push_back(path);
    return path;
  }

 private:
  std::vector<std::string> paths_;
};

class FlasherTest : public ::testing::Test {
 protected:
  // The drive as the transmitter presents it already in update mode.
  static SimDrive::Config UpdateMode() {
    SimDrive::Config c;
    c.start_in_update_mode = true;
    c.appear_delay_ms = 0;
    return c;
  }
  // A fresh drive, dialog and state (a table's next case).
  void Make(const SimDrive::Config& config) {
    Finish();
    s_.~UpdateState();
    new (&s_) UpdateState();
    drive_.reset(new SimDrive(config, &sim_));
    ui_.reset(new HeadlessUi(&s_));
  }
  // Opens the update drive into m_hDrive as a finished drive search would.
  void OpenUpdateDrive() { ASSERT_TRUE(OpenDrive(&s_, "F:")); }
  void Send(uint32_t code) {
    ui_->Run([this, code] { OnUpdateMessage(&s_, code); });
  }
  // Makes the images of a whole run (kept in the members below) and writes a file for each step
  // asked for; a step not asked for keeps an empty path (the LT7911D's, the microcontroller's) or
  // its plain file name (boot, rootfs), as the settings leave them.
  void Images(bool lt, bool mcu, bool boot, bool rootfs) {
    s_.m_hasLt = lt;
    lt_image_ = Pattern(100, 1);
    s_.m_ltPath = lt ? files_.Write("lt7911d.bin", lt_image_) : "";
    s_.m_hasMcu = mcu;
    mcu_ = Pattern(kRoadMcuSize, 2);
    s_.m_mcuPath = mcu ? files_.Write("mcu.bin", mcu_) : "";
    s_.m_hasBoot = boot;
    boot_ = Pattern(kRoadBootSize, 3);
    s_.m_bootPath = boot ? files_.Write("boot.img", boot_) : "boot.img";
    s_.m_hasRootfs = rootfs;
    rootfs_ = Pattern(kRoadRootfsSize, 4);
    s_.m_rootfsPath = rootfs ? files_.Write("rootfs.img", rootfs_) : "rootfs.img";
  }
  // Runs a button's handler on the dialog's thread, waits for the `boxes`-th message box, then
  // for every worker.
  void Click(void (*handler)(UpdateState*), int boxes) {
    ui_->Run([this, handler] { handler(&s_); });
    ASSERT_TRUE(ui_->WaitBoxes(boxes));
    ui_->JoinWorkers();
  }
  // The end of a run that had the LT7911D's step alone, over the library: that step, then the
  // end with its success box; the transmitter was never told to switch and the drive got no
  // command sector.
  void ExpectLtAloneThroughTheLibrary() {
    EXPECT_EQ((std::vector<std::string>{"lt7911d", "end"}), ui_->CodeNames());
    EXPECT_EQ((std::vector<std::string>{"LT7911D: Update Fw Success"}), ui_->Boxes());
    EXPECT_EQ(0u, sim_.Register(kRegModeSwitch));
    EXPECT_TRUE(drive_->Lba0Log().empty());
  }
  // Ends every worker, closes the drive and checks that no handle is left open.
  void Finish() {
    if (ui_)
      ui_->JoinWorkers();
    if (drive_)
      CloseDrive(&s_);
    ui_.reset();
    if (drive_) {
      EXPECT_EQ(0, drive_->OpenHandles());
    }
    drive_.reset();
  }
  void TearDown() override { Finish(); }

  // First, so that it goes last: the library's calls and the sequence's workers run on threads
  // it keeps (a thread started per library call made these tests slow, under wine most of all).
  ReusedThreads threads_;
  SimTransmitter sim_;
  UpdateState s_;
  std::unique_ptr<SimDrive> drive_;
  std::unique_ptr<HeadlessUi> ui_;
  ImageFiles files_;
  Bytes lt_image_, mcu_, boot_, rootfs_;  // set by Images
};

}  // namespace sim

#endif  // TESTS_UPDATE_TOOL_FLASHER_FLASHERFIXTURE_H_
