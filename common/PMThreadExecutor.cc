/*
 * Runs operations on one message-dispatching thread. ExecOperation posts a Request there. When the
 * call is synchronous, it waits on a stack event that OnMessage sets after running and deleting
 * the operation.
 */
#include "common/PMThreadExecutor.h"

#include <memory>

void PMThreadExecutor::ExecOperation(PMOperation* operation, bool synchronous) {
  if (!synchronous) {
    thread_->Post(this, 0, new Request(operation, false, nullptr));
    return;
  }
  talk_base::Event done(false, false);
  thread_->Post(this, 0, new Request(operation, true, &done));
  done.Wait(-1);
}

bool PMThreadExecutor::IsExecutorThread() {
  return thread_->IsCurrent();
}

void PMThreadExecutor::OnMessage(talk_base::Message* msg) {
  std::unique_ptr<Request> request(static_cast<Request*>(msg->pdata));
  msg->pdata = nullptr;
  request->arg1->ExecOperation();
  delete request->arg1;
  if (request->arg2)
    request->arg3->Set();
}
