// How conference services are created by name, and which service the calling thread works for,
// so that a video-mode transmit adapter made by name while a feature restarts binds to the
// service that asked for the restart.
#ifndef RERIREZA_CONFERENCECONTROL_PBCCONFERENCESERVICEFACTORY_H_
#define RERIREZA_CONFERENCECONTROL_PBCCONFERENCESERVICEFACTORY_H_

#include <string>

#include "RERireza/ConferenceControl/PBCControllerFactory.h"
#include "common/PMConfigurable.h"

class PBCConferenceService;

// Registers "CS_VS_Transmitter_VR_Adapter" and "PBC_ConferenceService", in that order, by name
// only; one slot per thread holds that thread's current service (PBCControllerFactory.h).
class PBCConferenceServiceFactory : public PBCControllerFactory<PBCConferenceService> {
 public:
  PBCConferenceServiceFactory();

  static PBCConferenceServiceFactory g_Factory;

 protected:
  // "PBC_ConferenceService": a PBCConferenceService. "CS_VS_Transmitter_VR_Adapter": a
  // CS_VRTransmitAdapter.
  PMPlaybackController* NewController() override;
  VSTransmitter* NewAdapter(PBCConferenceService* owner) override;
};

// The settings of the conference service and its host, each also a notification name whose
// payload is {"VALUE": value}: the four of the service, the host's three passwords and
// "PM_PBC_PeerReturn_TimeOut", the bound in ms of every wait for a peer's return (20000). Any
// thread may read them.
class PBCConferenceServiceConfiguration : public PMConfigurable {
 public:
  PBCConferenceServiceConfiguration();

  // Any thread. The conference host's passwords besides the administrator's, read at each use:
  // the role password ("PM_PBC_RolePassword", default "qorbenvy5807"), the fallback password
  // ("PM_PBC_FallbackPassword", "Tervanoly") and the password "ResetAdminPassword" restores
  // ("PM_PBC_ResetAdminPassword", "quilbrex"). Empty turns that password off; a value that is
  // not a text reads as empty.
  std::string GetRolePassword();
  std::string GetFallbackPassword();
  std::string GetResetPassword();

  static PBCConferenceServiceConfiguration g_Config;
};

#endif  // RERIREZA_CONFERENCECONTROL_PBCCONFERENCESERVICEFACTORY_H_
