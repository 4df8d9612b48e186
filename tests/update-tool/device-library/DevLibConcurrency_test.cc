// Open and close on one thread while another transfers, as the dialog's detection and an update
// step do: no transfer may use a device object that a close released (run under TSan and ASan).
#include <atomic>
#include <thread>

#include "tests/support/update-tool/DevLibFixture.h"

namespace sim {
namespace {

using ConcurrencyTest = DevLibTest;

TEST_F(ConcurrencyTest, CloseAndOpenWhileAnotherThreadTransfers) {
  sim_.SetDevices(kVnKindHid, 2);
  sim_.SetDevices(kVnKindUvc, 3);
  ASSERT_EQ(1, devapi_OpenKind(kVnKindHid));
  std::atomic<bool> stop{false};
  std::atomic<int> done{0}, failed{0};
  std::thread transfers([&] {
    for (int i = 0; i < 400 && !stop.load(); ++i) {
      uint32_t value = 0;
      HRESULT r = (i % 2) ? devapi_RegRead(i % 3, 0x80, 1, &value)
                          : vnVidHidCls_RegWrite(i % 3, 0x40, 1, &value);
      (r == S_OK ? done : failed)++;
      EXPECT_TRUE(r == S_OK || r == E_FAIL);
    }
  });
  for (int i = 0; i < 100; ++i) {
    devapi_Close();
    devapi_OpenKind(i % 2 ? kVnKindHid : kVnKindUvc);
  }
  stop.store(true);
  transfers.join();
  devapi_Close();
  EXPECT_EQ(0, sim_.ObjectsAlive());
  EXPECT_GT(done.load() + failed.load(), 0);
}

}  // namespace
}  // namespace sim
