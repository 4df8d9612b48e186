// The socket server of a thread that has no sockets: it only sleeps and wakes.

#ifndef BASE_NULLSOCKETSERVER_H_
#define BASE_NULLSOCKETSERVER_H_

#include "base/event.h"
#include "base/socketserver.h"

namespace talk_base {

class NullSocketServer : public SocketServer {
 public:
  NullSocketServer();
  ~NullSocketServer() override;

  // Called by the waiting thread; blocks until WakeUp() or `cms` ms (-1: no
  // limit). `process_io` is ignored: there is no I/O. Always true.
  bool Wait(int cms, bool process_io) override;
  // Any thread; never blocks.
  void WakeUp() override;

 private:
  Event event_;  // auto-reset: one WakeUp ends one Wait
  DISALLOW_COPY_AND_ASSIGN(NullSocketServer);
};

}  // namespace talk_base

#endif  // BASE_NULLSOCKETSERVER_H_
