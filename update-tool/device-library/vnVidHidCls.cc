/*
 * Implements the library's flat entry points over one shared state (VnLib) and one route table
 * (VnRoutes). Opening picks an enumeration route by device kind, stores the device count and kind,
 * and records each entry's chip generation; closing releases the table's device objects and undoes
 * the open's COM initialise. Every by-index transfer goes through Transfer, which checks the
 * index, stores it as the current index, takes the library mutex and reads the device object again
 * before handing it to a dispatcher. The route table is filled by a static object during static
 * initialisation.
 */
#include "update-tool/device-library/vnVidHidCls.h"

#include <cstring>
#include <initializer_list>

#include "update-tool/device-library/DevLibRoutes.h"
#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/VendorVideo.h"
#include "update-tool/device-library/hidreq.h"
#include "update-tool/device-library/vidxu.h"
#include "windows/win32/Win32Seams.h"

namespace {

// The HID, UVC, vendor video and BDA transports are installed with the library's start-up, here
// in the library's entries: every program that uses the library links this unit (a static
// archive's unit that nothing refers to would be left out, and with it the wiring), and the
// units below it need not know the transports above them.
struct RoutesAtStart {
  // Each transport filler receives the same DevLibRoutes value, so later fillers see what earlier
  // ones set; the combined table is installed only once all four have run.
  RoutesAtStart() {
    DevLibRoutes routes = VnRoutes();
    VnHidFillRoutes(&routes);
    VnFillUvcRoutes(&routes);
    VnVendorFillRoutes(&routes);
    VnInstallRoutes(routes);
  }
} g_routes_at_start;

// Holds the library mutex for one scope when Wait succeeded.
class LibLock {
 public:
  // held_ records whether VnLibLock succeeded, so the destructor unlocks only a mutex it took;
  // callers must check held() before touching the table.
  LibLock() : held_(VnLibLock()) {}
  ~LibLock() {
    if (held_)
      VnLibUnlock();
  }
  bool held() const { return held_; }

 private:
  bool held_;
};

// An unknown kind or an unset route gives nullptr, which OpenKind treats as a failed open. For
// HID, enumeration is the hidreq_Init route.
VnEnumRoute EnumerationOf(uint8_t kind) {
  const DevLibRoutes& r = VnRoutes();
  switch (kind) {
    case kVnKindUvc:
      return r.EnumVideoDevice;
    case kVnKindHid:
      return r.hidreq_Init;
    case kVnKindVendorVideo:
      return r.EnumVendorVideoDevice;
    case kVnKindBda:
      return r.EnumBdaDevice;
    default:
      return nullptr;
  }
}

// Trace format for a successful open; the %s receives the caller's name. Every kind not matched
// above, including BDA, takes the last text.
const char* OpenedText(uint8_t kind) {
  switch (kind) {
    case kVnKindUvc:
      return "%sIs Video Class Device";
    case kVnKindHid:
      return "%s Is HID Device";
    case kVnKindVendorVideo:
      return "%s Is Vendor Video Device";
    default:
      return "%s Is BDA Vendor Device";
  }
}

// Releases the opened devices; the mutex is held.
void ReleaseDevices() {
  VnLibState& lib = VnLib();
  const DevLibRoutes& r = VnRoutes();
  // Kind and count are read once, so the loop works from one snapshot.
  uint8_t kind = lib.kind.load();
  int32_t count = lib.count.load();
  // Clamping keeps the loop inside the table even when the stored count exceeds kVnMaxDevices.
  if (count > kVnMaxDevices)
    count = kVnMaxDevices;
  // HID devices are closed as one set through the HID route before the table is cleared.
  if (kind == kVnKindHid && r.hid_CloseDevices)
    r.hid_CloseDevices();
  for (int32_t i = 0; i < count; ++i) {
    // exchange leaves each entry null. A Transfer that reads the object again under the mutex then
    // finds it gone, and a second release cannot reach the same object.
    void* object = lib.table[i].object.exchange(nullptr);
    // HID handles belong to the HID set, which closed them above.
    if (object && kind != kVnKindHid && r.ReleaseDeviceObject)
      r.ReleaseDeviceObject(object);
  }
  // Count and kind are reset last; kVnKindNone is what Close and OpenLocked test to see a closed
  // library.
  lib.count.store(0);
  lib.kind.store(kVnKindNone);
}

// Runs `enumerate` for `kind` into a closed library; the mutex is held. 1 opened, 0 none (COM
// uninitialised again).
template <typename Enumerate>
int OpenLocked(uint8_t kind, const char* caller, Enumerate enumerate) {
  VnLibState& lib = VnLib();
  // An open library is closed first, so the table never mixes devices of two kinds.
  if (lib.kind.load() != kVnKindNone)
    vnVidHidCls_Close();
  // COM is initialised before enumeration and undone on the failure path below, so only a
  // successful open leaves an initialise for Close to balance.
  w32::ComSeam().Current().Initialize();
  int found = enumerate();
  if (found <= 0) {
    w32::ComSeam().Current().Uninitialize();
    return 0;
  }
  if (found > kVnMaxDevices)
    found = kVnMaxDevices;
  // Count and kind are stored before the loop, because the loop queries each entry through the
  // public GetDevChipGen.
  lib.count.store(found);
  lib.kind.store(kind);
  VnTrace(OpenedText(kind), caller);
  for (int32_t i = 0; i < found; ++i) {
    // Stays kVnGen1 when the probe fails, because GetDevChipGen sets that value before any check.
    uint8_t generation = kVnGen1;
    vnVidHidCls_GetDevChipGen(i, &generation);
    lib.table[i].chip_gen = generation;
  }
  return 1;
}

// The route is looked up before the mutex is taken. A mutex time-out returns 0 without touching
// the library, so an already open library stays open.
int OpenKind(uint8_t kind, const char* caller) {
  VnEnumRoute enumerate = EnumerationOf(kind);
  LibLock lock;
  if (!lock.held()) {
    VnTrace("[%S] mutex time-out ", L"vnVidHidCls_Init_Ex");
    return 0;
  }
  if (!enumerate) {
    // An unknown kind still closes an open library.
    if (VnLib().kind.load() != kVnKindNone)
      vnVidHidCls_Close();
    return 0;
  }
  return OpenLocked(kind, caller, enumerate);
}

// The by-index transfer: index and device checked, current index set, the mutex held for one
// dispatcher call, the device object read again under it (a close may have released it).
template <typename Call>
HRESULT Transfer(uint32_t index, Call call) {
  VnLibState& lib = VnLib();
  // This first check runs without the mutex so a missing device fails fast; it is repeated under
  // the mutex below.
  if (!VnIndexValid(index) || !lib.table[index].object.load())
    return E_FAIL;
  // current_index is set even when the mutex wait then fails.
  lib.current_index.store(index);
  LibLock lock;
  if (!lock.held())
    return E_FAIL;
  void* device = VnIndexValid(index) ? lib.table[index].object.load() : nullptr;
  if (!device)
    return E_FAIL;
  // The callable's bool is mapped to S_OK or E_FAIL; no transport-specific HRESULT is passed
  // through.
  return call(device) ? S_OK : E_FAIL;
}

// A length may be at most kVnI2cBufferBytes and, when nonzero, needs a buffer: length 0 with a
// null pointer passes, length 10 with null fails.
bool ValidLength(uint8_t length, const void* bytes) {
  return length <= kVnI2cBufferBytes && (length == 0 || bytes);
}

// Slave 0xA0 on generation 1: bit 2 of register 0x06 cleared before the transfer; the mutex is
// held.
void ClearEepromSelect(void* device) {
  // A read-modify-write that clears only bit 2 and keeps the other bits, e.g. 0x0F becomes 0x0B; a
  // failed read skips the write.
  VnRegRequest reg = {kVnRegI2cSelect, 1, 0};
  if (!VnDispatchReg(kVnOpRegRead, device, &reg))
    return;
  reg.value &= ~4u;
  VnDispatchReg(kVnOpRegWrite, device, &reg);
}

// Linear search of the four-slot table; a slave that is not listed gets flags 0.
uint16_t SlaveFlags(uint8_t slave) {
  const VnSlaveModeTable& t = VnLib().slave_modes;
  for (int i = 0; i < 4; ++i) {
    if (t.address[i] == slave)
      return t.mode[i];
  }
  return 0;
}

HRESULT I2cTransfer(uint32_t index,
                    bool read,
                    uint8_t slave,
                    uint8_t write_length,
                    const uint8_t* write,
                    uint8_t second_length,
                    const uint8_t* second,
                    uint8_t* out) {
  // The second buffer is the output for a read and the data to send for a write, so which pointer
  // must be non-null depends on read.
  if (!ValidLength(write_length, write) || second_length > kVnI2cBufferBytes ||
      (second_length && !(read ? static_cast<const void*>(out) : second)))
    return E_FAIL;
  VnI2cTransfer t;
  // Zeroed so that flags and unused buffer bytes start clear.
  memset(&t, 0, sizeof(t));
  t.slave = slave;
  if (write_length) {
    t.flags |= kVnI2cFlagWritePhase;
    memcpy(t.write, write, write_length);
    t.write_length = write_length;
  }
  // read_length carries the second length in both directions; for a write, the second bytes travel
  // in t.read.
  t.read_length = second_length;
  if (!read && second_length)
    memcpy(t.read, second, second_length);
  return Transfer(index, [&](void* device) {
    // For slave 0xA0 on generation 1, the select bit is cleared; 0xA0 on other generations gets no
    // table flags. Every other slave ORs in its slave-mode flags. The generation is read under the
    // mutex.
    if (slave == 0xA0 && VnLib().table[index].chip_gen == kVnGen1) {
      ClearEepromSelect(device);
    } else if (slave != 0xA0) {
      t.flags |= SlaveFlags(slave);
    }
    if (!VnDispatchI2c(read ? kVnOpI2cRead : kVnOpI2cWrite, device, &t))
      return false;
    // out is written only after a successful dispatch, so it is left untouched on E_FAIL.
    if (read && second_length)
      memcpy(out, t.read, second_length);
    return true;
  });
}

}  // namespace

int vnVidHidCls_Init_Ex(uint8_t kind) {
  VnTrace("LibBuildTime%s %s ", __DATE__, __TIME__);
  return OpenKind(kind, "vnVidHidCls_Init_Ex");
}

int vnVidHidCls_Init() {
  VnTrace("LibBuildTime%s %s ", __DATE__, __TIME__);
  // Kinds are tried in this order and the first that opens wins. A failed kind leaves the library
  // closed, and a mutex time-out on one kind just moves on to the next.
  for (uint8_t kind : {kVnKindHid, kVnKindUvc, kVnKindVendorVideo, kVnKindBda}) {
    if (OpenKind(kind, "vnVidHidCls_Init"))
      return 1;
  }
  return 0;
}

int vnVidHidCls_OpenByVidPid(int32_t vendor_id, int32_t product_id) {
  // Same open path as OpenKind, but the result is always recorded as kind UVC. An unset route or a
  // mutex time-out returns 0 without closing an open library.
  VnEnumByVidPidRoute enumerate = VnRoutes().EnumVideoDeviceByVidPid;
  LibLock lock;
  if (!lock.held() || !enumerate)
    return 0;
  return OpenLocked(kVnKindUvc, "vnVidHidCls_OpenByVidPid",
                    [&] { return enumerate(vendor_id, product_id); });
}

void vnVidHidCls_Close() {
  LibLock lock;
  if (!lock.held()) {
    VnTrace("[%S] mutex time-out ", L"vnVidHidCls_Close");
    return;
  }
  // Returning here keeps the COM uninitialise paired with the initialise of a successful open.
  if (VnLib().kind.load() == kVnKindNone)
    return;
  ReleaseDevices();
  w32::ComSeam().Current().Uninitialize();
}

uint8_t vnVidHidCls_GetDevType() {
  // Read without the mutex; another thread's open or close can change it right after.
  return VnLib().kind.load();
}

int32_t vnVidHidCls_GetDevCount() {
  return VnLib().count.load();
}

int vnVidHidCls_GetDevPath(uint32_t index, char16_t path[kVnOutPathChars]) {
  VnLibState& lib = VnLib();
  uint8_t kind = lib.kind.load();
  // Only UVC and HID entries have paths; the kind is checked before the mutex is taken.
  if (!path || !VnIndexValid(index) || (kind != kVnKindUvc && kind != kVnKindHid))
    return 0;
  LibLock lock;
  if (!lock.held() || !lib.table[index].object.load())
    return 0;
  // The entry's path is terminated within its 256 characters.
  memcpy(path, lib.table[index].path, sizeof(lib.table[index].path));
  return 1;
}

uint8_t vnVidHidCls_ChipGenOfRegister0(uint8_t byte0) {
  // Only the high nibble counts: 0xB3 gives kVnGen5, 0xC0 gives kVnGen6, 0x2A gives kVnGen1.
  switch (byte0 & 0xF0) {
    case 0xB0:
      return kVnGen5;
    case 0xC0:
      return kVnGen6;
    default:
      return kVnGen1;
  }
}

int vnVidHidCls_GetDevChipGen(uint32_t index, uint8_t* generation) {
  if (!generation)
    return 0;
  *generation = kVnGen1;
  VnLibState& lib = VnLib();
  if (!VnIndexValid(index) || !lib.table[index].object.load())
    return 0;
  LibLock lock;
  if (!lock.held()) {
    VnTrace("[%S] mutex time-out ", L"vnVidHidCls_GetDevChipGen");
    return 0;
  }
  void* device = lib.table[index].object.load();
  if (!device)
    return 0;
  // The entry's extension-unit kind decides. Only a Varnel unit is probed through the dispatcher;
  // VN2750 and Etron units have fixed generations; any other kind keeps kVnGen1 and still returns
  // 1.
  switch (lib.table[index].xu_kind) {
    case kVnXuVarnel: {
      uint8_t probed = kVnGen1;
      // Set before the probe dispatch, as Transfer does before its call.
      lib.current_index.store(index);
      // A failed probe leaves kVnGen1 in place.
      if (VnDispatchChipGenProbe(device, &probed))
        *generation = probed;
      break;
    }
    case kVnXuVn2750:
      *generation = kVnGenVn2750;
      break;
    case kVnXuEtron:
      *generation = kVnGenEtron;
      break;
    default:
      break;
  }
  return 1;
}

HRESULT vnVidHidCls_Custom_CMD_Read(uint32_t index, VnCustomBuffer* buffer) {
  if (!buffer)
    return E_FAIL;
  return Transfer(index, [&](void* device) {
    // The dispatcher works on a copy, so a failed dispatch leaves the caller's buffer unchanged.
    // On success only the command bytes after byte 0 are copied back, and the caller's byte 0 is
    // kept.
    VnCustomBuffer work = *buffer;
    if (!VnDispatchCustom(kVnOpCustomRead, device, &work))
      return false;
    memcpy(buffer->bytes + 1, work.bytes + 1, kVnCustomCommandBytes);
    return true;
  });
}

HRESULT vnVidHidCls_Custom_CMD_Write(uint32_t index, const VnCustomBuffer* buffer) {
  if (!buffer)
    return E_FAIL;
  return Transfer(index, [&](void* device) {
    // A copy is needed because the dispatcher takes a non-const buffer and the caller's buffer is
    // const.
    VnCustomBuffer work = *buffer;
    return VnDispatchCustom(kVnOpCustomWrite, device, &work) != 0;
  });
}

HRESULT vnVidHidCls_RegRead(uint32_t index, uint16_t address, uint8_t length, uint32_t* value) {
  if (!value)
    return E_FAIL;
  return Transfer(index, [&](void* device) {
    // The value field starts at 0 and is filled in by the read dispatch.
    VnRegRequest request = {address, length, 0};
    if (!VnDispatchReg(kVnOpRegRead, device, &request))
      return false;
    *value = request.value;
    return true;
  });
}

HRESULT vnVidHidCls_RegWrite(uint32_t index,
                             uint16_t address,
                             uint8_t length,
                             const uint32_t* value) {
  if (!value)
    return E_FAIL;
  return Transfer(index, [&](void* device) {
    VnRegRequest request = {address, length, *value};
    return VnDispatchReg(kVnOpRegWrite, device, &request) != 0;
  });
}

HRESULT vnVidHidCls_RegRead_Dev0(uint16_t address, uint8_t length, uint32_t* value) {
  return vnVidHidCls_RegRead(0, address, length, value);
}

HRESULT vnVidHidCls_RegWrite_Dev0(uint16_t address, uint8_t length, const uint32_t* value) {
  return vnVidHidCls_RegWrite(0, address, length, value);
}

HRESULT vnVidHidCls_DataRead_Dev0(uint8_t address, uint32_t* value) {
  // The kind is checked before Transfer and without the mutex.
  if (!value || VnLib().kind.load() != kVnKindHid)
    return E_FAIL;
  return Transfer(0, [&](void* device) {
    // Data access always uses a request length of 1.
    VnRegRequest request = {address, 1, 0};
    if (!VnDispatchReg(kVnOpDataRead, device, &request))
      return false;
    *value = request.value;
    return true;
  });
}

HRESULT vnVidHidCls_DataWrite_Dev0(uint8_t address, uint32_t value) {
  if (VnLib().kind.load() != kVnKindHid)
    return E_FAIL;
  return Transfer(0, [&](void* device) {
    VnRegRequest request = {address, 1, value};
    return VnDispatchReg(kVnOpDataWrite, device, &request) != 0;
  });
}

HRESULT vnVidHidCls_PassThru_Read(uint32_t index,
                                  uint32_t target,
                                  uint8_t mode,
                                  uint8_t write_length,
                                  const uint8_t* write,
                                  uint8_t read_length,
                                  uint8_t* read) {
  // Both lengths are checked before any copy, so no length above the record's buffers ever reaches
  // memcpy.
  if (!ValidLength(write_length, write) || !ValidLength(read_length, read))
    return E_FAIL;
  // The record is built outside the mutex; only the dispatch and the copy-out run under it.
  VnPassThruRecord r;
  memset(&r, 0, sizeof(r));
  r.mode = mode;
  r.target = target;
  if (write_length)
    memcpy(r.write, write, write_length);
  r.write_length = write_length;
  r.read_length = read_length;
  return Transfer(index, [&](void* device) {
    if (!VnDispatchPassThru(kVnOpPassThruRead, device, &r))
      return false;
    // Only read_length bytes are copied out, and only on success.
    if (read_length)
      memcpy(read, r.read, read_length);
    return true;
  });
}

HRESULT vnVidHidCls_PassThru_Write(uint32_t index,
                                   uint32_t target,
                                   uint8_t mode,
                                   uint8_t write_length,
                                   const uint8_t* write,
                                   uint8_t read_length,
                                   const uint8_t* read) {
  if (!ValidLength(write_length, write) || !ValidLength(read_length, read))
    return E_FAIL;
  VnPassThruRecord r;
  memset(&r, 0, sizeof(r));
  r.mode = mode;
  r.target = target;
  if (write_length)
    memcpy(r.write, write, write_length);
  r.write_length = write_length;
  // For a write, the caller's second buffer is sent in the record's read field.
  if (read_length)
    memcpy(r.read, read, read_length);
  r.read_length = read_length;
  return Transfer(
      index, [&](void* device) { return VnDispatchPassThru(kVnOpPassThruWrite, device, &r) != 0; });
}

HRESULT vnVidHidCls_PassThru_Read_Dev0(uint32_t target,
                                       uint8_t mode,
                                       uint8_t write_length,
                                       const uint8_t* write,
                                       uint8_t read_length,
                                       uint8_t* read) {
  return vnVidHidCls_PassThru_Read(0, target, mode, write_length, write, read_length, read);
}

HRESULT vnVidHidCls_PassThru_Write_Dev0(uint32_t target,
                                        uint8_t mode,
                                        uint8_t write_length,
                                        const uint8_t* write,
                                        uint8_t read_length,
                                        const uint8_t* read) {
  return vnVidHidCls_PassThru_Write(0, target, mode, write_length, write, read_length, read);
}

HRESULT vnVidHidCls_I2C_Read(uint32_t index,
                             uint8_t slave,
                             uint8_t write_length,
                             const uint8_t* write,
                             uint8_t read_length,
                             uint8_t* read) {
  // A read passes no second data and sends the output to read.
  return I2cTransfer(index, true, slave, write_length, write, read_length, nullptr, read);
}

HRESULT vnVidHidCls_I2C_Write(uint32_t index,
                              uint8_t slave,
                              uint8_t write_length,
                              const uint8_t* write,
                              uint8_t second_length,
                              const uint8_t* second) {
  // A write passes its second data and has no output buffer.
  return I2cTransfer(index, false, slave, write_length, write, second_length, second, nullptr);
}

HRESULT vnVidHidCls_I2C_Read_Dev0(uint8_t slave,
                                  uint8_t write_length,
                                  const uint8_t* write,
                                  uint8_t read_length,
                                  uint8_t* read) {
  return vnVidHidCls_I2C_Read(0, slave, write_length, write, read_length, read);
}

HRESULT vnVidHidCls_I2C_Write_Dev0(uint8_t slave,
                                   uint8_t write_length,
                                   const uint8_t* write,
                                   uint8_t second_length,
                                   const uint8_t* second) {
  return vnVidHidCls_I2C_Write(0, slave, write_length, write, second_length, second);
}

void vnVidHidCls_I2C_SetSlaveMode(uint8_t slave, uint8_t mode) {
  LibLock lock;  // the transfers read the table under the mutex
  // Always overwrites slot 0, so this entry sets one slave's mode at a time; slots 1 to 3 keep
  // whatever the state held.
  VnSlaveModeTable& t = VnLib().slave_modes;
  t.address[0] = slave;
  t.mode[0] = mode;
}
