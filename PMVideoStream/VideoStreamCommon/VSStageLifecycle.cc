/*
 * Runs the stop and suspend handshakes between a stage's owner and its worker around one atomic
 * state word, two atomic suspension flags and two auto-reset events. The owner asks, with AskStop
 * or a suspend message, then waits in WaitStopped, WaitSuspended or WaitResumed. Each of these
 * loops over WaitStep, which waits up to kRewakeMs for answered_, gives up once the bound has
 * passed on the process tick, and otherwise reruns the wake-up and wakes the worker's socket
 * server. The worker answers with AcknowledgeStop, WorkerEnded or AcknowledgeSuspend, which each
 * set answered_; after a requested stop it then blocks on released_ until Release.
 */
#include "PMVideoStream/VideoStreamCommon/VSStageLifecycle.h"

#include <utility>

#include "base/logging.h"
#include "base/socketserver.h"
#include "base/thread.h"
#include "common/PMSystemTick.h"

VSStageLifecycle::VSStageLifecycle(talk_base::Thread* worker, const char* who)
    : worker_(worker),
      who_(who),
      state_(PMCOMPONENT_STATE_CREATED),
      workerLive_(false),
      suspendRequested_(false),
      suspended_(false),
      answered_(false, false),
      released_(false, false) {}

VSStageLifecycle::~VSStageLifecycle() {}

void VSStageLifecycle::SetStopWake(std::function<void()> wake) {
  stopWake_ = std::move(wake);
}

void VSStageLifecycle::SetSuspendWake(std::function<void()> wake) {
  suspendWake_ = std::move(wake);
}

void VSStageLifecycle::SetState(int state) {
  state_ = state;
}

bool VSStageLifecycle::Transition(int from, int to) {
  // On failure, compare_exchange_strong writes the actual state into the local copy, which is
  // discarded; only the success flag is returned.
  return state_.compare_exchange_strong(from, to);
}

void VSStageLifecycle::WorkerStarting(bool running) {
  // Suspension left over from an earlier run is cleared before the worker is marked live, so an
  // owner's wait never sees a stale acknowledgement.
  suspendRequested_ = false;
  suspended_ = false;
  workerLive_ = true;
  if (running)
    state_ = PMCOMPONENT_STATE_RUNNING;
}

void VSStageLifecycle::Wake() {
  worker_->socketserver()->WakeUp();
}

void VSStageLifecycle::WaitForWork(int ms) {
  worker_->socketserver()->Wait(ms, false);
}

bool VSStageLifecycle::AskStop() {
  int state = state_.load();
  // compare_exchange_weak reloads the state on failure, including a spurious one, so the
  // terminal-state test is repeated on each retry; a state that meanwhile became 1004 or 1006 is
  // left alone.
  do {
    if (state == PMCOMPONENT_STATE_STOPPED || state == PMCOMPONENT_STATE_WORKER_FAILED)
      return false;
  } while (!state_.compare_exchange_weak(state, PMCOMPONENT_STATE_STOP_ASKED));
  if (stopWake_)
    stopWake_();
  Wake();
  return true;
}

bool VSStageLifecycle::WaitStep(const std::function<void()>& wake, int boundMs, uint32_t start) {
  // answered_ is auto-reset, so a Set consumed here ends only this step, and the caller's loop
  // rechecks the condition it waits for.
  if (answered_.Wait(kRewakeMs))
    return true;
  // A negative bound means no limit. Elapsed time is measured on the process tick, while the step
  // itself waits in real milliseconds.
  if (boundMs >= 0 && PMTickDiff(PMGetTicks(), start) >= boundMs)
    return false;
  if (wake)
    wake();
  Wake();
  return true;
}

bool VSStageLifecycle::WaitStopped(uint32_t boundMs) {
  const uint32_t start = PMGetTicks();
  while (workerLive_.load() && state_.load() == PMCOMPONENT_STATE_STOP_ASKED) {
    if (!WaitStep(stopWake_, static_cast<int>(boundMs), start)) {
      LOG(LS_WARNING) << who_ << " - frame loop did not end within " << boundMs << " ms";
      return false;
    }
  }
  return true;
}

bool VSStageLifecycle::PreStop(uint32_t boundMs) {
  return !AskStop() || WaitStopped(boundMs);
}

void VSStageLifecycle::AcknowledgeStop() {
  int asked = PMCOMPONENT_STATE_STOP_ASKED;
  // Only a stop the owner asked for makes the worker wait for Release; a loop that ended on its
  // own just records 1004 and returns.
  const bool wait = state_.compare_exchange_strong(asked, PMCOMPONENT_STATE_STOPPED);
  if (!wait)
    state_ = PMCOMPONENT_STATE_STOPPED;
  workerLive_ = false;
  // answered_ is set before the wait on released_, so the owner's WaitStopped ends while the
  // worker stays blocked until Release.
  answered_.Set();
  if (wait)
    released_.Wait(talk_base::kForever);
}

void VSStageLifecycle::WorkerEnded() {
  workerLive_ = false;
  answered_.Set();
}

void VSStageLifecycle::Release() {
  // Setting released_ frees a worker in AcknowledgeStop, answered_ ends an owner's wait step, and
  // Wake ends a worker blocked in WaitForWork.
  state_ = PMCOMPONENT_STATE_STOPPED;
  released_.Set();
  answered_.Set();
  Wake();
}

void VSStageLifecycle::RequestSuspend(bool on) {
  // Turning the request on only records it, and Park acknowledges it at the worker's next pass.
  // Turning it off also withdraws the acknowledgement and signals answered_, so that WaitResumed
  // sees the change.
  suspendRequested_ = on;
  if (on)
    return;
  suspended_ = false;
  answered_.Set();
}

void VSStageLifecycle::AcknowledgeSuspend() {
  suspended_ = true;
  answered_.Set();
}

bool VSStageLifecycle::Park() {
  if (!suspendRequested_.load())
    return false;
  // Only the first pass of a suspension is acknowledged; later passes park again without
  // signalling answered_ again.
  if (!suspended_.load())
    AcknowledgeSuspend();
  // The wait ends on Wake or on a posted message, such as the resume that clears the request.
  WaitForWork(talk_base::kForever);
  return true;
}

bool VSStageLifecycle::WaitSuspended(int boundMs, const std::function<bool()>& settled) {
  const uint32_t start = PMGetTicks();
  while (!suspended_.load() && state_.load() == PMCOMPONENT_STATE_RUNNING && workerLive_.load() &&
         !(settled && settled())) {
    // The suspend wake-up is run again after each step that ended without an answer.
    if (!WaitStep(suspendWake_, boundMs, start))
      return false;
  }
  return true;
}

bool VSStageLifecycle::WaitResumed(int boundMs) {
  const uint32_t start = PMGetTicks();
  while (suspended_.load() && state_.load() == PMCOMPONENT_STATE_RUNNING && workerLive_.load()) {
    // There is no wake-up function here: only the worker's wait is woken, and the worker's message
    // drives the resume.
    if (!WaitStep(nullptr, boundMs, start))
      return false;
  }
  return true;
}
