#include "base/signalthread.h"

namespace talk_base {

SignalThread::SignalThread()
    : state_(kInit),
      refcount_(1),
      main_(Thread::Current()),
      main_serial_(main_ ? main_->serial() : 0),
      worker_(this) {}

SignalThread::~SignalThread() {}

void SignalThread::Start() {
  EnterExit ee(this);
  if (state_ == kInit || state_ == kComplete) {
    state_ = kRunning;
    OnWorkStart();
    worker_.Start();
  }
}

void SignalThread::Destroy(bool wait) {
  EnterExit ee(this);
  if (state_ == kInit || state_ == kComplete) {
    refcount_--;
  } else if (state_ == kRunning || state_ == kReleasing) {
    state_ = kStopping;
    // Quit first: when OnWorkStop wakes the work, ContinueWork() must
    // already answer false.
    worker_.Quit();
    OnWorkStop();
    if (wait) {
      // The worker takes cs_ on its way out of Run.
      cs_.Leave();
      worker_.Stop();
      cs_.Enter();
      refcount_--;
    }
    // Without waiting, the work-done message drops the last reference.
  }
}

void SignalThread::Release() {
  EnterExit ee(this);
  if (state_ == kComplete) {
    refcount_--;
  } else if (state_ == kRunning) {
    state_ = kReleasing;
  }
  // kInit: never started, so no work-done will come; the owner keeps its
  // reference and must Destroy. kReleasing, kStopping: already given up.
}

bool SignalThread::ContinueWork() {
  EnterExit ee(this);
  return worker_.ProcessMessages(0);
}

void SignalThread::OnMessage(Message* msg) {
  EnterExit ee(this);
  if (msg->message_id != ST_MSG_WORKER_DONE)
    return;
  OnWorkDone();
  bool do_delete = false;
  if (state_ == kRunning)
    state_ = kComplete;
  else
    do_delete = true;
  if (state_ != kStopping) {
    // The worker has posted this as its last act; once joined, the listeners
    // may restart or release the object.
    worker_.Stop();
    SignalWorkDone(this);
  }
  if (do_delete)
    refcount_--;
}

void SignalThread::Run() {
  DoWork();
  EnterExit ee(this);
  if (main_)
    MessageQueueManager::PostIfAlive(main_, main_serial_, this, ST_MSG_WORKER_DONE);
}

}  // namespace talk_base
