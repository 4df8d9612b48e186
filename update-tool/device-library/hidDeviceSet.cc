// The HID device set, the platform layer under the feature wrappers, and the transport's routes.
#include <cstdio>
#include <cstring>

#include "update-tool/device-library/hidFind.h"
#include "update-tool/device-library/hidreq.h"
#include "windows/win32/Win32Hid.h"

namespace {

// Access and share masks for the set's handles: read and write, shared with other openers of the
// interface.
constexpr DWORD kReadWrite = w32::kHidAccessRead | w32::kHidAccessWrite;
constexpr DWORD kShareReadWrite = w32::kHidShareRead | w32::kHidShareWrite;

// The platform gets length + 1 bytes, with the report id first, so a 4-byte command goes out as a
// 5-byte buffer. A length outside 0..kHidFeatureBytes returns 0 before any platform call.
int ReportSet(BOOL (*call)(HANDLE, uint8_t*, ULONG),
              HANDLE device,
              uint8_t report_id,
              const uint8_t* data,
              int length) {
  if (length < 0 || length > kHidFeatureBytes)
    return 0;
  uint8_t buffer[kHidFeatureBytes + 1] = {};
  buffer[0] = report_id;
  if (length)
    memcpy(buffer + 1, data, length);
  return call(device, buffer, static_cast<ULONG>(length + 1)) ? 1 : 0;
}

// The platform hands the report back with its id in byte 0: the answer is the data after it.
int ReportGet(BOOL (*call)(HANDLE, uint8_t*, ULONG),
              HANDLE device,
              uint8_t report_id,
              uint8_t* destination,
              int length) {
  if (length < 0 || length > kHidFeatureBytes)
    return 0;
  uint8_t buffer[kHidFeatureBytes + 1] = {};
  buffer[0] = report_id;
  // On a failed platform call the destination is left untouched.
  if (!call(device, buffer, static_cast<ULONG>(length + 1)))
    return 0;
  memcpy(destination, buffer + 1, length);
  return 1;
}

void FreeAll(HidDeviceDescription* descriptions) {
  for (int i = 0; i < kVnMaxDevices; ++i)
    hid_FreeDescription(&descriptions[i]);
}

// Fills the set from slot 0 with the interfaces discovery qualified, opening each again for read
// and write. An interface that fails to open takes no slot, so slots 0..count-1 stay packed.
// Returns the new count.
int Open(VnHidDeviceSet* set, bool with_events) {
  const w32::HidCalls& hid = w32::HidSeam().Current();
  HidDeviceDescription found[kVnMaxDevices];
  // The descriptions are freed on this path too, whether or not discovery filled any.
  if (!hid_FindDevices(found)) {
    FreeAll(found);
    return 0;
  }
  set->count = 0;
  for (int i = 0; i < kVnMaxDevices; ++i) {
    if (!found[i].path)
      continue;
    HANDLE h = hid.Open(found[i].path, kReadWrite, kShareReadWrite,
                        with_events ? w32::kHidFlagOverlapped : 0);
    if (!h)
      continue;
    int n = set->count;
    snprintf(set->paths[n], sizeof(set->paths[n]), "%s", found[i].path);
    set->events[n] = nullptr;
    if (with_events) {
      char name[64];
      // Each slot gets its own named event, numbered by its slot index.
      snprintf(name, sizeof(name), "Varnel Hid Device Event Array No.%d", n);
      set->events[n] = hid.NewEvent(name, TRUE, TRUE);
    }
    set->handles[n] = h;
    ++set->count;
  }
  // The discovery handles were opened without read or write access, only to describe the
  // interfaces. They are closed here; the set keeps its own handles.
  FreeAll(found);
  return set->count;
}

}  // namespace

int hid_SetFeature(HANDLE device, uint8_t report_id, const uint8_t* data, int length) {
  return ReportSet(w32::HidSeam().Current().SetFeature, device, report_id, data, length);
}

int hid_GetFeature(HANDLE device, uint8_t report_id, uint8_t* destination, int length) {
  return ReportGet(w32::HidSeam().Current().GetFeature, device, report_id, destination, length);
}

int hid_GetInputReport(HANDLE device, uint8_t report_id, uint8_t* destination, int length) {
  return ReportGet(w32::HidSeam().Current().GetInputReport, device, report_id, destination, length);
}

int hid_SetOutputReport(HANDLE device, uint8_t report_id, const uint8_t* data, int length) {
  return ReportSet(w32::HidSeam().Current().SetOutputReport, device, report_id, data, length);
}

// The outputs are written only when the platform call succeeds.
int hid_GetAttributes(HANDLE device,
                      uint32_t* size,
                      uint16_t* vendor_id,
                      uint16_t* product_id,
                      uint16_t* version) {
  w32::HidAttributes a;
  if (!w32::HidSeam().Current().GetAttributes(device, &a))
    return 0;
  *size = a.size;
  *vendor_id = a.vendor_id;
  *product_id = a.product_id;
  *version = a.version;
  return 1;
}

int hid_ReadOverlapped(HANDLE device, HANDLE event, uint8_t* buffer, DWORD length) {
  return w32::HidSeam().Current().ReadOverlapped(device, event, buffer, length) ? 1 : 0;
}

// Returns null when no interface qualified. The handle is not closed by FreeAll and is left for
// hid_CloseHandle.
HANDLE hid_OpenFirstDevice(bool overlapped) {
  HidDeviceDescription found[kVnMaxDevices];
  HANDLE h = nullptr;
  if (hid_FindDevices(found))
    h = w32::HidSeam().Current().Open(found[0].path, kReadWrite, kShareReadWrite,
                                      overlapped ? w32::kHidFlagOverlapped : 0);
  FreeAll(found);
  return h;
}

void hid_CloseHandle(HANDLE handle) {
  if (handle)
    w32::HidSeam().Current().Close(handle);
}

int hid_OpenDevices(VnHidDeviceSet* set) {
  return Open(set, false);
}

int hid_OpenDevicesWithEvents(VnHidDeviceSet* set) {
  return Open(set, true);
}

void hid_CloseDevices(VnHidDeviceSet* set) {
  const w32::HidCalls& hid = w32::HidSeam().Current();
  // A count past the slots still closes every slot there is.
  int count = set->count < 0 ? 0 : set->count > kVnMaxDevices ? kVnMaxDevices : set->count;
  // Each event is cleared before it is closed. Every closed slot is nulled, so a second call finds
  // nothing to close.
  for (int i = 0; i < count; ++i) {
    if (set->events[i]) {
      hid.ClearEvent(set->events[i]);
      hid.Close(set->events[i]);
      set->events[i] = nullptr;
    }
    if (set->handles[i]) {
      hid.Close(set->handles[i]);
      set->handles[i] = nullptr;
    }
  }
  set->count = 0;
}

// Opens the library's HID set and mirrors slot i into device table entry i: its path, its handle
// as the entry's object, and the extended-unit kind. Returns the number opened, or 0 when none.
int hidreq_Init() {
  VnLibState& lib = VnLib();
  int n = hid_OpenDevices(&lib.hid);
  if (n < 1) {
    VnTrace("No found HID Device.");
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    char16_t wide[kVnPathChars];
    int k = 0;
    // Widens the narrow path byte by byte, each byte read as unsigned, so 0xE9 becomes U+00E9. The
    // path is cut at kVnPathChars - 1 characters so the terminator always fits.
    for (; k < kVnPathChars - 1 && lib.hid.paths[i][k]; ++k)
      wide[k] = static_cast<unsigned char>(lib.hid.paths[i][k]);
    wide[k] = 0;
    VnSetEntryPath(lib.table[i], wide);
    lib.table[i].object.store(lib.hid.handles[i]);
    lib.table[i].xu_kind = kVnXuVarnel;
  }
  return n;
}

namespace {

// The close route releases the set held in the process-wide state, so it needs no argument.
void CloseLibrarySet() {
  hid_CloseDevices(&VnLib().hid);
}

}  // namespace

// Points the HID entries of the dispatch table at this transport. The close route closes the set
// that hidreq_Init opened.
void VnHidFillRoutes(DevLibRoutes* r) {
  r->hidreq_Custom_CMD_Read = hidreq_Custom_CMD_Read;
  r->hidreq_Custom_CMD_Write = hidreq_Custom_CMD_Write;
  r->hidreg_RegRead = hidreg_RegRead;
  r->hidreg_RegWrite = hidreg_RegWrite;
  r->hidreq_I2C_Read = hidreq_I2C_Read;
  r->hidreq_I2C_Write = hidreq_I2C_Write;
  r->hidreq_PassThru_Read = hidreq_PassThru_Read;
  r->hidreq_PassThru_Write = hidreq_PassThru_Write;
  r->hidreq_Data_Read = hidreq_Data_Read;
  r->hidreq_Data_Write = hidreq_Data_Write;
  r->hidreg_GetChipGen = hidreg_GetChipGen;
  r->hidreq_Init = hidreq_Init;
  r->hid_CloseDevices = CloseLibrarySet;
}
