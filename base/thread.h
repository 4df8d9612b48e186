// pm_base, the small base layer under everything else: threads with message queues (this header),
// events, locks and their annotations for clang's lock analysis (threadannotations.h), signals and
// slots, sockets and socket servers, streams, logging, Base64, digests, XML, reading members of
// JSON values, network enumeration. The registry of the project's own threads (threadregistry.h) is
// a library of its own, pm_threadregistry, which the update tool's build links too.
//
// Threads that run a message queue, and the map from POSIX threads to them.

#ifndef BASE_THREAD_H_
#define BASE_THREAD_H_

#include <pthread.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "base/basictypes.h"
#include "base/messagequeue.h"

namespace talk_base {

class Thread;

// Finds the Thread object of the calling POSIX thread.
class ThreadManager {
 public:
  // Any thread; never blocks. The calling thread's Thread, or NULL for a
  // thread that is neither started by a Thread nor wrapped.
  static Thread* CurrentThread();
  // Any thread; never blocks. Maps the calling thread to `thread` (not
  // owned; NULL removes the mapping).
  static void SetCurrent(Thread* thread);

  // Any thread. Gives the calling thread a Thread object if it has none
  // (created here, owned by the manager until UnwrapCurrentThread) and
  // returns the calling thread's Thread.
  static Thread* WrapCurrentThread();
  // Called by a thread wrapped with WrapCurrentThread: removes the mapping
  // and deletes the Thread object that call made. A thread wrapped with
  // Thread::WrapCurrent is only unmapped.
  static void UnwrapCurrentThread();

  // Any thread; never blocks. Registers the process's main thread (not
  // owned; cleared again when that Thread is destroyed).
  static void SetMainThread(Thread* thread);
  // Any thread; never blocks. NULL before SetMainThread.
  static Thread* GetMainThread();
};

// What a thread runs instead of Thread::Run when given to Thread::Start.
class Runnable {
 public:
  virtual ~Runnable() {}
  // Called on the new thread; when it returns the thread ends.
  virtual void Run(Thread* thread) = 0;

 protected:
  Runnable() {}

 private:
  DISALLOW_COPY_AND_ASSIGN(Runnable);
};

enum ThreadPriority {
  PRIORITY_IDLE = -1,
  PRIORITY_NORMAL = 0,
  PRIORITY_ABOVE_NORMAL = 1,
  PRIORITY_HIGH = 2,
};

// A POSIX thread with a message queue: it waits in its socket server and
// dispatches what is posted or sent to it. The object is made and controlled
// by one owning thread (Start, Stop, Join, SetName, destruction); Post, Send,
// Clear and Quit work from any thread.
class Thread : public MessageQueue {
 public:
  // `ss` as for MessageQueue (not owned; NULL: the thread's own
  // NullSocketServer, which a Post wakes).
  explicit Thread(SocketServer* ss = NULL);
  // Stops the thread (Quit + Join, see Stop) and drops its pending messages.
  // A class that overrides Run must call Stop() in its own destructor, before
  // its members are gone.
  ~Thread() override;

  // Any thread; never blocks. The calling thread's Thread or NULL.
  static Thread* Current();
  // Any thread; never blocks. True on the thread this object runs or wraps.
  bool IsCurrent() const;

  // Owning thread. The name is also given to the POSIX thread (first 15
  // characters) when it starts. `obj` is unused. False once started.
  const std::string& name() const { return name_; }
  bool SetName(const std::string& name, const void* obj);
  // Owning thread, before Start (false afterwards). Applied when the thread
  // starts, as far as the process may: PRIORITY_IDLE takes the idle
  // scheduling class; raising the priority needs privileges and is skipped
  // without them.
  bool SetPriority(ThreadPriority priority);

  // Owning thread; never blocks. True from Start (or WrapCurrent) until
  // Join (or UnwrapCurrent).
  bool started() const { return started_; }
  // Owning thread; never blocks. Starts the POSIX thread, which runs
  // `runnable->Run(this)` (not owned; must outlive the run) or, without one,
  // Run(). A thread whose run has ended is joined first and started afresh.
  // False if it is running, is a wrapped thread, or cannot be created.
  bool Start(Runnable* runnable = NULL);
  // Owning thread. Quit(), then Join(): blocks until Run has returned. From
  // the thread itself it only quits.
  virtual void Stop();
  // Any thread; never blocks. Quits the queue and releases every Send still
  // waiting for this thread (their handlers are not called).
  void Quit() override;

  // Runs on the thread. Default: ProcessMessages(kForever).
  virtual void Run();

  // Any thread. Runs phandler->OnMessage on this thread and blocks until it
  // has returned; on this thread itself runs it at once. While it blocks the
  // calling thread still runs the Sends addressed to it, so two threads may
  // Send to each other. Returns without running the handler when this thread
  // is quitting or not running (started or wrapped), or quits before the
  // handler ran. `pdata` stays the caller's; the handler may use it during
  // the call.
  virtual void Send(MessageHandler* phandler, uint32 id = 0, MessageData* pdata = NULL);

  // Called on this thread. Dispatches messages for `cms` ms (-1: until
  // quitting; 0: only what is due now, without waiting). False once the
  // queue is quitting, true otherwise.
  bool ProcessMessages(int cms);
  // Called on this thread. Dispatches messages, waiting at most 100 ms at a
  // time (less when the limit is nearer), until `done` is true (returns
  // true), `cms` ms have passed (-1: no limit) or the thread is quitting
  // (both return false). `done` is tested after each message and each wait;
  // another thread that sets it must post a message afterwards to have it
  // seen at once (and should set it with an atomic store).
  bool ProcessMessagesUntil(bool& done, int cms);

  // Owning thread; never blocks. The object deletes itself on its own thread
  // once Run returns; if Run has already returned it is deleted now (after
  // joining). The caller must not touch the object afterwards.
  void Release();

  // Owning thread. Blocks until Run has returned; does nothing for a thread
  // that is not started, is wrapped, or is the calling thread.
  void Join();

  // Called by a thread that no Thread runs: makes this object its Thread,
  // so messages can be posted and sent to it while it dispatches them. False
  // if this object is already started or wrapped.
  bool WrapCurrent();
  // Called by the wrapped thread: ends the wrapping.
  void UnwrapCurrent();

  // Any thread; never blocks. Valid once started.
  pthread_t GetPThread() { return thread_; }

 protected:
  void ReceiveSends() override;

 private:
  struct SendState;
  struct SendEntry {
    Message msg;
    std::shared_ptr<SendState> state;
  };
  struct ThreadInit;
  static void* PreRun(void* pv);
  // Marks the run finished and releases waiting senders; true when the
  // object is to delete itself.
  bool FinishRun();
  // Releases the given Sends without running them.
  static void ReleaseSends(std::list<SendEntry>* sends);

  std::string name_;
  ThreadPriority priority_;
  pthread_t thread_;
  std::atomic<bool> started_;
  bool owned_;               // false while wrapping a foreign thread
  bool wrapped_by_manager_;  // made by ThreadManager::WrapCurrentThread
  // Held by Start while it creates the POSIX thread, which takes it once
  // before running, so thread_ is written before the thread may use or
  // delete the object.
  CriticalSection start_crit_;
  // Guarded by crit_:
  bool running_;      // Sends are accepted
  bool run_done_;     // Run has returned since the last Start
  bool delete_self_;  // Release() was called
  std::list<SendEntry> sendlist_;

  friend class ThreadManager;
  DISALLOW_COPY_AND_ASSIGN(Thread);
};

}  // namespace talk_base

#endif  // BASE_THREAD_H_
