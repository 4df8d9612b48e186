// The simulated transmitter's HID face: HID interfaces with the parser's capabilities, and a
// bridge behind them that speaks the feature-report protocol over the simulator's register file
// and answers.
//
// Installs itself as the HID seam (w32::HidSeam) for its lifetime and puts the one it replaced
// back after (faces nest: the latest answers). Windows' buffer rules hold: a get hands back the
// buffer with byte 0 the report id and the report's data after it.
//
// The bridge: a set of 0x87 (4 bytes) or 0x97 (40 bytes) names the command; the next get of 0x93
// answers it, the next set of 0x93 is its data. Registers answer from the register file (4 bytes
// from the address), I2C and pass-through reads from SimTransmitter::I2cAnswer (an extended read
// answers with the count byte first), custom reads from SimTransmitter::CustomAnswer. A bridge
// without extended commands refuses every set of 0x97.
//
// Threads: any; one lock guards everything.
#ifndef TESTS_SUPPORT_UPDATE_TOOL_SIMHID_H_
#define TESTS_SUPPORT_UPDATE_TOOL_SIMHID_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/update-tool/SimTransmitter.h"
#include "windows/win32/Win32Hid.h"

namespace sim {

struct SimHidInterface {
  std::string path;
  std::vector<uint8_t> feature_ids;  // one feature value capability per id
  bool opens = true;                 // CreateFileA succeeds
  bool describes = true;             // the preparsed data can be read
  bool extended = true;              // the bridge takes report 0x97
};

// One report exchange as the platform saw it: the buffer, report id first.
struct HidExchange {
  bool set;
  std::vector<uint8_t> bytes;
};

class SimHid {
 public:
  explicit SimHid(SimTransmitter* transmitter);
  ~SimHid();
  SimHid(const SimHid&) = delete;
  SimHid& operator=(const SimHid&) = delete;

  // A bridge interface: feature ids 0x87, 0x93 and 0x97; `extended` as given.
  static SimHidInterface Bridge(const std::string& path, bool extended = true);
  void Add(const SimHidInterface& interface);
  // The classes set fails to open (SetupDiGetClassDevsA gives an invalid set).
  void FailClassSet(bool fail);

  // The next `n`-th exchange (1 the next) fails.
  void FailNthExchange(int n);
  // The data of the next get of 0x93, in place of the bridge's answer (40 bytes, zero-filled).
  void SetNextAnswer(const std::vector<uint8_t>& data);
  // The data of every get of 0x93 from now (empty: the bridge answers again).
  void SetEveryAnswer(const std::vector<uint8_t>& data);

  std::vector<HidExchange> Exchanges() const;
  void ClearExchanges();
  int HandlesOpen() const;
  int EventsOpen() const;
  int PreparsedAlive() const;
  std::vector<std::string> OpenedPaths() const;  // every Open, in order
  std::vector<DWORD> OpenedFlags() const;

  // Seam bodies.
  HANDLE Open(const char* path, DWORD flags);
  BOOL Close(HANDLE handle);
  BOOL Exchange(HANDLE handle, bool set, uint8_t* buffer, ULONG length);
  const SimHidInterface* Interface(size_t index) const;
  size_t Interfaces() const;
  bool ClassSetFails() const;
  BOOL Preparsed(HANDLE handle, void** preparsed);
  BOOL FreePreparsed(void* preparsed);
  HANDLE NewEvent();

  static SimHid* Active();

 private:
  mutable std::mutex lock_;  // guards every member below
  SimTransmitter* transmitter_;
  std::vector<SimHidInterface> interfaces_;
  bool class_set_fails_ = false;
  int fail_at_ = 0;
  std::vector<uint8_t> next_answer_;
  std::vector<uint8_t> every_answer_;
  std::vector<uint8_t> command_;  // the last 0x87 or 0x97 data
  std::vector<HidExchange> exchanges_;
  int handles_ = 0;
  int events_ = 0;
  int preparsed_ = 0;
  std::vector<std::string> opened_;
  std::vector<DWORD> opened_flags_;
  const w32::HidCalls* replaced_;
  SimHid* previous_;  // a face made earlier, active again when this one goes
};

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_SIMHID_H_
