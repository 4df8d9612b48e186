/*
 * Implements the register, I2C and pass-through routes of two kernel-streaming property sets, and
 * the enumeration that fills the device table. Every call packs a fixed-size buffer with a 24-byte
 * property header (set GUID, id, flags). A register value follows the header, or else an address,
 * two counts and a payload. The buffer is passed in and out through KsProperty. Reads that need a
 * request first set a request property and then get a result property. The enumerators walk device
 * categories, probe each filter's control with a chip-id register read, and store the controls
 * that answer in the library table.
 */
#include "update-tool/device-library/VendorVideo.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "update-tool/device-library/DevLibState.h"
#include "windows/win32/Win32DShow.h"

const GUID kVnSysPropertySet = {0x85548EFB,
                                0x86C8,
                                0x4E57,
                                {0xB2, 0xFA, 0x80, 0x2B, 0x1B, 0x86, 0xC2, 0xAA}};
const GUID kVnBdaPropertySet = {0x846A4C4E,
                                0x76D8,
                                0x42EC,
                                {0xA3, 0x33, 0x12, 0x1F, 0x36, 0x5A, 0x4D, 0xA8}};

namespace {

constexpr int kMaxFilters = 64;

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

uint32_t Le32(const uint8_t* p) {
  // p[3] is widened before the shift so that bit 31 is not shifted into a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

void PutHeader(uint8_t* buffer, const GUID& set, uint32_t id, uint32_t flags) {
  // The GUID is laid out with Data1, Data2 and Data3 little-endian and Data4 copied as it is.
  PutLe32(buffer, set.Data1);
  buffer[4] = uint8_t(set.Data2);
  buffer[5] = uint8_t(set.Data2 >> 8);
  buffer[6] = uint8_t(set.Data3);
  buffer[7] = uint8_t(set.Data3 >> 8);
  memcpy(buffer + 8, set.Data4, 8);
  PutLe32(buffer + 16, id);
  PutLe32(buffer + 20, flags);
}

bool Call(void* device, uint8_t* buffer, uint32_t bytes) {
  ULONG returned = 0;
  HRESULT hr = w32::DShowSeam().Current().KsProperty(static_cast<HANDLE>(device), buffer, bytes,
                                                     buffer, bytes, &returned);
  // Any non-negative HRESULT counts as success; the same buffer serves as input and output.
  return hr >= 0;
}

// A register property call; a get fills `value`.
bool RegProperty(void* device, const GUID& set, uint32_t id, uint32_t flags, uint32_t* value) {
  uint8_t b[kVnRegPropertyBytes] = {};
  PutHeader(b, set, id, flags);
  // The value is sent for a get as well, and is then replaced by the answer.
  PutLe32(b + 24, *value);
  if (!Call(device, b, sizeof(b)))
    return false;
  if (flags == kVnKsGet)
    *value = Le32(b + 24);
  return true;
}

// A transfer property call: the payload is the concatenation of the parts; a get copies
// `answer_length` payload bytes to `answer`.
bool TransferProperty(void* device,
                      const GUID& set,
                      uint32_t id,
                      uint32_t flags,
                      uint32_t address,
                      uint32_t first,
                      uint32_t second,
                      std::initializer_list<std::pair<const uint8_t*, uint32_t>> parts,
                      uint8_t* answer = nullptr,
                      uint32_t answer_length = 0) {
  uint8_t b[kVnTransferPropertyBytes] = {};
  PutHeader(b, set, id, flags);
  PutLe32(b + 24, address);
  PutLe32(b + 28, first);
  PutLe32(b + 32, second);
  uint32_t at = 36;
  for (const auto& part : parts) {
    // at - 36 is the payload already placed; a part that would overflow the payload refuses the
    // whole call before anything is sent.
    if (at - 36 + part.second > kVnTransferPayloadBytes)
      return false;
    if (part.second)
      memcpy(b + at, part.first, part.second);
    at += part.second;
  }
  // The answer length is checked on its own because a get may send no payload at all.
  if (answer_length > kVnTransferPayloadBytes || !Call(device, b, sizeof(b)))
    return false;
  if (answer_length)
    memcpy(answer, b + 36, answer_length);
  return true;
}

bool SysAddress(void* device, const VnRegRequest* r) {
  // Example: address 0x1234 with length 2 gives 0x34 * 256 + 2 = 0x3402. Only the low address byte
  // is kept, and lengths other than 2 or 4 become 1.
  uint32_t value = (r->address & 0xFF) * 256u + VnSysSizeCode(r->length);
  return RegProperty(device, kVnSysPropertySet, kVnPropRegAddress, kVnKsSet, &value);
}

bool BdaWordAddress(void* device, const VnRegRequest* r) {
  // Here the full address is kept and the length goes in unchanged: address 0x1234 with length 2
  // gives 0x123402.
  uint32_t value = r->address * 256u + r->length;
  return RegProperty(device, kVnBdaPropertySet, kVnPropRegAddress, kVnKsSet, &value);
}

uint16_t SlaveOf(const VnI2cTransfer* t) {
  return t->slave;
}

void ReleaseObject(void* device) {
  w32::DShowSeam().Current().Release(static_cast<HANDLE>(device));
}

// Takes a probed control into the next table entry; past the table it is released.
bool TakeDevice(int* count, HANDLE control) {
  // The table holds kVnMaxDevices entries; a surplus control is released so it does not stay
  // referenced.
  if (*count >= kVnMaxDevices) {
    VnTrace("More than %d devices: one ignored", kVnMaxDevices);
    ReleaseObject(control);
    return false;
  }
  VnDeviceEntry& e = VnLib().table[*count];
  e.object.store(control);
  e.xu_kind = kVnXuVarnel;
  VnSetEntryPath(e, u"");
  ++*count;
  return true;
}

// Walks a category's filters, offering each one's control to `probe`; returns the count taken.
template <typename Probe>
int WalkCategory(const GUID& category, int count, Probe probe) {
  const w32::DShowCalls& ds = w32::DShowSeam().Current();
  HANDLE devices = nullptr;
  HANDLE monikers = nullptr;
  // Without a device enumerator, the count passed in is returned unchanged.
  if (ds.CreateDevEnum(&devices) < 0 || !devices)
    return count;
  if (ds.CreateClassEnum(devices, &category, &monikers) == S_OK && monikers) {
    HANDLE moniker = nullptr;
    // At most 64 filters are examined per category.
    for (int i = 0; i < kMaxFilters && ds.NextMoniker(monikers, &moniker) == S_OK; ++i) {
      HANDLE filter = nullptr;
      HANDLE control = nullptr;
      if (ds.BindFilter(moniker, &filter) >= 0 && filter)
        ds.QueryControl(filter, &control);
      // The filter and moniker are released on every pass, whether or not a control was obtained;
      // only the control is kept.
      ds.Release(filter);
      ds.Release(moniker);
      moniker = nullptr;
      if (!control)
        continue;
      // A control that answers the probe is stored, or released when the table is full; a control
      // that does not answer is released here.
      if (probe(control))
        TakeDevice(&count, control);
      else
        ds.Release(control);
    }
    ds.Release(monikers);
  }
  ds.Release(devices);
  return count;
}

bool BdaProbe(HANDLE control) {
  // As the register dispatcher would: register 0x0A decides the form, and 0x0A is below 256.
  VnRegRequest chip = {kVnRegChipId, 1, 0};
  VnRegRequest again = {kVnRegChipId, 1, 0};
  // Both reads must succeed; their values are not compared.
  return bda_RegRead8(control, &chip) && bda_RegRead8(control, &again);
}

}  // namespace

uint8_t VnSysSizeCode(uint8_t length) {
  // Maps 2 to 2 and 4 to 4; any other length, including 0 and 3, becomes 1.
  return length == 2 ? 2 : length == 4 ? 4 : 1;
}

int vendor_RegRead(void* device, VnRegRequest* r) {
  uint32_t value = 0;
  // Two property calls: set the address and size, then get the data property.
  if (!SysAddress(device, r) ||
      !RegProperty(device, kVnSysPropertySet, kVnPropRegData, kVnKsGet, &value))
    return 0;
  r->value = value;
  return 1;
}

int vendor_RegWrite(void* device, VnRegRequest* r) {
  uint32_t value = r->value;
  return SysAddress(device, r) &&
         RegProperty(device, kVnSysPropertySet, kVnPropRegData, kVnKsSet, &value);
}

int vendor_I2cRead(void* device, VnI2cTransfer* t) {
  // The request carries the slave, the write and read counts, and the bytes to send; the result
  // property then returns read_length bytes into t->read.
  return TransferProperty(device, kVnSysPropertySet, kVnPropI2cReadRequest, kVnKsSet, SlaveOf(t),
                          t->write_length, t->read_length, {{t->write, t->write_length}}) &&
         TransferProperty(device, kVnSysPropertySet, kVnPropI2cReadResult, kVnKsGet, 0, 0, 0, {},
                          t->read, t->read_length);
}

int vendor_I2cWrite(void* device, VnI2cTransfer* t) {
  // A write sets the result property id, and its payload is the write bytes followed by the read
  // buffer's bytes, both sent to the device.
  return TransferProperty(device, kVnSysPropertySet, kVnPropI2cReadResult, kVnKsSet, SlaveOf(t),
                          t->write_length + t->read_length, 0,
                          {{t->write, t->write_length}, {t->read, t->read_length}});
}

int vendor_PassThruRead(void* device, VnPassThruRecord* p) {
  // The mode byte goes first in the payload and is counted in write_length + 1.
  return TransferProperty(device, kVnSysPropertySet, kVnPropPassReadRequest, kVnKsSet, p->target,
                          p->write_length + 1u, p->read_length,
                          {{&p->mode, 1}, {p->write, p->write_length}}) &&
         TransferProperty(device, kVnSysPropertySet, kVnPropPassReadResult, kVnKsGet, 0, 0, 0, {},
                          p->read, p->read_length);
}

int vendor_PassThruWrite(void* device, VnPassThruRecord* p) {
  return TransferProperty(device, kVnSysPropertySet, kVnPropPassReadResult, kVnKsSet, p->target,
                          p->write_length + p->read_length + 1u, 0,
                          {{&p->mode, 1}, {p->write, p->write_length}, {p->read, p->read_length}});
}

int bda_RegRead8(void* device, VnRegRequest* r) {
  // At most 4 bytes, the size of the local buffer and of r->value.
  if (r->length > 4)
    return 0;
  const uint8_t low = uint8_t(r->address);
  uint8_t data[4] = {};
  // Slave 0xFF, with the register's low address byte as the single byte written; the higher
  // address bits are not sent.
  if (!TransferProperty(device, kVnBdaPropertySet, kVnPropBdaI2c, kVnKsGet, 0xFF, 1, r->length,
                        {{&low, 1}}, data, r->length))
    return 0;
  // Bytes that were not read stay 0, so a 1-byte read of 0x5A gives value 0x5A.
  r->value = Le32(data);
  return 1;
}

int bda_RegWrite8(void* device, VnRegRequest* r) {
  if (r->length > 4)
    return 0;
  const uint8_t low = uint8_t(r->address);
  uint8_t data[4];
  PutLe32(data, r->value);
  // The payload is the register byte followed by length bytes of the value, little-endian.
  return TransferProperty(device, kVnBdaPropertySet, kVnPropBdaI2c, kVnKsSet, 0xFF, r->length + 1u,
                          0, {{&low, 1}, {data, r->length}});
}

int bda_RegRead16(void* device, VnRegRequest* r) {
  uint32_t value = 0;
  if (!BdaWordAddress(device, r) ||
      !RegProperty(device, kVnBdaPropertySet, kVnPropRegData, kVnKsGet, &value))
    return 0;
  r->value = value;
  return 1;
}

int bda_RegWrite16(void* device, VnRegRequest* r) {
  uint32_t value = r->value;
  return BdaWordAddress(device, r) &&
         RegProperty(device, kVnBdaPropertySet, kVnPropRegData, kVnKsSet, &value);
}

int bda_I2cRead(void* device, VnI2cTransfer* t) {
  return TransferProperty(device, kVnBdaPropertySet, kVnPropBdaI2c, kVnKsGet, SlaveOf(t),
                          t->write_length, t->read_length, {{t->write, t->write_length}}, t->read,
                          t->read_length);
}

int bda_I2cWrite(void* device, VnI2cTransfer* t) {
  return TransferProperty(device, kVnBdaPropertySet, kVnPropBdaI2c, kVnKsSet, SlaveOf(t),
                          t->write_length + t->read_length, 0,
                          {{t->write, t->write_length}, {t->read, t->read_length}});
}

int EnumVendorVideoDevice() {
  // A control counts when its chip-id register reads through the vendor property set.
  int count = WalkCategory(w32::kVideoInputDeviceCategory, 0, [](HANDLE control) {
    VnRegRequest probe = {kVnRegChipId, 1, 0};
    return vendor_RegRead(control, &probe) != 0;
  });
  if (count)
    VnTrace("Found SYS Device");
  return count;
}

int EnumBdaDevice() {
  int count = WalkCategory(w32::kBdaReceiverComponentCategory, 0, BdaProbe);
  // Receiver-category filters are tried first; video input filters are walked, from table slot 0,
  // only when none answered.
  if (count) {
    VnTrace("Found BDA Device Handle:0x%X", unsigned(uintptr_t(VnLib().table[0].object.load())));
    return count;
  }
  count = WalkCategory(w32::kVideoInputDeviceCategory, 0, BdaProbe);
  for (int i = 0; i < count; ++i)
    VnTrace("Found BDA Device Num:%d DeviceHandle:0x%X", i,
            unsigned(uintptr_t(VnLib().table[i].object.load())));
  return count;
}

void VnVendorFillRoutes(DevLibRoutes* r) {
  r->vendor_RegRead = vendor_RegRead;
  r->vendor_RegWrite = vendor_RegWrite;
  r->vendor_I2cRead = vendor_I2cRead;
  r->vendor_I2cWrite = vendor_I2cWrite;
  r->vendor_PassThruRead = vendor_PassThruRead;
  r->vendor_PassThruWrite = vendor_PassThruWrite;
  r->bda_RegRead8 = bda_RegRead8;
  r->bda_RegWrite8 = bda_RegWrite8;
  r->bda_RegRead16 = bda_RegRead16;
  r->bda_RegWrite16 = bda_RegWrite16;
  r->bda_I2cRead = bda_I2cRead;
  r->bda_I2cWrite = bda_I2cWrite;
  r->EnumVendorVideoDevice = EnumVendorVideoDevice;
  r->EnumBdaDevice = EnumBdaDevice;
  // An existing release route is kept; ReleaseObject fills it only when it is unset.
  if (!r->ReleaseDeviceObject)
    r->ReleaseDeviceObject = ReleaseObject;
}
