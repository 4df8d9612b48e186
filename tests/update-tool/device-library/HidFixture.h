// Shared set-up of the HID transport's tests: the simulator's HID face with one bridge, its
// handle opened through the seam, and helpers that spell out the exchanges on the wire.
#ifndef TESTS_UPDATE_TOOL_DEVICE_LIBRARY_HIDFIXTURE_H_
#define TESTS_UPDATE_TOOL_DEVICE_LIBRARY_HIDFIXTURE_H_

#include <initializer_list>
#include <ostream>
#include <vector>

#include "tests/support/update-tool/DevLibFixture.h"
#include "tests/support/update-tool/SimHid.h"
#include "update-tool/device-library/hidreq.h"

namespace sim {

constexpr char kBridgePath[] = "\\\\?\\hid#vid_1234&pid_abcd&mi_01#7&1f2e3d4c&0&0000#{4d1e55b2}";

// A set of report 0x87: the id and the four command bytes.
inline HidExchange Cmd(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3) {
  return {true, {0x87, code, p1, p2, p3}};
}
// A set of a 40-byte report: the id, `bytes`, zeros to 41.
inline HidExchange Block(uint8_t id, std::initializer_list<uint8_t> bytes) {
  std::vector<uint8_t> b = {id};
  b.insert(b.end(), bytes);
  b.resize(41);
  return {true, b};
}
// A get of report 0x93 as handed to the platform: the id and 40 zeros.
inline HidExchange Get93() {
  std::vector<uint8_t> b(41, 0);
  b[0] = 0x93;
  return {false, b};
}

inline bool operator==(const HidExchange& a, const HidExchange& b) {
  return a.set == b.set && a.bytes == b.bytes;
}

inline bool operator!=(const HidExchange& a, const HidExchange& b) {
  return !(a == b);
}

inline void PrintTo(const HidExchange& e, std::ostream* os) {
  *os << (e.set ? "set" : "get");
  for (uint8_t b : e.bytes)
    *os << ' ' << std::hex << int(b);
}

class HidTest : public DevLibTest {
 protected:
  void SetUp() override {
    hid_.Add(SimHid::Bridge(kBridgePath, true));
    device_ = w32::HidSeam().Current().Open(kBridgePath, 0xC0000000u, 3, 0);
    ASSERT_NE(nullptr, device_);
    hid_.ClearExchanges();
  }
  void TearDown() override {
    if (device_)
      w32::HidSeam().Current().Close(device_);
    DevLibTest::TearDown();
  }
  // The real HID routes in place of the recording ones.
  void UseHidTransport() {
    DevLibRoutes routes = VnRoutes();
    VnHidFillRoutes(&routes);
    VnInstallRoutes(routes);
  }

  SimHid hid_{&sim_};
  HANDLE device_ = nullptr;
};

}  // namespace sim

#endif  // TESTS_UPDATE_TOOL_DEVICE_LIBRARY_HIDFIXTURE_H_
