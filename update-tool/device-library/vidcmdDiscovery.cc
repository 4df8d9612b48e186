// Finding the vendor-command devices by their USB vendor id.
#include <memory>

#include "platform/win32/Win32VideoEnumSeam.h"
#include "update-tool/device-library/vidcmd.h"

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

std::unique_ptr<w32::VideoInputList> List() {
  auto list = std::make_unique<w32::VideoInputList>();
  list->count = 0;
  w32::VideoEnumSeam().Current().ListVideoInputs(list.get());
  if (list->count < 0 || list->count > w32::kVideoInputMax)
    list->count = 0;
  for (int i = 0; i < list->count; ++i)
    list->paths[i][w32::kVideoInputChars - 1] = 0;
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
    if (n-- == 0) {
      w32::VideoEnumSeam().Current().FindFilterByPath(list->paths[i], filter);
      break;
    }
  }
  return *filter ? kVidcmdOk : kVidcmdNoObject;
}

int vidcmd_GetControl(void* filter, void** control) {
  *control = nullptr;
  if (!filter)
    return kVidcmdNoObject;
  HRESULT hr = w32::VideoEnumSeam().Current().QueryControl(filter, control);
  return hr >= 0 && *control ? kVidcmdOk : kVidcmdUnsupported;
}

int vidcmd_FindNode(void* filter, ULONG* node) {
  if (!filter)
    return kVidcmdNoObject;
  return w32::VideoEnumSeam().Current().FirstDevSpecificNode(filter, node) == S_OK
             ? kVidcmdOk
             : kVidcmdUnsupported;
}
