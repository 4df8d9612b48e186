/*
 * Issues commands and jobs to the peer and, for a waiting call, holds the issuing thread until an
 * adapter delivers the answer. Each adapter holds the assistant and a member handler; the handler
 * turns the answer into a code with ResultOf and ends the wait with Finish. BeginWait and EndWait
 * let one waiting call in at a time. When the call returns, Release cuts the adapter from the
 * assistant and either deletes it or parks it until a late answer or its job's stop deletes it.
 */
#include "RERireza/PBCCommandAssistant.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMPlaybackController.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/PMPeerArguments.h"
#include "common/PMSystemTick.h"

namespace {

// The "ErrorCode" with which the LAN transporter answers a command it could not send.
const int kNotSentCode = 25;

// Wakes a waiting thread so that it looks at its flag at once; the message does nothing.
class Wake : public talk_base::MessageHandler {
 public:
  // A posted message only makes the waiting thread's dispatch loop return and look at done_. The
  // handler just frees any data the message carried.
  void OnMessage(talk_base::Message* msg) override { delete msg->pdata; }
};

Wake* WakeHandler() {
  static Wake* wake = new Wake();  // never destroyed: a late wake-up still finds it
  return wake;
}

// Adapters that an answer or a job event may still reach after their call returned. Held here
// (never destroyed, so reachable) until they are done with.
template <class T>
class Parking {
 public:
  // Add and Remove share one lock per adapter type, since parking happens on the issuing thread
  // and removal on the thread that delivers the answer or the stop.
  static void Add(T* adapter) {
    std::lock_guard<std::mutex> lock(Mutex());
    Set().insert(adapter);
  }
  static void Remove(T* adapter) {
    std::lock_guard<std::mutex> lock(Mutex());
    Set().erase(adapter);
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex* mutex = new std::mutex();
    return *mutex;
  }
  static std::set<T*>& Set() {
    static std::set<T*>* set = new std::set<T*>();
    return *set;
  }
};

}  // namespace

// ---- CACommandHandler ------------------------------------------------------------------------

CACommandHandler::CACommandHandler(PBCCommandAssistant* assistant,
                                   ReturnHandler handler,
                                   bool deleteAfterCall,
                                   PMCommandHandler* target)
    : assistant_(assistant),
      handler_(handler),
      deleteAfterCall_(deleteAfterCall),
      target_(target),
      answered_(false) {}

CACommandHandler::~CACommandHandler() {}

void CACommandHandler::OnCommand(const std::string& name,
                                 PMDictionary* args,
                                 PMDictionary* result) {
  // The choice to delete is made under lock_, but the delete comes after the scope closes, because
  // lock_ belongs to the object being deleted.
  bool remove = false;
  {
    talk_base::CritScope lock(&lock_);
    if (assistant_) {
      (assistant_->*handler_)(this, name, args, result, target_);
    } else if (target_ && handler_ == &PBCCommandAssistant::OnCmdReturn_NotifyTarget) {
      // A call that did not wait left the answer to its target.
      target_->OnCommand(name, args, result);
    }
    // answered_ and deleteAfterCall_ change only under lock_, which Release also takes, so exactly
    // one side deletes. Release deletes when the answer has already come; this call deletes when
    // Release found it missing and parked the adapter. The issuing calls build every adapter with
    // deleteAfterCall false.
    answered_ = true;
    remove = deleteAfterCall_;
  }
  if (remove) {
    Parking<CACommandHandler>::Remove(this);
    delete this;
  }
}

void CACommandHandler::Release(CACommandHandler* handler) {
  if (!handler)
    return;
  {
    // Taking lock_ waits out a handler running on another thread. After that, a later answer no
    // longer touches the assistant.
    talk_base::CritScope lock(&handler->lock_);
    handler->assistant_ = nullptr;
    if (!handler->answered_) {
      // A command is answered once: the answer still to come deletes it.
      handler->deleteAfterCall_ = true;
      Parking<CACommandHandler>::Add(handler);
      return;
    }
  }
  delete handler;
}

// ---- CAJobEventHandler -----------------------------------------------------------------------

CAJobEventHandler::CAJobEventHandler(PBCCommandAssistant* assistant,
                                     EventHandler handler,
                                     bool deleteAfterCall)
    : assistant_(assistant), handler_(handler), deleteAfterCall_(deleteAfterCall) {}

CAJobEventHandler::~CAJobEventHandler() {
  disconnect_all();
}

void CAJobEventHandler::OnJobEvent(const std::string& name,
                                   PMDictionary* values,
                                   PMDictionary* result) {
  bool remove = false;
  {
    talk_base::CritScope lock(&lock_);
    if (assistant_)
      (assistant_->*handler_)(this, name, values, result);
    remove = deleteAfterCall_;
  }
  if (remove)
    delete this;
}

void CAJobEventHandler::Release(CAJobEventHandler* handler, PMJob* job) {
  if (!handler)
    return;
  {
    talk_base::CritScope lock(&handler->lock_);
    handler->assistant_ = nullptr;
  }
  if (!job) {
    delete handler;
    return;
  }
  // A job raises events for as long as it runs.
  Parking<CAJobEventHandler>::Add(handler);
  if (PMJobHolder* holder = dynamic_cast<PMJobHolder*>(job))
    holder->SignalJobStopped.connect(handler, &CAJobEventHandler::OnJobStopped);
}

void CAJobEventHandler::Watch(PMJob* job) {
  PMJobHolder* holder = dynamic_cast<PMJobHolder*>(job);
  if (!holder)
    return;
  // Connecting before checking closes the gap: a loss before the connection is caught by
  // ChannelLost, and a loss after it by the signal. If both catch it, -10 is only stored twice.
  holder->SignalChannelLost.connect(this, &CAJobEventHandler::OnChannelLost);
  // Lost before the connection was made: the signal has gone by.
  if (holder->ChannelLost())
    OnChannelLost(holder);
}

void CAJobEventHandler::OnChannelLost(PMJobHolder*) {
  // Held under lock_, so a loss reported while Release runs either reaches the wait or finds the
  // assistant gone.
  talk_base::CritScope lock(&lock_);
  if (assistant_)
    assistant_->CancelWait();
}

void CAJobEventHandler::OnJobStopped(PMJobHolder*) {
  // The job has withdrawn its event registration and waited for calls in progress.
  Parking<CAJobEventHandler>::Remove(this);
  delete this;
}

// ---- PBCCommandAssistant ---------------------------------------------------------------------

PBCCommandAssistant::PBCCommandAssistant()
    : done_(false),
      result_(0),
      waiting_(false),
      done_event_(true, false),
      waiting_thread_(nullptr) {}

PBCCommandAssistant::~PBCCommandAssistant() {}

int PBCCommandAssistant::IssueTo(PMPlaybackController* pbc,
                                 const std::string& name,
                                 PMDictionary& args,
                                 uint32_t exchangeId,
                                 bool wait) {
  if (!pbc)
    return kFailed;
  // No adapter is passed, so the result only says whether the controller took the command.
  if (!wait)
    return pbc->IssueCommand2Peer(name, args, nullptr, exchangeId) ? 0 : kFailed;
  return IssueAndWait(pbc, name, args, exchangeId, &PBCCommandAssistant::DefaultCmdReturnHandler,
                      nullptr);
}

int PBCCommandAssistant::IssueTo(PMPlaybackController* pbc,
                                 const std::string& name,
                                 PMDictionary& args,
                                 PMCommandHandler* target,
                                 uint32_t exchangeId,
                                 bool wait) {
  if (!pbc)
    return kFailed;
  if (!wait) {
    CACommandHandler* handler =
        new CACommandHandler(this, &PBCCommandAssistant::OnCmdReturn_NotifyTarget, false, target);
    // The answer may come before or after the Release below. Before it, the adapter still has the
    // assistant, and OnCmdReturn_NotifyTarget reaches the target. After it, the released adapter
    // passes the answer on to the target itself.
    if (!pbc->IssueCommand2Peer(name, args, handler, exchangeId)) {
      delete handler;  // nothing will answer
      return kFailed;
    }
    // The answer still goes to the target.
    CACommandHandler::Release(handler);
    return 0;
  }
  return IssueAndWait(pbc, name, args, exchangeId,
                      &PBCCommandAssistant::OnCmdReturn_NotifyTarget_Signal, target);
}

int PBCCommandAssistant::IssueAndWait(PMPlaybackController* pbc,
                                      const std::string& name,
                                      PMDictionary& args,
                                      uint32_t exchangeId,
                                      CACommandHandler::ReturnHandler onReturn,
                                      PMCommandHandler* target) {
  if (!BeginWait())
    return kFailed;
  CACommandHandler* handler = new CACommandHandler(this, onReturn, false, target);
  if (pbc->IssueCommand2Peer(name, args, handler, exchangeId))
    WaitDone(-1);
  else
    Finish(kFailed);
  // Release waits for a handler in progress, and any later answer finds no assistant, so result_
  // no longer changes when it is read below.
  CACommandHandler::Release(handler);
  const int result = result_.load();
  EndWait();
  return result;
}

int PBCCommandAssistant::IssueJobTo(PMPlaybackController* pbc,
                                    const std::string& name,
                                    PMDictionary& args,
                                    PMJob** job,
                                    bool wait) {
  return IssueJob(pbc, name, args, job, wait, -1);
}

int PBCCommandAssistant::IssueJobTo(PMPlaybackController* pbc,
                                    const std::string& name,
                                    PMDictionary& args,
                                    PMJob** job,
                                    bool wait,
                                    int limitSeconds) {
  // Seconds become milliseconds, so 5 becomes 5000. A negative limit becomes 0, and WaitDone(0)
  // returns at once; only the first form, with -1, waits without a limit.
  return IssueJob(pbc, name, args, job, wait, limitSeconds < 0 ? 0 : limitSeconds * 1000);
}

int PBCCommandAssistant::IssueJob(PMPlaybackController* pbc,
                                  const std::string& name,
                                  PMDictionary& args,
                                  PMJob** job,
                                  bool wait,
                                  int limitMs) {
  if (!pbc)
    return kFailed;
  if (!wait) {
    PMJob* issued = pbc->IssueJob2Peer(name, args, nullptr);
    if (!issued)
      return kFailed;
    if (job) {
      *job = issued;
    } else {
      // Nobody to hand it to.
      issued->Stop();
      delete issued;
    }
    return 0;
  }
  if (!BeginWait())
    return kFailed;
  CAJobEventHandler* handler = new CAJobEventHandler(this, &PBCCommandAssistant::OnJobEvent, false);
  PMJob* issued = pbc->IssueJob2Peer(name, args, handler);
  if (issued) {
    // Watched before waiting, so a session that is already gone ends the wait instead of running
    // it to its limit.
    handler->Watch(issued);
    WaitDone(limitMs);
  } else {
    Finish(kFailed);
  }
  // A limit that ran out leaves result_ at the 0 set by BeginWait, so the job is handed out as a
  // success.
  const int result = result_.load();
  if (issued && result == 0 && job) {
    CAJobEventHandler::Release(handler, issued);
    *job = issued;
  } else {
    // Not handed out, so still ours, and nobody would hear of it again. Stopped before the
    // adapter goes: no event reaches the adapter after that.
    if (issued) {
      issued->Stop();
      delete issued;
    }
    CAJobEventHandler::Release(handler, nullptr);
  }
  EndWait();
  return result;
}

void PBCCommandAssistant::CancelWait() {
  Finish(kFailed);
}

void PBCCommandAssistant::DefaultCmdReturnHandler(CACommandHandler*,
                                                  const std::string&,
                                                  PMDictionary* answer,
                                                  PMDictionary*,
                                                  PMCommandHandler*) {
  Finish(ResultOf(answer));
}

void PBCCommandAssistant::OnCmdReturn_NotifyTarget_Signal(CACommandHandler*,
                                                          const std::string& name,
                                                          PMDictionary* answer,
                                                          PMDictionary* second,
                                                          PMCommandHandler* target) {
  // The target is told before Finish, so the waiting call does not return until the target has
  // seen the answer.
  const int result = ResultOf(answer);
  result_.store(result);
  if (target)
    target->OnCommand(name, answer, second);
  Finish(result);
}

void PBCCommandAssistant::OnCmdReturn_NotifyTarget(CACommandHandler*,
                                                   const std::string& name,
                                                   PMDictionary* answer,
                                                   PMDictionary* second,
                                                   PMCommandHandler* target) {
  if (target)
    target->OnCommand(name, answer, second);
}

void PBCCommandAssistant::OnJobEvent(CAJobEventHandler*,
                                     const std::string&,
                                     PMDictionary* values,
                                     PMDictionary*) {
  Finish(ResultOf(values));
}

// With no answer or no ErrorCode the result is 0. ErrorCode 3 gives 3, ErrorCode 25 gives -10, and
// a non-numeric ErrorCode gives -10.
int PBCCommandAssistant::ResultOf(const PMDictionary* answer) {
  if (!answer)
    return 0;
  bool present = false;
  int value = 0;
  if (!peerargs::Number(*answer, kPMErrorCodeKey, &present, &value)) {
    LOG(LS_ERROR) << "PBCCommandAssistant - an answer's ErrorCode is not a number";
    return kFailed;
  }
  if (!present)
    return 0;
  return value == kNotSentCode ? kFailed : value;
}

void PBCCommandAssistant::Finish(int result) {
  // result_ is stored before done_ is released, so a thread that sees done_ with acquire order
  // also sees the result. The event serves threads without a message queue. The post wakes a
  // dispatching thread, unless Finish runs on that thread itself; its loop then finds done_ on its
  // own.
  result_.store(result);
  __atomic_store_n(&done_, true, __ATOMIC_RELEASE);
  done_event_.Set();
  talk_base::CritScope lock(&thread_lock_);
  if (waiting_thread_ && !waiting_thread_->IsCurrent())
    waiting_thread_->Post(WakeHandler());
}

bool PBCCommandAssistant::BeginWait() {
  // exchange tests and sets in one step, so of two racing calls only one sees false.
  if (waiting_.exchange(true)) {
    LOG(LS_ERROR) << "PBCCommandAssistant - a call is waiting already; this one is refused";
    return false;
  }
  // Clears what the previous call left: result 0, done_ false and the event reset, so nothing left
  // over ends this wait.
  result_.store(0);
  __atomic_store_n(&done_, false, __ATOMIC_RELEASE);
  done_event_.Reset();
  talk_base::CritScope lock(&thread_lock_);
  waiting_thread_ = talk_base::Thread::Current();
  return true;
}

void PBCCommandAssistant::WaitDone(int limitMs) {
  talk_base::Thread* thread;
  {
    talk_base::CritScope lock(&thread_lock_);
    // The thread is copied under the lock and waited on without it, so Finish can take the lock to
    // post.
    thread = waiting_thread_;
  }
  if (limitMs < 0) {
    if (thread)
      thread->ProcessMessagesUntil(done_, -1);
    else
      done_event_.Wait(-1);
    return;
  }
  // The limit runs on the system tick, so that a test's clock decides when it is over; the
  // slices keep a moved clock from going unnoticed for long.
  const int kSliceMs = 100;
  // With a 250 ms limit and a steady tick, the slices are 100, 100 and 50. A clock moved forward
  // by a test is noticed within one slice.
  const uint32_t start = PMGetTicks();
  while (!__atomic_load_n(&done_, __ATOMIC_ACQUIRE)) {
    const int left = limitMs - PMTickDiff(PMGetTicks(), start);
    if (left <= 0)
      return;
    const int slice = std::min(left, kSliceMs);
    if (thread) {
      // A thread that is quitting ends the wait early, with result_ as it stands.
      if (!thread->ProcessMessagesUntil(done_, slice) && thread->IsQuitting())
        return;
    } else {
      done_event_.Wait(slice);
    }
  }
}

void PBCCommandAssistant::EndWait() {
  {
    talk_base::CritScope lock(&thread_lock_);
    // The pointer is cleared before waiting_ is freed, so a new call's BeginWait cannot have its
    // thread overwritten here.
    waiting_thread_ = nullptr;
  }
  waiting_.store(false);
}
