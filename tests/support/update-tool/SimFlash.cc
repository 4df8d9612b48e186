/*
 * Runs the serial flash model. Each Transfer logs its piece, appends the shifted-in bytes to the
 * command in progress and shifts out bytes computed from that command. A piece with mode 1 ends
 * chip select: the command then executes and the buffer resets. TickLocked spends 1 ms of the
 * active fake clock per transfer and counts busy time down by it, so a program or erase stays busy
 * for `busy_ms_` transfers. The test's setters and logs share one mutex with Transfer.
 */
#include "tests/support/update-tool/SimFlash.h"

#include <algorithm>
#include <cstring>

#include "tests/support/time/FakeWin32Time.h"

namespace sim {

namespace {
// Bytes 1 to 3, most significant first; a command shorter than 4 bytes reads as address 0. For
// example 0x03 0x01 0x20 0x00 gives 0x012000.
uint32_t Address24(const std::vector<uint8_t>& c) {
  return c.size() < 4 ? 0 : (uint32_t(c[1]) << 16) | (uint32_t(c[2]) << 8) | c[3];
}
}  // namespace

SimFlash::SimFlash(const uint8_t jedec[3], uint32_t page_size, uint32_t size)
    : page_size_(page_size), memory_(size, 0xFF) {
  memcpy(jedec_, jedec, 3);
}

int SimFlash::Transfer(VnPassThruRecord* record, bool read) {
  std::lock_guard<std::mutex> hold(lock_);
  // The countdown fails the transfer on reaching zero, before time advances or the piece is
  // logged; 0 leaves it off.
  if (fail_at_ && --fail_at_ == 0)
    return 0;
  TickLocked(1);
  // For a write record the read buffer is shifted in as a data part, so the logged read_length is
  // 0.
  Piece piece{record->mode, read, {}, read ? record->read_length : uint8_t(0)};
  piece.in.assign(record->write, record->write + record->write_length);
  if (!read)
    piece.in.insert(piece.in.end(), record->read, record->read + record->read_length);
  command_.insert(command_.end(), piece.in.begin(), piece.in.end());
  if (read) {
    // out_position_ carries over the pieces of one command. For example a mode-0 piece writing
    // 0x03 and an address, then a mode-1 piece reading 16 bytes, returns memory from that address
    // onwards.
    for (int i = 0; i < record->read_length; ++i)
      record->read[i] = OutByteLocked(out_position_++);
  }
  pieces_.push_back(piece);
  if (record->mode == 1) {
    RunLocked();
    command_.clear();
    out_position_ = 0;
  }
  return 1;
}

void SimFlash::TickLocked(uint32_t ms) {
  pmtest::FakeWin32Time::AdvanceActive(ms);
  // Saturates at 0 rather than wrapping below it.
  busy_left_ = busy_left_ > ms ? busy_left_ - ms : 0;
}

uint8_t SimFlash::StatusLocked() const {
  // The stored status never holds bit 0; busy comes from the stuck flag or the remaining busy
  // time.
  uint8_t s = status_ & ~1;
  if (stuck_busy_ || busy_left_)
    s |= 1;
  return s;
}

uint8_t SimFlash::OutByteLocked(uint32_t position) const {
  if (command_.empty())
    return 0xFF;
  bool busy = StatusLocked() & 1;
  switch (command_[0]) {
    case 0x05:
      return StatusLocked();
    case 0x9F:
      return busy ? 0xFF : position < 3 ? jedec_[position] : 0xFF;
    case 0x03:
      return busy ? 0xFF : memory_[(Address24(command_) + position) % memory_.size()];
    default:
      return 0xFF;
  }
}

void SimFlash::RunLocked() {
  if (command_.empty())
    return;
  uint8_t opcode = command_[0];
  bool busy = StatusLocked() & 1;
  // While busy every command but the status read is dropped, and it is not counted in commands_.
  if (busy && opcode != 0x05)
    return;
  ++commands_[opcode];
  bool enabled = status_ & 2;
  bool protect = status_ & 0x0C;
  uint32_t size = uint32_t(memory_.size());
  switch (opcode) {
    case 0x06:
      status_ |= 2;
      break;
    case 0x04:
      status_ &= ~2;
      break;
    case 0x01:
      if (enabled && command_.size() >= 2) {
        // Keeps bits 0-1 and takes bits 2, 3 and 7 from the data byte. For example data 0xFF over
        // status 0x02 gives 0x8E, then write enable clears to 0x8C.
        status_ = uint8_t((status_ & 0x03) | (command_[1] & 0x8C));
        status_ &= ~2;
        busy_left_ = busy_ms_;
      }
      break;
    case 0x02:
      if (enabled && command_.size() >= 4) {
        uint32_t address = Address24(command_) % size;
        uint32_t page = address - address % page_size_;
        if (!protect) {
          for (size_t i = 4; i < command_.size(); ++i) {
            // Wraps inside the page. For example page size 256, address 0x1F0: data byte 16 lands
            // at 0x100, not 0x200.
            uint32_t a = page + (address - page + uint32_t(i - 4)) % page_size_;
            auto stuck = stuck_bits_.find(a);
            uint8_t keep = stuck == stuck_bits_.end() ? 0 : stuck->second;
            // ANDing only clears bits; stuck bits are ORed into the operand, so they keep their
            // current value.
            memory_[a] &= uint8_t(command_[i] | keep);
          }
        }
        // Write enable clears and busy starts even when protection dropped the program.
        status_ &= ~2;
        busy_left_ = busy_ms_;
      }
      break;
    case 0x20:
    case 0xD8:
    case 0xC7:
      if (enabled && (opcode == 0xC7 || command_.size() >= 4)) {
        uint32_t span = opcode == 0x20 ? 0x1000 : opcode == 0xD8 ? 0x10000 : size;
        // The start aligns down to the span. For example 0x20 at 0x1234 erases from 0x1000.
        uint32_t start = opcode == 0xC7 ? 0 : (Address24(command_) % size) & ~(span - 1);
        // Clipped so a span larger than the rest of memory stays inside it.
        if (!protect)
          memset(memory_.data() + start, 0xFF, std::min(span, size - start));
        status_ &= ~2;
        busy_left_ = busy_ms_;
      }
      break;
    default:
      break;
  }
}

std::vector<uint8_t> SimFlash::Memory() const {
  std::lock_guard<std::mutex> hold(lock_);
  return memory_;
}

void SimFlash::SetMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < bytes.size(); ++i)
    memory_[(address + i) % memory_.size()] = bytes[i];
}

void SimFlash::Fill(uint8_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  memset(memory_.data(), value, memory_.size());
}

uint8_t SimFlash::Status() const {
  std::lock_guard<std::mutex> hold(lock_);
  return StatusLocked();
}

void SimFlash::SetStatus(uint8_t status) {
  std::lock_guard<std::mutex> hold(lock_);
  // Bit 0 cannot be set here; SetStuckBusy models a stuck busy bit.
  status_ = status & ~1;
}

void SimFlash::SetBusyMs(uint32_t ms) {
  std::lock_guard<std::mutex> hold(lock_);
  busy_ms_ = ms;
}

void SimFlash::SetStuckBusy(bool stuck) {
  std::lock_guard<std::mutex> hold(lock_);
  stuck_busy_ = stuck;
}

void SimFlash::SetStuckBits(uint32_t address, uint8_t mask) {
  std::lock_guard<std::mutex> hold(lock_);
  stuck_bits_[address] = mask;
}

void SimFlash::FailNthTransfer(int n) {
  std::lock_guard<std::mutex> hold(lock_);
  fail_at_ = n;
}

int SimFlash::Commands(uint8_t opcode) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = commands_.find(opcode);
  return it == commands_.end() ? 0 : it->second;
}

std::vector<SimFlash::Piece> SimFlash::Pieces() const {
  std::lock_guard<std::mutex> hold(lock_);
  return pieces_;
}

// Leaves memory, status and the command in progress untouched.
void SimFlash::ClearLog() {
  std::lock_guard<std::mutex> hold(lock_);
  pieces_.clear();
  commands_.clear();
}

}  // namespace sim
