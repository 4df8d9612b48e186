/*
 * Builds the expected status texts of one whole run and checks what the simulated drive holds
 * afterwards.
 */
#include "tests/support/update-tool/DriveRoad.h"

#include <gtest/gtest.h>

namespace sim {

std::vector<std::string> DriveRoadStatuses(const std::string& boot, const std::string& rootfs) {
  // Each percentage is a piece's end over the image size: 128/300 = 42.67%, 256/300 = 85.33%,
  // 65536/70000 = 93.62%, 65536/100000 = 65.54%.
  return {"MCU: Prepare",
          "MCU: Erase",
          "MCU: Blank Check",
          "MCU: Program: 0.00%",
          "MCU: Program: 42.67%",
          "MCU: Program: 85.33%",
          "MCU: Program: 100.00%",
          "MCU: Verify: 0.00%",
          "MCU: Verify: 42.67%",
          "MCU: Verify: 85.33%",
          "MCU: Verify: 100.00%",
          "Prepare",
          "Program(" + boot + "): 0.00%",
          "Program(" + boot + "): 93.62%",
          "Program(" + boot + "): 100.00%",
          "Verify(" + boot + "): 0.00%",
          "Verify(" + boot + "): 93.62%",
          "Verify(" + boot + "): 100.00%",
          "Prepare",
          "Program(" + rootfs + "): 0.00%",
          "Program(" + rootfs + "): 65.54%",
          "Program(" + rootfs + "): 100.00%",
          "Verify(" + rootfs + "): 0.00%",
          "Verify(" + rootfs + "): 65.54%",
          "Verify(" + rootfs + "): 100.00%"};
}

void ExpectDriveAfterOneRoad(const SimDrive& drive,
                             const std::vector<uint8_t>& mcu,
                             const std::vector<uint8_t>& boot,
                             const std::vector<uint8_t>& rootfs) {
  // Two start command sectors precede the single completion sector.
  EXPECT_EQ(
      (std::vector<std::string>{"fw_update_start\n", "fw_update_start\n", "fw_update_comp\n"}),
      drive.Lba0Log());
  EXPECT_EQ(1, drive.FinishCount());
  auto padded = [](std::vector<uint8_t> image) {
    // Rounds up to whole 512-byte sectors: 70000 becomes 70144, 100000 becomes 100352.
    image.resize((image.size() + 511) / 512 * 512, 0);
    return image;
  };
  EXPECT_EQ(padded(boot), drive.Image(0x11));
  EXPECT_EQ(padded(rootfs), drive.Image(0x10));
  // Only the image's own length is read from flash, so bytes past it are not compared.
  EXPECT_EQ(mcu, drive.McuFlash(kRoadMcuFlashStart, static_cast<uint32_t>(mcu.size())));
  EXPECT_TRUE(drive.StickCommands().empty());
}

}  // namespace sim
