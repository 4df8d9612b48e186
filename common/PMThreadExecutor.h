// An operation executor for one thread: what an application's main-thread executor
// ("GUIThreadExecutor") does, for a thread that dispatches its messages.
#ifndef COMMON_PMTHREADEXECUTOR_H_
#define COMMON_PMTHREADEXECUTOR_H_

#include "base/event.h"
#include "base/messagehandler.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "common/PMOperation.h"

// Posts the operation, the flag and an event to its thread as a MessageArg3; there the operation
// runs and is deleted, and the event is set for a synchronous request.
class PMThreadExecutor : public PMOperationExecutor, public talk_base::MessageHandler {
 public:
  typedef MessageArg3<PMOperation*, bool, talk_base::Event*> Request;

  // |thread| is not owned and outlives the executor's registrations.
  explicit PMThreadExecutor(talk_base::Thread* thread) : thread_(thread) {}

  // Any thread but the executor's own when |synchronous|. Takes |operation|. A synchronous
  // request blocks, without a time-out, until the operation has run on the thread.
  void ExecOperation(PMOperation* operation, bool synchronous) override;
  bool IsExecutorThread() override;
  // The thread's: runs and deletes one request's operation.
  void OnMessage(talk_base::Message* msg) override;

 private:
  talk_base::Thread* thread_;
};

#endif  // COMMON_PMTHREADEXECUTOR_H_
