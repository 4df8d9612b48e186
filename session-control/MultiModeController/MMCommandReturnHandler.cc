/*
 * A peer-return slot bound to the given multi-mode controller, adding nothing.
 */
#include "session-control/MultiModeController/MMCommandReturnHandler.h"

#include "session-control/MultiModeController/PBCMultiMode.h"

MMCommandReturnHandler::MMCommandReturnHandler(PBCMultiMode* controller)
    : PBCPeerReturnSlot(controller) {}
