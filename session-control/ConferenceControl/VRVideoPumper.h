// The pace-token stream of video mode. The video-mode transmit adapter takes the frames, yet the
// streaming gate still paces the reader by pace-control words: the pumper hands the gate one word
// for every video packet the adapter queued, so the gate advances once per frame taken. It is the
// frame pool's token stream (COVideoPumper: the words, the states, the read that a stop or the
// gate's AbortWait ends) fed by the adapter's requests instead of by a pool.
//
// Made closed by the controller's SetupStreamHub together with its hub, started and stopped by
// the controller; owned by the controller. OnDataRequest comes on the adapter's thread (the
// producer's reader), SyncRead on the gate's thread (one reader at a time), AbortWait on the
// thread that tears the feature's pipeline down, Start and Stop on the controller's thread.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_VRVIDEOPUMPER_H_
#define SESSION_CONTROL_CONFERENCECONTROL_VRVIDEOPUMPER_H_

#include "PMVideoStream/VideoStreamProducer/COVideoPumper.h"
#include "base/sigslot.h"

class VRVideoPumper : public COVideoPumper,
                      public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  VRVideoPumper();
  ~VRVideoPumper() override;

  // Slot of the adapter's request signal (the producer's reader thread); never blocks. While
  // running, a request whose kind has 0 in its low four bits (a video packet, changed or not)
  // queues 0x66180000; anything else is ignored.
  virtual void OnDataRequest(int type, void* data);
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_VRVIDEOPUMPER_H_
