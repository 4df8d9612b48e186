// The return handler of the multi-mode controller's two peer commands ("SetStreamModeBegin",
// "SetStreamModeDone"): a return slot (PBCPeerReturnSlot.h) bound to its controller, which the
// controller's OnCommandReturn fills. One is made for every local stream-mode request that runs a
// transaction and serves both of its commands in turn; the request withdraws an unanswered
// command (AbortCommand) before it ends, so no reply reaches a deleted handler.
//
// Threads: made and deleted on the controller's thread; OnCommand runs on the thread that
// receives the session's command returns (the controller's thread, which serves the session's
// sockets).
#ifndef RERIREZA_MULTIMODECONTROLLER_MMCOMMANDRETURNHANDLER_H_
#define RERIREZA_MULTIMODECONTROLLER_MMCOMMANDRETURNHANDLER_H_

#include "RERireza/ConferenceControl/PBCPeerReturnSlot.h"

class PBCMultiMode;

class MMCommandReturnHandler : public PBCPeerReturnSlot {
 public:
  // |controller| is not owned and outlives the handler.
  explicit MMCommandReturnHandler(PBCMultiMode* controller);
};

#endif  // RERIREZA_MULTIMODECONTROLLER_MMCOMMANDRETURNHANDLER_H_
