/*
 * Simulates extension-unit property calls. Dispatch stands in for KsProperty in the DirectShow
 * seam table, casts the control handle to a SimXuDevice and calls Property. Property decodes the
 * node property header, counts the call in inside_, and may block or fail it as the test
 * configured. It routes gets and sets of a known GUID kind on an accepted node to SetLocked or
 * GetLocked, and logs every call. Sets do the work and leave their result in answer_, which the
 * following get copies out, so callers pair each set with its get. The extended, xdata and
 * register write selectors also mirror bytes into the attached SimTransmitter.
 */
#include "tests/support/update-tool/SimXuDevice.h"

#include <chrono>
#include <cstring>

#include "tests/support/update-tool/SimTransmitter.h"
#include "update-tool/device-library/DevEnum.h"
#include "update-tool/device-library/vidcmd.h"
#include "update-tool/device-library/vidxu.h"

namespace sim {
namespace {

constexpr HRESULT kFail = static_cast<HRESULT>(0x80070490L);  // element not found

// Matches the first three kVnXuTable GUIDs. Returns -1 for any other GUID, which Property then
// rejects.
int GuidKind(const GUID& g) {
  for (int k = 0; k < 3; ++k)
    if (w32::SameGuid(g, kVnXuTable[k].guid))
      return k;
  return -1;
}

// Zeroes the returned byte count on every path. A null handle gives E_POINTER; otherwise the
// handle is the SimXuDevice itself.
HRESULT Dispatch(HANDLE control,
                 const uint8_t* property,
                 ULONG property_bytes,
                 uint8_t* data,
                 ULONG length,
                 ULONG* returned) {
  if (returned)
    *returned = 0;
  if (!control)
    return static_cast<HRESULT>(0x80004003L);  // E_POINTER
  return static_cast<SimXuDevice*>(control)->Property(property, property_bytes, data, length);
}

}  // namespace

// regs_, mem_ and flash_ are each 0x10000 bytes, so uint16_t addresses always index in range.
SimXuDevice::SimXuDevice(int xu_kind, ULONG node, SimTransmitter* transmitter)
    : kind_(xu_kind),
      node_(node),
      transmitter_(transmitter),
      regs_(0x10000),
      mem_(0x10000),
      flash_(0x10000) {}

// Enables the kind-0 selector families: ex covers 26, 27, 20 and 21; xdata covers 10 and 11; reg
// covers 2 and 3.
void SimXuDevice::SetForms(bool ex, bool xdata, bool reg) {
  std::lock_guard<std::mutex> hold(lock_);
  ex_ = ex;
  xdata_ = xdata;
  reg_ = reg;
}
void SimXuDevice::SetChipType(int chip_type) {
  std::lock_guard<std::mutex> hold(lock_);
  chip_type_ = chip_type;
}
void SimXuDevice::SetCustomPayload(const std::vector<uint8_t>& payload) {
  std::lock_guard<std::mutex> hold(lock_);
  payload_ = payload;
}
// n counts sets from now, with 1 meaning the next one. Count is how many consecutive sets fail
// from the n-th onward.
void SimXuDevice::FailNthSet(int n, int count) {
  std::lock_guard<std::mutex> hold(lock_);
  fail_set_ = n;
  fail_set_count_ = count;
}
void SimXuDevice::FailNthGet(int n, int count) {
  std::lock_guard<std::mutex> hold(lock_);
  fail_get_ = n;
  fail_get_count_ = count;
}
void SimXuDevice::BlockCallsMs(int ms) {
  std::lock_guard<std::mutex> hold(lock_);
  block_ms_ = ms;
}
// Clears the bound and wakes calls waiting in Property, together with any WaitIdle or WaitCalls
// waiters.
void SimXuDevice::ReleaseBlockedCalls() {
  std::lock_guard<std::mutex> hold(lock_);
  block_ms_ = 0;
  idle_.notify_all();
}
void SimXuDevice::ReturnSFalse(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  s_false_ = on;
}
void SimXuDevice::WrongChecksum(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  wrong_checksum_ = on;
}
uint8_t SimXuDevice::Reg(uint16_t a) const {
  std::lock_guard<std::mutex> hold(lock_);
  return regs_[a];
}
// The caller holds lock_. SetRegister then takes the transmitter's own lock, so the device lock is
// always taken first.
void SimXuDevice::WriteRegLocked(uint16_t a, uint8_t v) {
  regs_[a] = v;
  // One device behind both faces: the bridge's registers are the transmitter's too.
  if (transmitter_)
    transmitter_->SetRegister(a, v, 1);
}
// Unlike WriteRegLocked, this does not copy the byte to the transmitter.
void SimXuDevice::SetReg(uint16_t a, uint8_t v) {
  std::lock_guard<std::mutex> hold(lock_);
  regs_[a] = v;
}
uint8_t SimXuDevice::Mem(uint16_t a) const {
  std::lock_guard<std::mutex> hold(lock_);
  return mem_[a];
}
void SimXuDevice::SetMem(uint16_t a, uint8_t v) {
  std::lock_guard<std::mutex> hold(lock_);
  mem_[a] = v;
}
uint8_t SimXuDevice::Flash(uint16_t a) const {
  std::lock_guard<std::mutex> hold(lock_);
  return flash_[a];
}
uint8_t SimXuDevice::LengthSelector() const {
  std::lock_guard<std::mutex> hold(lock_);
  return length_;
}
std::vector<XuCall> SimXuDevice::Calls() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}
void SimXuDevice::ClearCalls() {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.clear();
}
int SimXuDevice::Inside() const {
  std::lock_guard<std::mutex> hold(lock_);
  return inside_;
}

// Relies on Property notifying idle_ as each call leaves.
void SimXuDevice::WaitIdle() {
  std::unique_lock<std::mutex> hold(lock_);
  idle_.wait(hold, [this] { return inside_ == 0; });
}

// n counts the calls logged since the last ClearCalls.
void SimXuDevice::WaitCalls(size_t n) {
  std::unique_lock<std::mutex> hold(lock_);
  idle_.wait(hold, [&] { return calls_.size() >= n; });
}

HRESULT SimXuDevice::Property(const uint8_t* property,
                              ULONG property_bytes,
                              void* data,
                              ULONG length) {
  // The header holds the set GUID at 0, the selector at 16, the flags at 20 and the node at 24.
  if (property_bytes != w32::kKsNodePropertyBytes)
    return kFail;
  GUID property_set;
  ULONG selector, flags, node;
  std::memcpy(&property_set, property, 16);
  std::memcpy(&selector, property + 16, 4);
  std::memcpy(&flags, property + 20, 4);
  std::memcpy(&node, property + 24, 4);
  // Flags that are neither an exact get nor an exact set leave both false, so the call is logged
  // and fails.
  const bool get = flags == w32::kKsFlagTopologyGet;
  const bool set = flags == w32::kKsFlagTopologySet;
  std::unique_lock<std::mutex> hold(lock_);
  // Counted before any blocking, so Inside() and WaitIdle() see calls that are stuck.
  ++inside_;
  if (block_ms_)  // a driver call that hangs until the test lets it go (or its bound ends)
    idle_.wait_for(hold, std::chrono::milliseconds(block_ms_), [this] { return block_ms_ == 0; });
  int guid_kind = GuidKind(property_set);
  XuCall call{get, guid_kind, node, selector, {}};
  uint8_t* p = static_cast<uint8_t*>(data);
  HRESULT hr = kFail;
  // Kind-1 devices also accept kind-1 GUID calls addressed to kVidcmdNode.
  bool node_ok = node == node_ || (kind_ == 1 && guid_kind == 1 && node == kVidcmdNode);
  bool fault = false;
  // Example: countdown 2 with count 2. Call 1 drops the countdown to 1 and passes. Call 2 fails
  // with count 1. Call 3 fails, count reaches 0 and the countdown is cleared. Call 4 passes. With
  // count 0, nothing ever fails.
  auto due = [](int& countdown, int& count) {
    if (countdown > 1) {
      --countdown;
      return false;
    }
    if (countdown == 1 && count > 0) {
      if (--count == 0)
        countdown = 0;
      return true;
    }
    return false;
  };
  // The countdown is consumed before the node and GUID checks, so rejected calls still use it up.
  if (get)
    fault = due(fail_get_, fail_get_count_);
  if (set)
    fault = due(fail_set_, fail_set_count_);
  // Set bytes are logged even when rejected. Get bytes are logged only after a successful get has
  // filled them.
  if (!fault && node_ok && guid_kind >= 0 && (get || set) && p) {
    if (set) {
      call.bytes.assign(p, p + length);
      hr = SetLocked(guid_kind, selector, p, length);
    } else {
      hr = GetLocked(guid_kind, selector, p, length);
      if (hr >= 0)
        call.bytes.assign(p, p + length);
    }
  } else if (set && p) {
    call.bytes.assign(p, p + length);
  }
  // Only full successes become S_FALSE; failures stay as they are.
  if (hr == S_OK && s_false_)
    hr = S_FALSE;
  calls_.push_back(std::move(call));
  --inside_;
  idle_.notify_all();
  return hr;
}

// Builds a big-endian address, so {0x12, 0x34} with s 2 gives 0x1234. With more than two bytes,
// only the low 16 bits are kept.
uint16_t SimXuDevice::SubAddress(const uint8_t* sub, int s) const {
  uint16_t a = 0;
  for (int i = 0; i < s; ++i)
    a = static_cast<uint16_t>((a << 8) | sub[i]);
  return a;
}

HRESULT SimXuDevice::SetLocked(int guid_kind, ULONG selector, const uint8_t* p, ULONG n) {
  // Gets need an exact kind match in GetLocked, so a kind-2 device takes kind-1 sets but fails
  // kind-1 gets.
  if (guid_kind != kind_ && !(guid_kind == 1 && kind_ == 2))  // kind 2 takes kind-1 writes too
    return kFail;
  if (guid_kind == 0)
    return Kind0Set(selector, p, n);
  if (guid_kind == 1) {
    if (selector == 2 && (n == 32 || n == 33))
      return Kind1Sel2Set(p);
    if (selector == 1 && n == 33)
      return Kind1Sel1Set(p);
    return kFail;
  }
  // Kind 2.
  if (selector == 1 && n == 30) {
    std::memcpy(header_, p, 30);
    uint16_t a = header_[10];
    uint8_t len = header_[14];
    if (header_[3] == 0xD1) {
      for (int i = 0; i < len && i < 256; ++i)
        mem_[static_cast<uint16_t>(a + i)] = etron_data_[i];
    } else {
      std::memset(answer_, 0, sizeof(answer_));
      for (int i = 0; i < len; ++i)
        answer_[i] = mem_[static_cast<uint16_t>(a + i)];
    }
    return S_OK;
  }
  // Stages 256 bytes for the next 0xD1 header.
  if (selector == 2 && n == 256) {
    std::memcpy(etron_data_, p, 256);
    return S_OK;
  }
  return kFail;
}

HRESULT SimXuDevice::GetLocked(int guid_kind, ULONG selector, uint8_t* p, ULONG n) {
  if (guid_kind != kind_)
    return kFail;
  if (guid_kind == 0)
    return Kind0Get(selector, p, n);
  if (guid_kind == 1) {
    // Copies answer_ at the requested size, which the preceding sel-1 or sel-2 set filled.
    if ((selector == 1 && n == 33) || (selector == 2 && (n == 32 || n == 33))) {
      std::memcpy(p, answer_, n);
      return S_OK;
    }
    return kFail;
  }
  if (selector == 2 && n == 256) {
    std::memcpy(p, answer_, n);
    return S_OK;
  }
  return kFail;
}

HRESULT SimXuDevice::Kind0Set(ULONG selector, const uint8_t* p, ULONG n) {
  // Legacy selectors need the set length to equal the length selector last set through selector 1.
  auto legacy_ok = [&] { return n == length_; };
  // Cleared before every kind-0 set, so a failed set leaves zeros for the following get.
  std::memset(answer_, 0, sizeof(answer_));
  switch (selector) {
    case 1:
      if (n != 1)
        return kFail;
      length_ = p[0];
      return S_OK;
    case 26:  // XU_XDATA_EX_READ {address, n}
      // The count p[2] is capped at 29 so the data fits after 3 header bytes. For example, {0x80,
      // 0x00, 4} reads registers 0x80..0x83.
      if (!ex_ || n != 32 || p[2] > 29)
        return kFail;
      for (int i = 0; i < p[2]; ++i)
        answer_[i] = regs_[static_cast<uint16_t>(p[0] + 256 * p[1] + i)];
      return S_OK;
    case 27:
      if (!ex_ || n != 32 || p[2] > 29)
        return kFail;
      for (int i = 0; i < p[2]; ++i)
        WriteRegLocked(static_cast<uint16_t>(p[0] + 256 * p[1] + i), p[3 + i]);
      return S_OK;
    case 10:  // XU_XDATA_READ
      if (!xdata_ || !legacy_ok() || n != 3)
        return kFail;
      for (int i = 0; i < p[2]; ++i)
        answer_[i] = regs_[static_cast<uint16_t>(p[0] + 256 * p[1] + i)];
      return S_OK;
    case 11:
      // The length must be 3 header bytes plus the p[2] data bytes.
      if (!xdata_ || !legacy_ok() || n != 3u + p[2])
        return kFail;
      for (int i = 0; i < p[2]; ++i)
        WriteRegLocked(static_cast<uint16_t>(p[0] + 256 * p[1] + i), p[3 + i]);
      return S_OK;
    case 2:  // XU_REG_READ {address low, n}
      if (!reg_ || !legacy_ok() || n != 2)
        return kFail;
      // The address is a single byte, and the uint8_t cast wraps reads within page 0.
      for (int i = 0; i < p[1]; ++i)
        answer_[i] = regs_[static_cast<uint8_t>(p[0] + i)];
      return S_OK;
    case 3:
      if (!reg_ || !legacy_ok() || n != 2u + p[1])
        return kFail;
      for (int i = 0; i < p[1]; ++i)
        WriteRegLocked(static_cast<uint8_t>(p[0] + i), p[2 + i]);
      return S_OK;
    // Example: s 2, sub {0x00, 0x80}, d 4. answer_[0] becomes 4, and answer_[1..4] hold registers
    // 0x80..0x83. The 4 + s < 32 check keeps p[4 + s] inside the buffer.
    case 20: {  // XU_I2C_READ_EX {0, address, option, s, sub, d}
      if (n != 32 || !ex_)
        return kFail;
      int s = p[3];
      if (4 + s >= 32)
        return kFail;
      int d = p[4 + s];
      if (d > 31)
        return kFail;
      uint16_t a = SubAddress(p + 4, s);
      answer_[0] = static_cast<uint8_t>(d);
      for (int i = 0; i < d; ++i)
        answer_[1 + i] = regs_[static_cast<uint16_t>(a + i)];
      return S_OK;
    }
    case 21: {
      if (n != 32 || !ex_)
        return kFail;
      int s = p[3];
      // 5 + s + d ≤ 32 keeps the written data inside the 32-byte set.
      if (4 + s >= 32 || 5 + s + p[4 + s] > 32)
        return kFail;
      int d = p[4 + s];
      uint16_t a = SubAddress(p + 4, s);
      for (int i = 0; i < d; ++i)
        regs_[static_cast<uint16_t>(a + i)] = p[5 + s + i];
      return S_OK;
    }
    case 4:  // legacy I2C read {address, d, 1}
    case 8:  // pass-through read {address, d, flags}
      if (!legacy_ok() || n != 3)
        return kFail;
      // Reads start at i2c_pointer_, left by an earlier write; the address byte is not used.
      for (int i = 0; i < p[1]; ++i)
        answer_[i] = regs_[static_cast<uint16_t>(i2c_pointer_ + i)];
      return S_OK;
    case 5:    // legacy I2C write {address, count, flag, bytes}
    case 9: {  // pass-through write
      if (!legacy_ok() || n < 3)
        return kFail;
      // A bus write of one byte positions the pointer; more bytes are pointer then data.
      int count = static_cast<int>(n) - 3;
      if (count >= 1) {
        i2c_pointer_ = p[3];
        for (int i = 1; i < count; ++i)
          regs_[static_cast<uint16_t>(i2c_pointer_ + i - 1)] = p[3 + i];
      }
      return S_OK;
    }
    case 29: {  // custom read: {status 0, payload}
      // An attached transmitter fails the call when LtCustom returns 0. Otherwise its custom
      // answer, or payload_ when no transmitter is attached, fills answer_[1..31], and answer_[0]
      // stays 0 as the status.
      if (n != 32 || (transmitter_ && transmitter_->LtCustom(p) == 0))
        return kFail;
      const std::vector<uint8_t> payload = transmitter_ ? transmitter_->CustomAnswer() : payload_;
      for (size_t i = 0; i < payload.size() && i < 31; ++i)
        answer_[1 + i] = payload[i];
      return S_OK;
    }
    case 30:
      // A custom write does nothing here beyond asking the transmitter's chip.
      if (n != 32 || (transmitter_ && transmitter_->LtCustom(p) == 0))
        return kFail;
      return S_OK;
    default:
      return kFail;
  }
}

// Accepts only the read selectors, with 32 bytes for the extended and custom forms and up to 64
// for the legacy forms. It copies the answer left by the preceding set.
HRESULT SimXuDevice::Kind0Get(ULONG selector, uint8_t* p, ULONG n) {
  switch (selector) {
    case 26:
    case 20:
    case 29:
      if (n != 32)
        return kFail;
      break;
    case 10:
    case 2:
    case 4:
    case 8:
      if (n > 64)
        return kFail;
      break;
    default:
      return kFail;
  }
  std::memcpy(p, answer_, n);
  return S_OK;
}

// Answers in answer_[1..2]. 0x07 0x07 gives the chip type. 0xE0 reads the register word at
// p[3..4]. 0x05 writes p[1] to the register at p[3..4]. 0xF0 reads the word at p[1..2]. The
// remaining commands depend on chip_type_.
HRESULT SimXuDevice::Kind1Sel2Set(const uint8_t* p) {
  std::memset(answer_, 0, sizeof(answer_));
  auto reg16 = [&](uint16_t a) {
    answer_[1] = regs_[a];
    answer_[2] = regs_[static_cast<uint16_t>(a + 1)];
  };
  auto mem16 = [&](uint16_t a) {
    answer_[1] = mem_[a];
    answer_[2] = mem_[static_cast<uint16_t>(a + 1)];
  };
  if (p[0] == 0x07 && p[1] == 0x07) {
    answer_[1] = static_cast<uint8_t>(chip_type_);
    return S_OK;
  }
  if (p[0] == 0xE0) {
    reg16(static_cast<uint16_t>(p[3] | (p[4] << 8)));
    return S_OK;
  }
  if (p[0] == 0x05) {
    uint16_t a = static_cast<uint16_t>(p[3] | (p[4] << 8));
    regs_[a] = p[1];
    return S_OK;
  }
  if (p[0] == 0xF0) {
    reg16(static_cast<uint16_t>(p[1] | (p[2] << 8)));
    return S_OK;
  }
  // Chip type 1 takes the opcode in p[0] and the address in p[1..2]. Chip type 2 takes the opcode
  // in p[1], the low address byte in p[0] and the high byte in p[2]. For example, type 2 with
  // {0x34, 0x01, 0x12} latches 0x1234 and returns registers 0x1234 and 0x1235.
  switch (chip_type_) {
    case 1:
      switch (p[0]) {
        case 0x04:
          mem16(static_cast<uint16_t>(p[1] | (p[2] << 8)));
          return S_OK;
        case 0x01:
          address_ = static_cast<uint16_t>(p[1] | (p[2] << 8));
          reg16(address_);
          return S_OK;
        case 0x03:
          // Writes go to the address latched by the last 0x01 command.
          regs_[address_] = p[1];
          regs_[static_cast<uint16_t>(address_ + 1)] = p[2];
          return S_OK;
        default:
          return S_OK;  // custom commands the engine takes without effect
      }
    case 2:
      switch (p[1]) {
        case 0x04:
          mem16(static_cast<uint16_t>(p[0] | (p[2] << 8)));
          return S_OK;
        case 0x01:
        case 0x00:
          address_ = static_cast<uint16_t>(p[0] | (p[2] << 8));
          reg16(address_);
          return S_OK;
        case 0x03:
        case 0x02:
          regs_[address_] = p[0];
          regs_[static_cast<uint16_t>(address_ + 1)] = p[2];
          return S_OK;
        default:
          return S_OK;
      }
    default:
      // Other chip types latch a one-byte address from p[1] when p[2] is 0 or 1, and later writes
      // with p[0] 0x01 use it.
      if (p[0] == 0x00 && p[2] <= 1) {
        address_ = p[1];
        reg16(address_);
        if (p[1] == 0 && p[2] == 0)
          mem16(0);  // the chip-type-0 memory read is all zero
      } else if (p[0] == 0x01) {
        regs_[address_] = p[1];
        regs_[static_cast<uint16_t>(address_ + 1)] = p[2];
      }
      return S_OK;
  }
}

// A flash loading sequence. 0x00 sets the address and empties the buffer, 0x01 appends 32 bytes,
// and 0x02 sets the length. 0x03 returns the CRC, 0x10 or 0x20 commits the buffer to flash_, and
// 0x12 or 0x22 reads back up to 32 bytes after a status of 1.
HRESULT SimXuDevice::Kind1Sel1Set(const uint8_t* p) {
  std::memset(answer_, 0, sizeof(answer_));
  uint16_t word = static_cast<uint16_t>(p[1] | (p[2] << 8));
  switch (p[0]) {
    case 0x00:
      address_ = word;
      loaded_.clear();
      return S_OK;
    case 0x01:
      // Appends p[1..32] from the 33-byte set.
      loaded_.insert(loaded_.end(), p + 1, p + 33);
      return S_OK;
    case 0x02:
      length_cmd_ = word;
      return S_OK;
    case 0x03: {
      // The CRC covers the shorter of the length and the loaded bytes; for example, length 100
      // with 64 loaded covers 64.
      uint16_t n = length_cmd_ < loaded_.size() ? length_cmd_ : loaded_.size();
      uint16_t crc = vidcmd_Crc16(loaded_.data(), n);
      // Flipping the low bit makes the checksum mismatch.
      if (wrong_checksum_)
        crc ^= 1;
      answer_[0] = static_cast<uint8_t>(crc & 0xFF);
      answer_[1] = static_cast<uint8_t>(crc >> 8);
      return S_OK;
    }
    case 0x10:
    case 0x20:
      // The flash address wraps at 0xFFFF through the uint16_t cast.
      for (size_t i = 0; i < length_cmd_ && i < loaded_.size(); ++i)
        flash_[static_cast<uint16_t>(address_ + i)] = loaded_[i];
      return S_OK;
    case 0x11:
    case 0x21:
    case 0x5A:
      return S_OK;
    case 0x12:
    case 0x22:
      answer_[0] = 1;
      for (int i = 0; i < length_cmd_ && i < 32; ++i)
        answer_[1 + i] = flash_[static_cast<uint16_t>(address_ + i)];
      return S_OK;
    case 0x24:
      // Each guard succeeds only with its exact word.
      return word == kVidcmdGuard24 ? S_OK : kFail;
    case 0x25:
      return word == kVidcmdGuard25 ? S_OK : kFail;
    case 0xF8:
      return word == kVidcmdGuardF8 ? S_OK : kFail;
    case 0xF0:
      address_ = word;
      return S_OK;
    case 0xF1:
      regs_[address_] = p[1];
      return S_OK;
    case 0xF2:
      answer_[0] = regs_[word];
      return S_OK;
    case 0xF3:
      for (int i = 0; i < 32; ++i)
        answer_[i] = flash_[static_cast<uint16_t>(word + i)];
      return S_OK;
    default:
      return kFail;
  }
}

// Copies the current seam table, points its KsProperty at Dispatch and installs the copy. The
// destructor reinstalls the table that was current at construction.
XuSeamScope::XuSeamScope() : table_(w32::DShowSeam().Current()) {
  table_.KsProperty = &Dispatch;
  old_ = w32::DShowSeam().Install(&table_);
}

XuSeamScope::~XuSeamScope() {
  w32::DShowSeam().Install(old_);
}

}  // namespace sim
