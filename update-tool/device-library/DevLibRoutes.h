// The dispatch: which transport routine serves an operation, by device kind and (for UVC) by the
// current entry's extension-unit kind.
//
// DevLibRoutes holds the transport routines by name, as the transports provide them (UVC
// extension unit, HID, vendor video, BDA), plus each kind's enumeration and release. The
// transports install theirs with VnInstallRoutes as they land; until then a route is null and its
// operation fails (E_FAIL from the entry). Tests install recording transports of the same
// signatures.
//
// Transport routines return 1 on success and 0 on failure. They run with the library mutex held
// (enumerations and releases run under it too). `device` is the table entry's device object.
//
// Route table (the k* cell tables in DevLibRoutes.cc), by row; "-" has no route:
//
// | operation  | UVC xu 0 (Varnel)  | UVC xu 1 (VN2750)   | UVC xu 2 (ETRON)    |
// |------------|--------------------|---------------------|---------------------|
// | custom r/w | vidxu_Custom_*     | vidxu_Custom_*      | vidxu_Custom_*      |
// | reg read   | vidxu_RegRead      | vidxu_Aveo_RegRead  | -                   |
// | reg write  | vidxu_RegWrite     | vidxu_Aveo_RegWrite | vidxu_Aveo_RegWrite |
// | I2C r/w    | vidxu_I2c*         | vidxu_Aveo_I2c*     | vidxu_Aveo_I2c*     |
// | pass r/w   | vidxu_PassThrough* | vidxu_PassThrough*  | vidxu_PassThrough*  |
// | data r/w   | -                  | -                   | -                   |
// | gen probe  | vidxu_GetChipGen   | (generation 2)      | (generation 3)      |
//
// | operation  | HID                  | vendor video    | BDA            |
// |------------|----------------------|-----------------|----------------|
// | custom r/w | hidreq_Custom_CMD_*  | -               | -              |
// | reg r/w    | hidreg_Reg*          | vendor_Reg*     | bda 8/16 (*)   |
// | I2C r/w    | hidreq_I2C_*, mode 0 | vendor_I2c*     | bda_I2c*       |
// | pass r/w   | hidreq_PassThru_*    | vendor_PassThru*| -              |
// | data r/w   | hidreq_Data_*        | -               | -              |
// | gen probe  | hidreg_GetChipGen    | - (stays 1)     | - (stays 1)    |
//
// (*) BDA register access reads register 0x0A with the 8-bit read first; at 0xA0 or more and an
// address above 0xFF it uses the 16-bit forms, else the 8-bit ones.
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_DEVLIBROUTES_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_DEVLIBROUTES_H_

#include <cstdint>

#include "update-tool/device-library/DevLibRecords.h"

typedef int (*VnCustomRoute)(void* device, VnCustomBuffer* buffer);
typedef int (*VnRegRoute)(void* device, VnRegRequest* request);
typedef int (*VnI2cRoute)(void* device, VnI2cTransfer* transfer);
typedef int (*VnHidI2cRoute)(void* device, VnI2cTransfer* transfer, int mode);
typedef int (*VnPassThruRoute)(void* device, VnPassThruRecord* record);
typedef int (*VnChipGenRoute)(void* device, uint8_t* generation);
// Fills table entries 0 and up (objects, paths, extension-unit kinds, ids) and returns how many
// devices it found (0: none, the library stays closed).
typedef int (*VnEnumRoute)();
typedef int (*VnEnumByVidPidRoute)(int32_t vendor_id, int32_t product_id);
typedef void (*VnReleaseRoute)(void* device);
typedef void (*VnCloseSetRoute)();

struct DevLibRoutes {
  // UVC extension unit.
  VnCustomRoute vidxu_Custom_CMD_Read = nullptr;
  VnCustomRoute vidxu_Custom_CMD_Write = nullptr;
  VnRegRoute vidxu_RegRead = nullptr;
  VnRegRoute vidxu_RegWrite = nullptr;
  VnRegRoute vidxu_Aveo_RegRead = nullptr;
  VnRegRoute vidxu_Aveo_RegWrite = nullptr;
  VnI2cRoute vidxu_I2cRead = nullptr;
  VnI2cRoute vidxu_I2cWrite = nullptr;
  VnI2cRoute vidxu_Aveo_I2cRead = nullptr;
  VnI2cRoute vidxu_Aveo_I2cWrite = nullptr;
  VnPassThruRoute vidxu_PassThroughRead = nullptr;
  VnPassThruRoute vidxu_PassThroughWrite = nullptr;
  VnChipGenRoute vidxu_GetChipGen = nullptr;
  // HID.
  VnCustomRoute hidreq_Custom_CMD_Read = nullptr;
  VnCustomRoute hidreq_Custom_CMD_Write = nullptr;
  VnRegRoute hidreg_RegRead = nullptr;
  VnRegRoute hidreg_RegWrite = nullptr;
  VnHidI2cRoute hidreq_I2C_Read = nullptr;
  VnHidI2cRoute hidreq_I2C_Write = nullptr;
  VnPassThruRoute hidreq_PassThru_Read = nullptr;
  VnPassThruRoute hidreq_PassThru_Write = nullptr;
  VnRegRoute hidreq_Data_Read = nullptr;
  VnRegRoute hidreq_Data_Write = nullptr;
  VnChipGenRoute hidreg_GetChipGen = nullptr;
  // Vendor video.
  VnRegRoute vendor_RegRead = nullptr;
  VnRegRoute vendor_RegWrite = nullptr;
  VnI2cRoute vendor_I2cRead = nullptr;
  VnI2cRoute vendor_I2cWrite = nullptr;
  VnPassThruRoute vendor_PassThruRead = nullptr;
  VnPassThruRoute vendor_PassThruWrite = nullptr;
  // BDA.
  VnRegRoute bda_RegRead8 = nullptr;
  VnRegRoute bda_RegWrite8 = nullptr;
  VnRegRoute bda_RegRead16 = nullptr;
  VnRegRoute bda_RegWrite16 = nullptr;
  VnI2cRoute bda_I2cRead = nullptr;
  VnI2cRoute bda_I2cWrite = nullptr;
  // Open and close, by kind.
  VnEnumRoute EnumVideoDevice = nullptr;  // UVC
  VnEnumByVidPidRoute EnumVideoDeviceByVidPid = nullptr;
  VnEnumRoute hidreq_Init = nullptr;  // HID
  VnEnumRoute EnumVendorVideoDevice = nullptr;
  VnEnumRoute EnumBdaDevice = nullptr;
  VnReleaseRoute ReleaseDeviceObject = nullptr;  // kinds 1, 3, 4: the object's release
  VnCloseSetRoute hid_CloseDevices = nullptr;    // kind 2
};

// Installs the routes (copied). Call while no transfer, open or close runs (at start-up, or in a
// test's set-up); returns nothing. VnRoutes() gives the installed set.
void VnInstallRoutes(const DevLibRoutes& routes);
const DevLibRoutes& VnRoutes();

// The operations of the dispatch table.
enum VnOperation {
  kVnOpCustomRead,
  kVnOpCustomWrite,
  kVnOpRegRead,
  kVnOpRegWrite,
  kVnOpI2cRead,
  kVnOpI2cWrite,
  kVnOpPassThruRead,
  kVnOpPassThruWrite,
  kVnOpDataRead,
  kVnOpDataWrite,
};

// The dispatchers: run with the library mutex held, on the current entry (VnLib().current_index)
// of the opened kind. 1 done, 0 failed or no route.
int VnDispatchCustom(VnOperation op, void* device, VnCustomBuffer* buffer);
int VnDispatchReg(VnOperation op, void* device, VnRegRequest* request);  // reg and data ops
int VnDispatchI2c(VnOperation op, void* device, VnI2cTransfer* transfer);
int VnDispatchPassThru(VnOperation op, void* device, VnPassThruRecord* record);
// The generation probe of the opened kind (extension-unit kind 0 only); 0 without a probe.
int VnDispatchChipGenProbe(void* device, uint8_t* generation);

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_DEVLIBROUTES_H_
