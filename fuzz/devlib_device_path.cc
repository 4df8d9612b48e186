// Device paths as the platform hands them over: the vendor and product ids read out of them,
// and the copies into the device table's 256-character path field.
//
// Input: the path's UTF-16 units (little-endian pairs), terminated where the input ends.
// Checked: no access out of bounds, the ids are 16-bit and both outputs stay as they were on
// failure, and the table copy is always terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "update-tool/device-library/DevEnum.h"
#include "update-tool/device-library/DevLibState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char16_t> path;
  for (size_t i = 0; i + 1 < size; i += 2)
    path.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  path.push_back(0);
  int32_t vid = -7;
  int32_t pid = -9;
  if (GetVidPidFromPath(path.data(), &vid, &pid)) {
    if (vid < 0 || vid > 0xFFFF || pid < 0 || pid > 0xFFFF)
      abort();
  } else if (vid != -7 || pid != -9) {
    abort();
  }
  VnDeviceEntry entry;
  VnSetEntryPath(entry, path.data());
  bool terminated = false;
  for (char16_t c : entry.path)
    terminated = terminated || c == 0;
  if (!terminated)
    abort();
  return 0;
}
