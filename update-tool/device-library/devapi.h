// The device library's front API: what the update tool calls. Each entry checks the front's
// library-open flag first and, while it is clear, returns its closed value at once without
// touching the library (E_FAIL unless noted).
//
// Threaded entries run their library call on a fresh worker thread and block the caller until
// it has ended, for at most kDevApiWaitMs (10 s): past that the entry gives E_FAIL (or 0) and the
// worker, which works on its own copy of the arguments, ends alone and writes nowhere else.
// Open, close and the count run on the caller's thread. Any thread may call; buffers are the
// caller's and are used only during the call. Index: device table index (the tool passes 0).
//
// Library pm_devlib, the device-access library for the transmitter's USB bridge, over pm_win32
// alone. Beside this front: the flat entries (vnVidHidCls.h), the process-wide state and the named
// library mutex (DevLibState.h), the dispatch by device kind (DevLibRoutes.h), the transports (HID
// feature reports, hidreq.h; UVC extension units, vidxu.h, each property call bounded at 1000 ms by
// VnKsCall.h, with the vendor commands of vidcmd.h; vendor video and BDA, VendorVideo.h), the
// services beyond the flat entries (DevLibServices.h), the SPI flash, boot configuration and
// configuration EEPROM behind the bridge (SpiFlash.h, BootConfig.h, I2cEeprom.h), and the
// registration routines the tool never calls (DevSystem.h).
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_DEVAPI_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_DEVAPI_H_

#include <cstdint>

#include "update-tool/device-library/DevLibRecords.h"

constexpr DWORD kDevApiWaitMs = 10000;

// Used by the tool.
int devapi_Open();                  // UVC, then HID; 1 devices found, 0 none
int devapi_OpenKind(uint8_t kind);  // as vnVidHidCls_Init_Ex; sets the flag
void devapi_Close();
int32_t devapi_GetCount();
// `length` bytes (at most 32) of `buffer` follow the command byte, zeros after; a read copies
// the 32-byte answer back into `buffer`, which holds 32 bytes.
HRESULT devapi_Custom_CMD_Read(uint32_t index, uint8_t command, uint32_t length, uint8_t* buffer);
HRESULT devapi_Custom_CMD_Write(uint32_t index,
                                uint8_t command,
                                uint32_t length,
                                const uint8_t* buffer);
HRESULT devapi_RegRead(uint32_t index, uint16_t address, uint8_t length, uint32_t* value);
HRESULT devapi_RegWrite(uint32_t index, uint16_t address, uint8_t length, const uint32_t* value);

// Present, not used by the tool. Closed value in brackets where it is not E_FAIL.
int devapi_GetDevChipGen(uint32_t index, uint8_t* generation);  // library's 1/0 [0]
HRESULT devapi_GetFwVersion(uint8_t* major, uint8_t* minor);
HRESULT devapi_GetCfgHeader(uint32_t* header);
HRESULT devapi_GetDevString_Dev0(int type, char16_t text[kVnOutPathChars]);
int devapi_GetDevString(uint32_t index, int type, char16_t text[kVnOutPathChars]);  // [0]
HRESULT devapi_GetVidPid_Dev0(uint16_t* vendor_id, uint16_t* product_id);
HRESULT devapi_GetVidPid(uint32_t index, uint16_t* vendor_id, uint16_t* product_id);
HRESULT devapi_SetDevString_Dev0(int type, const char16_t* text);
int devapi_SetDevString(uint32_t index, int type, const char16_t* text);           // [0]
int devapi_SetVidPid_Dev0(const uint16_t* vendor_id, const uint16_t* product_id);  // [0]
HRESULT devapi_I2C_Read_Dev0(uint8_t slave,
                             uint8_t write_length,
                             const uint8_t* write,
                             uint8_t read_length,
                             uint8_t* read);
HRESULT devapi_I2C_Read(uint32_t index,
                        uint8_t slave,
                        uint8_t write_length,
                        const uint8_t* write,
                        uint8_t read_length,
                        uint8_t* read);
HRESULT devapi_I2C_ReadByPath(const char16_t* path,
                              uint8_t slave,
                              uint8_t write_length,
                              const uint8_t* write,
                              uint8_t read_length,
                              uint8_t* read);
HRESULT devapi_I2C_Write_Dev0(uint8_t slave,
                              uint8_t write_length,
                              const uint8_t* write,
                              uint8_t second_length,
                              const uint8_t* second);
HRESULT devapi_I2C_Write(uint32_t index,
                         uint8_t slave,
                         uint8_t write_length,
                         const uint8_t* write,
                         uint8_t second_length,
                         const uint8_t* second);
HRESULT devapi_I2C_WriteByPath(const char16_t* path,
                               uint8_t slave,
                               uint8_t write_length,
                               const uint8_t* write,
                               uint8_t second_length,
                               const uint8_t* second);
HRESULT devapi_RegRead_Dev0(uint16_t address, uint8_t length, uint32_t* value);
HRESULT devapi_RegReadByPath(const char16_t* path,
                             uint16_t address,
                             uint8_t length,
                             uint32_t* value);
HRESULT devapi_RegWrite_Dev0(uint16_t address, uint8_t length, const uint32_t* value);
HRESULT devapi_RegWriteByPath(const char16_t* path,
                              uint16_t address,
                              uint8_t length,
                              const uint32_t* value);
// Bit 2 of register 0x06 cleared for select 1, set otherwise; then the I2C mode byte is 0x10
// for a nonzero mode, else 0. Two worker threads. [nothing]
void devapi_SetI2cMode_Dev0(int select, int mode);
void devapi_SetI2cMode(uint32_t index, int select, int mode);  // generation 1 only
void devapi_SetI2cModeByPath(const char16_t* path, int select, int mode);
int devapi_OpenByVidPid(int32_t vendor_id, int32_t product_id);  // [opens]
int devapi_HasSpiConfig();                                       // [0]
// The configuration EEPROM (slave 0xA0) past its header: address = header byte 1 x 256 + 0x54 +
// offset, sent low byte first. At most 64 bytes. On the caller's thread.
HRESULT devapi_Eeprom_Read(uint8_t offset, uint8_t length, uint8_t* bytes);
HRESULT devapi_Eeprom_Write(uint8_t offset, uint8_t length, const uint8_t* bytes);
HRESULT devapi_SpiCfgRead(uint8_t offset, uint32_t length, uint8_t* bytes);
HRESULT devapi_SpiRead(uint32_t offset, uint32_t length, uint8_t* bytes);
HRESULT devapi_SpiCfgWrite(uint8_t offset, uint32_t length, const uint8_t* bytes);
HRESULT devapi_SpiWrite(uint32_t offset, uint32_t length, const uint8_t* bytes);
int devapi_Vn2750_Read(uint8_t index,
                       uint16_t address,
                       uint8_t length,
                       uint8_t* bytes);  // [E_FAIL]
int devapi_Vn2750_Write(uint8_t index,
                        uint16_t address,
                        uint8_t length,
                        const uint8_t* bytes);  // [E_FAIL]

// The I2C mode byte handed with the slave to the library before each threaded I2C entry.
uint8_t devapi_I2cModeByte();

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_DEVAPI_H_
