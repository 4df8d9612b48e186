// A socket that reports readiness through signals instead of blocking.

#ifndef BASE_ASYNCSOCKET_H_
#define BASE_ASYNCSOCKET_H_

#include "base/sigslot.h"
#include "base/socket.h"

namespace talk_base {

// The signals are emitted on the thread that serves the socket's events (the
// select loop of its socket server); slots run there, synchronously.
class AsyncSocket : public Socket {
 public:
  AsyncSocket();
  ~AsyncSocket() override;

  // A new asynchronous socket the caller owns, or NULL.
  AsyncSocket* Accept(SocketAddress* paddr) override = 0;

  // Data (or the end of the stream) can be read; for a listening socket, a
  // connection waits to be accepted.
  sigslot::signal1<AsyncSocket*> SignalReadEvent;
  // Data can be written.
  sigslot::signal1<AsyncSocket*> SignalWriteEvent;
  // A non-blocking connect has finished.
  sigslot::signal1<AsyncSocket*> SignalConnectEvent;
  // The connection ended or a connect failed; (socket, error number).
  sigslot::signal2<AsyncSocket*, int> SignalCloseEvent;
};

}  // namespace talk_base

#endif  // BASE_ASYNCSOCKET_H_
