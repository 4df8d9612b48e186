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
std::vector<std::string> DriveRoadStatuses(const std::string& boot, const std::string& rootfs);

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
void ExpectDriveAfterOneRoad(const SimDrive& drive,
                             const std::vector<uint8_t>& mcu,
                             const std::vector<uint8_t>& boot,
                             const std::vector<uint8_t>& rootfs);

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_DRIVEROAD_H_
