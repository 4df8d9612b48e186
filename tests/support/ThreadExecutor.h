// An operation executor on one thread, standing in for the player core's main-thread executor.
#ifndef TESTS_SUPPORT_THREADEXECUTOR_H_
#define TESTS_SUPPORT_THREADEXECUTOR_H_

#include <memory>

#include "base/event.h"
#include "base/messagehandler.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "common/PMOperationManager.h"

namespace pmtest {

// Posts the operation, the flag and an event to its thread as a MessageArg3; there the operation
// runs and is deleted, and the event is set for a synchronous request, for which the caller waits
// without a time-out. |thread| is not owned.
class ThreadExecutor : public PMOperationExecutor, public talk_base::MessageHandler {
 public:
  typedef MessageArg3<PMOperation*, bool, talk_base::Event*> Request;

  explicit ThreadExecutor(talk_base::Thread* thread) : thread_(thread) {}

  void ExecOperation(PMOperation* operation, bool synchronous) override {
    if (!synchronous) {
      thread_->Post(this, 0, new Request(operation, false, nullptr));
      return;
    }
    talk_base::Event done(false, false);
    thread_->Post(this, 0, new Request(operation, true, &done));
    done.Wait(-1);
  }

  bool IsExecutorThread() override { return thread_->IsCurrent(); }

  void OnMessage(talk_base::Message* msg) override {
    std::unique_ptr<Request> request(static_cast<Request*>(msg->pdata));
    request->arg1->ExecOperation();
    delete request->arg1;
    if (request->arg2)
      request->arg3->Set();
  }

 private:
  talk_base::Thread* thread_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_THREADEXECUTOR_H_
