#include "LanDomain/PMLanUnicastGroup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/PMLanStreamHub.h"
#include "common/PMLanStream.h"
#include "common/PMSocketCalls.h"
#include "tests/LanDomain/ConnectFault.h"
#include "tests/support/DeclaredAddress.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/lan/ChannelTestSupport.h"
#include "tests/support/rerireza/LiveDomainTestSupport.h"

using channeltest::Bytes;
using channeltest::kWaitMs;
using channeltest::ReceiveFrom;

using channeltest::ConnectFault;

namespace pm_lan_unicast_group_test {

const uint32_t kDesktopFeature = 1;

const PMStreamTypeFlag kEveryChannel = PMSTREAM_TYPE_HID | PMSTREAM_TYPE_VIDEO |
                                       PMSTREAM_TYPE_VIDEO_CHANNEL0 | PMSTREAM_TYPE_COMMAND_IN |
                                       PMSTREAM_TYPE_COMMAND_OUT | PMSTREAM_TYPE_DATA_IN |
                                       PMSTREAM_TYPE_DATA_OUT | PMSTREAM_TYPE_AUDIO;

int Bound(const std::string& ip, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in a = {};
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A member peer on |ip|: TCP sockets at its port P (authentication), P + 1 (channels) and
// P + 2 (audio). Unless listening, they are only bound, so that connections are refused (and
// nobody else can take the ports) until Listen. Made on the thread whose network it uses.
class MemberPeer {
 public:
  MemberPeer(const std::string& ip, bool listening) : ip_(ip) {
    for (int attempt = 0; attempt < 100 && port_ == 0; ++attempt) {
      const int channels = Bound(ip, 0);
      const int p = PortOf(channels) - 1;
      const int auth = p > 0 ? Bound(ip, p) : -1;
      const int audio = p > 0 && p + 2 < 65536 ? Bound(ip, p + 2) : -1;
      if (auth >= 0 && audio >= 0) {
        fds_[0] = auth;
        fds_[1] = channels;
        fds_[2] = audio;
        port_ = p;
        break;
      }
      for (int fd : {channels, auth, audio}) {
        if (fd >= 0)
          close(fd);
      }
    }
    if (listening)
      Listen();
  }
  ~MemberPeer() {
    for (int fd : accepted_)
      close(fd);
    for (int fd : fds_) {
      if (fd >= 0)
        close(fd);
    }
  }

  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  void Listen() {
    for (int fd : fds_)
      listen(fd, 64);
  }
  // The next connection at port + |offset|, waiting at most |ms|; -1 when none came.
  int Accept(int offset, int ms = kWaitMs) {
    pollfd p = {fds_[offset], POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
      return -1;
    const int fd = accept4(fds_[offset], NULL, NULL, SOCK_CLOEXEC);
    if (fd >= 0)
      accepted_.push_back(fd);
    return fd;
  }
  // The number of connections waiting at port + |offset| now.
  int Waiting(int offset) {
    int n = 0;
    while (Accept(offset, 0) >= 0)
      ++n;
    return n;
  }
  BelongingsRecord Record(PMLiveDomain* domain) const {
    BelongingsRecord r;
    r.Valid = 1;
    r.IP = ip_;
    r.Port = static_cast<uint32_t>(port_);
    r.Domain = domain;
    return r;
  }

 private:
  const std::string ip_;
  int port_ = 0;
  int fds_[3] = {-1, -1, -1};
  std::vector<int> accepted_;
};

std::string Text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

bool WriteAll(PMStream* stream, const std::string& text, int* error = NULL) {
  size_t written = 0;
  return stream->SyncWrite(text.data(), text.size(), &written, error, 5, 0) ==
         talk_base::SR_SUCCESS;
}

// Makes every send on one descriptor fail as a reset connection would.
class SendFault {
 public:
  explicit SendFault(int fd) {
    fd_ = fd;
    calls_ = PMSystemSocketCalls();
    calls_.send = &Send;
    PMSetSocketCalls(&calls_);
  }
  ~SendFault() { PMSetSocketCalls(NULL); }

 private:
  static ssize_t Send(int fd, const void* buf, size_t len, int flags) {
    if (fd == fd_) {
      errno = ECONNRESET;
      return -1;
    }
    return PMSystemSocketCalls().send(fd, buf, len, flags);
  }
  static int fd_;
  PMSocketCalls calls_;
};

int SendFault::fd_ = -1;

int DescriptorOf(PMStream* stream) {
  PMLanStream* lan = dynamic_cast<PMLanStream*>(stream);
  PMAsyncSocket* socket = lan ? dynamic_cast<PMAsyncSocket*>(lan->GetSocket()) : NULL;
  return socket ? socket->GetDescriptor() : -1;
}

class UnicastGroupTest : public testing::Test {
 protected:
  UnicastGroupTest() : domain_("lan", &log_, false), other_("other", &log_, false) {}
  pmtest::CallLog log_;
  pmtest::FakeDomain domain_;
  pmtest::FakeDomain other_;
};

TEST_F(UnicastGroupTest, MembersAndCommonProperties) {
  PMLanUnicastGroup group(&domain_);
  EXPECT_TRUE(group.Init());
  EXPECT_EQ(&domain_, group.GetOwnerDomain());
  BelongingsRecord a;
  a.Valid = 1;
  a.IP = "10.0.0.2";
  a.Port = 6618;
  a.Domain = &domain_;
  BelongingsRecord invalid = a, foreign = a, same_ip = a;
  invalid.Valid = 0;
  invalid.IP = "10.0.0.3";
  foreign.Domain = &other_;
  foreign.IP = "10.0.0.4";
  same_ip.Port = 7000;
  EXPECT_TRUE(group.AddMember(&a));
  EXPECT_FALSE(group.AddMember(&invalid));
  EXPECT_FALSE(group.AddMember(&foreign));
  EXPECT_FALSE(group.AddMember(&same_ip));
  EXPECT_FALSE(group.AddMember(NULL));
  EXPECT_FALSE(group.RemoveMember(&invalid));
  EXPECT_TRUE(group.RemoveMember(&same_ip));  // by IP
  EXPECT_FALSE(group.RemoveMember(&a));
  EXPECT_TRUE(group.AddMember(&a));

  BelongingsRecord common;
  EXPECT_TRUE(group.GetCommonProperties(common));
  EXPECT_EQ(1, common.Valid);
  EXPECT_EQ(&domain_, common.Domain);
  EXPECT_EQ(0u, common.RequestFeature);
  BelongingsRecord wish;
  wish.RequestFeature = kDesktopFeature;
  EXPECT_TRUE(group.SetCommonProperties(wish));
  wish.RequestFeature = 0;  // 0 changes nothing
  EXPECT_TRUE(group.SetCommonProperties(wish));
  EXPECT_TRUE(group.GetCommonProperties(common));
  EXPECT_EQ(kDesktopFeature, common.RequestFeature);

  // Groups do not host; a hub the group did not make is left alone.
  PMStreamTypeFlag obtained = 77;
  EXPECT_EQ(NULL, group.OpenHostChannels(PMSTREAM_TYPE_HID, obtained));
  EXPECT_EQ(77u, obtained);
  pmtest::MapStreamHub foreign_hub;
  group.ReturnStreamHub(&foreign_hub);
  group.ReturnStreamHub(NULL);
}

// One member's channels, in order, at port + 1 and audio at port + 2; which failures free the
// member's channels and which keep what is open.
TEST_F(UnicastGroupTest, SetupOfOneMember) {
  const PMStreamTypeFlag two_videos = kEveryChannel | PMSTREAM_TYPE_VIDEO_CHANNEL1;
  const struct {
    const char* label;
    PMStreamTypeFlag flags;
    int fail_at;  // the number of the refused connect
    std::vector<int> offsets;
    bool hub;
    PMStreamTypeFlag obtained;
  } cases[] = {
      {"all", two_videos, -1, {1, 1, 1, 1, 1, 1, 1, 2}, true, two_videos},
      {"HID fails", two_videos, 0, {1}, false, 0},
      {"video 1 fails, the rest is still tried", two_videos, 2, {1, 1, 1, 1, 1, 1, 1, 2}, false, 0},
      {"command in fails", two_videos, 3, {1, 1, 1, 1}, false, 0},
      {"command out fails", two_videos, 4, {1, 1, 1, 1, 1}, false, 0},
      {"data in fails: kept without data and audio",
       two_videos,
       5,
       {1, 1, 1, 1, 1, 1},
       true,
       0x19D},
      {"data out fails: kept without audio", two_videos, 6, {1, 1, 1, 1, 1, 1, 1}, true, 0x1BD},
      {"audio fails", two_videos, 7, {1, 1, 1, 1, 1, 1, 1, 2}, false, 0},
      {"four videos by the highest bit",
       PMSTREAM_TYPE_VIDEO | PMSTREAM_TYPE_VIDEO_CHANNEL3,
       -1,
       {1, 1, 1, 1},
       true,
       0x781},
      {"a video bit without 1 opens nothing", PMSTREAM_TYPE_VIDEO_CHANNEL0, -1, {}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemberPeer peer("127.0.0.1", true);
    ASSERT_TRUE(peer.ok());
    BelongingsRecord record = peer.Record(&domain_);
    PMLanUnicastGroup group(&domain_);
    ConnectFault fault(peer.port(), c.fail_at);
    PMStreamTypeFlag obtained = 0xdead;
    std::unique_ptr<PMLanStreamHub> hub(group.SetupChannelsForEach(record, c.flags, &obtained));
    EXPECT_EQ(c.hub, hub != NULL);
    EXPECT_EQ(c.obtained, obtained);
    EXPECT_EQ(c.offsets, fault.offsets());
    if (hub) {
      for (PMStreamTypeFlag type = 1; type <= PMSTREAM_TYPE_VIDEO_CHANNEL3; type <<= 1) {
        if (type != PMSTREAM_TYPE_VIDEO) {
          EXPECT_EQ((obtained & type) != 0, hub->GetStream(type) != NULL) << type;
        }
      }
    }
  }
}

// A fan-out stream made before the member's hub was replaced or the member removed still
// reaches the member: the old hub lives until the fan-out hub comes back. (ASan decides that
// everything is freed in the end.)
TEST_F(UnicastGroupTest, HubsLiveWhileFanOutStreamsNeedThem) {
  MemberPeer peer("127.0.0.1", true);
  ASSERT_TRUE(peer.ok());
  BelongingsRecord record = peer.Record(&domain_);
  std::unique_ptr<PMLanUnicastGroup> group(new PMLanUnicastGroup(&domain_));
  ASSERT_TRUE(group->AddMember(&record));
  const PMStreamTypeFlag wanted =
      PMSTREAM_TYPE_HID | PMSTREAM_TYPE_VIDEO | PMSTREAM_TYPE_VIDEO_CHANNEL0;
  PMStreamTypeFlag obtained = 0;
  PMStreamHub* first = group->SetupChannels(wanted, obtained);
  ASSERT_TRUE(first);
  EXPECT_EQ(wanted, obtained);
  PMStream* hid = first->GetStream(PMSTREAM_TYPE_HID);
  ASSERT_TRUE(hid);
  EXPECT_EQ(hid, first->GetStream(PMSTREAM_TYPE_HID));
  PMStream* video = first->GetStream(PMSTREAM_TYPE_VIDEO_CHANNEL0);
  ASSERT_TRUE(video);
  EXPECT_EQ(video, first->GetStream(PMSTREAM_TYPE_PACE_CONTROL));  // pace control rides on it
  EXPECT_EQ(NULL, first->GetStream(PMSTREAM_TYPE_AUDIO));
  const int first_hid = peer.Accept(1);
  const int first_video = peer.Accept(1);
  ASSERT_GE(first_video, 0);

  // A returned fan-out stream is deleted; asking again builds a new one.
  first->ReturnConnectedStream(video);
  first->ReturnConnectedStream(video);  // not the hub's any more: nothing
  PMStream* again = first->GetStream(PMSTREAM_TYPE_VIDEO_CHANNEL0);
  ASSERT_TRUE(again);
  ASSERT_TRUE(WriteAll(again, "video"));
  EXPECT_EQ("video", Text(ReceiveFrom(first_video, 5)));

  PMStreamHub* second = group->SetupChannels(wanted, obtained);  // replaces the member's hub
  ASSERT_TRUE(second);
  EXPECT_EQ(2, peer.Waiting(1));
  ASSERT_TRUE(group->RemoveMember(&record));
  EXPECT_EQ(NULL, second->GetStream(PMSTREAM_TYPE_HID));  // no member left to ask

  ASSERT_TRUE(WriteAll(hid, "old hub"));
  EXPECT_EQ("old hub", Text(ReceiveFrom(first_hid, 7)));
  ASSERT_TRUE(WriteAll(again, "again"));
  EXPECT_EQ("again", Text(ReceiveFrom(first_video, 5)));

  // CloseAll closes the member streams behind the fan-out streams.
  first->CloseAll();
  for (PMStream* s : {hid, again}) {
    const PMStreamList& members = static_cast<PMLanUnicastStream*>(s)->members();
    ASSERT_EQ(1u, members.size());
    EXPECT_EQ(talk_base::SS_CLOSED, members.front()->GetState());
  }
  first->Dispose();
  second->Dispose();
  group.reset();
}

// A hub still out when the group goes is freed with it.
TEST_F(UnicastGroupTest, TheGroupFreesHubsStillOut) {
  MemberPeer peer("127.0.0.1", true);
  ASSERT_TRUE(peer.ok());
  BelongingsRecord record = peer.Record(&domain_);
  PMLanUnicastGroup* group = new PMLanUnicastGroup(&domain_);
  ASSERT_TRUE(group->AddMember(&record));
  PMStreamTypeFlag obtained = 0;
  PMStreamHub* hub = group->SetupChannels(PMSTREAM_TYPE_HID, obtained);
  ASSERT_TRUE(hub);
  ASSERT_TRUE(hub->GetStream(PMSTREAM_TYPE_HID));
  std::unique_ptr<PMStream> auth(group->GetAuthChannel());
  ASSERT_TRUE(auth);
  delete group;                                // the hub and the member's channels go with it
  ASSERT_TRUE(WriteAll(auth.get(), "still"));  // the caller's stream holds its channel
  const int fd = peer.Accept(0);
  EXPECT_EQ("still", Text(ReceiveFrom(fd, 5)));
}

// Three members in a namespace of the test, the first of them unreachable: the others are
// authenticated to and set up, the unreachable one is marked failed and not tried again, and a
// fan-out write stops at the first member that fails.
TEST_F(UnicastGroupTest, OneUnreachableMemberIsLeftOut) {
  PM_NETNS_OR_SKIP(ns);
  ASSERT_TRUE(ns->AddLink("eth0"));
  for (const char* cidr : {"10.77.0.2/24", "10.77.0.3/24", "10.77.0.4/24"})
    ASSERT_TRUE(pmtest::AddDeclaredAddress(*ns, "eth0", cidr));
  ns->RunInside([&] {
    MemberPeer a("10.77.0.2", false), b("10.77.0.3", true), c("10.77.0.4", true);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    BelongingsRecord ra = a.Record(&domain_), rb = b.Record(&domain_), rc = c.Record(&domain_);
    PMLanUnicastGroup group(&domain_);
    ASSERT_TRUE(group.AddMember(&rc));
    ASSERT_TRUE(group.AddMember(&ra));
    ASSERT_TRUE(group.AddMember(&rb));

    std::unique_ptr<PMStream> auth(group.GetAuthChannel());
    ASSERT_TRUE(auth);
    ASSERT_TRUE(WriteAll(auth.get(), "AUTH"));
    EXPECT_EQ("AUTH", Text(ReceiveFrom(b.Accept(0), 4)));
    EXPECT_EQ("AUTH", Text(ReceiveFrom(c.Accept(0), 4)));
    auth.reset();

    // A can be reached now, but it failed: set-up leaves it out.
    a.Listen();
    PMStreamTypeFlag obtained = 0;
    PMStreamHub* hub = group.SetupChannels(kEveryChannel, obtained);
    ASSERT_TRUE(hub);
    EXPECT_EQ(kEveryChannel, obtained);
    EXPECT_EQ(0, a.Waiting(1) + a.Waiting(2));
    int b_channels[6], c_channels[6];
    for (int i = 0; i < 6; ++i) {
      b_channels[i] = b.Accept(1);
      c_channels[i] = c.Accept(1);
    }
    EXPECT_GE(b.Accept(2), 0);
    EXPECT_GE(c.Accept(2), 0);

    PMStream* video = hub->GetStream(PMSTREAM_TYPE_VIDEO_CHANNEL0);
    ASSERT_TRUE(video);
    ASSERT_TRUE(WriteAll(video, "FRAME"));
    EXPECT_EQ("FRAME", Text(ReceiveFrom(b_channels[1], 5)));
    EXPECT_EQ("FRAME", Text(ReceiveFrom(c_channels[1], 5)));

    // B's video channel fails: the fan-out write ends there and C gets nothing of it.
    std::unique_ptr<PMStreamList> members(group.GetStreams(PMSTREAM_TYPE_VIDEO_CHANNEL0));
    ASSERT_TRUE(members);
    ASSERT_EQ(2u, members->size());
    {
      SendFault reset(DescriptorOf(members->front()));
      int error = 0;
      EXPECT_FALSE(WriteAll(video, "LOST", &error));
      EXPECT_EQ(ECONNRESET, error);
    }
    ASSERT_TRUE(WriteAll(members->back(), "NEXT"));
    EXPECT_EQ("NEXT", Text(ReceiveFrom(c_channels[1], 4)));

    // A later set-up tries B and C only.
    PMStreamHub* again = group.SetupChannels(PMSTREAM_TYPE_HID, obtained);
    ASSERT_TRUE(again);
    EXPECT_EQ(0, a.Waiting(1));
    EXPECT_EQ(1, b.Waiting(1));
    EXPECT_EQ(1, c.Waiting(1));
    hub->Dispose();
    again->Dispose();
  });
}

}  // namespace pm_lan_unicast_group_test
