/*
 * Constructs a return slot bound to the conference service issuing commands.
 */
#include "RERireza/ConferenceControl/CSCommandReturnHandler.h"

#include "RERireza/ConferenceControl/PBCConferenceService.h"

CSCommandReturnHandler::CSCommandReturnHandler(PBCConferenceService* service)
    : PBCPeerReturnSlot(service) {}
