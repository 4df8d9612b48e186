// The life of a pipeline stage that runs a worker thread: its component state, the wake-up of its
// worker, the stop handshake and the suspend acknowledgement. Every stage with a worker keeps one,
// so that all of them stop and park the same way and no side waits by polling.
//
// The handshakes, as the stages run them:
//
//   | what    | owner's thread                         | worker                                  |
//   |---------|----------------------------------------|-----------------------------------------|
//   | stop    | AskStop: 1003 and the stage's wake-up, | its loop ends once not running (1002);  |
//   |         | then WaitStopped                       | AcknowledgeStop: 1003 -> 1004 and waits |
//   |         |                                        | for Release (OnWorkStop); else 1004     |
//   | suspend | posts its request, then WaitSuspended  | Park at the start of a pass: answers,   |
//   |         |                                        | then waits for the next message         |
//   | work    | -                                      | WaitForWork until Wake (data arrived),  |
//   |         |                                        | a message posted to it, or a time       |
//
// States are the component states of RERireza/PMComponentState.h: 1001 initialised, 1002 running,
// 1003 stop asked, 1004 stopped, 1006 the worker's loop ended by itself on a failure.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSSTAGELIFECYCLE_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSSTAGELIFECYCLE_H_

#include <atomic>
#include <cstdint>
#include <functional>

#include "RERireza/PMComponentState.h"
#include "base/event.h"

namespace talk_base {
class Thread;
}

// Made with the stage, on the owner's thread. The state and the flags may be read on any thread;
// each call says who may make it.
class VSStageLifecycle {
 public:
  // The one bound of a stop: an owner waits this long (process tick milliseconds) for the worker
  // to leave its loop, then gives up with a log line; a stage's Destroy still joins the worker.
  static const uint32_t kStopWaitMs = 3000;
  // The bound of the stages whose suspension may go unanswered (a reader whose source is being
  // reconfigured acknowledges nothing).
  static const uint32_t kSuspendWaitMs = 2000;
  // A wake-up that may be lost (one that came before the wait began, or a read with several tries
  // that takes one per try) is repeated this often, in real milliseconds, while an owner waits.
  static const int kRewakeMs = 10;

  // |worker| is the stage's worker thread (not owned; its queue's wake-up is the worker's), |who|
  // names the stage in the log lines of a give-up (a literal).
  VSStageLifecycle(talk_base::Thread* worker, const char* who);
  ~VSStageLifecycle();

  // The owner's thread, before the worker starts. What cuts the worker's blocking calls short for
  // a stop (reads, events, the output) and for a suspension; both are called on the owner's thread,
  // again every kRewakeMs while it waits, and may be empty. The worker's own wait is woken anyway.
  void SetStopWake(std::function<void()> wake);
  void SetSuspendWake(std::function<void()> wake);

  // Any thread; never blocks.
  int State() const { return state_.load(); }
  void SetState(int state);
  bool IsRunning() const { return state_.load() == PMCOMPONENT_STATE_RUNNING; }
  // Any thread; never blocks. Moves |from| to |to|; false when the state was not |from|.
  bool Transition(int from, int to);
  // The state word and the suspension's two flags themselves, for a stage whose design names them
  // as members of its own; they stay the lifecycle's.
  std::atomic<int>& StateWord() { return state_; }
  std::atomic<bool>& SuspendRequestWord() { return suspendRequested_; }
  std::atomic<bool>& SuspendedWord() { return suspended_; }

  // The owner's thread, from the stage's OnWorkStart (before the worker runs): a worker will
  // answer a stop. With |running| the state becomes 1002 as well.
  void WorkerStarting(bool running);

  // Any thread; never blocks. Ends the worker's WaitForWork in progress, or else the next one.
  void Wake();
  // The worker. Blocks until Wake, a message posted to the worker's queue, or |ms| real
  // milliseconds (-1: no time-out). The caller looks again at what it waits for afterwards: the
  // wait may also end early.
  void WaitForWork(int ms);

  // The owner's thread; never blocks but for the stop wake-up. Asks the worker to stop: any state
  // but 1004 and 1006 becomes 1003, and the stop wake-up runs. False (nothing done) when the
  // state was 1004 or 1006.
  bool AskStop();
  // The owner's thread. Blocks until the worker has answered the stop (the state is no longer
  // 1003), or at once when no worker runs, at most |boundMs| of the process tick (logged, false).
  bool WaitStopped(uint32_t boundMs = kStopWaitMs);
  // AskStop, then WaitStopped when it asked. False only on a give-up.
  bool PreStop(uint32_t boundMs = kStopWaitMs);
  // The worker, when its loop has ended. A stop asked (1003) becomes 1004, and the worker waits
  // without limit for Release; any other state becomes 1004 at once.
  void AcknowledgeStop();
  // The worker, at the end of a run that had no loop to acknowledge a stop in: the state stays as
  // it is, and no owner waits for the worker any more.
  void WorkerEnded();
  // The thread that destroys the worker (the stage's OnWorkStop). The state becomes 1004 and the
  // worker waiting in AcknowledgeStop, or for work, goes on.
  void Release();

  // The worker, from its messages: a suspension was asked (true), or the worker is resumed (false:
  // the request and the acknowledgement are both withdrawn).
  void RequestSuspend(bool on);
  bool SuspendRequested() const { return suspendRequested_.load(); }
  bool IsSuspended() const { return suspended_.load(); }
  // Any thread. Marks the stage suspended and tells a waiting owner (a stage whose worker does
  // nothing that a suspension must stop may answer for it).
  void AcknowledgeSuspend();
  // The worker, at the start of a pass. While a suspension is asked: answers it, waits for the
  // next message or wake-up, and returns true (the pass is over); else false.
  bool Park();
  // The owner's thread, after it asked. Blocks until the stage is suspended, no longer running,
  // its worker has ended, or |settled| (may be empty) says so; with |boundMs| >= 0 at most that
  // many milliseconds of the process tick (false). True otherwise.
  bool WaitSuspended(int boundMs, const std::function<bool()>& settled = nullptr);
  // The owner's thread, after it asked the worker to resume. Blocks until the worker has withdrawn
  // the acknowledgement (RequestSuspend(false)), the stage is no longer running or its worker has
  // ended; with |boundMs| >= 0 at most that many milliseconds of the process tick (false).
  bool WaitResumed(int boundMs);

 private:
  // The owner's thread: one step of an owner's wait, woken by the worker's answers. Runs |wake|
  // when the step ran out without one. False once |boundMs| (>= 0) has passed since |start|.
  bool WaitStep(const std::function<void()>& wake, int boundMs, uint32_t start);

  talk_base::Thread* const worker_;
  const char* const who_;
  std::atomic<int> state_;
  // A worker was started and has not acknowledged the end of its loop yet.
  std::atomic<bool> workerLive_;
  std::atomic<bool> suspendRequested_;
  std::atomic<bool> suspended_;
  // Auto reset: the worker answered (a stop, a suspension, its loop's end).
  talk_base::Event answered_;
  // Auto reset: Release lets an acknowledged worker go.
  talk_base::Event released_;
  std::function<void()> stopWake_;
  std::function<void()> suspendWake_;

  VSStageLifecycle(const VSStageLifecycle&) = delete;
  VSStageLifecycle& operator=(const VSStageLifecycle&) = delete;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSSTAGELIFECYCLE_H_
