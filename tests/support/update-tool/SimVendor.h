// The bridge as the vendor video ("SYS") and BDA drivers show it: answers the two property sets
// (plug Handle into SimDShow::SetPropertyHandler) from a register file, and hands I2C and
// pass-through transfers to the devices behind them (the EEPROM and flash models).
//
//   0x1005 set: register address and size (SYS: address low byte * 256 + size code; BDA word
//          form: address * 256 + length); 0x1006 get / set: the register's value.
//   SYS 0x1029 set + 0x102A get: I2C read; 0x102A set: I2C write. 0x102B set + 0x102C get:
//          pass-through read; 0x102C set: pass-through write (payload: flags byte first).
//   BDA 0x1036 get: I2C read, set: I2C write; device 0xFF is the register page.
// Every call is logged with its buffer as handed in. Threads: one lock.
#ifndef TESTS_SUPPORT_UPDATE_TOOL_SIMVENDOR_H_
#define TESTS_SUPPORT_UPDATE_TOOL_SIMVENDOR_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "update-tool/device-library/DevLibRecords.h"
#include "windows/win32/Win32Types.h"

namespace sim {

class SimVendor {
 public:
  SimVendor();

  HRESULT Handle(int device, uint8_t* buffer, ULONG bytes);

  void SetRegister(uint16_t address, uint8_t value);
  uint8_t Register(uint16_t address) const;
  // Devices that fail every property call.
  void SetDead(int device);
  std::function<int(VnI2cTransfer*, bool read)> i2c;
  std::function<int(VnPassThruRecord*, bool read)> pass;

  struct Logged {
    bool bda;
    uint32_t id;
    uint32_t flags;
    std::vector<uint8_t> buffer;
  };
  std::vector<Logged> Log() const;
  void ClearLog();

 private:
  mutable std::mutex lock_;  // guards everything below
  std::vector<uint8_t> registers_;
  uint32_t address_ = 0;  // the last 0x1005 value
  std::vector<uint8_t> i2c_answer_;
  std::vector<uint8_t> pass_answer_;
  std::vector<int> dead_;
  std::vector<Logged> log_;
};

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_SIMVENDOR_H_
