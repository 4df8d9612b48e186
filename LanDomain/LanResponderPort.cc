/*
 * Opens and closes the UDP socket a discovery responder listens on. Opening creates the socket on
 * the given manager, allows address reuse and binds; closing shuts it down and deletes it.
 */
#include "LanDomain/LanResponderPort.h"

#include <sys/socket.h>

#include "base/logging.h"
#include "common/PMSocket.h"
#include "common/PMSocketManager.h"

PMSocket* PMLanOpenResponderPort(PMSocketManager* manager,
                                 const talk_base::SocketAddress& address,
                                 const char* signature) {
  PMSocket* socket = manager->CreateAsyncSocket(SOCK_DGRAM);
  if (!socket) {
    LOG(LS_INFO) << signature << ": "
                 << "Failed to create a lan advertising socket";
    return NULL;
  }
  // Reuse must be set before Bind to have any effect on it.
  socket->SetOption(talk_base::Socket::OPT_REUSEADDR, 1);
  if (socket->Bind(address) != 0) {
    LOG(LS_INFO) << signature << ": "
                 << "Failed to bind a lan advertising port!!!";
    delete socket;
    return NULL;
  }
  return socket;
}

void PMLanCloseResponderPort(PMSocket* socket, const char* text) {
  if (!socket)
    return;
  LOG(LS_INFO) << text;
  socket->Shutdown(SHUT_RDWR);
  delete socket;
}
