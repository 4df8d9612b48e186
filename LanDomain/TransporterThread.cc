#include "LanDomain/TransporterThread.h"

#include "base/logging.h"
#include "common/PMScheduler.h"

namespace {

const int kStartPauseMs = 100;
// The longest the loop waits before it looks at the schedules again (a schedule added meanwhile
// only wakes the thread; its due time is read here).
const int kLoopSliceMs = 100;

}  // namespace

TransporterThread::TransporterThread(talk_base::SocketServer* ss)
    : talk_base::Thread(ss), scheduler_(NULL), quit_(true, false) {}

TransporterThread::~TransporterThread() {
  Stop();
}

void TransporterThread::Quit() {
  quit_.Set();
  talk_base::Thread::Quit();
}

void TransporterThread::Run() {
  quit_.Wait(kStartPauseMs);
  for (;;) {
    int wait = scheduler_ ? scheduler_->DispatchEvents() : -1;
    if (wait < 0 || wait > kLoopSliceMs)
      wait = kLoopSliceMs;
    if (!ProcessMessages(wait))
      break;
  }
  LOG(LS_INFO) << "Transporter thread exit run loop";
}
