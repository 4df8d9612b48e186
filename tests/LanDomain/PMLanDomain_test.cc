/*
 * Exercises the LAN domain facility. It covers login reports and stored credentials, one-time lazy
 * creation of peer tracers and the peer reception, channel info, acceptor tokens, group and stream
 * hub handling, and the peer authentication channel's connect. FakeMadeDomain records what the
 * domain asks it to make, while the real classes are checked with dynamic_cast. The time-out test
 * swaps the process's socket calls for a seam that leaves one connect pending and records the
 * select wait. This lets the millisecond-to-timeval split be read off without any real network
 * wait.
 */
#include "LanDomain/PMLanDomain.h"

#include <sys/select.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LanDomain/PMLanLoginInfo.h"
#include "LanDomain/PMLanPeerReception.h"
#include "LanDomain/PMLanPeerTracer.h"
#include "LanDomain/PMLanPeerTracerDirectProbe.h"
#include "LanDomain/PMLanStreamHub.h"
#include "LanDomain/PMLanUnicastGroup.h"
#include "base/xmlelement.h"
#include "common/FacilityManager.h"
#include "common/PMSocketCalls.h"
#include "tests/LanDomain/LanDomainTestSupport.h"
#include "tests/support/rerireza/CommandTestSupport.h"

using cmdtest::LogCapture;
using domaintest::FakeMadeDomain;
using domaintest::Listener;
using domaintest::LoopbackPeer;
using domaintest::ScopedSetting;

namespace pm_lan_domain_test {

// The states a domain reports, in order, with the domain that reported each.
struct StateLog : public sigslot::has_slots<sigslot::multi_threaded_local> {
  // Disconnecting in the destructor keeps the signal from calling into a destroyed log.
  ~StateLog() override { disconnect_all(); }
  void On(PMLiveDomain* domain, int state) {
    domains.push_back(domain);
    states.push_back(state);
  }
  std::vector<PMLiveDomain*> domains;
  std::vector<int> states;
};

PMLiveDomain* CreateByName(const std::string& name) {
  // The facility is created by its registered name; the cast assumes the created object is a
  // PMLiveDomain.
  return static_cast<PMLiveDomain*>(FacilityManager::GetFacilityManager()->CreateFacility(name));
}

TEST(PMLanDomainTest, LoginReportsLoggingInThenLoggedInAndKeepsTheCredentials) {
  std::unique_ptr<PMLiveDomain> domain(CreateByName("LiveDomain_Lan"));
  ASSERT_TRUE(domain->Init());
  StateLog log;
  domain->SignalDomainStatusChanged.connect(&log, &StateLog::On);
  EXPECT_TRUE(domain->Login("user", "secret"));
  // There are two reports, 2 then 1, both from this domain; afterwards GetState and GetError read
  // 0.
  EXPECT_EQ((std::vector<int>{2, 1}), log.states);
  EXPECT_EQ((std::vector<PMLiveDomain*>{domain.get(), domain.get()}), log.domains);
  EXPECT_EQ(0, domain->GetState());
  EXPECT_EQ(0, domain->GetError());

  PMLanDomain* lan = static_cast<PMLanDomain*>(domain.get());
  std::string user, password;
  lan->GetLoginInfo(user, password);
  EXPECT_EQ("user", user);
  EXPECT_EQ("secret", password);
  // Logout forgets them and reports nothing.
  EXPECT_TRUE(domain->Logout());
  lan->GetLoginInfo(user, password);
  EXPECT_EQ("", user);
  EXPECT_EQ("", password);
  // Logout added no report to the two made by Login.
  EXPECT_EQ(2u, log.states.size());
}

TEST(PMLanDomainTest, InitRefusesASettingOfTheWrongKind) {
  // A string where a port is expected makes Init throw NumBaseException instead of returning
  // false.
  ScopedSetting port(PM_LANDOMAIN_CONFIG_VIDEO_PORT, PMObj("not a port"));
  PMLanDomain domain;
  EXPECT_THROW(domain.Init(), NumBaseException);
}

TEST(PMLanDomainTest, TracersAreMadeOnceForModesZeroAndOne) {
  FakeMadeDomain domain;
  PMPeerTracer* query = domain.GetPeerTracer(0);
  ASSERT_NE(nullptr, query);
  EXPECT_EQ(query, domain.GetPeerTracer(0));
  PMPeerTracer* sweep = domain.GetPeerTracer(1);
  ASSERT_NE(nullptr, sweep);
  EXPECT_NE(query, sweep);
  EXPECT_EQ(sweep, domain.GetPeerTracer(1));
  // Only modes 0 and 1 produce a tracer; any other mode gives null and records nothing.
  EXPECT_EQ(nullptr, domain.GetPeerTracer(2));
  EXPECT_EQ(nullptr, domain.GetPeerTracer(-1));

  ASSERT_EQ(2u, domain.made.size());
  EXPECT_FALSE(domain.made[0].sweep);
  // The fake records each tracer's kind and interval: the query tracer gets 5000 ms and the sweep
  // tracer 6000 ms.
  EXPECT_EQ(5000, domain.made[0].interval_ms);
  EXPECT_TRUE(domain.made[1].sweep);
  EXPECT_EQ(6000, domain.made[1].interval_ms);
  EXPECT_EQ(&domain, static_cast<domaintest::FakeTracer*>(query)->owner());
  EXPECT_EQ(2, domain.tracers_alive.load());
  // Clean deletes both cached tracers.
  domain.Clean();
  EXPECT_EQ(0, domain.tracers_alive.load());
}

TEST(PMLanDomainTest, ATracerWhoseInitFailsIsDeletedAndMadeAgainNextTime) {
  FakeMadeDomain domain;
  // The first tracer's init fails and the second's succeeds.
  domain.tracer_init = {false, true};
  EXPECT_EQ(nullptr, domain.GetPeerTracer(1));
  // The failed tracer was deleted and not cached, so the next request makes a new one.
  EXPECT_EQ(0, domain.tracers_alive.load());
  PMPeerTracer* second = domain.GetPeerTracer(1);
  EXPECT_NE(nullptr, second);
  EXPECT_EQ(2u, domain.made.size());
  EXPECT_EQ(1, domain.tracers_alive.load());
}

TEST(PMLanDomainTest, TheReceptionIsMadeOnceOnTheReceptionPortAndGoesOnItsExit) {
  ScopedSetting port(PM_LANDOMAIN_CONFIG_RECEIPTION_PORT, PMObj(7018));
  FakeMadeDomain domain;
  domain.reception_ok = false;
  EXPECT_EQ(nullptr, domain.GetPeerReception());
  domain.reception_ok = true;
  PMPeerReception* reception = domain.GetPeerReception();
  ASSERT_NE(nullptr, reception);
  EXPECT_EQ(reception, domain.GetPeerReception());
  // Both attempts to make a reception, the failed one included, used the configured port 7018.
  EXPECT_EQ((std::vector<int>{7018, 7018}), domain.reception_ports);

  // Another component's exit changes nothing; the reception's own deletes it.
  int other = 0;
  domain.OnComponentExit(&other);
  domain.OnComponentExit(nullptr);
  EXPECT_EQ(1, domain.receptions_alive.load());
  // Only the reception's own pointer clears the cache, so the next request makes a new one.
  domain.OnComponentExit(reception);
  EXPECT_EQ(0, domain.receptions_alive.load());
  PMPeerReception* again = domain.GetPeerReception();
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(1, domain.receptions_alive.load());
  // The domain hears the reception's own exit signal.
  again->SignalComponentExit(again);
  EXPECT_EQ(0, domain.receptions_alive.load());
}

TEST(PMLanDomainTest, TheRealReceptionIsMadeButNotStarted) {
  PMLanDomain domain;
  ASSERT_TRUE(domain.Init());
  PMLanPeerReception* reception = dynamic_cast<PMLanPeerReception*>(domain.GetPeerReception());
  ASSERT_NE(nullptr, reception);
  // The reception is built but not running, and it has no advertiser.
  EXPECT_FALSE(reception->running());
  EXPECT_EQ(nullptr, reception->advertiser());
}

TEST(PMLanDomainTest, MakesTheQueryTracerForMode0AndTheSweepTracerForMode1) {
  PMLanDomain domain;
  ASSERT_TRUE(domain.Init());
  EXPECT_NE(nullptr, dynamic_cast<PMLanPeerTracer*>(domain.GetPeerTracer(0)));
  EXPECT_NE(nullptr, dynamic_cast<PMLanPeerTracerDirectProbe*>(domain.GetPeerTracer(1)));
}

TEST(PMLanDomainTest, TracersAskTheDomainForTheLoginTheyCarry) {
  PMLanDomain domain;
  ASSERT_TRUE(domain.Init());
  // With no login, the gathered query info carries an empty user name.
  EXPECT_EQ("", PMLanGatherQueryInfo(&domain).user_name);
  ASSERT_TRUE(domain.Login("alice", "secret"));
  LanAdvQueryInfo info = PMLanGatherQueryInfo(&domain);
  EXPECT_EQ("alice", info.user_name);
  EXPECT_EQ("secret", info.password);
}

TEST(PMLanDomainTest, ChannelInfoNamesTheVideoAndAudioPortsInUseNow) {
  PMLanDomain domain;
  ASSERT_TRUE(domain.Init());
  std::unique_ptr<buzz::XmlElement> info(domain.GetChannelInfo());
  ASSERT_NE(nullptr, info);
  // The ports are 6619 and 6620 after Init with no settings changed.
  EXPECT_EQ("<ChannelInfo VideoPort=\"6619\" AudioPort=\"6620\"/>", info->Str());
  // A port changed after Init counts from its next use.
  ScopedSetting video(PM_LANDOMAIN_CONFIG_VIDEO_PORT, PMObj(7119));
  // GetChannelInfo reads the setting at each call, so the new port appears without another Init.
  info.reset(domain.GetChannelInfo());
  EXPECT_EQ("7119", info->Attr(buzz::QName("VideoPort")));
  EXPECT_EQ("6620", info->Attr(buzz::QName("AudioPort")));
}

TEST(PMLanDomainTest, AcceptorTokensAreFreshPositiveValues) {
  PMLanDomain domain;
  const int first = domain.GetChannelAcceptorToken();
  const int second = domain.GetChannelAcceptorToken();
  EXPECT_GT(first, 0);
  EXPECT_GT(second, 0);
  // Two calls in a row give two different positive tokens.
  EXPECT_NE(first, second);
}

TEST(PMLanDomainTest, OnlyTheUnicastKindMakesAGroup) {
  PMLanDomain domain;
  std::unique_ptr<PMLiveDomainGroup> group(domain.NewGroup("PM_LanDomain_Group_Unicast"));
  ASSERT_NE(nullptr, dynamic_cast<PMLanUnicastGroup*>(group.get()));
  EXPECT_EQ(&domain, group->GetOwnerDomain());
  // Every other kind name, the empty one included, gives null.
  EXPECT_EQ(nullptr, domain.NewGroup("PM_LanDomain_Group_Multicast"));
  EXPECT_EQ(nullptr, domain.NewGroup(""));
}

TEST(PMLanDomainTest, ReturningANullHubOrOneTheDomainDidNotMakeChangesNothing) {
  PMLanDomain domain;
  // A null hub is ignored.
  domain.ReturnStreamHub(nullptr);
  // A hub of this domain's making only in name: the domain holds it not, so it stays.
  PMLanStreamHub hub(static_cast<PMLiveDomain*>(&domain));
  channeltest::FakeStream* stream = new channeltest::FakeStream;
  ASSERT_TRUE(hub.AttachStream(PMSTREAM_TYPE_HID, stream));
  domain.ReturnStreamHub(&hub);
  hub.Dispose();
  // The stream still being attached shows ReturnStreamHub left this hub alone.
  EXPECT_EQ(stream, hub.GetStream(PMSTREAM_TYPE_HID));
}

// ---- The authentication channel ---------------------------------------------------------------

TEST(PMLanDomainAuthChannelTest, ConnectsToThePeerAndMakesItTheCurrentPeer) {
  Listener auth;
  ASSERT_TRUE(auth.ok());
  PMLanDomain domain;
  ASSERT_TRUE(domain.Init());
  BelongingsRecord peer = LoopbackPeer(auth.port());
  // The connect gets 2000 ms to complete.
  std::unique_ptr<PMStream> channel(domain.GetPeerAuthChannel(peer, 2000));
  ASSERT_NE(nullptr, channel);
  const char hello[] = "hello";
  size_t written = 0;
  // A successful write shows the channel is a connected stream to the listener.
  EXPECT_EQ(talk_base::SR_SUCCESS, channel->SyncWrite(hello, sizeof(hello), &written, NULL, 2, 0));
}

TEST(PMLanDomainAuthChannelTest, APeerThatRefusesGivesNoChannel) {
  Listener refusing(0, false);
  ASSERT_TRUE(refusing.ok());
  LogCapture log;
  PMLanDomain domain;
  BelongingsRecord peer = LoopbackPeer(refusing.port());
  EXPECT_EQ(nullptr, domain.GetPeerAuthChannel(peer, 2000));
  // A refused connect gives null and exactly one "Connect fail" log line.
  EXPECT_EQ(1, log.Count("Connect fail"));
}

// A peer that never answers the connect: the connect of the socket made by the domain stays
// under way, and the wait for it is recorded and ends as a time-out.
class SilentConnect {
 public:
  // The constructor copies the system calls, overrides connect and select, and sets Self before
  // installing, so the static hooks find this object from their first call.
  explicit SilentConnect(int port) : port_(port) {
    calls_ = PMSystemSocketCalls();
    calls_.connect = &Connect;
    calls_.select = &Select;
    Self() = this;
    PMSetSocketCalls(&calls_);
  }
  // The system calls are restored before Self is cleared, so no hook runs with a null Self while
  // still installed.
  ~SilentConnect() {
    PMSetSocketCalls(NULL);
    Self() = NULL;
  }
  // Returns a copy taken under the mutex that the hooks also take.
  std::vector<timeval> waits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
  }

 private:
  // A function-local static gives the static hooks, which have no this pointer, the current
  // instance.
  static SilentConnect*& Self() {
    static SilentConnect* self = NULL;
    return self;
  }
  // Only an IPv4 connect to port_ is intercepted. It records the descriptor and reports
  // EINPROGRESS, as a non-blocking connect still under way would; every other connect goes to the
  // system.
  static int Connect(int fd, const sockaddr* addr, socklen_t len) {
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(addr);
    SilentConnect* self = Self();
    if (self && in->sin_family == AF_INET && ntohs(in->sin_port) == self->port_) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->fd_ = fd;
      errno = EINPROGRESS;
      return -1;
    }
    return PMSystemSocketCalls().connect(fd, addr, len);
  }
  // A select that waits, with a time-out, for that descriptor to become writable records the
  // time-out and returns 0, meaning nothing became ready. All other selects go through to the
  // system.
  static int Select(int n, fd_set* rd, fd_set* wr, fd_set* ex, timeval* tv) {
    SilentConnect* self = Self();
    if (self && wr && tv) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (self->fd_ >= 0 && self->fd_ < n && FD_ISSET(self->fd_, wr)) {
        self->waits_.push_back(*tv);
        return 0;
      }
    }
    return PMSystemSocketCalls().select(n, rd, wr, ex, tv);
  }

  const int port_;
  PMSocketCalls calls_;
  std::mutex mutex_;
  int fd_ = -1;
  std::vector<timeval> waits_;
};

TEST(PMLanDomainAuthChannelTest, TheTimeOutIsSplitIntoSecondsAndMicroseconds) {
  const struct {
    int timeout_ms;
    long seconds;
    long microseconds;
  } cases[] = {
      {0, 10, 0},         // the domain's default
      {2500, 2, 500000},  //
      {999, 0, 999000},   //
      {15000, 15, 0},     //
      {-1, 10, 0},        // no bound of the caller's: the default
  };
  const int kPort = 9;  // never reached: the connect is answered by the seam
  // For example, 2500 ms becomes 2 s and 500000 µs, and 999 ms becomes 0 s and 999000 µs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout_ms);
    LogCapture log;
    PMLanDomain domain;
    std::vector<timeval> waits;
    {
      SilentConnect silent(kPort);
      BelongingsRecord peer = LoopbackPeer(kPort);
      EXPECT_EQ(nullptr, domain.GetPeerAuthChannel(peer, c.timeout_ms));
      waits = silent.waits();
    }
    // Exactly one wait happened, and it carried the split time-out.
    ASSERT_EQ(1u, waits.size());
    EXPECT_EQ(c.seconds, static_cast<long>(waits[0].tv_sec));
    EXPECT_EQ(c.microseconds, static_cast<long>(waits[0].tv_usec));
    EXPECT_EQ(1, log.Count("Connect fail"));
  }
}

}  // namespace pm_lan_domain_test
