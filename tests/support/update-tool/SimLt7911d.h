// The simulated LT7911D bridge chip: its I2C registers, its flash controller and 64 KiB of NOR
// flash, reached through the bridge's custom commands (SimTransmitter::LtCustom, from the HID,
// extension-unit and recording faces) and through the update drive's vendor I2C at slave 0x56.
//
// Registers: 0xFF bank; 0xEE; bank 0x90 0x02 (bit 5 going from 0 to 1 opens flash access until
// the 0x8A command); bank 0xA0 0x00, 0x01 the chip id (0x16, 0x05); bank 0x80 the flash
// controller: 0x5A command (0x86 write enable, 0x83 block erase, 0x92 run the mode of 0x5E:
// 0xE0 program the FIFO at the address, 0x6F load 16 bytes from the address, 0xC0 status write;
// 0x8A end, 0x82 and 0xA2 idle), 0x5B-0x5D address, 0x5E mode, 0x58 resets the FIFO and the
// read pointer, 0x59 the 16-byte write FIFO, 0x5F read bytes. Program ANDs the FIFO into the
// flash; erase sets all 64 KiB (the key area too) to 0xFF; both need flash access and write
// enable.
//
// Custom requests (32 bytes): {0x00, 0x01, reg, n, data} a write, {0x01, 0x01, reg, n} a read
// whose result waits for "gr"; "cb" answers 0 once ready, "gs" the read's status (0), "gr" the
// bytes read.
//
// Fresh state: a known old firmware below 0x6000 and the known 286-byte key at 0x6000.
//
// Every access is logged: "W rr vv" (one line per write, all data bytes), "R rr n" (n decimal).
// Threads: any; one mutex guards everything.
#ifndef TESTS_SUPPORT_UPDATE_TOOL_SIMLT7911D_H_
#define TESTS_SUPPORT_UPDATE_TOOL_SIMLT7911D_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class SimLt7911d {
 public:
  static constexpr uint32_t kFlashSize = 0x10000;
  static constexpr uint32_t kKeyAddress = 0x6000;
  static constexpr uint32_t kKeySize = 286;

  SimLt7911d();

  // The faces. Custom: `request` 32 bytes; a query fills `answer` (32 bytes) and returns true;
  // `ok` false when the transfer is to fail.
  bool Custom(const uint8_t* request, uint8_t* answer, bool* ok);
  // One vendor I2C transfer; false where the chip does not acknowledge.
  bool I2c(bool read, uint8_t reg, uint8_t* data, uint32_t n);

  // The key the fresh chip holds (also what tests compare with).
  static std::vector<uint8_t> KnownKey();
  static std::vector<uint8_t> OldFirmware();

  // Faults.
  void SetChipId(uint8_t id0, uint8_t id1);
  void CorruptReadAt(uint32_t address);  // that byte reads back inverted; ~0u none
  void NeverReady(bool never);           // "cb" answers busy for ever
  // Answers from elsewhere (the fuzzer): called with the answer (32 bytes for a query, n bytes
  // for an I2C read) already filled in by the chip; returns false to fail the transfer.
  void SetAnswerHook(std::function<bool(uint8_t* answer, uint32_t n)> hook);

  // Called at the start of every custom request and I2C transfer, outside the lock (a
  // benchmark's per-transfer cost).
  void SetTransferCost(std::function<void()> cost);

  std::vector<uint8_t> Flash() const;
  void SetFlash(uint32_t address, const std::vector<uint8_t>& bytes);
  std::vector<std::string> Log() const;
  void ClearLog();
  int Accesses() const;  // register reads and writes (not the queries)
  int Erases() const;

 private:
  void WriteLocked(uint8_t reg, const uint8_t* data, uint32_t n);
  void ReadLocked(uint8_t reg, uint8_t* out, uint32_t n);
  void StrobeLocked(uint8_t command);

  mutable std::mutex lock_;  // guards every member below
  uint8_t regs_[256][256] = {};
  uint8_t bank_ = 0;
  std::vector<uint8_t> flash_;
  bool access_ = false;
  bool write_enable_ = false;
  uint32_t address_ = 0;
  uint8_t mode_ = 0;
  std::vector<uint8_t> fifo_;
  uint8_t read_buffer_[16] = {};
  uint32_t read_pointer_ = 0;
  uint8_t result_[32] = {};
  uint8_t chip_id_[2] = {0x16, 0x05};
  uint32_t corrupt_at_ = ~0u;
  bool never_ready_ = false;
  std::function<bool(uint8_t*, uint32_t)> hook_;
  std::function<void()> cost_;  // set before use, read without the lock
  std::vector<std::string> log_;
  int accesses_ = 0;
  int erases_ = 0;
};

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_SIMLT7911D_H_
