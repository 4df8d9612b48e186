/*
 * Queues messages for one dispatching thread and keeps a process-wide registry of live queues.
 * Post and PostDelayed add to msgq_ or the sorted dmsgq_ under crit_, then wake the socket server.
 * Get runs on the owning thread: it moves due delayed messages into msgq_, consumes dispose
 * messages, and otherwise waits in the socket server until the next due time. A destroyed handler
 * removes its messages through the registry, and PostIfAlive uses the registry plus a per-queue
 * serial to post only to a queue that still exists. Message data is always deleted outside the
 * locks.
 */
#include "base/messagequeue.h"

#include <algorithm>
#include <vector>

#include "base/nullsocketserver.h"
#include "base/timeutils.h"

namespace talk_base {

namespace {

// How late a time-sensitive message may be dispatched.
const int kMaxMsgLatency = 150;

struct Registry {
  CriticalSection crit;               // guards queues
  std::vector<MessageQueue*> queues;  // every live queue
};

// Never destroyed: handlers and queues that are static objects may still use
// it while the process exits.
Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// Starts at 1 and only grows, so every queue gets a distinct serial for the life of the process
// and 0 is never handed out.
std::atomic<uint64> g_next_serial(1);

bool Matches(const Message& msg, MessageHandler* phandler, uint32 id) {
  // A NULL handler and MQID_ANY act as wildcards, so Matches(msg, NULL, MQID_ANY) is true for
  // every message.
  return (phandler == NULL || msg.phandler == phandler) && (id == MQID_ANY || msg.message_id == id);
}

void DeleteData(MessageList* list) {
  for (Message& msg : *list)
    delete msg.pdata;
  list->clear();
}

}  // namespace

void MessageQueueManager::Add(MessageQueue* queue) {
  Registry& r = GetRegistry();
  CritScope cs(&r.crit);
  r.queues.push_back(queue);
}

void MessageQueueManager::Remove(MessageQueue* queue) {
  Registry& r = GetRegistry();
  CritScope cs(&r.crit);
  r.queues.erase(std::remove(r.queues.begin(), r.queues.end(), queue), r.queues.end());
}

void MessageQueueManager::Clear(MessageHandler* handler) {
  MessageList removed;
  {
    Registry& r = GetRegistry();
    CritScope cs(&r.crit);
    // Non-virtual call for the same reason as in PostIfAlive: a listed queue's derived part may
    // already be destroyed.
    for (MessageQueue* queue : r.queues)
      queue->MessageQueue::Clear(handler, MQID_ANY, &removed);
  }
  // The data's destructors may do anything, so no lock is held for them.
  DeleteData(&removed);
}

bool MessageQueueManager::PostIfAlive(MessageQueue* queue,
                                      uint64 serial,
                                      MessageHandler* phandler,
                                      uint32 id,
                                      MessageData* pdata) {
  {
    Registry& r = GetRegistry();
    CritScope cs(&r.crit);
    // While the registry is held, a listed queue cannot finish its
    // destructor. Its derived part may be gone already, hence the
    // non-virtual call.
    if (std::find(r.queues.begin(), r.queues.end(), queue) != r.queues.end() &&
        queue->serial() == serial) {
      // Returns true even when this Post drops the data because the queue is quitting.
      queue->MessageQueue::Post(phandler, id, pdata);
      return true;
    }
  }
  // Not posted, so nothing else would ever delete the data.
  delete pdata;
  return false;
}

MessageQueue::MessageQueue(SocketServer* ss)
    : serial_(g_next_serial++), fStop_(false), fPeekKeep_(false), ss_(ss) {
  if (ss == NULL) {
    default_ss_.reset(new NullSocketServer);
    ss_ = default_ss_.get();
  }
  // Registered only after ss_ is set, so a post arriving through the registry can already wake the
  // queue.
  MessageQueueManager::Add(this);
}

MessageQueue::~MessageQueue() {
  // Unregistered first, so PostIfAlive and handler destructors can no longer reach this queue
  // while it drains. The non-virtual Clear keeps a derived override out of destruction.
  MessageQueueManager::Remove(this);
  MessageList removed;
  MessageQueue::Clear(NULL, MQID_ANY, &removed);
  DeleteData(&removed);
}

SocketServer* MessageQueue::socketserver() {
  return ss_;
}

void MessageQueue::set_socketserver(SocketServer* ss) {
  if (ss == NULL) {
    // The queue's own NullSocketServer is created only when first needed and is kept for later
    // resets.
    if (!default_ss_)
      default_ss_.reset(new NullSocketServer);
    ss = default_ss_.get();
  }
  ss_ = ss;
}

void MessageQueue::Quit() {
  // The flag is set before the wake-up, so a Get woken by it sees IsQuitting and returns false.
  fStop_ = true;
  ss_.load()->WakeUp();
}

bool MessageQueue::IsQuitting() {
  return fStop_;
}

void MessageQueue::Restart() {
  fStop_ = false;
}

int MessageQueue::MoveDueDelayed(uint32 now) {
  while (!dmsgq_.empty()) {
    // dmsgq_ is sorted by due tick, so the first entry not yet due ends the move. For example, a
    // message due at 1000 with now at 990 returns 10.
    int32 delay = TimeDiff(dmsgq_.front().msTrigger, now);
    if (delay > 0)
      return delay;
    msgq_.push_back(dmsgq_.front().msg);
    dmsgq_.pop_front();
  }
  return kForever;
}

bool MessageQueue::Get(Message* pmsg, int cmsWait, bool process_io) {
  {
    CritScope cs(&crit_);
    // A peeked message is handed out first, without waiting and even while quitting.
    if (fPeekKeep_) {
      *pmsg = msgPeek_;
      fPeekKeep_ = false;
      return true;
    }
  }

  const uint32 msStart = Time();
  while (true) {
    if (IsQuitting())
      return false;
    // Sends are run before the queue is examined, so they are not held up behind the wait.
    ReceiveSends();

    int cmsDelayNext;
    bool got = false;
    MessageList disposed;
    {
      CritScope cs(&crit_);
      cmsDelayNext = MoveDueDelayed(Time());
      while (!msgq_.empty()) {
        Message msg = msgq_.front();
        msgq_.pop_front();
        // A dispose message has no handler. Its data is deleted on this thread once the lock is
        // released, which is how Dispose destroys its object here.
        if (msg.message_id == MQID_DISPOSE && msg.phandler == NULL) {
          disposed.push_back(msg);
          continue;
        }
        *pmsg = msg;
        got = true;
        break;
      }
    }
    DeleteData(&disposed);
    if (got)
      return true;

    int cmsNext = cmsDelayNext;
    if (cmsWait != kForever) {
      // Example: cmsWait 100 with 30 ms gone leaves 70. A delayed message due in 50 gives a wait
      // of 50; with no delayed message the wait is 70.
      int cmsLeft = std::max(0, cmsWait - TimeDiff(Time(), msStart));
      cmsNext = (cmsNext == kForever) ? cmsLeft : std::min(cmsNext, cmsLeft);
    }
    // Even with nothing left to wait, the socket server gets one look at its
    // I/O.
    ss_.load()->Wait(cmsNext, process_io);

    // WakeUp can end the wait early, so the loop runs again until a message arrives or the time
    // limit is used up.
    if (cmsWait != kForever && TimeDiff(Time(), msStart) >= cmsWait)
      return false;
  }
}

bool MessageQueue::Peek(Message* pmsg, int cmsWait) {
  {
    CritScope cs(&crit_);
    if (fPeekKeep_) {
      *pmsg = msgPeek_;
      return true;
    }
  }
  if (!Get(pmsg, cmsWait))
    return false;
  CritScope cs(&crit_);
  // Get has already taken the message out of the queue, so keeping it here makes the next Get or
  // Peek return it again.
  msgPeek_ = *pmsg;
  fPeekKeep_ = true;
  return true;
}

void MessageQueue::Post(MessageHandler* phandler,
                        uint32 id,
                        MessageData* pdata,
                        bool time_sensitive) {
  if (IsQuitting()) {
    delete pdata;
    return;
  }
  Message msg;
  msg.phandler = phandler;
  msg.message_id = id;
  msg.pdata = pdata;
  // Tick 150 ms ahead. It stays 0 for ordinary messages.
  if (time_sensitive)
    msg.ts_sensitive = TimeAfter(kMaxMsgLatency);
  {
    CritScope cs(&crit_);
    msgq_.push_back(msg);
  }
  // Woken outside crit_, so the waiting thread can take the lock at once.
  ss_.load()->WakeUp();
}

void MessageQueue::PostDelayed(int cmsDelay,
                               MessageHandler* phandler,
                               uint32 id,
                               MessageData* pdata) {
  if (IsQuitting()) {
    delete pdata;
    return;
  }
  DelayedMessage dmsg;
  // A negative delay is treated as 0, which makes the message due at once.
  dmsg.msTrigger = TimeAfter(std::max(0, cmsDelay));
  dmsg.msg.phandler = phandler;
  dmsg.msg.message_id = id;
  dmsg.msg.pdata = pdata;
  {
    CritScope cs(&crit_);
    // After every message due at the same tick or earlier: keeps posting
    // order among equals.
    auto it = dmsgq_.begin();
    // Example: with triggers 100, 200, 200, 300, a new message due at 200 goes after both existing
    // 200s and before 300.
    while (it != dmsgq_.end() && TimeDiff(it->msTrigger, dmsg.msTrigger) <= 0)
      ++it;
    dmsgq_.insert(it, dmsg);
  }
  // The waiting thread must shorten its wait if this one is due earlier.
  ss_.load()->WakeUp();
}

void MessageQueue::Clear(MessageHandler* phandler, uint32 id, MessageList* removed) {
  MessageList local;
  // Without a caller list, the removed messages' data is deleted here once crit_ is released.
  MessageList* out = removed ? removed : &local;
  {
    CritScope cs(&crit_);
    // A peeked message counts as pending, so it is cleared too.
    if (fPeekKeep_ && Matches(msgPeek_, phandler, id)) {
      out->push_back(msgPeek_);
      fPeekKeep_ = false;
    }
    for (auto it = msgq_.begin(); it != msgq_.end();) {
      if (Matches(*it, phandler, id)) {
        out->push_back(*it);
        it = msgq_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = dmsgq_.begin(); it != dmsgq_.end();) {
      if (Matches(it->msg, phandler, id)) {
        out->push_back(it->msg);
        it = dmsgq_.erase(it);
      } else {
        ++it;
      }
    }
  }
  DeleteData(&local);
}

void MessageQueue::Dispatch(Message* pmsg) {
  if (pmsg->phandler == NULL) {  // nobody to take the data
    delete pmsg->pdata;
    pmsg->pdata = NULL;
    return;
  }
  pmsg->phandler->OnMessage(pmsg);
}

size_t MessageQueue::size() {
  CritScope cs(&crit_);
  // Includes the peeked message, which Get will return next.
  return msgq_.size() + dmsgq_.size() + (fPeekKeep_ ? 1u : 0u);
}

int MessageQueue::GetDelay() {
  CritScope cs(&crit_);
  if (fPeekKeep_ || !msgq_.empty())
    return 0;
  if (dmsgq_.empty())
    return kForever;
  // An overdue message gives 0 rather than a negative delay.
  return std::max(0, static_cast<int>(TimeDiff(dmsgq_.front().msTrigger, Time())));
}

}  // namespace talk_base
