/*
 * Checks the millisecond clock helpers: TimeDiff as a signed difference that stays right across
 * the 32-bit wrap, and Time and TimeAfter moving forward at real pace.
 */
#include "base/timeutils.h"

#include <gtest/gtest.h>

#include "base/event.h"

namespace talk_base {
namespace timeutils_test {

TEST(TimeUtilsTest, TimeDiffAcrossTheWrap) {
  struct Case {
    uint32 later, earlier;
    int32 diff;
  };
  // For 5 and 0xFFFFFFFB the unsigned subtraction wraps round to 10; 0x7FFFFFFF is the largest gap
  // an int32 result can hold.
  const Case cases[] = {
      {100u, 40u, 60},        {40u, 100u, -60},
      {5u, 0xFFFFFFFBu, 10},  // wrapped past 2^32
      {0xFFFFFFFBu, 5u, -10}, {0x7FFFFFFFu, 0u, 0x7FFFFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.diff, TimeDiff(c.later, c.earlier)) << c.later << " - " << c.earlier;
}

TEST(TimeUtilsTest, TimeIsMonotonicMilliseconds) {
  uint32 t0 = Time();
  uint32 after = TimeAfter(500);
  EXPECT_GE(TimeDiff(after, t0), 500);
  EXPECT_LT(TimeDiff(after, t0), 1500);
  Event e(false, false);
  e.Wait(30);
  EXPECT_GE(TimeDiff(Time(), t0), 29);  // whole-ms ticks may truncate by one
}

}  // namespace timeutils_test
}  // namespace talk_base
