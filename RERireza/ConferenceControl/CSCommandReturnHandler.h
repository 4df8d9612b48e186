// The return handler of the commands the conference service sends to its peer: a return slot
// (PBCPeerReturnSlot.h) bound to the service. One handler serves one command: an exec function
// that waits inside another's wait sends its command with a handler of its own, so each wait
// reads its own return, whatever order they arrive in.
#ifndef RERIREZA_CONFERENCECONTROL_CSCOMMANDRETURNHANDLER_H_
#define RERIREZA_CONFERENCECONTROL_CSCOMMANDRETURNHANDLER_H_

#include "RERireza/ConferenceControl/PBCPeerReturnSlot.h"

class PBCConferenceService;

// Made and deleted by the exec function that sends the command, on the service thread; filled on
// the thread that receives the return.
class CSCommandReturnHandler : public PBCPeerReturnSlot {
 public:
  // |service| is not owned and outlives the handler.
  explicit CSCommandReturnHandler(PBCConferenceService* service);
};

#endif  // RERIREZA_CONFERENCECONTROL_CSCOMMANDRETURNHANDLER_H_
