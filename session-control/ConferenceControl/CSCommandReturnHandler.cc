/*
 * Binds the command return slot to its conference service at construction.
 */
#include "session-control/ConferenceControl/CSCommandReturnHandler.h"

#include "session-control/ConferenceControl/PBCConferenceService.h"

CSCommandReturnHandler::CSCommandReturnHandler(PBCConferenceService* service)
    : PBCPeerReturnSlot(service) {}
