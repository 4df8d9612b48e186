/*
 * Builds raw channel request bytes and provides the fakes a channel test needs: a stream that is
 * not socket-backed, an acceptor that records its calls, a listening creator it owns, and a plain
 * socket peer. A typical test starts a ListeningCreator, registers a RecordingAcceptor for a
 * token, sends Request bytes through a RawPeer, and reads the 10 response bytes whose result
 * ResponseResult extracts.
 */
#include "tests/support/lan/ChannelTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace channeltest {

Bytes Request(uint32_t token,
              uint32_t type,
              uint32_t reason,
              uint16_t packet_type,
              uint16_t length,
              uint8_t major,
              uint8_t minor) {
  Bytes b = {static_cast<unsigned char>(packet_type >> 8),
             static_cast<unsigned char>(packet_type),
             major,
             minor,
             static_cast<unsigned char>(length >> 8),
             static_cast<unsigned char>(length)};
  // The six header bytes are big-endian; each 32-bit field is written low byte first, so token
  // 0x01020304 becomes 04 03 02 01. That gives 18 bytes in total, and the default length 12
  // matches the three fields.
  for (uint32_t v : {token, type, reason}) {
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  return b;
}

FakeStream::~FakeStream() {
  // The shared counter lets a test check that the stream was deleted; with no counter, nothing is
  // counted.
  if (deleted_)
    ++*deleted_;
}

bool FakeStream::HoldOn() {
  held = true;
  return true;
}

RecordingAcceptor::RecordingAcceptor(PMLanChannelCreator* creator, int token, bool accept)
    : creator_(creator), token_(token), accept_(accept), after_(false, false) {
  // The destructor withdraws the acceptor only if this registration succeeded.
  registered_ = creator_->RegisterAcceptor(token_, this);
}

RecordingAcceptor::~RecordingAcceptor() {
  if (registered_)
    creator_->UnregisterAcceptor(token_);
}

bool RecordingAcceptor::BeforeChannelAccept(PMAsyncSocket* socket,
                                            PMChannelCreateInfo* info,
                                            int reason) {
  Record("before", socket, info, reason);
  // The call is recorded before the decision, so a refused channel still shows up in calls().
  return accept_;
}

void RecordingAcceptor::AfterChannelAccepted(PMAsyncSocket* socket,
                                             PMChannelCreateInfo* info,
                                             int reason) {
  Record("after", socket, info, reason);
  {
    talk_base::CritScope cs(&crit_);
    // The acceptor takes ownership of the socket, which is deleted with the acceptor.
    sockets_.emplace_back(socket);
  }
  // The event is set only after the call and the socket are stored, so a woken WaitAfter finds
  // both.
  after_.Set();
}

std::vector<RecordingAcceptor::Call> RecordingAcceptor::calls() {
  talk_base::CritScope cs(&crit_);
  return calls_;
}

bool RecordingAcceptor::WaitAfter(int ms) {
  return after_.Wait(ms);
}

PMAsyncSocket* RecordingAcceptor::socket(size_t n) {
  talk_base::CritScope cs(&crit_);
  return n < sockets_.size() ? sockets_[n].get() : NULL;
}

void RecordingAcceptor::Record(const char* what,
                               PMAsyncSocket* socket,
                               PMChannelCreateInfo* info,
                               int reason) {
  talk_base::CritScope cs(&crit_);
  // *info is copied, so the record does not depend on the creator's object.
  calls_.push_back(Call{what, *info, reason, socket});
}

ListeningCreator::ListeningCreator() : creator_(new PMLanChannelCreator) {
  // Port 0 lets the system choose the port; ok_ is false if Init or Start fails.
  ok_ = creator_->Init(talk_base::SocketAddress("127.0.0.1", 0)) && creator_->Start();
}

ListeningCreator::~ListeningCreator() {
  Release();
}

void ListeningCreator::Release() {
  if (!creator_)
    return;
  if (PMLanChannelCreator::GetChannelCreator() == creator_)
    PMLanChannelCreator::ReleaseDefaultChannelCreator();
  else
    delete creator_;
  // Clearing the pointer makes a later Release, including the destructor's, do nothing.
  creator_ = NULL;
}

talk_base::SocketAddress ListeningCreator::address() {
  return creator_->GetListenAddress();
}

int ListeningCreator::port() {
  return address().port();
}

Bytes ReceiveFrom(int fd, size_t len, int ms) {
  Bytes out;
  // Each poll waits up to |ms|, so the total wait can exceed |ms| when bytes arrive in pieces.
  while (out.size() < len) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
      break;
    unsigned char buf[4096];
    // The read is capped at what is still missing, so bytes beyond |len| stay in the socket.
    ssize_t n = recv(fd, buf, std::min(sizeof(buf), len - out.size()), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      continue;
    // A return of 0 means the peer closed; the bytes collected so far are returned.
    if (n <= 0)
      break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

RawPeer::RawPeer(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the descriptor stays open and is closed later by Close.
  connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
}

RawPeer::~RawPeer() {
  Close();
}

bool RawPeer::Send(const Bytes& b) {
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a partial send counts as failure.
  return send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

void RawPeer::EndWriting() {
  // Only the writing half is shut, so the peer sees end of stream while this side can still read
  // its answer.
  shutdown(fd_, SHUT_WR);
}

Bytes RawPeer::Receive(size_t len, int ms) {
  return ReceiveFrom(fd_, len, ms);
}

bool RawPeer::Ended(int ms) {
  pollfd p = {fd_, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0)
    return false;
  char c;
  // A read of 0 or an error means the peer ended the connection; a data byte gives false and is
  // consumed.
  return recv(fd_, &c, 1, 0) <= 0;
}

void RawPeer::Close() {
  if (fd_ >= 0)
    close(fd_);
  // Setting fd_ to -1 makes a second Close, such as the destructor's, do nothing.
  fd_ = -1;
}

int ResponseResult(const Bytes& b) {
  // The result is the big-endian pair of bytes 6 and 7, so bytes 00 01 give 1.
  return b.size() == 10 ? (b[6] << 8 | b[7]) : -1;
}

}  // namespace channeltest
