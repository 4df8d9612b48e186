/*
 * Runs the handler at once on the target thread; otherwise posts and polls the release event,
 * checking each interval whether the thread quits.
 */
#include "common/PMQueuedCall.h"

PMQueuedCallData::PMQueuedCallData() : released_(std::make_shared<talk_base::Event>(true, false)) {}

PMQueuedCallData::~PMQueuedCallData() {
  released_->Set();
}

bool PMPostAndWait(talk_base::Thread* thread,
                   talk_base::MessageHandler* handler,
                   uint32_t id,
                   PMQueuedCallData* data) {
  // Copied before posting, since the data may be deleted as soon as it is posted; this copy keeps
  // the event alive after that.
  std::shared_ptr<talk_base::Event> released = data->released_;
  if (thread->IsCurrent()) {
    talk_base::Message msg;
    msg.phandler = handler;
    msg.message_id = id;
    msg.pdata = data;
    handler->OnMessage(&msg);
    return true;
  }
  thread->Post(handler, id, data);
  while (!released->Wait(kPMQueuedCallQuitCheckMs)) {
    if (thread->IsQuitting())
      return released->Wait(0);
  }
  return true;
}
