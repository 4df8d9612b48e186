/*
 * Registers itself with the owning conference service when one is given, and on destruction
 * signals its exit to whoever listens.
 */
#include "RERireza/ConferenceControl/CS_VRTransmitAdapter.h"

#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/ConferenceControl/PBCConferenceServiceFactory.h"

CS_VRTransmitAdapter::CS_VRTransmitAdapter(PBCConferenceService* owner)
    : VRTransmitAdapter(false, &PBCConferenceServiceConfiguration::g_Config) {
  if (owner)
    owner->SetAdapter(this);
}

CS_VRTransmitAdapter::~CS_VRTransmitAdapter() {
  SignalAdapterExit(this);
}
