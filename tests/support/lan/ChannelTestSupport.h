// Shared by the channel creator and stream hub tests: a listening channel creator on
// 127.0.0.1, an acceptor that records its calls, and a raw peer that speaks bytes written
// from the format's tables.
#ifndef TESTS_SUPPORT_LAN_CHANNELTESTSUPPORT_H_
#define TESTS_SUPPORT_LAN_CHANNELTESTSUPPORT_H_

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
Bytes Request(uint32_t token,
              uint32_t type,
              uint32_t reason,
              uint16_t packet_type = 9,
              uint16_t length = 12,
              uint8_t major = 5,
              uint8_t minor = 1);

// A stream that is not socket-backed (as the transporter's per-type streams are not): reads
// block, writes succeed; it notes Close, HoldOn and its deletion.
class FakeStream : public PMStream {
 public:
  explicit FakeStream(std::atomic<int>* deleted = NULL) : deleted_(deleted) {}
  ~FakeStream() override;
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
  bool HoldOn() override;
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

  RecordingAcceptor(PMLanChannelCreator* creator, int token, bool accept = true);
  ~RecordingAcceptor();
  bool registered() const { return registered_; }

  bool BeforeChannelAccept(PMAsyncSocket* socket, PMChannelCreateInfo* info, int reason) override;
  void AfterChannelAccepted(PMAsyncSocket* socket, PMChannelCreateInfo* info, int reason) override;

  std::vector<Call> calls();
  bool WaitAfter(int ms = kWaitMs);
  // The socket of the n-th accepted channel, still owned here.
  PMAsyncSocket* socket(size_t n);

 private:
  void Record(const char* what, PMAsyncSocket* socket, PMChannelCreateInfo* info, int reason);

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
  ListeningCreator();
  ~ListeningCreator();
  // Stops and deletes the creator now.
  void Release();
  bool ok() const { return ok_; }
  PMLanChannelCreator* get() { return creator_; }
  talk_base::SocketAddress address();
  int port();

 private:
  PMLanChannelCreator* creator_;
  bool ok_;
};

// Up to |len| bytes from |fd|, waiting at most |ms| for each piece; fewer at the end of the
// stream.
Bytes ReceiveFrom(int fd, size_t len, int ms = kWaitMs);

// A plain blocking TCP connection to 127.0.0.1, for bytes that our own client would never
// send.
class RawPeer {
 public:
  explicit RawPeer(int port);
  ~RawPeer();
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool Send(const Bytes& b);
  void EndWriting();
  Bytes Receive(size_t len, int ms = kWaitMs);
  // True when the peer ended the connection within |ms| (nothing more to read).
  bool Ended(int ms = kWaitMs);
  void Close();

 private:
  int fd_;
  bool connected_;
};

// The response result of 10 response bytes, or -1 when there are not 10.
int ResponseResult(const Bytes& b);

}  // namespace channeltest

#endif  // TESTS_SUPPORT_LAN_CHANNELTESTSUPPORT_H_
