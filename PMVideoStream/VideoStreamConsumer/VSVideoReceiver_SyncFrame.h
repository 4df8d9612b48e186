// The video receiver of the sync-frame pace modes: reads the plain frame header (the length in
// its low 24 bits), delivers every frame as soon as it is complete, asks upstream for the next
// one at once (the gate waits for a pace word before every frame), and lines side-by-side
// receivers up frame by frame (channel 0 leads).
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVER_SYNCFRAME_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVER_SYNCFRAME_H_

#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"

// Threads and handshakes as the generic receiver's: the loop looks for a stop or a suspend
// request between frames, and Suspend, PreStop and Destroy cut its read short.
class VSVideoReceiver_SyncFrame : public VSVideoReceiverGeneric {
 public:
  VSVideoReceiver_SyncFrame();

  void Start() override;
  void Destroy(bool wait) override;

 protected:
  ~VSVideoReceiver_SyncFrame() override;
  void DoWork() override;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORECEIVER_SYNCFRAME_H_
