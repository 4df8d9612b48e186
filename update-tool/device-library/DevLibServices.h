// Services of the device library beyond the flat transfer entries (the rest are declared in
// vnVidHidCls.h): I2C forms with their own register-0x06 and mode rules, the slave-mode probe,
// the configuration readers, the compatibility register and the date-and-time reader.
//
// Threads: any. Every device access takes the library mutex for one dispatcher call (at most
// 1000 ms of waiting each), the register-0x06 adjustment and the slave probe included. Results:
// S_OK or E_FAIL. Buffers are the caller's and used only during the call.
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_DEVLIBSERVICES_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_DEVLIBSERVICES_H_

#include <cstdint>
#include <string>

#include "update-tool/device-library/DevLibRecords.h"

// Entry 0; slave 0xA0 gets the register-0x06 adjustment on every generation; the current device
// index is left as it is.
HRESULT vnVidHidCls_I2C_Read_Dev0_AnyGen(uint8_t slave,
                                         uint8_t write_length,
                                         const uint8_t* write,
                                         uint8_t read_length,
                                         uint8_t* read);
// The bytes alone, in the second part; slave 0xA0 adjusted on every generation.
HRESULT vnVidHidCls_I2C_WriteRaw(uint32_t index,
                                 uint8_t slave,
                                 uint8_t length,
                                 const uint8_t* bytes);
HRESULT vnVidHidCls_I2C_WriteRaw_Dev0(uint8_t slave, uint8_t length, const uint8_t* bytes);
// Entry 0, HID only, HID transfer mode 1.
HRESULT vnVidHidCls_HID_I2C_Read(uint8_t slave,
                                 uint8_t write_length,
                                 const uint8_t* write,
                                 uint8_t read_length,
                                 uint8_t* read);
HRESULT vnVidHidCls_HID_I2C_Write(uint8_t slave,
                                  uint8_t write_length,
                                  const uint8_t* write,
                                  uint8_t second_length,
                                  const uint8_t* second);
// Makes sure the slave has a row in the slave-mode table: loads the table from the configuration
// memory and, for a slave not in it, probes it (a 1-byte read with flags 1) and stores (slave, 1).
HRESULT vnVidHidCls_I2C_ProbeSlave(uint8_t slave);
// 0xA0: 1 without any device access.
HRESULT vnVidHidCls_I2C_GetSlaveMode(uint8_t slave, uint8_t* mode);

// The configuration byte at 0x56 of the page after the one named by byte 1 of the header.
HRESULT vnVidHidCls_GetCfgByte(uint32_t* value);
// 0x1000 and 0x101C of the newer register map, made from generation-1 registers.
HRESULT vnVidHidCls_GetCompatReg(uint16_t address, uint32_t* value);

// The date and time kept in the EEPROM at 0x0164: "m/d/y" and "h:m:s c". Nothing calls it.
HRESULT VnReadDateTime(std::string* date, std::string* time);

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_DEVLIBSERVICES_H_
