// A configuration EEPROM at I2C address 0xA0 (8-bit form) of 128 or 256 bytes: plug Transfer into
// SimTransmitter::SetI2cDevice. Sub-addresses are 16-bit, most significant byte first, in the
// write part; they wrap at the EEPROM's size (so a 128-byte part repeats every 128 bytes). A read
// returns `read_length` bytes from the sub-address; a write stores the write part after the
// sub-address and then the second part. Other slaves fail. Counts the reads and writes.
// Threads: called under the simulator's lock; accessors lock the model's own mutex.
#ifndef TESTS_SUPPORT_UPDATE_TOOL_SIMEEPROM_H_
#define TESTS_SUPPORT_UPDATE_TOOL_SIMEEPROM_H_

#include <cstdint>
#include <mutex>
#include <vector>

#include "update-tool/device-library/DevLibRecords.h"

namespace sim {

class SimEeprom {
 public:
  explicit SimEeprom(uint32_t size);

  int Transfer(VnI2cTransfer* transfer, bool read);

  std::vector<uint8_t> Memory() const;
  void SetMemory(uint32_t address, const std::vector<uint8_t>& bytes);
  int Reads() const;
  int Writes() const;
  // Sub-addresses of the reads and writes, in order.
  std::vector<uint16_t> ReadAddresses() const;
  std::vector<uint16_t> WriteAddresses() const;

 private:
  mutable std::mutex lock_;  // guards everything below
  std::vector<uint8_t> memory_;
  std::vector<uint16_t> reads_;
  std::vector<uint16_t> writes_;
};

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_SIMEEPROM_H_
