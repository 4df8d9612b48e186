// The real HID adapter: SetupAPI, hid.dll and the file calls as they stand. Windows only.
#include "windows/win32/Win32Hid.h"

#ifdef _WIN32
#include <setupapi.h>
// mingw-w64's HID headers declare C functions without C linkage.
extern "C" {
// clang-format off
#include <hidsdi.h>
#include <hidpi.h>
// clang-format on
}

#include <cstdlib>
#include <cstring>
#include <vector>

namespace w32 {
namespace {

// Anything other than input or output, including out-of-range values, maps to the feature report
// type.
HIDP_REPORT_TYPE ReportType(int kind) {
  return kind == kHidInput ? HidP_Input : kind == kHidOutput ? HidP_Output : HidP_Feature;
}

void GetHidGuid(GUID* guid) {
  HidD_GetHidGuid(guid);
}
// SetupAPI signals failure with INVALID_HANDLE_VALUE; turning that into null meets the header's
// contract of null on failure.
HANDLE GetClassDevs(const GUID* guid, DWORD flags) {
  HDEVINFO set = SetupDiGetClassDevsA(guid, nullptr, nullptr, flags);
  return set == INVALID_HANDLE_VALUE ? nullptr : set;
}
BOOL EnumInterface(HANDLE set, const GUID* guid, DWORD index) {
  SP_DEVICE_INTERFACE_DATA data = {};
  // cbSize must be set before the call, or SetupAPI rejects the record.
  data.cbSize = sizeof(data);
  return SetupDiEnumDeviceInterfaces(set, nullptr, guid, index, &data);
}
// Re-enumerates interface `index`, asks for the detail size, then fetches the detail into a block
// of that size. If enumeration or either detail call fails, *required is left unset.
BOOL InterfacePath(HANDLE set,
                   const GUID* guid,
                   DWORD index,
                   char* path,
                   DWORD capacity,
                   DWORD* required) {
  SP_DEVICE_INTERFACE_DATA data = {};
  data.cbSize = sizeof(data);
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, guid, index, &data))
    return FALSE;
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
  // A size below the fixed header means there is no usable detail record.
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
    return FALSE;
  std::vector<char> block(size);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
  // cbSize holds the size of the fixed structure, not of the whole block.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr))
    return FALSE;
  // Includes the terminator. A 40-character path gives need 41: capacity 41 copies it, capacity 40
  // or a null path returns FALSE with *required set to 41.
  DWORD need = static_cast<DWORD>(strlen(detail->DevicePath) + 1);
  if (required)
    *required = need;
  if (!path || capacity < need)
    return FALSE;
  memcpy(path, detail->DevicePath, need);
  return TRUE;
}
BOOL DestroyClassDevs(HANDLE set) {
  return SetupDiDestroyDeviceInfoList(set);
}
HANDLE Open(const char* path, DWORD access, DWORD share, DWORD flags) {
  HANDLE h = CreateFileA(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  // INVALID_HANDLE_VALUE becomes null, matching the portable adapter's failure value.
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}
BOOL Close(HANDLE h) {
  return ::CloseHandle(h);
}
// *preparsed is written only on success; the object is freed with FreePreparsed.
BOOL GetPreparsed(HANDLE h, void** preparsed) {
  PHIDP_PREPARSED_DATA data = nullptr;
  if (!HidD_GetPreparsedData(h, &data))
    return FALSE;
  *preparsed = data;
  return TRUE;
}
BOOL FreePreparsed(void* preparsed) {
  return HidD_FreePreparsedData(static_cast<PHIDP_PREPARSED_DATA>(preparsed));
}
BOOL GetAttributes(HANDLE h, HidAttributes* out) {
  HIDD_ATTRIBUTES a = {};
  // Size must be set before HidD_GetAttributes is called.
  a.Size = sizeof(a);
  if (!HidD_GetAttributes(h, &a))
    return FALSE;
  out->size = a.Size;
  out->vendor_id = a.VendorID;
  out->product_id = a.ProductID;
  out->version = a.VersionNumber;
  return TRUE;
}
BOOL GetCaps(void* preparsed, HidCaps* out) {
  HIDP_CAPS c = {};
  // Only HIDP_STATUS_SUCCESS counts; out is written only after it.
  if (HidP_GetCaps(static_cast<PHIDP_PREPARSED_DATA>(preparsed), &c) != HIDP_STATUS_SUCCESS)
    return FALSE;
  out->usage = c.Usage;
  out->usage_page = c.UsagePage;
  out->report_bytes[kHidInput] = c.InputReportByteLength;
  out->report_bytes[kHidOutput] = c.OutputReportByteLength;
  out->report_bytes[kHidFeature] = c.FeatureReportByteLength;
  out->button_caps[kHidInput] = c.NumberInputButtonCaps;
  out->button_caps[kHidOutput] = c.NumberOutputButtonCaps;
  out->button_caps[kHidFeature] = c.NumberFeatureButtonCaps;
  out->value_caps[kHidInput] = c.NumberInputValueCaps;
  out->value_caps[kHidOutput] = c.NumberOutputValueCaps;
  out->value_caps[kHidFeature] = c.NumberFeatureValueCaps;
  return TRUE;
}
BOOL GetButtonCaps(int kind, HidCapability* caps, uint16_t* count, void* preparsed) {
  // At least one element is allocated, so data() is a valid pointer even when *count is 0. n
  // carries the capacity in and the number filled out.
  std::vector<HIDP_BUTTON_CAPS> raw(*count ? *count : 1);
  USHORT n = *count;
  if (HidP_GetButtonCaps(ReportType(kind), raw.data(), &n,
                         static_cast<PHIDP_PREPARSED_DATA>(preparsed)) != HIDP_STATUS_SUCCESS)
    return FALSE;
  for (USHORT i = 0; i < n && i < *count; ++i) {
    caps[i].report_id = raw[i].ReportID;
    caps[i].usage_page = raw[i].UsagePage;
    caps[i].is_range = raw[i].IsRange;
    // A capability that is not a range copies its single usage into both usage_min and usage_max.
    caps[i].usage_min = raw[i].IsRange ? raw[i].Range.UsageMin : raw[i].NotRange.Usage;
    caps[i].usage_max = raw[i].IsRange ? raw[i].Range.UsageMax : raw[i].NotRange.Usage;
  }
  *count = n < *count ? n : *count;
  return TRUE;
}
// Mirrors GetButtonCaps for value capabilities, with the same buffer sizing, copying and count
// rules.
BOOL GetValueCaps(int kind, HidCapability* caps, uint16_t* count, void* preparsed) {
  std::vector<HIDP_VALUE_CAPS> raw(*count ? *count : 1);
  USHORT n = *count;
  if (HidP_GetValueCaps(ReportType(kind), raw.data(), &n,
                        static_cast<PHIDP_PREPARSED_DATA>(preparsed)) != HIDP_STATUS_SUCCESS)
    return FALSE;
  for (USHORT i = 0; i < n && i < *count; ++i) {
    caps[i].report_id = raw[i].ReportID;
    caps[i].usage_page = raw[i].UsagePage;
    caps[i].is_range = raw[i].IsRange;
    caps[i].usage_min = raw[i].IsRange ? raw[i].Range.UsageMin : raw[i].NotRange.Usage;
    caps[i].usage_max = raw[i].IsRange ? raw[i].Range.UsageMax : raw[i].NotRange.Usage;
  }
  *count = n < *count ? n : *count;
  return TRUE;
}
ULONG MaxUsageListLength(int kind, uint16_t usage_page, void* preparsed) {
  return HidP_MaxUsageListLength(ReportType(kind), usage_page,
                                 static_cast<PHIDP_PREPARSED_DATA>(preparsed));
}
BOOL SetFeature(HANDLE h, uint8_t* buffer, ULONG length) {
  return HidD_SetFeature(h, buffer, length);
}
BOOL GetFeature(HANDLE h, uint8_t* buffer, ULONG length) {
  return HidD_GetFeature(h, buffer, length);
}
BOOL GetInputReport(HANDLE h, uint8_t* buffer, ULONG length) {
  return HidD_GetInputReport(h, buffer, length);
}
BOOL SetOutputReport(HANDLE h, uint8_t* buffer, ULONG length) {
  return HidD_SetOutputReport(h, buffer, length);
}
// Uses default security attributes; the event is closed through Close.
HANDLE NewEvent(const char* name, BOOL manual_reset, BOOL initially_set) {
  return CreateEventA(nullptr, manual_reset, initially_set, name);
}
BOOL ClearEvent(HANDLE event) {
  return ::ResetEvent(event);
}
// The event is reset first, so a signal left over from an earlier read cannot end this wait at
// once. Completion is judged only by the wait on the event, not by ReadFile's return value or byte
// count.
BOOL ReadOverlapped(HANDLE h, HANDLE event, uint8_t* buffer, DWORD length) {
  ::ResetEvent(event);
  OVERLAPPED ov = {};
  ov.hEvent = event;
  DWORD got = 0;
  ReadFile(h, buffer, length, &got, &ov);
  return WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0;
}

// Positional initialisation: entries must stay in HidCalls field order, the same order as
// kPortable.
const HidCalls kReal = {
    GetHidGuid,    GetClassDevs,   EnumInterface,   InterfacePath,      DestroyClassDevs,
    Open,          Close,          GetPreparsed,    FreePreparsed,      GetAttributes,
    GetCaps,       GetButtonCaps,  GetValueCaps,    MaxUsageListLength, SetFeature,
    GetFeature,    GetInputReport, SetOutputReport, NewEvent,           ClearEvent,
    ReadOverlapped};

}  // namespace

const HidCalls* RealHid() {
  return &kReal;
}

}  // namespace w32

#else

namespace w32 {
// Null off Windows, which makes HidSeam fall back to PortableHid.
const HidCalls* RealHid() {
  return nullptr;
}
}  // namespace w32

#endif  // _WIN32
