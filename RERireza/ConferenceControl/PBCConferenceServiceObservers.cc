// The observers of the exchanges a conference session takes part in.
#include "RERireza/ConferenceControl/PBCSessionExchanges.h"

#include <string>

#include "RERireza/PMObjKind.h"
#include "base/logging.h"

namespace {

// This is the bound, in ms, of a single WaitForExchangeReady. After it expires the wait returns
// false.
const int kExchangeReadyWaitMs = 200;

}  // namespace
// ---- Exchange observers.

PBCConferenceService::MessageExchangeEventHandler::MessageExchangeEventHandler()
    : m_ExchangeID(0), m_pService(nullptr), m_Event(false, false) {}

// Init never fails. Until it runs m_pService stays null, and RequestDisjoint then does nothing.
bool PBCConferenceService::MessageExchangeEventHandler::Init(PBCConferenceService* service) {
  m_pService = service;
  return true;
}

void PBCConferenceService::MessageExchangeEventHandler::OnStatusChange(unsigned int exchangeId,
                                                                       unsigned int status,
                                                                       PMDictionary* info) {
  switch (status) {
    case PMEXCHANGE_STATUS_ONLINE:
      LOG(LS_INFO) << "Exchange online - exchange id:" << exchangeId;
      // The acquire load pairs with the release store in AwaitExchange. An online status for any
      // id other than the awaited one leaves the event unset.
      if (exchangeId == __atomic_load_n(&m_ExchangeID, __ATOMIC_ACQUIRE))
        m_Event.Set();
      break;
    case PMEXCHANGE_STATUS_OFFLINE:
      LOG(LS_INFO) << "Exchange offline - exchange id:" << exchangeId;
      // An offline exchange is not handled on this thread. It is posted to the service thread as a
      // disjoint request.
      RequestDisjoint(exchangeId);
      break;
    case PMEXCHANGE_STATUS_JOINED: {
      // Read without a presence test would throw on this thread: missing values log as empty.
      unsigned int count = 0;
      std::string name;
      if (info) {
        PMDictionary::const_iterator it = info->find("CurrentJointCount");
        // With a non-numeric or absent value the count stays 0, and with a non-text JointName the
        // name stays empty.
        if (it != info->end() && PMObjIsNumeric(it->second))
          count = static_cast<unsigned int>(it->second);
        it = info->find("JointName");
        if (it != info->end() && it->second.GetType() == OT_STR)
          name = it->second.GetStr();
      }
      LOG(LS_INFO) << "Exchange jointed - exchange id:" << exchangeId << ", joint name:" << name
                   << ", current count:" << count;
      break;
    }
    default:
      break;
  }
}

// Call this before the step that brings the exchange online, then call WaitForExchangeReady. The
// id is stored first and the event is cleared next, so a signal left over from an earlier exchange
// is discarded.
void PBCConferenceService::MessageExchangeEventHandler::AwaitExchange(uint32_t exchangeId) {
  __atomic_store_n(&m_ExchangeID, exchangeId, __ATOMIC_RELEASE);
  m_Event.Reset();
}

bool PBCConferenceService::MessageExchangeEventHandler::WaitForExchangeReady() {
  return m_Event.Wait(kExchangeReadyWaitMs);
}

void PBCConferenceService::MessageExchangeEventHandler::RequestDisjoint(uint32_t exchangeId) {
  if (m_pService)
    m_pService->RequestDisjointExchange(exchangeId);
}

// The data handler's own RequestDisjoint posts the data disjoint message instead of the message
// one.
void PBCConferenceService::DataExchangeEventHandler::RequestDisjoint(uint32_t exchangeId) {
  if (m_pService)
    m_pService->RequestDisjointDataExchange(exchangeId);
}
