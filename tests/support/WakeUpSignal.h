// A socket server that tells every WakeUp: a message queue wakes its socket server when a message
// is posted or a Send is queued to it, so a test that gives a thread this server knows when
// another thread's call has reached that thread's queue.
#ifndef TESTS_SUPPORT_WAKEUPSIGNAL_H_
#define TESTS_SUPPORT_WAKEUPSIGNAL_H_

#include "base/event.h"
#include "base/nullsocketserver.h"
#include "base/socketserver.h"

namespace pmtest {

class WakeUpSignal : public talk_base::SocketServer {
 public:
  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;
  // Auto-reset: set by each WakeUp.
  talk_base::Event woken{false, false};

 private:
  talk_base::NullSocketServer inner_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_WAKEUPSIGNAL_H_
