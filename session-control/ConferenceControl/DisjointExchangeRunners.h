// The end procedure's leave of one exchange, run on a temporary thread while the service thread
// keeps dispatching: the manager's disjoin (blocking until the exchange thread did it), then the
// flag, then message 22 to the service. Each holds, and owns none of, the flag, the session's
// service and observer and the conference service; only the joint name is a copy. They live on
// the stack of the end procedure, which stops the temporary thread before they go.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_DISJOINTEXCHANGERUNNERS_H_
#define SESSION_CONTROL_CONFERENCECONTROL_DISJOINTEXCHANGERUNNERS_H_

#include <cstdint>
#include <string>

#include "base/thread.h"

class CommandService;
class DataService;
class PBCConferenceService;
class PMExchangeObserver;

class DisjointMessageExchangeRunner : public talk_base::Runnable {
 public:
  DisjointMessageExchangeRunner(PBCConferenceService* service,
                                uint32_t exchangeId,
                                CommandService* commandService,
                                const std::string& jointName,
                                PMExchangeObserver* observer,
                                bool* done)
      : m_pDone(done),
        m_ExchangeID(exchangeId),
        m_JointName(jointName),
        m_pCommandService(commandService),
        m_pObserver(observer),
        m_pService(service) {}
  // The temporary thread.
  void Run(talk_base::Thread* thread) override;

 private:
  bool* m_pDone;
  uint32_t m_ExchangeID;
  std::string m_JointName;
  CommandService* m_pCommandService;
  PMExchangeObserver* m_pObserver;
  PBCConferenceService* m_pService;
};

class DisjointDataExchangeRunner : public talk_base::Runnable {
 public:
  DisjointDataExchangeRunner(PBCConferenceService* service,
                             uint32_t exchangeId,
                             DataService* dataService,
                             const std::string& jointName,
                             PMExchangeObserver* observer,
                             bool* done)
      : m_pDone(done),
        m_ExchangeID(exchangeId),
        m_JointName(jointName),
        m_pDataService(dataService),
        m_pObserver(observer),
        m_pService(service) {}
  // The temporary thread.
  void Run(talk_base::Thread* thread) override;

 private:
  bool* m_pDone;
  uint32_t m_ExchangeID;
  std::string m_JointName;
  DataService* m_pDataService;
  PMExchangeObserver* m_pObserver;
  PBCConferenceService* m_pService;
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_DISJOINTEXCHANGERUNNERS_H_
