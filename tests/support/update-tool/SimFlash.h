// A serial (SPI) flash behind the bridge's pass-through: plug Transfer into
// SimTransmitter::SetPassThruDevice, so every transport's pass-through reaches it.
//
// A pass-through record is one piece of a serial command: its mode byte is the flags byte (1 ends
// the command, 0 keeps chip select for the next piece), its command part and (for writes) its
// data part are shifted in, and a read shifts out `read_length` bytes. The command runs when the
// piece with flags 1 ends it:
//   0x9F JEDEC id, 0x05 status, 0x03 read (24-bit address, MSB first), 0x06 / 0x04 write
//   enable / disable, 0x01 write status (needs write enable), 0x02 page program (needs write
//   enable; wraps inside its page; NOR: bits only go from 1 to 0), 0x20 / 0xD8 / 0xC7 4 KiB,
//   64 KiB and chip erase (need write enable).
// Status: bit 0 busy (for `busy_ms` of transfer time after a program, erase or status write;
// commands other than the status read are ignored while busy), bit 1 write enabled, bits 2-3
// protection (any set: program and erase ignored). Each transfer takes 1 ms of the installed
// fake time (tests/support/time/FakeWin32Time.h).
//
// Faults: a stuck busy bit, bits that never program (stay 1), the n-th transfer failing.
// Threads: called under the simulator's lock; accessors lock the model's own mutex.
#ifndef TESTS_SUPPORT_UPDATE_TOOL_SIMFLASH_H_
#define TESTS_SUPPORT_UPDATE_TOOL_SIMFLASH_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "update-tool/device-library/DevLibRecords.h"

namespace sim {

class SimFlash {
 public:
  SimFlash(const uint8_t jedec[3], uint32_t page_size, uint32_t size);

  int Transfer(VnPassThruRecord* record, bool read);

  std::vector<uint8_t> Memory() const;
  void SetMemory(uint32_t address, const std::vector<uint8_t>& bytes);
  void Fill(uint8_t value);
  uint8_t Status() const;
  void SetStatus(uint8_t status);
  void SetBusyMs(uint32_t ms);
  void SetStuckBusy(bool stuck);
  // Bits of `mask` at `address` never program (stay 1).
  void SetStuckBits(uint32_t address, uint8_t mask);
  // The n-th transfer from now fails (1 is the next).
  void FailNthTransfer(int n);

  // Commands that ran (ended with flags 1), by opcode.
  int Commands(uint8_t opcode) const;
  // Every piece as the model saw it: flags byte and bytes shifted in (command part, then data).
  struct Piece {
    uint8_t flags;
    bool read;
    std::vector<uint8_t> in;
    uint8_t read_length;
  };
  std::vector<Piece> Pieces() const;
  void ClearLog();

 private:
  uint8_t StatusLocked() const;
  uint8_t OutByteLocked(uint32_t position) const;
  void RunLocked();
  void TickLocked(uint32_t ms);

  mutable std::mutex lock_;  // guards everything below
  uint8_t jedec_[3];
  uint32_t page_size_;
  std::vector<uint8_t> memory_;
  uint8_t status_ = 0;
  uint32_t busy_ms_ = 5;
  uint32_t busy_left_ = 0;
  bool stuck_busy_ = false;
  std::map<uint32_t, uint8_t> stuck_bits_;
  int fail_at_ = 0;
  std::vector<uint8_t> command_;  // shifted in since chip select went low
  uint32_t out_position_ = 0;     // bytes shifted out since then
  std::map<uint8_t, int> commands_;
  std::vector<Piece> pieces_;
};

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_SIMFLASH_H_
