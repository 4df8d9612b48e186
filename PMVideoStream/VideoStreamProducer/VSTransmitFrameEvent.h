// The listener interface through which the frame pool hands frames to the pipelines that read it.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSTRANSMITFRAMEEVENT_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSTRANSMITFRAMEEVENT_H_

#include <cstdint>

// Both calls run on the pool's delivering thread with the pool's lock held: an implementation
// only copies what it keeps and wakes its own worker. The data stays the pool's and is valid
// only during the call. Listeners are never deleted through this interface.
class VSTransmitFrameEvent {
 public:
  // The frame of |sequence|; |keyFlag| is 1 for a key frame, 2 for any other.
  virtual void VideoFrameArrived(int64_t sequence,
                                 unsigned char* data,
                                 uint32_t length,
                                 uint32_t timestamp,
                                 uint32_t keyFlag) = 0;
  // One audio frame.
  virtual void AudioFrameArrived(unsigned char* data, uint32_t length, uint32_t timestamp) = 0;

 protected:
  ~VSTransmitFrameEvent() = default;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSTRANSMITFRAMEEVENT_H_
