// The firmware's socket server: makes sockets and runs the select loop of
// one thread, delivering the readiness events of every registered
// dispatcher. Also delivers POSIX signals on its loop thread.

#ifndef COMMON_PMSOCKETMANAGER_H_
#define COMMON_PMSOCKETMANAGER_H_

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "base/criticalsection.h"
#include "base/dispatcher.h"
#include "base/socketserver.h"
#include "common/PMSocket.h"

class PMSocketManager;

// `Pipe`, a wake-up pipe of PMSocket.h, registered with a manager from the
// end of its construction to the start of its destruction, so that the loop
// never sees it without its pipe. Signal from any thread; the dispatcher
// operations on the manager's loop thread.
template <class Pipe>
class PMRegisteredPipe : public Pipe {
 public:
  // Registers itself with `manager` (not owned); `args` make the pipe.
  template <class... Args>
  explicit PMRegisteredPipe(PMSocketManager* manager, Args... args);
  // Unregisters itself.
  ~PMRegisteredPipe() override;

 protected:
  PMSocketManager* manager_;
};

// A socket's wake-up pipe, registered with a manager.
typedef PMRegisteredPipe<SocketWakeupDispatcher> PMEventDispatcher;

// Ends a hold-on: its OnEvent lowers the wait flag once Signal was called
// (see PMSocketWakeupSignaler).
typedef PMRegisteredPipe<PMSocketWakeupSignaler> PMHoldOnSignaler;

// Ends the manager's loop: its OnEvent lowers the wait flag after a Signal.
class PMSignaler : public PMEventDispatcher {
 public:
  PMSignaler(PMSocketManager* manager, bool* flag);
  void OnEvent(uint32 ff, int err) override;
  // Any thread; never blocks.
  void Signal() override;
  // Any thread; never blocks. Ends the select in progress without ending
  // the loop, so its next cycle watches the list as it is now.
  void Refresh();

 private:
  bool* flag_;               // the manager's; written on the loop thread only
  std::atomic<bool> woken_;  // a Signal since the last OnEvent
};

// The process-wide pipe and flags through which the signal entry function
// hands POSIX signals to the managers' loops.
class PMPosixSignalHandler {
 public:
  static const int kNumPosixSignals = 128;

  // Any thread (the construction is guarded); never destroyed.
  static PMPosixSignalHandler* Instance();

  // Signal context: sets the flag and writes one byte (never blocks).
  void OnPosixSignalReceived(int signum);
  bool IsSignalSet(int signum) const;
  void ClearSignal(int signum);
  int GetDescriptor() const { return afd_[0]; }

 private:
  PMPosixSignalHandler();
  int afd_[2];
  std::atomic<bool> received_signal_[kNumPosixSignals];
};

// Runs the handlers of the signals received, on its owner's loop thread.
class PMPosixSignalDispatcher : public PMPipeReadDispatcher {
 public:
  typedef void (*Handler)(int);
  // Registers itself with `owner` (not owned).
  explicit PMPosixSignalDispatcher(PMSocketManager* owner);
  ~PMPosixSignalDispatcher() override;

  void OnPreEvent(uint32 ff) override;  // empties the process-wide pipe
  void OnEvent(uint32 ff, int err) override;
  int GetDescriptor() override;  // the process-wide pipe's read end

  // The owner's thread.
  void SetHandler(int signum, Handler handler);
  void ClearHandler(int signum);
  bool HasHandlers();

 private:
  std::map<int, Handler> handlers_;
  PMSocketManager* owner_;
};

// One thread runs the loop (Wait, Wait2 or HoldOnSockets) at a time. WakeUp,
// StopHoldOn, Add and Remove work from any thread. Asynchronous sockets must
// be closed or deleted before their manager.
class PMSocketManager : public talk_base::SocketServer {
 public:
  typedef void (*SignalHandler)(int);

  PMSocketManager();
  ~PMSocketManager() override;

  // Any thread. The process-wide manager, made on the first call; never
  // destroyed.
  static PMSocketManager* defaultSocketManager();

  // Any thread; never blocks. A new socket for use through its own Wait (not
  // registered), owned by the caller; NULL when none can be made.
  PMSocket* CreateSocket(int type) override;
  // Any thread. A new registered, non-blocking PMAsyncSocket, owned by the
  // caller; NULL when none can be made.
  PMSocket* CreateAsyncSocket(int type) override;
  // The loop thread. Blocks up to `cms` ms (-1: until WakeUp), delivering
  // the events of every dispatcher when `process_io`. False when select
  // failed; a descriptor that another thread unregistered and closed while
  // the loop was about to wait on it is no failure: the loop waits again
  // without it.
  bool Wait(int cms, bool process_io) override;
  // Any thread; never blocks. Ends the loop in progress after its cycle, or
  // else the next one after its first cycle.
  void WakeUp() override;
  // Any other thread than the holding one; never blocks beyond the lock.
  virtual void StopHoldOn();
  // The loop thread. Installs `handler` for `signum` (SIG_IGN and SIG_DFL
  // restore a disposition); custom handlers run on this manager's loop.
  virtual bool SetPosixSignalHandler(int signum, SignalHandler handler);

  // A new registered PMAsyncSocket on `s` (owned by the socket, which the
  // caller owns), connected; NULL (and `s` closed) when it cannot be used.
  PMSocket* WrapSocket(int s);
  // Any thread; blocks while a delivery pass runs. A select in progress on another thread is
  // ended (the loop goes on), so that the next one watches the new dispatcher.
  void Add(talk_base::Dispatcher* dispatcher);
  // As Add. A select in progress on another thread is ended (the loop goes
  // on): until it returns, the system keeps a descriptor that the caller
  // closes next open, so a peer would not see the connection end.
  void Remove(talk_base::Dispatcher* dispatcher);
  // As Wait: 1 after a wake-up, 0 on the time-out, -1 when select failed.
  int Wait2(int cms, bool process_io);
  // The calling thread blocks, delivering the events of `sockets` only
  // (asynchronous sockets, not owned), until StopHoldOn. 1, or -1 when select
  // failed.
  int HoldOnSockets(PMSocket** sockets, int count);
  PMPosixSignalDispatcher* signal_dispatcher() { return signal_dispatcher_.get(); }
  // Any thread. Sets the process's action for `signum`.
  static bool InstallSignal(int signum, SignalHandler handler);

 private:
  // The loop of Wait and Wait2: 1, 0 or -1 as Wait2.
  int Loop(int cms, bool process_io);
  // Puts the descriptors of `list` (only `only`'s, when given; only those
  // still in `registered`, when given) into the sets; returns the highest.
  static int FillSets(const std::vector<talk_base::Dispatcher*>& list,
                      talk_base::Dispatcher* only,
                      const std::vector<talk_base::Dispatcher*>* registered,
                      fd_set* rd,
                      fd_set* wr);
  // The loop thread, after select failed with `select_errno`. False when the
  // loop waits again: an interruption, or EBADF after a dispatcher left since
  // the sets were filled (`removals_at_fill`). Otherwise logs and is true.
  bool SelectFailedForGood(int select_errno, uint32_t removals_at_fill);
  // Delivers the events of the ready descriptors to `list` (walked by
  // position; it may change meanwhile).
  static void Deliver(std::vector<talk_base::Dispatcher*>* list, fd_set* rd, fd_set* wr);

  std::unique_ptr<PMPosixSignalDispatcher> signal_dispatcher_;
  std::vector<talk_base::Dispatcher*> dispatchers_;  // guarded by crit_
  PMSignaler* signal_wakeup_;
  PMHoldOnSignaler* hold_on_signaler_;  // guarded by crit_
  // Guards the dispatcher list and the hold-on signaler; held during every
  // delivery pass.
  talk_base::CriticalSection crit_;
  bool fWait_;  // the loop thread's only
  // Wait or Wait2 selects over the list's descriptors; guarded by crit_.
  bool selecting_;
  // How many dispatchers have left the list; guarded by crit_.
  uint32_t removals_;
  DISALLOW_COPY_AND_ASSIGN(PMSocketManager);
};

template <class Pipe>
template <class... Args>
PMRegisteredPipe<Pipe>::PMRegisteredPipe(PMSocketManager* manager, Args... args)
    : Pipe(args...), manager_(manager) {
  manager_->Add(this);
}

template <class Pipe>
PMRegisteredPipe<Pipe>::~PMRegisteredPipe() {
  manager_->Remove(this);
}

#endif  // COMMON_PMSOCKETMANAGER_H_
