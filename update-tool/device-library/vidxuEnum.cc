// Enumeration of the capture filters that carry a supported extension unit.
#include <cstring>
#include <memory>

#include "platform/win32/Win32VideoEnumSeam.h"
#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/vidxu.h"

namespace {

const char* const kXuName[3] = {"VARNEL UVC", "VN2750 UVC", "ETRON UVC"};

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

int HexField(const char16_t* path, const char16_t* key, bool* ok) {
  // Upper-cased search for the key, then up to 4 hex digits one separator after it.
  for (int i = 0; path[i]; ++i) {
    int k = 0;
    while (key[k] && path[i + k]) {
      char16_t c = path[i + k];
      if (c >= u'a' && c <= u'z')
        c = static_cast<char16_t>(c - u'a' + u'A');
      if (c != key[k])
        break;
      ++k;
    }
    if (key[k])
      continue;
    const char16_t* digits = path + i + 4;
    for (int j = 0; j < 5; ++j)  // the separator and four digits
      if (!path[i + 3 + j])
        return *ok = false, 0;
    int value = 0;
    for (int j = 0; j < 4; ++j) {
      char16_t c = digits[j];
      int d = c >= u'0' && c <= u'9'   ? c - u'0'
              : c >= u'A' && c <= u'F' ? c - u'A' + 10
              : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                       : -1;
      if (d < 0)
        return *ok = false, 0;
      value = value * 16 + d;
    }
    *ok = true;
    return value;
  }
  *ok = false;
  return 0;
}

}  // namespace

void VnXuVidPidFromPath(const char16_t* path, int32_t* vendor_id, int32_t* product_id) {
  bool ok = false;
  int v = HexField(path, u"VID", &ok);
  *vendor_id = ok ? v : 1;
  int p = HexField(path, u"PID", &ok);
  *product_id = ok ? p : 1;
}

int EnumVideoDevice() {
  const w32::VideoEnumCalls& e = w32::VideoEnumSeam().Current();
  VnLibState& lib = VnLib();
  auto list = std::make_unique<w32::VideoInputList>();
  list->count = 0;
  e.ListVideoInputs(list.get());
  int listed = list->count < 0                     ? 0
               : list->count > w32::kVideoInputMax ? w32::kVideoInputMax
                                                   : list->count;
  VnTrace("EnumVideoDevice found %d Cap Filters", listed);

  Found found[kVnMaxDevices];
  int n = 0;
  for (int i = 0; i < listed; ++i) {
    list->paths[i][w32::kVideoInputChars - 1] = 0;
    void* filter = nullptr;
    e.FindFilterByPath(list->paths[i], &filter);
    if (!filter)
      continue;
    void* control = nullptr;
    ULONG node = 0;
    int row = e.FindExtensionUnit(filter, kVnXuGuid, 3, &control, &node);
    e.Release(filter);
    if (row < 0 || row > 2 || !control)
      continue;
    if (n == kVnMaxDevices) {
      VnTrace("EnumVideoDevice table full, %s device left out", kXuName[row]);
      e.Release(control);
      continue;
    }
    Found& f = found[n++];
    std::memset(f.path, 0, sizeof(f.path));
    for (int c = 0; c < kVnPathChars - 1 && list->paths[i][c]; ++c)
      f.path[c] = list->paths[i][c];
    f.control = control;
    f.xu_kind = row;
    VnXuVidPidFromPath(f.path, &f.vendor_id, &f.product_id);
    lib.xu_node_id[row] = static_cast<int32_t>(node);
    VnTrace("Found %s device. (Vid: 0x%04X Pid: 0x%04X)", kXuName[row], f.vendor_id, f.product_id);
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
  const w32::VideoEnumCalls& e = w32::VideoEnumSeam().Current();
  VnLibState& lib = VnLib();
  auto list = std::make_unique<w32::VideoInputList>();
  list->count = 0;
  e.ListVideoInputs(list.get());
  int listed = list->count < 0                     ? 0
               : list->count > w32::kVideoInputMax ? w32::kVideoInputMax
                                                   : list->count;
  for (int i = 0; i < listed; ++i) {
    list->paths[i][w32::kVideoInputChars - 1] = 0;
    void* filter = nullptr;
    e.FindFilterByPath(list->paths[i], &filter);
    if (!filter)
      continue;
    void* control = nullptr;
    ULONG node = 0;
    int row = e.FindExtensionUnit(filter, kVnXuGuid, 3, &control, &node);
    e.Release(filter);
    if (row < 0 || !control)
      continue;
    if (row != kVnXuVarnel) {
      e.Release(control);
      continue;
    }
    int32_t vid = 1, pid = 1;
    VnXuVidPidFromPath(list->paths[i], &vid, &pid);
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
    e.Release(control);
  }
  return 0;
}
