#include "RERireza/PMDataExchangeManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "RERireza/DataService.h"
#include "base/event.h"
#include "base/logging.h"
#include "common/MessageArg.h"

namespace {

// A data packet carries the exchange id in 16 bits; 0 names no exchange.
const uint32_t kMaxExchangeID = 0xFFFF;
// Slice of a waiting call, after which it checks whether the exchange thread is quitting.
const int kWaitSliceMs = 100;

enum {
  MSG_DELIVER = 1,
  MSG_OPEN = 2,
  MSG_JOINT = 3,
  MSG_DISJOINT = 4,
  MSG_FIND = 5,
  MSG_ACK = 6,  // a relayed packet's completion, on its way to its exchange
};

// The exchange's own message: a completion moved to the exchange thread.
const uint32_t MSG_EXCHANGE_DATA_EVENT = 1;

// Guards g_NextID and the ids held by live data exchanges.
talk_base::CriticalSection& IdLock() {
  static talk_base::CriticalSection lock;
  return lock;
}
std::set<uint32_t>& IdsInUse() {
  static std::set<uint32_t> ids;
  return ids;
}

DataServiceImp* AsImp(DataService* service) {
  return service ? dynamic_cast<DataServiceImp*>(service) : NULL;
}

typedef MessageArg2<void*, unsigned int> DataEventArgs;
typedef MessageArg4<uint32_t, void*, unsigned int, talk_base::StreamResult> AckArgs;
// The copy of the body is released with the record.
struct RelayRecord {
  RelayRecord(DataService* s, uint32_t i, unsigned int t, unsigned char* d, unsigned int l)
      : sender(s), id(i), ticket(t), data(d), length(l) {}
  ~RelayRecord() { free(data); }
  DataService* sender;
  uint32_t id;
  unsigned int ticket;
  unsigned char* data;  // malloc'ed copy; owned
  unsigned int length;
};

// Installed into the data services: a body that arrived for an exchange.
void RelayToExchange(DataServiceImp* service,
                     unsigned int exchange_id,
                     unsigned int ticket,
                     unsigned char* data,
                     unsigned int length,
                     PMDataHandler* handler) {
  PMDataExchangeManager* manager = PMDataExchangeManager::GetExchangeManager();
  if (!manager) {
    LOG(LS_WARNING) << "Data exchange manager missing, dropped data for exchange " << exchange_id;
    return;
  }
  manager->DeliverData(service, exchange_id, ticket, data, length, handler);
}

}  // namespace

// ---- PMDataExchange ----------------------------------------------------------------------------

uint32_t PMDataExchange::g_NextID = 0;

PMDataExchange::PMDataExchange() : thread(NULL), exchangeID(0), online(false) {}

PMDataExchange::~PMDataExchange() {
  if (exchangeID != 0) {
    talk_base::CritScope cs(&IdLock());
    IdsInUse().erase(exchangeID);
  }
}

uint32_t PMDataExchange::GetNextID() {
  talk_base::CritScope cs(&IdLock());
  for (uint32_t tries = 0; tries < kMaxExchangeID; ++tries) {
    g_NextID = (g_NextID >= kMaxExchangeID) ? 1 : g_NextID + 1;
    if (IdsInUse().insert(g_NextID).second)
      return g_NextID;
  }
  return 0;
}

bool PMDataExchange::Init(talk_base::Thread* t) {
  thread = t;
  exchangeID = GetNextID();
  return exchangeID != 0;
}

uint32_t PMDataExchange::GetExchangeID() {
  return exchangeID;
}

bool PMDataExchange::AddObserver(PMExchangeObserver* observer) {
  talk_base::CritScope cs(&observerLock);
  observers.push_back(observer);
  return true;
}

void PMDataExchange::RemoveObserver(PMExchangeObserver* observer) {
  talk_base::CritScope cs(&observerLock);
  std::vector<PMExchangeObserver*>::iterator it =
      std::find(observers.begin(), observers.end(), observer);
  if (it != observers.end())
    observers.erase(it);
}

bool PMDataExchange::IsOnline() {
  return online;
}

void PMDataExchange::SendStatusChange(unsigned int status, PMDictionary* information) {
  std::vector<PMExchangeObserver*> copy;
  {
    talk_base::CritScope cs(&observerLock);
    copy = observers;
  }
  for (PMExchangeObserver* observer : copy)
    observer->OnStatusChange(exchangeID, status, information);
}

// ---- PMDataExchangeOne2One ---------------------------------------------------------------------

PMDataExchangeOne2One::PMDataExchangeOne2One() : jointCount(0) {
  joints[0] = joints[1] = NULL;
}

PMDataExchangeOne2One::~PMDataExchangeOne2One() {}

uint32_t PMDataExchangeOne2One::GetCurrentJointCount() {
  return jointCount;
}

bool PMDataExchangeOne2One::Joint(DataService* service, std::string name) {
  const int place = joints[0] ? 1 : 0;
  if (joints[place]) {
    // Both places taken: a one-to-one exchange has no room for a third joiner.
    LOG(LS_WARNING) << "Data exchange " << exchangeID << " is full, refused joint " << name;
    return false;
  }
  jointNames[place] = name;
  joints[place] = service;
  ++jointCount;
  PMDictionary info;
  info["JointName"] = PMObj(name.c_str());
  info["CurrentJointCount"] = PMObj(static_cast<unsigned int>(jointCount));
  SendStatusChange(PMEXCHANGE_STATUS_JOINED, &info);
  if (jointCount == 2) {
    online = true;
    SendStatusChange(PMEXCHANGE_STATUS_ONLINE, NULL);
  }
  return true;
}

bool PMDataExchangeOne2One::Disjoint(DataService* service, std::string name) {
  int place;
  if (service && joints[0] == service)
    place = 0;
  else if (service && joints[1] == service)
    place = 1;
  else
    return false;
  jointNames[place].clear();
  joints[place] = NULL;
  --jointCount;
  PMDictionary info;
  info["JointName"] = PMObj(name.c_str());
  info["CurrentJointCount"] = PMObj(static_cast<unsigned int>(jointCount));
  SendStatusChange(PMEXCHANGE_STATUS_LEFT, &info);
  if (jointCount == 1) {
    online = false;
    SendStatusChange(PMEXCHANGE_STATUS_OFFLINE, NULL);
  }
  return true;
}

bool PMDataExchangeOne2One::DeliverData(DataService* sender,
                                        unsigned int ticket,
                                        unsigned char* data,
                                        unsigned int length,
                                        PMDataHandler* handler) {
  DataService* target = (sender && joints[0] == sender) ? joints[1] : joints[0];
  if (!target) {
    LOG(LS_INFO) << "Message exchange finds target failed!!! no target!";
    return false;
  }
  DataServiceImp* imp = AsImp(target);
  if (!imp) {
    LOG(LS_ERROR) << "Data exchange " << exchangeID << " - joint is no data service";
    return false;
  }
  return imp->DeliverData(ticket, data, length, exchangeID, handler);
}

bool PMDataExchangeOne2One::IsSameJoints(std::vector<std::string>* names) {
  if (!names || names->size() != 2)
    return false;
  for (const std::string& n : *names) {
    if (n != jointNames[0] && n != jointNames[1])
      return false;
  }
  return true;
}

void PMDataExchangeOne2One::OnDataEvent(void* sender,
                                        unsigned int ticket,
                                        unsigned int event,
                                        unsigned char* /*data*/,
                                        unsigned int /*length*/,
                                        talk_base::StreamResult /*result*/) {
  if (event != PMDATA_EVENT_COMPLETE || !thread)
    return;
  thread->Post(this, MSG_EXCHANGE_DATA_EVENT,
               new talk_base::ScopedMessageData<DataEventArgs>(new DataEventArgs(sender, ticket)));
}

void PMDataExchangeOne2One::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == MSG_EXCHANGE_DATA_EVENT) {
    DataEventArgs* a =
        static_cast<talk_base::ScopedMessageData<DataEventArgs>*>(msg->pdata)->data().get();
    execOnDataEvent(a->arg1, a->arg2);
  }
  delete msg->pdata;
  msg->pdata = NULL;
}

void PMDataExchangeOne2One::execOnDataEvent(void* sender, unsigned int ticket) {
  int other;
  if (sender && static_cast<void*>(AsImp(joints[0])) == sender)
    other = 1;
  else if (sender && static_cast<void*>(AsImp(joints[1])) == sender)
    other = 0;
  else {
    LOG(LS_INFO) << "PMDataExchangeOne2One - execOnDataEvent failed, logic error";
    return;
  }
  DataServiceImp* target = AsImp(joints[other]);
  if (!target) {
    LOG(LS_INFO) << "PMDataExchangeOne2One - execOnDataEvent failed, Sender not exist in "
                    "exchange party";
    return;
  }
  target->OnDataEvent(static_cast<PMDataHandler*>(this), ticket, PMDATA_EVENT_COMPLETE, NULL, 0,
                      talk_base::SR_SUCCESS);
}

// ---- PMDataExchangeManager ---------------------------------------------------------------------

// Shared between a waiting caller and the exchange thread, so that a caller that gives up (the
// thread quits) leaves nothing behind that the thread could still write to.
struct PMDataExchangeManager::Waiter {
  Waiter() : done(false, false), id(0), ok(false) {}
  talk_base::Event done;
  uint32_t id;  // open, find
  bool ok;      // join
};

// Stands for one exchange id as the handler of relayed packets; moves their completions to the
// exchange thread, where the manager hands them to the exchange that has the id then.
class PMDataExchangeManager::AckRelay final : public PMDataHandler {
 public:
  AckRelay(PMDataExchangeManager* manager, talk_base::Thread* thread, uint32_t id)
      : manager_(manager), thread_(thread), id_(id) {}
  // The target service's execution thread.
  void OnDataEvent(void* sender,
                   unsigned int ticket,
                   unsigned int event,
                   unsigned char* /*data*/,
                   unsigned int /*length*/,
                   talk_base::StreamResult result) override {
    if (event != PMDATA_EVENT_COMPLETE)
      return;
    thread_->Post(
        manager_, MSG_ACK,
        new talk_base::ScopedMessageData<AckArgs>(new AckArgs(id_, sender, ticket, result)));
  }

 private:
  PMDataExchangeManager* const manager_;
  talk_base::Thread* const thread_;
  const uint32_t id_;
};

namespace {

template <class W>
using MemberArgs = MessageArg5<uint32_t, DataService*, std::string, PMExchangeObserver*, W>;
template <class W>
using FindArgs = MessageArg3<uint32_t, std::vector<std::string>, W>;

}  // namespace

std::atomic<PMDataExchangeManager*> PMDataExchangeManager::g_pExchangeManager(NULL);

PMDataExchangeManager::PMDataExchangeManager() : thread(NULL) {
  g_pExchangeManager = this;
  PMSetDataExchangeRelay(&RelayToExchange);
}

PMDataExchangeManager::~PMDataExchangeManager() {
  PMDataExchangeManager* self = this;
  if (g_pExchangeManager.compare_exchange_strong(self, NULL))
    PMSetDataExchangeRelay(NULL);
  for (std::map<uint32_t, PMDataExchange*>::iterator it = exchanges.begin(); it != exchanges.end();
       ++it)
    delete it->second;
  exchanges.clear();
  for (std::map<uint32_t, AckRelay*>::iterator it = ackRelays.begin(); it != ackRelays.end(); ++it)
    delete it->second;
  ackRelays.clear();
}

PMDataExchangeManager* PMDataExchangeManager::GetExchangeManager() {
  return g_pExchangeManager;
}

bool PMDataExchangeManager::Init(talk_base::Thread* t) {
  thread = t;
  return true;
}

bool PMDataExchangeManager::Start() {
  return true;
}

void PMDataExchangeManager::Stop() {}

bool PMDataExchangeManager::PostAndWait(uint32_t id,
                                        talk_base::MessageData* data,
                                        const std::shared_ptr<Waiter>& waiter) {
  if (!thread || thread->IsCurrent()) {
    // On the exchange thread the wait could never end.
    LOG(LS_ERROR) << "Data exchange manager - waiting call refused on this thread";
    delete data;
    return false;
  }
  thread->Post(this, id, data);
  while (!waiter->done.Wait(kWaitSliceMs)) {
    if (thread->IsQuitting())
      return waiter->done.Wait(0);
  }
  return true;
}

uint32_t PMDataExchangeManager::OpenExchange(uint32_t type,
                                             DataService* service,
                                             std::string name,
                                             PMExchangeObserver* observer) {
  std::shared_ptr<Waiter> w(new Waiter());
  typedef MemberArgs<std::shared_ptr<Waiter>> Args;
  if (!PostAndWait(
          MSG_OPEN,
          new talk_base::ScopedMessageData<Args>(new Args(type, service, name, observer, w)), w))
    return 0;
  return w->id;
}

bool PMDataExchangeManager::JointExchange(uint32_t id,
                                          DataService* service,
                                          std::string name,
                                          PMExchangeObserver* observer) {
  std::shared_ptr<Waiter> w(new Waiter());
  typedef MemberArgs<std::shared_ptr<Waiter>> Args;
  if (!PostAndWait(MSG_JOINT,
                   new talk_base::ScopedMessageData<Args>(new Args(id, service, name, observer, w)),
                   w))
    return false;
  return w->ok;
}

void PMDataExchangeManager::DisjointExchange(uint32_t id,
                                             DataService* service,
                                             std::string name,
                                             PMExchangeObserver* observer) {
  std::shared_ptr<Waiter> w(new Waiter());
  typedef MemberArgs<std::shared_ptr<Waiter>> Args;
  PostAndWait(MSG_DISJOINT,
              new talk_base::ScopedMessageData<Args>(new Args(id, service, name, observer, w)), w);
}

uint32_t PMDataExchangeManager::IsExchangeExist(uint32_t hint, std::vector<std::string>& names) {
  std::shared_ptr<Waiter> w(new Waiter());
  typedef FindArgs<std::shared_ptr<Waiter>> Args;
  if (!PostAndWait(MSG_FIND, new talk_base::ScopedMessageData<Args>(new Args(hint, names, w)), w))
    return 0;
  return w->id;
}

bool PMDataExchangeManager::DeliverData(DataService* sender,
                                        uint32_t id,
                                        unsigned int ticket,
                                        unsigned char* data,
                                        unsigned int length,
                                        PMDataHandler* /*handler*/) {
  unsigned char* copy = static_cast<unsigned char*>(malloc(length > 0 ? length : 1));
  if (!copy)
    return false;
  if (length > 0)
    memcpy(copy, data, length);
  if (!thread) {
    LOG(LS_ERROR) << "Data exchange manager - no exchange thread";
    free(copy);
    return true;
  }
  thread->Post(this, MSG_DELIVER,
               new talk_base::ScopedMessageData<RelayRecord>(
                   new RelayRecord(sender, id, ticket, copy, length)));
  return true;
}

void PMDataExchangeManager::OnMessage(talk_base::Message* msg) {
  typedef MemberArgs<std::shared_ptr<Waiter>> Member;
  typedef FindArgs<std::shared_ptr<Waiter>> Find;
  switch (msg->message_id) {
    case MSG_DELIVER: {
      RelayRecord* a =
          static_cast<talk_base::ScopedMessageData<RelayRecord>*>(msg->pdata)->data().get();
      execDeliverData(a->sender, a->id, a->ticket, a->data, a->length);
      break;
    }
    case MSG_ACK: {
      AckArgs* a = static_cast<talk_base::ScopedMessageData<AckArgs>*>(msg->pdata)->data().get();
      execAck(a->arg1, a->arg2, a->arg3, a->arg4);
      break;
    }
    case MSG_OPEN: {
      Member* a = static_cast<talk_base::ScopedMessageData<Member>*>(msg->pdata)->data().get();
      a->arg5->id = execOpenExchange(a->arg1, a->arg2, a->arg3, a->arg4);
      a->arg5->done.Set();
      break;
    }
    case MSG_JOINT: {
      Member* a = static_cast<talk_base::ScopedMessageData<Member>*>(msg->pdata)->data().get();
      a->arg5->ok = execJointExchange(a->arg1, a->arg2, a->arg3, a->arg4);
      a->arg5->done.Set();
      break;
    }
    case MSG_DISJOINT: {
      Member* a = static_cast<talk_base::ScopedMessageData<Member>*>(msg->pdata)->data().get();
      execDisjointExchange(a->arg1, a->arg2, a->arg3, a->arg4);
      a->arg5->done.Set();
      break;
    }
    case MSG_FIND: {
      Find* a = static_cast<talk_base::ScopedMessageData<Find>*>(msg->pdata)->data().get();
      a->arg3->id = execIsExchangeExist(a->arg1, a->arg2);
      a->arg3->done.Set();
      break;
    }
    default:
      break;
  }
  delete msg->pdata;
  msg->pdata = NULL;
}

PMDataExchange* PMDataExchangeManager::CreateExchange(uint32_t type) {
  if (type != 0)
    return NULL;
  PMDataExchange* exchange = new PMDataExchangeOne2One();
  if (!exchange->Init(thread)) {
    LOG(LS_ERROR) << "Data exchange manager - no exchange id left";
    delete exchange;
    return NULL;
  }
  return exchange;
}

uint32_t PMDataExchangeManager::execOpenExchange(uint32_t type,
                                                 DataService* service,
                                                 const std::string& name,
                                                 PMExchangeObserver* observer) {
  PMDataExchange* exchange = CreateExchange(type);
  if (!exchange)
    return 0;
  if (!execJointExchange(exchange, service, name, observer)) {
    delete exchange;
    return 0;
  }
  exchanges[exchange->GetExchangeID()] = exchange;
  return exchange->GetExchangeID();
}

bool PMDataExchangeManager::execJointExchange(uint32_t id,
                                              DataService* service,
                                              const std::string& name,
                                              PMExchangeObserver* observer) {
  std::map<uint32_t, PMDataExchange*>::iterator it = exchanges.find(id);
  if (it == exchanges.end())
    return false;
  return execJointExchange(it->second, service, name, observer);
}

bool PMDataExchangeManager::execJointExchange(PMDataExchange* exchange,
                                              DataService* service,
                                              const std::string& name,
                                              PMExchangeObserver* observer) {
  if (!exchange->Joint(service, name))
    return false;
  // After the join: the joiner does not hear the statuses of its own join.
  if (observer)
    exchange->AddObserver(observer);
  return true;
}

void PMDataExchangeManager::execDisjointExchange(uint32_t id,
                                                 DataService* service,
                                                 const std::string& name,
                                                 PMExchangeObserver* observer) {
  std::map<uint32_t, PMDataExchange*>::iterator it = exchanges.find(id);
  if (it == exchanges.end())
    return;
  execDisjointExchange(it->second, service, name, observer);
  if (it->second->GetCurrentJointCount() == 0) {
    delete it->second;
    exchanges.erase(it);
  }
}

bool PMDataExchangeManager::execDisjointExchange(PMDataExchange* exchange,
                                                 DataService* service,
                                                 const std::string& name,
                                                 PMExchangeObserver* observer) {
  if (!exchange->Disjoint(service, name))
    return false;
  // After the leave: the leaver hears the statuses of its own leave.
  if (observer)
    exchange->RemoveObserver(observer);
  return true;
}

uint32_t PMDataExchangeManager::execIsExchangeExist(uint32_t hint,
                                                    std::vector<std::string>& names) {
  std::map<uint32_t, PMDataExchange*>::iterator it = exchanges.find(hint);
  if (it != exchanges.end() && it->second->IsSameJoints(&names))
    return hint;
  for (it = exchanges.begin(); it != exchanges.end(); ++it) {
    if (it->second->IsSameJoints(&names))
      return it->first;
  }
  return 0;
}

void PMDataExchangeManager::execDeliverData(DataService* sender,
                                            uint32_t id,
                                            unsigned int ticket,
                                            unsigned char* data,
                                            unsigned int length) {
  std::map<uint32_t, PMDataExchange*>::iterator it = exchanges.find(id);
  if (it == exchanges.end()) {
    LOG(LS_INFO) << "Unable to find the Msg exchange, id:" << id;
    return;
  }
  AckRelay*& relay = ackRelays[id];
  if (!relay)
    relay = new AckRelay(this, thread, id);
  it->second->DeliverData(sender, ticket, data, length, relay);
}

void PMDataExchangeManager::execAck(uint32_t id,
                                    void* reporter,
                                    unsigned int ticket,
                                    talk_base::StreamResult result) {
  std::map<uint32_t, PMDataExchange*>::iterator it = exchanges.find(id);
  if (it == exchanges.end()) {
    LOG(LS_INFO) << "Data exchange " << id << " gone, completion of ticket " << ticket
                 << " dropped";
    return;
  }
  PMDataExchangeOne2One* exchange = dynamic_cast<PMDataExchangeOne2One*>(it->second);
  if (exchange)
    exchange->OnDataEvent(reporter, ticket, PMDATA_EVENT_COMPLETE, NULL, 0, result);
}
