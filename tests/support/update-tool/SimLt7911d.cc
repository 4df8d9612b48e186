/*
 * Simulates the LT7911D bridge chip: the bridge's custom commands and the vendor I2C transfers
 * both end in WriteLocked and ReadLocked, which keep a 256-bank register file and act on the flash
 * controller's registers. StrobeLocked carries out the commands written to 0x5A against the 64 KiB
 * flash image. Every public entry point takes the one mutex, and the Locked helpers expect it
 * held. The optional transfer cost runs before the lock is taken, and the answer hook runs after
 * the chip has filled in the data.
 */
#include "tests/support/update-tool/SimLt7911d.h"

#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Banks are selected by writing register 0xFF; these three are the only banks with behaviour
// beyond plain storage.
constexpr uint8_t kFlashBank = 0x80;
constexpr uint8_t kAccessBank = 0x90;
constexpr uint8_t kIdBank = 0xA0;

// Builds one log line: head, register, then every data byte in hex. For example "W", 0x5E, {0xE0}
// gives "W 5E E0".
std::string Hex(const char* head, uint8_t reg, const uint8_t* data, uint32_t n) {
  char part[8];
  snprintf(part, sizeof(part), "%s %02X", head, reg);
  std::string line = part;
  for (uint32_t i = 0; i < n; ++i) {
    snprintf(part, sizeof(part), " %02X", data[i]);
    line += part;
  }
  return line;
}

}  // namespace

// Erased flash is 0xFF. The old firmware (0x3000 bytes) is copied from address 0 and ends below
// kKeyAddress, so it does not overlap the key.
SimLt7911d::SimLt7911d() : flash_(kFlashSize, 0xFF) {
  std::vector<uint8_t> old = OldFirmware();
  std::copy(old.begin(), old.end(), flash_.begin());
  std::vector<uint8_t> key = KnownKey();
  std::copy(key.begin(), key.end(), flash_.begin() + kKeyAddress);
}

// A fixed formula, so tests can rebuild the same key without reading the chip. For example, byte 0
// is 0xA5 and byte 1 is 0xA5 ^ 7 = 0xA2.
std::vector<uint8_t> SimLt7911d::KnownKey() {
  std::vector<uint8_t> key(kKeySize);
  for (uint32_t i = 0; i < kKeySize; ++i)
    key[i] = uint8_t(0xA5 ^ (i * 7) ^ (i >> 3));
  return key;
}

std::vector<uint8_t> SimLt7911d::OldFirmware() {
  std::vector<uint8_t> old(0x3000);
  for (size_t i = 0; i < old.size(); ++i)
    old[i] = uint8_t(i * 13 + 5);
  return old;
}

// Queries fill `answer` and return true, and only they pass through the hook. Register commands
// return false and leave `answer` untouched, with `ok` still true.
bool SimLt7911d::Custom(const uint8_t* request, uint8_t* answer, bool* ok) {
  if (cost_)
    cost_();
  std::lock_guard<std::mutex> hold(lock_);
  *ok = true;
  if (request[0] == 'c' && request[1] == 'b') {
    memset(answer, 0, 32);
    answer[0] = never_ready_ ? 1 : 0;
  } else if (request[0] == 'g' && request[1] == 's') {
    memset(answer, 0, 32);
  } else if (request[0] == 'g' && request[1] == 'r') {
    memcpy(answer, result_, 32);
  } else {
    // The 28-byte write limit is the 32-byte request less its 4-byte header. A write or read over
    // its limit, or an unknown request, is ignored but still reported as a successful transfer.
    uint32_t n = request[3];
    if (request[0] == 0x00 && request[1] == 0x01 && n <= 28) {
      WriteLocked(request[2], request + 4, n);
    } else if (request[0] == 0x01 && request[1] == 0x01 && n <= 32) {
      // The result is cleared first, so a short read leaves zeros in the bytes "gr" returns past
      // `n`.
      memset(result_, 0, sizeof(result_));
      ReadLocked(request[2], result_, n);
    }
    return false;
  }
  if (hook_)
    *ok = hook_(answer, 32);
  return true;
}

bool SimLt7911d::I2c(bool read, uint8_t reg, uint8_t* data, uint32_t n) {
  if (cost_)
    cost_();
  std::lock_guard<std::mutex> hold(lock_);
  if (!read) {
    WriteLocked(reg, data, n);
    return true;
  }
  ReadLocked(reg, data, n);
  return hook_ ? hook_(data, n) : true;
}

// The write is logged and counted before the zero-length check, so empty writes still show in Log
// and Accesses.
void SimLt7911d::WriteLocked(uint8_t reg, const uint8_t* data, uint32_t n) {
  ++accesses_;
  log_.push_back(Hex("W", reg, data, n));
  if (n == 0)
    return;
  if (reg == 0xFF) {
    bank_ = data[0];
    return;
  }
  // Bytes for the FIFO are not stored in the register file, and bytes past 16 are dropped.
  if (bank_ == kFlashBank && reg == 0x59) {
    for (uint32_t i = 0; i < n && fifo_.size() < 16; ++i)
      fifo_.push_back(data[i]);
    return;
  }
  // `old` is kept to detect bit 5 of bank 0x90 register 0x02 rising; writing it while already set
  // does not reopen access. Register indexes wrap within the bank.
  const uint8_t old = regs_[bank_][reg];
  for (uint32_t i = 0; i < n; ++i)
    regs_[bank_][uint8_t(reg + i)] = data[i];
  if (bank_ == kAccessBank && reg == 0x02 && !(old & 0x20) && (data[0] & 0x20))
    access_ = true;
  if (bank_ != kFlashBank)
    return;
  // Side effects are keyed only on the first register written. A multi-byte write starting at 0x5B
  // still sets the whole address, because the address is recomputed from the stored 0x5B to 0x5D.
  // For example, 01 23 45 gives 0x012345 % 0x10000 = 0x2345.
  switch (reg) {
    case 0x58:
      fifo_.clear();
      read_pointer_ = 0;
      break;
    case 0x5A:
      StrobeLocked(data[0]);
      break;
    case 0x5B:
    case 0x5C:
    case 0x5D:
      address_ =
          (uint32_t(regs_[bank_][0x5B]) << 16 | regs_[bank_][0x5C] << 8 | regs_[bank_][0x5D]) %
          kFlashSize;
      break;
    case 0x5E:
      mode_ = data[0];
      break;
    default:
      break;
  }
}

// Erase and program each clear write enable, so every erase or program needs its own 0x86 first.
void SimLt7911d::StrobeLocked(uint8_t command) {
  switch (command) {
    case 0x86:
      write_enable_ = true;
      break;
    case 0x83:
      if (access_ && write_enable_) {
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        ++erases_;
      }
      write_enable_ = false;
      break;
    case 0x92:
      if (mode_ == 0xE0 && access_ && write_enable_) {
        // Program ANDs rather than stores, so a byte only reaches its intended value over erased
        // (0xFF) flash. Addresses wrap at the end of flash.
        for (size_t i = 0; i < fifo_.size(); ++i)
          flash_[(address_ + i) % kFlashSize] &= fifo_[i];
        fifo_.clear();
        write_enable_ = false;
      } else if (mode_ == 0x6F && access_) {
        for (uint32_t i = 0; i < 16; ++i) {
          uint32_t at = (address_ + i) % kFlashSize;
          read_buffer_[i] = flash_[at] ^ (at == corrupt_at_ ? 0xFF : 0);
        }
        read_pointer_ = 0;
      } else if (mode_ == 0xC0) {
        fifo_.clear();
        write_enable_ = false;
      }
      break;
    case 0x8A:
      access_ = false;
      write_enable_ = false;
      break;
    default:
      break;
  }
}

void SimLt7911d::ReadLocked(uint8_t reg, uint8_t* out, uint32_t n) {
  ++accesses_;
  char line[16];
  snprintf(line, sizeof(line), "R %02X %u", reg, n);
  log_.push_back(line);
  for (uint32_t i = 0; i < n; ++i) {
    // A read from 0x5F streams the 16-byte read buffer for all `n` bytes, advancing the pointer
    // and giving 0xFF once the buffer is exhausted.
    if (bank_ == kIdBank && reg + i < 2) {
      out[i] = chip_id_[reg + i];
    } else if (bank_ == kFlashBank && reg == 0x5F) {
      out[i] = read_pointer_ < 16 ? read_buffer_[read_pointer_] : 0xFF;
      ++read_pointer_;
    } else {
      out[i] = regs_[bank_][uint8_t(reg + i)];
    }
  }
}

void SimLt7911d::SetChipId(uint8_t id0, uint8_t id1) {
  std::lock_guard<std::mutex> hold(lock_);
  chip_id_[0] = id0;
  chip_id_[1] = id1;
}
void SimLt7911d::CorruptReadAt(uint32_t address) {
  std::lock_guard<std::mutex> hold(lock_);
  corrupt_at_ = address;
}
void SimLt7911d::NeverReady(bool never) {
  std::lock_guard<std::mutex> hold(lock_);
  never_ready_ = never;
}
void SimLt7911d::SetAnswerHook(std::function<bool(uint8_t*, uint32_t)> hook) {
  std::lock_guard<std::mutex> hold(lock_);
  hook_ = std::move(hook);
}
void SimLt7911d::SetTransferCost(std::function<void()> cost) {
  cost_ = std::move(cost);
}
std::vector<uint8_t> SimLt7911d::Flash() const {
  std::lock_guard<std::mutex> hold(lock_);
  return flash_;
}
void SimLt7911d::SetFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < bytes.size(); ++i)
    flash_[(address + i) % kFlashSize] = bytes[i];
}
std::vector<std::string> SimLt7911d::Log() const {
  std::lock_guard<std::mutex> hold(lock_);
  return log_;
}
void SimLt7911d::ClearLog() {
  std::lock_guard<std::mutex> hold(lock_);
  log_.clear();
}
int SimLt7911d::Accesses() const {
  std::lock_guard<std::mutex> hold(lock_);
  return accesses_;
}
int SimLt7911d::Erases() const {
  std::lock_guard<std::mutex> hold(lock_);
  return erases_;
}

}  // namespace sim
