// Issues a command or a remote job to the peer through a playback controller and, when asked
// to, waits for the answer while the calling thread keeps dispatching its own messages; the
// answer becomes one result code: 0 success (or an answer without "ErrorCode"), -10 failure (no
// controller, the controller refused, the wait was cancelled, "ErrorCode" 25, or another call
// of this assistant was waiting), otherwise the answer's "ErrorCode".
//
// The adapters CACommandHandler and CAJobEventHandler carry the answer to the assistant. The
// assistant lets go of each when the issuing call returns; one that an answer can still reach
// is kept (and then ignores what reaches it, or passes it on to the target of a call that did
// not wait) until that answer came, or until its job stopped: no answer reaches a released
// adapter or a call that has returned.
#ifndef RERIREZA_PBCCOMMANDASSISTANT_H_
#define RERIREZA_PBCCOMMANDASSISTANT_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "RERireza/CommandManager_Job.h"
#include "RERireza/CommandService.h"
#include "base/criticalsection.h"
#include "base/event.h"
#include "base/sigslot.h"
#include "common/PMDictionary.h"

namespace talk_base {
class Thread;
}
class PBCCommandAssistant;
class PMJob;
class PMPlaybackController;

class CACommandHandler : public PMCommandHandler {
 public:
  typedef void (PBCCommandAssistant::*ReturnHandler)(CACommandHandler* handler,
                                                     const std::string& name,
                                                     PMDictionary* answer,
                                                     PMDictionary* second,
                                                     PMCommandHandler* target);

  // |assistant| and |target| are not owned; |target| may be null.
  CACommandHandler(PBCCommandAssistant* assistant,
                   ReturnHandler handler,
                   bool deleteAfterCall,
                   PMCommandHandler* target);
  virtual ~CACommandHandler();

  // The thread that delivers the answer: calls the assistant's handler with this adapter, the
  // name, both dictionaries and the target; once released, only a call that did not wait still
  // passes the answer to its target. Deletes itself afterwards when told to.
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override;

  // The issuing thread, when the call returns. Cuts the adapter from the assistant, waiting for
  // a call in progress on another thread; deletes it when its answer came, otherwise it deletes
  // itself when the answer comes.
  static void Release(CACommandHandler* handler);

 private:
  talk_base::CriticalSection lock_;  // guards the members below; held for each call
  PBCCommandAssistant* assistant_;   // null once released
  ReturnHandler handler_;
  bool deleteAfterCall_;
  PMCommandHandler* target_;
  bool answered_;
};

class CAJobEventHandler : public PMJobEventHandler,
                          public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  typedef void (PBCCommandAssistant::*EventHandler)(CAJobEventHandler* handler,
                                                    const std::string& name,
                                                    PMDictionary* values,
                                                    PMDictionary* result);

  CAJobEventHandler(PBCCommandAssistant* assistant, EventHandler handler, bool deleteAfterCall);
  virtual ~CAJobEventHandler();

  // The thread that delivers the job's event: calls the assistant's handler while it is not
  // released. Deletes itself afterwards when told to.
  void OnJobEvent(const std::string& name, PMDictionary* values, PMDictionary* result) override;

  // The issuing thread, while it waits for |job|'s first event: a job that loses its session
  // (now or later) ends the wait with -10, as no event can come any more.
  void Watch(PMJob* job);

  // The issuing thread, when the call returns. Cuts the adapter from the assistant, waiting for
  // a call in progress on another thread. Without |job| it is deleted now; otherwise it is kept
  // for the job's events until the job stops (a job that cannot say so keeps it for the
  // process's life).
  static void Release(CAJobEventHandler* handler, PMJob* job);

 private:
  // Slot of the job's stopped signal: no event comes any more.
  void OnJobStopped(PMJobHolder* job);
  // Slot of the job's channel-lost signal.
  void OnChannelLost(PMJobHolder* job);

  talk_base::CriticalSection lock_;  // guards the members below; held for each call
  PBCCommandAssistant* assistant_;   // null once released
  EventHandler handler_;
  bool deleteAfterCall_;
};

class PBCCommandAssistant {
 public:
  PBCCommandAssistant();
  // Not while a call of it is in progress.
  virtual ~PBCCommandAssistant();

  // The issuing thread. Issues |name| with |args| (the caller's; the controller may add
  // entries) through |pbc| (not owned) with |exchangeId| (0: to the peer itself). Without
  // waiting: 0 when the controller took it, -10 when it refused. When waiting, the calling
  // thread dispatches its messages (or, on a thread without a message queue, blocks) until the
  // answer or CancelWait, without a time limit.
  int IssueTo(PMPlaybackController* pbc,
              const std::string& name,
              PMDictionary& args,
              uint32_t exchangeId,
              bool wait);
  // As above; the answer also reaches |target| (not owned; it must stay valid until the answer
  // came, also after a call that did not wait).
  int IssueTo(PMPlaybackController* pbc,
              const std::string& name,
              PMDictionary& args,
              PMCommandHandler* target,
              uint32_t exchangeId,
              bool wait);
  // The issuing thread. Issues the job |name|; when waiting, until its first event, the end of
  // the session that carries it (-10), or at most |limitSeconds| in the second form. With
  // result 0 the job is stored in |*job| (also when the limit ran out) and the caller owns it;
  // otherwise it is stopped and deleted, and |*job| is left as it was.
  int IssueJobTo(PMPlaybackController* pbc,
                 const std::string& name,
                 PMDictionary& args,
                 PMJob** job,
                 bool wait);
  int IssueJobTo(PMPlaybackController* pbc,
                 const std::string& name,
                 PMDictionary& args,
                 PMJob** job,
                 bool wait,
                 int limitSeconds);
  // Any thread. Ends a wait in progress with -10.
  void CancelWait();

  // The answer handlers, on the thread that delivers the answer.
  void DefaultCmdReturnHandler(CACommandHandler* handler,
                               const std::string& name,
                               PMDictionary* answer,
                               PMDictionary* second,
                               PMCommandHandler* target);
  void OnCmdReturn_NotifyTarget_Signal(CACommandHandler* handler,
                                       const std::string& name,
                                       PMDictionary* answer,
                                       PMDictionary* second,
                                       PMCommandHandler* target);
  void OnCmdReturn_NotifyTarget(CACommandHandler* handler,
                                const std::string& name,
                                PMDictionary* answer,
                                PMDictionary* second,
                                PMCommandHandler* target);
  void OnJobEvent(CAJobEventHandler* handler,
                  const std::string& name,
                  PMDictionary* values,
                  PMDictionary* result);

  static const int kFailed = -10;

 private:
  // The result code of an answer.
  static int ResultOf(const PMDictionary* answer);
  // Any thread: the wait in progress ends with |result|.
  void Finish(int result);
  // The issuing thread: true when no other waiting call is in progress (this one becomes it).
  bool BeginWait();
  // The issuing thread: waits until Finish, at most |limitMs| of the system tick (-1: no limit).
  void WaitDone(int limitMs);
  void EndWait();
  // A waiting command: issues it with an adapter that calls |onReturn| and waits for the answer.
  int IssueAndWait(PMPlaybackController* pbc,
                   const std::string& name,
                   PMDictionary& args,
                   uint32_t exchangeId,
                   CACommandHandler::ReturnHandler onReturn,
                   PMCommandHandler* target);
  int IssueJob(PMPlaybackController* pbc,
               const std::string& name,
               PMDictionary& args,
               PMJob** job,
               bool wait,
               int limitMs);

  // Set by Finish on any thread, read between the waiting thread's slices.
  bool done_;
  std::atomic<int> result_;
  std::atomic<bool> waiting_;               // a waiting call is in progress
  talk_base::Event done_event_;             // for a waiting thread without a message queue
  talk_base::CriticalSection thread_lock_;  // guards waiting_thread_
  talk_base::Thread* waiting_thread_;       // the thread of the wait in progress, or null
};

#endif  // RERIREZA_PBCCOMMANDASSISTANT_H_
