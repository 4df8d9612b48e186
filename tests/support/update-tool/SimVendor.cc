/*
 * Answers vendor ("SYS") and BDA property calls from a 64 KiB register file, and forwards I2C and
 * pass-through transfers to the test's `i2c` and `pass` callbacks. Handle reads the property set
 * GUID, id and flags at offsets 0, 16 and 20. It logs the call before checking for dead devices,
 * then dispatches on the id. Register data calls use the address latched by the previous address
 * call. Transfer calls take the device, write length and read length from offsets 24, 28 and 32,
 * with the payload from 36. A read request stores its answer in i2c_answer_ or pass_answer_, and
 * the matching result get copies it out later.
 */
#include "tests/support/update-tool/SimVendor.h"

#include <algorithm>
#include <cstring>

#include "update-tool/device-library/VendorVideo.h"
#include "windows/win32/Win32DShow.h"

namespace sim {

namespace {
// The top byte is widened to uint32_t before the shift so that bit 31 never lands in a signed int.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

// Zero-filled and 0x10000 long, so every uint16_t address indexes in range.
SimVendor::SimVendor() : registers_(0x10000, 0) {}

void SimVendor::SetRegister(uint16_t address, uint8_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  registers_[address] = value;
}

uint8_t SimVendor::Register(uint16_t address) const {
  std::lock_guard<std::mutex> hold(lock_);
  return registers_[address];
}

void SimVendor::SetDead(int device) {
  std::lock_guard<std::mutex> hold(lock_);
  dead_.push_back(device);
}

std::vector<SimVendor::Logged> SimVendor::Log() const {
  std::lock_guard<std::mutex> hold(lock_);
  return log_;
}

void SimVendor::ClearLog() {
  std::lock_guard<std::mutex> hold(lock_);
  log_.clear();
}

HRESULT SimVendor::Handle(int device, uint8_t* b, ULONG bytes) {
  std::unique_lock<std::mutex> hold(lock_);
  GUID set;
  memcpy(&set, b, 16);
  bool bda = w32::SameGuid(set, kVnBdaPropertySet);
  uint32_t id = Le32(b + 16);
  uint32_t flags = Le32(b + 20);
  // Logging comes before the dead-device check, so calls to dead devices still appear in Log().
  log_.push_back({bda, id, flags, std::vector<uint8_t>(b, b + bytes)});
  if (std::find(dead_.begin(), dead_.end(), device) != dead_.end())
    return E_FAIL;
  bool get = flags == kVnKsGet;
  if (id == kVnPropRegAddress || id == kVnPropRegData) {
    if (bytes != kVnRegPropertyBytes)
      return E_FAIL;
    if (id == kVnPropRegAddress) {
      address_ = Le32(b + 24);
      return S_OK;
    }
    // SYS: address low byte * 256 + size code; BDA word form: address * 256 + length.
    uint16_t address = uint16_t(address_ >> 8);
    // The value is register address times 256 plus a length, capped at 4 to fit the 32-bit field.
    // For example, 0x123402 reads or writes the two bytes at 0x1234 and 0x1235.
    int length = std::min<int>(address_ & 0xFF, 4);
    if (get) {
      uint32_t v = 0;
      for (int i = 0; i < length; ++i)
        v |= uint32_t(registers_[uint16_t(address + i)]) << (8 * i);
      PutLe32(b + 24, v);
    } else {
      uint32_t v = Le32(b + 24);
      for (int i = 0; i < length; ++i)
        registers_[uint16_t(address + i)] = uint8_t(v >> (8 * i));
    }
    return S_OK;
  }
  if (bytes != kVnTransferPropertyBytes)
    return E_FAIL;
  uint32_t dev = Le32(b + 24);
  uint32_t first = Le32(b + 28);
  uint32_t second = Le32(b + 32);
  uint8_t* payload = b + 36;
  // Lengths beyond the payload capacity are rejected before anything is copied.
  if (first > kVnTransferPayloadBytes || second > kVnTransferPayloadBytes)
    return E_FAIL;
  // Clips both lengths to 64 for the VnI2cTransfer. It copies the handler under the lock and
  // releases the lock while the handler runs. A missing handler counts as a failed transfer.
  auto i2c_call = [&](bool read, const uint8_t* write, uint32_t wl, const uint8_t* data,
                      uint32_t dl, std::vector<uint8_t>* out) -> HRESULT {
    VnI2cTransfer t = {};
    t.slave = uint16_t(dev);
    memcpy(t.write, write, std::min<uint32_t>(wl, 64));
    t.write_length = uint8_t(std::min<uint32_t>(wl, 64));
    t.read_length = uint8_t(std::min<uint32_t>(dl, 64));
    if (data)
      memcpy(t.read, data, t.read_length);
    auto handler = i2c;
    hold.unlock();
    int ok = handler ? handler(&t, read) : 0;
    hold.lock();
    if (out)
      out->assign(t.read, t.read + t.read_length);
    return ok ? S_OK : E_FAIL;
  };
  if (bda && id == kVnPropBdaI2c) {
    // Addresses here are uint8_t, so the page wraps within registers 0x00..0xFF. A set such as
    // first 3 with payload {0x10, a, b} writes a to 0x10 and b to 0x11.
    if (dev == 0xFF) {  // the register page: payload byte 0 is the address low byte
      uint8_t address = payload[0];
      if (get) {
        for (uint32_t i = 0; i < second; ++i)
          payload[i] = registers_[uint8_t(address + i)];
      } else {
        for (uint32_t i = 1; i < first; ++i)
          registers_[uint8_t(address + i - 1)] = payload[i];
      }
      return S_OK;
    }
    if (get) {
      std::vector<uint8_t> out;
      HRESULT hr = i2c_call(true, payload, first, nullptr, second, &out);
      // The payload is cleared first, so bytes past the device's answer read back as zero.
      memset(payload, 0, kVnTransferPayloadBytes);
      memcpy(payload, out.data(), out.size());
      return hr;
    }
    // A write: the sub-address is the first 2 bytes by the EEPROM's convention.
    uint32_t sub = std::min<uint32_t>(first, 2);
    // For example, first 5 gives a 2-byte sub-address followed by 3 data bytes.
    return i2c_call(false, payload, sub, payload + sub, first - sub, nullptr);
  }
  if (bda)
    return E_FAIL;
  switch (id) {
    case kVnPropI2cReadRequest:
      // The answer is kept in i2c_answer_ for the following 0x102A get.
      return i2c_call(true, payload, first, nullptr, second, &i2c_answer_);
    case kVnPropI2cReadResult:
      if (get) {
        // Returns whatever the last read request left, which is empty if none ran.
        memcpy(payload, i2c_answer_.data(), i2c_answer_.size());
        return S_OK;
      } else {
        uint32_t sub = std::min<uint32_t>(first, 2);
        return i2c_call(false, payload, sub, payload + sub, first - sub, nullptr);
      }
    case kVnPropPassReadRequest:
    case kVnPropPassReadResult: {
      if (id == kVnPropPassReadResult && get) {
        memcpy(payload, pass_answer_.data(), pass_answer_.size());
        return S_OK;
      }
      // At least the mode byte must be present.
      if (first < 1)
        return E_FAIL;
      VnPassThruRecord p = {};
      p.mode = payload[0];
      p.target = dev;
      bool read = id == kVnPropPassReadRequest;
      // A read's payload is the command; a write's is command and data as one part.
      p.write_length = uint8_t(std::min<uint32_t>(first - 1, 64));
      memcpy(p.write, payload + 1, p.write_length);
      p.read_length = read ? uint8_t(std::min<uint32_t>(second, 64)) : 0;
      auto handler = pass;
      hold.unlock();
      int ok = handler ? handler(&p, read) : 0;
      hold.lock();
      // Only reads replace pass_answer_; a write leaves the previous answer in place.
      if (read)
        pass_answer_.assign(p.read, p.read + p.read_length);
      return ok ? S_OK : E_FAIL;
    }
    default:
      return E_FAIL;
  }
}

}  // namespace sim
