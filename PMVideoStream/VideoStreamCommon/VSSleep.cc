/*
 * Sleeps on the process tick's delay and skips non-positive durations.
 */
#include "PMVideoStream/VideoStreamCommon/VSSleep.h"

#include "common/PMSystemTick.h"

void VSSleepMs(int ms) {
  // The guard keeps a negative ms from being cast into a huge unsigned delay.
  if (ms > 0)
    PMDelay(static_cast<unsigned int>(ms));
}
