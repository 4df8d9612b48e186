// The peer reception inside a namespace of the test (it listens on every address and its
// advertiser broadcasts): a real LAN domain and broker, peers connecting over 127.0.0.1.
#include "LanDomain/PMLanPeerReception.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/LanAdvRecordFill.h"
#include "LanDomain/PMLanAdvertiser.h"
#include "LanDomain/PMLanChannelCreator.h"
#include "LanDomain/PMLanDomain.h"
#include "LanDomain/PMLanDomainConfiguration.h"
#include "RERireza/PMBroker.h"
#include "base/event.h"
#include "common/PMSocketManager.h"
#include "common/PMSystemTick.h"
#include "tests/LanDomain/LanAdvertiserTestSupport.h"
#include "tests/LanDomain/LanDomainTestSupport.h"
#include "tests/support/DeclaredAddress.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/time/FakeTick.h"

namespace pm_lan_peer_reception_test {

using advtest::Challenge;
using advtest::kSecretMd5;
using advtest::ProbeRequest;
using domaintest::ScopedSetting;

const int kWaitMs = 20000;
const int kReceptionPort = 7018;

// A TCP socket of the test; -1 when it could not be made. |listen_port| > 0: bound to that
// port of every address and listening (no address reuse), to hold the port.
int TcpSocket(int listen_port = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || listen_port <= 0)
    return fd;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(listen_port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether |port| of every address can be taken for listening now.
bool PortFree(int port) {
  const int fd = TcpSocket(port);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

// A peer's connection to the reception on 127.0.0.1.
class Peer {
 public:
  explicit Peer(int port) : fd_(TcpSocket()) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~Peer() {
    if (fd_ >= 0)
      close(fd_);
  }
  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Everything until the reception closes the connection (at most kWaitMs); false on time-out.
  bool ReadToEnd(std::string* out) {
    for (;;) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, kWaitMs) <= 0)
        return false;
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0)
        return n == 0 || errno == ECONNRESET;
      out->append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Records each receipt (before the broker serves it) and lets the test wait for one.
class ReceiptLog : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  void On(PMLiveDomain* domain, PMStream* stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    domains_.push_back(domain);
    on_test_thread_.push_back(pthread_equal(pthread_self(), test_thread_) != 0);
    streams_open_.push_back(stream && stream->GetState() != talk_base::SS_CLOSED);
    arrived_.Set();
  }
  bool WaitForOne() { return arrived_.Wait(kWaitMs); }
  std::vector<PMLiveDomain*> domains() {
    std::lock_guard<std::mutex> lock(mutex_);
    return domains_;
  }
  std::vector<bool> on_test_thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return on_test_thread_;
  }
  std::vector<bool> streams_open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_open_;
  }
  void SetTestThread() { test_thread_ = pthread_self(); }

 private:
  std::mutex mutex_;
  talk_base::Event arrived_{false, false};
  pthread_t test_thread_ = pthread_self();
  std::vector<PMLiveDomain*> domains_;
  std::vector<bool> on_test_thread_;
  std::vector<bool> streams_open_;
};

class ReceptionTest : public testing::Test {
 protected:
  void SetUp() override {
    PM_MAKE_NETNS_OR_SKIP(ns_);
    ASSERT_TRUE(ns_->AddLink("wlan0"));
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*ns_, "wlan0", "192.168.1.5/24"));
  }

  // Runs |body| inside the namespace with a LAN domain logged in as alice/secret whose
  // reception listens on kReceptionPort, and a broker that serves it; the domain's reception
  // is made, and |log_| connected to it ahead of the broker.
  void WithBroker(const std::function<void(PMLanDomain&, PMBroker&, PMLanPeerReception*)>& body) {
    ns_->RunInside([&] {
      ScopedSetting port(PM_LANDOMAIN_CONFIG_RECEIPTION_PORT, PMObj(kReceptionPort));
      PMLanDomain domain;
      ASSERT_TRUE(domain.Init());
      domain.Login("alice", "secret");
      PMLanPeerReception* reception = dynamic_cast<PMLanPeerReception*>(domain.GetPeerReception());
      ASSERT_NE(nullptr, reception);
      log_.SetTestThread();
      reception->SignalReceipt.connect(&log_, &ReceiptLog::On);
      PMBroker broker;
      broker.SetLiveDomain(&domain);
      body(domain, broker, reception);
      broker.StopReception();
      broker.UnsetLiveDomain(&domain);
    });
  }

  std::unique_ptr<pmtest::NetNamespace> ns_;
  advtest::AnswererBoard board_;
  ReceiptLog log_;
};

// A peer's first request reaches the broker on the reception thread with the owning domain; a
// probe comes back answered by the advertiser (MD5 or plain password), after which the
// reception closes the connection.
TEST_F(ReceptionTest, FirstRequestIsHandedToTheBrokerAndProbesAreAnswered) {
  WithBroker([&](PMLanDomain& domain, PMBroker& broker, PMLanPeerReception* reception) {
    broker.StartReception();
    ASSERT_TRUE(reception->running());
    PMLanAdvertiser* advertiser = reception->advertiser();
    reception->Start();  // a second start changes nothing
    EXPECT_TRUE(reception->running());
    EXPECT_EQ(advertiser, reception->advertiser());
    EXPECT_EQ(kReceptionPort, reception->GetListenAddress().port());
    for (const std::string& password : {std::string(kSecretMd5), std::string("secret")}) {
      SCOPED_TRACE(password);
      Peer peer(kReceptionPort);
      ASSERT_TRUE(peer.connected());
      ASSERT_TRUE(peer.Send(ProbeRequest(Challenge("Rx-1", "alice", password))));
      std::string reply;
      ASSERT_TRUE(peer.ReadToEnd(&reply));
      ASSERT_GE(reply.size(), 6u);
      EXPECT_EQ(std::string("\x00\x0e", 2), reply.substr(0, 2));  // type 14
      const size_t length = static_cast<uint8_t>(reply[4]) << 8 | static_cast<uint8_t>(reply[5]);
      ASSERT_EQ(reply.size(), 6 + length);
      BelongingsRecord record;
      ASSERT_TRUE(LanAdvRecordFill::ProbeAnswerFillRecord(14, reply.data() + 6,
                                                          static_cast<int>(length), record));
      EXPECT_EQ("Brannock-6", record.PeerName);
    }
    EXPECT_EQ((std::vector<PMLiveDomain*>{&domain, &domain}), log_.domains());
    EXPECT_EQ((std::vector<bool>{false, false}), log_.on_test_thread());
    EXPECT_EQ((std::vector<bool>{true, true}), log_.streams_open());

    // Answers name the port the reception listens on, not a later setting.
    ScopedSetting later(PM_LANDOMAIN_CONFIG_RECEIPTION_PORT, PMObj(7020));
    EXPECT_EQ(kReceptionPort, reception->advertiser()->AnswerInfo().reception_port);
    // The listening channel creator is the process's default while the reception runs.
    PMLanChannelCreator* creator = PMLanChannelCreator::GetChannelCreator();
    ASSERT_NE(nullptr, creator);
    EXPECT_EQ(6619, creator->GetListenAddress().port());
  });
  EXPECT_EQ(nullptr, PMLanChannelCreator::GetChannelCreator());
}

// Stopping the service ends a connection whose handler waits for a request that never comes,
// instead of waiting out the handler's read time-out.
TEST_F(ReceptionTest, StopEndsAStalledConnectionAtOnce) {
  WithBroker([&](PMLanDomain&, PMBroker& broker, PMLanPeerReception* reception) {
    broker.StartReception();
    ASSERT_TRUE(reception->running());
    Peer peer(kReceptionPort);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.Send(std::string("\x00\x0d\x05", 3)));  // half a header
    ASSERT_TRUE(log_.WaitForOne());
    const auto start = std::chrono::steady_clock::now();
    broker.StopReception();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 10000.0);  // the handler's read alone would wait 15 s
    EXPECT_FALSE(reception->running());
    std::string rest;
    EXPECT_TRUE(peer.ReadToEnd(&rest));
    EXPECT_EQ("", rest);
  });
}

// A taken reception port is tried once a second (by the system tick) and taken once free; when
// it stays taken, Start gives up after ten attempts and leaves nothing behind, and a later
// Start succeeds.
TEST_F(ReceptionTest, BindIsRetriedBoundedUntilThePortIsFree) {
  const struct {
    int free_at;
    bool running;
    int delays;
  } cases[] = {{1, true, 1}, {3, true, 3}, {0, false, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free_at);
    WithBroker([&](PMLanDomain&, PMBroker& broker, PMLanPeerReception* reception) {
      int held = TcpSocket(kReceptionPort);
      ASSERT_GE(held, 0);
      {
        // The bind retries pause on the fake tick, which moves on at once; at the |free_at|-th
        // pause the port comes free.
        pmtest::ScopedFakeTick tick(1000);
        tick->time()->OnSleep([&](int64_t) {
          if (tick->Sleeps() == c.free_at && held >= 0) {
            close(held);
            held = -1;
          }
        });
        broker.StartReception();
        EXPECT_EQ(c.running, reception->running());
        EXPECT_EQ(c.delays, tick->Sleeps());
        EXPECT_EQ(c.delays * 1000u, tick.Now() - 1000u);
        broker.StopReception();
      }
      if (held >= 0)
        close(held);
      if (!c.running) {
        EXPECT_EQ(nullptr, reception->advertiser());
        broker.StartReception();
        EXPECT_TRUE(reception->running());
      }
    });
  }
}

// A channel creator that cannot listen undoes the start: the reception port is free again and
// no default creator is left. Once the video port is free, Start, Stop and Start again work.
TEST_F(ReceptionTest, FailedChannelCreatorUndoesTheStart) {
  WithBroker([&](PMLanDomain&, PMBroker&, PMLanPeerReception* reception) {
    int held = TcpSocket(6619);
    ASSERT_GE(held, 0);
    reception->Start();
    EXPECT_FALSE(reception->running());
    EXPECT_EQ(nullptr, reception->advertiser());
    EXPECT_TRUE(PortFree(kReceptionPort));
    EXPECT_EQ(nullptr, PMLanChannelCreator::GetChannelCreator());
    close(held);

    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      reception->Start();
      ASSERT_TRUE(reception->running());
      EXPECT_FALSE(PortFree(kReceptionPort));
      EXPECT_NE(nullptr, PMLanChannelCreator::GetChannelCreator());
      reception->Stop();
      EXPECT_FALSE(reception->running());
      EXPECT_TRUE(PortFree(kReceptionPort));
      EXPECT_TRUE(PortFree(6619));
      EXPECT_EQ(nullptr, PMLanChannelCreator::GetChannelCreator());
    }
  });
}

// Without a running advertiser a probe gets no reply.
TEST(PMLanPeerReceptionTest, ProbeWithoutAdvertiserHasNoReply) {
  PMSocketManager manager;
  PMLanPeerReception reception(nullptr, &manager);
  EXPECT_TRUE(reception.Init(kReceptionPort));
  PMPacketHeader header = {};
  std::string body = Challenge("Rx-1", "alice", kSecretMd5);
  unsigned char* reply = reinterpret_cast<unsigned char*>(1);
  int reply_len = 7;
  reception.OnDirectProbe(header, reinterpret_cast<unsigned char*>(&body[0]),
                          static_cast<int>(body.size()), &reply, reply_len);
  EXPECT_EQ(nullptr, reply);
  EXPECT_EQ(0, reply_len);
  EXPECT_FALSE(reception.running());
  reception.Stop();  // stopping a reception that never ran does nothing
}

}  // namespace pm_lan_peer_reception_test
