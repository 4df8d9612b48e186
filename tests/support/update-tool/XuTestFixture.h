// Shared set-up of the extension-unit transport's tests: one simulated extension unit behind the
// DirectShow seam's property call, registered as table entry 0 with its kind's node id, and the
// fake time behind the clock seam, its sleeps recorded.
#ifndef TESTS_SUPPORT_UPDATE_TOOL_XUTESTFIXTURE_H_
#define TESTS_SUPPORT_UPDATE_TOOL_XUTESTFIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/Win32Seams.h"
#include "tests/support/time/FakeWin32Time.h"
#include "tests/support/update-tool/SimXuDevice.h"
#include "update-tool/device-library/DevLibState.h"

namespace sim {

// Records every Sleep, made on the fake time (which it moves on at once). One at a time.
class RecordedSleeps {
 public:
  RecordedSleeps() {
    time_.OnSleep([this](DWORD ms) {
      std::lock_guard<std::mutex> hold(lock_);
      sleeps_.push_back(ms);
    });
  }
  std::vector<DWORD> Sleeps() {
    std::lock_guard<std::mutex> hold(lock_);
    return sleeps_;
  }

 private:
  std::mutex lock_;  // guards sleeps_
  std::vector<DWORD> sleeps_;
  pmtest::FakeWin32Time time_;  // last: its end drops the hook before the record goes
};

constexpr ULONG kTestNode[3] = {4, 6, 2};

class XuTest : public ::testing::Test {
 protected:
  void Use(int xu_kind) {
    dev_ = std::make_unique<SimXuDevice>(xu_kind, kTestNode[xu_kind]);
    VnLibState& lib = VnLib();
    for (int k = 0; k < 3; ++k)
      lib.xu_node_id[k] = static_cast<int32_t>(kTestNode[k]);
    lib.table[0].xu_kind = xu_kind;
    lib.current_index = 0;
  }
  void TearDown() override {
    if (dev_)
      dev_->WaitIdle();
    VnLibState& lib = VnLib();
    for (int k = 0; k < 3; ++k)
      lib.xu_node_id[k] = 0;
    lib.table[0].xu_kind = 0;
  }
  void* control() { return dev_.get(); }
  // The calls as "s<selector>" / "g<selector>" with their bytes.
  std::vector<XuCall> Calls() { return dev_->Calls(); }

  XuSeamScope seam_;
  RecordedSleeps sleeps_;
  std::unique_ptr<SimXuDevice> dev_;
};

}  // namespace sim

#endif  // TESTS_SUPPORT_UPDATE_TOOL_XUTESTFIXTURE_H_
