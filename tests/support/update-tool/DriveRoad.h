// The road through the update drive as a whole run takes it (the microcontroller, then the boot
// image, then the root file system) and what the simulated drive holds after one such run. The
// sequence's, the LT7911D run's and the dialog's tests all judge a whole run by these.
#ifndef TESTS_SUPPORT_UPDATE_TOOL_DRIVEROAD_H_
#define TESTS_SUPPORT_UPDATE_TOOL_DRIVEROAD_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/update-tool/SimDrive.h"

namespace sim {

// The status texts of the road in order, for images of the sizes below; `boot` and `rootfs` are
// the image names the two steps show. The percentages are the pieces' ends over those sizes.
inline std::vector<std::string> DriveRoadStatuses(const std::string& boot,
                                                  const std::string& rootfs) {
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

// The image sizes of a whole run. Each ends on a shorter last piece: the microcontroller's image
// goes in 128-byte pieces (0, 128, 256, 300), the two others in 64 KiB chunks (0, 65536, all).
constexpr size_t kRoadMcuSize = 300;
constexpr size_t kRoadBootSize = 70000;
constexpr size_t kRoadRootfsSize = 100000;

// Where the microcontroller's image starts in its flash.
constexpr uint32_t kRoadMcuFlashStart = 0x1000;

// Checks the drive after exactly one whole run with these images: both command sectors of the
// start and the one of the end, one finish, each image stored padded with zeros to whole
// 512-byte sectors, the microcontroller's image in its flash, and not one command to a stick.
inline void ExpectDriveAfterOneRoad(const SimDrive& drive,
                                    const std::vector<uint8_t>& mcu,
                                    const std::vector<uint8_t>& boot,
                                    const std::vector<uint8_t>& rootfs) {
  EXPECT_EQ(
      (std::vector<std::string>{"fw_update_start\n", "fw_update_start\n", "fw_update_comp\n"}),
      drive.Lba0Log());
  EXPECT_EQ(1, drive.FinishCount());
  auto padded = [](std::vector<uint8_t> image) {
    image.resize((image.size() + 511) / 512 * 512, 0);
    return image;
  };
  EXPECT_EQ(padded(boot), drive.Image(0x11));
  EXPECT_EQ(padded(rootfs), drive.Image(0x10));
  EXPECT_EQ(mcu, drive.McuFlash(kRoadMcuFlashStart, static_cast<uint32_t>(mcu.size())));
  EXPECT_TRUE(drive.StickCommands().empty());
}

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_DRIVEROAD_H_
