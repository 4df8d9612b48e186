// The audio frames a receiver drops by the lip-sync rule (VSAudioFrames::Late), told once per
// stream: the first drop with how far the audio was behind, the count when the stream ends. A
// drop is otherwise silent in pull mode, and even the push receiver's line for each drop does
// not say how many a stream lost.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSLIPSYNCDROPS_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSLIPSYNCDROPS_H_

#include <atomic>
#include <cstdint>

// Noted on the thread that takes the frames; End may come from the owner's thread once that
// thread takes no more (the count is atomic for it).
class VSLipSyncDrops {
 public:
  VSLipSyncDrops() : m_Count(0) {}

  // A new stream: nothing dropped yet.
  void Reset() { m_Count = 0; }
  // One frame with audio time |a| dropped while video was at |v|; the stream's first is logged.
  void Note(uint32_t a, uint32_t v);
  // The stream ended: the count is logged when there was a drop, and starts again from 0.
  void End();
  uint32_t Count() const { return m_Count.load(); }

 private:
  std::atomic<uint32_t> m_Count;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSLIPSYNCDROPS_H_
