// Message queues: posted and delayed messages for MessageHandlers, dispatched
// by the thread that runs the queue.

#ifndef BASE_MESSAGEQUEUE_H_
#define BASE_MESSAGEQUEUE_H_

#include <atomic>
#include <list>
#include <memory>

#include "base/basictypes.h"
#include "base/criticalsection.h"
#include "base/messagehandler.h"
#include "base/socketserver.h"

namespace talk_base {

class MessageQueue;

// Payload of a message. Deleted by whoever ends up owning the message: the
// handler's OnMessage, or the queue when the message is dropped.
class MessageData {
 public:
  MessageData() {}
  virtual ~MessageData() {}
};

// Carries a copy of a value.
template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(const T& data) : data_(data) {}
  const T& data() const { return data_; }
  T& data() { return data_; }

 private:
  T data_;
};

// Carries a heap object and deletes it with itself.
template <class T>
class ScopedMessageData : public MessageData {
 public:
  explicit ScopedMessageData(T* data) : data_(data) {}
  const std::unique_ptr<T>& data() const { return data_; }
  std::unique_ptr<T>& data() { return data_; }

 private:
  std::unique_ptr<T> data_;
};

// Deletes a heap object on the queue's thread; see MessageQueue::Dispose.
template <class T>
class DisposeData : public MessageData {
 public:
  explicit DisposeData(T* data) : data_(data) {}
  ~DisposeData() override { delete data_; }

 private:
  T* data_;
};

const uint32 MQID_ANY = static_cast<uint32>(-1);
const uint32 MQID_DISPOSE = static_cast<uint32>(-2);

struct Message {
  Message() : phandler(NULL), message_id(0), pdata(NULL), ts_sensitive(0) {}
  MessageHandler* phandler;
  uint32 message_id;
  MessageData* pdata;
  uint32 ts_sensitive;  // tick by which a time-sensitive message is due; 0 otherwise
};

typedef std::list<Message> MessageList;

// The registry of live queues, so that a handler being destroyed can take its
// messages out of all of them, and a message can be posted to a queue that
// may be gone by now.
class MessageQueueManager {
 public:
  // Any thread; blocks briefly on the registry lock and each queue's lock.
  // Removes (and deletes the data of) every pending message of `handler`.
  static void Clear(MessageHandler* handler);

  // Any thread. Posts to `queue` only if it is still the live queue that had
  // `serial` (see MessageQueue::serial()); otherwise deletes `pdata`. The
  // queue cannot be destroyed while this runs. True when posted.
  static bool PostIfAlive(MessageQueue* queue,
                          uint64 serial,
                          MessageHandler* phandler,
                          uint32 id = 0,
                          MessageData* pdata = NULL);

 private:
  friend class MessageQueue;
  static void Add(MessageQueue* queue);
  static void Remove(MessageQueue* queue);
};

// A queue of messages for one dispatching thread. Posting, clearing and
// quitting work from any thread; Get/Peek/Dispatch are called by the thread
// that runs the queue.
class MessageQueue {
 public:
  // `ss` (not owned, must outlive the queue) is where the queue waits; NULL
  // gives the queue its own NullSocketServer.
  explicit MessageQueue(SocketServer* ss = NULL);
  // Drops every pending message, deleting its data. Must not run while
  // another thread is inside Get() on this queue.
  virtual ~MessageQueue();

  // Any thread; never blocks.
  SocketServer* socketserver();
  // Called before the queue's thread runs; `ss` not owned; NULL restores the
  // queue's own NullSocketServer.
  void set_socketserver(SocketServer* ss);

  // Any thread; never blocks. Makes Get() return false from now on (pending
  // messages stay queued until Restart() or destruction) and wakes the
  // waiting thread. Posts that come later are dropped.
  virtual void Quit();
  // Any thread; never blocks.
  bool IsQuitting();
  // Any thread; never blocks. Undoes Quit().
  void Restart();

  // Called by the queue's thread. Waits up to `cmsWait` ms (-1: no limit; 0:
  // only what is due now) in the socket server for the next due message and
  // moves it into *pmsg; the caller then owns it (normally passes it to
  // Dispatch). False on time-out or once quitting.
  virtual bool Get(Message* pmsg, int cmsWait = kForever, bool process_io = true);
  // Like Get, but the message stays at the head of the queue for the next
  // Get.
  virtual bool Peek(Message* pmsg, int cmsWait = 0);

  // Any thread; never blocks beyond the queue's lock; wakes the queue's
  // thread. The queue owns `pdata` until the message is dispatched (the
  // handler then owns it) or dropped (the queue deletes it). Dropped at once
  // when quitting. `phandler` must outlive the message or be destroyed
  // (which clears it).
  virtual void Post(MessageHandler* phandler,
                    uint32 id = 0,
                    MessageData* pdata = NULL,
                    bool time_sensitive = false);
  // As Post, but due `cmsDelay` ms from now. Delayed messages are dispatched
  // in order of due time, and in posting order when due at the same tick.
  virtual void PostDelayed(int cmsDelay,
                           MessageHandler* phandler,
                           uint32 id = 0,
                           MessageData* pdata = NULL);
  // Any thread; blocks briefly on the queue's lock. Removes the pending
  // posted and delayed messages of `phandler` (NULL: every handler) with
  // `id` (MQID_ANY: every id). With `removed` they are appended there and the
  // caller owns their data; otherwise their data is deleted.
  virtual void Clear(MessageHandler* phandler, uint32 id = MQID_ANY, MessageList* removed = NULL);

  // Called by the queue's thread: hands the message to its handler, which
  // takes pmsg->pdata.
  virtual void Dispatch(Message* pmsg);

  // Any thread; never blocks beyond the queue's lock. Counts posted and
  // delayed messages.
  size_t size();
  bool empty() { return size() == 0u; }

  // Any thread. Milliseconds until the next message is due: 0 if one is due
  // now, kForever if none is pending.
  int GetDelay();

  // Any thread. Deletes `doomed` later on the queue's thread (at once if the
  // queue is quitting).
  template <class T>
  void Dispose(T* doomed) {
    if (doomed)
      Post(NULL, MQID_DISPOSE, new DisposeData<T>(doomed));
  }

  // Any thread. A number unique to this queue for the life of the process,
  // for MessageQueueManager::PostIfAlive.
  uint64 serial() const { return serial_; }

 protected:
  // Called by the queue's thread at every turn of Get, before it looks at the
  // queue: lets Thread run the Sends addressed to it.
  virtual void ReceiveSends() {}

  // Guards the queues below, fPeekKeep_ and msgPeek_.
  CriticalSection crit_;

 private:
  struct DelayedMessage {
    uint32 msTrigger;
    Message msg;
  };
  // Moves every delayed message due by `now` to msgq_; returns ms until the
  // next one, or kForever. Called with crit_ held.
  int MoveDueDelayed(uint32 now);

  const uint64 serial_;
  std::atomic<bool> fStop_;
  bool fPeekKeep_;
  Message msgPeek_;
  MessageList msgq_;
  std::list<DelayedMessage> dmsgq_;  // sorted by due tick, then posting order
  std::unique_ptr<SocketServer> default_ss_;
  std::atomic<SocketServer*> ss_;
  DISALLOW_COPY_AND_ASSIGN(MessageQueue);
};

}  // namespace talk_base

#endif  // BASE_MESSAGEQUEUE_H_
