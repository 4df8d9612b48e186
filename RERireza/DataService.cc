/*
 * Implements a data service bound to one stream hub. SetStreamHub takes the hub's data-out and
 * data-in streams and starts a threadless sender and receiver on them. Outgoing data uses
 * admissions drawn from a shared 16-bit ticket pool, used_, and kept in admissions_. Incoming data
 * is dispatched by ticket to the handlers in receivers_. Four locks split the state:
 * admission_crit_ guards the pool and admissions, receiver_crit_ the receivers, component_crit_
 * the channels and components, and observer_crit_ the exception observers. Where two are held at
 * once, admission_crit_ is taken before component_crit_.
 */
#include "RERireza/DataService.h"

#include <algorithm>
#include <atomic>

#include "base/logging.h"

namespace {

// Tickets travel in 16 bits; 0 names no ticket.
const uint32_t kMaxTicket = 0xFFFF;

// The relay is null until PMSetDataExchangeRelay sets it, and ExchangeData drops data while it is
// null.
std::atomic<PMDataExchangeRelay> g_relay(NULL);

}  // namespace

void PMSetDataExchangeRelay(PMDataExchangeRelay relay) {
  g_relay = relay;
}

DataServiceImp::DataServiceImp(DataManager* manager)
    : next_ticket_(1),
      hub_(NULL),
      send_channel_(NULL),
      receive_channel_(NULL),
      sender_(NULL),
      receiver_(NULL),
      active_(false),
      manager_(manager),
      exec_thread_(NULL) {}

DataServiceImp::~DataServiceImp() {}

unsigned int DataServiceImp::DrawTicketLocked() {
  // Wraps within 1..65535 and passes over numbers still held, so no two live admissions or
  // receiver tickets ever share what the wire carries.
  for (uint32_t tries = 0; tries < kMaxTicket; ++tries) {
    const uint32_t t = next_ticket_;
    // For example, when next_ticket_ is 65535 it yields 65535 and the next draw starts again at 1.
    next_ticket_ = next_ticket_ >= kMaxTicket ? 1 : next_ticket_ + 1;
    if (used_.insert(t).second)
      return t;
  }
  // All 65535 numbers are held. Callers treat the 0 returned here as failure.
  LOG(LS_ERROR) << "Data Manager - no ticket left";
  return 0;
}

unsigned int DataServiceImp::GetTransportAdmission(PMDataHandler* handler) {
  return GetTransportAdmission(0, handler, 0);
}

unsigned int DataServiceImp::GetTransportAdmission(unsigned int receiver_ticket,
                                                   PMDataHandler* handler,
                                                   unsigned int exchange_id) {
  talk_base::CritScope lock(&admission_crit_);
  const unsigned int admission = DrawTicketLocked();
  // On failure nothing is recorded, and the caller gets 0.
  if (admission != 0)
    admissions_[admission] = DataHandlerEntry(receiver_ticket, handler, exchange_id);
  return admission;
}

// Points an existing admission at a receiver ticket chosen after it was drawn. A value of 0 makes
// SendData fall back to the admission's own number.
bool DataServiceImp::SetReceiverTicket(unsigned int admission, unsigned int receiver_ticket) {
  talk_base::CritScope lock(&admission_crit_);
  std::map<uint32_t, DataHandlerEntry>::iterator i = admissions_.find(admission);
  if (i == admissions_.end())
    return false;
  i->second.receiver_ticket = receiver_ticket;
  return true;
}

void DataServiceImp::ReturnTransportAdmission(unsigned int admission) {
  talk_base::CritScope lock(&admission_crit_);
  // A number goes back to the pool only when it was an admission, so a receiver ticket passed here
  // stays reserved.
  if (admissions_.erase(admission) > 0)
    used_.erase(admission);
  // This lock is taken while admission_crit_ is still held, so the sender's Invalidate runs under
  // both locks.
  talk_base::CritScope components(&component_crit_);
  if (sender_)
    sender_->Invalidate(admission);
}

int DataServiceImp::SendData(unsigned int admission, unsigned char* data, unsigned int length) {
  DataHandlerEntry entry;
  {
    talk_base::CritScope lock(&admission_crit_);
    std::map<uint32_t, DataHandlerEntry>::iterator i = admissions_.find(admission);
    if (i == admissions_.end())
      return -1;
    // The entry is copied so that admission_crit_ is released before the send.
    entry = i->second;
  }
  talk_base::CritScope components(&component_crit_);
  if (!active_ || !sender_)
    return -1;
  // For example, admission 7 with receiver_ticket 0 sends to 7, and after SetReceiverTicket(7, 12)
  // it sends to 12.
  const unsigned int receiver_ticket = entry.receiver_ticket ? entry.receiver_ticket : admission;
  return sender_->SendData(admission, receiver_ticket, data, length, entry.handler,
                           entry.exchange_id);
}

unsigned int DataServiceImp::RegisterDataReceiver(unsigned int ticket, PMDataHandler* handler) {
  unsigned int chosen = 0;
  if (ticket != 0) {
    // A ticket that is out of range or already taken is not an error here. Both fall through to
    // drawing a fresh ticket below.
    if (ticket > kMaxTicket) {
      LOG(LS_WARNING) << "Data Manager - ticket out of range: " << ticket;
    } else {
      bool taken;
      {
        talk_base::CritScope lock(&admission_crit_);
        // Reserving the number in used_ at once keeps a concurrent draw from handing out the same
        // number.
        taken = !used_.insert(ticket).second;
      }
      if (taken)
        LOG(LS_INFO) << "Data Manager - ticket has been used";
      else
        chosen = ticket;
    }
  }
  if (chosen == 0) {
    talk_base::CritScope lock(&admission_crit_);
    chosen = DrawTicketLocked();
  }
  if (chosen == 0)
    return 0;
  talk_base::CritScope lock(&receiver_crit_);
  // Receivers carry no receiver ticket or exchange id, because DispatchData uses only the handler.
  receivers_.insert(std::make_pair(chosen, DataHandlerEntry(0, handler, 0)));
  return chosen;
}

void DataServiceImp::UnregisterDataReceiver(unsigned int ticket) {
  bool removed;
  {
    talk_base::CritScope lock(&receiver_crit_);
    removed = receivers_.erase(ticket) > 0;
  }
  // The pool is freed only for a ticket that was registered, so unregistering an unknown number
  // cannot release a live admission's number.
  if (removed) {
    talk_base::CritScope lock(&admission_crit_);
    used_.erase(ticket);
  }
}

bool DataServiceImp::AddExceptionObserver(PMDataHandler* observer) {
  talk_base::CritScope lock(&observer_crit_);
  // Duplicates are refused, so each observer is called once per exception.
  if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
    return false;
  observers_.push_back(observer);
  return true;
}

void DataServiceImp::RemoveExceptionObserver(PMDataHandler* observer) {
  {
    talk_base::CritScope lock(&observer_crit_);
    std::vector<PMDataHandler*>::iterator i =
        std::find(observers_.begin(), observers_.end(), observer);
    if (i != observers_.end())
      observers_.erase(i);
  }
  // observer_crit_ is released first, because NotifyException hands that same lock to
  // observer_calls_.
  observer_calls_.WaitForOthers(observer);
}

bool DataServiceImp::CanSendData() {
  talk_base::CritScope lock(&component_crit_);
  // This reflects binding only. SetStreamHub sets the channel pointer and clears it on unbind.
  return send_channel_ != NULL;
}

bool DataServiceImp::CanReceiveData() {
  talk_base::CritScope lock(&component_crit_);
  return receive_channel_ != NULL;
}

void DataServiceImp::SetExecThread(talk_base::Thread* thread) {
  talk_base::CritScope lock(&component_crit_);
  exec_thread_ = thread;
  // The thread is also stored so that a sender made by a later SetStreamHub receives it.
  if (sender_)
    sender_->SetExecThread(thread);
}

bool DataServiceImp::DeliverData(unsigned int ticket,
                                 unsigned char* data,
                                 unsigned int length,
                                 unsigned int /*exchange_id*/,
                                 PMDataHandler* handler) {
  talk_base::CritScope lock(&component_crit_);
  if (!active_ || !sender_)
    return false;
  // The data goes out on the outgoing channel, with the ticket as both admission and receiver
  // ticket. It succeeds only when the whole length is accepted, so sending 100 of 120 bytes gives
  // false.
  return sender_->SendData(ticket, ticket, data, length, handler, 0) == static_cast<int>(length);
}

void DataServiceImp::OnDataEvent(void* /*sender*/,
                                 unsigned int ticket,
                                 unsigned int event,
                                 unsigned char* /*data*/,
                                 unsigned int /*length*/,
                                 talk_base::StreamResult /*result*/) {
  // Only completions are acknowledged. The component lock keeps the receiver from being deleted
  // during the acknowledgement.
  if (event != PMDATA_EVENT_COMPLETE)
    return;
  talk_base::CritScope lock(&component_crit_);
  if (receiver_)
    receiver_->SendDataAck(ticket);
}

bool DataServiceImp::SetStreamHub(PMStreamHub* hub) {
  if (!hub) {
    // Closing first ends a write stalled on a peer that stopped reading; its writer holds the
    // component lock until then.
    if (PMStream* send = send_channel_)
      send->Close();
    if (PMStream* receive = receive_channel_)
      receive->Close();
    // Stopping disconnects from the streams' events, waiting for one being handled; that
    // handling may call back into the service and take the component lock, so it is not held
    // here. Only this thread binds and unbinds, so the pointers stay as they are meanwhile.
    if (sender_)
      sender_->Stop();
    if (receiver_)
      receiver_->Stop();
  }
  talk_base::CritScope lock(&component_crit_);
  if (!hub) {
    if (sender_) {
      sender_->Stop();
      delete sender_;
      sender_ = NULL;
    }
    LOG(LS_INFO) << "Data Sender stopped!";
    if (receiver_) {
      receiver_->Stop();
      delete receiver_;
      receiver_ = NULL;
    }
    LOG(LS_INFO) << "Data Receiver stopped!";
    // With the channels cleared, CanSendData and CanReceiveData report false, and clearing active_
    // lets a later hub bind.
    send_channel_ = NULL;
    receive_channel_ = NULL;
    hub_ = NULL;
    active_ = false;
    return true;
  }
  // A second hub is refused while one is bound, and nothing is changed.
  if (active_)
    return false;  // bound already; unbind first
  PMStream* send = hub->GetStream(PMSTREAM_TYPE_DATA_OUT);
  if (!send)
    return false;
  PMStream* receive = hub->GetStream(PMSTREAM_TYPE_DATA_IN);
  if (!receive)
    return false;

  // The receiver starts before any send is allowed. Until active_ is set, SendData returns -1 and
  // DeliverData returns false.
  ThreadlessDataReceiver* receiver = new ThreadlessDataReceiver();
  receiver->Init(this);
  receiver->SetDataChannel(receive);
  receiver->SignalComponentExit.connect(this, &DataServiceImp::OnComponentExit);
  receiver->Start();
  receiver_ = receiver;

  ThreadlessDataSender* sender = new ThreadlessDataSender();
  sender->Init(this);
  sender->SetExecThread(exec_thread_);
  sender->SetDataChannel(send);
  sender->SignalComponentExit.connect(this, &DataServiceImp::OnComponentExit);
  sender->Start();
  sender_ = sender;

  send_channel_ = send;
  receive_channel_ = receive;
  hub_ = hub;
  // active_ is set last, so sends are refused until both components are running.
  active_ = true;
  return true;
}

void DataServiceImp::DispatchData(unsigned int ticket,
                                  unsigned char* data,
                                  unsigned int length,
                                  talk_base::StreamResult result) {
  talk_base::CritScope lock(&receiver_crit_);
  std::map<uint32_t, DataHandlerEntry>::iterator i = receivers_.find(ticket);
  // Unknown tickets and null handlers are dropped silently. The handler runs with receiver_crit_
  // held, so UnregisterDataReceiver on another thread waits until it returns.
  if (i == receivers_.end() || !i->second.handler)
    return;
  if (result == talk_base::SR_SUCCESS)
    i->second.handler->OnDataEvent(this, ticket, PMDATA_EVENT_RECEIVED, data, length, result);
  else
    i->second.handler->OnDataEvent(this, ticket, PMDATA_EVENT_FAILED, NULL, 0, result);
}

void DataServiceImp::ExchangeData(unsigned int exchange_id,
                                  unsigned int ticket,
                                  unsigned char* data,
                                  unsigned int length) {
  // The relay is read once, so this call uses a single relay even if another thread replaces it.
  PMDataExchangeRelay relay = g_relay;
  if (!relay) {
    LOG(LS_WARNING) << "Data service - no data exchange, dropped data for exchange " << exchange_id;
    return;
  }
  relay(this, exchange_id, ticket, data, length, this);
}

void DataServiceImp::NotifyException(talk_base::StreamResult result) {
  observer_calls_.CallEachRegistered(&observer_crit_, observers_, [&](PMDataHandler* o) {
    // Ticket 0, which names no ticket, marks a failure of the whole service rather than of one
    // admission.
    o->OnDataEvent(this, 0, PMDATA_EVENT_FAILED, NULL, 0, result);
  });
}

void DataServiceImp::OnComponentExit(void* /*component*/) {
  LOG(LS_ERROR) << "Data service error and exiting!!!";
  // The exit is raised again with the service as its source, so listeners see the service and not
  // the sender or receiver.
  SignalComponentExit(this);
}
