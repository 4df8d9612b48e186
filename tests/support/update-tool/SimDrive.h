// The simulated transmitter's mass-storage face, with the drives around it, behind the storage
// seam, and a manual clock behind the time seam.
//
// Drives: each has a letter and a type. The update drive appears (removable) once the bridge's
// register 0x01 held 1 while the transmitter was in normal mode and `appear_delay_ms` of the
// manual clock have passed since; or at once when the transmitter starts in update mode. A
// removable stick records every command it gets and answers none; a fixed drive is listed only.
//
// The update drive parses the exact pass-through buffer and refuses (ERROR_INVALID_PARAMETER)
// any other: code 0x4D004, input and output the same buffer of 608 bytes (CdbLength 12) or 65632
// (CdbLength 16), Length 56, TargetId 1, SenseInfoLength 32, DataIn by the command, the transfer
// length and time-out by the command, sense at 60, data at 92. It answers:
//   WRITE(10) at LBA 0: logs the sector;
//   0xEE 0x00: the chip id (little-endian);
//   0xEE/0xEF 0x01: I2C by slave byte: 0x1A the microcontroller model, others fail;
//   0xEF/0xEE 0x10, 0x11: stores / reads back the root-file-system and boot images;
//   0xEF 0x12: counts.
// Microcontroller model at 0x1A: 0xE0 reads 0 after `mcu_boot_after` writes of 1 to 0xEE (1
// before); 0xE1 reads 1 for `mcu_busy_polls` polls after each command, then its status; 0xE2
// takes 'e', 'b', 'w', 'v' on a flash from 0x1000 (erase fills 0xFF, blank check and verify
// compare).
//
// The clock: the fake time (tests/support/time/FakeWin32Time.h), from 0 ms, behind the time seam;
// a Sleep advances it at once, and every Sleep also lets the drive see the switch. Threads:
// every accessor locks; the seams run on the tool's workers.
#ifndef TESTS_SUPPORT_UPDATE_TOOL_SIMDRIVE_H_
#define TESTS_SUPPORT_UPDATE_TOOL_SIMDRIVE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/Win32Seams.h"
#include "platform/win32/Win32Storage.h"
#include "tests/support/time/FakeWin32Time.h"

namespace sim {

class SimTransmitter;

class SimDrive {
 public:
  struct Config {
    char update_letter = 'F';
    bool start_in_update_mode = false;
    bool never_appears = false;
    uint64_t appear_delay_ms = 3000;
    std::vector<char> sticks;  // removable drives present from the start
    std::vector<char> fixed = {'C'};
    uint32_t chip_id = 0x000700B3;
    int mcu_boot_after = 2;
    int mcu_busy_polls = 3;
    uint8_t mcu_status = 0;         // status after the busy polls (0 done)
    bool mcu_status_stuck = false;  // 0xE1 reads 1 for ever
    uint8_t mcu_verify_status = 0;  // a status other than 0 for 'v' commands
  };

  // Installs the storage and time seams (and watches `transmitter`'s register 0x01 when given);
  // the destructor puts the old tables back. One at a time.
  SimDrive(const Config& config, SimTransmitter* transmitter = nullptr);
  ~SimDrive();
  SimDrive(const SimDrive&) = delete;
  SimDrive& operator=(const SimDrive&) = delete;

  // Called (on the sleeping thread, without the lock) when the switch is seen: the test's
  // detection clears m_libConnected there.
  void OnSwitch(std::function<void()> callback);
  // Called (on the sleeping thread, without the lock) after every Sleep with the clock's new
  // value: something the world does at a chosen time. Set before the workers start.
  void OnSleep(std::function<void(uint64_t now_ms)> callback);

  // Faults.
  void FailNthRequest(int n);  // the n-th DeviceIoControl from now fails (1: the next)
  // While unplugged every DeviceIoControl fails (ERROR_DEVICE_NOT_CONNECTED); the models behind
  // the drive keep their state for when it is plugged back.
  void Unplug(bool unplugged);
  // The transmitter restarts in its normal mode: the update drive leaves the drive list, handles
  // opened on it stay dead for good, and a later switch is seen again (the transmitter's
  // register 0x01 reads 0).
  void BackToNormalMode();
  void CorruptReadBack(uint8_t sub, uint32_t offset);  // flips that byte on read-back
  // Captures every request buffer as sent (before the answer).
  void Capture(bool on);

  uint64_t Now() const;
  std::vector<std::string> Lba0Log() const;  // command sectors, up to their first NUL
  std::vector<std::vector<uint8_t>> Captured() const;
  std::vector<uint8_t> Image(uint8_t sub) const;  // 0x10 or 0x11
  int FinishCount() const;
  int Requests() const;
  int OpenHandles() const;
  std::vector<std::vector<uint8_t>> StickCommands() const;  // CDBs a stick got
  std::vector<std::vector<uint8_t>> McuCommands() const;    // 0xE2 writes, header and data
  std::vector<uint8_t> McuFlash(uint32_t address, uint32_t size) const;
  int McuBootRequests() const;

  // Seam bodies.
  DWORD DriveStrings(DWORD capacity, char* buffer);
  unsigned DriveType(const char* root);
  HANDLE Open(const char* path);
  BOOL Ioctl(HANDLE h, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size);
  BOOL Close(HANDLE h);
  void Sleep(DWORD ms);

  static SimDrive* Active();

 private:
  struct Handle {
    char letter;
    int generation;  // the update drive's appearance it was opened on
  };
  bool UpdatePresentLocked() const;
  void SeeSwitch();
  BOOL UpdateRequestLocked(uint8_t* request, size_t total);
  BOOL I2cLocked(bool in, uint8_t reg, uint8_t* data, uint32_t length);

  Config config_;
  SimTransmitter* transmitter_;
  const w32::StorageCalls* old_storage_;
  pmtest::FakeWin32Time time_;
  std::function<void()> on_switch_;
  std::function<void(uint64_t)> on_sleep_;

  mutable std::mutex lock_;  // guards every member below
  bool switched_ = false;
  uint64_t switched_at_ = 0;
  int fail_at_ = 0;
  bool unplugged_ = false;
  int generation_ = 0;  // counts the update drive's departures
  std::map<uint8_t, uint32_t> corrupt_;
  bool capture_ = false;
  std::vector<std::vector<uint8_t>> captured_;
  std::vector<std::string> lba0_;
  std::vector<uint8_t> images_[2];
  int finish_ = 0;
  int requests_ = 0;
  int open_ = 0;
  std::vector<std::vector<uint8_t>> stick_commands_;
  std::vector<std::vector<uint8_t>> mcu_commands_;
  std::vector<uint8_t> mcu_flash_;
  int mcu_boot_requests_ = 0;
  int mcu_busy_left_ = 0;
  uint8_t mcu_status_ = 0;
};

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_SIMDRIVE_H_
