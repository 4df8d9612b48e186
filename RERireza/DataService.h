// The data endpoint of one connection to a peer: admissions for sending, receiver tickets for
// receiving, drawn from one counter, over the connection's data streams (this side writes type
// 0x40 and reads type 0x20), and the relay of bodies that pass through a data exchange.
#ifndef RERIREZA_DATASERVICE_H_
#define RERIREZA_DATASERVICE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "RERireza/DataTransport.h"
#include "common/PMCallTracker.h"
#include "base/criticalsection.h"
#include "base/sigslot.h"
#include "base/stream.h"
#include "base/thread.h"
#include "common/PMStream.h"

class DataManager;
class DataServiceImp;

// What the rest of the system sees of a connection's data path. Handed out by the data manager;
// nothing deletes a service through this interface.
class DataService {
 public:
  // Any thread; never blocks. A new admission whose packets go to the peer's receiver ticket
  // equal to the admission itself; |handler| (not owned, may be null) hears of completion and
  // failure. 0 when all 65535 numbers are in use.
  virtual unsigned int GetTransportAdmission(PMDataHandler* handler) = 0;
  // The same, addressed to |receiver_ticket| (0: the admission itself) through |exchange_id|
  // (0: delivered by the peer itself).
  virtual unsigned int GetTransportAdmission(unsigned int receiver_ticket,
                                             PMDataHandler* handler,
                                             unsigned int exchange_id) = 0;
  // Any thread; never blocks. False when the admission is unknown.
  virtual bool SetReceiverTicket(unsigned int admission, unsigned int receiver_ticket) = 0;
  // Any thread; never blocks. The admission ends; its queued packets report nothing more. A
  // report already under way (a completion on the execution thread, a failure on the thread of
  // the failed write) still reaches the handler: the handler may go once the return was made on
  // the execution thread, or once its last report came.
  virtual void ReturnTransportAdmission(unsigned int admission) = 0;
  // Any thread; blocks for one write. -1 when unbound or the admission is unknown; |length| when
  // written; 0 for length 0 or a failed write (the handler then got event 8). |data| stays the
  // caller's.
  virtual int SendData(unsigned int admission, unsigned char* data, unsigned int length) = 0;
  // Any thread; never blocks. Registers |handler| (not owned) for bodies addressed to |ticket|;
  // a ticket of 0, one in use or one beyond 16 bits is replaced by a fresh one. Returns the
  // ticket registered (tell the peer this one), 0 when all numbers are in use.
  virtual unsigned int RegisterDataReceiver(unsigned int ticket, PMDataHandler* handler) = 0;
  // Any thread; never blocks.
  virtual void UnregisterDataReceiver(unsigned int ticket) = 0;
  // The service's owning thread. Channel failures reach |observer| (not owned) as event 8 with
  // ticket 0, on the thread that saw them. Adding never blocks; false when it was already added.
  // Removing blocks until a call of the observer in progress on another thread has returned, so
  // the observer may be deleted afterwards; it may remove itself from inside its own call.
  virtual bool AddExceptionObserver(PMDataHandler* observer) = 0;
  virtual void RemoveExceptionObserver(PMDataHandler* observer) = 0;
  // Any thread; never block. True while a send (receive) channel is bound.
  virtual bool CanSendData() = 0;
  virtual bool CanReceiveData() = 0;
  // Any thread; never blocks. Completions (event 4) run on |thread| (not owned), which must
  // outlive the service's binding.
  virtual void SetExecThread(talk_base::Thread* thread) = 0;

 protected:
  ~DataService() {}
};

// The value stored for an admission or a receiver ticket.
struct DataHandlerEntry {
  DataHandlerEntry() : receiver_ticket(0), handler(NULL), exchange_id(0) {}
  DataHandlerEntry(unsigned int ticket, PMDataHandler* h, unsigned int exchange)
      : receiver_ticket(ticket), handler(h), exchange_id(exchange) {}

  uint32_t receiver_ticket;  // admission: the peer's ticket (0 = the admission number)
  PMDataHandler* handler;    // not owned
  uint32_t exchange_id;      // admission: the exchange its packets go through (0 = none)
};

// Relays a received body through the data exchange |exchange_id| (the data exchange manager
// installs it). Called on the receive stream's event thread; |data| is freed when it returns, so
// it copies what it keeps. Completion of the relayed packet is reported back to |handler| (the
// receiving service) as event 4 with |ticket|.
typedef void (*PMDataExchangeRelay)(DataServiceImp* service,
                                    unsigned int exchange_id,
                                    unsigned int ticket,
                                    unsigned char* data,
                                    unsigned int length,
                                    PMDataHandler* handler);
// Any thread. Installs the relay (null: bodies for an exchange are dropped with a warning).
void PMSetDataExchangeRelay(PMDataExchangeRelay relay);

// The data service of one stream hub. Made, bound, unbound and deleted by the data manager on
// the player core's thread; unbinding may run while the hub's streams raise events (it waits
// for one being handled), but not while the execution thread is completing this service's
// packets.
class DataServiceImp : public DataService,
                       public PMDataHandler,
                       public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Emitted with the service when its sender or receiver reports an exit (on the event thread).
  sigslot::signal1<void*, sigslot::single_threaded> SignalComponentExit;

  // Unbound, counter at 1. |manager| is not owned.
  explicit DataServiceImp(DataManager* manager);
  // Releases the tables; neither unbinds nor deletes a sender or receiver (unbinding does).
  virtual ~DataServiceImp();

  unsigned int GetTransportAdmission(PMDataHandler* handler) override;
  unsigned int GetTransportAdmission(unsigned int receiver_ticket,
                                     PMDataHandler* handler,
                                     unsigned int exchange_id) override;
  bool SetReceiverTicket(unsigned int admission, unsigned int receiver_ticket) override;
  void ReturnTransportAdmission(unsigned int admission) override;
  int SendData(unsigned int admission, unsigned char* data, unsigned int length) override;
  unsigned int RegisterDataReceiver(unsigned int ticket, PMDataHandler* handler) override;
  void UnregisterDataReceiver(unsigned int ticket) override;
  bool AddExceptionObserver(PMDataHandler* observer) override;
  void RemoveExceptionObserver(PMDataHandler* observer) override;
  bool CanSendData() override;
  bool CanReceiveData() override;
  void SetExecThread(talk_base::Thread* thread) override;

  // The exchange thread; blocks for one write. Sends a relayed body to the peer's |ticket| (also
  // the admission its completion is reported under, to |handler|, not owned). True when the
  // whole body was written. |exchange_id| is not used.
  virtual bool DeliverData(unsigned int ticket,
                           unsigned char* data,
                           unsigned int length,
                           unsigned int exchange_id,
                           PMDataHandler* handler);
  // The exchange thread: event 4 of a relayed packet acknowledges it to the peer it came from;
  // other events are ignored.
  void OnDataEvent(void* sender,
                   unsigned int ticket,
                   unsigned int event,
                   unsigned char* data,
                   unsigned int length,
                   talk_base::StreamResult result) override;

  // Player core's thread. A hub (not owned) binds the service to its streams 0x40 and 0x20
  // (false, changing nothing, when either is missing); null unbinds. True otherwise.
  bool SetStreamHub(PMStreamHub* hub);
  PMStreamHub* GetStreamHub() { return hub_; }

  // Entry points of the transport, on the receive stream's event thread. DispatchData hands a
  // body (SR_SUCCESS; |data| the transport's, valid during the call) or a receive failure to the
  // ticket's handler, holding the receiver lock. ExchangeData relays a body. NotifyException
  // tells every exception observer.
  void DispatchData(unsigned int ticket,
                    unsigned char* data,
                    unsigned int length,
                    talk_base::StreamResult result);
  void ExchangeData(unsigned int exchange_id,
                    unsigned int ticket,
                    unsigned char* data,
                    unsigned int length);
  void NotifyException(talk_base::StreamResult result);
  // Slot of the sender's and receiver's SignalComponentExit.
  void OnComponentExit(void* component);

  // Tests: the bound sender and receiver (null while unbound).
  DataSender* sender() { return sender_; }
  DataReceiver* receiver() { return receiver_; }

 private:
  // Under admission_crit_: the next free number in 1..65535 (marked in use), 0 when none.
  unsigned int DrawTicketLocked();

  // Guards receivers_. May be held while admission_crit_ or component_crit_ is taken.
  talk_base::CriticalSection receiver_crit_;
  // Guards admissions_, used_ and next_ticket_. May be held while component_crit_ is taken.
  talk_base::CriticalSection admission_crit_;
  std::map<uint32_t, DataHandlerEntry> receivers_;
  std::map<uint32_t, DataHandlerEntry> admissions_;
  std::set<uint32_t> used_;  // numbers held by an admission or a receiver ticket
  uint32_t next_ticket_;
  // Guards hub_, the channels, sender_, receiver_, active_ and exec_thread_; held around calls
  // into the sender and receiver from users' threads so that unbinding never deletes them
  // under a caller.
  talk_base::CriticalSection component_crit_;
  PMStreamHub* hub_;
  // Also read without the lock by unbinding, which closes them before it waits for the lock.
  std::atomic<PMStream*> send_channel_;
  std::atomic<PMStream*> receive_channel_;
  DataSender* sender_;
  DataReceiver* receiver_;
  bool active_;
  [[maybe_unused]] DataManager* manager_;  // the manager that made it; kept, not yet read
  talk_base::CriticalSection observer_crit_;  // guards observers_
  std::vector<PMDataHandler*> observers_;
  PMCallTracker observer_calls_;  // observers being told, by observer
  talk_base::Thread* exec_thread_;
};

#endif  // RERIREZA_DATASERVICE_H_
