// The benchmark's figure where Google Benchmark is not at hand (the Windows build under wine):
// register writes per second through the front API and directly on the simulator, and their
// ratio, printed. Informational: it checks only that every call succeeded. Each side runs its
// count of calls or for kMeasureSeconds, whichever ends first, as a benchmark runs for a time:
// the front starts a thread for every call, which costs wine tens of milliseconds each on a
// loaded machine, and 2000 of them took minutes there.
#include <chrono>
#include <cstdio>

#include "tests/support/update-tool/DevLibFixture.h"

namespace sim {
namespace dev_lib_call_rate_test {

using CallRateTest = DevLibTest;

constexpr std::chrono::seconds kMeasureSeconds(2);

template <typename Call>
double CallsPerSecond(int calls, Call call) {
  const auto start = std::chrono::steady_clock::now();
  std::chrono::duration<double> took{};
  int made = 0;
  while (made < calls && took < kMeasureSeconds) {
    call(made++);
    took = std::chrono::steady_clock::now() - start;
  }
  return made / took.count();
}

TEST_F(CallRateTest, FrontRegWriteAgainstTheSimulatorDirectly) {
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, devapi_OpenKind(kVnKindHid));
  const int kCalls = 2000;
  int failed = 0;
  double front = CallsPerSecond(kCalls, [&](int i) {
    uint32_t value = uint32_t(i);
    failed += devapi_RegWrite(0, 0x40, 4, &value) != S_OK;
    sim_.ClearCalls();
  });
  SimDevice device{&sim_, kVnKindHid, 0};
  VnRegRoute write = SimTransmitter::RecordingRoutes().hidreg_RegWrite;
  double direct = CallsPerSecond(kCalls * 10, [&](int i) {
    VnRegRequest request = {0x40, 4, uint32_t(i)};
    failed += write(&device, &request) != 1;
    sim_.ClearCalls();
  });
  EXPECT_EQ(0, failed);
  printf("front devapi_RegWrite: %.0f calls/s; simulator directly: %.0f calls/s; ratio %.4f\n",
         front, direct, front / direct);
}

}  // namespace dev_lib_call_rate_test
}  // namespace sim
