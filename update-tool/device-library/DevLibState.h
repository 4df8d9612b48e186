// The device library's process-wide state: the opened kind, the device table, the HID device set,
// the I2C slave-mode table and the named library mutex.
//
// Locking: the library mutex (a named Win32 mutex shared by every process that uses the
// library) is held by every device transfer for one dispatcher call, and by open and close. It
// guards the device table's entries (objects, generations, extension-unit kinds), the HID set
// and the node ids. Kind, count and the current index are atomics because the front API reads
// the count and kind without the mutex; the device object is atomic because a transfer checks it
// for null before it waits for the mutex (and again once it holds it).
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_DEVLIBSTATE_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_DEVLIBSTATE_H_

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "update-tool/device-library/DevLibRecords.h"

// One device table entry.
struct VnDeviceEntry {
  char16_t path[kVnPathChars];  // interface path, always terminated
  // UVC: the filter's kernel-streaming control interface; HID: the open file handle; vendor
  // video and BDA: the transport's object. Null: no device.
  std::atomic<void*> object{nullptr};
  int32_t xu_kind = 0;     // kVnXu*; always 0 for HID
  uint8_t chip_gen = 0;    // kVnGen*
  int32_t vendor_id = 0;   // UVC only
  int32_t product_id = 0;  // UVC only
};

// The opened HID devices (filled and closed by the HID transport; the table borrows the handles).
struct VnHidDeviceSet {
  int32_t count = 0;
  HANDLE handles[kVnMaxDevices] = {};
  HANDLE events[kVnMaxDevices] = {};
  char paths[kVnMaxDevices][kVnPathChars] = {};
};

// Mode byte (I2C transfer flags) per slave address.
struct VnSlaveModeTable {
  uint8_t address[4] = {};
  uint8_t mode[4] = {};
};

struct VnLibState {
  std::atomic<uint8_t> kind{kVnKindNone};
  std::atomic<int32_t> count{0};
  std::atomic<uint32_t> current_index{0};
  VnDeviceEntry table[kVnMaxDevices];
  int32_t previous_uvc_count = 0;
  int32_t xu_node_id[3] = {};  // topology node of the extension unit of kind 0, 1, 2
  VnHidDeviceSet hid;
  VnSlaveModeTable slave_modes;
  HANDLE mutex = nullptr;  // created before main, never closed
};

// The one instance. Any thread; the fields' own rules above apply.
VnLibState& VnLib();

// Waits for the library mutex for at most `ms` (the transfers use kVnMutexWaitMs). True when
// held; the caller then calls VnLibUnlock once.
bool VnLibLock(DWORD ms = kVnMutexWaitMs);
void VnLibUnlock();

// The trace hook: takes the library's trace texts, a printf-style format and its arguments. The
// default discards them; tests may set one (nullptr restores the default). Any thread.
typedef void (*VnTraceHook)(const char* format, va_list args);
void VnSetTraceHook(VnTraceHook hook);
void VnTrace(const char* format, ...);

// Index check done by every by-index entry before any table access: below 24 and below the count.
bool VnIndexValid(uint32_t index);

// Copies a path into a table entry: at most 255 characters and a terminator.
void VnSetEntryPath(VnDeviceEntry& entry, const char16_t* path);

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_DEVLIBSTATE_H_
