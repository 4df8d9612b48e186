// Microcontroller programming against the simulated drive's microcontroller model.
#include <gtest/gtest.h>

#include "tests/update-tool/flasher/FlasherFixture.h"
#include "update-tool/flasher/Mcu.h"

namespace sim {
namespace mcu_test {

class McuTest : public FlasherTest {
 protected:
  // Runs the microcontroller step alone; returns the one message box.
  std::string Run(const Bytes& image, SimDrive::Config config = UpdateMode()) {
    Make(config);
    OpenUpdateDrive();
    s_.m_hasMcu = 1;
    s_.m_mcuPath = files_.Write("mcu.bin", image);
    Send(UPD_MCU);
    EXPECT_TRUE(ui_->WaitBoxes(1));
    ui_->JoinWorkers();
    std::vector<std::string> boxes = ui_->Boxes();
    EXPECT_EQ(1u, boxes.size());
    EXPECT_EQ(1, s_.m_mcuDone);
    return boxes.empty() ? "" : boxes[0];
  }
};

TEST_F(McuTest, ThreeHundredBytesGoAsThreePieces) {
  Bytes image = Pattern(300, 5);
  EXPECT_EQ("MCU Fw Update Complete", Run(image));
  std::vector<Bytes> commands = drive_->McuCommands();
  ASSERT_EQ(8u, commands.size());
  auto piece = [&](uint8_t op, uint32_t address, size_t from, size_t n) {
    Bytes b = {op, 0,                                                   // command, 0
               0,  0, uint8_t(address >> 8), uint8_t(address),          // flash address
               0,  0};                                                  // bytes 6-7: 0
    b.insert(b.end(), image.begin() + from, image.begin() + from + n);  // the image bytes
    return b;
  };
  EXPECT_EQ((Bytes{'e', 0, 0, 0, 0x10, 0x00, 0, 3}), commands[0]);  // erase 0x1000, 3 pages
  EXPECT_EQ((Bytes{'b', 0, 0, 0, 0x10, 0x00, 0, 3}), commands[1]);  // blank check, 3 pages
  EXPECT_EQ(piece('w', 0x1000, 0, 128), commands[2]);
  EXPECT_EQ(piece('w', 0x1080, 128, 128), commands[3]);
  EXPECT_EQ(piece('w', 0x1100, 256, 44), commands[4]);
  EXPECT_EQ(piece('v', 0x1000, 0, 128), commands[5]);
  EXPECT_EQ(piece('v', 0x1080, 128, 128), commands[6]);
  EXPECT_EQ(piece('v', 0x1100, 256, 44), commands[7]);
  EXPECT_EQ(image, drive_->McuFlash(0x1000, 300));
  // Erase left the rest of the third page blank.
  EXPECT_EQ(Bytes(84, 0xFF), drive_->McuFlash(0x1000 + 300, 84));
}

TEST_F(McuTest, EmptyImageErasesNoPage) {
  EXPECT_EQ("MCU Fw Update Complete", Run({}));
  std::vector<Bytes> commands = drive_->McuCommands();
  ASSERT_EQ(2u, commands.size());
  EXPECT_EQ((Bytes{'e', 0, 0, 0, 0x10, 0x00, 0, 0}), commands[0]);
  EXPECT_EQ((Bytes{'b', 0, 0, 0, 0x10, 0x00, 0, 0}), commands[1]);
}

TEST_F(McuTest, FlashEqualsALargerImage) {
  Bytes image = Pattern(5000, 77);
  EXPECT_EQ("MCU Fw Update Complete", Run(image));
  EXPECT_EQ(image, drive_->McuFlash(0x1000, 5000));
}

TEST_F(McuTest, BootModeAfterKRequests) {
  for (int k : {0, 1, 5, 19}) {
    SCOPED_TRACE(k);
    SimDrive::Config c = UpdateMode();
    c.mcu_boot_after = k;
    EXPECT_EQ("MCU Fw Update Complete", Run(Pattern(10, 1), c));
    EXPECT_EQ(k, drive_->McuBootRequests());
    // k rounds of 100 ms, then 3 busy polls of 1 ms for each of the 4 commands.
    EXPECT_EQ(uint64_t(100 * k + 4 * 3), drive_->Now());
  }
}

TEST_F(McuTest, FailuresCarryTheirTexts) {
  struct Case {
    const char* name;
    void (*setup)(SimDrive::Config*);
    std::string want;
  } cases[] = {
      {"never in boot mode", [](SimDrive::Config* c) { c->mcu_boot_after = 21; },
       "ERR: Enter boot mode fail"},
      {"status stuck at 1", [](SimDrive::Config* c) { c->mcu_status_stuck = true; },
       "MCU Erase Err:-2"},
      {"status 5", [](SimDrive::Config* c) { c->mcu_status = 5; }, "MCU Erase Err:-1"},
      {"verify status 5", [](SimDrive::Config* c) { c->mcu_verify_status = 5; },
       "MCU Verify Flash Err:-1 , addr = 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimDrive::Config config = UpdateMode();
    c.setup(&config);
    EXPECT_EQ(c.want, Run(Pattern(300, 1), config));
  }
}

TEST_F(McuTest, FailedWritesAndMissingFile) {
  // Requests of a 300-byte image with boot mode after 2: read E0, write EE (x2), read E0, then
  // erase: write E2 (6th request).
  SimDrive::Config c = UpdateMode();
  Make(c);
  OpenUpdateDrive();
  s_.m_hasMcu = 1;
  s_.m_mcuPath = files_.Write("mcu.bin", Pattern(300, 1));
  drive_->FailNthRequest(6);
  Send(UPD_MCU);
  ASSERT_TRUE(ui_->WaitBoxes(1));
  ui_->JoinWorkers();
  EXPECT_EQ((std::vector<std::string>{"MCU Erase Err:-3"}), ui_->Boxes());

  Make(c);
  OpenUpdateDrive();
  s_.m_hasMcu = 1;
  s_.m_mcuPath = "no-such-mcu.bin";
  Send(UPD_MCU);
  ASSERT_TRUE(ui_->WaitBoxes(1));
  ui_->JoinWorkers();
  EXPECT_EQ((std::vector<std::string>{"File Open Fail , Path = no-such-mcu.bin!!!"}), ui_->Boxes());
}

// A differing piece on verify: the model compares, so a flash byte changed after writing fails
// verification of that piece with status 2 (-1) and its offset.
TEST_F(McuTest, VerifyReallyCompares) {
  Make(UpdateMode());
  OpenUpdateDrive();
  Bytes image = Pattern(300, 3);
  ASSERT_EQ(0, McuEnterBootMode(&s_));
  ASSERT_EQ(0, McuErase(&s_, 300));
  ASSERT_EQ(0, McuBlankCheck(&s_, 300));
  ASSERT_EQ(0, McuProgram(&s_, 128, image.data() + 128, 128));
  EXPECT_EQ(0, McuVerify(&s_, 128, image.data() + 128, 128));
  image[130] ^= 1;
  EXPECT_EQ(-1, McuVerify(&s_, 128, image.data() + 128, 128));
  // A second blank check after writing finds the page written.
  EXPECT_EQ(-1, McuBlankCheck(&s_, 300));
}

}  // namespace mcu_test
}  // namespace sim
