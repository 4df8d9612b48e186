// The base of components that do their work on a worker thread of their own.
#ifndef COMMON_PMSIGNALTHREAD_H_
#define COMMON_PMSIGNALTHREAD_H_

#include <cstdint>
#include <string>

#include "base/criticalsection.h"
#include "base/messagehandler.h"
#include "base/messagequeue.h"
#include "base/sigslot.h"
#include "base/thread.h"

// Runs the derived class's DoWork on a worker thread, reports the end of the
// work on the thread that created the object (which must dispatch its
// messages for that), and frees itself through a reference count.
//
// Always made with new and never deleted by its owner: the owner gives up its
// reference with Destroy or Release. Message id 0 is the done notice; a
// derived OnMessage handles its own ids and passes every other message on.
class PMSignalThread : public talk_base::MessageHandler {
 public:
  // Emitted on the creator's thread when the work has ended by itself (not
  // after Destroy). The object is still alive during the emission.
  sigslot::signal1<PMSignalThread*> SignalWorkFinished;

  // Creator's thread (a library thread, or the done notice is never posted).
  PMSignalThread();

  // Any thread, before Start; false once the worker has started.
  bool SetName(const std::string& name, const void* obj);
  // Any thread, before Start; false once the worker has started.
  bool SetPriority(talk_base::ThreadPriority priority);

  // Any thread but the worker; never blocks beyond the object's lock. From
  // init or complete: OnWorkStart on the calling thread, then DoWork on a
  // fresh worker thread. Otherwise nothing.
  void Start();
  // Any thread but the worker (the creator's is the usual one). Gives up the
  // owner's reference. A running work is told to stop (its queue quits, then
  // OnWorkStop); with wait the call blocks until DoWork has returned and the
  // object is normally gone on return. Without wait the done notice frees it
  // on the creator's thread.
  void Destroy(bool wait);
  // Any thread but the worker; never blocks beyond the object's lock. Gives
  // up the owner's reference once the work is done (at once when complete).
  void Release();

  // Worker thread, from DoWork. Dispatches the worker's waiting messages
  // without waiting; false once Destroy has told the worker to stop.
  bool ContinueWork();
  // Any thread. The worker thread, to which derived classes post their own
  // messages; owned by this object.
  talk_base::Thread* worker();

  // Worker thread only (called by the worker's Run).
  void Run();

  // Any thread. Forgets the creator thread: no done notice is posted any more.
  void OnMainThreadDestroyed();

  // Creator's thread for id 0 (the done notice); other ids are ignored.
  void OnMessage(talk_base::Message* msg) override;

 protected:
  // Only through the reference count.
  ~PMSignalThread() override;

  // Creator's (or the caller of Start's) thread, under the object's lock.
  virtual void OnWorkStart() {}
  // Worker thread, without the lock.
  virtual void DoWork() = 0;
  // Caller of Destroy's thread, under the lock, after the worker's queue quit.
  virtual void OnWorkStop() {}
  // Creator's thread, under the lock, when the done notice arrives.
  virtual void OnWorkDone() {}

 private:
  enum State {
    kInit = 0,
    kRunning = 1,
    kReleasing = 2,
    kComplete = 3,
    kStopping = 4,
  };

  class Worker : public talk_base::Thread {
   public:
    explicit Worker(PMSignalThread* owner) : owner_(owner) {}
    ~Worker() override { Stop(); }
    void Run() override { owner_->Run(); }

   private:
    PMSignalThread* const owner_;
  };

  // Enters the lock and holds a reference for one operation; the last one out
  // deletes the object.
  class PM_SCOPED_LOCKABLE EnterExit {
   public:
    explicit EnterExit(PMSignalThread* t) PM_EXCLUSIVE_LOCK_FUNCTION(t->cs_) : t_(t) {
      t_->cs_.Enter();
      ++t_->refcount_;
    }
    ~EnterExit() PM_UNLOCK_FUNCTION() {
      bool last = --t_->refcount_ == 0;
      t_->cs_.Leave();
      if (last)
        delete t_;
    }

   private:
    PMSignalThread* const t_;
  };

  // Posts the done notice to the creator's queue if that queue still exists.
  // Called with cs_ held.
  void PostDoneNotice();

  talk_base::Thread* main_;  // creator thread; guarded by cs_
  uint64_t main_serial_;     // identifies main_'s queue while it lives
  Worker worker_;
  talk_base::CriticalSection cs_;  // guards every field of this object
  int32_t state_;
  int32_t refcount_;
  // A Destroy with wait is under way: the done notice would only be dropped.
  bool destroy_waiting_;
  // Done notices posted and not yet dispatched.
  int32_t notices_pending_;

  PMSignalThread(const PMSignalThread&) = delete;
  PMSignalThread& operator=(const PMSignalThread&) = delete;
};

#endif  // COMMON_PMSIGNALTHREAD_H_
