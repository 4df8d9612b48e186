// How the multi-mode controller and its video-mode transmit adapter are created by name, and
// which controller the calling thread works for, so that an adapter made by name while a feature
// restarts binds to the controller that asked for the restart.
#ifndef RERIREZA_MULTIMODECONTROLLER_PBCMULTIMODEFACTORY_H_
#define RERIREZA_MULTIMODECONTROLLER_PBCMULTIMODEFACTORY_H_

#include <string>

#include "RERireza/ConferenceControl/PBCControllerFactory.h"

class PBCMultiMode;

// Registers "VS_Transmitter_VR_Adapter" and "PBC_MultiMode", in that order, by name only; one
// slot per thread holds that thread's current controller (PBCControllerFactory.h).
class PBCMultiModeFactory : public PBCControllerFactory<PBCMultiMode> {
 public:
  PBCMultiModeFactory();

  static PBCMultiModeFactory g_MultiModeFactory;

 protected:
  // "PBC_MultiMode": a PBCMultiMode. "VS_Transmitter_VR_Adapter": a VRTransmitAdapter with the
  // broadcast options and its owner's pumper and outer hub.
  PMPlaybackController* NewController() override;
  VSTransmitter* NewAdapter(PBCMultiMode* owner) override;
};

#endif  // RERIREZA_MULTIMODECONTROLLER_PBCMULTIMODEFACTORY_H_
