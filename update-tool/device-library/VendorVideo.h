// Vendor video ("SYS", device kind 3) and BDA receiver (kind 4) transports: kernel-streaming
// property calls on the device's IKsControl (the DirectShow seam's KsProperty), with the
// property buffer also the data buffer.
//
// Register property (32 bytes):             Transfer property (104 bytes):
// | byte | field                       |    | byte | field                                  |
// |------|-----------------------------|    |------|----------------------------------------|
// | 0    | property set GUID           |    | 0    | KSPROPERTY (set, id, flags), 24 bytes  |
// | 16   | property id                 |    | 24   | device address                         |
// | 20   | flags: 1 get, 2 set         |    | 28   | first count                            |
// | 24   | value                       |    | 32   | second count                           |
// | 28   | 4 zero bytes                |    | 36   | payload, 68 bytes (a read's answer)    |
//
// Routes: 1 when every property call returned a non-negative HRESULT, 0 at the first failure;
// no retries, no time limits. They run on the caller's thread with the library mutex held and
// block for as long as the driver takes. Requests longer than the payload are refused.
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_VENDORVIDEO_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_VENDORVIDEO_H_

#include <cstdint>

#include "update-tool/device-library/DevLibRecords.h"
#include "update-tool/device-library/DevLibRoutes.h"
#include "windows/win32/Win32Types.h"

extern const GUID kVnSysPropertySet;  // {85548EFB-86C8-4E57-B2FA-802B1B86C2AA}
extern const GUID kVnBdaPropertySet;  // {846A4C4E-76D8-42EC-A333-121F365A4DA8}

enum : uint32_t {
  kVnPropRegAddress = 0x1005,  // both: value = address * 256 + size
  kVnPropRegData = 0x1006,     // both
  kVnPropI2cReadRequest = 0x1029,
  kVnPropI2cReadResult = 0x102A,  // also the I2C write
  kVnPropPassReadRequest = 0x102B,
  kVnPropPassReadResult = 0x102C,  // also the pass-through write
  kVnPropBdaI2c = 0x1036,          // get: read, set: write
};
enum : uint32_t { kVnKsGet = 1, kVnKsSet = 2 };

constexpr uint32_t kVnRegPropertyBytes = 32;
constexpr uint32_t kVnTransferPropertyBytes = 104;
constexpr uint32_t kVnTransferPayloadBytes = 68;

// The size code of a SYS register access: 2 for length 2, 4 for length 4, 1 otherwise.
uint8_t VnSysSizeCode(uint8_t length);

int vendor_RegRead(void* device, VnRegRequest* request);
int vendor_RegWrite(void* device, VnRegRequest* request);
int vendor_I2cRead(void* device, VnI2cTransfer* transfer);
int vendor_I2cWrite(void* device, VnI2cTransfer* transfer);
int vendor_PassThruRead(void* device, VnPassThruRecord* record);
int vendor_PassThruWrite(void* device, VnPassThruRecord* record);
int bda_RegRead8(void* device, VnRegRequest* request);  // page form
int bda_RegWrite8(void* device, VnRegRequest* request);
int bda_RegRead16(void* device, VnRegRequest* request);  // word form
int bda_RegWrite16(void* device, VnRegRequest* request);
int bda_I2cRead(void* device, VnI2cTransfer* transfer);
int bda_I2cWrite(void* device, VnI2cTransfer* transfer);

// Enumerations (run under the library mutex by the open): fill the table from entry 0 and return
// the count. Devices past the table's 24 entries are released with a trace.
int EnumVendorVideoDevice();
int EnumBdaDevice();

// Puts these routes (and the object release, when none is there yet) into `routes`.
void VnVendorFillRoutes(DevLibRoutes* routes);

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_VENDORVIDEO_H_
