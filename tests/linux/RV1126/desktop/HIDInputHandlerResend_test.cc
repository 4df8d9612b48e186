// The repeats of a resting finger's touch report, on the manual clock: the resend thread wakes
// every 10 ms of real time, but writes only once 10 ms of the process tick have passed since
// the last report, so each step of the clock gives exactly one repeat.
#include <gtest/gtest.h>

#include <string>

#include "tests/linux/RV1126/desktop/GadgetHandlerTest.h"
#include "tests/linux/RV1126/desktop/StderrWatch.h"
#include "tests/support/python3.h"
#include "tests/support/time/FakeTick.h"

namespace hid_input_handler_resend_test {

using gadgettest::GadgetHandlerTest;
using gadgettest::kMoving;
using gadgettest::kPressed;
using gadgettest::kReleased;

// Long enough for several wake-ups of the resend thread.
const int kQuietMs = 100;

// Contact 0 in |state| at (X, Y); contact 1 never pressed.
std::string Finger(int state, int x, int y) {
  return gadgettest::Touch(state, x, y, 0, 0, 0);
}

// The fixture's TearDown ends the writer, and with it the resend thread that reads the clock,
// before the clock goes.
class ResendTest : public GadgetHandlerTest {
 protected:
  pmtest::ScopedFakeTick clock_{1000};
};

TEST_F(ResendTest, RestingFingerRepeatsUntilContactZeroIsLifted) {
  Make(false);
  Touch({{kPressed, 0, 100, 200}});
  EXPECT_EQ(pmtest::HexOf(Finger(3, 100, 200)), pmtest::HexOf(fifo_.Next()));
  // Pressing alone arms no repeat; a moving point does.
  Touch({{kMoving, 0, 110, 210}});
  const std::string resting = Finger(3, 110, 210);
  EXPECT_EQ(pmtest::HexOf(resting), pmtest::HexOf(fifo_.Next()));
  EXPECT_TRUE(fifo_.All(kQuietMs).empty()) << "no repeat before 10 ms have passed";

  // Three repeats within 30 ms of the clock.
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(10);
    EXPECT_EQ(pmtest::HexOf(resting), pmtest::HexOf(fifo_.Next())) << "repeat " << i;
  }
  Touch({{kReleased, 0, 110, 210}});
  EXPECT_EQ(pmtest::HexOf(Finger(0, 110, 210)), pmtest::HexOf(fifo_.Next()));
  for (int i = 0; i < 5; ++i)
    clock_.Advance(10);
  EXPECT_TRUE(fifo_.All(kQuietMs).empty()) << "no repeat after the release";

  // A new touch and move start the repeats again.
  Touch({{kPressed, 0, 7, 8}, {kMoving, 0, 9, 10}});
  EXPECT_EQ(pmtest::HexOf(Finger(3, 7, 8)), pmtest::HexOf(fifo_.Next()));
  EXPECT_EQ(pmtest::HexOf(Finger(3, 9, 10)), pmtest::HexOf(fifo_.Next()));
  clock_.Advance(10);
  EXPECT_EQ(pmtest::HexOf(Finger(3, 9, 10)), pmtest::HexOf(fifo_.Next()));
  Touch({{kReleased, 0, 9, 10}});
  EXPECT_EQ(pmtest::HexOf(Finger(0, 9, 10)), pmtest::HexOf(fifo_.Next()));
}

TEST_F(ResendTest, RefusedRepeatDoesNotStopLaterRepeats) {
  Make(false);
  Touch({{kPressed, 0, 100, 200}, {kMoving, 0, 110, 210}});
  ASSERT_EQ(2u, fifo_.All(kQuietMs).size());
  ASSERT_GT(fifo_.Fill(), 0u);
  {
    gadgettest::StderrWatch err;
    err.Watch(gadgettest::kRefused);
    clock_.Advance(10);
    // The repeat meets the full gadget and is dropped.
    ASSERT_TRUE(err.WaitFor());
  }
  ASSERT_TRUE(fifo_.DrainFiller());
  EXPECT_TRUE(fifo_.All(kQuietMs).empty());

  // The next moving point starts a new chain of repeats.
  Touch({{kMoving, 0, 120, 220}});
  EXPECT_EQ(pmtest::HexOf(Finger(3, 120, 220)), pmtest::HexOf(fifo_.Next()));
  clock_.Advance(10);
  EXPECT_EQ(pmtest::HexOf(Finger(3, 120, 220)), pmtest::HexOf(fifo_.Next()));
}

TEST(ElapsedMsTest, CountsWholeMillisecondsAcrossLongUptimes) {
  struct Row {
    timespec earlier;
    timespec later;
    int64_t ms;
  };
  const Row rows[] = {
      {{10, 0}, {10, 999999}, 0},             // less than a millisecond
      {{10, 999999}, {10, 1000000}, 1},       // whole milliseconds are compared
      {{10, 990000000}, {11, 0}, 10},         // across a second
      {{11, 0}, {10, 990000000}, -10},        // backwards
      {{3000000, 0}, {3000000, 5000000}, 5},  // 35 days of uptime: past 32 bits of ms
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.ms, elapsed_ms(r.earlier, r.later));
}

}  // namespace hid_input_handler_resend_test
