// The broker's tests share: a scripted peer on 127.0.0.1 that answers one request with prepared
// bytes, a live domain and a group whose authentication channels are real loopback connections,
// a hub that counts its Dispose, and the byte helpers of the packet tables.
#ifndef TESTS_RERIREZA_BROKERTESTSUPPORT_H_
#define TESTS_RERIREZA_BROKERTESTSUPPORT_H_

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
#include "tests/RERireza/LiveDomainTestSupport.h"
#include "tests/support/net/socket_test_util.h"

namespace brokertest {

using authtest::Bytes;

// Generous bound for anything a test waits for (qemu is slow).
const int kWaitMs = 20000;

inline Bytes BE16(uint16_t v) {
  return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
inline Bytes BE32(uint32_t v) {
  return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
inline Bytes LE32(uint32_t v) {
  return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 24)};
}
inline Bytes Raw(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// A packet header: type, major, minor, length (big-endian where wider than a byte).
inline Bytes Header(uint16_t type, uint8_t major, uint8_t minor, uint16_t length) {
  return authtest::Cat({BE16(type), Bytes{major, minor}, BE16(length)});
}

inline std::string Hex32(uint32_t v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

// Waits up to kWaitMs for |fd| to become readable; false on time-out.
inline bool WaitReadable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, kWaitMs) == 1;
}

// Reads until the peer closes (or kWaitMs of silence).
inline Bytes ReadToEnd(int fd) {
  Bytes all;
  uint8_t chunk[4096];
  while (WaitReadable(fd)) {
    ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0)
      break;
    all.insert(all.end(), chunk, chunk + n);
  }
  return all;
}

// A new blocking TCP descriptor connected to 127.0.0.1:|port|, or -1.
inline int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = sockettest::Loopback(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// A peer's authentication service: accepts one connection, reads one packet (the header and the
// body it announces), writes |reply| and closes. Its thread ends on its own once the connection
// is served, or when the object is destroyed without one.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(const Bytes& reply) : reply_(reply) {
    if (pipe(stop_) != 0)
      abort();
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    char c = 1;
    ssize_t n = write(stop_[1], &c, 1);
    (void)n;
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
  }
  int port() const { return listener_.port(); }
  // The request as it arrived, once the peer has served it (joins the thread's work).
  Bytes Request() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return done_; });
    return request_;
  }

 private:
  void Serve() {
    pollfd p[2] = {{listener_.fd(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(p, 2, kWaitMs) != 1 || !(p[0].revents & POLLIN))
      return Finish(Bytes());
    const int fd = listener_.Accept();
    Bytes request(6);
    size_t got = WaitReadable(fd) ? sockettest::ReadAll(fd, request.data(), 6) : 0;
    request.resize(got);
    if (got == 6) {
      Bytes body((request[4] << 8) | request[5]);
      body.resize(sockettest::ReadAll(fd, body.data(), body.size()));
      request.insert(request.end(), body.begin(), body.end());
    }
    if (!reply_.empty())
      sockettest::WriteAll(fd, reply_.data(), reply_.size());
    close(fd);
    Finish(request);
  }
  void Finish(const Bytes& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    request_ = request;
    done_ = true;
    done_cv_.notify_all();
  }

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

  PMStream* Make() {
    if (port == 0)
      return nullptr;
    const int fd = ConnectLoopback(port);
    if (fd < 0)
      return nullptr;
    if (on_channel)
      on_channel(fd);
    return new PMLanStream(new PMSocket(&manager_, fd));
  }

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
  PMStream* GetPeerAuthChannel(BelongingsRecord& peer, int timeout_ms) override {
    log_->Add("GetPeerAuthChannel:" + peer.IP + ":" + std::to_string(timeout_ms));
    return channels.Make();
  }
  PMStreamHub* SetupChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& got) override {
    log_->Add("SetupChannels:" + Hex32(wanted));
    got = obtained;
    return hub;
  }
  PMStreamHub* OpenHostChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& got) override {
    log_->Add("OpenHostChannels:" + Hex32(wanted));
    got = obtained;
    return hub;
  }
  PMStreamHub* SetupChannels(uint32_t port,
                             PMStreamTypeFlag wanted,
                             PMStreamTypeFlag& got,
                             int token,
                             int* error) override {
    log_->Add("SetupChannels:" + std::to_string(port) + ":" + Hex32(wanted) + ":" +
              std::to_string(token));
    got = obtained;
    if (!hub && error)
      *error = 8;
    return hub;
  }
  PMStreamHub* OpenHostChannels(PMStreamTypeFlag wanted,
                                PMStreamTypeFlag& got,
                                int token) override {
    log_->Add("OpenHostChannels:" + Hex32(wanted) + ":" + std::to_string(token));
    got = obtained;
    return hub;
  }
  void ReturnStreamHub(PMStreamHub*) override {}
  buzz::XmlElement* GetChannelInfo() override {
    buzz::XmlElement* info = new buzz::XmlElement(buzz::QName("ChannelInfo"));
    info->SetAttr(buzz::QName("VideoPort"), "7000");
    info->SetAttr(buzz::QName("AudioPort"), "7001");
    return info;
  }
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
  PMStream* GetAuthChannel() override {
    log_->Add("Group.GetAuthChannel");
    return channels.Make();
  }
  PMStreamHub* SetupChannels(PMStreamTypeFlag wanted, PMStreamTypeFlag& got) override {
    log_->Add("Group.SetupChannels:" + Hex32(wanted));
    got = obtained;
    return hub;
  }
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
  void Start() override { log_->Add("Reception.Start"); }
  void Stop() override { log_->Add("Reception.Stop"); }

 private:
  pmtest::CallLog* log_;
};

}  // namespace brokertest

#endif  // TESTS_RERIREZA_BROKERTESTSUPPORT_H_
