#include "base/timeutils.h"

#include <time.h>

namespace talk_base {

uint32 Time() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Unsigned arithmetic: the tick wraps instead of overflowing.
  return static_cast<uint32>(static_cast<uint64>(ts.tv_sec) * 1000u +
                             static_cast<uint64>(ts.tv_nsec) / 1000000u);
}

int32 TimeDiff(uint32 later, uint32 earlier) {
  return static_cast<int32>(later - earlier);
}

uint32 TimeAfter(int32 elapsed) {
  return Time() + static_cast<uint32>(elapsed);
}

}  // namespace talk_base
