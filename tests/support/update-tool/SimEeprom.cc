/*
 * Serves the EEPROM model's I2C transfers against a byte array that starts all 0xFF, logging each
 * transfer's sub-address; the accessors copy out or seed the memory and the logs under the same
 * mutex.
 */
#include "tests/support/update-tool/SimEeprom.h"

namespace sim {

SimEeprom::SimEeprom(uint32_t size) : memory_(size, 0xFF) {}

int SimEeprom::Transfer(VnI2cTransfer* t, bool read) {
  std::lock_guard<std::mutex> hold(lock_);
  // Returns 0 (failure) for any slave other than 0xA0, or when the write part cannot hold the two
  // sub-address bytes.
  if ((t->slave & 0xFF) != 0xA0 || t->write_length < 2)
    return 0;
  // For example write bytes 0x01 0x80 give 0x0180, which on a 256-byte part indexes byte 0x80.
  uint16_t address = uint16_t((t->write[0] << 8) | t->write[1]);
  size_t size = memory_.size();
  if (read) {
    reads_.push_back(address);
    for (int i = 0; i < t->read_length; ++i)
      t->read[i] = memory_[(address + i) % size];
    return 1;
  }
  writes_.push_back(address);
  uint32_t at = address;
  // `at` runs on from the write data into the read buffer, so both parts land back to back, each
  // byte wrapping at the size.
  for (int i = 2; i < t->write_length; ++i)
    memory_[at++ % size] = t->write[i];
  for (int i = 0; i < t->read_length; ++i)
    memory_[at++ % size] = t->read[i];
  return 1;
}

std::vector<uint8_t> SimEeprom::Memory() const {
  std::lock_guard<std::mutex> hold(lock_);
  return memory_;
}

void SimEeprom::SetMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < bytes.size(); ++i)
    memory_[(address + i) % memory_.size()] = bytes[i];
}

int SimEeprom::Reads() const {
  std::lock_guard<std::mutex> hold(lock_);
  return int(reads_.size());
}

int SimEeprom::Writes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return int(writes_.size());
}

std::vector<uint16_t> SimEeprom::ReadAddresses() const {
  std::lock_guard<std::mutex> hold(lock_);
  return reads_;
}

std::vector<uint16_t> SimEeprom::WriteAddresses() const {
  std::lock_guard<std::mutex> hold(lock_);
  return writes_;
}

}  // namespace sim
