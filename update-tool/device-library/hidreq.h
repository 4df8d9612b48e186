// The HID transport: the bridge's feature-report protocol (a 4-byte command in report 0x87, a
// 40-byte data or answer block in 0x93, a 40-byte extended command in 0x97), the HID device set
// and the thin layer over the platform's HID calls.
//
// Answer bytes: a get returns the platform buffer with the report id in byte 0; the get wrapper
// copies from byte 1, so answer byte k is the report's data byte k. A custom command's payload
// then lands at buffer byte 1, over this transport as over the extension unit (whose answer
// begins with a status byte that the unit's custom read drops): VnCustomAnswer is that rule.
//
// Transfers take the device's open handle, return 1 on success and 0 on failure, never retry and
// have no time-out of their own: they block the calling worker for as long as the platform does.
// They run with the library mutex held by the caller. A request larger than its report can
// carry is refused before anything is sent; on failure no output is touched.
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_HIDREQ_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_HIDREQ_H_

#include <cstdint>

#include "update-tool/device-library/DevLibRecords.h"
#include "update-tool/device-library/DevLibRoutes.h"
#include "update-tool/device-library/DevLibState.h"
#include "windows/win32/Win32Types.h"

constexpr int kHidFeatureBytes = 64;  // the wrappers' largest report, id not counted
constexpr int kHidBlockBytes = 40;    // reports 0x93 and 0x97
constexpr int kHidCommandBytes = 4;   // report 0x87

// What a report can carry (the rest of a block holds its header bytes).
constexpr int kHidExtReadMaxWrite = 34;  // 0x0C: code, 0, slave, F, count, bytes, read length
constexpr int kHidExtWriteMax = 34;      // 0x0D: write and second-part bytes together
constexpr int kHidBasicWriteMax = 37;    // 0x03, 0x07, 0x0B data: slave, count, G, bytes

// The answer-byte rule for custom reads of every transport: payload byte k goes to buffer byte
// k + 1, for the first min(count, 32) payload bytes; buffer bytes the payload does not reach
// become 0 and byte 0 stays as it was.
void VnCustomAnswer(const uint8_t* payload, int count, VnCustomBuffer* buffer);
constexpr int kHidExtAnswerMax = 38;     // 0x0C answer: count byte 1 to 38, then the bytes

// Feature wrappers on a 65-byte buffer; `length` (data bytes, id not counted) at most 64.
// Set: byte 0 the id, then the data, the rest zero. Get: copies data bytes 0..length-1 (buffer
// bytes 1..length) to `destination` on success.
int hid_SetFeature(HANDLE device, uint8_t report_id, const uint8_t* data, int length);
int hid_GetFeature(HANDLE device, uint8_t report_id, uint8_t* destination, int length);
// The other reports, same buffer rules; present, not used by the tool.
int hid_GetInputReport(HANDLE device, uint8_t report_id, uint8_t* destination, int length);
int hid_SetOutputReport(HANDLE device, uint8_t report_id, const uint8_t* data, int length);
int hid_GetAttributes(HANDLE device,
                      uint32_t* size,
                      uint16_t* vendor_id,
                      uint16_t* product_id,
                      uint16_t* version);
// Reads `length` bytes with an overlapped read on `event`, waiting without limit.
int hid_ReadOverlapped(HANDLE device, HANDLE event, uint8_t* buffer, DWORD length);
// Opens the first discovered device for reading and writing; null when none.
HANDLE hid_OpenFirstDevice(bool overlapped);
void hid_CloseHandle(HANDLE handle);  // ignores null

// Transfers (`device` is the open handle).
int hidreg_GetChipGen(void* device, uint8_t* generation);
int hidreg_RegRead(void* device, VnRegRequest* request);
int hidreg_RegWrite(void* device, VnRegRequest* request);
int hidreq_Data_Read(void* device, VnRegRequest* request);
int hidreq_Data_Write(void* device, VnRegRequest* request);
int hidreq_I2C_Read(void* device, VnI2cTransfer* transfer, int mode);
int hidreq_I2C_Write(void* device, VnI2cTransfer* transfer, int mode);
int hidreq_PassThru_Read(void* device, VnPassThruRecord* record);
int hidreq_PassThru_Write(void* device, VnPassThruRecord* record);
int hidreq_Custom_CMD_Read(void* device, VnCustomBuffer* buffer);
int hidreq_Custom_CMD_Write(void* device, VnCustomBuffer* buffer);

// The device set. Open runs the discovery and opens every qualifying device for reading and
// writing (synchronous; the events variant overlapped, with one signalled manual-reset event
// each) and returns how many opened. Close closes every handle and event and empties the set
// (at most its 24 slots, whatever the count says). Under the library mutex.
int hid_OpenDevices(VnHidDeviceSet* set);
int hid_OpenDevicesWithEvents(VnHidDeviceSet* set);
void hid_CloseDevices(VnHidDeviceSet* set);
// The HID open of the library: opens the library's set and fills the device table (paths,
// handles, extension-unit kind 0). Returns the count; 0 leaves the library as it was.
int hidreq_Init();

// Puts this transport's routes into `routes` (the HID members only).
void VnHidFillRoutes(DevLibRoutes* routes);

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_HIDREQ_H_
