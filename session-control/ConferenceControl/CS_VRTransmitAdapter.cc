/*
 * Builds the transmit adapter with broadcast off over the conference configuration, tells its
 * owner about it, and announces its destruction.
 */
#include "session-control/ConferenceControl/CS_VRTransmitAdapter.h"

#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"

CS_VRTransmitAdapter::CS_VRTransmitAdapter(PBCConferenceService* owner)
    : VRTransmitAdapter(false, &PBCConferenceServiceConfiguration::g_Config) {
  if (owner)
    owner->SetAdapter(this);
}

CS_VRTransmitAdapter::~CS_VRTransmitAdapter() {
  SignalAdapterExit(this);
}
