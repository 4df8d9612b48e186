// Enumeration of the capture filters that carry a supported extension unit.
#include <cstring>
#include <memory>

#include "update-tool/device-library/DevCategory.h"
#include "update-tool/device-library/DevEnum.h"
#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/vidxu.h"
#include "windows/win32/Win32DShow.h"

namespace {

struct Found {
  char16_t path[kVnPathChars];
  void* control;
  int32_t xu_kind;
  int32_t vendor_id;
  int32_t product_id;
};

bool SamePath(const char16_t* a, const char16_t* b) {
  for (int i = 0; i < kVnPathChars; ++i) {
    if (a[i] != b[i])
      return false;
    if (!a[i])
      return true;
  }
  return true;
}

// The video-input devices; a listing that fails part way keeps the devices listed before.
std::unique_ptr<VnCategoryDeviceList> VideoInputs() {
  auto list = std::make_unique<VnCategoryDeviceList>();
  EnumVideoInputDevices(list.get());
  return list;
}

// The supported extension unit of the device at `path`: its row, with the control and the node;
// -1 (nothing held) when the device has none.
int UnitAt(const char16_t* path, void** control, DWORD* node) {
  HANDLE filter = nullptr;
  *control = nullptr;
  if (FindVideoInputFilterByPath(path, &filter) < 0 || !filter)
    return -1;
  int row = FindExtensionUnit(filter, control, node);
  w32::DShowSeam().Current().Release(filter);
  return row >= 0 && *control ? row : -1;
}

// Vendor and product id of a path; an id the path does not give counts as 1.
void IdsOf(const char16_t* path, int32_t* vendor_id, int32_t* product_id) {
  *vendor_id = 1;
  *product_id = 1;
  GetVidPidFromPath(path, vendor_id, product_id);
}

}  // namespace

int EnumVideoDevice() {
  VnLibState& lib = VnLib();
  auto list = VideoInputs();
  const int listed = list->count;
  VnTrace("EnumVideoDevice found %d Cap Filters", listed);

  Found found[kVnMaxDevices];
  int n = 0;
  for (int i = 0; i < listed; ++i) {
    void* control = nullptr;
    DWORD node = 0;
    int row = UnitAt(list->paths[i], &control, &node);
    if (row < 0)
      continue;
    if (n == kVnMaxDevices) {
      VnTrace("EnumVideoDevice table full, %s device left out", kVnXuTable[row].name);
      w32::DShowSeam().Current().Release(control);
      continue;
    }
    Found& f = found[n++];
    std::memset(f.path, 0, sizeof(f.path));
    for (int c = 0; c < kVnPathChars - 1 && list->paths[i][c]; ++c)
      f.path[c] = list->paths[i][c];
    f.control = control;
    f.xu_kind = row;
    IdsOf(f.path, &f.vendor_id, &f.product_id);
    lib.xu_node_id[row] = static_cast<int32_t>(node);
    VnTrace("Found %s device. (Vid: 0x%04X Pid: 0x%04X)", kVnXuTable[row].name, f.vendor_id,
            f.product_id);
  }
  if (n == 0)
    return 0;

  // Devices found again at an index below the new count keep it; the rest fill the gaps.
  int previous = lib.previous_uvc_count;
  int slot_of[kVnMaxDevices];
  bool taken[kVnMaxDevices] = {};
  for (int f = 0; f < n; ++f) {
    slot_of[f] = -1;
    for (int i = 0; i < previous && i < n; ++i) {
      if (!taken[i] && SamePath(lib.table[i].path, found[f].path)) {
        slot_of[f] = i;
        taken[i] = true;
        break;
      }
    }
  }
  int next = 0;
  for (int f = 0; f < n; ++f) {
    if (slot_of[f] >= 0)
      continue;
    while (taken[next])
      ++next;
    slot_of[f] = next;
    taken[next] = true;
  }
  for (int f = 0; f < n; ++f) {
    VnDeviceEntry& entry = lib.table[slot_of[f]];
    VnSetEntryPath(entry, found[f].path);
    entry.xu_kind = found[f].xu_kind;
    entry.vendor_id = found[f].vendor_id;
    entry.product_id = found[f].product_id;
    entry.object.store(found[f].control);
  }
  lib.previous_uvc_count = n;
  VnTrace("Found UVC Device:%d Mutex:%x", n, 0);
  return n;
}

int EnumVideoDeviceByVidPid(int32_t vendor_id, int32_t product_id) {
  const w32::DShowCalls& ds = w32::DShowSeam().Current();
  VnLibState& lib = VnLib();
  auto list = VideoInputs();
  for (int i = 0; i < list->count; ++i) {
    void* control = nullptr;
    DWORD node = 0;
    int row = UnitAt(list->paths[i], &control, &node);
    if (row < 0)
      continue;
    if (row != kVnXuVarnel) {
      ds.Release(control);
      continue;
    }
    int32_t vid, pid;
    IdsOf(list->paths[i], &vid, &pid);
    if (vid == vendor_id && pid == product_id) {
      lib.xu_node_id[kVnXuVarnel] = static_cast<int32_t>(node);
      VnDeviceEntry& entry = lib.table[0];
      VnSetEntryPath(entry, list->paths[i]);
      entry.xu_kind = kVnXuVarnel;
      entry.vendor_id = vid;
      entry.product_id = pid;
      entry.object.store(control);
      return 1;
    }
    ds.Release(control);
  }
  return 0;
}
