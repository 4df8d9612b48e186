// Shared by the LAN domain's tests: settings of the process-wide LAN configuration that go back
// to their defaults, an acceptor that records the channel requests a client set-up makes (and
// refuses chosen types), a peer that only listens, fake tracers and a fake reception behind the
// domain's making seams, and a plain byte exchange over two paired streams.
#ifndef TESTS_LANDOMAIN_LANDOMAINTESTSUPPORT_H_
#define TESTS_LANDOMAIN_LANDOMAINTESTSUPPORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LanDomain/PMLanChannelAcceptor.h"
#include "LanDomain/PMLanChannelCreator.h"
#include "LanDomain/PMLanDomain.h"
#include "LanDomain/PMLanDomainConfiguration.h"
#include "RERireza/PMPeerReception.h"
#include "RERireza/PMPeerTracer.h"
#include "base/criticalsection.h"
#include "common/NotificationManager.h"
#include "common/PMSocket.h"
#include "common/PMStream.h"
#include "tests/support/lan/ChannelTestSupport.h"

namespace domaintest {

using channeltest::kWaitMs;

// Short names of the stream types, for the set-up tests' tables.
namespace types {
const PMStreamTypeFlag kHid = PMSTREAM_TYPE_HID;
const PMStreamTypeFlag kVideo = PMSTREAM_TYPE_VIDEO;
const PMStreamTypeFlag kV0 = PMSTREAM_TYPE_VIDEO_CHANNEL0;
const PMStreamTypeFlag kV1 = PMSTREAM_TYPE_VIDEO_CHANNEL1;
const PMStreamTypeFlag kV2 = PMSTREAM_TYPE_VIDEO_CHANNEL2;
const PMStreamTypeFlag kV3 = PMSTREAM_TYPE_VIDEO_CHANNEL3;
const PMStreamTypeFlag kCmdIn = PMSTREAM_TYPE_COMMAND_IN;
const PMStreamTypeFlag kCmdOut = PMSTREAM_TYPE_COMMAND_OUT;
const PMStreamTypeFlag kDataIn = PMSTREAM_TYPE_DATA_IN;
const PMStreamTypeFlag kDataOut = PMSTREAM_TYPE_DATA_OUT;
const PMStreamTypeFlag kAudio = PMSTREAM_TYPE_AUDIO;
const PMStreamTypeFlag kTransporter = PMSTREAM_TYPE_TRANSPORTER;
}  // namespace types

inline void PostSetting(const std::string& key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

// Sets a key of the process-wide LAN configuration for the object's life, then puts the value
// it had back. Make it before the domain whose Init should read it.
class ScopedSetting {
 public:
  ScopedSetting(const std::string& key, const PMObj& value)
      : key_(key), old_(PMLanDomainConfiguration::g_LanDomainConfig.GetConfig(key)) {
    PostSetting(key, value);
  }
  ~ScopedSetting() { PostSetting(key_, old_); }

 private:
  std::string key_;
  PMObj old_;
};

// The transporter switched on or off for the object's life.
class ScopedTransporter : public ScopedSetting {
 public:
  explicit ScopedTransporter(bool on)
      : ScopedSetting(PM_LANDOMAIN_CONFIG_ENABLE_PACKET_TRANSPORTER, PMObj(on)) {}
};

// Stands for the peer's side of a client set-up: registered with |creator| under |token|, it
// records the type of each channel request (the type the peer is to give the channel) and
// accepts it unless that type is refused; it keeps the accepted sockets. Declare it after the
// creator, so that it goes first.
class TypeAcceptor : public PMLanChannelAcceptor {
 public:
  TypeAcceptor(PMLanChannelCreator* creator, int token, std::set<PMStreamTypeFlag> refused = {})
      : creator_(creator), token_(token), refused_(std::move(refused)) {
    registered_ = creator_->RegisterAcceptor(token_, this);
  }
  ~TypeAcceptor() {
    if (registered_)
      creator_->UnregisterAcceptor(token_);
  }
  bool registered() const { return registered_; }

  bool BeforeChannelAccept(PMAsyncSocket*, PMChannelCreateInfo* info, int reason) override {
    talk_base::CritScope cs(&crit_);
    types_.push_back(info->stream_type);
    reasons_.push_back(reason);
    return refused_.count(info->stream_type) == 0;
  }
  void AfterChannelAccepted(PMAsyncSocket* socket, PMChannelCreateInfo*, int) override {
    talk_base::CritScope cs(&crit_);
    sockets_.emplace_back(socket);
  }

  // The requested types in order of arrival.
  std::vector<PMStreamTypeFlag> types() {
    talk_base::CritScope cs(&crit_);
    return types_;
  }
  std::vector<int> reasons() {
    talk_base::CritScope cs(&crit_);
    return reasons_;
  }
  // The descriptors of the accepted channels.
  std::vector<int> descriptors() {
    talk_base::CritScope cs(&crit_);
    std::vector<int> fds;
    for (const auto& s : sockets_)
      fds.push_back(s->GetDescriptor());
    return fds;
  }

 private:
  PMLanChannelCreator* const creator_;
  const int token_;
  const std::set<PMStreamTypeFlag> refused_;
  bool registered_;
  talk_base::CriticalSection crit_;  // guards what the creator's thread records
  std::vector<PMStreamTypeFlag> types_;
  std::vector<int> reasons_;
  std::vector<std::unique_ptr<PMAsyncSocket>> sockets_;
};

// True when the other end of |fd| has ended the connection within |ms|.
inline bool PeerEnded(int fd, int ms = kWaitMs) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0)
    return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// A TCP socket on 127.0.0.1 (|port| 0: one of the system's choice) that never accepts: when
// |listening|, connections to it complete in the kernel's queue; otherwise it is only bound,
// so that connections to its port are refused.
class Listener {
 public:
  explicit Listener(int port = 0, bool listening = true)
      : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
          (!listening || listen(fd_, 16) == 0);
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  int fd_;
  bool ok_;
  int port_;
};

// Three consecutive ports P, P + 1 and P + 2 of 127.0.0.1, held for the object's life, all
// listening: a peer's authentication, video and audio ports. Connections are completed by the
// system and never accepted (up to 16 on each port).
class PeerPorts {
 public:
  PeerPorts() {
    for (int attempt = 0; attempt < 100 && port_ == 0; ++attempt) {
      const int first = Bind(0);
      const int p = PortOf(first);
      const int second = p > 0 && p + 2 < 65536 ? Bind(p + 1) : -1;
      const int third = second >= 0 ? Bind(p + 2) : -1;
      if (third >= 0 && listen(first, 16) == 0 && listen(second, 16) == 0 &&
          listen(third, 16) == 0) {
        fds_ = {first, second, third};
        port_ = p;
        break;
      }
      for (int fd : {first, second, third}) {
        if (fd >= 0)
          close(fd);
      }
    }
  }
  ~PeerPorts() {
    for (int fd : fds_)
      close(fd);
  }
  // P, or 0 when no three ports could be had.
  int port() const { return port_; }

 private:
  static int Bind(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  static int PortOf(int fd) {
    sockaddr_in a = {};
    socklen_t len = sizeof(a);
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return -1;
    return ntohs(a.sin_port);
  }

  std::vector<int> fds_;
  int port_ = 0;
};

// A record of a peer at 127.0.0.1 and |port|.
inline BelongingsRecord LoopbackPeer(int port) {
  BelongingsRecord record;
  record.IP = "127.0.0.1";
  record.Port = static_cast<uint32_t>(port);
  return record;
}

// Makes |domain|'s current peer 127.0.0.1 at |auth_port| (0: a port of the system's choice)
// through an authentication channel to a listener there, closed again at once. The peer's
// port, or -1 when that channel could not be opened.
inline int PointAtLoopback(PMLanDomain* domain, int auth_port = 0) {
  Listener listener(auth_port);
  if (!listener.ok())
    return -1;
  BelongingsRecord peer = LoopbackPeer(listener.port());
  std::unique_ptr<PMStream> auth(domain->GetPeerAuthChannel(peer, 0));
  return auth ? listener.port() : -1;
}

// A tracer that counts its lives and whose Init answers as told.
class FakeTracer : public PMPeerTracer {
 public:
  FakeTracer(PMLiveDomain* owner, int interval_ms, bool init_result, std::atomic<int>* alive)
      : PMPeerTracer(owner, interval_ms), init_result_(init_result), alive_(alive) {
    ++*alive_;
  }
  ~FakeTracer() override { --*alive_; }
  bool Init() override { return init_result_; }
  bool StartScan() override { return true; }
  void StopScan() override {}
  void SetScanInterval(int ms) override { scan_interval_ms_ = ms; }
  int interval() const { return scan_interval_ms_; }
  PMLiveDomain* owner() const { return owner_domain_; }

 private:
  const bool init_result_;
  std::atomic<int>* alive_;
};

// A reception that counts its lives.
class FakeReception : public PMPeerReception {
 public:
  FakeReception(PMLiveDomain* owner, std::atomic<int>* alive)
      : PMPeerReception(owner), alive_(alive) {
    ++*alive_;
  }
  ~FakeReception() override { --*alive_; }
  void Start() override {}
  void Stop() override {}

 private:
  std::atomic<int>* alive_;
};

// A domain whose tracers and reception are fakes: Init of the n-th tracer made answers
// |tracer_init[n]| (true beyond the list); a reception is made only when |reception_ok|.
class FakeMadeDomain : public PMLanDomain {
 public:
  struct Made {
    bool sweep;
    int interval_ms;
  };

  std::vector<bool> tracer_init;
  bool reception_ok = true;
  std::vector<Made> made;
  std::vector<int> reception_ports;
  std::atomic<int> tracers_alive{0};
  std::atomic<int> receptions_alive{0};

  ~FakeMadeDomain() override { Clean(); }

 protected:
  PMPeerTracer* NewQueryTracer(int interval_ms) override { return Make(false, interval_ms); }
  PMPeerTracer* NewSweepTracer(int interval_ms) override { return Make(true, interval_ms); }
  PMPeerReception* NewPeerReception(PMSocketManager* manager, int port) override {
    reception_ports.push_back(port);
    if (!manager || !reception_ok)
      return nullptr;
    return new FakeReception(this, &receptions_alive);
  }

 private:
  PMPeerTracer* Make(bool sweep, int interval_ms) {
    const size_t n = made.size();
    made.push_back({sweep, interval_ms});
    return new FakeTracer(this, interval_ms, n < tracer_init.size() ? tracer_init[n] : true,
                          &tracers_alive);
  }
};

// |text| written on |from| arrives whole on |to| (both socket streams of one connection).
inline bool Carries(PMStream* from, PMStream* to, const std::string& text) {
  size_t written = 0;
  if (from->SyncWrite(text.data(), text.size(), &written, NULL, 5, 0) != talk_base::SR_SUCCESS)
    return false;
  std::string got(text.size(), '\0');
  size_t read = 0;
  return to->SyncReadAll(&got[0], got.size(), &read, NULL, 3, 5, 0) == talk_base::SR_SUCCESS &&
         got == text;
}

}  // namespace domaintest

#endif  // TESTS_LANDOMAIN_LANDOMAINTESTSUPPORT_H_
