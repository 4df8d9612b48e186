// Data exchanges: a process-wide manager that links two data services of this device, each
// serving a different peer, so that a ticketed data packet one peer addresses to the exchange
// reaches the other peer, and the far peer's completion travels back as the acknowledgement to
// the sending peer. Every exchange operation runs on the "Msg Data Exchange Thread".
#ifndef RERIREZA_PMDATAEXCHANGEMANAGER_H_
#define RERIREZA_PMDATAEXCHANGEMANAGER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RERireza/DataTransport.h"
#include "RERireza/PMExchangeObserver.h"
#include "base/criticalsection.h"
#include "base/messagehandler.h"
#include "base/stream.h"
#include "base/thread.h"
#include "common/PMDictionary.h"

class DataService;
class PMDataExchangeManager;

// One exchange. Made, used and destroyed by the manager on the exchange thread only (the joint
// fields carry no lock); the observer list has a lock of its own.
class PMDataExchange {
 public:
  PMDataExchange();
  // Gives its id back to the family.
  virtual ~PMDataExchange();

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
  virtual bool Joint(DataService* service, std::string name) = 0;
  // False when |service| is no joint.
  virtual bool Disjoint(DataService* service, std::string name) = 0;
  // Hands the body to the joint opposite |sender|, whose completion is to be told to |handler|
  // (not owned; must outlive the packet); blocks for one packet write. |data| stays the
  // caller's. False when there is no target or the write failed.
  virtual bool DeliverData(DataService* sender,
                           unsigned int ticket,
                           unsigned char* data,
                           unsigned int length,
                           PMDataHandler* handler) = 0;
  // True when |names| holds exactly two entries, each the name of one of the places.
  virtual bool IsSameJoints(std::vector<std::string>* names) = 0;

  // Tells every observer, in list order, over a copy of the list taken under the lock.
  void SendStatusChange(unsigned int status, PMDictionary* information);

  // Exchange thread. The next id of the family not held by a live exchange, wrapping within
  // 1..65535 (a data packet carries it in 16 bits); marks it held. 0 when none is free.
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

// The one kind of exchange: two places, filled from place 0. Completions of relayed packets
// reach it through its manager (see PMDataExchangeManager), on the exchange thread.
class PMDataExchangeOne2One : public PMDataExchange,
                              public PMDataHandler,
                              public talk_base::MessageHandler {
 public:
  PMDataExchangeOne2One();
  // Drops the completions still queued for it.
  ~PMDataExchangeOne2One() override;

  uint32_t GetCurrentJointCount() override;
  bool Joint(DataService* service, std::string name) override;
  bool Disjoint(DataService* service, std::string name) override;
  bool DeliverData(DataService* sender,
                   unsigned int ticket,
                   unsigned char* data,
                   unsigned int length,
                   PMDataHandler* handler) override;
  bool IsSameJoints(std::vector<std::string>* names) override;
  // Any thread. Event 4 from the joint |sender| (a DataServiceImp) is moved to the exchange
  // thread, where the opposite joint acknowledges |ticket| to its peer; other events are
  // ignored.
  void OnDataEvent(void* sender,
                   unsigned int ticket,
                   unsigned int event,
                   unsigned char* data,
                   unsigned int length,
                   talk_base::StreamResult result) override;
  // Exchange thread: the moved completion.
  void OnMessage(talk_base::Message* msg) override;

 private:
  void execOnDataEvent(void* sender, unsigned int ticket);

  std::string jointNames[2];  // empty for a free place
  DataService* joints[2];     // null for a free place; not owned
  uint32_t jointCount;
};

class PMDataExchangeManager : public talk_base::MessageHandler {
 public:
  // Any thread. Becomes the process-wide manager and installs itself as the data services'
  // relay.
  PMDataExchangeManager();
  // After the exchange thread stopped. Destroys the exchanges still open; clears the
  // process-wide pointer and the relay when it is this manager.
  ~PMDataExchangeManager() override;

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
                                DataService* service,
                                std::string name,
                                PMExchangeObserver* observer);
  // False when no exchange has |id| or it has no free place.
  virtual bool JointExchange(uint32_t id,
                             DataService* service,
                             std::string name,
                             PMExchangeObserver* observer);
  // The exchange is destroyed when its last joint leaves.
  virtual void DisjointExchange(uint32_t id,
                                DataService* service,
                                std::string name,
                                PMExchangeObserver* observer);

  // Any thread (a data service's receiving thread); never blocks. Copies |length| bytes of
  // |data| (the caller's) and has the exchange thread relay them; |handler| is not used. False
  // when the copy cannot be made.
  virtual bool DeliverData(DataService* sender,
                           uint32_t id,
                           unsigned int ticket,
                           unsigned char* data,
                           unsigned int length,
                           PMDataHandler* handler);

  // Any thread. The process-wide manager; null before one is made.
  static PMDataExchangeManager* GetExchangeManager();
  static std::atomic<PMDataExchangeManager*> g_pExchangeManager;

 private:
  struct Waiter;
  class AckRelay;

  bool PostAndWait(uint32_t id,
                   talk_base::MessageData* data,
                   const std::shared_ptr<Waiter>& waiter);

  // Exchange thread.
  void execDeliverData(DataService* sender,
                       uint32_t id,
                       unsigned int ticket,
                       unsigned char* data,
                       unsigned int length);
  void execAck(uint32_t id, void* reporter, unsigned int ticket, talk_base::StreamResult result);
  uint32_t execOpenExchange(uint32_t type,
                            DataService* service,
                            const std::string& name,
                            PMExchangeObserver* observer);
  bool execJointExchange(uint32_t id,
                         DataService* service,
                         const std::string& name,
                         PMExchangeObserver* observer);
  bool execJointExchange(PMDataExchange* exchange,
                         DataService* service,
                         const std::string& name,
                         PMExchangeObserver* observer);
  void execDisjointExchange(uint32_t id,
                            DataService* service,
                            const std::string& name,
                            PMExchangeObserver* observer);
  bool execDisjointExchange(PMDataExchange* exchange,
                            DataService* service,
                            const std::string& name,
                            PMExchangeObserver* observer);
  uint32_t execIsExchangeExist(uint32_t hint, std::vector<std::string>& names);
  PMDataExchange* CreateExchange(uint32_t type);

  std::map<uint32_t, PMDataExchange*> exchanges;  // owned; exchange thread only
  talk_base::Thread* thread;                      // not owned
  // The handler given with each relayed packet, one per exchange id, kept until the manager is
  // destroyed: a target's transport may report a packet after its exchange was destroyed, so
  // it reports to this relay, which finds the exchange by id. Owned; exchange thread only.
  std::map<uint32_t, AckRelay*> ackRelays;
};

#endif  // RERIREZA_PMDATAEXCHANGEMANAGER_H_
