// How conference services are created by name, and which service the calling thread works for,
// so that a video-mode transmit adapter made by name while a feature restarts binds to the
// service that asked for the restart.
#ifndef RERIREZA_CONFERENCECONTROL_PBCCONFERENCESERVICEFACTORY_H_
#define RERIREZA_CONFERENCECONTROL_PBCCONFERENCESERVICEFACTORY_H_

#include <pthread.h>

#include <string>

#include "common/FacilityManager.h"
#include "common/PMConfigurable.h"

class PBCConferenceService;

// Registers "CS_VS_Transmitter_VR_Adapter" and "PBC_ConferenceService", in that order, by name
// only; one slot per thread holds that thread's current service (not owned).
class PBCConferenceServiceFactory : public FacilityFactory {
 public:
  PBCConferenceServiceFactory();
  // Unregisters both names and frees the slot.
  ~PBCConferenceServiceFactory() override;

  // Any thread. "PBC_ConferenceService": a new service, as PMPlaybackController* converted to
  // void*, owned by the caller. "CS_VS_Transmitter_VR_Adapter": a new CS_VRTransmitAdapter as
  // VSTransmitter* converted to void*, bound to the calling thread's current service (null
  // when the thread has none). Any other name (compared exactly): null.
  void* CreateFacility(const std::string& name) override;

  // Any thread; never blocks. The calling thread's current service (null clears it); the
  // service is not owned and must clear the slots it set before it goes.
  void SetCurrentPBC(PBCConferenceService* service);
  // The calling thread's current service, or null when none was set on this thread.
  PBCConferenceService* GetCurrentPBC();

  static PBCConferenceServiceFactory g_Factory;

 private:
  pthread_key_t key_;
  bool key_ok_;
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
