// Device enumeration helpers shared by the transports: the supported extension-unit table and
// the vendor and product ids of a device path. Any thread; no state.
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_DEVENUM_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_DEVENUM_H_

#include <cstdint>

#include "windows/win32/Win32Types.h"

// One row of the supported extension-unit table; the row index is the extension-unit kind.
struct VnXuRow {
  GUID guid;  // the extension unit's property set
  int32_t kind;
  const char* name;
};
extern const VnXuRow kVnXuTable[3];

// Reads the hexadecimal vendor and product ids that follow the first "VID" and the first "PID"
// (any case, one separator skipped) of a terminated path. A path without either, or too short
// for their four digits, or without a hex digit there, gives false and leaves both outputs as
// they were.
bool GetVidPidFromPath(const char16_t* path, int32_t* vendor_id, int32_t* product_id);

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_DEVENUM_H_
