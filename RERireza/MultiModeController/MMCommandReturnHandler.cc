/*
 * Only binds the return slot to its controller; there is no other setup.
 */
#include "RERireza/MultiModeController/MMCommandReturnHandler.h"

#include "RERireza/MultiModeController/PBCMultiMode.h"

MMCommandReturnHandler::MMCommandReturnHandler(PBCMultiMode* controller)
    : PBCPeerReturnSlot(controller) {}
