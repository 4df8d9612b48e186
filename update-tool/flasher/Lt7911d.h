// The LT7911D HDMI bridge chip behind the transmitter: its I2C registers, its flash protocol and
// the step that rewrites its flash while keeping the HDCP key stored in it.
//
// Transport, chosen at every register access by m_libConnected:
//   1: the device library's custom command on device 0 (32-byte requests, first byte 0):
//      | request        | bytes                                                  |
//      |----------------|--------------------------------------------------------|
//      | register write | 0: 0x00; 1: 0x01; 2: register; 3: n; 4..3+n: data      |
//      | register read  | 0: 0x01; 1: 0x01; 2: register; 3: n                    |
//      | ready poll     | "cb": answer byte 0 is 0 once the read has completed   |
//      | status         | "gs": answer byte 0 is 0 when the chip acknowledged    |
//      | result         | "gr": answer bytes 0..n-1 are the register bytes       |
//   0: the update drive's vendor I2C sub-command at slave byte 0x56 (register in byte 6).
//
// Registers: 0xFF bank; 0xEE; bank 0x90 0x02 bit 5 (cleared, then set, to open flash access);
// bank 0xA0 0x00, 0x01 the chip id 0x16 0x05; flash controller 0x5A command, 0x5B-0x5D address
// bits 23-16, 15-8, 7-0, 0x5E mode, 0x58 FIFO control, 0x59 16 write bytes, 0x5F read bytes.
// Flash: the image from address 0, the 286-byte HDCP key at 0x6000. A block erase clears all
// 64 KiB, the key included, so the step carries the key across it.
//
// Every operation returns 0 or a status from 0xF8 to 0xFF (listed with each); failures leave
// their text in m_message. Threads: the LT7911D step's worker; every call blocks on the
// transport and waits on the time seam (1 ms per ready poll, 600 ms after the erase).
#ifndef UPDATE_TOOL_FLASHER_LT7911D_H_
#define UPDATE_TOOL_FLASHER_LT7911D_H_

#include <cstdint>

#include "update-tool/flasher/UpdateState.h"

constexpr uint8_t kLtSlave = 0x56;
constexpr uint32_t kLtPage = 16;
constexpr uint32_t kLtKeyAddress = 0x6000;
constexpr uint32_t kLtKeySize = 286;
// The image may fill the flash up to the key and no further.
constexpr uint32_t kLtImageMax = kLtKeyAddress;
constexpr int kLtReadyPolls = 100;
constexpr uint16_t kLtCtrlRegister = 0x40;
constexpr uint32_t kLtCtrlEnableBit = 0x80000000u;
// Writes of the key after the erase before the step gives up on it.
constexpr int kLtKeyWriteTries = 3;
// Longest register transfer a library request carries (write data from byte 4 of 32).
constexpr uint32_t kLtLibWriteMax = 28;
constexpr uint32_t kLtLibReadMax = 32;

uint8_t LtRegWrite(UpdateState* state, uint8_t reg, uint8_t value);
uint8_t LtRegWriteN(UpdateState* state, uint8_t reg, const uint8_t* data, uint32_t n);
uint8_t LtRegRead(UpdateState* state, uint8_t reg, uint8_t* out);
uint8_t LtRegReadN(UpdateState* state, uint8_t reg, uint8_t* out, uint32_t n);
// Library: up to 100 polls 1 ms apart; 0 ready, 0xFF the last poll failed, 0xFE it was busy.
// Drive: 0 at once.
uint8_t LtWaitReady(UpdateState* state);

// Bit 31 of the bridge's register 0x40 (library only; the drive transport returns 0 at once).
uint8_t LtCtrlEnable(UpdateState* state);
uint8_t LtCtrlDisable(UpdateState* state);

uint8_t LtCheckChip(UpdateState* state);   // 0xFF write, 0xFE read, 0xFD wrong id
uint8_t LtConfig(UpdateState* state);      // 0xFF write, 0xFE not ready
uint8_t LtBlockErase(UpdateState* state);  // 0xFF write
// The start of every flash operation: 0xFE, 0xFD, 0xFC, 0xFB by stage.
uint8_t LtFlashPrologue(UpdateState* state);
// One 16-byte page at `address` (n <= 16 bytes, padded with 0xFF): 0xFA, 0xF9.
uint8_t LtPageWrite(UpdateState* state, uint32_t address, const uint8_t* data, uint32_t n);
// n <= 16 bytes from `address`: 0xFA, 0xF9.
uint8_t LtPageRead(UpdateState* state, uint32_t address, uint8_t* out, uint32_t n);

// Writes `size` bytes from address 0 with status and progress; the closing writes are sent on
// every path (0xF8 when they fail).
uint8_t LtFlashWrite(UpdateState* state, const uint8_t* image, uint32_t size);
// upload 0: compares the flash with `image` (0xF8 at the first difference). upload 1: reads
// `size` bytes into "lt7911d_fw.bin"; sizes reaching the key area are refused (0xFF), so the
// key never lands in a file.
uint8_t LtFlashRead(UpdateState* state, const uint8_t* image, uint32_t size, int upload);
uint8_t LtReadHdcpKey(UpdateState* state, uint8_t* key, uint32_t length);
// The closing writes follow a failing page too.
uint8_t LtWriteHdcpKey(UpdateState* state, const uint8_t* key, uint32_t length);

// The key written when the chip's key area reads all zero: 71 four-byte words and one two-byte
// word of this program's own, built into `key` (286 bytes, the caller's stack).
void LtDefaultHdcpKey(uint8_t* key);

// The LT7911D step (argument: the UpdateState). Reports UPD_END on failure or when no other
// image follows, else UPD_FIND_DRIVE (library) or UPD_STEP_DONE (drive). The key it takes out
// of the chip before the erase stays in lt_kept_keys, with the image it writes, until it is back
// and read back equal. A later run of the same dialog writes that key, not what the erased area
// then reads, into the chip the failed run left behind and no other: a key area on the way from
// erased to that key, or an erased one over a firmware area on the way from erased to that image
// (read only then, status "LT7911D: Check Fw Area"). Any other chip gets what a chip of its
// state gets: a key area all zero or all 0xFF (erased) holds no key and gets the default key,
// said in the run's last box for an erased one (lt_default_key_written); any other area is the
// chip's own key. Where several kept keys fit, the newest.
unsigned LT7911DUpdateThread(void* state);

#endif  // UPDATE_TOOL_FLASHER_LT7911D_H_
