// HID discovery: the HID interfaces that speak the bridge's feature-report protocol, each
// described as the HID parser sees it.
//
// Threads: called with the library mutex held (from the HID device set's open); blocks for the
// SetupAPI and parser calls. The caller owns the descriptions and frees each with
// hid_FreeDescription.
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_HIDFIND_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_HIDFIND_H_

#include <cstdint>

#include "update-tool/device-library/DevLibRecords.h"
#include "windows/win32/Win32Hid.h"

// The bridge's feature reports.
constexpr uint8_t kHidReportCommand = 0x87;   // 4 bytes: command code and three parameters
constexpr uint8_t kHidReportData = 0x93;      // 40 bytes: data after a command, or its answer
constexpr uint8_t kHidReportExtended = 0x97;  // 40 bytes: command and parameters in one block

// One report kind of a description: its buffer, capability arrays and item list.
struct HidReportItems {
  uint8_t* buffer = nullptr;  // the report's byte length
  w32::HidCapability* button_caps = nullptr;
  uint16_t button_count = 0;
  w32::HidCapability* value_caps = nullptr;
  uint16_t value_count = 0;
  // One item per button capability (its maximum usage-list length) and one per value usage.
  uint32_t* items = nullptr;
  uint32_t item_count = 0;
};

struct HidDeviceDescription {
  char* path = nullptr;     // owned copy of the interface path
  HANDLE handle = nullptr;  // null when closed
  bool read_access = false;
  bool write_access = false;
  bool overlapped = false;
  bool exclusive = false;
  void* preparsed = nullptr;
  w32::HidCaps caps;
  w32::HidAttributes attributes;
  HidReportItems reports[w32::kHidReportKinds];
};

// Opens `path` and describes it (see the flags above; the discovery asks for none). On failure
// the description is freed and false returned.
bool hid_OpenDescription(HidDeviceDescription* d,
                         const char* path,
                         bool read,
                         bool write,
                         bool overlapped,
                         bool exclusive);
// Frees everything the description holds and closes its handle; safe on a zeroed or partly
// filled description, and twice.
void hid_FreeDescription(HidDeviceDescription* d);

// Whether a description speaks the protocol: one to three feature items, and the feature value
// capabilities carry report ids 0x87 and 0x93.
bool hid_Qualifies(const HidDeviceDescription& d);

// Fills up to 24 descriptions (the array zero-filled by the caller) with the qualifying present
// HID interfaces, in enumeration order. True when the first slot holds a handle.
bool hid_FindDevices(HidDeviceDescription descriptions[kVnMaxDevices]);

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_HIDFIND_H_
