// Data exchanges: a process-wide manager that links two data services of this device, each
// serving a different peer, so that a ticketed data packet one peer addresses to the exchange
// reaches the other peer, and the far peer's completion travels back as the acknowledgement to
// the sending peer. Every exchange operation runs on the "Msg Data Exchange Thread".
#ifndef RERIREZA_PMDATAEXCHANGEMANAGER_H_
#define RERIREZA_PMDATAEXCHANGEMANAGER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "RERireza/DataTransport.h"
#include "RERireza/PMExchangeManagerBase.h"
#include "base/messagehandler.h"
#include "base/stream.h"
#include "base/thread.h"

class DataService;
class PMDataExchangeManager;

// One exchange of the data family (ids, observers and joints: see PMExchangeBase).
class PMDataExchange : public PMExchangeBase<DataService> {
 public:
  // Hands the body to the joint opposite |sender|, whose completion is to be told to |handler|
  // (not owned; must outlive the packet); blocks for one packet write. |data| stays the
  // caller's. False when there is no target or the write failed.
  virtual bool DeliverData(DataService* sender,
                           unsigned int ticket,
                           unsigned char* data,
                           unsigned int length,
                           PMDataHandler* handler) = 0;
};

// The one kind of exchange: two places, filled from place 0. Completions of relayed packets
// reach it through its manager (see PMDataExchangeManager), on the exchange thread.
class PMDataExchangeOne2One : public PMExchangeOne2One<PMDataExchange, DataService>,
                              public PMDataHandler,
                              public talk_base::MessageHandler {
 public:
  PMDataExchangeOne2One();
  // Drops the completions still queued for it.
  ~PMDataExchangeOne2One() override;

  bool DeliverData(DataService* sender,
                   unsigned int ticket,
                   unsigned char* data,
                   unsigned int length,
                   PMDataHandler* handler) override;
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
};

class PMDataExchangeManager
    : public PMExchangeManagerBase<PMDataExchange, PMDataExchangeOne2One, DataService> {
 public:
  // Any thread. Becomes the process-wide manager and installs itself as the data services'
  // relay.
  PMDataExchangeManager();
  // After the exchange thread stopped. Destroys the exchanges still open; clears the
  // process-wide pointer and the relay when it is this manager.
  ~PMDataExchangeManager() override;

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
  class AckRelay;

  // Exchange thread.
  void OnRelayMessage(talk_base::Message* msg) override;
  void execDeliverData(DataService* sender,
                       uint32_t id,
                       unsigned int ticket,
                       unsigned char* data,
                       unsigned int length);
  void execAck(uint32_t id, void* reporter, unsigned int ticket, talk_base::StreamResult result);

  // The handler given with each relayed packet, one per exchange id, kept until the manager is
  // destroyed: a target's transport may report a packet after its exchange was destroyed, so
  // it reports to this relay, which finds the exchange by id. Owned; exchange thread only.
  std::map<uint32_t, AckRelay*> ackRelays;
};

#endif  // RERIREZA_PMDATAEXCHANGEMANAGER_H_
