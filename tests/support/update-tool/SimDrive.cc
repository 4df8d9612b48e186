/*
 * Simulates the drives the update tool sees through the storage seam. Fixed and removable letters
 * come from the config, plus an update drive that appears once the transmitter's mode-switch
 * register reads 1 and the configured delay has passed on simulated time. Pass-through requests to
 * the update drive are checked byte by byte against one layout. They are then served as sector
 * reads and writes, or as vendor commands that fill two images, report a chip id, or carry I2C
 * traffic to the transmitter's Lt7911d or to a simulated MCU with its own flash. One lock guards
 * the state, the last error is kept per thread, and counters and logs let tests check what was
 * sent.
 */
#include "tests/support/update-tool/SimDrive.h"

#include <cstring>

#include "tests/support/update-tool/SimLt7911d.h"
#include "tests/support/update-tool/SimTransmitter.h"

namespace sim {
namespace {

SimDrive* g_active = nullptr;
// Per thread, so each caller's SLastError reports its own last failure.
thread_local DWORD t_last_error = 0;

// The MCU flash window starts at kFlashBase and spans kFlashSize bytes; McuFlash and I2cLocked
// take addresses relative to it.
constexpr uint32_t kFlashBase = 0x1000;
constexpr DWORD kErrorDeviceNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED
constexpr uint32_t kFlashSize = 0x10000;

uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
// Big-endian, as the CDB's address, offset and length fields are read.
uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

DWORD SDriveStrings(DWORD capacity, char* buffer) {
  return g_active->DriveStrings(capacity, buffer);
}
unsigned SDriveType(const char* root) {
  return g_active->DriveType(root);
}
HANDLE SOpen(const char* path, DWORD, DWORD, DWORD) {
  return g_active->Open(path);
}
// The returned byte count is zeroed and never set later.
BOOL SIoctl(HANDLE h, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* ret) {
  if (ret)
    *ret = 0;
  return g_active->Ioctl(h, code, in, in_size, out, out_size);
}
DWORD SLastError() {
  return t_last_error;
}
BOOL SClose(HANDLE h) {
  return g_active->Close(h);
}

const w32::StorageCalls kStorage = {SDriveStrings, SDriveType, SOpen, SIoctl, SLastError, SClose};

// Records `error` for this thread's SLastError and gives FALSE, so failing paths can return it
// directly.
BOOL Fail(DWORD error) {
  t_last_error = error;
  return FALSE;
}

}  // namespace

// A config with start_in_update_mode begins switched, with switched_at_ 0. The callback given to
// time_.OnSleep reports the time to on_sleep_ and then checks for the switch, so the update drive
// can appear while the tool sleeps.
SimDrive::SimDrive(const Config& config, SimTransmitter* transmitter)
    : config_(config), transmitter_(transmitter), time_(0), mcu_flash_(kFlashSize, 0) {
  g_active = this;
  switched_ = config.start_in_update_mode;
  old_storage_ = w32::StorageSeam().Install(&kStorage);
  time_.OnSleep([this](DWORD) {
    if (on_sleep_)
      on_sleep_(Now());
    SeeSwitch();
  });
}

// The callback is cleared before the global goes, since it captures this object.
SimDrive::~SimDrive() {
  w32::StorageSeam().Install(old_storage_);
  time_.OnSleep(nullptr);
  g_active = nullptr;
}

SimDrive* SimDrive::Active() {
  return g_active;
}

void SimDrive::OnSwitch(std::function<void()> callback) {
  on_switch_ = std::move(callback);
}

void SimDrive::OnSleep(std::function<void(uint64_t)> callback) {
  on_sleep_ = std::move(callback);
}

void SimDrive::FailNthRequest(int n) {
  std::lock_guard<std::mutex> hold(lock_);
  fail_at_ = n;
}
void SimDrive::Unplug(bool unplugged) {
  std::lock_guard<std::mutex> hold(lock_);
  unplugged_ = unplugged;
}
// Bumping the generation makes handles already open on the update letter fail with
// ERROR_DEVICE_NOT_CONNECTED. Clearing the register keeps SeeSwitch from switching straight back.
void SimDrive::BackToNormalMode() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    switched_ = false;
    ++generation_;
  }
  if (transmitter_)
    transmitter_->SetRegister(kRegModeSwitch, 0);
}
// One corrupted offset per image; a later call replaces it.
void SimDrive::CorruptReadBack(uint8_t sub, uint32_t offset) {
  std::lock_guard<std::mutex> hold(lock_);
  corrupt_[sub] = offset;
}
void SimDrive::Capture(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  capture_ = on;
}
uint64_t SimDrive::Now() const {
  return time_.Millis();
}
std::vector<std::string> SimDrive::Lba0Log() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lba0_;
}
std::vector<std::vector<uint8_t>> SimDrive::Captured() const {
  std::lock_guard<std::mutex> hold(lock_);
  return captured_;
}
// Sub 0x11 selects the second image; any other value selects the first.
std::vector<uint8_t> SimDrive::Image(uint8_t sub) const {
  std::lock_guard<std::mutex> hold(lock_);
  return images_[sub == 0x11 ? 1 : 0];
}
int SimDrive::FinishCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return finish_;
}
int SimDrive::Requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}
int SimDrive::OpenHandles() const {
  std::lock_guard<std::mutex> hold(lock_);
  return open_;
}
std::vector<std::vector<uint8_t>> SimDrive::StickCommands() const {
  std::lock_guard<std::mutex> hold(lock_);
  return stick_commands_;
}
std::vector<std::vector<uint8_t>> SimDrive::McuCommands() const {
  std::lock_guard<std::mutex> hold(lock_);
  return mcu_commands_;
}
std::vector<uint8_t> SimDrive::McuFlash(uint32_t address, uint32_t size) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto begin = mcu_flash_.begin() + (address - kFlashBase);
  return std::vector<uint8_t>(begin, begin + size);
}
int SimDrive::McuBootRequests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return mcu_boot_requests_;
}

// Caller holds lock_. Example: switched_at_ 200 and appear_delay_ms 500 make the drive present
// from time 700 on.
bool SimDrive::UpdatePresentLocked() const {
  return switched_ && !config_.never_appears && Now() >= switched_at_ + config_.appear_delay_ms;
}

// The switch is latched once, under the lock, and on_switch_ runs after the lock is released.
void SimDrive::SeeSwitch() {
  if (!transmitter_)
    return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (switched_ || transmitter_->Register(kRegModeSwitch) != 1)
      return;
    switched_ = true;
    switched_at_ = Now();
  }
  if (on_switch_)
    on_switch_();
}

// The milliseconds are scaled by 1000 for the simulated time's Sleep.
void SimDrive::Sleep(DWORD ms) {
  time_.time()->Sleep(static_cast<int64_t>(ms) * 1000);
}

// Lists roots as "X:\" each with a NUL: fixed, then sticks, then the update letter when present.
// If the list and a final NUL do not fit, nothing is written and the needed size is returned.
// Example: two letters take 8 characters and need capacity 9; on success the result excludes the
// final NUL.
DWORD SimDrive::DriveStrings(DWORD capacity, char* buffer) {
  std::vector<char> letters;
  {
    std::lock_guard<std::mutex> hold(lock_);
    letters = config_.fixed;
    letters.insert(letters.end(), config_.sticks.begin(), config_.sticks.end());
    if (UpdatePresentLocked())
      letters.push_back(config_.update_letter);
  }
  std::string list;
  for (char c : letters) {
    list += c;
    list += ":\\";
    list += '\0';
  }
  if (list.size() + 1 > capacity)
    return DWORD(list.size() + 1);
  memcpy(buffer, list.data(), list.size());
  buffer[list.size()] = '\0';
  return DWORD(list.size());
}

// The update letter is removable only while UpdatePresentLocked holds; otherwise it, like any
// unknown letter, gives DRIVE_NO_ROOT_DIR.
unsigned SimDrive::DriveType(const char* root) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!root || strlen(root) < 2 || root[1] != ':')
    return DRIVE_NO_ROOT_DIR;
  char c = root[0];
  for (char f : config_.fixed)
    if (f == c)
      return DRIVE_FIXED;
  for (char s : config_.sticks)
    if (s == c)
      return DRIVE_REMOVABLE;
  if (c == config_.update_letter && UpdatePresentLocked())
    return DRIVE_REMOVABLE;
  return DRIVE_NO_ROOT_DIR;
}

HANDLE SimDrive::Open(const char* path) {
  std::lock_guard<std::mutex> hold(lock_);
  // "\\.\X:" only.
  if (!path || strlen(path) != 6 || strncmp(path, "\\\\.\\", 4) != 0 || path[5] != ':') {
    t_last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  // The update letter counts only while present; fixed and stick letters always open. The handle
  // keeps the current generation for Ioctl's staleness check.
  char c = path[4];
  bool known = c == config_.update_letter ? UpdatePresentLocked() : false;
  for (char s : config_.sticks)
    known = known || s == c;
  for (char f : config_.fixed)
    known = known || f == c;
  if (!known) {
    t_last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  ++open_;
  return new Handle{c, generation_};
}

BOOL SimDrive::Close(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE)
    return Fail(6);  // ERROR_INVALID_HANDLE
  std::lock_guard<std::mutex> hold(lock_);
  --open_;
  delete static_cast<Handle*>(h);
  return TRUE;
}

// The request is counted and captured before any failure, so injected and rejected requests show
// in both. FailNthRequest(3) makes the third request fail with ERROR_IO_DEVICE. Then come
// unplugging and stale update-drive handles, then the buffer rules: one SCSI pass-through buffer
// for both in and out, with at least a 92-byte header.
BOOL SimDrive::Ioctl(HANDLE h, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size) {
  if (!h || h == INVALID_HANDLE_VALUE)
    return Fail(6);
  const Handle* handle = static_cast<Handle*>(h);
  const char letter = handle->letter;
  std::lock_guard<std::mutex> hold(lock_);
  ++requests_;
  if (capture_ && in && in_size)
    captured_.emplace_back(static_cast<uint8_t*>(in), static_cast<uint8_t*>(in) + in_size);
  if (fail_at_ > 0 && --fail_at_ == 0)
    return Fail(ERROR_IO_DEVICE);
  if (unplugged_ || (letter == config_.update_letter && handle->generation != generation_))
    return Fail(kErrorDeviceNotConnected);
  if (code != w32::kIoctlScsiPassThrough || !in || in != out || in_size != out_size)
    return Fail(ERROR_INVALID_PARAMETER);
  uint8_t* r = static_cast<uint8_t*>(in);
  if (in_size < 92)
    return Fail(ERROR_INVALID_PARAMETER);
  // A stick only logs its 16 CDB bytes at offset 36; fixed and stick drives both reject the
  // command.
  if (letter != config_.update_letter) {
    bool stick = false;
    for (char s : config_.sticks)
      stick = stick || s == letter;
    if (stick)
      stick_commands_.emplace_back(r + 36, r + 36 + 16);
    return Fail(ERROR_INVALID_PARAMETER);  // not a device that knows these commands
  }
  return UpdateRequestLocked(r, in_size);
}

// The header must match the one accepted layout exactly: length 56, sense length 32, data-in flag
// from the opcode, data at 92, sense at 60. The timeout must be 1 for reads and vendor reads, 5
// for writes, and 3 or 5 for vendor writes up to or over 4096 bytes. Sector commands take a
// 12-byte CDB and 512 bytes, vendor ones a 16-byte CDB and up to 65536 bytes, and CDB bytes past
// its length must be zero.
BOOL SimDrive::UpdateRequestLocked(uint8_t* r, size_t total) {
  const uint8_t cdb_length = r[6];
  const uint8_t* cdb = r + 36;
  const uint8_t op = cdb[0];
  const bool sector = op == 0x28 || op == 0x2A;
  const bool vendor = op == 0xEE || op == 0xEF;
  bool in = op == 0x28 || op == 0xEE;
  uint32_t length = Le32(r + 12);
  uint32_t timeout = Le32(r + 16);
  uint32_t want_timeout = op == 0x28 ? 1 : op == 0x2A ? 5 : op == 0xEE ? 1 : length <= 4096 ? 3 : 5;
  bool ok = (sector || vendor) && (r[0] | r[1] << 8) == 56 && r[2] == 0 && r[3] == 0 && r[4] == 1 &&
            r[5] == 0 && r[7] == 32 && r[8] == (in ? 1 : 0) && Le32(r + 24) == 92 &&
            Le32(r + 28) == 0 && Le32(r + 32) == 60 && timeout == want_timeout &&
            (sector ? cdb_length == 12 && total == 608 && length == 512
                    : cdb_length == 16 && total == 65632 && length <= 65536);
  for (int i = cdb_length; ok && i < 16; ++i)
    ok = cdb[i] == 0;
  if (!ok)
    return Fail(ERROR_INVALID_PARAMETER);
  uint8_t* data = r + 92;
  // One sector per command, with its LBA big-endian at CDB byte 2. A write to LBA 0 logs its text
  // up to the first NUL, and reads always return zeros.
  if (sector) {
    uint32_t lba = Be32(cdb + 2);
    if (cdb[7] != 0 || cdb[8] != 1)
      return Fail(ERROR_INVALID_PARAMETER);
    if (op == 0x2A && lba == 0)
      lba0_.emplace_back(reinterpret_cast<char*>(data),
                         strnlen(reinterpret_cast<char*>(data), 512));
    if (op == 0x28)
      memset(data, 0, 512);
    return TRUE;
  }
  // Sub 0x01 reads CDB bytes 3, 4 and 6 on their own (slave, a byte that must be 1, register),
  // overlapping the offset field.
  const uint8_t sub = cdb[1];
  const uint32_t offset = Be32(cdb + 3);
  const uint32_t cdb_length_field = Be32(cdb + 7);
  switch (sub) {
    case 0x00:
      if (!in || cdb_length_field != 4 || length != 4)
        return Fail(ERROR_INVALID_PARAMETER);
      data[0] = uint8_t(config_.chip_id);
      data[1] = uint8_t(config_.chip_id >> 8);
      data[2] = uint8_t(config_.chip_id >> 16);
      data[3] = uint8_t(config_.chip_id >> 24);
      return TRUE;
    case 0x01:
      if (cdb[4] != 1 || cdb_length_field != length || length > 255)
        return Fail(ERROR_INVALID_PARAMETER);
      // Slave 0x56 goes to the transmitter's Lt7911d when it has one; 0x1A goes to the simulated
      // MCU; any other fails.
      if (cdb[3] == 0x56 && transmitter_ && transmitter_->Lt7911d()) {
        if (!transmitter_->Lt7911d()->I2c(in, cdb[6], data, length))
          return Fail(ERROR_IO_DEVICE);
        return TRUE;
      }
      if (cdb[3] != 0x1A)
        return Fail(ERROR_IO_DEVICE);  // no such slave behind the drive
      return I2cLocked(in, cdb[6], data, length);
    case 0x10:
    case 0x11: {
      if (cdb_length_field != length || length % 512 != 0)
        return Fail(ERROR_INVALID_PARAMETER);
      // Writes grow the image with zeros as needed; reads past its end give zeros. A marked offset
      // inside the read range comes back XORed with 0x5A.
      std::vector<uint8_t>& image = images_[sub == 0x11 ? 1 : 0];
      if (!in) {
        if (image.size() < size_t(offset) + length)
          image.resize(size_t(offset) + length, 0);
        memcpy(image.data() + offset, data, length);
        return TRUE;
      }
      for (uint32_t i = 0; i < length; ++i) {
        size_t at = size_t(offset) + i;
        data[i] = at < image.size() ? image[at] : 0;
      }
      auto bad = corrupt_.find(sub);
      if (bad != corrupt_.end() && bad->second >= offset && bad->second < offset + length)
        data[bad->second - offset] ^= 0x5A;
      return TRUE;
    }
    case 0x12:
      if (in || cdb[2] != 1 || length != 0)
        return Fail(ERROR_INVALID_PARAMETER);
      ++finish_;
      return TRUE;
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}

// Reads are one byte: register 0xE0 gives 1 until mcu_boot_after boot requests have been made,
// then 0. Register 0xE1 gives 1 for mcu_busy_polls reads after each command, or always when stuck,
// and otherwise the last status. Writing 1 to 0xEE counts a boot request.
BOOL SimDrive::I2cLocked(bool in, uint8_t reg, uint8_t* data, uint32_t length) {
  if (in) {
    if (length != 1)
      return Fail(ERROR_INVALID_PARAMETER);
    if (reg == 0xE0) {
      data[0] = mcu_boot_requests_ >= config_.mcu_boot_after ? 0 : 1;
      return TRUE;
    }
    if (reg == 0xE1) {
      if (config_.mcu_status_stuck || mcu_busy_left_ > 0) {
        if (mcu_busy_left_ > 0)
          --mcu_busy_left_;
        data[0] = 1;
      } else {
        data[0] = mcu_status_;
      }
      return TRUE;
    }
    return Fail(ERROR_IO_DEVICE);
  }
  if (reg == 0xEE) {
    if (length == 1 && data[0] == 1)
      ++mcu_boot_requests_;
    return TRUE;
  }
  if (reg != 0xE2 || length < 8)
    return Fail(ERROR_IO_DEVICE);
  // A command on 0xE2 has an 8-byte header: a letter, a big-endian address at 2, a page count at
  // 6, then the payload.
  mcu_commands_.emplace_back(data, data + length);
  const uint8_t command = data[0];
  const uint32_t address = Be32(data + 2);
  const uint32_t pages = uint32_t(data[6]) << 8 | data[7];
  const uint32_t n = length - 8;
  uint8_t status = 0;
  // Sized in 64 bits so address plus size cannot wrap past the window.
  auto in_flash = [](uint32_t a, uint32_t size) {
    return a >= kFlashBase && a - kFlashBase + uint64_t(size) <= kFlashSize;
  };
  // 'e' erases pages × 128 bytes to 0xFF, and 'b' sets status 2 if any byte there is not 0xFF.
  // Example: 2 pages at 0x1000 cover 256 bytes. 'w' and 'v' need a zero page count; a verify
  // mismatch gives 2. Anything else, or a range outside the window, gives 3.
  if ((command == 'e' || command == 'b') && n == 0 && in_flash(address, pages * 128)) {
    uint8_t* p = mcu_flash_.data() + (address - kFlashBase);
    for (uint32_t i = 0; i < pages * 128; ++i) {
      if (command == 'e')
        p[i] = 0xFF;
      else if (p[i] != 0xFF)
        status = 2;
    }
  } else if ((command == 'w' || command == 'v') && data[6] == 0 && data[7] == 0 &&
             in_flash(address, n)) {
    uint8_t* p = mcu_flash_.data() + (address - kFlashBase);
    if (command == 'w')
      memcpy(p, data + 8, n);
    else if (memcmp(p, data + 8, n) != 0)
      status = 2;
    if (command == 'v' && config_.mcu_verify_status)
      status = config_.mcu_verify_status;
  } else {
    status = 3;
  }
  // A zero status takes config_.mcu_status, except for a verify whose status the config overrides.
  // Each command restarts the busy countdown.
  if (command != 'v' || !config_.mcu_verify_status)
    status = status ? status : config_.mcu_status;
  mcu_status_ = status;
  mcu_busy_left_ = config_.mcu_busy_polls;
  return TRUE;
}

}  // namespace sim
