// The UVC extension-unit transport: register, I2C, pass-through and custom-command operations
// over the control selectors of the three supported extension-unit kinds.
//
// Every operation takes the device's IKsControl (the table entry's object) first and returns 1
// for success and 0 for failure. Threads: the library calls them with its mutex held, one at a
// time; each property call blocks for at most 1000 ms (VnKsCall.h), so an operation blocks for
// at most 1000 ms per call it makes (up to ten for a register read), plus the kind-1 retries'
// 50 ms waits. Records are the caller's and are used only during the call; on failure the
// record's output part is left as it was.
//
// Requests are checked before anything is sent; an oversize one is refused (0), never cut:
//   register length   at most 4 (the register request's value field)
//   I2C, pass-through sub-address and data at most 64 each and together at most 61 for the
//                     legacy forms; the EX I2C forms are used only when the command is complete
//                     within their 32 bytes
//   custom commands   kind 1 0xEE read count at most 32, write count at most 29 (the bytes after
//                     R[3]); kind 2 read length at most 32, write length at most 30
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_VIDXU_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_VIDXU_H_

#include <cstdint>

#include "update-tool/device-library/DevLibRecords.h"
#include "update-tool/device-library/DevLibRoutes.h"

// Kind-0 control selectors.
enum : ULONG {
  kXuLength = 1,
  XU_REG_READ = 2,
  XU_REG_WRITE = 3,
  kXuI2cReadLegacy = 4,
  kXuI2cWriteLegacy = 5,
  kXuPassThroughRead = 8,
  kXuPassThroughWrite = 9,
  XU_XDATA_READ = 10,
  XU_XDATA_WRITE = 11,
  XU_I2C_READ_EX = 20,
  XU_I2C_WRITE_EX = 21,
  XU_XDATA_EX_READ = 26,
  XU_XDATA_EX_WRITE = 27,
  kXuCustomRead = 29,
  kXuCustomWrite = 30,
};
// Kind-1 command selector and kind-2 header and data selectors.
constexpr ULONG kXuAveoCommand = 2;
constexpr ULONG kXuEtronHeader = 1;
constexpr ULONG kXuEtronData = 2;
constexpr int kXuCommandBytes = 32;
constexpr int kXuEtronHeaderBytes = 30;
constexpr int kXuEtronDataBytes = 256;
constexpr int kXuEtronBlockBytes = 37;

int vidxu_PropertyGet(void* control,
                      const GUID& set,
                      ULONG node,
                      ULONG selector,
                      ULONG length,
                      void* data);
int vidxu_PropertySet(void* control,
                      const GUID& set,
                      ULONG node,
                      ULONG selector,
                      ULONG length,
                      const void* data);
int vidxu_SetLength(void* control, uint8_t n);

int vidxu_RegRead(void* control, VnRegRequest* request);
int vidxu_RegWrite(void* control, VnRegRequest* request);
int vidxu_RegRead_Ex(void* control, VnRegRequest* request);
int vidxu_RegWrite_Ex(void* control, VnRegRequest* request);
int vidxu_I2cRead(void* control, VnI2cTransfer* transfer);
int vidxu_I2cWrite(void* control, VnI2cTransfer* transfer);
int vidxu_PassThroughRead(void* control, VnPassThruRecord* record);
int vidxu_PassThroughWrite(void* control, VnPassThruRecord* record);

int vidxu_Aveo_RegRead(void* control, VnRegRequest* request);
int vidxu_Aveo_RegWrite(void* control, VnRegRequest* request);
int vidxu_Aveo_I2cRead(void* control, VnI2cTransfer* transfer);
int vidxu_Aveo_I2cWrite(void* control, VnI2cTransfer* transfer);

// The kind-2 block: {command, 1, address byte, 0, length n, data[32]}.
int vidxu_Etron_RegRead(void* control, uint8_t block[kXuEtronBlockBytes]);
int vidxu_Etron_RegWrite(void* control, const uint8_t block[kXuEtronBlockBytes]);

// Branch on the current entry's extension-unit kind.
int vidxu_Custom_CMD_Read(void* control, VnCustomBuffer* buffer);
int vidxu_Custom_CMD_Write(void* control, VnCustomBuffer* buffer);

int vidxu_GetChipGen(void* control, uint8_t* generation);
int vidxu_SendSelector(void* control, int direction, ULONG selector, const uint8_t data[32]);

// Enumeration (library open, mutex held, COM initialised on the calling thread). Fills table
// entries 0 and up and returns how many supported devices were found (at most 24; further ones
// are left out with a trace). A device found again at the path it had keeps its index and takes
// the new control interface; every entry below the result describes a found device. Each
// kind's node-id slot takes the node of the last device found of that kind.
int EnumVideoDevice();
// The first device with the kind-0 unit whose ids equal the arguments goes into entry 0 (1), or
// none (0). Ids that cannot be parsed count as 1.
int EnumVideoDeviceByVidPid(int32_t vendor_id, int32_t product_id);

// The extension control's registration: HKEY_CURRENT_USER "Software\\Varnel\\UVC Extension
// Control" (created when absent), "Version Number" into `version` (0 first) and "FileName Path"
// (at most 259 characters); 1 only when both were read and the named file exists. Any thread.
int vidxu_ReadRegistryInfo(DWORD* version);

// Puts this transport's routines into the UVC slots of `routes`.
void VnFillUvcRoutes(DevLibRoutes* routes);

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_VIDXU_H_
