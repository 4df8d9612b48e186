// How the multi-mode controller and its video-mode transmit adapter are created by name, and
// which controller the calling thread works for, so that an adapter made by name while a feature
// restarts binds to the controller that asked for the restart.
#ifndef RERIREZA_MULTIMODECONTROLLER_PBCMULTIMODEFACTORY_H_
#define RERIREZA_MULTIMODECONTROLLER_PBCMULTIMODEFACTORY_H_

#include <pthread.h>

#include <string>

#include "common/FacilityManager.h"

class PBCMultiMode;

// Registers "VS_Transmitter_VR_Adapter" and "PBC_MultiMode", in that order, by name only; one
// slot per thread holds that thread's current controller (not owned).
class PBCMultiModeFactory : public FacilityFactory {
 public:
  PBCMultiModeFactory();
  // Unregisters both names and frees the slot.
  ~PBCMultiModeFactory() override;

  // Any thread. "PBC_MultiMode": a new controller, as PMPlaybackController* converted to void*,
  // owned by the caller. "VS_Transmitter_VR_Adapter": null until the video-mode adapter exists
  // (it is then bound to GetCurrentPBC()). Any other name (compared exactly): null.
  void* CreateFacility(const std::string& name) override;

  // Any thread; never blocks. The calling thread's current controller (null clears it); the
  // controller is not owned and clears the slots it set before it goes.
  void SetCurrentPBC(PBCMultiMode* controller);
  // The calling thread's current controller, or null when none was set on this thread.
  PBCMultiMode* GetCurrentPBC();

  static PBCMultiModeFactory g_MultiModeFactory;

 private:
  pthread_key_t key_;
  bool key_ok_;
};

#endif  // RERIREZA_MULTIMODECONTROLLER_PBCMULTIMODEFACTORY_H_
