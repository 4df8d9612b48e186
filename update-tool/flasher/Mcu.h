// Microcontroller programming over I2C through the update drive's vendor I2C sub-command, slave
// address byte 0x1A.
//
// Registers: 0xE0 read (0 in boot mode), 0xEE write (1 asks for boot mode), 0xE1 read (status:
// 1 busy, 0 done, other failed), 0xE2 write (8-byte command header, then data).
// Command header, multi-byte numbers big-endian:
//
// | byte | content                                                      |
// |------|--------------------------------------------------------------|
// | 0    | 'e' erase, 'b' blank check, 'w' write, 'v' verify            |
// | 1    | 0                                                            |
// | 2-5  | flash address: 0x1000 (e, b); image offset + 0x1000 (w, v)   |
// | 6-7  | e, b: page count ceil(size / 128); w, v: 0                   |
// | 8..  | w, v: up to 128 image bytes                                  |
//
// Threads: the step's worker; every call blocks on the drive and waits on the clock seam.
#ifndef UPDATE_TOOL_FLASHER_MCU_H_
#define UPDATE_TOOL_FLASHER_MCU_H_

#include <cstdint>

#include "update-tool/flasher/UpdateState.h"

constexpr uint8_t kMcuSlave = 0x1A;
constexpr uint8_t kMcuRegBootState = 0xE0;
constexpr uint8_t kMcuRegStatus = 0xE1;
constexpr uint8_t kMcuRegCommand = 0xE2;
constexpr uint8_t kMcuRegBootRequest = 0xEE;
constexpr uint32_t kMcuFlashBase = 0x1000;
constexpr uint32_t kMcuPage = 128;
constexpr int kMcuBootRounds = 20;
constexpr int kMcuStatusPolls = 1001;
// What an operation reports when its command write itself failed.
constexpr int kMcuWriteFailed = -3;

// One I2C read or write of n (<= 255) bytes; 1 on success, else 0 with m_message set.
int McuI2cRead(UpdateState* state, uint8_t reg, uint32_t n, uint8_t* out);
int McuI2cWrite(UpdateState* state, uint8_t reg, uint32_t n, const uint8_t* data);
int McuEnterBootMode(UpdateState* state);  // 0 in boot mode, -1 not
int McuWaitStatus(UpdateState* state);     // 0 done, -1 failed, -2 no result
int McuErase(UpdateState* state, uint32_t size);
int McuBlankCheck(UpdateState* state, uint32_t size);
int McuProgram(UpdateState* state, uint32_t offset, const uint8_t* data, uint32_t n);
int McuVerify(UpdateState* state, uint32_t offset, const uint8_t* data, uint32_t n);
unsigned McuUpdateThread(void* state);

#endif  // UPDATE_TOOL_FLASHER_MCU_H_
