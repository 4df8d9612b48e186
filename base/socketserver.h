// What a message queue waits in between messages.

#ifndef BASE_SOCKETSERVER_H_
#define BASE_SOCKETSERVER_H_

#include <cstddef>

#include "base/socketfactory.h"

namespace talk_base {

class MessageQueue;

// Waiting time meaning "no limit".
const int kForever = -1;

// A thread's waiting place: the queue owning the thread calls Wait when it has
// nothing due, and any thread calls WakeUp to end that wait early (a Post, a
// Send, a Quit). A WakeUp that comes while no one waits ends the next Wait at
// once, so a wake-up is never lost.
//
// A socket server is also the factory of the sockets it serves. A server
// without sockets (NullSocketServer) makes none: the defaults return NULL.
class SocketServer : public SocketFactory {
 public:
  ~SocketServer() override {}

  // Any thread. The default makes no socket (NULL).
  Socket* CreateSocket(int /*type*/) override { return NULL; }
  AsyncSocket* CreateAsyncSocket(int /*type*/) override { return NULL; }

  // Told which queue waits in this server. The default ignores it.
  virtual void SetMessageQueue(MessageQueue* /*queue*/) {}

  // Called by the thread that runs the queue. Blocks up to `cms` ms (-1: until
  // woken), serving its I/O meanwhile when `process_io`. Returns false on a
  // failure of the wait itself.
  virtual bool Wait(int cms, bool process_io) = 0;

  // Any thread; never blocks. Ends the current or the next Wait.
  virtual void WakeUp() = 0;
};

}  // namespace talk_base

#endif  // BASE_SOCKETSERVER_H_
