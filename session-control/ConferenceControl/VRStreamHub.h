// The hub a controller in video mode hands its feature: the pace-control stream is the local
// video pumper, the byte-rate reports come from the session's real pace-control channel, and
// every other type is the session hub's. Neither the pumper nor the outer hub is owned: both
// belong to the controller, which also closes the outer hub's streams.
//
// Made, used and deleted on the controller's thread; GetStream may be called on the threads
// that build the feature's pipeline while the controller waits for them.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_VRSTREAMHUB_H_
#define SESSION_CONTROL_CONFERENCECONTROL_VRSTREAMHUB_H_

#include "base/sigslot.h"
#include "common/PMStream.h"

class VRVideoPumper;

class VRStreamHub : public PMStreamHub, public sigslot::has_slots<> {
 public:
  // |pumper| and |outer| (either may be null) are not owned; |owner| is the controller.
  VRStreamHub(VRVideoPumper* pumper, PMStreamHub* outer, void* owner);
  ~VRStreamHub() override;

  void Dispose() override;  // nothing
  // 0x800: the pumper. 0x2000: the outer hub's 0x800 stream. Any other: the outer hub's stream
  // of that type. Null without an outer hub (the pumper still answers 0x800).
  PMStream* GetStream(PMStreamTypeFlag type) override;
  void ReturnConnectedStream(PMStream* stream) override;  // nothing
  // Closes the pumper only.
  void CloseAll() override;

 private:
  VRVideoPumper* const m_pVideoPumper;
  PMStreamHub* const m_pOuterHub;
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_VRSTREAMHUB_H_
