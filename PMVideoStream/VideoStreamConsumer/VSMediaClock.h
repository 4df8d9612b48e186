// The media clock that the audio render stage follows (presentation mode) or serves as (video
// mode), published on the pipeline bulletin board.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSMEDIACLOCK_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSMEDIACLOCK_H_

#include <cstdint>

// The clocks are written on one thread and read on others: implementations keep their times in
// atomics, so that a 64-bit time never tears on a 32-bit machine.
class VSMediaClock {
 public:
  // What GetCurrentTime reads before the clock has started: the most negative 64-bit value.
  static const int64_t CURRENT_TIME_NOT_SET;

  virtual ~VSMediaClock() {}

  // Any thread; none of these block.
  virtual void Reset(int64_t time) = 0;
  virtual int64_t GetCurrentTime() = 0;
  virtual void SetCurrentTime(int64_t time) = 0;
  // The media time at which the clock started.
  virtual int64_t GetCurrentBaseTime() = 0;
  // Holds the clock for |ms| milliseconds.
  virtual void Freeze(uint32_t ms) = 0;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSMEDIACLOCK_H_
