/*
 * Opens a TCP stream to a LAN peer on the default socket manager. The stream is returned only when
 * the connect succeeds within the given time; otherwise it is deleted.
 */
#include "LanDomain/LanPeerConnect.h"

#include <sys/socket.h>

#include "base/logging.h"
#include "common/PMLanStream.h"
#include "common/PMSocket.h"
#include "common/PMSocketManager.h"

PMLanStream* ConnectLanPeer(const talk_base::SocketAddress& address,
                            int seconds,
                            int microseconds) {
  PMSocket* socket = PMSocketManager::defaultSocketManager()->CreateAsyncSocket(SOCK_STREAM);
  if (!socket) {
    LOG_F(LS_ERROR) << "Create async socket error";
    return NULL;
  }
  PMLanStream* stream = new PMLanStream(socket);
  // No-delay is set before connecting, so the first small writes go out without waiting to be
  // batched.
  socket->SetOption(talk_base::Socket::OPT_NODELAY, 1);
  if (stream->Connect(address, NULL, seconds, microseconds) == talk_base::SR_SUCCESS)
    return stream;
  delete stream;
  return NULL;
}
