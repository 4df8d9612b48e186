#include "RERireza/PMMessageExchangeManager.h"

#include <algorithm>
#include <set>

#include "RERireza/CommandService.h"
#include "base/event.h"
#include "base/logging.h"
#include "common/MessageArg.h"

namespace {

// Exchange ids travel in 16 bits ("ReceiverID" of an envelope is read into the same range as a
// data packet's exchange field); 0 names no exchange.
const uint32_t kMaxExchangeID = 0xFFFF;
// Slice of a waiting call, after which it checks whether the exchange thread is quitting.
const int kWaitSliceMs = 100;

enum {
  MSG_DELIVER = 1,
  MSG_OPEN = 2,
  MSG_JOINT = 3,
  MSG_DISJOINT = 4,
  MSG_FIND = 5,
};

// Guards g_NextID and the ids held by live message exchanges.
talk_base::CriticalSection& IdLock() {
  static talk_base::CriticalSection lock;
  return lock;
}
std::set<uint32_t>& IdsInUse() {
  static std::set<uint32_t> ids;
  return ids;
}

}  // namespace

// ---- PMMessageExchange -------------------------------------------------------------------------

uint32_t PMMessageExchange::g_NextID = 0;

PMMessageExchange::PMMessageExchange() : thread(NULL), exchangeID(0), online(false) {}

PMMessageExchange::~PMMessageExchange() {
  if (exchangeID != 0) {
    talk_base::CritScope cs(&IdLock());
    IdsInUse().erase(exchangeID);
  }
}

uint32_t PMMessageExchange::GetNextID() {
  talk_base::CritScope cs(&IdLock());
  for (uint32_t tries = 0; tries < kMaxExchangeID; ++tries) {
    g_NextID = (g_NextID >= kMaxExchangeID) ? 1 : g_NextID + 1;
    if (IdsInUse().insert(g_NextID).second)
      return g_NextID;
  }
  return 0;
}

bool PMMessageExchange::Init(talk_base::Thread* t) {
  thread = t;
  exchangeID = GetNextID();
  return exchangeID != 0;
}

uint32_t PMMessageExchange::GetExchangeID() {
  return exchangeID;
}

bool PMMessageExchange::AddObserver(PMExchangeObserver* observer) {
  talk_base::CritScope cs(&observerLock);
  observers.push_back(observer);
  return true;
}

void PMMessageExchange::RemoveObserver(PMExchangeObserver* observer) {
  talk_base::CritScope cs(&observerLock);
  std::vector<PMExchangeObserver*>::iterator it =
      std::find(observers.begin(), observers.end(), observer);
  if (it != observers.end())
    observers.erase(it);
}

bool PMMessageExchange::IsOnline() {
  return online;
}

void PMMessageExchange::SendStatusChange(unsigned int status, PMDictionary* information) {
  std::vector<PMExchangeObserver*> copy;
  {
    talk_base::CritScope cs(&observerLock);
    copy = observers;
  }
  for (PMExchangeObserver* observer : copy)
    observer->OnStatusChange(exchangeID, status, information);
}

// ---- PMMessageExchangeOne2One ------------------------------------------------------------------

PMMessageExchangeOne2One::PMMessageExchangeOne2One() : jointCount(0) {
  joints[0] = joints[1] = NULL;
}

uint32_t PMMessageExchangeOne2One::GetCurrentJointCount() {
  return jointCount;
}

bool PMMessageExchangeOne2One::Joint(CommandService* service, std::string name) {
  const int place = joints[0] ? 1 : 0;
  if (joints[place]) {
    // Both places taken: a one-to-one exchange has no room for a third joiner.
    LOG(LS_WARNING) << "Message exchange " << exchangeID << " is full, refused joint " << name;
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

bool PMMessageExchangeOne2One::Disjoint(CommandService* service, std::string name) {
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

bool PMMessageExchangeOne2One::DeliverMessage(CommandService* sender,
                                              std::string& msgId,
                                              std::string& payload) {
  CommandService* target = (sender && joints[0] == sender) ? joints[1] : joints[0];
  if (!target) {
    LOG(LS_INFO) << "Message exchange finds target failed!!! no target!";
    return false;
  }
  CommandServiceImp* imp = dynamic_cast<CommandServiceImp*>(target);
  if (!imp) {
    LOG(LS_ERROR) << "Message exchange " << exchangeID << " - joint is no command service";
    return false;
  }
  return imp->DeliverMessage(msgId, payload, exchangeID);
}

bool PMMessageExchangeOne2One::IsSameJoints(std::vector<std::string>* names) {
  if (!names || names->size() != 2)
    return false;
  for (const std::string& n : *names) {
    if (n != jointNames[0] && n != jointNames[1])
      return false;
  }
  return true;
}

// ---- PMMessageExchangeManager ------------------------------------------------------------------

// Shared between a waiting caller and the exchange thread, so that a caller that gives up (the
// thread quits) leaves nothing behind that the thread could still write to.
struct PMMessageExchangeManager::Waiter {
  Waiter() : done(false, false), id(0), ok(false) {}
  talk_base::Event done;
  uint32_t id;  // open, find
  bool ok;      // join
};

namespace {

typedef MessageArg4<CommandService*, uint32_t, std::string, std::string> RelayArgs;
// open: type, service, name, observer; join and leave: id, service, name, observer.
template <class W>
using MemberArgs = MessageArg5<uint32_t, CommandService*, std::string, PMExchangeObserver*, W>;
template <class W>
using FindArgs = MessageArg3<uint32_t, std::vector<std::string>, W>;

}  // namespace

std::atomic<PMMessageExchangeManager*> PMMessageExchangeManager::g_pExchangeManager(NULL);

PMMessageExchangeManager::PMMessageExchangeManager() : thread(NULL) {
  g_pExchangeManager = this;
}

PMMessageExchangeManager::~PMMessageExchangeManager() {
  PMMessageExchangeManager* self = this;
  g_pExchangeManager.compare_exchange_strong(self, NULL);
  for (std::map<uint32_t, PMMessageExchange*>::iterator it = exchanges.begin();
       it != exchanges.end(); ++it)
    delete it->second;
  exchanges.clear();
}

PMMessageExchangeManager* PMMessageExchangeManager::GetExchangeManager() {
  return g_pExchangeManager;
}

bool PMMessageExchangeManager::Init(talk_base::Thread* t) {
  thread = t;
  return true;
}

bool PMMessageExchangeManager::Start() {
  return true;
}

void PMMessageExchangeManager::Stop() {}

bool PMMessageExchangeManager::PostAndWait(uint32_t id,
                                           talk_base::MessageData* data,
                                           const std::shared_ptr<Waiter>& waiter) {
  if (!thread || thread->IsCurrent()) {
    // On the exchange thread the wait could never end.
    LOG(LS_ERROR) << "Message exchange manager - waiting call refused on this thread";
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

uint32_t PMMessageExchangeManager::OpenExchange(uint32_t type,
                                                CommandService* service,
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

bool PMMessageExchangeManager::JointExchange(uint32_t id,
                                             CommandService* service,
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

void PMMessageExchangeManager::DisjointExchange(uint32_t id,
                                                CommandService* service,
                                                std::string name,
                                                PMExchangeObserver* observer) {
  std::shared_ptr<Waiter> w(new Waiter());
  typedef MemberArgs<std::shared_ptr<Waiter>> Args;
  PostAndWait(MSG_DISJOINT,
              new talk_base::ScopedMessageData<Args>(new Args(id, service, name, observer, w)), w);
}

uint32_t PMMessageExchangeManager::IsExchangeExist(uint32_t hint, std::vector<std::string>& names) {
  std::shared_ptr<Waiter> w(new Waiter());
  typedef FindArgs<std::shared_ptr<Waiter>> Args;
  if (!PostAndWait(MSG_FIND, new talk_base::ScopedMessageData<Args>(new Args(hint, names, w)), w))
    return 0;
  return w->id;
}

bool PMMessageExchangeManager::DeliverMessage(CommandService* sender,
                                              uint32_t id,
                                              std::string& msgId,
                                              std::string& payload) {
  if (!thread) {
    LOG(LS_ERROR) << "Message exchange manager - no exchange thread";
    return true;
  }
  thread->Post(
      this, MSG_DELIVER,
      new talk_base::ScopedMessageData<RelayArgs>(new RelayArgs(sender, id, msgId, payload)));
  return true;
}

void PMMessageExchangeManager::OnMessage(talk_base::Message* msg) {
  typedef MemberArgs<std::shared_ptr<Waiter>> Member;
  typedef FindArgs<std::shared_ptr<Waiter>> Find;
  switch (msg->message_id) {
    case MSG_DELIVER: {
      RelayArgs* a =
          static_cast<talk_base::ScopedMessageData<RelayArgs>*>(msg->pdata)->data().get();
      execDeliverMessage(a->arg1, a->arg2, a->arg3, a->arg4);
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

PMMessageExchange* PMMessageExchangeManager::CreateExchange(uint32_t type) {
  if (type != 0)
    return NULL;
  PMMessageExchange* exchange = new PMMessageExchangeOne2One();
  if (!exchange->Init(thread)) {
    LOG(LS_ERROR) << "Message exchange manager - no exchange id left";
    delete exchange;
    return NULL;
  }
  return exchange;
}

uint32_t PMMessageExchangeManager::execOpenExchange(uint32_t type,
                                                    CommandService* service,
                                                    const std::string& name,
                                                    PMExchangeObserver* observer) {
  PMMessageExchange* exchange = CreateExchange(type);
  if (!exchange)
    return 0;
  if (!execJointExchange(exchange, service, name, observer)) {
    delete exchange;
    return 0;
  }
  exchanges[exchange->GetExchangeID()] = exchange;
  return exchange->GetExchangeID();
}

bool PMMessageExchangeManager::execJointExchange(uint32_t id,
                                                 CommandService* service,
                                                 const std::string& name,
                                                 PMExchangeObserver* observer) {
  std::map<uint32_t, PMMessageExchange*>::iterator it = exchanges.find(id);
  if (it == exchanges.end())
    return false;
  return execJointExchange(it->second, service, name, observer);
}

bool PMMessageExchangeManager::execJointExchange(PMMessageExchange* exchange,
                                                 CommandService* service,
                                                 const std::string& name,
                                                 PMExchangeObserver* observer) {
  if (!exchange->Joint(service, name))
    return false;
  // After the join: the joiner does not hear the statuses of its own join.
  if (observer)
    exchange->AddObserver(observer);
  return true;
}

void PMMessageExchangeManager::execDisjointExchange(uint32_t id,
                                                    CommandService* service,
                                                    const std::string& name,
                                                    PMExchangeObserver* observer) {
  std::map<uint32_t, PMMessageExchange*>::iterator it = exchanges.find(id);
  if (it == exchanges.end())
    return;
  execDisjointExchange(it->second, service, name, observer);
  if (it->second->GetCurrentJointCount() == 0) {
    delete it->second;
    exchanges.erase(it);
  }
}

bool PMMessageExchangeManager::execDisjointExchange(PMMessageExchange* exchange,
                                                    CommandService* service,
                                                    const std::string& name,
                                                    PMExchangeObserver* observer) {
  if (!exchange->Disjoint(service, name))
    return false;
  // After the leave: the leaver hears the statuses of its own leave.
  if (observer)
    exchange->RemoveObserver(observer);
  return true;
}

uint32_t PMMessageExchangeManager::execIsExchangeExist(uint32_t hint,
                                                       std::vector<std::string>& names) {
  std::map<uint32_t, PMMessageExchange*>::iterator it = exchanges.find(hint);
  if (it != exchanges.end() && it->second->IsSameJoints(&names))
    return hint;
  for (it = exchanges.begin(); it != exchanges.end(); ++it) {
    if (it->second->IsSameJoints(&names))
      return it->first;
  }
  return 0;
}

void PMMessageExchangeManager::execDeliverMessage(CommandService* sender,
                                                  uint32_t id,
                                                  std::string& msgId,
                                                  std::string& payload) {
  std::map<uint32_t, PMMessageExchange*>::iterator it = exchanges.find(id);
  if (it == exchanges.end()) {
    LOG(LS_INFO) << "Unable to find the Msg exchange, id:" << id;
    return;
  }
  it->second->DeliverMessage(sender, msgId, payload);
}
