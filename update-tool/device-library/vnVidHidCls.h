// The device library's flat entry points. Results: S_OK or E_FAIL unless noted (1/0 entries say
// so). Index: a device table index; every by-index entry rejects an index of 24 or more, or at or
// past the count, with E_FAIL (or 0) before it touches the table.
//
// Threads: any thread. Open (Init_Ex, Init, OpenByVidPid) and Close take the library mutex for at
// most 1000 ms like every transfer, so a transfer never meets a device object that a close is
// releasing; each transfer blocks for at most 1000 ms on the mutex plus its transport's own
// time-outs. COM is initialised by the thread that opens and uninitialised by the one that closes.
// Buffers are the caller's and are only used during the call.
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_VNVIDHIDCLS_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_VNVIDHIDCLS_H_

#include <cstdint>

#include "update-tool/device-library/DevLibRecords.h"

// Open and close. 1 devices found, 0 none (or a kind outside 1 to 4, or the mutex not had): the
// library is then closed.
int vnVidHidCls_Init_Ex(uint8_t kind);
int vnVidHidCls_Init();  // tries HID, UVC, vendor video, BDA
int vnVidHidCls_OpenByVidPid(int32_t vendor_id, int32_t product_id);
// Releases the devices and uninitialises COM once for the open that initialised it. If the mutex
// is not had within 1000 ms the library stays open (a transfer still uses its devices).
// Closing a closed library does nothing. A failed open has already undone its COM initialise.
void vnVidHidCls_Close();

uint8_t vnVidHidCls_GetDevType();
int32_t vnVidHidCls_GetDevCount();
// 1 and the entry's path (at most 259 characters and a terminator), 0 no device or kind not 1 or 2.
int vnVidHidCls_GetDevPath(uint32_t index, char16_t path[kVnOutPathChars]);

// 1 done, 0 no device or mutex time-out; `generation` is 1 then.
int vnVidHidCls_GetDevChipGen(uint32_t index, uint8_t* generation);
// The generation of a probe's first byte of register 0x0000: 0xB? -> 5, 0xC? -> 6, else 1. The
// transports' probes use it.
uint8_t vnVidHidCls_ChipGenOfRegister0(uint8_t byte0);

HRESULT vnVidHidCls_Custom_CMD_Read(uint32_t index, VnCustomBuffer* buffer);
HRESULT vnVidHidCls_Custom_CMD_Write(uint32_t index, const VnCustomBuffer* buffer);
HRESULT vnVidHidCls_RegRead(uint32_t index, uint16_t address, uint8_t length, uint32_t* value);
HRESULT vnVidHidCls_RegWrite(uint32_t index,
                             uint16_t address,
                             uint8_t length,
                             const uint32_t* value);
HRESULT vnVidHidCls_RegRead_Dev0(uint16_t address, uint8_t length, uint32_t* value);
HRESULT vnVidHidCls_RegWrite_Dev0(uint16_t address, uint8_t length, const uint32_t* value);
// HID only; register request of length 1.
HRESULT vnVidHidCls_DataRead_Dev0(uint8_t address, uint32_t* value);
HRESULT vnVidHidCls_DataWrite_Dev0(uint8_t address, uint32_t value);
// Lengths above 64 are refused with E_FAIL.
HRESULT vnVidHidCls_PassThru_Read(uint32_t index,
                                  uint32_t target,
                                  uint8_t mode,
                                  uint8_t write_length,
                                  const uint8_t* write,
                                  uint8_t read_length,
                                  uint8_t* read);
HRESULT vnVidHidCls_PassThru_Write(uint32_t index,
                                   uint32_t target,
                                   uint8_t mode,
                                   uint8_t write_length,
                                   const uint8_t* write,
                                   uint8_t read_length,
                                   const uint8_t* read);
HRESULT vnVidHidCls_PassThru_Read_Dev0(uint32_t target,
                                       uint8_t mode,
                                       uint8_t write_length,
                                       const uint8_t* write,
                                       uint8_t read_length,
                                       uint8_t* read);
HRESULT vnVidHidCls_PassThru_Write_Dev0(uint32_t target,
                                        uint8_t mode,
                                        uint8_t write_length,
                                        const uint8_t* write,
                                        uint8_t read_length,
                                        const uint8_t* read);

// I2C transfers and the slave-mode table (the services' I2C entries, which the front API
// wraps). Slave 0xA0 on generation 1 first clears bit 2 of register 0x06 (outside the mutex);
// other slaves take their mode from the slave-mode table. Lengths above 64 are refused.
HRESULT vnVidHidCls_I2C_Read(uint32_t index,
                             uint8_t slave,
                             uint8_t write_length,
                             const uint8_t* write,
                             uint8_t read_length,
                             uint8_t* read);
HRESULT vnVidHidCls_I2C_Write(uint32_t index,
                              uint8_t slave,
                              uint8_t write_length,
                              const uint8_t* write,
                              uint8_t second_length,
                              const uint8_t* second);
HRESULT vnVidHidCls_I2C_Read_Dev0(uint8_t slave,
                                  uint8_t write_length,
                                  const uint8_t* write,
                                  uint8_t read_length,
                                  uint8_t* read);
HRESULT vnVidHidCls_I2C_Write_Dev0(uint8_t slave,
                                   uint8_t write_length,
                                   const uint8_t* write,
                                   uint8_t second_length,
                                   const uint8_t* second);
void vnVidHidCls_I2C_SetSlaveMode(uint8_t slave, uint8_t mode);

// Forwarding entries whose services (SPI flash and boot configuration, the VN2750 configuration
// memory, firmware version, configuration header, device strings, vendor and product ids) are
// provided by the configuration-memory and services code. Until it is linked they answer as a
// device without the service: E_FAIL, or 0 for the 1/0 entries.
// The SPI entries work on entry 0's flash (SpiFlash.h). The configuration forms address the
// configuration base (0x1000 when byte 1 of the flash's 4-byte header is 'P', else 0x2000) plus
// an 8-bit offset: the read takes at most 256 bytes, the write needs offset + length = 256.
HRESULT vnVidHidCls_SpiCfgRead(uint8_t offset, uint32_t length, uint8_t* bytes);
HRESULT vnVidHidCls_SpiRead(uint32_t offset, uint32_t length, uint8_t* bytes);
HRESULT vnVidHidCls_SpiCfgWrite(uint8_t offset, uint32_t length, const uint8_t* bytes);
HRESULT vnVidHidCls_SpiWrite(uint32_t offset, uint32_t length, const uint8_t* bytes);
int vnVidHidCls_Vn2750_Read(uint8_t index, uint16_t address, uint8_t length, uint8_t* bytes);
int vnVidHidCls_Vn2750_Write(uint8_t index, uint16_t address, uint8_t length, const uint8_t* bytes);
HRESULT vnVidHidCls_GetFwVersion(uint8_t* major, uint8_t* minor);
HRESULT vnVidHidCls_GetCfgHeader(uint32_t* header);
HRESULT vnVidHidCls_GetDevString(uint32_t index, int type, char16_t text[kVnOutPathChars]);
HRESULT vnVidHidCls_SetDevString(uint32_t index, int type, const char16_t* text);
HRESULT vnVidHidCls_GetVidPid(uint32_t index, uint16_t* vendor_id, uint16_t* product_id);
int vnVidHidCls_SetVidPid(uint32_t index, const uint16_t* vendor_id, const uint16_t* product_id);

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_VNVIDHIDCLS_H_
