// Programming and verification of the RV1126 images on the simulated drive, run from the
// sequence's own codes so that program, verify and finish follow each other as in the tool.
#include <gtest/gtest.h>

#include "tests/update-tool/flasher/FlasherFixture.h"
#include "update-tool/flasher/FwImage.h"
#include "update-tool/flasher/ScsiPassThrough.h"

namespace sim {
namespace fw_image_test {

class FwImageTest : public FlasherTest {
 protected:
  // Only the root-file-system image present, under `name`, the drive open.
  void Program(const Bytes& image, const std::string& name = "rootfs.img") {
    Make(UpdateMode());
    OpenUpdateDrive();
    s_.m_hasRootfs = 1;
    s_.m_rootfsPath = files_.Write(name, image);
    drive_->Capture(true);
    Send(UPD_PROGRAM_ROOTFS);
    ASSERT_TRUE(ui_->WaitBoxes(1));
    ui_->JoinWorkers();
  }
  // The (offset, length) of each image write the drive got.
  std::vector<std::pair<uint32_t, uint32_t>> Writes(uint8_t op, uint8_t sub) {
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const Bytes& r : drive_->Captured()) {
      const uint8_t* cdb = r.data() + 36;
      if (cdb[0] == op && cdb[1] == sub)
        writes.emplace_back(uint32_t(cdb[3]) << 24 | cdb[4] << 16 | cdb[5] << 8 | cdb[6],
                            uint32_t(cdb[7]) << 24 | cdb[8] << 16 | cdb[9] << 8 | cdb[10]);
    }
    return writes;
  }
};

TEST_F(FwImageTest, ChunksOf64KiBPaddedToSectors) {
  Bytes image = Pattern(100000, 3);
  Program(image);
  typedef std::vector<std::pair<uint32_t, uint32_t>> Pieces;
  EXPECT_EQ((Pieces{{0, 65536}, {65536, 34816}}), Writes(0xEF, 0x10));
  EXPECT_EQ((Pieces{{0, 65536}, {65536, 34816}}), Writes(0xEE, 0x10));
  Bytes stored = drive_->Image(0x10);
  Bytes padded = image;
  padded.resize(65536 + 34816, 0);  // the last chunk's padding
  EXPECT_EQ(padded, stored);
  EXPECT_EQ((std::vector<std::string>{"fw_update_start\n", "fw_update_comp\n"}), drive_->Lba0Log());
  EXPECT_EQ(1, drive_->FinishCount());
  EXPECT_EQ((std::vector<std::string>{"INFO: Fw Update Complete!!!"}), ui_->Boxes());
  EXPECT_EQ(1, s_.m_rootfsDone);
}

TEST_F(FwImageTest, EmptyImageWritesOnlyTheStartSectorAndVerifies) {
  Program({});
  EXPECT_TRUE(Writes(0xEF, 0x10).empty());
  EXPECT_TRUE(Writes(0xEE, 0x10).empty());
  EXPECT_EQ((std::vector<std::string>{"fw_update_start\n", "fw_update_comp\n"}), drive_->Lba0Log());
  EXPECT_EQ((std::vector<std::string>{"INFO: Fw Update Complete!!!"}), ui_->Boxes());
}

TEST_F(FwImageTest, ReadBackOutcomes) {
  struct Case {
    const char* name;
    uint32_t corrupt_at;  // read-back byte flipped
    std::string want;
  } cases[] = {
      {"padding differs", 65536 + 1000 + 10, "INFO: Fw Update Complete!!!"},
      {"second chunk differs", 65536 + 5, "FW Verify Fail , error block = 1\n"},
      {"first chunk differs", 7, "FW Verify Fail , error block = 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(UpdateMode());
    OpenUpdateDrive();
    s_.m_hasRootfs = 1;
    // 66536 bytes: the last chunk has 1000 file bytes and 24 of padding.
    s_.m_rootfsPath = files_.Write("rootfs.img", Pattern(65536 + 1000, 9));
    drive_->CorruptReadBack(0x10, c.corrupt_at);
    Send(UPD_PROGRAM_ROOTFS);
    ASSERT_TRUE(ui_->WaitBoxes(1));
    ui_->JoinWorkers();
    EXPECT_EQ(std::vector<std::string>{c.want}, ui_->Boxes());
  }
}

TEST_F(FwImageTest, CompletionFollowsTheKindNotTheName) {
  Program(Pattern(5000, 1), "system-2.img");
  EXPECT_EQ((std::vector<std::string>{"INFO: Fw Update Complete!!!"}), ui_->Boxes());
}

TEST_F(FwImageTest, BootOnlyKeepsTheVerifyText) {
  Make(UpdateMode());
  OpenUpdateDrive();
  s_.m_hasBoot = 1;
  s_.m_bootPath = files_.Write("boot.img", Pattern(3000, 2));
  Send(UPD_PROGRAM_BOOT);
  ASSERT_TRUE(ui_->WaitBoxes(1));
  ui_->JoinWorkers();
  EXPECT_EQ((std::vector<std::string>{"FW Verify Complete\n"}), ui_->Boxes());
  Bytes padded = Pattern(3000, 2);
  padded.resize(3072, 0);
  EXPECT_EQ(padded, drive_->Image(0x11));
}

// The file changes between program and verify: the verify worker is held at its start by the
// probe on UPD_VERIFY_ROOTFS, where the test rewrites the file.
TEST_F(FwImageTest, FileChangedAfterProgrammingFails) {
  for (size_t new_size : {size_t(4000), size_t(5000)}) {
    SCOPED_TRACE(new_size);
    Make(UpdateMode());
    OpenUpdateDrive();
    s_.m_hasRootfs = 1;
    s_.m_rootfsPath = files_.Write("rootfs.img", Pattern(4000, 1));
    std::string path = s_.m_rootfsPath;
    ui_->OnCode([&](uint32_t code) {
      if (code == UPD_VERIFY_ROOTFS) {
        Bytes changed = Pattern(new_size, 1);
        changed[100] ^= 1;
        changed[101] ^= 1;  // still differs from the drive
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(changed.data(), 1, changed.size(), f);
        fclose(f);
      }
    });
    Send(UPD_PROGRAM_ROOTFS);
    ASSERT_TRUE(ui_->WaitBoxes(1));
    ui_->JoinWorkers();
    EXPECT_EQ(std::vector<std::string>{"FW Verify Fail , " + path + " changed since programming\n"},
              ui_->Boxes());
    EXPECT_EQ(1, s_.m_rootfsDone);
    EXPECT_EQ(0, drive_->FinishCount());
  }
}

TEST_F(FwImageTest, EachFailureTextComesFromItsFault) {
  struct Case {
    const char* name;
    int fail_request;  // n-th drive request fails; 0 none
    bool missing_file;
    std::string want;
  } cases[] = {
      // Request 1 is the start sector.
      {"start sector", 1, false, "ERR: Set Update Start fail!!!"},
      // Requests 2, 3: the two chunks written.
      {"second chunk", 3, false, "Fw Update Fail , Send Addr = 10000 , Len = 34464 Fail(1117)"},
      // Request 4: the first read-back.
      {"read-back", 4, false, "ERR: Read Addr = 0 , Len = 65536 Fail(1117)"},
      // Requests 6, 7: completion sector, finish.
      {"completion sector", 6, false, "ERR: Clear Update Flag fail!!!"},
      {"finish", 7, false, "ERR: Update Finish Command fail!!!"},
      {"no file", 0, true, "Open File Error, missing.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(UpdateMode());
    OpenUpdateDrive();
    s_.m_hasRootfs = 1;
    s_.m_rootfsPath =
        c.missing_file ? "missing.img" : files_.Write("rootfs.img", Pattern(100000, 4));
    if (c.fail_request)
      drive_->FailNthRequest(c.fail_request);
    Send(UPD_PROGRAM_ROOTFS);
    ASSERT_TRUE(ui_->WaitBoxes(1));
    ui_->JoinWorkers();
    EXPECT_EQ(std::vector<std::string>{c.want}, ui_->Boxes());
    EXPECT_EQ(0, s_.m_busy);
  }
}

#ifndef _WIN32
// The offset field is 32 bits: a sparse file of 4 GiB is refused before the start sector.
TEST_F(FwImageTest, ImageOf4GiBIsRefusedBeforeTheStartSector) {
  Make(UpdateMode());
  OpenUpdateDrive();
  s_.m_hasRootfs = 1;
  s_.m_rootfsPath = files_.Write("rootfs.img", {});
  ASSERT_EQ(0, truncate(s_.m_rootfsPath.c_str(), 0x100000000ll));
  Send(UPD_PROGRAM_ROOTFS);
  ASSERT_TRUE(ui_->WaitBoxes(1));
  ui_->JoinWorkers();
  EXPECT_EQ(std::vector<std::string>{"Image Too Large (" + s_.m_rootfsPath + "): 4294967296 bytes"},
            ui_->Boxes());
  EXPECT_TRUE(drive_->Lba0Log().empty());
  EXPECT_EQ(0, drive_->Requests());
}
#endif

}  // namespace fw_image_test
}  // namespace sim
