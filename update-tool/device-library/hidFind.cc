/*
 * Finds the present HID interfaces that speak the bridge's report protocol and describes each as
 * the HID parser sees it, making every platform call through the current HID seam. hid_FindDevices
 * lists the interface paths and opens each with hid_OpenDescription, with no read or write access.
 * It keeps the interfaces that hid_Qualifies accepts in the caller's slots, in enumeration order,
 * and frees the rest. A description owns its path copy, handle, preparsed data and per-kind
 * arrays, and a slot takes these over by plain copy. hid_FreeDescription is the one release path
 * and resets each field it frees.
 */
#include "update-tool/device-library/hidFind.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr DWORD kPresentInterfaces = 0x12;  // DIGCF_PRESENT | DIGCF_DEVICEINTERFACE

// Each allocation takes at least one element, so a null pointer always means the allocation
// failed. On failure, whatever was allocated stays in the description; hid_OpenDescription then
// releases it through hid_FreeDescription.
bool DescribeKind(HidDeviceDescription* d, int kind) {
  const w32::HidCalls& hid = w32::HidSeam().Current();
  HidReportItems& r = d->reports[kind];
  uint16_t bytes = d->caps.report_bytes[kind];
  r.buffer = static_cast<uint8_t*>(calloc(bytes ? bytes : 1, 1));
  uint16_t buttons = d->caps.button_caps[kind];
  uint16_t values = d->caps.value_caps[kind];
  r.button_caps = new (std::nothrow) w32::HidCapability[buttons ? buttons : 1];
  r.value_caps = new (std::nothrow) w32::HidCapability[values ? values : 1];
  if (!r.buffer || !r.button_caps || !r.value_caps)
    return false;
  r.button_count = buttons;
  if (buttons && !hid.GetButtonCaps(kind, r.button_caps, &r.button_count, d->preparsed))
    return false;
  r.value_count = values;
  if (values && !hid.GetValueCaps(kind, r.value_caps, &r.value_count, d->preparsed))
    return false;
  // The counts came back from the parser; the arrays hold no more than asked for.
  if (r.button_count > buttons)
    r.button_count = buttons;
  if (r.value_count > values)
    r.value_count = values;
  // Counts one item per button capability, plus, for each value capability, its usage span when it
  // is a range and 1 otherwise. One button capability with a value range 3..6 gives 1 + 4 = 5
  // items.
  uint32_t items = r.button_count;
  for (uint16_t i = 0; i < r.value_count; ++i) {
    const w32::HidCapability& c = r.value_caps[i];
    items += c.is_range && c.usage_max >= c.usage_min ? c.usage_max - c.usage_min + 1u : 1u;
  }
  r.items = static_cast<uint32_t*>(calloc(items ? items : 1, sizeof(uint32_t)));
  if (!r.items)
    return false;
  r.item_count = items;
  // Only the button items get a value: the largest usage list for the capability's page. Value
  // items stay zero from calloc.
  for (uint16_t i = 0; i < r.button_count; ++i)
    r.items[i] = hid.MaxUsageListLength(kind, r.button_caps[i].usage_page, d->preparsed);
  return true;
}

}  // namespace

void hid_FreeDescription(HidDeviceDescription* d) {
  const w32::HidCalls& hid = w32::HidSeam().Current();
  free(d->path);
  d->path = nullptr;
  if (d->handle)
    hid.Close(d->handle);
  d->handle = nullptr;
  if (d->preparsed)
    hid.FreePreparsedData(d->preparsed);
  d->preparsed = nullptr;
  for (HidReportItems& r : d->reports) {
    free(r.buffer);
    delete[] r.button_caps;
    delete[] r.value_caps;
    free(r.items);
    // Resetting each report kind to nulls and zero counts makes a repeat call free nothing twice.
    r = HidReportItems();
  }
}

bool hid_OpenDescription(HidDeviceDescription* d,
                         const char* path,
                         bool read,
                         bool write,
                         bool overlapped,
                         bool exclusive) {
  const w32::HidCalls& hid = w32::HidSeam().Current();
  *d = HidDeviceDescription();
  size_t length = strlen(path);
  d->path = static_cast<char*>(malloc(length + 1));
  if (!d->path)
    return false;
  memcpy(d->path, path, length + 1);
  DWORD access = (read ? w32::kHidAccessRead : 0) | (write ? w32::kHidAccessWrite : 0);
  DWORD share = exclusive ? 0 : w32::kHidShareRead | w32::kHidShareWrite;
  d->handle = hid.Open(path, access, share, 0);
  if (!d->handle) {
    hid_FreeDescription(d);
    return false;
  }
  d->read_access = read;
  d->write_access = write;
  d->exclusive = exclusive;
  bool ok = hid.GetPreparsedData(d->handle, &d->preparsed) &&
            hid.GetAttributes(d->handle, &d->attributes) && hid.GetCaps(d->preparsed, &d->caps);
  for (int kind = 0; ok && kind < w32::kHidReportKinds; ++kind)
    ok = DescribeKind(d, kind);
  // The description is built on a synchronous handle. An overlapped handle is opened afterwards in
  // its place, with the same access and sharing.
  if (ok && overlapped) {
    hid.Close(d->handle);
    d->handle = hid.Open(path, access, share, w32::kHidFlagOverlapped);
    ok = d->handle != nullptr;
    d->overlapped = ok;
  }
  if (!ok)
    hid_FreeDescription(d);
  return ok;
}

bool hid_Qualifies(const HidDeviceDescription& d) {
  const HidReportItems& feature = d.reports[w32::kHidFeature];
  // A feature report with two items whose value capabilities carry ids 0x87 and 0x93 qualifies.
  // Four items, or id 0x87 alone, does not.
  if (feature.item_count < 1 || feature.item_count > 3)
    return false;
  bool command = false;
  bool data = false;
  for (uint16_t i = 0; i < feature.value_count; ++i) {
    command = command || feature.value_caps[i].report_id == kHidReportCommand;
    data = data || feature.value_caps[i].report_id == kHidReportData;
  }
  return command && data;
}

bool hid_FindDevices(HidDeviceDescription descriptions[kVnMaxDevices]) {
  const w32::HidCalls& hid = w32::HidSeam().Current();
  GUID guid;
  hid.GetHidGuid(&guid);
  HANDLE set = hid.GetClassDevs(&guid, kPresentInterfaces);
  if (!set)
    return false;
  int taken = 0;
  for (DWORD index = 0; hid.EnumInterface(set, &guid, index); ++index) {
    DWORD required = 0;
    // The first call only asks for the path size; an interface that reports no size is skipped.
    hid.InterfacePath(set, &guid, index, nullptr, 0, &required);
    if (required == 0)
      continue;
    char* path = static_cast<char*>(calloc(required, 1));
    if (!path) {
      hid.DestroyClassDevs(set);
      return false;
    }
    HidDeviceDescription d;
    bool listed = hid.InterfacePath(set, &guid, index, path, required, nullptr);
    path[required - 1] = 0;
    if (listed && hid_OpenDescription(&d, path, false, false, false, false)) {
      if (hid_Qualifies(d) && taken < kVnMaxDevices)
        descriptions[taken++] = d;  // the slot takes over what d holds
      else
        hid_FreeDescription(&d);
    }
    free(path);
  }
  hid.DestroyClassDevs(set);
  return descriptions[0].handle != nullptr;
}
