// Call-level seam for the HID calls of the update tool's device library: the SetupAPI interface
// enumeration of the HID class, CreateFileA, the HID parser's records and the report exchanges.
// Same shape as Win32Seams.h: a table of plain functions, a real adapter (Win32HidReal.cc,
// Windows only) and a portable one (Win32HidPortable.cc), Current()/Install().
//
// The parser's records are portable copies holding the fields the library reads; the real
// adapter fills them from HIDP_CAPS, HIDP_BUTTON_CAPS and HIDP_VALUE_CAPS. Report buffers are the
// bytes Windows exchanges: byte 0 is the report id, the report's data follows; a get returns the
// buffer with byte 0 still the report id.
//
// The portable adapter is a machine without HID devices: the class set opens and lists no
// interface; every call on a handle fails. Tests install a simulated bridge instead.
//
// Threads: every call may be made from any thread; each blocks until the device or the system
// answers (no time-out of its own, as on Windows).
#ifndef WINDOWS_WIN32_WIN32HID_H_
#define WINDOWS_WIN32_WIN32HID_H_

#include <cstdint>

#include "windows/win32/Win32Seams.h"
#include "windows/win32/Win32Types.h"

namespace w32 {

// Report kinds of the HID parser (HidP_Input, HidP_Output, HidP_Feature).
enum HidReportKind : int { kHidInput = 0, kHidOutput = 1, kHidFeature = 2 };
constexpr int kHidReportKinds = 3;

// CreateFileA's access and sharing bits as the library asks for them.
constexpr DWORD kHidAccessRead = 0x80000000u;   // GENERIC_READ
constexpr DWORD kHidAccessWrite = 0x40000000u;  // GENERIC_WRITE
constexpr DWORD kHidShareRead = 0x1;
constexpr DWORD kHidShareWrite = 0x2;
constexpr DWORD kHidFlagOverlapped = 0x40000000u;  // FILE_FLAG_OVERLAPPED

// HIDP_CAPS: report byte lengths (report id included) and capability counts per kind.
struct HidCaps {
  uint16_t usage = 0;
  uint16_t usage_page = 0;
  uint16_t report_bytes[kHidReportKinds] = {};
  uint16_t button_caps[kHidReportKinds] = {};
  uint16_t value_caps[kHidReportKinds] = {};
};

// HIDD_ATTRIBUTES.
struct HidAttributes {
  uint32_t size = 0;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t version = 0;
};

// One button or value capability: its report id, usage page and usage (or usage range).
struct HidCapability {
  uint8_t report_id = 0;
  uint16_t usage_page = 0;
  bool is_range = false;
  uint16_t usage_min = 0;  // the usage when not a range
  uint16_t usage_max = 0;
};

struct HidCalls {
  // HidD_GetHidGuid.
  void (*GetHidGuid)(GUID* guid);
  // SetupDiGetClassDevsA(guid, null, null, flags); null on failure.
  HANDLE (*GetClassDevs)(const GUID* guid, DWORD flags);
  // SetupDiEnumDeviceInterfaces for interface `index`: FALSE past the last one.
  BOOL (*EnumInterface)(HANDLE set, const GUID* guid, DWORD index);
  // SetupDiGetDeviceInterfaceDetailA for interface `index`: copies its path (terminated) into
  // `path` when `capacity` holds it and returns TRUE; otherwise FALSE with `*required` set to the
  // capacity needed (terminator included), which a null `path` asks for.
  BOOL (*InterfacePath)
  (HANDLE set, const GUID* guid, DWORD index, char* path, DWORD capacity, DWORD* required);
  BOOL (*DestroyClassDevs)(HANDLE set);

  // CreateFileA(path, access, share, null, OPEN_EXISTING, flags, null); null on failure.
  HANDLE (*Open)(const char* path, DWORD access, DWORD share, DWORD flags);
  BOOL (*Close)(HANDLE handle);  // CloseHandle

  // The parser. GetPreparsedData gives an object that FreePreparsedData releases.
  BOOL (*GetPreparsedData)(HANDLE device, void** preparsed);
  BOOL (*FreePreparsedData)(void* preparsed);
  BOOL (*GetAttributes)(HANDLE device, HidAttributes* attributes);
  BOOL (*GetCaps)(void* preparsed, HidCaps* caps);
  // Fill up to *count capabilities of `kind`; *count becomes the number stored.
  BOOL (*GetButtonCaps)(int kind, HidCapability* caps, uint16_t* count, void* preparsed);
  BOOL (*GetValueCaps)(int kind, HidCapability* caps, uint16_t* count, void* preparsed);
  ULONG (*MaxUsageListLength)(int kind, uint16_t usage_page, void* preparsed);

  // Report exchanges on `length` bytes of `buffer` (byte 0 the report id).
  BOOL (*SetFeature)(HANDLE device, uint8_t* buffer, ULONG length);
  BOOL (*GetFeature)(HANDLE device, uint8_t* buffer, ULONG length);
  BOOL (*GetInputReport)(HANDLE device, uint8_t* buffer, ULONG length);
  BOOL (*SetOutputReport)(HANDLE device, uint8_t* buffer, ULONG length);

  // Events (CreateEventA, ResetEvent; closed with Close) and the overlapped read: ReadFile with an
  // overlapped record carrying `event`, then a wait on it without limit. TRUE when the wait
  // succeeded.
  HANDLE (*NewEvent)(const char* name, BOOL manual_reset, BOOL initially_set);
  BOOL (*ClearEvent)(HANDLE event);
  BOOL (*ReadOverlapped)(HANDLE device, HANDLE event, uint8_t* buffer, DWORD length);
};

Seam<HidCalls>& HidSeam();
const HidCalls& PortableHid();
const HidCalls* RealHid();  // null except on Windows

}  // namespace w32

#endif  // WINDOWS_WIN32_WIN32HID_H_
