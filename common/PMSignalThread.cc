#include "common/PMSignalThread.h"

#include "base/logging.h"

PMSignalThread::PMSignalThread()
    : main_(talk_base::Thread::Current()),
      main_serial_(main_ ? main_->serial() : 0),
      worker_(this),
      state_(kInit),
      refcount_(1),
      destroy_waiting_(false),
      notices_pending_(0) {
  worker_.SetName("PMSignalThread", this);
}

PMSignalThread::~PMSignalThread() {
  // After a Destroy without wait the worker may still be leaving its run when
  // the done notice frees the object; let it finish before the lock goes.
  worker_.Stop();
}

bool PMSignalThread::SetName(const std::string& name, const void* obj) {
  EnterExit ee(this);
  return worker_.SetName(name, obj);
}

bool PMSignalThread::SetPriority(talk_base::ThreadPriority priority) {
  EnterExit ee(this);
  return worker_.SetPriority(priority);
}

void PMSignalThread::Start() {
  EnterExit ee(this);
  if (state_ != kInit && state_ != kComplete)
    return;
  state_ = kRunning;
  OnWorkStart();
  // A completed run left the worker's queue quit; the new run needs it open.
  worker_.Restart();
  if (!worker_.Start())
    LOG(LS_ERROR) << "PMSignalThread: worker thread \"" << worker_.name() << "\" did not start";
}

void PMSignalThread::Destroy(bool wait) {
  EnterExit ee(this);
  switch (state_) {
    case kInit:
    case kComplete:
      --refcount_;
      break;
    case kRunning:
    case kReleasing:
      state_ = kStopping;
      worker_.Quit();
      // After the quit, so that a worker woken by the hook sees it.
      OnWorkStop();
      if (wait) {
        // The notice would only be discarded with the object.
        destroy_waiting_ = true;
        // The worker's run tail needs the lock to finish.
        cs_.Leave();
        worker_.Join();
        cs_.Enter();
        if (notices_pending_ > 0 && main_ && talk_base::Thread::Current() != main_) {
          // A notice posted before this call may already be in the creator's
          // hands and cannot be recalled; it drops this reference instead.
        } else {
          --refcount_;
        }
      }
      break;
    default:  // stopping
      break;
  }
}

void PMSignalThread::Release() {
  EnterExit ee(this);
  if (state_ == kComplete)
    --refcount_;
  else if (state_ == kRunning)
    state_ = kReleasing;
}

bool PMSignalThread::ContinueWork() {
  EnterExit ee(this);
  return worker_.ProcessMessages(0);
}

talk_base::Thread* PMSignalThread::worker() {
  return &worker_;
}

void PMSignalThread::Run() {
  DoWork();
  EnterExit ee(this);
  if (!destroy_waiting_)
    PostDoneNotice();
}

void PMSignalThread::PostDoneNotice() {
  if (!main_)
    return;
  // The creator's Thread may be gone by now; post only to the live queue.
  if (talk_base::MessageQueueManager::PostIfAlive(main_, main_serial_, this, 0))
    ++notices_pending_;
}

void PMSignalThread::OnMainThreadDestroyed() {
  EnterExit ee(this);
  main_ = nullptr;
}

void PMSignalThread::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != 0) {
    delete msg->pdata;  // not ours; the handler owns the payload
    msg->pdata = nullptr;
    return;
  }
  EnterExit ee(this);
  if (notices_pending_ > 0)
    --notices_pending_;
  if (state_ == kStopping && destroy_waiting_) {
    // A Destroy with wait on another thread left its reference to this notice.
    --refcount_;
    return;
  }
  OnWorkDone();
  bool drop = false;
  if (state_ == kRunning)
    state_ = kComplete;
  else if (state_ == kReleasing || state_ == kStopping)
    drop = true;
  if (state_ != kStopping) {
    // Joined, so that Start can run the work again.
    worker_.Stop();
    SignalWorkFinished(this);
  }
  if (drop)
    --refcount_;
}
