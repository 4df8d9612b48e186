// What the message and the data exchange families have in common: an exchange's id, observers
// and online flag, and a manager that opens, joins, leaves and finds exchanges on the exchange
// thread while the caller waits. Each family instantiates these with its own joint type, so the
// two families keep separate ids and separate managers.
#ifndef RERIREZA_PMEXCHANGEMANAGERBASE_H_
#define RERIREZA_PMEXCHANGEMANAGERBASE_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RERireza/PMExchangeObserver.h"
#include "base/criticalsection.h"
#include "base/event.h"
#include "base/logging.h"
#include "base/messagehandler.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "common/PMCallTracker.h"
#include "common/PMDictionary.h"

// The ids held by the live exchanges of one family. Any thread; never blocks for long.
class PMExchangeIdFamily {
 public:
  // The next id after |*last| not held, wrapping within 1..65535 (the ids travel in 16 bits;
  // 0 names no exchange); marks it held and stores it in |*last|. 0 when none is free.
  uint32_t Take(uint32_t* last);
  void Give(uint32_t id);

 private:
  talk_base::CriticalSection lock_;  // guards ids_ and the |*last| given to Take
  std::set<uint32_t> ids_;
};

// One exchange whose joints are |Service|s. Made, used and destroyed by its manager on the
// exchange thread only (the joint fields carry no lock); the observer list has a lock of its own.
template <class Service>
class PMExchangeBase {
 public:
  PMExchangeBase() : thread(NULL), exchangeID(0), online(false) {}
  // Gives its id back to the family.
  virtual ~PMExchangeBase() {
    if (exchangeID != 0)
      Ids().Give(exchangeID);
  }

  // Stores |thread| (not owned) and takes the next free id of the family. False when all 65535
  // ids are in use.
  virtual bool Init(talk_base::Thread* t) {
    thread = t;
    exchangeID = GetNextID();
    return exchangeID != 0;
  }
  virtual uint32_t GetExchangeID() { return exchangeID; }
  // Any thread; never blocks. Observers are not owned; one may be added more than once.
  virtual bool AddObserver(PMExchangeObserver* observer) {
    talk_base::CritScope cs(&observerLock);
    observers.push_back(observer);
    return true;
  }
  // Any thread. Removes the first entry of |observer|; then blocks until a status being told to
  // it on another thread (the exchange thread) has returned, so that it may be deleted. A
  // status on this thread (an observer removing itself from inside OnStatusChange) is not
  // waited for.
  virtual void RemoveObserver(PMExchangeObserver* observer) {
    {
      talk_base::CritScope cs(&observerLock);
      typename std::vector<PMExchangeObserver*>::iterator it =
          std::find(observers.begin(), observers.end(), observer);
      if (it != observers.end())
        observers.erase(it);
    }
    // No status reaches it from now on; the ones already taken are recorded.
    observerCalls.WaitForOthers(observer);
  }
  virtual bool IsOnline() { return online; }
  virtual uint32_t GetCurrentJointCount() = 0;
  // Joins |service| (not owned) under |name|; false when the exchange has no free place.
  virtual bool Joint(Service* service, std::string name) = 0;
  // False when |service| is no joint.
  virtual bool Disjoint(Service* service, std::string name) = 0;
  // True when |names| holds exactly two entries, each the name of one of the places.
  virtual bool IsSameJoints(std::vector<std::string>* names) = 0;

  // Tells every observer, in list order, over a copy of the list taken under the lock; one
  // removed before its turn is not told.
  void SendStatusChange(unsigned int status, PMDictionary* information) {
    observerCalls.CallEachRegistered(&observerLock, observers, [&](PMExchangeObserver* observer) {
      observer->OnStatusChange(exchangeID, status, information);
    });
  }

  // Exchange thread. The next id of the family not held by a live exchange, wrapping within
  // 1..65535; marks it held. 0 when none is free.
  static uint32_t GetNextID() { return Ids().Take(&g_NextID); }
  // The last id handed out (0 at start). Tests may set it to reach the wrap.
  static uint32_t g_NextID;

 protected:
  talk_base::Thread* thread;  // not owned
  uint32_t exchangeID;
  talk_base::CriticalSection observerLock;  // guards observers
  std::vector<PMExchangeObserver*> observers;
  PMCallTracker observerCalls;  // statuses being told, by observer, recorded under observerLock
  bool online;

 private:
  static PMExchangeIdFamily& Ids() {
    static PMExchangeIdFamily ids;
    return ids;
  }
};

template <class Service>
uint32_t PMExchangeBase<Service>::g_NextID = 0;

// The one kind of exchange of a family: two places, filled from place 0. |Exchange| is the
// family's exchange class, |Service| its joint type.
template <class Exchange, class Service>
class PMExchangeOne2One : public Exchange {
 public:
  uint32_t GetCurrentJointCount() override { return jointCount; }
  bool Joint(Service* service, std::string name) override;
  bool Disjoint(Service* service, std::string name) override;
  bool IsSameJoints(std::vector<std::string>* names) override {
    if (!names || names->size() != 2)
      return false;
    for (const std::string& n : *names) {
      if (n != jointNames[0] && n != jointNames[1])
        return false;
    }
    return true;
  }

 protected:
  // |kind| ("Message", "Data") starts the exchange's log texts. Not owned; a literal.
  explicit PMExchangeOne2One(const char* kind) : jointCount(0), kind_(kind) {
    joints[0] = joints[1] = NULL;
  }

  std::string jointNames[2];  // empty for a free place
  Service* joints[2];         // null for a free place; not owned
  uint32_t jointCount;

 private:
  // Tells the observers that |name| joined (|status| JOINED) or left (LEFT).
  void SendJointStatus(unsigned int status, const std::string& name) {
    PMDictionary info;
    info["JointName"] = PMObj(name.c_str());
    info["CurrentJointCount"] = PMObj(static_cast<unsigned int>(jointCount));
    this->SendStatusChange(status, &info);
  }

  const char* const kind_;
};

template <class Exchange, class Service>
bool PMExchangeOne2One<Exchange, Service>::Joint(Service* service, std::string name) {
  const int place = joints[0] ? 1 : 0;
  if (joints[place]) {
    // Both places taken: a one-to-one exchange has no room for a third joiner.
    LOG(LS_WARNING) << kind_ << " exchange " << this->exchangeID << " is full, refused joint "
                    << name;
    return false;
  }
  jointNames[place] = name;
  joints[place] = service;
  ++jointCount;
  SendJointStatus(PMEXCHANGE_STATUS_JOINED, name);
  if (jointCount == 2) {
    this->online = true;
    this->SendStatusChange(PMEXCHANGE_STATUS_ONLINE, NULL);
  }
  return true;
}

template <class Exchange, class Service>
bool PMExchangeOne2One<Exchange, Service>::Disjoint(Service* service, std::string name) {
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
  SendJointStatus(PMEXCHANGE_STATUS_LEFT, name);
  if (jointCount == 1) {
    this->online = false;
    this->SendStatusChange(PMEXCHANGE_STATUS_OFFLINE, NULL);
  }
  return true;
}

// The manager of one family: |Exchange| is the family's exchange class, |One2One| the one kind
// of exchange it makes, |Service| the joint type. The family's relays come in through its own
// posted messages (ids other than 2..5), which OnMessage hands to OnRelayMessage.
template <class Exchange, class One2One, class Service>
class PMExchangeManagerBase : public talk_base::MessageHandler {
 public:
  // After the exchange thread stopped. Destroys the exchanges still open.
  ~PMExchangeManagerBase() override {
    for (typename std::map<uint32_t, Exchange*>::iterator it = exchanges.begin();
         it != exchanges.end(); ++it)
      delete it->second;
    exchanges.clear();
  }

  // Exchange thread: the posted operations.
  void OnMessage(talk_base::Message* msg) override;

  // Once, before any other call. |thread| (not owned) is the exchange thread. True.
  virtual bool Init(talk_base::Thread* t) {
    thread = t;
    return true;
  }
  // No effect.
  virtual bool Start() { return true; }
  virtual void Stop() {}

  // The waiting operations: any thread but the exchange thread (where they refuse, logged);
  // each blocks until the exchange thread did the work (no time-out; they give up when that
  // thread is quitting). Services and observers are not owned.
  //
  // The id of an exchange whose two places carry |names|; |hint| is tried first. 0 when none.
  virtual uint32_t IsExchangeExist(uint32_t hint, std::vector<std::string>& names) {
    std::shared_ptr<Waiter> w(new Waiter());
    if (!PostAndWait(MSG_FIND, new FindData(new FindArgs(hint, names, w)), w))
      return 0;
    return w->id;
  }
  // A new exchange of |type| (only 0, one-to-one) with |service| joined under |name|, and
  // |observer| (may be null) added after the join. Its id; 0 when refused.
  virtual uint32_t OpenExchange(uint32_t type,
                                Service* service,
                                std::string name,
                                PMExchangeObserver* observer) {
    std::shared_ptr<Waiter> w(new Waiter());
    if (!PostAndWait(MSG_OPEN, new MemberData(new MemberArgs(type, service, name, observer, w)), w))
      return 0;
    return w->id;
  }
  // False when no exchange has |id| or it has no free place.
  virtual bool JointExchange(uint32_t id,
                             Service* service,
                             std::string name,
                             PMExchangeObserver* observer) {
    std::shared_ptr<Waiter> w(new Waiter());
    if (!PostAndWait(MSG_JOINT, new MemberData(new MemberArgs(id, service, name, observer, w)), w))
      return false;
    return w->ok;
  }
  // The exchange is destroyed when its last joint leaves.
  virtual void DisjointExchange(uint32_t id,
                                Service* service,
                                std::string name,
                                PMExchangeObserver* observer) {
    std::shared_ptr<Waiter> w(new Waiter());
    PostAndWait(MSG_DISJOINT, new MemberData(new MemberArgs(id, service, name, observer, w)), w);
  }

 protected:
  // |kind| ("Message", "Data") starts the manager's log texts. Not owned; a literal.
  explicit PMExchangeManagerBase(const char* kind) : thread(NULL), kind_(kind) {}

  // Exchange thread: a posted message of the family's own; OnMessage deletes its data after.
  virtual void OnRelayMessage(talk_base::Message* msg) = 0;

  std::map<uint32_t, Exchange*> exchanges;  // owned; exchange thread only
  talk_base::Thread* thread;                // not owned

 private:
  enum { MSG_OPEN = 2, MSG_JOINT = 3, MSG_DISJOINT = 4, MSG_FIND = 5 };
  // Slice of a waiting call, after which it checks whether the exchange thread is quitting.
  static constexpr int kWaitSliceMs = 100;

  // Shared between a waiting caller and the exchange thread, so that a caller that gives up
  // (the thread quits) leaves nothing behind that the thread could still write to.
  struct Waiter {
    Waiter() : done(false, false), id(0), ok(false) {}
    talk_base::Event done;
    uint32_t id;  // open, find
    bool ok;      // join
  };
  // open: type, service, name, observer; join and leave: id, service, name, observer.
  typedef MessageArg5<uint32_t, Service*, std::string, PMExchangeObserver*, std::shared_ptr<Waiter>>
      MemberArgs;
  typedef MessageArg3<uint32_t, std::vector<std::string>, std::shared_ptr<Waiter>> FindArgs;
  typedef talk_base::ScopedMessageData<MemberArgs> MemberData;
  typedef talk_base::ScopedMessageData<FindArgs> FindData;

  // Posts |data| as |id| and waits for its completion. False when the caller is the exchange
  // thread, there is none, or it quits first.
  bool PostAndWait(uint32_t id,
                   talk_base::MessageData* data,
                   const std::shared_ptr<Waiter>& waiter) {
    if (!thread || thread->IsCurrent()) {
      // On the exchange thread the wait could never end.
      LOG(LS_ERROR) << kind_ << " exchange manager - waiting call refused on this thread";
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

  // Exchange thread.
  Exchange* CreateExchange(uint32_t type);
  uint32_t execOpenExchange(uint32_t type,
                            Service* service,
                            const std::string& name,
                            PMExchangeObserver* observer);
  bool execJointExchange(uint32_t id,
                         Service* service,
                         const std::string& name,
                         PMExchangeObserver* observer);
  bool execJointExchange(Exchange* exchange,
                         Service* service,
                         const std::string& name,
                         PMExchangeObserver* observer);
  void execDisjointExchange(uint32_t id,
                            Service* service,
                            const std::string& name,
                            PMExchangeObserver* observer);
  uint32_t execIsExchangeExist(uint32_t hint, std::vector<std::string>& names);

  const char* const kind_;
};

template <class Exchange, class One2One, class Service>
void PMExchangeManagerBase<Exchange, One2One, Service>::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_OPEN: {
      MemberArgs* a = static_cast<MemberData*>(msg->pdata)->data().get();
      a->arg5->id = execOpenExchange(a->arg1, a->arg2, a->arg3, a->arg4);
      a->arg5->done.Set();
      break;
    }
    case MSG_JOINT: {
      MemberArgs* a = static_cast<MemberData*>(msg->pdata)->data().get();
      a->arg5->ok = execJointExchange(a->arg1, a->arg2, a->arg3, a->arg4);
      a->arg5->done.Set();
      break;
    }
    case MSG_DISJOINT: {
      MemberArgs* a = static_cast<MemberData*>(msg->pdata)->data().get();
      execDisjointExchange(a->arg1, a->arg2, a->arg3, a->arg4);
      a->arg5->done.Set();
      break;
    }
    case MSG_FIND: {
      FindArgs* a = static_cast<FindData*>(msg->pdata)->data().get();
      a->arg3->id = execIsExchangeExist(a->arg1, a->arg2);
      a->arg3->done.Set();
      break;
    }
    default:
      OnRelayMessage(msg);
      break;
  }
  delete msg->pdata;
  msg->pdata = NULL;
}

template <class Exchange, class One2One, class Service>
Exchange* PMExchangeManagerBase<Exchange, One2One, Service>::CreateExchange(uint32_t type) {
  if (type != 0)
    return NULL;
  Exchange* exchange = new One2One();
  if (!exchange->Init(thread)) {
    LOG(LS_ERROR) << kind_ << " exchange manager - no exchange id left";
    delete exchange;
    return NULL;
  }
  return exchange;
}

template <class Exchange, class One2One, class Service>
uint32_t PMExchangeManagerBase<Exchange, One2One, Service>::execOpenExchange(
    uint32_t type,
    Service* service,
    const std::string& name,
    PMExchangeObserver* observer) {
  Exchange* exchange = CreateExchange(type);
  if (!exchange)
    return 0;
  if (!execJointExchange(exchange, service, name, observer)) {
    delete exchange;
    return 0;
  }
  exchanges[exchange->GetExchangeID()] = exchange;
  return exchange->GetExchangeID();
}

template <class Exchange, class One2One, class Service>
bool PMExchangeManagerBase<Exchange, One2One, Service>::execJointExchange(
    uint32_t id,
    Service* service,
    const std::string& name,
    PMExchangeObserver* observer) {
  typename std::map<uint32_t, Exchange*>::iterator it = exchanges.find(id);
  return it != exchanges.end() && execJointExchange(it->second, service, name, observer);
}

template <class Exchange, class One2One, class Service>
bool PMExchangeManagerBase<Exchange, One2One, Service>::execJointExchange(
    Exchange* exchange,
    Service* service,
    const std::string& name,
    PMExchangeObserver* observer) {
  if (!exchange->Joint(service, name))
    return false;
  // After the join: the joiner does not hear the statuses of its own join.
  if (observer)
    exchange->AddObserver(observer);
  return true;
}

template <class Exchange, class One2One, class Service>
void PMExchangeManagerBase<Exchange, One2One, Service>::execDisjointExchange(
    uint32_t id,
    Service* service,
    const std::string& name,
    PMExchangeObserver* observer) {
  typename std::map<uint32_t, Exchange*>::iterator it = exchanges.find(id);
  if (it == exchanges.end())
    return;
  Exchange* exchange = it->second;
  // After the leave: the leaver hears the statuses of its own leave.
  if (exchange->Disjoint(service, name) && observer)
    exchange->RemoveObserver(observer);
  if (exchange->GetCurrentJointCount() == 0) {
    delete exchange;
    exchanges.erase(it);
  }
}

template <class Exchange, class One2One, class Service>
uint32_t PMExchangeManagerBase<Exchange, One2One, Service>::execIsExchangeExist(
    uint32_t hint,
    std::vector<std::string>& names) {
  typename std::map<uint32_t, Exchange*>::iterator it = exchanges.find(hint);
  if (it != exchanges.end() && it->second->IsSameJoints(&names))
    return hint;
  for (it = exchanges.begin(); it != exchanges.end(); ++it) {
    if (it->second->IsSameJoints(&names))
      return it->first;
  }
  return 0;
}

#endif  // RERIREZA_PMEXCHANGEMANAGERBASE_H_
