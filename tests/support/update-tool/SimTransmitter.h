// A simulated transmitter for the device library's tests: the bridge's register file, devices
// to enumerate for each kind, and recording transports of the library's route signatures that
// answer from the register file.
//
// Register file (little-endian, 64 KiB, reset values in the constructor):
//   0x0000 generation byte (high nibble 0xB -> generation 5, 0xC -> 6)
//   0x0001 mode switch (1: to update mode)
//   0x0005 I2C status (bit 7: configuration in SPI flash)
//   0x0006 I2C bus selection (two low bits), bit 2 EEPROM select
//   0x000A chip id
//   0x0040 LT7911D control
//   0x0080 firmware version
//
// Every transport call is recorded by route name (the DevLibRoutes member it stands for) with
// its request bytes. FailNthTransfer(n) makes the n-th transport call from now fail (1 is the
// next); while Unplug(true) holds, every transport call fails (the transmitter pulled out; the
// chips behind it keep their state for when it is plugged back). Device objects are SimDevice
// records counted alive and released; the HID set close releases the HID ones. Later faces (HID
// reports, extension-unit controls, mass storage, chips) hang off the same object.
//
// Threads: transports run on the library's worker threads under the library mutex; every
// accessor locks the simulator's own mutex, so tests read it from their thread.
#ifndef TESTS_SUPPORT_UPDATE_TOOL_SIMTRANSMITTER_H_
#define TESTS_SUPPORT_UPDATE_TOOL_SIMTRANSMITTER_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "update-tool/device-library/DevLibRecords.h"
#include "update-tool/device-library/DevLibRoutes.h"

namespace sim {

constexpr uint16_t kRegModeSwitch = 0x01;
constexpr uint16_t kRegLt7911dControl = 0x40;
constexpr uint16_t kRegVersion = 0x80;

class SimTransmitter;
class SimLt7911d;

struct SimDevice {
  SimTransmitter* owner;
  uint8_t kind;
  int index;
};

// One transport call as the transport saw it.
struct Call {
  std::string route;
  std::vector<uint8_t> request;  // the record's bytes as handed over (before the answer)
};

class SimTransmitter {
 public:
  // Installs its recording routes (VnInstallRoutes); the destructor installs empty routes.
  // One at a time.
  SimTransmitter();
  ~SimTransmitter();
  SimTransmitter(const SimTransmitter&) = delete;
  SimTransmitter& operator=(const SimTransmitter&) = delete;

  // The devices the next enumeration of `kind` finds (all with extension-unit kind `xu_kind`).
  void SetDevices(uint8_t kind, int count, int32_t xu_kind = 0);
  void FailNthTransfer(int n);
  void Unplug(bool unplugged);

  // While held, every transport call blocks on entry (a stuck driver call). WaitEntered waits
  // until `n` transport calls have entered since construction (held or not); WaitIdle until no
  // transport call is running.
  void HoldTransfers(bool hold);
  void WaitEntered(int n);
  int Entered() const;
  void WaitIdle();

  uint32_t Register(uint16_t address, uint8_t length = 1) const;
  void SetRegister(uint16_t address, uint32_t value, uint8_t length = 1);
  // Bytes 1..32 of the next custom read's answer.
  void SetCustomAnswer(const std::vector<uint8_t>& answer);
  // The bytes an I2C read returns.
  void SetI2cAnswer(const std::vector<uint8_t>& answer);
  // The answers as set (for the faces that answer from them).
  std::vector<uint8_t> CustomAnswer() const;
  std::vector<uint8_t> I2cAnswer() const;
  // Devices on the bridge's buses (the serial flash, the EEPROM): once set, the pass-through or
  // I2C calls that the recording lets through are answered by them (1 done, 0 failed) instead of
  // the fixed answers. They run with the simulator's lock held and must not call back into it.
  typedef std::function<int(VnPassThruRecord* record, bool read)> PassThruDevice;
  typedef std::function<int(VnI2cTransfer* transfer, bool read)> I2cDevice;
  void SetPassThruDevice(PassThruDevice device);
  void SetI2cDevice(I2cDevice device);
  // The same for custom commands (the VN2750 configuration memory).
  typedef std::function<int(VnCustomBuffer* buffer, bool read)> CustomDevice;
  void SetCustomDevice(CustomDevice device);

  std::vector<Call> Calls() const;
  std::vector<std::string> Routes() const;
  void ClearCalls();
  int Enumerations() const;
  std::vector<int> EnumeratedKinds() const;
  int ObjectsAlive() const;
  int ObjectsReleased() const;
  int HidSetCloses() const;

  // Route bodies, called by the recording routes.
  int Custom(int route, void* device, VnCustomBuffer* buffer, bool read);
  int Reg(int route, void* device, VnRegRequest* request, bool read);
  int I2c(int route, void* device, VnI2cTransfer* transfer, bool read);
  int PassThru(int route, void* device, VnPassThruRecord* record, bool read);
  int ChipGen(int route, void* device, uint8_t* generation);
  int Enumerate(uint8_t kind);
  void Release(void* device);
  void CloseHidSet();

  // The LT7911D chip behind the bridge (not owned; null detaches). The custom-command faces hand
  // it each request with LtCustom: -1 no chip attached (the face answers as before), 0 the
  // transfer fails, 1 done (a query's answer is the custom answer from then on).
  void AttachLt7911d(SimLt7911d* chip);
  SimLt7911d* Lt7911d() const;
  int LtCustom(const uint8_t* request);

  static SimTransmitter* Active();
  static const DevLibRoutes& RecordingRoutes();

 private:
  friend class TransportScope;
  // Records the call and decides whether it fails; the lock is held.
  bool RecordLocked(int route, const void* bytes, size_t size);
  int LtCustomLocked(const uint8_t* request);

  mutable std::mutex lock_;          // guards every member below
  std::condition_variable changed_;  // hold_ or in_transport_ changed
  bool hold_ = false;
  int in_transport_ = 0;
  int entered_ = 0;
  uint8_t registers_[0x10000];
  int device_count_[5] = {};
  int32_t device_xu_[5] = {};
  int fail_at_ = 0;  // countdown; 0: none
  bool unplugged_ = false;
  std::vector<uint8_t> custom_answer_;
  std::vector<uint8_t> i2c_answer_;
  PassThruDevice pass_device_;
  I2cDevice i2c_device_;
  CustomDevice custom_device_;
  std::vector<Call> calls_;
  std::vector<SimDevice*> hid_devices_;
  int enumerations_ = 0;
  std::vector<int> enumerated_kinds_;
  int alive_ = 0;
  int released_ = 0;
  int hid_closes_ = 0;
  SimLt7911d* lt_ = nullptr;
};

// The route names, by the id the recording routes carry.
const char* RouteName(int route);

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_SIMTRANSMITTER_H_
