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
  int error = 0;
  talk_base::StreamResult result = stream->Connect(address, &error, seconds, microseconds);
  // The stream reports a connect under way as started; it is handed out only once connected,
  // within the same bound.
  if (result == talk_base::SR_SUCCESS && socket->GetState() == talk_base::Socket::CS_CONNECTING &&
      socket->Wait(talk_base::DE_CONNECT | talk_base::DE_WRITE, seconds, microseconds) != 0)
    result = talk_base::SR_ERROR;
  if (result == talk_base::SR_SUCCESS)
    return stream;
  delete stream;
  return NULL;
}
