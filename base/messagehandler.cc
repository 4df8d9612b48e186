/*
 * Handler destruction purges its pending messages from every queue.
 */
#include "base/messagehandler.h"

#include "base/messagequeue.h"

namespace talk_base {

MessageHandler::~MessageHandler() {
  MessageQueueManager::Clear(this);
}

}  // namespace talk_base
