// The return handler of the multi-mode controller's two peer commands ("SetStreamModeBegin",
// "SetStreamModeDone"): it hands the peer's reply to its controller. One is made for every local
// stream-mode request and deleted when the request ends; the request withdraws an unanswered
// command (AbortCommand) before that, so no reply reaches a deleted handler.
//
// Threads: made and deleted on the controller's thread; OnCommand runs on the thread that
// receives the session's command returns (the controller's thread, which serves the session's
// sockets).
#ifndef RERIREZA_MULTIMODECONTROLLER_MMCOMMANDRETURNHANDLER_H_
#define RERIREZA_MULTIMODECONTROLLER_MMCOMMANDRETURNHANDLER_H_

#include <string>

#include "RERireza/CommandService.h"
#include "common/PMDictionary.h"

class PBCMultiMode;

class MMCommandReturnHandler : public PMCommandHandler {
 public:
  // |controller| is not owned and outlives the handler.
  explicit MMCommandReturnHandler(PBCMultiMode* controller);
  virtual ~MMCommandReturnHandler() {}

  // The receiving thread: passes the reply to the controller's OnCommandReturn.
  void OnCommand(const std::string& name, PMDictionary* values, PMDictionary* extra) override;

 private:
  PBCMultiMode* const m_pController;
};

#endif  // RERIREZA_MULTIMODECONTROLLER_MMCOMMANDRETURNHANDLER_H_
