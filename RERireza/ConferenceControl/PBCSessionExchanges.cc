/*
 * Serves the peer's commands that open message and data exchanges, and keeps the lists of
 * exchanges this session is in. Each open command first reads and checks its whole request with
 * ReadExchangeRequest. OpenOneExchange then opens an exchange through the manager of its kind,
 * asks the conference host to bring the joiners in, and waits on the matching observer until the
 * exchange is online. Ids that opened are appended to m_MessageExchanges or m_DataExchanges, and
 * an id from a failed open is left again. Join and Disjoin edit the same lists, and LeaveAll
 * leaves every listed id on temporary threads while the service thread keeps pumping.
 */
#include "RERireza/ConferenceControl/PBCSessionExchanges.h"

#include <algorithm>
#include <string>
#include <vector>

#include "RERireza/ConferenceControl/DisjointExchangeRunners.h"
#include "RERireza/ConferenceControl/PBCReturnCodes.h"
#include "RERireza/ConferenceControl/PMConferenceHost.h"
#include "RERireza/DataService.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMDataExchangeManager.h"
#include "RERireza/PMMessageExchangeManager.h"
#include "base/logging.h"
#include "common/PMPeerArguments.h"

namespace {

// What an open command names; read whole before anything is opened.
struct ExchangeRequest {
  // Filled from "ExchangeType"; joiners holds "JoinerID_0", "JoinerID_1" and so on, in index
  // order.
  uint32_t type = 0;
  std::vector<std::string> joiners;
};

// The host hands over a list it allocated: each info and the vector are deleted after counting. A
// failed lookup counts 0, so any request naming one joiner or more is then refused.
int RegisteredJoinerCount() {
  std::vector<CSInfo*>* infos = nullptr;
  if (!PMConferenceHost::GetConferenceHost()->GetJoinerInfos(&infos) || !infos)
    return 0;
  const int count = static_cast<int>(infos->size());
  for (CSInfo* info : *infos)
    delete info;
  delete infos;
  return count;
}

// False, with a log, for a request the handler must refuse: a key missing or of another kind,
// or more joiners than the registry holds (or than the cap): the count sizes a loop and a list.
bool ReadExchangeRequest(const PMDictionary& args,
                         const char* command,
                         bool logRoles,
                         ExchangeRequest* request) {
  // The count is checked against the registry and the cap before the loop, so the loop length is
  // bounded. For example, JoinerCount 2 with 3 registered reads JoinerID_0 and JoinerID_1, while
  // JoinerCount 0 passes with an empty list. On failure request->joiners may be partly filled, and
  // every caller then discards it.
  bool hasType = false;
  bool hasCount = false;
  uint32_t count = 0;
  if (!peerargs::Bits(args, "ExchangeType", &hasType, &request->type) || !hasType ||
      !peerargs::Bits(args, "JoinerCount", &hasCount, &count) || !hasCount) {
    LOG(LS_ERROR) << command << " - ExchangeType or JoinerCount missing or not a number";
    return false;
  }
  const uint32_t registered = static_cast<uint32_t>(RegisteredJoinerCount());
  if (count > PBCSessionExchanges::kMaxExchangeJoiners || count > registered) {
    LOG(LS_ERROR) << command << " - JoinerCount " << count << " refused, " << registered
                  << " joiners registered";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const std::string key = "JoinerID_" + std::to_string(i);
    if (logRoles)
      LOG(LS_INFO) << "Exchange role:" << key;
    bool present = false;
    std::string id;
    if (!peerargs::Text(args, key.c_str(), &present, &id) || !present) {
      LOG(LS_ERROR) << command << " - " << key << " missing or not a text";
      return false;
    }
    request->joiners.push_back(id);
  }
  return true;
}

}  // namespace

// Both observers are created here, bound to the service and deleted in the destructor.
PBCSessionExchanges::PBCSessionExchanges(PBCConferenceService* service)
    : service_(service),
      m_OpeningExchangeID(0),
      m_pMessageExchangeHandler(new PBCConferenceService::MessageExchangeEventHandler()),
      m_pDataExchangeHandler(new PBCConferenceService::DataExchangeEventHandler()) {
  m_pMessageExchangeHandler->Init(service);
  m_pDataExchangeHandler->Init(service);
}

PBCSessionExchanges::~PBCSessionExchanges() {
  delete m_pMessageExchangeHandler;
  delete m_pDataExchangeHandler;
}

// ---- Opening for the peer.

PBCSessionExchanges::ExchangeOpenStep PBCSessionExchanges::OpenOneExchange(
    bool data,
    uint32_t type,
    std::vector<std::string>& joiners,
    uint32_t* id) {
  // The data observer is used through its base type, because both observers share the wait and
  // await calls used below.
  PMConferenceHost* host = PMConferenceHost::GetConferenceHost();
  PBCConferenceService::MessageExchangeEventHandler* observer =
      data ? static_cast<PBCConferenceService::MessageExchangeEventHandler*>(m_pDataExchangeHandler)
           : m_pMessageExchangeHandler;
  CommandService* commands = service_->GetCommandService();
  DataService* dataService = service_->GetDataService();
  *id = 0;
  // A session without the service of the kind cannot be a joint: the exchange would keep a
  // place that no leave can free.
  if (data ? !dataService : !commands)
    return EXCHANGE_NOT_OPENED;
  // A missing manager leaves *id at 0, which is answered as EXCHANGE_NOT_OPENED below.
  if (data) {
    PMDataExchangeManager* manager = PMDataExchangeManager::GetExchangeManager();
    if (manager)
      *id = manager->OpenExchange(type, dataService, service_->GetJoinerID(), observer);
  } else {
    PMMessageExchangeManager* manager = PMMessageExchangeManager::GetExchangeManager();
    if (manager)
      *id = manager->OpenExchange(type, commands, service_->GetJoinerID(), observer);
  }
  // Records the latest attempt even when it is 0.
  m_OpeningExchangeID = *id;
  if (*id == 0)
    return EXCHANGE_NOT_OPENED;
  // Set before the request goes out, so an online report that arrives while the host is still
  // asking the joiners is not missed.
  observer->AwaitExchange(*id);
  const bool asked =
      data ? host->SendDataExchangeRequest(*id, joiners) : host->SendExchangeRequest(*id, joiners);
  if (!asked)
    return EXCHANGE_NOT_REQUESTED;
  if (!observer->WaitForExchangeReady())
    return EXCHANGE_NOT_ONLINE;
  return EXCHANGE_OPENED;
}

// Ignoring 0 lets the failure paths pass the id from any open, including one that never got an id.
void PBCSessionExchanges::LeaveExchange(bool data, uint32_t id) {
  if (id == 0)
    return;
  if (data) {
    if (PMDataExchangeManager* manager = PMDataExchangeManager::GetExchangeManager())
      manager->DisjointExchange(id, service_->GetDataService(), service_->GetJoinerID(),
                                m_pDataExchangeHandler);
  } else if (PMMessageExchangeManager* manager = PMMessageExchangeManager::GetExchangeManager()) {
    manager->DisjointExchange(id, service_->GetCommandService(), service_->GetJoinerID(),
                              m_pMessageExchangeHandler);
  }
}

// On failure either id may be 0, for example the data id when the message open already failed.
// LeaveExchange skips it. Ids are listed only on success.
void PBCSessionExchanges::AnswerPair(ExchangeOpenStep step,
                                     uint32_t msg,
                                     uint32_t data,
                                     PMDictionary* result) {
  if (step == EXCHANGE_OPENED) {
    PMSetErrorCode(*result, 0);
    (*result)["MsgExchangeID"] = PMObj(msg);
    (*result)["DataExchangeID"] = PMObj(data);
    m_MessageExchanges.push_back(msg);
    m_DataExchanges.push_back(data);
    return;
  }
  PMSetErrorCode(*result, kPBCFailed);
  LeaveExchange(false, msg);
  LeaveExchange(true, data);
}

namespace {

// The failure logs of the pair commands, by kind and failing step.
void LogPairStep(bool data, int step) {
  // Both tables are indexed by ExchangeOpenStep. Entry 0 is null, so EXCHANGE_OPENED logs nothing;
  // EXCHANGE_NOT_OPENED logs the open failure.
  static const char* const kMessageLogs[] = {
      nullptr, "CS_CMD_OpenMsgDataExchange - open exchange failed!!!",
      "CS_CMD_OpenMsgDataExchange - SendExchangeRequest to party failed!!!",
      "CS_CMD_OpenMsgDataExchange - wait for party joint the exchange failed!!!"};
  static const char* const kDataLogs[] = {
      nullptr, "CS_CMD_OpenMsgDataExchange - open data exchange failed!!!",
      "CS_CMD_OpenMsgDataExchange - SendDataExchangeRequest to party failed!!!",
      "CS_CMD_OpenMsgDataExchange - wait for party joint the data exchange failed!!!"};
  const char* text = (data ? kDataLogs : kMessageLogs)[step];
  if (text)
    LOG(LS_ERROR) << text;
}

}  // namespace

// Opens a message exchange only. EXCHANGE_NOT_OPENED gets no log of its own here, but it is still
// answered kPBCFailed.
void PBCSessionExchanges::OpenExchange(PMDictionary* args, PMDictionary* result) {
  ExchangeRequest request;
  if (!ReadExchangeRequest(*args, "CS_CMD_OpenExchange", false, &request)) {
    PMSetErrorCode(*result, kPBCFailed);
    return;
  }
  uint32_t id = 0;
  const ExchangeOpenStep step = OpenOneExchange(false, request.type, request.joiners, &id);
  if (step == EXCHANGE_OPENED) {
    PMSetErrorCode(*result, 0);
    (*result)["ExchangeID"] = PMObj(id);
    m_MessageExchanges.push_back(id);
    return;
  }
  if (step == EXCHANGE_NOT_REQUESTED)
    LOG(LS_ERROR) << "CS_CMD_OpenExchange - SendExchangeRequest to party failed!!!";
  else if (step == EXCHANGE_NOT_ONLINE)
    LOG(LS_ERROR) << "CS_CMD_OpenExchange - wait for party joint the exchange failed!!!";
  PMSetErrorCode(*result, kPBCFailed);
  LeaveExchange(false, id);
}

// The data exchange is opened only after the message exchange opened, with the same type and
// joiners. A data failure also leaves the message exchange through AnswerPair.
void PBCSessionExchanges::OpenMsgDataExchange(PMDictionary* args, PMDictionary* result) {
  ExchangeRequest request;
  if (!ReadExchangeRequest(*args, "CS_CMD_OpenMsgDataExchange", true, &request)) {
    PMSetErrorCode(*result, kPBCFailed);
    return;
  }
  uint32_t msg = 0;
  uint32_t data = 0;
  ExchangeOpenStep step = OpenOneExchange(false, request.type, request.joiners, &msg);
  LogPairStep(false, step);
  if (step == EXCHANGE_OPENED) {
    step = OpenOneExchange(true, request.type, request.joiners, &data);
    LogPairStep(true, step);
  }
  AnswerPair(step, msg, data, result);
}

// Both hints must be present and numeric before the request itself is read. Otherwise nothing is
// looked up or opened.
void PBCSessionExchanges::OpenMsgDataExchange_ExistFirst(PMDictionary* args, PMDictionary* result) {
  ExchangeRequest request;
  bool hasMsgHint = false;
  bool hasDataHint = false;
  uint32_t msgHint = 0;
  uint32_t dataHint = 0;
  if (!peerargs::Bits(*args, "MsgExchangeID", &hasMsgHint, &msgHint) || !hasMsgHint ||
      !peerargs::Bits(*args, "DataExchangeID", &hasDataHint, &dataHint) || !hasDataHint ||
      !ReadExchangeRequest(*args, "CS_CMD_OpenMsgDataExchange_ExistFirst", true, &request)) {
    PMSetErrorCode(*result, kPBCFailed);
    return;
  }
  std::vector<std::string> members = request.joiners;
  // The existence check is asked about the joiners together with this session's own id.
  members.push_back(service_->GetJoinerID());
  // Only ids this command found or opened are left on failure: an id the request merely named
  // may be an exchange of other members.
  uint32_t msg = 0;
  uint32_t data = 0;
  // It starts as EXCHANGE_OPENED, so that a message exchange that was found lets the data step
  // run.
  ExchangeOpenStep step = EXCHANGE_OPENED;
  if (PMMessageExchangeManager* manager = PMMessageExchangeManager::GetExchangeManager())
    msg = manager->IsExchangeExist(msgHint, members);
  if (msg == 0) {
    step = OpenOneExchange(false, request.type, request.joiners, &msg);
    LogPairStep(false, step);
  }
  if (step == EXCHANGE_OPENED) {
    if (PMDataExchangeManager* manager = PMDataExchangeManager::GetExchangeManager())
      data = manager->IsExchangeExist(dataHint, members);
    if (data == 0) {
      step = OpenOneExchange(true, request.type, request.joiners, &data);
      LogPairStep(true, step);
    }
  }
  AnswerPair(step, msg, data, result);
}

// Opens one pair per joiner, each with that joiner alone. A failure for one joiner answers 0 at
// its index and leaves its ids, and the loop goes on. For example, joiners A and B with B failing
// give MsgExchangeID_0 and DataExchangeID_0 as the opened ids, both _1 entries 0, code 0 and Count
// 2: Count is the number of joiners, not of successes.
void PBCSessionExchanges::OpenMultiMsgDataExchange(PMDictionary* args, PMDictionary* result) {
  ExchangeRequest request;
  if (!ReadExchangeRequest(*args, "CS_CMD_OpenMultiMsgDataExchange", true, &request)) {
    PMSetErrorCode(*result, kPBCFailed);
    (*result)["Count"] = PMObj(0);
    return;
  }
  for (size_t m = 0; m < request.joiners.size(); ++m) {
    std::vector<std::string> one(1, request.joiners[m]);
    uint32_t msg = 0;
    uint32_t data = 0;
    ExchangeOpenStep step = OpenOneExchange(false, request.type, one, &msg);
    if (step == EXCHANGE_OPENED)
      step = OpenOneExchange(true, request.type, one, &data);
    const std::string index = std::to_string(m);
    if (step == EXCHANGE_OPENED) {
      (*result)["MsgExchangeID_" + index] = PMObj(msg);
      (*result)["DataExchangeID_" + index] = PMObj(data);
      m_MessageExchanges.push_back(msg);
      m_DataExchanges.push_back(data);
    } else {
      (*result)["MsgExchangeID_" + index] = PMObj(0);
      (*result)["DataExchangeID_" + index] = PMObj(0);
      LeaveExchange(false, msg);
      LeaveExchange(true, data);
    }
  }
  PMSetErrorCode(*result, 0);
  (*result)["Count"] = PMObj(static_cast<int>(request.joiners.size()));
}

// ---- Joins and leaves asked for by the conference host and the observers.

void PBCSessionExchanges::Join(bool data, uint32_t exchangeId) {
  if (data) {
    if (PMDataExchangeManager* manager = PMDataExchangeManager::GetExchangeManager())
      manager->JointExchange(exchangeId, service_->GetDataService(), service_->GetJoinerID(),
                             m_pDataExchangeHandler);
  } else if (PMMessageExchangeManager* manager = PMMessageExchangeManager::GetExchangeManager()) {
    manager->JointExchange(exchangeId, service_->GetCommandService(), service_->GetJoinerID(),
                           m_pMessageExchangeHandler);
  }
  // Listed even when the join failed: the end procedure's leave of it does no harm.
  (data ? m_DataExchanges : m_MessageExchanges).push_back(exchangeId);
}

// Only the first occurrence is removed. Join can list an id twice, and then the second copy stays
// for the end procedure.
void PBCSessionExchanges::Disjoin(bool data, uint32_t exchangeId) {
  std::vector<uint32_t>& listed = data ? m_DataExchanges : m_MessageExchanges;
  std::vector<uint32_t>::iterator it = std::find(listed.begin(), listed.end(), exchangeId);
  if (it == listed.end())
    return;
  // The leave blocks this thread without dispatching it, so the list is as it was.
  LeaveExchange(data, exchangeId);
  listed.erase(it);
}

// ---- The leave of every listed exchange at the session's end.

void DisjointMessageExchangeRunner::Run(talk_base::Thread*) {
  // Runs on the temporary thread started by RunDisjoint. The service pointer is used only to post
  // the wake-up.
  if (PMMessageExchangeManager* manager = PMMessageExchangeManager::GetExchangeManager())
    manager->DisjointExchange(m_ExchangeID, m_pCommandService, m_JointName, m_pObserver);
  // The pumping service thread reads the flag after the wake-up.
  __atomic_store_n(m_pDone, true, __ATOMIC_RELEASE);
  m_pService->Post(m_pService, PBCConferenceService::MSG_WAKE_UP);
}

// The same as the message runner, with the data service.
void DisjointDataExchangeRunner::Run(talk_base::Thread*) {
  if (PMDataExchangeManager* manager = PMDataExchangeManager::GetExchangeManager())
    manager->DisjointExchange(m_ExchangeID, m_pDataService, m_JointName, m_pObserver);
  __atomic_store_n(m_pDone, true, __ATOMIC_RELEASE);
  m_pService->Post(m_pService, PBCConferenceService::MSG_WAKE_UP);
}

namespace {

// Runs |runner| on a temporary thread and has |service| pump until its flag is set; the
// runner's own thread is joined before it goes. Without a thread the work runs here.
template <class Runner>
void RunDisjoint(PBCConferenceService* service, Runner* runner, bool* done) {
  talk_base::Thread worker;
  // When the thread cannot start, the runner runs here. Its wake-up then only queues a message,
  // and the flag is already set, so no pump is needed.
  if (worker.Start(runner))
    service->ProcessMessagesUntil(*done, -1);
  else
    runner->Run(nullptr);
  worker.Stop();
}

}  // namespace

// With both lists empty the quitting state is not touched, and false is returned. Otherwise each
// id is left in turn on its own temporary thread, all message exchanges before any data exchange,
// and the lists are not cleared.
bool PBCSessionExchanges::LeaveAll() {
  if (m_MessageExchanges.empty() && m_DataExchanges.empty())
    return false;
  // The thread is quitting, which would stop the pump (and drop the runners' wake-ups): it
  // keeps dispatching for the time of the leaves, and quits again after them.
  const bool quitting = service_->IsQuitting();
  if (quitting)
    service_->Restart();
  // The lists are not changed here, but a message dispatched meanwhile may change them.
  const std::vector<uint32_t> messages = m_MessageExchanges;
  for (uint32_t id : messages) {
    bool done = false;
    DisjointMessageExchangeRunner runner(service_, id, service_->GetCommandService(),
                                         service_->GetJoinerID(), m_pMessageExchangeHandler, &done);
    RunDisjoint(service_, &runner, &done);
  }
  const std::vector<uint32_t> data = m_DataExchanges;
  for (uint32_t id : data) {
    bool done = false;
    DisjointDataExchangeRunner runner(service_, id, service_->GetDataService(),
                                      service_->GetJoinerID(), m_pDataExchangeHandler, &done);
    RunDisjoint(service_, &runner, &done);
  }
  if (quitting)
    service_->Quit();
  return true;
}
