// The return handler of a command a session controller sends to its peer, and the slot in which
// that command's return waits for the procedure that sent it. A procedure that waits inside
// another's wait sends its command through a slot of its own, so each wait reads its own return,
// whatever order they arrive in.
//
// Threads: made and deleted by the procedure that sends the command, on the controller's thread;
// filled on the thread that receives the return. The sender withdraws its command (AbortCommand)
// before it deletes or re-arms an unanswered slot, so no return reaches a deleted one.
#ifndef RERIREZA_CONFERENCECONTROL_PBCPEERRETURNSLOT_H_
#define RERIREZA_CONFERENCECONTROL_PBCPEERRETURNSLOT_H_

#include <string>

#include "RERireza/CommandService.h"
#include "base/criticalsection.h"
#include "common/PMDictionary.h"

class PBCSessionController;

class PBCPeerReturnSlot : public PMCommandHandler {
 public:
  // |controller| is not owned and outlives the slot.
  explicit PBCPeerReturnSlot(PBCSessionController* controller);
  virtual ~PBCPeerReturnSlot();

  // The receiving thread: hands the return to the controller's OnCommandReturn, which fills this
  // slot for the returns the controller waits on.
  void OnCommand(const std::string& name, PMDictionary* values, PMDictionary* extra) override;

  // The sender's thread, before the command goes out: forgets an earlier return, so that one
  // slot can serve the commands of one procedure in turn.
  void Arm();
  // The receiving thread (OnCommandReturn): stores the code and a copy of |values|, then marks
  // the slot returned. Only the first return after Arm counts.
  void SetReturn(int errorCode, const PMDictionary& values);
  // The flag that the waiting pump watches (ProcessMessagesUntil loads it with acquire order);
  // it turns true once, after the code and the values are stored.
  bool& ReturnedFlag() { return m_isReturned; }
  // Any thread: whether the return came, and what it carried (0 and empty before).
  bool IsReturned();
  int GetErrorCode();
  PMDictionary GetValues();

 private:
  PBCSessionController* const m_pController;  // not owned
  talk_base::CriticalSection m_Lock;          // guards m_ErrorCode and m_Values
  bool m_isReturned;                          // written with release order once they are stored
  int m_ErrorCode;
  PMDictionary m_Values;

  PBCPeerReturnSlot(const PBCPeerReturnSlot&) = delete;
  PBCPeerReturnSlot& operator=(const PBCPeerReturnSlot&) = delete;
};

#endif  // RERIREZA_CONFERENCECONTROL_PBCPEERRETURNSLOT_H_
