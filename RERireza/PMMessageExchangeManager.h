// Message exchanges: a process-wide manager that links two command services of this device, each
// serving a different peer, so that a "DeliverMessage" envelope one peer addresses to the
// exchange reaches the other peer. Every exchange operation runs on the "Msg Data Exchange
// Thread"; the conference control opens, finds, joins and leaves exchanges from its own threads.
#ifndef RERIREZA_PMMESSAGEEXCHANGEMANAGER_H_
#define RERIREZA_PMMESSAGEEXCHANGEMANAGER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RERireza/PMExchangeObserver.h"
#include "base/criticalsection.h"
#include "base/messagehandler.h"
#include "base/thread.h"
#include "common/PMDictionary.h"

class CommandService;

// One exchange. Made, used and destroyed by the manager on the exchange thread only (the joint
// fields carry no lock); the observer list has a lock of its own.
class PMMessageExchange {
 public:
  PMMessageExchange();
  // Gives its id back to the family.
  virtual ~PMMessageExchange();

  // Stores |thread| (not owned) and takes the next free id of the family. False when all 65535
  // ids are in use.
  virtual bool Init(talk_base::Thread* thread);
  virtual uint32_t GetExchangeID();
  // Any thread; never block. Observers are not owned; one may be added more than once, and
  // RemoveObserver removes its first entry.
  virtual bool AddObserver(PMExchangeObserver* observer);
  virtual void RemoveObserver(PMExchangeObserver* observer);
  virtual bool IsOnline();
  virtual uint32_t GetCurrentJointCount() = 0;
  // Joins |service| (not owned) under |name|; false when the exchange has no free place.
  virtual bool Joint(CommandService* service, std::string name) = 0;
  // False when |service| is no joint.
  virtual bool Disjoint(CommandService* service, std::string name) = 0;
  // Hands the envelope to the joint opposite |sender|; blocks for one packet write on the
  // target's channel. False when there is no target.
  virtual bool DeliverMessage(CommandService* sender, std::string& msgId, std::string& payload) = 0;
  // True when |names| holds exactly two entries, each the name of one of the places.
  virtual bool IsSameJoints(std::vector<std::string>* names) = 0;

  // Tells every observer, in list order, over a copy of the list taken under the lock.
  void SendStatusChange(unsigned int status, PMDictionary* information);

  // Exchange thread. The next id of the family not held by a live exchange, wrapping within
  // 1..65535 (the ids travel in 16 bits); marks it held. 0 when none is free.
  static uint32_t GetNextID();
  // The last id handed out (0 at start). Tests may set it to reach the wrap.
  static uint32_t g_NextID;

 protected:
  talk_base::Thread* thread;  // not owned
  uint32_t exchangeID;
  talk_base::CriticalSection observerLock;  // guards observers
  std::vector<PMExchangeObserver*> observers;
  bool online;
};

// The one kind of exchange: two places, filled from place 0.
class PMMessageExchangeOne2One : public PMMessageExchange {
 public:
  PMMessageExchangeOne2One();

  uint32_t GetCurrentJointCount() override;
  bool Joint(CommandService* service, std::string name) override;
  bool Disjoint(CommandService* service, std::string name) override;
  bool DeliverMessage(CommandService* sender, std::string& msgId, std::string& payload) override;
  bool IsSameJoints(std::vector<std::string>* names) override;

 private:
  std::string jointNames[2];  // empty for a free place
  CommandService* joints[2];  // null for a free place; not owned
  uint32_t jointCount;
};

class PMMessageExchangeManager : public talk_base::MessageHandler {
 public:
  // Any thread. Becomes the process-wide manager.
  PMMessageExchangeManager();
  // After the exchange thread stopped. Destroys the exchanges still open; clears the
  // process-wide pointer when it is this manager.
  ~PMMessageExchangeManager() override;

  // Exchange thread: the posted operations.
  void OnMessage(talk_base::Message* msg) override;

  // Once, before any other call. |thread| (not owned) is the exchange thread. True.
  virtual bool Init(talk_base::Thread* thread);
  // No effect.
  virtual bool Start();
  virtual void Stop();

  // The waiting operations: any thread but the exchange thread (where they refuse, logged);
  // each blocks until the exchange thread did the work (no time-out; they give up when that
  // thread is quitting). Services and observers are not owned.
  //
  // The id of an exchange whose two places carry |names|; |hint| is tried first. 0 when none.
  virtual uint32_t IsExchangeExist(uint32_t hint, std::vector<std::string>& names);
  // A new exchange of |type| (only 0, one-to-one) with |service| joined under |name|, and
  // |observer| (may be null) added after the join. Its id; 0 when refused.
  virtual uint32_t OpenExchange(uint32_t type,
                                CommandService* service,
                                std::string name,
                                PMExchangeObserver* observer);
  // False when no exchange has |id| or it has no free place.
  virtual bool JointExchange(uint32_t id,
                             CommandService* service,
                             std::string name,
                             PMExchangeObserver* observer);
  // The exchange is destroyed when its last joint leaves.
  virtual void DisjointExchange(uint32_t id,
                                CommandService* service,
                                std::string name,
                                PMExchangeObserver* observer);

  // Any thread (a command service's receiving thread); never blocks. Copies the texts and has
  // the exchange thread relay them; true (a relay that cannot be done is logged and dropped).
  virtual bool DeliverMessage(CommandService* sender,
                              uint32_t id,
                              std::string& msgId,
                              std::string& payload);

  // Any thread. The process-wide manager; null before one is made.
  static PMMessageExchangeManager* GetExchangeManager();
  static std::atomic<PMMessageExchangeManager*> g_pExchangeManager;

 private:
  struct Waiter;

  // Posts |data| as |id| and waits for its completion. False when the caller is the exchange
  // thread, there is none, or it quits first.
  bool PostAndWait(uint32_t id,
                   talk_base::MessageData* data,
                   const std::shared_ptr<Waiter>& waiter);

  // Exchange thread.
  void execDeliverMessage(CommandService* sender,
                          uint32_t id,
                          std::string& msgId,
                          std::string& payload);
  uint32_t execOpenExchange(uint32_t type,
                            CommandService* service,
                            const std::string& name,
                            PMExchangeObserver* observer);
  bool execJointExchange(uint32_t id,
                         CommandService* service,
                         const std::string& name,
                         PMExchangeObserver* observer);
  bool execJointExchange(PMMessageExchange* exchange,
                         CommandService* service,
                         const std::string& name,
                         PMExchangeObserver* observer);
  void execDisjointExchange(uint32_t id,
                            CommandService* service,
                            const std::string& name,
                            PMExchangeObserver* observer);
  bool execDisjointExchange(PMMessageExchange* exchange,
                            CommandService* service,
                            const std::string& name,
                            PMExchangeObserver* observer);
  uint32_t execIsExchangeExist(uint32_t hint, std::vector<std::string>& names);
  PMMessageExchange* CreateExchange(uint32_t type);

  std::map<uint32_t, PMMessageExchange*> exchanges;  // owned; exchange thread only
  talk_base::Thread* thread;                         // not owned
};

#endif  // RERIREZA_PMMESSAGEEXCHANGEMANAGER_H_
