// Applies a peer's "SetAttributes" to the conference host's record on a temporary thread, while
// the service thread keeps dispatching: ChangeJoinerStatus, then the flag set, then the wake-up
// to the service. Holds, and owns none of, the flag, the record and the service; it lives on the
// stack of the handler that starts it, which stops the thread before it goes.
#ifndef RERIREZA_CONFERENCECONTROL_SETJOINERATTRIBUTERUNNER_H_
#define RERIREZA_CONFERENCECONTROL_SETJOINERATTRIBUTERUNNER_H_

#include "RERireza/ConferenceControl/PMConferenceHost.h"
#include "base/thread.h"

class PBCConferenceService;

class SetJoinerAttributeRunner : public talk_base::Runnable {
 public:
  SetJoinerAttributeRunner(PBCConferenceService* service, CSInfo& info, bool* done)
      : m_pDone(done), m_Info(info), m_pService(service) {}
  // The temporary thread.
  void Run(talk_base::Thread* thread) override;

 private:
  bool* m_pDone;
  CSInfo& m_Info;
  PBCConferenceService* m_pService;
};

#endif  // RERIREZA_CONFERENCECONTROL_SETJOINERATTRIBUTERUNNER_H_
