/*
 * Installs a simulated HID call table for as long as a SimHid lives; the free functions reach the
 * live instance through g_active. The destructor restores the previous instance and table, so
 * instances nest. Handles, events and preparsed data are heap objects carrying an interface index,
 * counted while alive so tests can spot leaks. Feature reports carry a bridge protocol. Setting
 * report 0x87 or 0x97 stores a command; setting report 0x93 after a 0x87 write command pushes a
 * register value into the transmitter. Getting 0x93 answers from a canned answer or from the
 * transmitter's state. The lock is dropped around every transmitter call.
 */
#include "tests/support/update-tool/SimHid.h"

#include <atomic>
#include <cstring>

namespace sim {
namespace {

std::atomic<SimHid*> g_active{nullptr};
// Only its address is used, as the one device-information-set handle.
int g_class_set;

struct SimHandle {
  size_t interface;
  bool event;
};

struct SimPreparsed {
  size_t interface;
};

SimHid& Active() {
  return *g_active.load();
}

const SimHidInterface* InterfaceOf(void* preparsed) {
  return Active().Interface(static_cast<SimPreparsed*>(preparsed)->interface);
}

void GetHidGuid(GUID* guid) {
  w32::PortableHid().GetHidGuid(guid);
}
HANDLE GetClassDevs(const GUID*, DWORD flags) {
  // Only the flags value 0x12 yields the set.
  return Active().ClassSetFails() || flags != 0x12 ? nullptr : &g_class_set;
}
BOOL EnumInterface(HANDLE set, const GUID*, DWORD index) {
  return set == &g_class_set && index < Active().Interfaces();
}
BOOL InterfacePath(HANDLE set,
                   const GUID*,
                   DWORD index,
                   char* path,
                   DWORD capacity,
                   DWORD* required) {
  const SimHidInterface* i = set == &g_class_set ? Active().Interface(index) : nullptr;
  if (!i)
    return FALSE;
  // `required` is filled even when the buffer is missing or short, so callers can size the buffer
  // and call again.
  DWORD need = static_cast<DWORD>(i->path.size() + 1);
  if (required)
    *required = need;
  if (!path || capacity < need)
    return FALSE;
  memcpy(path, i->path.c_str(), need);
  return TRUE;
}
BOOL DestroyClassDevs(HANDLE set) {
  return set == &g_class_set;
}
HANDLE Open(const char* path, DWORD, DWORD, DWORD flags) {
  return Active().Open(path, flags);
}
BOOL Close(HANDLE h) {
  return Active().Close(h);
}
BOOL GetPreparsedData(HANDLE h, void** preparsed) {
  return Active().Preparsed(h, preparsed);
}
BOOL FreePreparsedData(void* preparsed) {
  return Active().FreePreparsed(preparsed);
}
BOOL GetAttributes(HANDLE, w32::HidAttributes* a) {
  a->size = 12;
  a->vendor_id = 0x1234;
  a->product_id = 0xABCD;
  a->version = 0x0100;
  return TRUE;
}
BOOL GetCaps(void* preparsed, w32::HidCaps* caps) {
  const SimHidInterface* i = InterfaceOf(preparsed);
  *caps = w32::HidCaps();
  // 41 bytes: the report id plus the 40 answer bytes Exchange fills.
  caps->report_bytes[w32::kHidFeature] = 41;
  caps->value_caps[w32::kHidFeature] = static_cast<uint16_t>(i->feature_ids.size());
  return TRUE;
}
BOOL GetButtonCaps(int, w32::HidCapability*, uint16_t* count, void*) {
  *count = 0;
  return TRUE;
}
BOOL GetValueCaps(int kind, w32::HidCapability* caps, uint16_t* count, void* preparsed) {
  const SimHidInterface* i = InterfaceOf(preparsed);
  if (kind != w32::kHidFeature) {
    *count = 0;
    return TRUE;
  }
  uint16_t n = 0;
  // Bounded by the caller's capacity in *count; usages are numbered from 1 in feature-id order.
  for (; n < *count && n < i->feature_ids.size(); ++n) {
    caps[n] = w32::HidCapability();
    caps[n].report_id = i->feature_ids[n];
    caps[n].usage_page = 0xFF00;
    caps[n].usage_min = caps[n].usage_max = n + 1;
  }
  *count = n;
  return TRUE;
}
ULONG MaxUsageListLength(int, uint16_t, void*) {
  return 0;
}
BOOL SetFeature(HANDLE h, uint8_t* buffer, ULONG length) {
  return Active().Exchange(h, true, buffer, length);
}
BOOL GetFeature(HANDLE h, uint8_t* buffer, ULONG length) {
  return Active().Exchange(h, false, buffer, length);
}
BOOL NoReport(HANDLE, uint8_t*, ULONG) {
  return FALSE;
}
HANDLE NewEvent(const char*, BOOL, BOOL) {
  return Active().NewEvent();
}
BOOL ClearEvent(HANDLE) {
  return TRUE;
}
BOOL ReadOverlapped(HANDLE, HANDLE, uint8_t*, DWORD) {
  return FALSE;
}

const w32::HidCalls kSimCalls = {
    GetHidGuid,    GetClassDevs,  EnumInterface,    InterfacePath,      DestroyClassDevs,
    Open,          Close,         GetPreparsedData, FreePreparsedData,  GetAttributes,
    GetCaps,       GetButtonCaps, GetValueCaps,     MaxUsageListLength, SetFeature,
    GetFeature,    NoReport,      NoReport,         NewEvent,           ClearEvent,
    ReadOverlapped};

void PutLe32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

SimHid::SimHid(SimTransmitter* transmitter) : transmitter_(transmitter) {
  // The previous instance is kept so the destructor can restore it.
  previous_ = g_active.exchange(this);
  replaced_ = w32::HidSeam().Install(&kSimCalls);
}

SimHid::~SimHid() {
  w32::HidSeam().Install(replaced_);
  g_active.store(previous_);
}

SimHid* SimHid::Active() {
  return g_active.load();
}

SimHidInterface SimHid::Bridge(const std::string& path, bool extended) {
  SimHidInterface i;
  i.path = path;
  i.feature_ids = {0x87, 0x93, 0x97};
  i.extended = extended;
  return i;
}

void SimHid::Add(const SimHidInterface& interface) {
  std::lock_guard<std::mutex> hold(lock_);
  interfaces_.push_back(interface);
}

void SimHid::FailClassSet(bool fail) {
  std::lock_guard<std::mutex> hold(lock_);
  class_set_fails_ = fail;
}

void SimHid::FailNthExchange(int n) {
  std::lock_guard<std::mutex> hold(lock_);
  fail_at_ = n;
}

void SimHid::SetNextAnswer(const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> hold(lock_);
  next_answer_ = data;
  // Always 40 bytes, so even empty data arms a one-shot all-zero answer; SetEveryAnswer with empty
  // data instead turns the standing answer off.
  next_answer_.resize(40);
}

void SimHid::SetEveryAnswer(const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> hold(lock_);
  every_answer_ = data;
  if (!every_answer_.empty())
    every_answer_.resize(40);
}

std::vector<HidExchange> SimHid::Exchanges() const {
  std::lock_guard<std::mutex> hold(lock_);
  return exchanges_;
}

void SimHid::ClearExchanges() {
  std::lock_guard<std::mutex> hold(lock_);
  exchanges_.clear();
}

int SimHid::HandlesOpen() const {
  std::lock_guard<std::mutex> hold(lock_);
  return handles_;
}

int SimHid::EventsOpen() const {
  std::lock_guard<std::mutex> hold(lock_);
  return events_;
}

int SimHid::PreparsedAlive() const {
  std::lock_guard<std::mutex> hold(lock_);
  return preparsed_;
}

std::vector<std::string> SimHid::OpenedPaths() const {
  std::lock_guard<std::mutex> hold(lock_);
  return opened_;
}

std::vector<DWORD> SimHid::OpenedFlags() const {
  std::lock_guard<std::mutex> hold(lock_);
  return opened_flags_;
}

const SimHidInterface* SimHid::Interface(size_t index) const {
  std::lock_guard<std::mutex> hold(lock_);
  return index < interfaces_.size() ? &interfaces_[index] : nullptr;
}

size_t SimHid::Interfaces() const {
  std::lock_guard<std::mutex> hold(lock_);
  return interfaces_.size();
}

bool SimHid::ClassSetFails() const {
  std::lock_guard<std::mutex> hold(lock_);
  return class_set_fails_;
}

HANDLE SimHid::Open(const char* path, DWORD flags) {
  std::lock_guard<std::mutex> hold(lock_);
  opened_.push_back(path);
  opened_flags_.push_back(flags);
  for (size_t i = 0; i < interfaces_.size(); ++i) {
    // Every attempt is logged above, even one that fails; the interface's `opens` flag decides
    // success.
    if (interfaces_[i].path == path && interfaces_[i].opens) {
      ++handles_;
      return new SimHandle{i, false};
    }
  }
  return nullptr;
}

HANDLE SimHid::NewEvent() {
  std::lock_guard<std::mutex> hold(lock_);
  ++events_;
  return new SimHandle{0, true};
}

BOOL SimHid::Close(HANDLE handle) {
  auto* h = static_cast<SimHandle*>(handle);
  std::lock_guard<std::mutex> hold(lock_);
  // Events and device handles share the handle type but have separate counters.
  --(h->event ? events_ : handles_);
  delete h;
  return TRUE;
}

BOOL SimHid::Preparsed(HANDLE handle, void** preparsed) {
  auto* h = static_cast<SimHandle*>(handle);
  std::lock_guard<std::mutex> hold(lock_);
  // An interface without `describes` fails here, before anything is allocated or counted.
  if (!interfaces_[h->interface].describes)
    return FALSE;
  ++preparsed_;
  *preparsed = new SimPreparsed{h->interface};
  return TRUE;
}

BOOL SimHid::FreePreparsed(void* preparsed) {
  std::lock_guard<std::mutex> hold(lock_);
  --preparsed_;
  delete static_cast<SimPreparsed*>(preparsed);
  return TRUE;
}

BOOL SimHid::Exchange(HANDLE handle, bool set, uint8_t* buffer, ULONG length) {
  auto* h = static_cast<SimHandle*>(handle);
  std::unique_lock<std::mutex> hold(lock_);
  // Logged before the failure countdown, so the failed exchange still appears in Exchanges().
  exchanges_.push_back({set, std::vector<uint8_t>(buffer, buffer + length)});
  if (fail_at_ > 0 && --fail_at_ == 0)
    return FALSE;
  const SimHidInterface& device = interfaces_[h->interface];
  uint8_t id = buffer[0];
  if (set) {
    // Report 0x97 works only on an extended interface.
    if (id == 0x97 && !device.extended)
      return FALSE;
    if (id == 0x87 || id == 0x97) {
      command_.assign(buffer, buffer + length);
      // A custom command reaches the chip behind the bridge when it is set.
      if (id == 0x97 && length >= 34 && (buffer[1] == 0x1D || buffer[1] == 0x1E)) {
        std::vector<uint8_t> request(buffer + 2, buffer + 34);
        hold.unlock();
        return transmitter_->LtCustom(request.data()) != 0;
      }
      return TRUE;
    }
    // A 0x93 set counts only after a 0x87 command; any other set is accepted and ignored.
    if (id != 0x93 || command_.size() < 2 || command_[0] != 0x87)
      return TRUE;
    // Data after a register or data write command.
    const uint8_t* d = buffer + 1;
    uint8_t code = command_[1];
    uint16_t address = 0;
    int at = 0;
    // Codes 0x01 and 0x05 take a one-byte address, 0x09 a two-byte little-endian one. For example
    // code 0x09 with data 0x34 0x12 0x02 0xAA 0xBB writes 0xBBAA, length 2, to register 0x1234.
    if (code == 0x01 || code == 0x05) {
      address = d[0];
      at = 1;
    } else if (code == 0x09) {
      address = d[0] | d[1] << 8;
      at = 2;
    } else {
      return TRUE;
    }
    // At most 4 value bytes are taken, little-endian.
    uint8_t len = d[at] > 4 ? 4 : d[at];
    uint32_t value = 0;
    for (int i = 0; i < len; ++i)
      value |= static_cast<uint32_t>(d[at + 1 + i]) << (8 * i);
    hold.unlock();
    transmitter_->SetRegister(address, value, len);
    return TRUE;
  }
  // Gets succeed only for report 0x93 with room for at least one data byte.
  if (id != 0x93 || length < 2)
    return FALSE;
  uint8_t answer[40] = {};
  // A one-shot answer wins over the standing one and is used up here.
  if (!next_answer_.empty() || !every_answer_.empty()) {
    const std::vector<uint8_t>& a = next_answer_.empty() ? every_answer_ : next_answer_;
    memcpy(answer, a.data(), 40);
    next_answer_.clear();
  } else if (command_.size() >= 2) {
    // Copied before unlocking, since a concurrent set may replace command_.
    std::vector<uint8_t> command = command_;
    hold.unlock();
    const uint8_t* c = command.data() + 1;
    std::vector<uint8_t> i2c = transmitter_->I2cAnswer();
    i2c.resize(40);
    if (command[0] == 0x87) {
      // Read codes 0x00 and 0x04 take a one-byte register, 0x08 a two-byte little-endian one;
      // 0x02, 0x06 and 0x0A return the transmitter's I2C answer.
      switch (c[0]) {
        case 0x00:
        case 0x04:
          PutLe32(answer, transmitter_->Register(c[1], 4));
          break;
        case 0x08:
          PutLe32(answer, transmitter_->Register(c[1] | c[2] << 8, 4));
          break;
        case 0x02:
        case 0x06:
        case 0x0A:
          memcpy(answer, i2c.data(), 40);
          break;
        default:
          break;
      }
    } else if (c[0] == 0x0C) {
      // The write length at c[4] is capped at 34 and the read count after the write bytes at 38.
      // For example c[4] = 2 and c[7] = 5 answer 5 followed by the first five I2C bytes.
      uint8_t wlen = c[4] > 34 ? 34 : c[4];
      uint8_t count = c[5 + wlen] > 38 ? 38 : c[5 + wlen];
      answer[0] = count;
      memcpy(answer + 1, i2c.data(), count);
    } else if (c[0] == 0x1D) {
      std::vector<uint8_t> custom = transmitter_->CustomAnswer();
      custom.resize(32);
      memcpy(answer, custom.data(), 32);
    }
    // Retaken so the copy below runs under the lock on both paths.
    hold.lock();
  }
  // Windows hands the report back with its id in byte 0.
  memset(buffer + 1, 0, length - 1);
  memcpy(buffer + 1, answer, length - 1 < 40 ? length - 1 : 40);
  return TRUE;
}

}  // namespace sim
