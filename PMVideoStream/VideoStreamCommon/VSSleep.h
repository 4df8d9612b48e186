// The media stages' pause: every sleep of both pipelines goes through the process tick's Delay
// (common/PMSystemTick.h), as every time they measure comes from PMGetTicks, so that tests drive
// the stages' timing with one manual clock.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSSLEEP_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSSLEEP_H_

// Any thread. Blocks the caller |ms| milliseconds of the process tick (nothing for 0 or less);
// without a tick source, through the clock seam as PMDelay does.
void VSSleepMs(int ms);

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSSLEEP_H_
