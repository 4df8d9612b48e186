/*
 * Relays ticketed data packets between the two data services joined in a data exchange, and
 * carries each completion back. A data service's receiving thread calls RelayToExchange, which
 * hands the packet to the process-wide manager; DeliverData copies the body and posts it to the
 * exchange thread. There execDeliverData finds the exchange by id and passes the body with that
 * id's AckRelay as handler, and the exchange writes it to the joint opposite the sender. The
 * target's completion reaches the AckRelay, goes back to the exchange thread as MSG_ACK, and
 * execAck gives it to the exchange, which has the sending joint acknowledge the ticket.
 */
#include "RERireza/PMDataExchangeManager.h"

#include <cstdlib>
#include <cstring>

#include "RERireza/DataService.h"
#include "base/logging.h"
#include "common/MessageArg.h"

namespace {

// The family's own messages; ids 2..5 are the base's.
enum {
  // The base's OnMessage handles ids 2..5 itself and passes every other id to OnRelayMessage, so
  // the family's own ids must stay outside that range.
  MSG_DELIVER = 1,
  MSG_ACK = 6,  // a relayed packet's completion, on its way to its exchange
};

// The exchange's own message: a completion moved to the exchange thread.
const uint32_t MSG_EXCHANGE_DATA_EVENT = 1;

// A null service stays null; a joint that is not a DataServiceImp also gives null, which every
// caller treats as a failure.
DataServiceImp* AsImp(DataService* service) {
  return service ? dynamic_cast<DataServiceImp*>(service) : NULL;
}

typedef MessageArg2<void*, unsigned int> DataEventArgs;
// The exchange id, the reporting service, the ticket and the reported result, read back as arg1 to
// arg4 by OnRelayMessage.
typedef MessageArg4<uint32_t, void*, unsigned int, talk_base::StreamResult> AckArgs;
// The copy of the body is released with the record.
struct RelayRecord {
  // Takes ownership of |d|, which must come from malloc because the destructor frees it.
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
  // Looked up on each packet, so a packet that arrives while no manager is registered is dropped
  // and logged, not delivered.
  PMDataExchangeManager* manager = PMDataExchangeManager::GetExchangeManager();
  if (!manager) {
    LOG(LS_WARNING) << "Data exchange manager missing, dropped data for exchange " << exchange_id;
    return;
  }
  manager->DeliverData(service, exchange_id, ticket, data, length, handler);
}

}  // namespace

// ---- PMDataExchangeOne2One ---------------------------------------------------------------------

PMDataExchangeOne2One::PMDataExchangeOne2One() : PMExchangeOne2One("Data") {}

PMDataExchangeOne2One::~PMDataExchangeOne2One() {}

bool PMDataExchangeOne2One::DeliverData(DataService* sender,
                                        unsigned int ticket,
                                        unsigned char* data,
                                        unsigned int length,
                                        PMDataHandler* handler) {
  // Joint 1 when the sender is joint 0; otherwise joint 0. A null sender, or one that is not a
  // joint at all, is therefore sent to joint 0.
  DataService* target = (sender && joints[0] == sender) ? joints[1] : joints[0];
  // An exchange with only one joint has no opposite place, so the packet is refused.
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

void PMDataExchangeOne2One::OnDataEvent(void* sender,
                                        unsigned int ticket,
                                        unsigned int event,
                                        unsigned char* /*data*/,
                                        unsigned int /*length*/,
                                        talk_base::StreamResult /*result*/) {
  // Only completions are forwarded, and only once Init has given the exchange a thread; anything
  // else is dropped here.
  if (event != PMDATA_EVENT_COMPLETE || !thread)
    return;
  thread->Post(this, MSG_EXCHANGE_DATA_EVENT,
               new talk_base::ScopedMessageData<DataEventArgs>(new DataEventArgs(sender, ticket)));
}

// The message data is deleted for every id, including unknown ones, and the pointer cleared so it
// is not deleted twice.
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
  // The reporter arrives as a bare pointer, so it is compared with each joint's DataServiceImp
  // address; a reporter that has since left matches neither place.
  if (sender && static_cast<void*>(AsImp(joints[0])) == sender)
    other = 1;
  else if (sender && static_cast<void*>(AsImp(joints[1])) == sender)
    other = 0;
  else {
    LOG(LS_INFO) << "PMDataExchangeOne2One - execOnDataEvent failed, logic error";
    return;
  }
  // The opposite place may have emptied since the packet was relayed; the completion is then
  // dropped.
  DataServiceImp* target = AsImp(joints[other]);
  if (!target) {
    LOG(LS_INFO) << "PMDataExchangeOne2One - execOnDataEvent failed, Sender not exist in "
                    "exchange party";
    return;
  }
  // The acknowledgement goes out with no body and SR_SUCCESS, with the exchange itself as handler.
  target->OnDataEvent(static_cast<PMDataHandler*>(this), ticket, PMDATA_EVENT_COMPLETE, NULL, 0,
                      talk_base::SR_SUCCESS);
}

// ---- PMDataExchangeManager ---------------------------------------------------------------------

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
    // Events other than completion need no acknowledgement and are not posted.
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

std::atomic<PMDataExchangeManager*> PMDataExchangeManager::g_pExchangeManager(NULL);

PMDataExchangeManager::PMDataExchangeManager() : PMExchangeManagerBase("Data") {
  // The manager constructed last replaces any earlier one as the process-wide manager.
  g_pExchangeManager = this;
  PMSetDataExchangeRelay(&RelayToExchange);
}

PMDataExchangeManager::~PMDataExchangeManager() {
  PMDataExchangeManager* self = this;
  // Only when the global still names this manager is it cleared and the relay removed, so
  // destroying an older manager leaves a newer one's relay installed.
  if (g_pExchangeManager.compare_exchange_strong(self, NULL))
    PMSetDataExchangeRelay(NULL);
  // The relays go first; the base destructor then deletes the remaining exchanges.
  for (std::map<uint32_t, AckRelay*>::iterator it = ackRelays.begin(); it != ackRelays.end(); ++it)
    delete it->second;
  ackRelays.clear();
}

PMDataExchangeManager* PMDataExchangeManager::GetExchangeManager() {
  return g_pExchangeManager;
}

bool PMDataExchangeManager::DeliverData(DataService* sender,
                                        uint32_t id,
                                        unsigned int ticket,
                                        unsigned char* data,
                                        unsigned int length,
                                        PMDataHandler* /*handler*/) {
  // At least one byte, so a zero-length packet still gets a buffer: length 0 allocates 1 byte,
  // copies nothing and records length 0. Only a failed allocation returns false.
  unsigned char* copy = static_cast<unsigned char*>(malloc(length > 0 ? length : 1));
  if (!copy)
    return false;
  if (length > 0)
    memcpy(copy, data, length);
  // Without an exchange thread the copy is freed and the packet dropped, yet true is returned.
  if (!thread) {
    LOG(LS_ERROR) << "Data exchange manager - no exchange thread";
    free(copy);
    return true;
  }
  // The record owns the copy from here; it is freed when the message data is deleted.
  thread->Post(this, MSG_DELIVER,
               new talk_base::ScopedMessageData<RelayRecord>(
                   new RelayRecord(sender, id, ticket, copy, length)));
  return true;
}

// The base's OnMessage deletes the message data after this returns, which frees the copied body,
// so the exchange's DeliverData must not keep |data| beyond its call.
void PMDataExchangeManager::OnRelayMessage(talk_base::Message* msg) {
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
    default:
      break;
  }
}

void PMDataExchangeManager::execDeliverData(DataService* sender,
                                            uint32_t id,
                                            unsigned int ticket,
                                            unsigned char* data,
                                            unsigned int length) {
  // The exchange may have closed since the packet arrived; the packet is then dropped.
  std::map<uint32_t, PMDataExchange*>::iterator it = exchanges.find(id);
  if (it == exchanges.end()) {
    LOG(LS_INFO) << "Unable to find the Msg exchange, id:" << id;
    return;
  }
  // operator[] inserts a null entry for a new id, so one relay is made per id and reused; entries
  // are kept until the manager is destroyed.
  AckRelay*& relay = ackRelays[id];
  if (!relay)
    relay = new AckRelay(this, thread, id);
  it->second->DeliverData(sender, ticket, data, length, relay);
}

void PMDataExchangeManager::execAck(uint32_t id,
                                    void* reporter,
                                    unsigned int ticket,
                                    talk_base::StreamResult result) {
  // Ids are given back when exchanges close, so a later exchange can hold this id; its
  // execOnDataEvent drops a reporter that is not one of its joints.
  std::map<uint32_t, PMDataExchange*>::iterator it = exchanges.find(id);
  if (it == exchanges.end()) {
    LOG(LS_INFO) << "Data exchange " << id << " gone, completion of ticket " << ticket
                 << " dropped";
    return;
  }
  // Only one-to-one exchanges take completions; for any other kind the cast yields null and the
  // completion is dropped.
  PMDataExchangeOne2One* exchange = dynamic_cast<PMDataExchangeOne2One*>(it->second);
  if (exchange)
    exchange->OnDataEvent(reporter, ticket, PMDATA_EVENT_COMPLETE, NULL, 0, result);
}
