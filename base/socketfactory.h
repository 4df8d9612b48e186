// Makes sockets.

#ifndef BASE_SOCKETFACTORY_H_
#define BASE_SOCKETFACTORY_H_

#include "base/asyncsocket.h"
#include "base/socket.h"

namespace talk_base {

class SocketFactory {
 public:
  virtual ~SocketFactory() {}
  // `type` is SOCK_STREAM (1) or SOCK_DGRAM (2). A new socket the caller
  // owns, or NULL when none can be made.
  virtual Socket* CreateSocket(int type) = 0;
  virtual AsyncSocket* CreateAsyncSocket(int type) = 0;
};

}  // namespace talk_base

#endif  // BASE_SOCKETFACTORY_H_
