// The LAN domain's client set-up through the channel creator, on 127.0.0.1: against an acceptor
// that records what is asked of the peer, and against the domain's own host set-up.
#include "LanDomain/PMLanDomain.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/PMLanStreamHub.h"
#include "LanDomain/PMLanTransporterStream.h"
#include "tests/LanDomain/LanDomainTestSupport.h"
#include "tests/support/Packets.h"
#include "tests/support/rerireza/CommandTestSupport.h"
#include "tests/support/time/WaitUntil.h"

using channeltest::ListeningCreator;
using cmdtest::LogCapture;
using domaintest::kWaitMs;
using domaintest::PeerEnded;
using domaintest::PointAtLoopback;
using domaintest::ScopedSetting;
using domaintest::ScopedTransporter;
using domaintest::TypeAcceptor;

using namespace domaintest::types;

namespace pm_lan_domain_channels_test {

const int kToken = 0x2468;

using pmtest::WaitUntil;

class ClientSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(listener_.ok()); }

  // A domain, initialised with the settings in force now, whose current peer is 127.0.0.1.
  std::unique_ptr<PMLanDomain> NewClient() {
    std::unique_ptr<PMLanDomain> domain(new PMLanDomain);
    EXPECT_TRUE(domain->Init());
    EXPECT_GT(PointAtLoopback(domain.get()), 0);
    return domain;
  }

  ListeningCreator listener_;
};

// ---- Against a recording acceptor ------------------------------------------------------------

TEST_F(ClientSetupTest, OpensTheChannelsInOrderUnderThePeersTypes) {
  const struct {
    const char* name;
    bool transporter;
    PMStreamTypeFlag taken;
    PMStreamTypeFlag wanted;
    std::vector<PMStreamTypeFlag> asked;  // the types the peer is asked to give, in order
    PMStreamTypeFlag obtained;
  } cases[] = {
      {"transporter takes command and data",
       true,
       120,
       kHid | kVideo | kV0 | kCmdIn | kCmdOut | kAudio,
       {kTransporter, kHid, kV0, kAudio},
       kHid | kV0 | kVideo | kCmdIn | kCmdOut | kAudio},
      {"no transporter: the command and data types swap",
       false,
       120,
       kHid | kVideo | kV0 | kCmdIn | kCmdOut | kDataIn | kDataOut | kAudio,
       {kHid, kV0, kCmdOut, kCmdIn, kDataOut, kDataIn, kAudio},
       kHid | kV0 | kVideo | kCmdIn | kCmdOut | kDataIn | kDataOut | kAudio},
      {"four video channels from the highest bit",
       false,
       120,
       kVideo | kV3 | kV0,
       {kV0, kV1, kV2, kV3},
       kVideo | kV0 | kV1 | kV2 | kV3},
      {"video channel bits without video wanted", false, 120, kV0, {}, 0},
      {"the transporter takes only the command types",
       true,
       kCmdIn | kCmdOut,
       kCmdIn | kCmdOut | kDataIn | kDataOut,
       {kTransporter, kDataOut, kDataIn},
       kCmdIn | kCmdOut | kDataIn | kDataOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTransporter transporter(c.transporter);
    ScopedSetting taken(PM_LANDOMAIN_CONFIG_CHANNELS_TAKEN_BY_TRANSPORTER, PMObj(c.taken));
    TypeAcceptor peer(listener_.get(), kToken);
    ASSERT_TRUE(peer.registered());
    std::unique_ptr<PMLanDomain> domain = NewClient();
    LogCapture log;
    PMStreamTypeFlag obtained = 0xdead;
    int error = 77;
    PMStreamHub* hub = domain->SetupChannels(listener_.port(), c.wanted, obtained, kToken, &error);
    ASSERT_NE(nullptr, hub);
    EXPECT_EQ(0, error);
    EXPECT_EQ(c.obtained, obtained);
    EXPECT_EQ(c.asked, peer.types());
    EXPECT_EQ(std::vector<int>(c.asked.size(), 1), peer.reasons());
    // The transporter's types are its streams, not channels of their own.
    for (PMStreamTypeFlag type : {kCmdIn, kCmdOut, kDataIn, kDataOut}) {
      if (!(c.wanted & type))
        continue;
      const bool carried = c.transporter && (c.taken & type);
      EXPECT_EQ(carried, dynamic_cast<PMLanTransporterStream*>(hub->GetStream(type)) != nullptr)
          << type;
    }
    EXPECT_EQ(0, log.Count("RequestConnectedStream with error"));
    // The last channel reaches the acceptor after its answer reached us.
    EXPECT_TRUE(WaitUntil([&] { return peer.descriptors().size() == c.asked.size(); }, kWaitMs));
    domain->ReturnStreamHub(hub);
    // Every channel is closed once the hub is back.
    for (int fd : peer.descriptors())
      EXPECT_TRUE(PeerEnded(fd));
  }
}

TEST_F(ClientSetupTest, AFailedChannelLeavesNothingBehind) {
  const PMStreamTypeFlag kEvery =
      kHid | kVideo | kV0 | kV1 | kCmdIn | kCmdOut | kDataIn | kDataOut | kAudio;
  const struct {
    const char* name;
    bool transporter;
    PMStreamTypeFlag wanted;
    std::set<PMStreamTypeFlag> refused;  // by the type asked of the peer
    std::vector<PMStreamTypeFlag> asked;
    int error;
  } cases[] = {
      {"the transporter channel", true, kEvery, {kTransporter}, {kTransporter}, 3},
      {"HID ends the requests", false, kEvery, {kHid}, {kHid}, -1},
      {"a video channel ends only the video channels",
       false,
       kEvery,
       {kV0},
       {kHid, kV0, kCmdOut, kCmdIn, kDataOut, kDataIn, kAudio},
       -1},
      {"a command channel ends the requests",
       false,
       kEvery,
       {kCmdIn},
       {kHid, kV0, kV1, kCmdOut, kCmdIn},
       -1},
      {"a data channel ends the requests",
       false,
       kEvery,
       {kDataOut},
       {kHid, kV0, kV1, kCmdOut, kCmdIn, kDataOut},
       -1},
      {"audio, after the transporter",
       true,
       kEvery,
       {kAudio},
       {kTransporter, kHid, kV0, kV1, kAudio},
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTransporter transporter(c.transporter);
    TypeAcceptor peer(listener_.get(), kToken, c.refused);
    ASSERT_TRUE(peer.registered());
    std::unique_ptr<PMLanDomain> domain = NewClient();
    LogCapture log;
    PMStreamTypeFlag obtained = 0xdead;
    int error = 0;
    EXPECT_EQ(nullptr, domain->SetupChannels(listener_.port(), c.wanted, obtained, kToken, &error));
    EXPECT_EQ(c.error, error);
    EXPECT_EQ(0u, obtained);
    EXPECT_EQ(c.asked, peer.types());
    EXPECT_EQ(1, log.Count("RequestConnectedStream with error: -1"));
    // Every channel opened on the way is closed again.
    EXPECT_TRUE(
        WaitUntil([&] { return peer.descriptors().size() == c.asked.size() - 1; }, kWaitMs));
    for (int fd : peer.descriptors())
      EXPECT_TRUE(PeerEnded(fd));
  }
  // Without an error pointer the failure is the null hub alone.
  ScopedTransporter transporter(false);
  TypeAcceptor peer(listener_.get(), kToken, {kHid});
  std::unique_ptr<PMLanDomain> domain = NewClient();
  PMStreamTypeFlag obtained = 0;
  EXPECT_EQ(nullptr, domain->SetupChannels(listener_.port(), kHid, obtained, kToken, nullptr));
}

TEST_F(ClientSetupTest, ThePeerUnreachableFailsTheTransporterChannelWithError3) {
  ScopedTransporter transporter(true);
  std::unique_ptr<PMLanDomain> domain = NewClient();
  domaintest::Listener refusing(0, false);
  ASSERT_TRUE(refusing.ok());
  PMStreamTypeFlag obtained = 0;
  int error = 0;
  EXPECT_EQ(nullptr,
            domain->SetupChannels(refusing.port(), kHid | kCmdIn, obtained, kToken, &error));
  EXPECT_EQ(3, error);
  EXPECT_FALSE(listener_.get()->IsRegistered(kToken));
}

TEST_F(ClientSetupTest, TheTransporterSettingCountsAsInitReadIt) {
  ScopedTransporter on(true);
  std::unique_ptr<PMLanDomain> domain = NewClient();
  TypeAcceptor peer(listener_.get(), kToken);
  ScopedTransporter off(false);
  PMStreamTypeFlag obtained = 0;
  int error = 0;
  PMStreamHub* hub = domain->SetupChannels(listener_.port(), kCmdIn, obtained, kToken, &error);
  ASSERT_NE(nullptr, hub);
  EXPECT_EQ((std::vector<PMStreamTypeFlag>{kTransporter}), peer.types());
  domain->ReturnStreamHub(hub);
}

// ---- Against the domain's own host set-up ------------------------------------------------------

// The command messages that reach a transport stream, read inside its read event.
class MessageReader : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  explicit MessageReader(PMStream* stream) {
    stream->SignalEvent.connect(this, &MessageReader::On);
  }
  ~MessageReader() override { disconnect_all(); }
  void On(talk_base::StreamInterface* s, int events, int) {
    if (events != talk_base::SE_READ)
      return;
    char buffer[512];
    size_t read = 0;
    PMStream* stream = static_cast<PMStream*>(s);
    if (stream->SyncRead(buffer, sizeof(buffer), &read, NULL, 0, 0) != talk_base::SR_SUCCESS)
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(buffer, read);
    cv_.notify_all();
  }
  std::string Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return !messages_.empty(); }))
      return std::string();
    return messages_.front();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
};

// A host domain whose host set-up runs on a thread of its own, and a client domain pointed at
// 127.0.0.1.
class OwnHostTest : public ClientSetupTest {
 protected:
  // Starts the host set-up for |wanted| and waits until its hub is registered.
  void StartHost(PMStreamTypeFlag wanted) {
    ASSERT_TRUE(host_.Init());
    host_thread_ = std::thread([this, wanted] {
      host_obtained_ = 0xdead;
      host_hub_ = host_.OpenHostChannels(wanted, host_obtained_, kToken);
    });
    ASSERT_TRUE(WaitUntil([this] { return listener_.get()->IsRegistered(kToken); }, kWaitMs));
  }
  PMStreamHub* JoinHost() {
    if (host_thread_.joinable())
      host_thread_.join();
    return host_hub_;
  }
  // Runs the host set-up for |wanted| and, against it, the client set-up of a new client domain
  // (|client|) for the same types: the client obtains |expected| and the host leaves its mask
  // alone. Each domain keeps its hub.
  void SetUpSession(PMStreamTypeFlag wanted,
                    PMStreamTypeFlag expected,
                    std::unique_ptr<PMLanDomain>* client,
                    PMStreamHub** hub,
                    PMStreamHub** host) {
    ASSERT_NO_FATAL_FAILURE(StartHost(wanted));
    *client = NewClient();
    PMStreamTypeFlag obtained = 0;
    int error = 0;
    *hub = (*client)->SetupChannels(listener_.port(), wanted, obtained, kToken, &error);
    ASSERT_NE(nullptr, *hub);
    EXPECT_EQ(0, error);
    EXPECT_EQ(expected, obtained);
    *host = JoinHost();
    ASSERT_NE(nullptr, *host);
    EXPECT_EQ(0xdeadu, host_obtained_);
  }
  void TearDown() override { JoinHost(); }

  PMLanDomain host_;
  std::thread host_thread_;
  PMStreamHub* host_hub_ = nullptr;
  PMStreamTypeFlag host_obtained_ = 0;
};

TEST_F(OwnHostTest, ASessionWithItsTransporterComesUpAndGoesBack) {
  ScopedTransporter transporter(true);
  const PMStreamTypeFlag wanted = kHid | kVideo | kV0 | kCmdIn | kCmdOut | kAudio;
  std::unique_ptr<PMLanDomain> client;
  PMStreamHub* hub = nullptr;
  PMStreamHub* host = nullptr;
  ASSERT_NO_FATAL_FAILURE(
      SetUpSession(wanted, kHid | kV0 | kVideo | kCmdIn | kCmdOut | kAudio, &client, &hub, &host));

  // Media and HID channels pair up by type.
  for (PMStreamTypeFlag type : {kHid, kV0, kAudio}) {
    ASSERT_NE(nullptr, hub->GetStream(type)) << type;
    ASSERT_NE(nullptr, host->GetStream(type)) << type;
    EXPECT_TRUE(domaintest::Carries(hub->GetStream(type), host->GetStream(type),
                                    "media " + std::to_string(type)));
  }
  // A command written on this side's outgoing stream arrives on the host's incoming one,
  // through the transporter channel.
  MessageReader reader(host->GetStream(kCmdIn));
  const std::string command = pmtest::PacketHeader(3, 5, 5, 1) + "hello";
  size_t written = 0;
  EXPECT_EQ(talk_base::SR_SUCCESS,
            hub->GetStream(kCmdOut)->Write(command.data(), command.size(), &written, NULL));
  EXPECT_EQ(command, reader.Next());

  // Each side hands its hub back through Dispose: the host's channels end, the registration
  // goes.
  EXPECT_TRUE(listener_.get()->IsRegistered(kToken));
  hub->Dispose();
  char c;
  size_t read = 0;
  EXPECT_NE(talk_base::SR_SUCCESS, host->GetStream(kHid)->SyncRead(&c, 1, &read, NULL, 5, 0));
  host->Dispose();
  EXPECT_FALSE(listener_.get()->IsRegistered(kToken));
}

TEST_F(OwnHostTest, WithoutTransporterEachCommandAndDataChannelMeetsItsPeerType) {
  ScopedTransporter transporter(false);
  const PMStreamTypeFlag wanted = kCmdIn | kCmdOut | kDataIn | kDataOut;
  std::unique_ptr<PMLanDomain> client;
  PMStreamHub* hub = nullptr;
  PMStreamHub* host = nullptr;
  ASSERT_NO_FATAL_FAILURE(SetUpSession(wanted, wanted, &client, &hub, &host));
  const std::pair<PMStreamTypeFlag, PMStreamTypeFlag> pairs[] = {
      {kCmdIn, kCmdOut}, {kCmdOut, kCmdIn}, {kDataIn, kDataOut}, {kDataOut, kDataIn}};
  for (const auto& p : pairs) {
    EXPECT_TRUE(domaintest::Carries(hub->GetStream(p.first), host->GetStream(p.second),
                                    "type " + std::to_string(p.first)))
        << p.first;
  }
  client->ReturnStreamHub(hub);
  host_.ReturnStreamHub(host);
}

}  // namespace pm_lan_domain_channels_test
