// The fixture of the platform desktop's tests: a temporary device root with the USB HID gadget's
// FIFO, a feature board with a session property sheet, and desktops made by category 19 and set
// up with Init(bool) on the test's thread, as a feature makes them.
#ifndef TESTS_LINUX_RV1126_DESKTOP_PLATFORMDESKTOPTEST_H_
#define TESTS_LINUX_RV1126_DESKTOP_PLATFORMDESKTOPTEST_H_

#include <gtest/gtest.h>

#include <memory>

#include "PMFeature/PMFeatureScopes.h"
#include "common/FacilityManager.h"
#include "linux/RV1126/desktop/DesktopLinuxRV1126Tessaview.h"
#include "tests/support/TempRoot.h"
#include "tests/support/rv1126/GadgetFifo.h"
#include "tests/support/rv1126/PlatformDesktopTestSupport.h"

namespace desktoptest {

class PlatformDesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    ExpectDeviceFactories();
    ASSERT_TRUE(fifo_.Make());
  }
  void TearDown() override { desktop_.reset(); }

  // A new desktop by category 19, not yet initialised.
  static std::unique_ptr<DesktopLinuxRV1126Tessaview> New() {
    Desktop* d = static_cast<Desktop*>(
        FacilityManager::GetFacilityManager()->CreateFacility(PM_DESKTOP_CATEGORY));
    EXPECT_NE(nullptr, dynamic_cast<DesktopLinuxRV1126Tessaview*>(d));
    return std::unique_ptr<DesktopLinuxRV1126Tessaview>(
        static_cast<DesktopLinuxRV1126Tessaview*>(d));
  }

  // desktop_ made and set up with Init(|hidSend|) while the session's board is this thread's
  // feature board (or, without |withBoard|, while the thread has none). False when Init failed.
  bool Make(bool hidSend, bool withBoard = true) {
    desktop_ = New();
    if (!desktop_)
      return false;
    if (!withBoard)
      return desktop_->Init(hidSend);
    PMFeatureBoardScope scope(&session_.board);
    return desktop_->Init(hidSend);
  }

  pmtest::TempRoot root_;
  gadgettest::GadgetFifo fifo_{root_};
  SessionBoard session_;
  CallLog log_;
  std::unique_ptr<DesktopLinuxRV1126Tessaview> desktop_;
};

}  // namespace desktoptest

#endif  // TESTS_LINUX_RV1126_DESKTOP_PLATFORMDESKTOPTEST_H_
