// The simulated transmitter's extension-unit face: one UVC capture filter whose extension unit
// answers kernel-streaming property calls by GUID, node and selector, as the bridge's firmware
// does. Alone, the device object is what the library holds as the entry's IKsControl and
// XuSeamScope installs the DirectShow seam table that hands each property call to it; behind a
// SimDShow capture device (SimCaptureDevice::unit) it answers that device's controls.
//
// Kind 0 ("VARNEL UVC", kind-0 node): the length selector 1 holds the byte count of the next
// variable-length set (a legacy set of another size fails, as the firmware drops it); register
// forms EX (26/27), XDATA (10/11) and REG (2/3) on the register file, each supported or rejected
// per device (a rejected form fails its set); I2C EX (20/21), legacy I2C (4/5) and pass-through
// (8/9) on the same register file at the sub-address (most significant byte first; a legacy or
// pass-through write's first data byte after the header sets the pointer when the transfer
// carries a one-byte sub-address); custom read 29 answers {status 0, payload}, custom write 30 is
// logged (both hand a transmitter's LT7911D chip the request). The register-form writes go to the
// transmitter's register file too when the unit is built on one. The payload is the transmitter's
// custom answer when the unit is built on one (the same device behind the HID reports and the
// extension unit), else SetCustomPayload's.
//
// Kind 1 ("VN2750 UVC", kind-1 node for the 32-byte commands, node 3 for the 33-byte ones):
// selector 2 decodes the command by chip type (0, 1 or 2): chip-type query, memory read,
// register select/read and write, second-space read and write, I2C read 0xE0 and write 0x05;
// selector 1 is the vendor command engine: address, load, length, checksum (CRC-16/XMODEM of the
// loaded bytes), program into a flash array, status query, guard values, register access
// 0xF0/0xF1/0xF2 and 0xF3.
//
// Kind 2 ("ETRON UVC", kind-2 node): 30-byte header sets on selector 1 and 256-byte data on
// selector 2, read and write of the memory array.
//
// Faults: the n-th set or get (counted from now, 1 = next) fails; every call blocks (a driver
// call that hangs) until it is released or a given time has passed, then answers; successful
// calls return S_FALSE; the checksum answer is off by one.
//
// Threads: calls arrive on the library's worker threads, possibly after their caller gave up;
// every member is guarded by the object's mutex. WaitIdle waits until no call is inside.
#ifndef TESTS_SUPPORT_UPDATE_TOOL_SIMXUDEVICE_H_
#define TESTS_SUPPORT_UPDATE_TOOL_SIMXUDEVICE_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "windows/win32/Win32DShow.h"

namespace sim {

class SimTransmitter;

struct XuCall {
  bool get;
  int guid_kind;  // row of kVnXuTable, -1 for another GUID
  ULONG node;
  ULONG selector;
  std::vector<uint8_t> bytes;  // a set's payload, a get's answer (empty when it failed)
};

class SimXuDevice {
 public:
  SimXuDevice(int xu_kind, ULONG node, SimTransmitter* transmitter = nullptr);
  SimXuDevice(const SimXuDevice&) = delete;
  SimXuDevice& operator=(const SimXuDevice&) = delete;

  int Kind() const { return kind_; }    // the row of kVnXuTable whose GUID the unit answers
  ULONG Node() const { return node_; }  // the topology node that carries it

  void SetForms(bool ex, bool xdata, bool reg);
  void SetChipType(int chip_type);
  void SetCustomPayload(const std::vector<uint8_t>& payload);  // kind-0 custom answer bytes 1..31
  // The n-th set (get) from now and the `count - 1` after it fail.
  void FailNthSet(int n, int count = 1);
  void FailNthGet(int n, int count = 1);
  // Every call from now blocks for `ms` (0: none), or until ReleaseBlockedCalls, which lets the
  // blocked calls answer and blocks no more.
  void BlockCallsMs(int ms);
  void ReleaseBlockedCalls();
  void ReturnSFalse(bool on);
  void WrongChecksum(bool on);

  uint8_t Reg(uint16_t address) const;
  void SetReg(uint16_t address, uint8_t value);
  uint8_t Mem(uint16_t address) const;
  void SetMem(uint16_t address, uint8_t value);
  uint8_t Flash(uint16_t address) const;
  uint8_t LengthSelector() const;

  std::vector<XuCall> Calls() const;
  void ClearCalls();
  int Inside() const;  // calls inside the device now (blocked ones included)
  void WaitIdle();
  void WaitCalls(size_t n);  // until Calls() holds `n` calls

  // One KsProperty call: the KSP_NODE bytes and the data.
  HRESULT Property(const uint8_t* property, ULONG property_bytes, void* data, ULONG length);

 private:
  void WriteRegLocked(uint16_t address, uint8_t value);  // register-form writes
  HRESULT SetLocked(int guid_kind, ULONG selector, const uint8_t* p, ULONG n);
  HRESULT GetLocked(int guid_kind, ULONG selector, uint8_t* p, ULONG n);
  HRESULT Kind0Set(ULONG selector, const uint8_t* p, ULONG n);
  HRESULT Kind0Get(ULONG selector, uint8_t* p, ULONG n);
  HRESULT Kind1Sel2Set(const uint8_t* p);
  HRESULT Kind1Sel1Set(const uint8_t* p);
  uint16_t SubAddress(const uint8_t* sub, int s) const;

  mutable std::mutex lock_;  // guards every member below
  std::condition_variable idle_;
  int inside_ = 0;
  const int kind_;
  const ULONG node_;
  SimTransmitter* const transmitter_;
  bool ex_ = true, xdata_ = true, reg_ = true;
  int chip_type_ = 1;
  int fail_set_ = 0, fail_get_ = 0;  // countdowns to the first failing call
  int fail_set_count_ = 0, fail_get_count_ = 0;
  int block_ms_ = 0;
  bool s_false_ = false;
  bool wrong_checksum_ = false;
  uint8_t length_ = 1;
  std::vector<uint8_t> regs_, mem_, flash_;
  std::vector<uint8_t> payload_;
  std::vector<XuCall> calls_;
  // Pending answers and command state.
  uint8_t answer_[256] = {};
  uint16_t address_ = 0;  // selector-1 0x00 address, 0xF0 register, kind-1 selected register
  uint16_t length_cmd_ = 0;
  std::vector<uint8_t> loaded_;
  uint16_t i2c_pointer_ = 0;
  uint8_t header_[30] = {};
  uint8_t etron_data_[256] = {};
};

// Installs a DirectShow seam table whose KsProperty hands every call to the SimXuDevice the
// control pointer names (the other calls are the table it replaced); restores that table when it
// ends.
class XuSeamScope {
 public:
  XuSeamScope();
  ~XuSeamScope();

 private:
  w32::DShowCalls table_;
  const w32::DShowCalls* old_;
};

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_SIMXUDEVICE_H_
