// The receiver of queued messages.

#ifndef BASE_MESSAGEHANDLER_H_
#define BASE_MESSAGEHANDLER_H_

#include "base/basictypes.h"

namespace talk_base {

struct Message;

class MessageHandler {
 public:
  // Removes every message still pending for this handler from every live
  // message queue (deleting their data), so a destroyed handler is never
  // called. Blocks briefly on the queues' locks. Destroy a handler on the
  // thread that dispatches its messages: a message already taken out of a
  // queue on another thread cannot be recalled.
  virtual ~MessageHandler();

  // Called on the thread of the queue the message was posted to (or, for a
  // Send, on the target thread). The handler owns msg->pdata and must delete
  // it; `msg` itself belongs to the caller.
  virtual void OnMessage(Message* msg) = 0;

 protected:
  MessageHandler() {}

 private:
  DISALLOW_COPY_AND_ASSIGN(MessageHandler);
};

}  // namespace talk_base

#endif  // BASE_MESSAGEHANDLER_H_
