// The fixtures of the gadget writer's tests: a writer made as the platform desktop makes it, on a
// thread whose feature board carries the peer's version-2 flag or not, over the gadget FIFO
// under a temporary root (GadgetHandlerTest) or over the gadget stand-in in memory
// (StandinHandlerTest).
#ifndef TESTS_LINUX_RV1126_DESKTOP_GADGETHANDLERTEST_H_
#define TESTS_LINUX_RV1126_DESKTOP_GADGETHANDLERTEST_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PMFeature/PMFeatureScopes.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "linux/RV1126/desktop/HIDInputHandlerLinuxRV1126.h"
#include "tests/linux/RV1126/desktop/GadgetStandin.h"
#include "tests/support/TempRoot.h"
#include "tests/support/rv1126/GadgetFifo.h"
#include "tests/support/rv1126/GadgetReports.h"

namespace gadgettest {

// One touch point of a touch event's payload: state, contact, X, Y.
struct Point {
  uint32_t state;
  uint32_t contact;
  uint32_t x;
  uint32_t y;
};
const uint32_t kMoving = 16;
const uint32_t kPressed = 17;
const uint32_t kReleased = 18;

// The writer and its events, whatever the gadget.
class HandlerTestBase : public testing::Test {
 protected:
  void TearDown() override { handler_.reset(); }

  // Makes and initialises the writer; the board lives only for Init, as the desktop's does for
  // its Init.
  void Make(bool peerHidV2) {
    PMFeatureBulletinBoard board;
    board.PeerHIDControlV2 = peerHidV2 ? 1 : 0;
    PMFeatureBoardScope scope(&board);
    handler_.reset(new HIDInputHandlerLinuxRV1126());
    ASSERT_TRUE(handler_->Init(1920, 1080));
  }

  // A touch event whose payload is exactly as long as its points: a read past it is seen by the
  // address sanitizer.
  void Touch(const std::vector<Point>& points) { Touch(points, static_cast<int>(points.size())); }
  void Touch(const std::vector<Point>& points, int count) {
    const size_t size = points.size() * sizeof(Point);
    std::unique_ptr<uint8_t[]> payload(new uint8_t[size ? size : 1]);
    if (size)
      memcpy(payload.get(), points.data(), size);
    handler_->OnTouchEvent(payload.get(), count, static_cast<int>(size));
  }

  std::unique_ptr<HIDInputHandlerLinuxRV1126> handler_;
};

class GadgetHandlerTest : public HandlerTestBase {
 protected:
  void SetUp() override { ASSERT_TRUE(fifo_.Make()); }

  pmtest::TempRoot root_;
  GadgetFifo fifo_{root_};
};

class StandinHandlerTest : public HandlerTestBase {
 protected:
  hidgadget::StandinGadget& gadget() { return standin_.gadget(); }

  GadgetStandin standin_;
};

}  // namespace gadgettest

#endif  // TESTS_LINUX_RV1126_DESKTOP_GADGETHANDLERTEST_H_
