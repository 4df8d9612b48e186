// The message and data exchanges a conference session takes part in: the two observers the
// exchange managers report to, the lists of the exchanges joined, the peer's four open commands,
// the joins and leaves the conference host and the observers ask for, and the leave of every
// listed exchange at the session's end.
//
// Threads: the lists are touched only on the service thread; the peer's open commands run on the
// command channel's thread (normally the service thread); the observers run on the exchange
// managers' thread and only log, signal their event or post to the service.
#ifndef RERIREZA_CONFERENCECONTROL_PBCSESSIONEXCHANGES_H_
#define RERIREZA_CONFERENCECONTROL_PBCSESSIONEXCHANGES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/PMExchangeObserver.h"
#include "base/event.h"

class PBCConferenceService::MessageExchangeEventHandler : public PMExchangeObserver {
 public:
  MessageExchangeEventHandler();
  virtual ~MessageExchangeEventHandler() {}
  // Binds the observer to |service| (not owned); true.
  bool Init(PBCConferenceService* service);
  // Status 3 of the awaited exchange sets the event; 4 asks the service to leave the exchange;
  // 1 is logged; others are ignored.
  void OnStatusChange(unsigned int exchangeId, unsigned int status, PMDictionary* info) override;
  // Any thread; blocks at most 200 ms. True when the awaited exchange came online.
  bool WaitForExchangeReady();
  // The opener's thread, before it asks the joiners in: |exchangeId| becomes the awaited
  // exchange and an earlier exchange's online report is forgotten.
  void AwaitExchange(uint32_t exchangeId);

  // The awaited exchange; read on the exchange thread (atomically).
  uint32_t m_ExchangeID;

 protected:
  // Status 4: asks the service to leave the exchange.
  virtual void RequestDisjoint(uint32_t exchangeId);

  PBCConferenceService* m_pService;
  talk_base::Event m_Event;  // auto reset
};

class PBCConferenceService::DataExchangeEventHandler : public MessageExchangeEventHandler {
 protected:
  void RequestDisjoint(uint32_t exchangeId) override;
};

class PBCSessionExchanges {
 public:
  // The most joiners one open command may list, whatever the registry holds.
  static const uint32_t kMaxExchangeJoiners = 64;

  // |service| (not owned) outlives the exchanges; its joiner id and services are the ones used.
  explicit PBCSessionExchanges(PBCConferenceService* service);
  ~PBCSessionExchanges();

  // The peer's four open commands. Each blocks while the exchange thread opens and the joiners
  // come online (200 ms per exchange at most). A request whose keys are missing or of another
  // kind, or whose count exceeds the registered joiners or kMaxExchangeJoiners, is answered -1
  // ("OpenMulti..." with "Count" 0) and opens nothing.
  void OpenExchange(PMDictionary* args, PMDictionary* result);
  void OpenMsgDataExchange(PMDictionary* args, PMDictionary* result);
  void OpenMsgDataExchange_ExistFirst(PMDictionary* args, PMDictionary* result);
  void OpenMultiMsgDataExchange(PMDictionary* args, PMDictionary* result);

  // Service thread (messages 16 and 19): joins the message (|data| false) or data exchange
  // |exchangeId| on the exchange thread (blocking until it did) and lists the id, whatever the
  // manager answered.
  void Join(bool data, uint32_t exchangeId);
  // Service thread (messages 20 and 21): leaves one listed occurrence of |exchangeId|; nothing
  // when not listed.
  void Disjoin(bool data, uint32_t exchangeId);
  // Service thread, the end procedure: disjoins every listed id, messages first, each on a
  // temporary thread while the service thread keeps dispatching (also when it is quitting: it
  // quits again afterwards). What the service thread was sent meanwhile stays queued. Whether
  // anything was listed.
  bool LeaveAll();

  // The ids listed, in the order listed.
  const std::vector<uint32_t>& MessageExchanges() const { return m_MessageExchanges; }
  const std::vector<uint32_t>& DataExchanges() const { return m_DataExchanges; }
  PBCConferenceService::MessageExchangeEventHandler* message_observer() {
    return m_pMessageExchangeHandler;
  }
  PBCConferenceService::DataExchangeEventHandler* data_observer() { return m_pDataExchangeHandler; }

 private:
  // How one open of an exchange ended.
  enum ExchangeOpenStep {
    EXCHANGE_OPENED = 0,
    EXCHANGE_NOT_OPENED = 1,     // the manager gave no id
    EXCHANGE_NOT_REQUESTED = 2,  // the host refused to ask the joiners
    EXCHANGE_NOT_ONLINE = 3,     // the exchange did not come online in time
  };
  // Opens a message (|data| false) or data exchange of |type| with this session as first member,
  // asks the host to bring |joiners| in and waits for it to come online. |id| gets the id the
  // manager gave (0 for none) whatever the outcome.
  ExchangeOpenStep OpenOneExchange(bool data,
                                   uint32_t type,
                                   std::vector<std::string>& joiners,
                                   uint32_t* id);
  // Leaves the exchange |id| of the kind; nothing for 0.
  void LeaveExchange(bool data, uint32_t id);
  // Answers an opened pair of ids and lists them; on failure answers -1 and leaves both.
  void AnswerPair(ExchangeOpenStep step, uint32_t msg, uint32_t data, PMDictionary* result);

  PBCConferenceService* const service_;
  // The exchange the peer command handler is opening.
  uint32_t m_OpeningExchangeID;
  PBCConferenceService::MessageExchangeEventHandler* m_pMessageExchangeHandler;  // owned
  PBCConferenceService::DataExchangeEventHandler* m_pDataExchangeHandler;        // owned
  std::vector<uint32_t> m_MessageExchanges;
  std::vector<uint32_t> m_DataExchanges;
};

#endif  // RERIREZA_CONFERENCECONTROL_PBCSESSIONEXCHANGES_H_
