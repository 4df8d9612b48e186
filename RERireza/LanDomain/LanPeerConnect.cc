/*
 * Makes a non-blocking TCP stream to a LAN peer and connects it, waiting for the connect to finish
 * within one time bound. ConnectLanPeer builds the stream, and ConnectLanStream does the connect
 * and the wait.
 */
#include "RERireza/LanDomain/LanPeerConnect.h"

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
  socket->SetOption(talk_base::Socket::OPT_NODELAY, 1);
  if (ConnectLanStream(stream, address, seconds, microseconds))
    return stream;
  // The stream is deleted only when the connect or its wait failed, so the caller never holds a
  // stream that is not connected.
  delete stream;
  return NULL;
}

bool ConnectLanStream(PMLanStream* stream,
                      const talk_base::SocketAddress& address,
                      int seconds,
                      int microseconds) {
  int error = 0;
  if (stream->Connect(address, &error, seconds, microseconds) != talk_base::SR_SUCCESS)
    return false;
  PMSocket* socket = stream->GetSocket();
  // A socket no longer connecting passes at once. A connect still under way passes only when Wait
  // returns 0 for connect or write readiness within the bound.
  return socket->GetState() != talk_base::Socket::CS_CONNECTING ||
         socket->Wait(talk_base::DE_CONNECT | talk_base::DE_WRITE, seconds, microseconds) == 0;
}
