// Open and close on one thread while another transfers, as the dialog's detection and an update
// step do: no transfer may use a device object that a close released (run under TSan and ASan).
#include <atomic>
#include <thread>

#include "tests/support/update-tool/DevLibFixture.h"

namespace sim {
namespace dev_lib_concurrency_test {

using ConcurrencyTest = DevLibTest;

TEST_F(ConcurrencyTest, CloseAndOpenWhileAnotherThreadTransfers) {
  sim_.SetDevices(kVnKindHid, 2);
  sim_.SetDevices(kVnKindUvc, 3);
  ASSERT_EQ(1, devapi_OpenKind(kVnKindHid));
  std::atomic<bool> transfers_ended{false};
  std::atomic<int> done{0}, failed{0};
  std::thread transfers([&] {
    for (int i = 0; i < 300; ++i) {
      uint32_t value = 0;
      HRESULT r = (i % 2) ? devapi_RegRead(i % 3, 0x80, 1, &value)
                          : vnVidHidCls_RegWrite(i % 3, 0x40, 1, &value);
      (r == S_OK ? done : failed)++;
      EXPECT_TRUE(r == S_OK || r == E_FAIL);
    }
    transfers_ended.store(true);
  });
  // The dialog's detection until the transfers are through: close, open, count and a register
  // read. Some transfers find a device, some do not.
  for (int i = 0; !transfers_ended.load(); ++i) {
    devapi_Close();
    devapi_OpenKind(i % 2 ? kVnKindHid : kVnKindUvc);
    uint32_t value = 0;
    if (devapi_GetCount() > 0)
      devapi_RegRead(0, 0x80, 1, &value);
  }
  transfers.join();
  devapi_Close();
  EXPECT_EQ(0, sim_.ObjectsAlive());
  printf("%d transfers done, %d failed\n", done.load(), failed.load());
}

}  // namespace dev_lib_concurrency_test
}  // namespace sim
