// A call that keeps its place behind what is already posted to a thread, and whose caller waits
// for it without ever waiting for ever.
//
// talk_base::Thread::Send runs ahead of the messages already posted, which breaks a report that
// must follow queued work (a session's end report behind a logout posted before it); a plain Post
// followed by an unbounded wait hangs when the message is never run. Here the message's data
// carries the caller's release: the caller is released when the data is deleted (by the handler
// once it has applied the message, or by the queue when the message is dropped unrun: a post to a
// quitting queue, a Clear, the queue's end) or when the target thread quits, whichever is first.
#ifndef COMMON_PMQUEUEDCALL_H_
#define COMMON_PMQUEUEDCALL_H_

#include <cstdint>
#include <memory>

#include "base/event.h"
#include "base/messagehandler.h"
#include "base/messagequeue.h"
#include "base/thread.h"

// The data of a queued call; derive to carry arguments. The handler deletes it once it has applied
// the message, which releases the caller.
class PMQueuedCallData : public talk_base::MessageData {
 public:
  PMQueuedCallData();
  // Any thread (the handler's, or the queue's when the message is dropped). Releases the caller.
  ~PMQueuedCallData() override;

 private:
  friend bool PMPostAndWait(talk_base::Thread* thread,
                            talk_base::MessageHandler* handler,
                            uint32_t id,
                            PMQueuedCallData* data);
  // Shared with the caller, which may have stopped waiting (its thread quit) before the handler
  // runs.
  std::shared_ptr<talk_base::Event> released_;
};

// Any thread. Posts |data| (owned by the message from here on) to |handler| on |thread| as
// message |id| and blocks until the data is deleted or |thread| quits; on |thread| itself it runs
// the handler at once. Looks whether the thread quits every kQuitCheckMs while it waits, since a
// message a quitting thread never runs stays queued until the thread object goes. True when the
// data was deleted (the handler applied it, or the message was dropped), false when the wait ended
// because the thread quits. |thread| must outlive the call, as for Post.
bool PMPostAndWait(talk_base::Thread* thread,
                   talk_base::MessageHandler* handler,
                   uint32_t id,
                   PMQueuedCallData* data);

const int kPMQueuedCallQuitCheckMs = 50;

#endif  // COMMON_PMQUEUEDCALL_H_
