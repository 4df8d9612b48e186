// The 33-byte vendor commands of the "VN2750 UVC" extension unit: memory and register access by
// chip type, block loading and flash programming with a CRC-16/XMODEM check.
//
// Every command is one property set of 33 bytes (selector 1: code, argument, 0xFF filler;
// selector 2: only the bytes named, zeros after), an answer one 33-byte get of the same selector,
// all at node 3. Unlike the other extension-unit calls, only S_OK counts as success.
//
// Threads: called with the library mutex held; each property call blocks for at most 1000 ms,
// and vidcmd_WriteBlock waits 50 ms between its attempts. The saved-register slots are the
// process's and belong to one vidcmd_WriteBlock call at a time. Buffers are the caller's, used
// only during the call, and left as they were on failure.
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_VIDCMD_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_VIDCMD_H_

#include <cstddef>
#include <cstdint>

#include "windows/win32/Win32Types.h"

constexpr ULONG kVidcmdNode = 3;
constexpr ULONG kVidcmdSelector1 = 1;
constexpr ULONG kVidcmdSelector2 = 2;
constexpr int kVidcmdBytes = 33;
constexpr int kVidcmdDataBytes = 32;  // data bytes of one 0x01 command

// Result codes of the entry points that do not answer 1/0.
enum : int {
  kVidcmdOk = 0,
  kVidcmdTransferFailed = 1,
  kVidcmdUnsupported = 2,
  kVidcmdNoObject = 3,
  kVidcmdCommandFailed = 4,
  kVidcmdBadStatus = 5,
  kVidcmdNoDevice = 7,
};

// Guard values the device expects with commands 0x24, 0x25 and 0xF8 (bytes 1-2, low first).
constexpr uint16_t kVidcmdGuard24 = 0x5AA5;
constexpr uint16_t kVidcmdGuard25 = 0xA55A;
constexpr uint16_t kVidcmdGuardF8 = 0x3CC3;

// Property workers: 1 when KsProperty returned S_OK within 1000 ms, else 0.
int vidcmd_Get(void* control, ULONG selector, ULONG node, uint8_t* data, ULONG length);
int vidcmd_Set(void* control, ULONG selector, ULONG node, const uint8_t* data, ULONG length);

// Selector-1 commands: 0 or the result code named.
int vidcmd_SetAddress(void* control, uint16_t address);                // 0x00: 0 / 4
int vidcmd_LoadData(void* control, const uint8_t* data, size_t size);  // 0x01: 0 / 4
int vidcmd_SetLength(void* control, uint16_t length);                  // 0x02: 0 / 4
int vidcmd_GetChecksum(void* control, uint16_t* checksum);             // 0x03: 0 / 4
int vidcmd_Program(void* control, bool second_target);                 // 0x10 / 0x20: 0 / 4
int vidcmd_Finish(void* control, bool second_target);                  // 0x11 / 0x21: 0 / 4
// 0x12 / 0x22: 0 good, 5 bad status, 4 failed; `data` (may be null) takes answer bytes 1..32.
int vidcmd_QueryStatus(void* control, bool second_target, uint8_t data[kVidcmdDataBytes]);
int vidcmd_SendGuard24(void* control);                                  // 0 / 4
int vidcmd_SendGuard25(void* control);                                  // 0 / 4
int vidcmd_Reset(void* control);                                        // 0x5A: 1 / 0, 500 ms
int vidcmd_RegWriteF0(void* control, uint16_t address, uint8_t value);  // 0xF0, 0xF1: 0 / 1
int vidcmd_RegReadF2(void* control, uint16_t address, uint8_t* value);  // 0xF2: 0 / 1
int vidcmd_ReadF3(void* control, uint16_t address, uint8_t out[32]);    // 0xF3: 0 / 4
int vidcmd_SendGuardF8(void* control);                                  // 0 / 1, 1000 ms

// Selector-2 commands. Chip type: 0, 1 or 2 (a failed query gives 0).
int vidcmd_GetChipType(void* control);
// Each first runs the chip-type query. 0 or 1 (transfer failed or chip type not supported).
int vidcmd_MemRead(void* control, uint16_t address, uint8_t out[2]);
int vidcmd_RegRead(void* control, uint16_t address, uint8_t out[2]);
int vidcmd_Space2Read(void* control, uint16_t address, uint8_t out[2]);
int vidcmd_RegWrite(void* control, uint16_t address, uint16_t value);
int vidcmd_Space2Write(void* control, uint16_t address, uint16_t value);
int vidcmd_I2cRead(void* control,
                   uint16_t sub_address,
                   uint8_t device,
                   uint8_t length,
                   uint8_t flags,
                   uint16_t* value);
int vidcmd_I2cWrite(void* control,
                    uint16_t sub_address,
                    uint8_t device,
                    uint16_t value,
                    uint8_t length,
                    uint8_t flags);
int vidcmd_F0Read(void* control, uint16_t address, uint8_t out[2]);
int vidcmd_Raw(void* control, uint8_t code, uint16_t value);

// 1 / 0. `count` bytes from `address` up (16-bit wrap); count 0 reads nothing and succeeds.
int vidcmd_ReadBytes(void* control, uint16_t address, uint8_t* buffer, uint8_t count);
// 1 only when one of up to three attempts succeeded and the saved registers were restored.
int vidcmd_WriteBlock(void* control, uint16_t address, const uint8_t* data, uint8_t count);

// CRC-16/XMODEM; with `skip_31_32` the input bytes at positions 31 and 32 are left out.
uint16_t vidcmd_Crc16(const uint8_t* data, size_t size, bool skip_31_32 = false);

// Block entry points. `size` at most 32 (the bytes one 0x01 command carries); more is refused
// with 4.
int vidcmd_BlockRead(void* control, uint16_t index, uint8_t size, uint8_t* out);  // 0 / 1 / 7
int vidcmd_FlashBlockWrite(void* control, uint16_t index, const uint8_t* data, uint8_t size);
// Region 0, 1 or 2 (others: 2).
int vidcmd_FlashRegionBlockWrite(void* control,
                                 int region,
                                 uint16_t index,
                                 const uint8_t* data,
                                 uint8_t size);
int vidcmd_BlockVerify(void* control, uint16_t index, uint8_t size);  // 0 / 5 / 1
int vidcmd_RegionRead(void* control, int region, uint16_t index, uint8_t out[32]);
// Needs chip type 1 or 2 (else 2). Two 16-byte fields from address 0x0050, 0xFF bytes as 0.
int vidcmd_ReadStrings(void* control, uint8_t first[16], uint8_t second[16]);

// Discovery of devices with USB vendor id 0x1778 among the video-input devices (the id at
// characters 12-15 of the upper-cased device path). Opening thread, COM initialised.
constexpr char16_t kVidcmdVendorId[] = u"1778";
int vidcmd_CountDevices();
// The n-th such device's filter (a reference the caller releases): 0, or 3 when none is bound.
int vidcmd_OpenDevice(int n, void** filter);
// The filter's control interface: 0, 2 when the filter has none, 3 without a filter.
int vidcmd_GetControl(void* filter, void** control);
// The filter's first device-specific node: 0, 2 when it has none, 3 without a filter.
int vidcmd_FindNode(void* filter, ULONG* node);

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_VIDCMD_H_
