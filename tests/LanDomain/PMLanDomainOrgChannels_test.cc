// The LAN domain's older channel pair: the client connects to the peer's video and audio ports,
// the host serves those ports on every local address. The host binds the default ports of all
// addresses, so each test runs inside a network namespace of its own.
#include "LanDomain/PMLanDomain.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/LanDomain/ConnectFault.h"
#include "tests/LanDomain/LanDomainTestSupport.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/rerireza/CommandTestSupport.h"
#include "tests/support/time/WaitUntil.h"

using cmdtest::LogCapture;
using domaintest::kWaitMs;

using namespace domaintest::types;

namespace pm_lan_domain_org_channels_test {

const int kAuthPort = 6618;
const int kVideoPort = 6619;
const int kAudioPort = 6620;

// Whether a TCP socket of the calling thread's network namespace listens on |port|.
bool Listening(int port) {
  std::ifstream tcp("/proc/thread-self/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the column names
  while (std::getline(tcp, line)) {
    unsigned int local_port = 0, state = 0;
    char local_ip[16];
    if (sscanf(line.c_str(), " %*d: %8[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%*x %x", local_ip, &local_port,
               &state) == 3 &&
        static_cast<int>(local_port) == port && state == 0x0A)
      return true;
  }
  return false;
}

// A plain client connection to 127.0.0.1:|port|; -1 when it fails.
int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The older host set-up of |domain| on a thread of its own, made inside the namespace; made
// once the host serves its video port and, when audio is wanted, its audio port.
class OrgHost {
 public:
  OrgHost(PMLanDomain* domain, PMStreamTypeFlag wanted) {
    thread_ = std::thread([this, domain, wanted] {
      PMStreamTypeFlag obtained = 0xdead;
      hub_ = domain->OpenHostChannels(wanted, obtained);
      obtained_ = obtained;
    });
    const bool audio = (wanted & kAudio) != 0;
    pmtest::WaitUntil(
        [audio] { return Listening(kVideoPort) && (!audio || Listening(kAudioPort)); }, kWaitMs);
  }
  ~OrgHost() { Join(); }
  PMStreamHub* Join() {
    if (thread_.joinable())
      thread_.join();
    return hub_;
  }
  PMStreamTypeFlag obtained() const { return obtained_; }

 private:
  std::thread thread_;
  PMStreamHub* hub_ = nullptr;
  PMStreamTypeFlag obtained_ = 0;
};

// Both hubs of an older pair on 127.0.0.1.
struct OrgPair {
  PMStreamHub* client = nullptr;
  PMStreamHub* host = nullptr;
};

// Runs the older host set-up of |host| for |wanted| and, against it, the older client set-up of
// |client| pointed at 127.0.0.1's authentication port: the client obtains |wanted| and the
// host leaves its mask alone. Both domains keep their hubs, so a failure leaves nothing behind.
void SetUpOrgPair(PMLanDomain* host, PMLanDomain* client, PMStreamTypeFlag wanted, OrgPair* pair) {
  ASSERT_TRUE(host->Init());
  OrgHost serving(host, wanted);
  ASSERT_TRUE(Listening(kVideoPort));
  ASSERT_EQ((wanted & kAudio) != 0, Listening(kAudioPort));
  ASSERT_TRUE(client->Init());
  ASSERT_EQ(kAuthPort, domaintest::PointAtLoopback(client, kAuthPort));
  PMStreamTypeFlag obtained = 0;
  pair->client = client->SetupChannels(wanted, obtained);
  EXPECT_EQ(wanted, obtained);
  pair->host = serving.Join();
  EXPECT_EQ(0xdeadu, serving.obtained());
  ASSERT_NE(nullptr, pair->client);
  ASSERT_NE(nullptr, pair->host);
}

TEST(PMLanDomainOrgChannelsTest, ClientAndHostPairEachChannelWithItsPeerType) {
  PM_NETNS_OR_SKIP(ns);
  ns->RunInside([] {
    const PMStreamTypeFlag wanted =
        kHid | kVideo | kV0 | kV1 | kCmdIn | kCmdOut | kDataIn | kDataOut | kAudio;
    PMLanDomain host, client;
    OrgPair pair;
    ASSERT_NO_FATAL_FAILURE(SetUpOrgPair(&host, &client, wanted, &pair));
    PMStreamHub* hub = pair.client;
    PMStreamHub* hosted = pair.host;

    const std::pair<PMStreamTypeFlag, PMStreamTypeFlag> pairs[] = {
        {kHid, kHid},      {kV0, kV0},          {kV1, kV1},          {kCmdIn, kCmdOut},
        {kCmdOut, kCmdIn}, {kDataIn, kDataOut}, {kDataOut, kDataIn}, {kAudio, kAudio}};
    for (const auto& p : pairs) {
      EXPECT_TRUE(domaintest::Carries(hub->GetStream(p.first), hosted->GetStream(p.second),
                                      "type " + std::to_string(p.first)))
          << p.first;
    }
    hub->Dispose();
    hosted->Dispose();
  });
}

TEST(PMLanDomainOrgChannelsTest, HostFilesConnectionsByArrival) {
  PM_NETNS_OR_SKIP(ns);
  ns->RunInside([] {
    PMLanDomain host;
    ASSERT_TRUE(host.Init());
    OrgHost serving(&host, kHid | kVideo | kV0);
    const int first = ConnectTo(kVideoPort);
    ASSERT_GE(first, 0);
    const int second = ConnectTo(kVideoPort);
    ASSERT_GE(second, 0);
    PMStreamHub* hosted = serving.Join();
    ASSERT_NE(nullptr, hosted);
    // Whatever the peer meant them to be: the first is HID, the second video channel 0.
    ASSERT_EQ(1, send(first, "1", 1, MSG_NOSIGNAL));
    ASSERT_EQ(1, send(second, "2", 1, MSG_NOSIGNAL));
    for (const auto& expect : {std::make_pair(kHid, '1'), std::make_pair(kV0, '2')}) {
      char c = 0;
      size_t read = 0;
      ASSERT_EQ(talk_base::SR_SUCCESS,
                hosted->GetStream(expect.first)->SyncRead(&c, 1, &read, NULL, 5, 0));
      EXPECT_EQ(expect.second, c);
    }
    close(first);
    close(second);

    // A connection beyond what the port expects gets no type and is closed.
    PMStreamTypeFlag type = 0;
    PMStream* extra = hosted->GetStream(kHid);
    host.OnStreamAccepted(extra, &type);
    EXPECT_EQ(0u, type);
    EXPECT_EQ(talk_base::SS_CLOSED, extra->GetState());
    hosted->Dispose();
  });
}

TEST(PMLanDomainOrgChannelsTest, HostExpectingOnlyAudioEndsWhenAudioCame) {
  PM_NETNS_OR_SKIP(ns);
  ns->RunInside([] {
    PMLanDomain host, client;
    OrgPair pair;
    ASSERT_NO_FATAL_FAILURE(SetUpOrgPair(&host, &client, kAudio, &pair));
    PMStreamHub* hub = pair.client;
    PMStreamHub* hosted = pair.host;
    EXPECT_TRUE(domaintest::Carries(hub->GetStream(kAudio), hosted->GetStream(kAudio), "sound"));
    client.ReturnStreamHub(hub);
    host.ReturnStreamHub(hosted);
  });
}

TEST(PMLanDomainOrgChannelsTest, HostExpectingNothingEndsAtOnce) {
  PM_NETNS_OR_SKIP(ns);
  ns->RunInside([] {
    PMLanDomain host;
    ASSERT_TRUE(host.Init());
    PMStreamTypeFlag obtained = 0;
    PMStreamHub* hosted = host.OpenHostChannels(0, obtained);
    ASSERT_NE(nullptr, hosted);
    EXPECT_FALSE(Listening(kVideoPort));
    host.ReturnStreamHub(hosted);
  });
}

TEST(PMLanDomainOrgChannelsTest, HostFailsWhenItCannotServeTheVideoPort) {
  PM_NETNS_OR_SKIP(ns);
  ns->RunInside([] {
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(kVideoPort);
    ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    LogCapture log;
    PMLanDomain host;
    ASSERT_TRUE(host.Init());
    PMStreamTypeFlag obtained = 0;
    EXPECT_EQ(nullptr, host.OpenHostChannels(kHid, obtained));
    EXPECT_EQ(1, log.Count("Error - Channel setup not completed!!!"));
    close(taken);
  });
}

// The client's connects in order (offsets from the peer's port) and which failures end the
// requests. Only 127.0.0.1 is involved: no namespace.
TEST(PMLanDomainOrgChannelsTest, ClientOrderAndFailures) {
  const PMStreamTypeFlag every =
      kHid | kVideo | kV0 | kV1 | kCmdIn | kCmdOut | kDataIn | kDataOut | kAudio;
  const struct {
    const char* name;
    int fail_at;  // the number of the refused connect (-1: none)
    std::vector<int> offsets;
  } cases[] = {
      {"all", -1, {1, 1, 1, 1, 1, 1, 1, 2}},
      {"HID ends the requests", 0, {1}},
      {"a video channel ends only the video channels", 1, {1, 1, 1, 1, 1, 1, 2}},
      {"command in ends the requests", 3, {1, 1, 1, 1}},
      {"data out ends the requests", 6, {1, 1, 1, 1, 1, 1, 1}},
      {"audio", 7, {1, 1, 1, 1, 1, 1, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    domaintest::PeerPorts peer;
    ASSERT_GT(peer.port(), 0);
    PMLanDomain client;
    ASSERT_TRUE(client.Init());
    BelongingsRecord record = domaintest::LoopbackPeer(peer.port());
    std::unique_ptr<PMStream> auth(client.GetPeerAuthChannel(record, 0));
    ASSERT_NE(nullptr, auth);
    const int port = peer.port();
    PMStreamTypeFlag obtained = 0xdead;
    PMStreamHub* hub = nullptr;
    std::vector<int> offsets;
    {
      channeltest::ConnectFault fault(port, c.fail_at);
      hub = client.SetupChannels(every, obtained);
      offsets = fault.offsets();
    }
    EXPECT_EQ(c.offsets, offsets);
    EXPECT_EQ(c.fail_at < 0, hub != nullptr);
    EXPECT_EQ(c.fail_at < 0 ? every : 0u, obtained);
    client.ReturnStreamHub(hub);
  }
}

}  // namespace pm_lan_domain_org_channels_test
