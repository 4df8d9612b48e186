/*
 * A thread serving its own socket manager answers requests on its responder socket. Init connects
 * the socket's read event. OnReadEvent keeps a datagram only while processing is on and the
 * datagram is long enough. OnAnnounce then checks its prefix and broadcasts a reply built from the
 * board.
 */
#include "PMVideoStream/VideoStreamProducer/PMLanBCAnnouncer2.h"

#include <cstring>
#include <new>

#include "LanDomain/LanResponderPort.h"
#include "LanDomain/PMLanDomainUtils.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "base/logging.h"
#include "common/PMSocket.h"
#include "common/PMSocketManager.h"

namespace {

const char kThreadName[] = "PMLanBCAnnouncer2";
const char kInitSignature[] = "bool PMLanBCAnnouncer2::Init()";
const char kOnAnnounceSignature[] =
    "void PMLanBCAnnouncer2::OnAnnounce(talk_base::AsyncSocket*, unsigned char*, const "
    "talk_base::SocketAddress&)";
const char kRequest[] = "RD814";
const size_t kRequestSize = 5;

// Written byte by byte, so the value is little-endian at any offset on any host; 1920 (0x780)
// gives 80 07 00 00.
void PutLE32(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
  at[2] = static_cast<unsigned char>(value >> 16);
  at[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace

PMLanBCAnnouncer2::PMLanBCAnnouncer2(int port)
    : manager_(new PMSocketManager),
      local_address_(static_cast<uint32>(0), port),
      socket_(NULL),
      process_(false),
      board_(NULL) {
  // The thread's loop then dispatches this manager's socket events, so read events run on the
  // announcer thread.
  set_socketserver(manager_.get());
  SetName(kThreadName, this);
}

PMLanBCAnnouncer2::~PMLanBCAnnouncer2() {
  // The thread is stopped first so it no longer touches the socket being closed.
  Stop();
  PMLanCloseResponderPort(socket_, "test shutdown socket!");
  socket_ = NULL;
  // Cleared so that the thread base, destroyed after manager_, does not hold a freed manager.
  set_socketserver(NULL);
}

bool PMLanBCAnnouncer2::Init() {
  socket_ = PMLanOpenResponderPort(manager_.get(), local_address_, kInitSignature);
  if (!socket_)
    return false;
  socket_->SignalReadEvent.connect(this, &PMLanBCAnnouncer2::OnReadEvent);
  return true;
}

void PMLanBCAnnouncer2::SetProcessEvent(bool flag) {
  process_ = flag;
}

void PMLanBCAnnouncer2::SetVSBulletinBoard(VSBulletinBoard* board) {
  board_ = board;
}

void PMLanBCAnnouncer2::Stop() {
  talk_base::Thread::Stop();
  process_ = false;
}

void PMLanBCAnnouncer2::OnReadEvent(talk_base::AsyncSocket* socket) {
  // One datagram fits; the buffer is taken from the heap so that a failed allocation costs
  // only this datagram, which is then read and dropped.
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kPMLanBCReplySize]);
  unsigned char drop[kRequestSize];
  talk_base::SocketAddress sender;
  const int received = buffer ? socket->RecvFrom(buffer.get(), kPMLanBCReplySize, &sender)
                              : socket->RecvFrom(drop, sizeof(drop), &sender);
  if (!buffer || !process_ || received < static_cast<int>(kRequestSize))
    return;
  // Replies use the fixed reply port, whatever the request's source port.
  OnAnnounce(socket, buffer.get(), talk_base::SocketAddress(sender.ip(), kPMLanBCReplyPort));
}

void PMLanBCAnnouncer2::OnAnnounce(talk_base::AsyncSocket* /*socket*/,
                                   unsigned char* data,
                                   const talk_base::SocketAddress& reply_address) {
  // Only the first five bytes are compared; the rest of the datagram is ignored.
  if (std::memcmp(data, kRequest, kRequestSize) != 0)
    return;
  unsigned char reply[kPMLanBCReplySize];
  BuildReply(board_, reply);
  if (PMLanDomainUtils::BroadcastOnce(reply, sizeof(reply), reply_address, NULL) < 0) {
    LOG(LS_INFO) << kOnAnnounceSignature << ": "
                 << "Lan BC Announcer - Sending Announce error";
  }
}

void PMLanBCAnnouncer2::BuildReply(const VSBulletinBoard* board, unsigned char* reply) {
  // Zeroing the whole buffer first leaves the tail zero, and the values too when there is no
  // board.
  std::memset(reply, 0, kPMLanBCReplySize);
  std::memset(reply, 'Y', 3);
  if (!board)
    return;
  PutLE32(reply + 3, board->m_VideoWidth);
  PutLE32(reply + 7, board->m_VideoHeight);
  PutLE32(reply + 11, board->m_AudioConfig.bitsPerSample);
  PutLE32(reply + 15, board->m_AudioConfig.channels);
  PutLE32(reply + 19, board->m_AudioConfig.sampleRate);
}
