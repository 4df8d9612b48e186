// Device categories and extension units: the devices a DirectShow category lists, the filter of
// a device path, and the bridge's vendor extension unit in a filter's topology.
//
// Threads: the caller's, under the COM initialisation the library made (in the tool, the
// dialog's thread, or the library's open under its mutex); blocks for the system's calls.
// Filters and controls handed out are the caller's, released with the DirectShow seam's Release.
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_DEVCATEGORY_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_DEVCATEGORY_H_

#include <cstdint>

#include "windows/win32/Win32Types.h"

constexpr int kVnCategoryEntries = 64;
constexpr int kVnCategoryChars = 512;  // 511 characters and a terminator

// The category device list (131,074 bytes): entry i of the names belongs to entry i of the paths.
#pragma pack(push, 1)
struct VnCategoryDeviceList {
  int16_t count;
  char16_t names[kVnCategoryEntries][kVnCategoryChars];
  char16_t paths[kVnCategoryEntries][kVnCategoryChars];
};
#pragma pack(pop)
static_assert(sizeof(VnCategoryDeviceList) == 131074, "category device list");

// Lists the category's devices that have both a friendly name and a device path, at most 64,
// strings cut at 511 characters. S_OK; E_UNEXPECTED when the category has no devices; the
// platform's error otherwise (the entries listed before it stay).
HRESULT EnumCategoryDevices(const GUID& category, VnCategoryDeviceList* list);
// The filter of the first device whose device path (or, without one, friendly name) equals
// `path` exactly. S_OK with a null filter when none matches; E_UNEXPECTED when the category has
// no devices; the binding's or the platform's error otherwise.
HRESULT FindFilterByPath(const GUID& category, const char16_t* path, HANDLE* filter);

HRESULT EnumVideoInputDevices(VnCategoryDeviceList* list);
HRESULT EnumBdaReceiverDevices(VnCategoryDeviceList* list);
HRESULT EnumBdaTunerDevices(VnCategoryDeviceList* list);
HRESULT FindVideoInputFilterByPath(const char16_t* path, HANDLE* filter);
HRESULT FindBdaReceiverFilterByPath(const char16_t* path, HANDLE* filter);
HRESULT FindBdaTunerFilterByPath(const char16_t* path, HANDLE* filter);

// The first row of the supported extension-unit table whose property set a device-specific node
// of the filter answers (rows in order, then nodes): the row, with the node and the filter's
// control interface; -1 (and no control) when none.
int FindExtensionUnit(HANDLE filter, HANDLE* control, DWORD* node);
// Row `row` only: 1 with the control and the node id stored in the library's node id of the row,
// 0 when not found. Row 0 asks only the first device-specific node; rows 1 and 2 ask every one,
// after an unheeded support query on the filter's property set.
int FindExtensionUnitOfKind(HANDLE filter, int row, HANDLE* control);

// Shows the property pages of the first video input device with the row-0 extension unit,
// modal to `owner`. Unused by the tool.
void vnVidHidCls_ShowPropertyPage(HANDLE owner);

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_DEVCATEGORY_H_
