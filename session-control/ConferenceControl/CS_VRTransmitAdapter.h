// The conference service's video-mode transmit adapter ("CS_VS_Transmitter_VR_Adapter"): the
// adapter of VRTransmitAdapter.h with the broadcast options off, its output file name read from
// the conference service's configuration.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_CS_VRTRANSMITADAPTER_H_
#define SESSION_CONTROL_CONFERENCECONTROL_CS_VRTRANSMITADAPTER_H_

#include "base/sigslot.h"
#include "session-control/ConferenceControl/VRTransmitAdapter.h"

class PBCConferenceService;

class CS_VRTransmitAdapter : public VRTransmitAdapter {
 public:
  // Emitted by the destructor, on the thread that frees the adapter.
  sigslot::signal1<CS_VRTransmitAdapter*, sigslot::multi_threaded_local> SignalAdapterExit;

  // The creating thread (the one that restarts the feature). |owner| (not owned, may be null)
  // is told through SetAdapter, which connects its pumper and hands over its outer hub.
  explicit CS_VRTransmitAdapter(PBCConferenceService* owner);

 protected:
  ~CS_VRTransmitAdapter() override;
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_CS_VRTRANSMITADAPTER_H_
