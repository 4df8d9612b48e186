// Millisecond tick arithmetic on the monotonic clock.

#ifndef BASE_TIMEUTILS_H_
#define BASE_TIMEUTILS_H_

#include "base/basictypes.h"

namespace talk_base {

// Monotonic milliseconds since an arbitrary origin. Wraps at 2^32 (about 49.7
// days), so compare ticks only through TimeDiff. Any thread; never blocks.
uint32 Time();

// Signed distance `later - earlier` in ms, correct across the wrap as long as
// the two ticks are less than 2^31 ms apart. Any thread; never blocks.
int32 TimeDiff(uint32 later, uint32 earlier);

// The tick `elapsed` ms from now. Any thread; never blocks.
uint32 TimeAfter(int32 elapsed);

}  // namespace talk_base

#endif  // BASE_TIMEUTILS_H_
