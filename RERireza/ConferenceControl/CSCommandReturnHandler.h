// The return handler of the commands the conference service sends to its peer, and the slot in
// which the return of one such command waits for the exec function that sent it. One handler
// serves one command: an exec function that waits inside another's wait sends its command with a
// handler of its own, so each wait reads its own return, whatever order they arrive in.
#ifndef RERIREZA_CONFERENCECONTROL_CSCOMMANDRETURNHANDLER_H_
#define RERIREZA_CONFERENCECONTROL_CSCOMMANDRETURNHANDLER_H_

#include <string>

#include "RERireza/CommandService.h"
#include "base/criticalsection.h"
#include "common/PMDictionary.h"

class PBCConferenceService;

// Made and deleted by the exec function that sends the command, on the service thread; filled on
// the thread that receives the return. The sender withdraws its command (AbortCommand) before it
// deletes an unanswered handler, so no return can reach a deleted one.
class CSCommandReturnHandler : public PMCommandHandler {
 public:
  // |service| is not owned and outlives the handler.
  explicit CSCommandReturnHandler(PBCConferenceService* service);
  virtual ~CSCommandReturnHandler();

  // The receiving thread: hands the return to the service's OnCommandReturn, which fills this
  // slot for the returns the service waits on.
  void OnCommand(const std::string& name, PMDictionary* values, PMDictionary* extra) override;

  // The receiving thread (OnCommandReturn): stores the code and a copy of |values|, then marks
  // the slot returned. Only the first return counts.
  void SetReturn(int errorCode, const PMDictionary& values);
  // The flag that the waiting pump watches (ProcessMessagesUntil loads it with acquire order);
  // it turns true once, after the code and the values are stored.
  bool& ReturnedFlag() { return m_isReturned; }
  // Any thread: whether the return came, and what it carried (0 and empty before).
  bool IsReturned();
  int GetErrorCode();
  PMDictionary GetValues();

  PBCConferenceService* m_pService;  // not owned

 private:
  talk_base::CriticalSection m_Lock;  // guards m_ErrorCode and m_Values
  bool m_isReturned;                  // written with release order once they are stored
  int m_ErrorCode;
  PMDictionary m_Values;

  CSCommandReturnHandler(const CSCommandReturnHandler&) = delete;
  CSCommandReturnHandler& operator=(const CSCommandReturnHandler&) = delete;
};

#endif  // RERIREZA_CONFERENCECONTROL_CSCOMMANDRETURNHANDLER_H_
