// Finding the vendor-command devices by their USB vendor id.
#include <memory>

#include "update-tool/device-library/DevCategory.h"
#include "update-tool/device-library/vidcmd.h"
#include "windows/win32/Win32DShow.h"

namespace {

constexpr int kVendorIdAt = 12;  // "\\?\USB#VID_xxxx": the four digits after "VID_"

bool HasVendorId(const char16_t* path) {
  for (int i = 0; i < kVendorIdAt; ++i)
    if (!path[i])
      return false;
  for (int i = 0; i < 4; ++i) {
    char16_t c = path[kVendorIdAt + i];
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != kVidcmdVendorId[i])
      return false;
  }
  return true;
}

// Runs a fresh enumeration on every call, so counting and opening each see their own snapshot. The
// list is freed on return.
std::unique_ptr<VnCategoryDeviceList> List() {
  auto list = std::make_unique<VnCategoryDeviceList>();
  EnumVideoInputDevices(list.get());
  return list;
}

}  // namespace

int vidcmd_CountDevices() {
  auto list = List();
  int n = 0;
  for (int i = 0; i < list->count; ++i)
    n += HasVendorId(list->paths[i]);
  return n;
}

int vidcmd_OpenDevice(int n, void** filter) {
  *filter = nullptr;
  auto list = List();
  for (int i = 0; i < list->count; ++i) {
    if (!HasVendorId(list->paths[i]))
      continue;
    // `n` counts matches from 0. A negative or too-large `n`, or a failed lookup by path, leaves
    // the filter null and gives 3.
    if (n-- == 0) {
      FindVideoInputFilterByPath(list->paths[i], filter);
      break;
    }
  }
  return *filter ? kVidcmdOk : kVidcmdNoObject;
}

int vidcmd_GetControl(void* filter, void** control) {
  *control = nullptr;
  if (!filter)
    return kVidcmdNoObject;
  HRESULT hr = w32::DShowSeam().Current().QueryControl(filter, control);
  // A failing HRESULT and a null control both give 2.
  return hr >= 0 && *control ? kVidcmdOk : kVidcmdUnsupported;
}

int vidcmd_FindNode(void* filter, ULONG* node) {
  if (!filter)
    return kVidcmdNoObject;
  const w32::DShowCalls& ds = w32::DShowSeam().Current();
  DWORD count = 0;
  if (ds.NodeCount(filter, &count) < 0)
    return kVidcmdUnsupported;
  // The first node whose type is the device-specific GUID wins. Nodes whose type query fails are
  // skipped, and `node` is written only on a match.
  for (DWORD j = 0; j < count; ++j) {
    GUID type;
    if (ds.NodeType(filter, j, &type) >= 0 && w32::SameGuid(type, w32::kNodeTypeDevSpecific)) {
      *node = j;
      return kVidcmdOk;
    }
  }
  return kVidcmdUnsupported;
}
