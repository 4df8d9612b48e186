// The broker's tests share: a scripted peer on 127.0.0.1 that answers one request with prepared
// bytes, a live domain and a group whose authentication channels are real loopback connections,
// a hub that counts its Dispose, and the byte helpers of the packet tables.
#ifndef TESTS_SUPPORT_RERIREZA_BROKERTESTSUPPORT_H_
#define TESTS_SUPPORT_RERIREZA_BROKERTESTSUPPORT_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/PMLiveDomain.h"
#include "RERireza/PMLiveDomainGroup.h"
#include "RERireza/PMPeerReception.h"
#include "base/xmlelement.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "tests/RERireza/AuthMsgTestSupport.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/rerireza/LiveDomainTestSupport.h"

namespace brokertest {

using authtest::Bytes;

// Generous bound for anything a test waits for (qemu is slow).
const int kWaitMs = 20000;

Bytes BE16(uint16_t v);
Bytes BE32(uint32_t v);
Bytes LE32(uint32_t v);
Bytes Raw(const std::string& s);

// A packet header: type, major, minor, length (big-endian where wider than a byte).
Bytes Header(uint16_t type, uint8_t major, uint8_t minor, uint16_t length);

std::string Hex32(uint32_t v);

// Waits up to kWaitMs for |fd| to become readable; false on time-out.
bool WaitReadable(int fd);

// Reads until the peer closes (or kWaitMs of silence).
Bytes ReadToEnd(int fd);

// A new blocking TCP descriptor connected to 127.0.0.1:|port|, or -1.
int ConnectLoopback(int port);

// A peer's authentication service: accepts one connection, reads one packet (the header and the
// body it announces), writes |reply| and closes. Its thread ends on its own once the connection
// is served, or when the object is destroyed without one.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(const Bytes& reply);
  ~ScriptedPeer();
  int port() const { return listener_.port(); }
  // The request as it arrived, once the peer has served it (joins the thread's work).
  Bytes Request();

 private:
  void Serve();
  void Finish(const Bytes& request);

  const Bytes reply_;
  sockettest::Listener listener_;
  int stop_[2];
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;  // guarded by mutex_
  Bytes request_;      // guarded by mutex_
  std::thread thread_;
};

// A hub that counts how often it was handed back.
class CountingHub : public PMStreamHub {
 public:
  CountingHub() : PMStreamHub(nullptr) {}
  void Dispose() override { ++disposed; }
  PMStream* GetStream(PMStreamTypeFlag) override { return nullptr; }
  void ReturnConnectedStream(PMStream*) override {}
  int disposed = 0;
};

// Where the fakes open authentication channels: a real loopback connection to |port| as a
// PMLanStream (0: the peer cannot be contacted). |on_channel| sees the client descriptor first,
// so that a test can script faults on it.
class ChannelMaker {
 public:
  int port = 0;
  std::function<void(int fd)> on_channel;

  PMStream* Make();

 private:
  PMSocketManager manager_;
};

// A live domain whose calls are logged to |log| as "<call>:<arguments>"; channel set-up hands out
// |hub| (may be null) and reports |obtained|; the set-up with a port sets error 8 when it fails.
class BrokerDomain : public PMLiveDomain {
 public:
  explicit BrokerDomain(pmtest::CallLog* log) : log_(log) {}

  bool Init() override { return true; }
  bool Login(std::string, std::string) override { return true; }
  PMPeerTracer* GetPeerTracer(int) override { return nullptr; }
  PMPeerReception* GetPeerReception() override { return reception; }
  std::string GetDomainName() override { return "LiveDomain_Test"; }
  PMStream* GetPeerAuthChannel(BelongingsRecord& peer, int timeout_ms) override;
  PMStreamHub* SetupChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& got) override;
  PMStreamHub* OpenHostChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& got) override;
  PMStreamHub* SetupChannels(uint32_t port,
                             PMStreamTypeFlag wanted,
                             PMStreamTypeFlag& got,
                             int token,
                             int* error) override;
  PMStreamHub* OpenHostChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& got, int token) override;
  void ReturnStreamHub(PMStreamHub*) override {}
  buzz::XmlElement* GetChannelInfo() override;
  PMLiveDomainGroup* NewGroup(std::string) override { return nullptr; }

  ChannelMaker channels;
  PMStreamHub* hub = nullptr;
  PMStreamTypeFlag obtained = 0;
  PMPeerReception* reception = nullptr;  // not owned

 private:
  pmtest::CallLog* log_;
};

// A group with the same habits.
class BrokerGroup : public PMLiveDomainGroup {
 public:
  BrokerGroup(PMLiveDomain* owner, pmtest::CallLog* log) : PMLiveDomainGroup(owner), log_(log) {}

  bool Init() override { return true; }
  PMStream* GetAuthChannel() override;
  PMStreamHub* SetupChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& got) override;
  PMStreamHub* OpenHostChannels(PMStreamTypeFlag, PMStreamTypeFlag&) override { return nullptr; }
  void ReturnStreamHub(PMStreamHub*) override {}
  bool AddMember(BelongingsRecord*) override { return true; }
  bool RemoveMember(BelongingsRecord*) override { return true; }
  bool GetCommonProperties(BelongingsRecord&) override { return true; }
  bool SetCommonProperties(BelongingsRecord&) override { return true; }

  ChannelMaker channels;
  PMStreamHub* hub = nullptr;
  PMStreamTypeFlag obtained = 0;

 private:
  pmtest::CallLog* log_;
};

// A reception whose Start and Stop are logged; it serves nothing by itself: a test emits
// SignalReceipt as the reception's thread would.
class LoggingReception : public PMPeerReception {
 public:
  LoggingReception(PMLiveDomain* owner, pmtest::CallLog* log) : PMPeerReception(owner), log_(log) {}
  void Start() override;
  void Stop() override;

 private:
  pmtest::CallLog* log_;
};

}  // namespace brokertest

#endif  // TESTS_SUPPORT_RERIREZA_BROKERTESTSUPPORT_H_
