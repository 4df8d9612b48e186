// A worker thread that does one job and reports back on the thread
// that made it.

#ifndef BASE_SIGNALTHREAD_H_
#define BASE_SIGNALTHREAD_H_

#include "base/basictypes.h"
#include "base/criticalsection.h"
#include "base/sigslot.h"
#include "base/thread.h"

namespace talk_base {

// Made on the heap by a thread that has a Thread (its owner); never deleted
// directly: the owner gives it up with Destroy() or Release(). Start, Destroy
// and Release are called on the owner's thread. DoWork runs on the worker;
// OnWorkStart, OnWorkStop, OnWorkDone and SignalWorkDone run on the owner's
// thread. Made on a thread without a Thread, or when the owner's queue is
// gone before the work ends, the work done is not delivered.
class SignalThread : public sigslot::has_slots<>, protected MessageHandler {
 public:
  SignalThread();

  // Owner's thread; never blocks. From the initial or completed state: runs
  // OnWorkStart here, then starts the worker, which runs DoWork.
  void Start();

  // Owner's thread; gives up the owner's reference. Not started or
  // completed: the object is deleted now. Running: ContinueWork() turns
  // false, OnWorkStop runs here, SignalWorkDone is not emitted, and with
  // `wait` the call blocks until DoWork has returned and deletes the object
  // (OnWorkDone is not called); without, the object deletes itself when the
  // work-done message arrives (after OnWorkDone).
  void Destroy(bool wait);

  // Owner's thread; never blocks; gives up the owner's reference. Completed:
  // deleted now. Running: the work done is still delivered (OnWorkDone,
  // SignalWorkDone), then the object deletes itself.
  void Release();

  // Emitted on the owner's thread after OnWorkDone, unless Destroy came
  // first. Handlers may call Release() or Destroy() on the object.
  sigslot::signal1<SignalThread*> SignalWorkDone;

  enum { ST_MSG_WORKER_DONE, ST_MSG_FIRST_AVAILABLE };

 protected:
  ~SignalThread() override;

  Thread* worker() { return &worker_; }

  // Owner's thread, before the worker starts.
  virtual void OnWorkStart() {}
  // Worker thread: the work.
  virtual void DoWork() = 0;
  // Worker thread, from DoWork. Dispatches the messages due on the worker
  // without waiting; false once Destroy was asked (stop working then).
  bool ContinueWork();
  // Owner's thread, from Destroy while the work runs: lets DoWork notice.
  virtual void OnWorkStop() {}
  // Owner's thread, when the work done arrives.
  virtual void OnWorkDone() {}

  // Owner's thread for ST_MSG_WORKER_DONE; messages posted to worker() for
  // this object arrive here on the worker. Derived classes pass the ids they
  // do not handle on to this.
  void OnMessage(Message* msg) override;

 private:
  enum State {
    kInit,       // not started
    kRunning,    // started, owner still holds its reference
    kReleasing,  // started, owner called Release
    kComplete,   // work done delivered, owner still holds its reference
    kStopping,   // owner called Destroy while running
  };

  class Worker : public Thread {
   public:
    explicit Worker(SignalThread* parent) : parent_(parent) {}
    ~Worker() override { Stop(); }
    void Run() override { parent_->Run(); }

   private:
    SignalThread* parent_;
  };

  // Holds cs_ and one reference; the last reference deletes the object.
  class PM_SCOPED_LOCKABLE EnterExit {
   public:
    explicit EnterExit(SignalThread* t) PM_EXCLUSIVE_LOCK_FUNCTION(t->cs_) : t_(t) {
      t_->cs_.Enter();
      ++t_->refcount_;
    }
    ~EnterExit() PM_UNLOCK_FUNCTION() {
      bool d = (0 == --t_->refcount_);
      t_->cs_.Leave();
      if (d)
        delete t_;
    }

   private:
    SignalThread* t_;
    DISALLOW_COPY_AND_ASSIGN(EnterExit);
  };

  // Worker thread: DoWork, then posts the work done to the owner.
  void Run();

  CriticalSection cs_;  // guards state_ and refcount_; outlives worker_
  State state_;
  int refcount_;
  Thread* main_;  // the owner's thread; NULL when there is none
  uint64 main_serial_;
  Worker worker_;
  DISALLOW_COPY_AND_ASSIGN(SignalThread);
};

}  // namespace talk_base

#endif  // BASE_SIGNALTHREAD_H_
