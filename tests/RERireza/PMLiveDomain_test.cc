// What the live-domain interfaces answer where an implementation overrides nothing optional.
#include "RERireza/PMLiveDomain.h"

#include <gtest/gtest.h>

#include "RERireza/PMLiveDomainGroup.h"
#include "RERireza/PMPacketHeader.h"
#include "tests/support/rerireza/LiveDomainTestSupport.h"

namespace pm_live_domain_test {

// Overrides only these calls, each with a fixed answer, so GetOwnerDomain, GetError, GetState and
// GetChannelInfo in GroupKnowsItsOwner come from PMLiveDomainGroup itself.
class PlainGroup : public PMLiveDomainGroup {
 public:
  explicit PlainGroup(PMLiveDomain* owner) : PMLiveDomainGroup(owner) {}
  bool Init() override { return true; }
  PMStream* GetAuthChannel() override { return nullptr; }
  PMStreamHub* SetupChannels(PMStreamTypeFlag, PMStreamTypeFlag&) override { return nullptr; }
  PMStreamHub* OpenHostChannels(PMStreamTypeFlag, PMStreamTypeFlag&) override { return nullptr; }
  void ReturnStreamHub(PMStreamHub*) override {}
  bool AddMember(BelongingsRecord*) override { return true; }
  bool RemoveMember(BelongingsRecord*) override { return true; }
  bool GetCommonProperties(BelongingsRecord&) override { return true; }
  bool SetCommonProperties(BelongingsRecord&) override { return true; }
};

// Deriving from sigslot's has_slots lets the listener be a connection target that is disconnected
// when it is destroyed. It keeps the last sender and every state in arrival order.
class StatusListener : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  void OnStatus(PMLiveDomain* domain, int state) {
    last_domain = domain;
    states.push_back(state);
  }
  PMLiveDomain* last_domain = nullptr;
  std::vector<int> states;
};

TEST(PMLiveDomainDefaults, DomainWithoutOptionalOverrides) {
  pmtest::CallLog log;
  pmtest::FakeDomain domain("lan", &log);
  // The empty log at the end shows that none of these default answers went through a call the fake
  // records.
  EXPECT_TRUE(domain.Logout());
  EXPECT_EQ(nullptr, domain.GetChannelInfo());
  EXPECT_EQ(0, domain.GetChannelAcceptorToken());
  EXPECT_EQ(0, domain.GetError());
  EXPECT_EQ(0, domain.GetState());
  EXPECT_TRUE(log.Take().empty());

  // States travel through the signal only.
  StatusListener listener;
  domain.SignalDomainStatusChanged.connect(&listener, &StatusListener::OnStatus);
  // The signal is emitted directly here; the listener records the constants' values, 2 for
  // LOGGING_IN and then 1 for LOGGED_IN.
  domain.SignalDomainStatusChanged(&domain, PMLIVEDOMAIN_STATE_LOGGING_IN);
  domain.SignalDomainStatusChanged(&domain, PMLIVEDOMAIN_STATE_LOGGED_IN);
  EXPECT_EQ(&domain, listener.last_domain);
  EXPECT_EQ((std::vector<int>{2, 1}), listener.states);
  // Emitting a state does not store it: GetState still answers 0.
  EXPECT_EQ(0, domain.GetState());
}

TEST(PMLiveDomainDefaults, TracerWithoutDirectProbe) {
  pmtest::CallLog log;
  pmtest::FakeDomain domain("lan", &log);
  pmtest::FakeTracer tracer(&domain, "t", &log);
  EXPECT_EQ(&domain, tracer.owner());
  // 5000 is what interval() answers for this tracer; nothing in the test sets it.
  EXPECT_EQ(5000, tracer.interval());
  BelongingsRecord peer;
  peer.PeerName = "kept";
  // The default probe refuses and leaves the record alone, shown by PeerName still reading "kept".
  EXPECT_FALSE(tracer.DirectProbe(peer));
  EXPECT_EQ("kept", peer.PeerName);
  EXPECT_TRUE(log.Take().empty());
}

TEST(PMLiveDomainDefaults, ReceptionWithoutInitOrProbeAnswer) {
  pmtest::CallLog log;
  pmtest::FakeDomain domain("lan", &log);
  pmtest::FakeReception reception(&domain);
  EXPECT_EQ(&domain, reception.owner());
  EXPECT_FALSE(reception.Init());
  PMPacketHeader header;
  header.SetType(13);
  header.SetLength(4);
  unsigned char body[4] = {1, 2, 3, 4};
  // reply starts pointing at a sentinel and reply_len at 77, so the checks below prove the default
  // OnDirectProbe overwrites both with null and 0 rather than leaving them unchanged. The header's
  // type is still 13 afterwards.
  unsigned char sentinel = 0;
  unsigned char* reply = &sentinel;
  int reply_len = 77;
  reception.OnDirectProbe(header, body, 4, &reply, reply_len);
  EXPECT_EQ(nullptr, reply);
  EXPECT_EQ(0, reply_len);
  EXPECT_EQ(13, header.GetType());
}

TEST(PMLiveDomainDefaults, GroupKnowsItsOwner) {
  pmtest::CallLog log;
  pmtest::FakeDomain domain("lan", &log);
  PlainGroup group(&domain);
  EXPECT_EQ(&domain, group.GetOwnerDomain());
  EXPECT_EQ(0, group.GetError());
  EXPECT_EQ(0, group.GetState());
  EXPECT_EQ(nullptr, group.GetChannelInfo());
}

}  // namespace pm_live_domain_test
