// Shared by the channel creator and stream hub tests: a listening channel creator on
// 127.0.0.1, an acceptor that records its calls, and a raw peer that speaks bytes written
// from the format's tables.
#ifndef TESTS_LANDOMAIN_CHANNELTESTSUPPORT_H_
#define TESTS_LANDOMAIN_CHANNELTESTSUPPORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LanDomain/PMLanChannelAcceptor.h"
#include "LanDomain/PMLanChannelCreator.h"
#include "base/criticalsection.h"
#include "base/event.h"
#include "base/socketaddress.h"
#include "common/PMSocket.h"
#include "common/PMStream.h"

namespace channeltest {

typedef std::vector<unsigned char> Bytes;

// Generous bound for anything a test waits for (qemu and the sanitizers are slow).
const int kWaitMs = 20000;

// The request of the format's table: header (big-endian) then token, type, reason
// (little-endian), with the given header fields.
inline Bytes Request(uint32_t token,
                     uint32_t type,
                     uint32_t reason,
                     uint16_t packet_type = 9,
                     uint16_t length = 12,
                     uint8_t major = 5,
                     uint8_t minor = 1) {
  Bytes b = {static_cast<unsigned char>(packet_type >> 8),
             static_cast<unsigned char>(packet_type),
             major,
             minor,
             static_cast<unsigned char>(length >> 8),
             static_cast<unsigned char>(length)};
  for (uint32_t v : {token, type, reason}) {
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  return b;
}

// A stream that is not socket-backed (as the transporter's per-type streams are not): reads
// block, writes succeed; it notes Close, HoldOn and its deletion.
class FakeStream : public PMStream {
 public:
  explicit FakeStream(std::atomic<int>* deleted = NULL) : deleted_(deleted) {}
  ~FakeStream() override {
    if (deleted_)
      ++*deleted_;
  }
  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  talk_base::StreamResult Read(void*, size_t, size_t*, int*) override {
    return talk_base::SR_BLOCK;
  }
  talk_base::StreamResult Write(const void*, size_t, size_t*, int*) override {
    return talk_base::SR_SUCCESS;
  }
  void Close() override { closed = true; }
  talk_base::StreamResult SyncRead(void*, size_t, size_t*, int*, int, int) override {
    return talk_base::SR_BLOCK;
  }
  talk_base::StreamResult SyncWrite(const void*, size_t, size_t*, int*, int, int) override {
    return talk_base::SR_SUCCESS;
  }
  talk_base::StreamResult SyncReadAll(void*, size_t, size_t*, int*, int, int, int) override {
    return talk_base::SR_BLOCK;
  }
  talk_base::StreamResult SyncWriteAll(const void*, size_t, size_t*, int*) override {
    return talk_base::SR_SUCCESS;
  }
  bool HoldOn() override {
    held = true;
    return true;
  }
  bool closed = false;
  bool held = false;

 private:
  std::atomic<int>* deleted_;
};

// Records the calls a channel creator makes; accepts when told to and keeps the sockets. It
// registers itself with |creator| under |token| and withdraws with its destruction; declare it
// after the creator, so that it goes first.
class RecordingAcceptor : public PMLanChannelAcceptor {
 public:
  struct Call {
    std::string what;  // "before" or "after"
    PMChannelCreateInfo info;
    int reason;
    PMAsyncSocket* socket;
  };

  RecordingAcceptor(PMLanChannelCreator* creator, int token, bool accept = true)
      : creator_(creator), token_(token), accept_(accept), after_(false, false) {
    registered_ = creator_->RegisterAcceptor(token_, this);
  }
  ~RecordingAcceptor() {
    if (registered_)
      creator_->UnregisterAcceptor(token_);
  }
  bool registered() const { return registered_; }

  bool BeforeChannelAccept(PMAsyncSocket* socket, PMChannelCreateInfo* info, int reason) override {
    Record("before", socket, info, reason);
    return accept_;
  }
  void AfterChannelAccepted(PMAsyncSocket* socket, PMChannelCreateInfo* info, int reason) override {
    Record("after", socket, info, reason);
    {
      talk_base::CritScope cs(&crit_);
      sockets_.emplace_back(socket);
    }
    after_.Set();
  }

  std::vector<Call> calls() {
    talk_base::CritScope cs(&crit_);
    return calls_;
  }
  bool WaitAfter(int ms = kWaitMs) { return after_.Wait(ms); }
  // The socket of the n-th accepted channel, still owned here.
  PMAsyncSocket* socket(size_t n) {
    talk_base::CritScope cs(&crit_);
    return n < sockets_.size() ? sockets_[n].get() : NULL;
  }

 private:
  void Record(const char* what, PMAsyncSocket* socket, PMChannelCreateInfo* info, int reason) {
    talk_base::CritScope cs(&crit_);
    calls_.push_back(Call{what, *info, reason, socket});
  }

  PMLanChannelCreator* const creator_;
  const int token_;
  const bool accept_;
  bool registered_;
  talk_base::CriticalSection crit_;
  std::vector<Call> calls_;
  std::vector<std::unique_ptr<PMAsyncSocket>> sockets_;
  talk_base::Event after_;
};

// A listening creator on 127.0.0.1 with a port of the system's choice, started, and made the
// process's default creator; released (stopped and deleted) with the object.
class ListeningCreator {
 public:
  ListeningCreator() : creator_(new PMLanChannelCreator) {
    ok_ = creator_->Init(talk_base::SocketAddress("127.0.0.1", 0)) && creator_->Start();
  }
  ~ListeningCreator() { Release(); }
  // Stops and deletes the creator now.
  void Release() {
    if (!creator_)
      return;
    if (PMLanChannelCreator::GetChannelCreator() == creator_)
      PMLanChannelCreator::ReleaseDefaultChannelCreator();
    else
      delete creator_;
    creator_ = NULL;
  }
  bool ok() const { return ok_; }
  PMLanChannelCreator* get() { return creator_; }
  talk_base::SocketAddress address() { return creator_->GetListenAddress(); }
  int port() { return address().port(); }

 private:
  PMLanChannelCreator* creator_;
  bool ok_;
};

// Up to |len| bytes from |fd|, waiting at most |ms| for each piece; fewer at the end of the
// stream.
inline Bytes ReceiveFrom(int fd, size_t len, int ms = kWaitMs) {
  Bytes out;
  while (out.size() < len) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
      break;
    unsigned char buf[4096];
    ssize_t n = recv(fd, buf, std::min(sizeof(buf), len - out.size()), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      continue;
    if (n <= 0)
      break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// A plain blocking TCP connection to 127.0.0.1, for bytes that our own client would never
// send.
class RawPeer {
 public:
  explicit RawPeer(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~RawPeer() { Close(); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool Send(const Bytes& b) {
    return send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }
  void EndWriting() { shutdown(fd_, SHUT_WR); }
  Bytes Receive(size_t len, int ms = kWaitMs) { return ReceiveFrom(fd_, len, ms); }
  // True when the peer ended the connection within |ms| (nothing more to read).
  bool Ended(int ms = kWaitMs) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
      return false;
    char c;
    return recv(fd_, &c, 1, 0) <= 0;
  }
  void Close() {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_;
};

// The response result of 10 response bytes, or -1 when there are not 10.
inline int ResponseResult(const Bytes& b) {
  return b.size() == 10 ? (b[6] << 8 | b[7]) : -1;
}

}  // namespace channeltest

#endif  // TESTS_LANDOMAIN_CHANNELTESTSUPPORT_H_
