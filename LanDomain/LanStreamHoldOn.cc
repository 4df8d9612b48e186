/*
 * Holds LAN streams through a helper thread. HoldOnTarget calls HoldOn on each stream, records its
 * socket, posts message 0 and waits on started_. The helper's OnMessage then blocks in target_'s
 * HoldOnSockets until StopHoldOn or a failure ends it. StopHoldOn repeats the target's stop
 * request until released_ is set, then continues the streams. sockets_, streams_ and count_ pass
 * between the owning thread and the helper thread, ordered by started_ and released_.
 */
#include "LanDomain/LanStreamHoldOn.h"

#include "base/logging.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"

namespace {

enum { MSG_HOLD_ON = 0 };
const int kKind_HoldOnEnded = 1;
// How often StopHoldOn tells the helper thread again: a hold told to stop just before it
// began watching would not hear it.
const int kStopRepeatMs = 100;

}  // namespace

LanStreamHoldOn::LanStreamHoldOn(PMSocketManager* target)
    : target_(target),
      own_manager_(new PMSocketManager),
      running_(false),
      holding_(false),
      started_(false, false),
      released_(true, true),
      sockets_(),
      streams_(),
      count_(0) {
  // The helper thread's message loop runs on its own manager. The held sockets are served only
  // through target_'s HoldOnSockets inside OnMessage.
  set_socketserver(own_manager_.get());
  SetName("LanStreamHoldOn", this);
}

LanStreamHoldOn::~LanStreamHoldOn() {
  Stop();
  // Called directly so the thread is joined even when running_ was already false and Stop returned
  // early.
  talk_base::Thread::Stop();
  ReleaseHeld();
  Clear(this);
  set_socketserver(NULL);
}

bool LanStreamHoldOn::Start() {
  if (running_)
    return true;
  running_ = true;
  if (!talk_base::Thread::Start()) {
    running_ = false;
    LOG(LS_ERROR) << "LanStreamHoldOn - thread did not start";
    return false;
  }
  return true;
}

void LanStreamHoldOn::Stop() {
  if (!running_)
    return;
  running_ = false;
  StopHoldOn();
  started_.Set();  // a HoldOnTarget still waiting returns
  talk_base::Thread::Stop();
}

void LanStreamHoldOn::Run() {
  while (running_ && ProcessMessages(talk_base::kForever)) {
  }
}

bool LanStreamHoldOn::HoldOnTarget(PMLanStream** streams, int count) {
  if (count < 0 || count > kLanStreamHoldOnMax)
    return false;
  for (int i = 0; i < count; ++i) {
    LOG(LS_INFO) << "test " << i << "/" << count << " hold on:" << streams[i];
    streams[i]->HoldOn();
    sockets_[i] = streams[i]->GetSocket();
    streams_[i] = streams[i];
  }
  count_ = count;
  released_.Reset();
  holding_ = true;
  Post(this, MSG_HOLD_ON);
  started_.Wait(talk_base::kForever);
  return true;
}

void LanStreamHoldOn::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != MSG_HOLD_ON)
    return;
  // Set before the blocking watch, so HoldOnTarget returns while the hold is still in progress.
  started_.Set();
  const int result = target_->HoldOnSockets(sockets_, count_);
  if (result < 0)
    ReleaseHeld();  // a failed watch leaves nothing held
  holding_ = false;
  released_.Set();
  SignalHoldOnStatus(kKind_HoldOnEnded, result);
}

void LanStreamHoldOn::StopHoldOn() {
  if (!holding_)
    return;
  do {
    target_->StopHoldOn();
  } while (!released_.Wait(kStopRepeatMs));
  LOG(LS_INFO) << "StopHoldOn - WakeUp SocketManager";
  ReleaseHeld();
}

void LanStreamHoldOn::ReleaseHeld() {
  for (int i = 0; i < count_; ++i)
    streams_[i]->Continue();
  count_ = 0;
}
