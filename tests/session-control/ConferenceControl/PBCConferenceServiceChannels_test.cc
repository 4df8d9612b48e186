// The session channels of the conference service, on the test's thread (the service wraps it):
// the client's set-up through a real LAN hub to a real LAN hub behind a listening channel
// creator on 127.0.0.1, the host's acceptance window on the manual clock, and the close and
// hand-back of a feature's channels.
#include "session-control/ConferenceControl/PBCConferenceService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LanDomain/PMChannelCreateMsg.h"
#include "LanDomain/PMLanStreamHub.h"
#include "base/criticalsection.h"
#include "base/event.h"
#include "tests/session-control/ConferenceControl/ConferenceTestSupport.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/lan/ChannelTestSupport.h"

namespace pbc_conference_service_channels_test {

using conferencetest::ConferenceFeature;
using conferencetest::TestService;
using featuretest::LogLinesToCallLog;
using pmtest::CallLog;

typedef std::vector<PMStreamTypeFlag> Types;

const int kToken = 0x5E551;
const char kTimeOutLine[] = "Wait for channel ready failed - time out!!!";

// Opens the channel state and lets a test act at the first wait of a pump.
class ChannelService : public TestService {
 public:
  void SetOuterHub(PMStreamHub* hub) { m_pOuterStreamHub = hub; }
  bool all_accepted() { return m_Channels.AllAccepted(); }
  bool ready() { return m_Channels.Ready(); }
  int accepted_count() { return m_Channels.AcceptedCount(); }
  size_t vector_size() { return m_Channels.VectorSize(); }
  bool WaitForMessage(talk_base::Message* msg, int cms) override {
    if (on_first_wait) {
      std::function<void()> act = std::move(on_first_wait);
      on_first_wait = nullptr;
      act();
    }
    return TestService::WaitForMessage(msg, cms);
  }
  int waited() const { return std::accumulate(slices.begin(), slices.end(), 0); }

  std::function<void()> on_first_wait;
};

// The feature's side of the two signals: adds what it needs, records what it gets.
struct FeatureSide : public sigslot::has_slots<> {
  void OnStart(unsigned int* types) {
    ++starts;
    *types |= needs;
  }
  void OnDone(unsigned int types) { done.push_back(types); }

  unsigned int needs = 0;
  int starts = 0;
  std::vector<unsigned int> done;
};

// The host's side of a real channel pair: refuses the types it is told to, accepts the others
// (mode 0), and records every type asked for in order. Runs on the channel creator's thread.
class HostAcceptor : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  explicit HostAcceptor(PMLanStreamHub* hub, std::set<PMStreamTypeFlag> refused = {})
      : refused_(std::move(refused)) {
    hub->SignalBeforeChannelAccepted.connect(this, &HostAcceptor::OnBefore);
  }
  ~HostAcceptor() override { disconnect_all(); }
  void OnBefore(PMStreamTypeFlag type, bool* accept, PMStream::OperationMode* mode, int) {
    talk_base::CritScope lock(&crit_);
    asked_.push_back(type);
    if (!refused_.count(type)) {
      *accept = true;
      *mode = PMStream::OPERATION_MODE_SYNC;
    }
  }
  Types asked() {
    talk_base::CritScope lock(&crit_);
    return asked_;
  }

 private:
  const std::set<PMStreamTypeFlag> refused_;
  talk_base::CriticalSection crit_;
  Types asked_;  // guarded by crit_
};

// Sets its event after each accepted channel; connect it after the slots it is to follow.
struct AfterWatch : public sigslot::has_slots<sigslot::multi_threaded_local> {
  ~AfterWatch() override { disconnect_all(); }
  void OnAfter(PMStream*, PMStreamTypeFlag, int) { accepted.Set(); }
  talk_base::Event accepted{false, false};
};

// Two LAN hubs over the listening creator: the client's opens channels that the host's takes.
struct HubPair {
  HubPair(const talk_base::SocketAddress& creator, int token) : host(nullptr), client(nullptr) {
    host.SetChannelCreatorInfo(talk_base::SocketAddress(), token);
    // In one process the client's own registration under the token finds it taken.
    client.SetChannelCreatorInfo(creator, token);
  }
  PMLanStreamHub host;
  PMLanStreamHub client;
};

class ChannelsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (service_) {
      service_->UnwrapCurrent();
      service_.reset();
    }
    clock_.reset();
  }

  // The service as the session's client or host, on the test's thread; with |manual| its waits
  // run on the manual clock.
  void Make(bool manual, bool host = false) {
    if (manual)
      clock_.reset(new pmtest::ScopedFakeTick());
    service_.reset(new ChannelService());
    ConferenceFeature* session = new ConferenceFeature(nullptr, "PM_Feature_ConferenceInfo");
    session->concurrent = true;
    ASSERT_TRUE(service_->Init(nullptr, session, 0x80, nullptr, host));
    ASSERT_TRUE(service_->WrapCurrent());
    if (manual)
      service_->tick = clock_->tick();
    service_->SignalChannelSetupStart.connect(&feature_, &FeatureSide::OnStart);
    service_->SignalChannelSetupDone.connect(&feature_, &FeatureSide::OnDone);
  }

  channeltest::ListeningCreator creator_;
  std::unique_ptr<pmtest::ScopedFakeTick> clock_;
  std::unique_ptr<ChannelService> service_;
  FeatureSide feature_;
};

// ---- The client's set-up.

// The channel list of a type set, opened in list order after the 1000 ms pump; the done signal
// carries the types obtained (bit 1 only when video channels were opened).
TEST_F(ChannelsTest, TheClientOpensTheChannelListOfTheTypeSet) {
  ASSERT_TRUE(creator_.ok());
  Make(true);
  const struct {
    const char* what;
    unsigned int needs;
    Types opened;
    unsigned int obtained;
  } kRows[] = {
      // Pace control (0x800) rides on video channel 0 and opens nothing of its own.
      {"desktop 0x887", 0x887, {0x4, 0x80, 0x2}, 0x87},
      {"bits 1 and 0x400: four video channels", 0x401, {0x80, 0x100, 0x200, 0x400}, 0x781},
      {"0x80 with 0x400 still four", 0x481, {0x80, 0x100, 0x200, 0x400}, 0x781},
      {"0x100 gives two", 0x103, {0x80, 0x100, 0x2}, 0x183},
      {"bit 1 alone: no video, no bit 1", 0x1, {}, 0x0},
      {"video channel without bit 1", 0x84, {0x4}, 0x4},
      {"command and data bits", 0x78, {}, 0x0},
      {"configuration, report and transporter bits", 0x7800, {}, 0x0},
      {"audio and 0x8000", 0x8002, {0x2, 0x8000}, 0x8002},
  };
  int token = kToken;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    HubPair hubs(creator_.address(), ++token);
    HostAcceptor acceptor(&hubs.host);
    service_->SetOuterHub(&hubs.client);
    service_->slices.clear();
    feature_.done.clear();
    feature_.needs = row.needs;

    const uint32_t start = clock_->Now();
    PMStreamTypeFlag opened = 0xFFFFFFFF;
    EXPECT_TRUE(service_->SetupNewChannels(0, &opened));
    // The pump of 1000 ms in slices of 100, then the two pauses of 1 ms.
    EXPECT_EQ(std::vector<int>(10, 100), service_->slices);
    EXPECT_EQ(1002u, clock_->Now() - start);
    EXPECT_EQ(row.opened, acceptor.asked());
    EXPECT_EQ(std::vector<unsigned int>{row.obtained}, feature_.done);
    unsigned int own = 0;
    for (PMStreamTypeFlag type : row.opened) {
      own |= type;
      EXPECT_NE(nullptr, hubs.client.GetStream(type)) << type;
    }
    EXPECT_EQ(own, opened);
  }
  service_->SetOuterHub(nullptr);
}

// The extra types are added to what the feature asks for; a second set-up finds the channels in
// the hub and opens nothing.
TEST_F(ChannelsTest, TheExtraTypesAddUpAndALaterSetUpReusesTheHubsChannels) {
  ASSERT_TRUE(creator_.ok());
  Make(true);
  HubPair hubs(creator_.address(), kToken);
  HostAcceptor acceptor(&hubs.host);
  service_->SetOuterHub(&hubs.client);
  feature_.needs = 0x81;
  EXPECT_TRUE(service_->SetupNewChannels(0x2));
  EXPECT_EQ((Types{0x80, 0x2}), acceptor.asked());
  PMStream* video = hubs.client.GetStream(0x80);
  ASSERT_NE(nullptr, video);

  PMStreamTypeFlag opened = 0xFFFFFFFF;
  EXPECT_TRUE(service_->SetupNewChannels(0x6, &opened));
  EXPECT_EQ((Types{0x80, 0x2, 0x4}), acceptor.asked());
  EXPECT_EQ(0x4u, opened);
  EXPECT_EQ(video, hubs.client.GetStream(0x80));
  EXPECT_EQ((std::vector<unsigned int>{0x83, 0x87}), feature_.done);
  service_->SetOuterHub(nullptr);
}

// A channel the host refuses fails the set-up: HID ends it at once, a video channel ends only
// the video group (audio is still asked for), audio ends it. What this set-up opened is handed
// back, no done signal, false; a channel the hub held before the set-up stays (it may serve a
// running feature).
TEST_F(ChannelsTest, AFailedClientSetUpHandsBackOnlyWhatItOpened) {
  ASSERT_TRUE(creator_.ok());
  Make(true);
  const struct {
    const char* what;
    unsigned int held;  // opened in the client's hub before the set-up
    unsigned int needs;
    std::set<PMStreamTypeFlag> refused;
    Types asked;  // of the host during the set-up, in order
  } kRows[] = {
      {"HID refused ends at once", 0, 0x887, {0x4}, {0x4}},
      {"video refused, audio still asked", 0, 0x887, {0x80}, {0x4, 0x80, 0x2}},
      {"second video channel refused ends the group", 0, 0x107, {0x100}, {0x4, 0x80, 0x100, 0x2}},
      {"audio refused ends the walk", 0, 0x8002, {0x2}, {0x2}},
      {"0x8000 refused", 0, 0x8006, {0x8000}, {0x4, 0x2, 0x8000}},
      {"a held video channel survives", 0x80, 0x887, {0x2}, {0x4, 0x2}},
      {"held HID and video survive a refused video channel", 0x84, 0x10F, {0x100}, {0x100, 0x2}},
  };
  int token = kToken;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    HubPair hubs(creator_.address(), ++token);
    HostAcceptor acceptor(&hubs.host, row.refused);
    std::vector<PMStream*> held;
    for (PMStreamTypeFlag type : PMStreamChannelTypes(row.held | 1)) {
      int error = 0;
      held.push_back(hubs.client.RequestConnectedStream(PMStream::OPERATION_MODE_SYNC, type, type,
                                                        PMCHANNEL_REASON_SETUP, &error));
      ASSERT_NE(nullptr, held.back());
    }
    const Types before = acceptor.asked();
    service_->SetOuterHub(&hubs.client);
    feature_.done.clear();
    feature_.needs = row.needs;

    EXPECT_FALSE(service_->SetupNewChannels(0));
    Types asked = acceptor.asked();
    asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before.size()));
    EXPECT_EQ(row.asked, asked);
    EXPECT_TRUE(feature_.done.empty());
    size_t index = 0;
    for (PMStreamTypeFlag type : PMStreamChannelTypes(0x8000 | 0x787)) {
      if (row.held & type)
        EXPECT_EQ(held[index++], hubs.client.GetStream(type)) << type;
      else
        EXPECT_EQ(nullptr, hubs.client.GetStream(type)) << type;
    }
    service_->SetOuterHub(nullptr);
  }
}

// ---- The host's acceptance.

// The acceptance decisions as the hub's accepting thread makes them, one row after the other.
TEST_F(ChannelsTest, TheHostAcceptsEachExpectedChannelOnceForTheSetUpReasonOnly) {
  Make(false, true);
  service_->PrepareChannelVector(0x887);
  EXPECT_EQ(3u, service_->vector_size());
  EXPECT_FALSE(service_->all_accepted());
  const struct {
    const char* what;
    PMStreamTypeFlag type;
    int reason;
    bool accept;
    int count;  // accepted so far
    bool all;
    unsigned int flag;  // ChannelVector2Flag
  } kSteps[] = {
      {"another reason is left to the hub (refused)", 0x4, PMCHANNEL_REASON_REPLACE_TRANSPORT,
       false, 0, false, 0x0},
      {"HID", 0x4, PMCHANNEL_REASON_SETUP, true, 1, false, 0x4},
      {"a second HID channel", 0x4, PMCHANNEL_REASON_SETUP, false, 1, false, 0x4},
      {"a channel not expected", 0x100, PMCHANNEL_REASON_SETUP, false, 1, false, 0x4},
      {"pace control is not a channel", 0x800, PMCHANNEL_REASON_SETUP, false, 1, false, 0x4},
      {"video channel 0", 0x80, PMCHANNEL_REASON_SETUP, true, 2, false, 0x85},
      {"audio completes the vector", 0x2, PMCHANNEL_REASON_SETUP, true, 3, true, 0x87},
      // Mend: the stray is refused and the completed set-up stays complete.
      {"a stray after completion", 0x4, PMCHANNEL_REASON_SETUP, false, 3, true, 0x87},
      {"an unexpected stray after completion", 0x200, PMCHANNEL_REASON_SETUP, false, 3, true, 0x87},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.what);
    bool accept = false;
    PMStream::OperationMode mode = PMStream::OPERATION_MODE_EVENT;
    service_->BeforeChannelAccepted(step.type, &accept, &mode, step.reason);
    EXPECT_EQ(step.accept, accept);
    EXPECT_EQ(step.accept ? PMStream::OPERATION_MODE_SYNC : PMStream::OPERATION_MODE_EVENT, mode);
    EXPECT_EQ(step.count, service_->accepted_count());
    EXPECT_EQ(step.all, service_->all_accepted());
    EXPECT_EQ(step.flag, service_->ChannelVector2Flag());
    EXPECT_FALSE(service_->ready());
  }

  // The channel in the hub: ready, and the waiting thread is woken (message 22). Another
  // reason does neither.
  service_->AfterChannelAccepted(nullptr, 0x2, PMCHANNEL_REASON_REPLACE_TRANSPORT);
  EXPECT_FALSE(service_->ready());
  EXPECT_TRUE(service_->empty());
  service_->AfterChannelAccepted(nullptr, 0x2, PMCHANNEL_REASON_SETUP);
  EXPECT_TRUE(service_->ready());
  talk_base::Message msg;
  ASSERT_TRUE(service_->Get(&msg, 0));
  EXPECT_EQ(static_cast<uint32_t>(PBCConferenceService::MSG_WAKE_UP), msg.message_id);
  EXPECT_EQ(static_cast<talk_base::MessageHandler*>(service_.get()), msg.phandler);
  EXPECT_EQ(nullptr, msg.pdata);

  // A new vector starts over.
  service_->PrepareChannelVector(0x401);
  EXPECT_EQ(4u, service_->vector_size());
  EXPECT_EQ(0, service_->accepted_count());
  EXPECT_FALSE(service_->all_accepted());
  EXPECT_EQ(0u, service_->ChannelVector2Flag());
  // Only bits that open nothing: complete at once.
  service_->PrepareChannelVector(0x78 | 0x800);
  EXPECT_EQ(0u, service_->vector_size());
  EXPECT_TRUE(service_->all_accepted());
}

// The peer opens the expected channels through the real creator while the host waits: the wait
// ends on the wake-up, long before the window closes, and the done signal carries the set.
TEST_F(ChannelsTest, TheHostsWaitEndsWhenThePeersChannelsAreIn) {
  ASSERT_TRUE(creator_.ok());
  Make(false, true);
  HubPair hubs(creator_.address(), kToken);
  service_->SetOuterHub(&hubs.host);
  feature_.needs = 0x887;
  std::atomic<int> opened{0};
  std::unique_ptr<std::thread> peer;
  service_->on_first_wait = [&] {
    peer.reset(new std::thread([&] {
      for (PMStreamTypeFlag type : {0x4u, 0x80u, 0x2u}) {
        int error = 0;
        if (hubs.client.RequestConnectedStream(PMStream::OPERATION_MODE_SYNC, type, type,
                                               PMCHANNEL_REASON_SETUP, &error))
          ++opened;
      }
    }));
  };
  const uint32_t start = PMGetTicks();
  EXPECT_TRUE(service_->NewHostChannels(0));
  EXPECT_LT(PMTickDiff(PMGetTicks(), start), 15000);
  ASSERT_NE(nullptr, peer);
  // Each request is bounded by the creator's waits.
  peer->join();
  EXPECT_EQ(3, opened);
  EXPECT_EQ(std::vector<unsigned int>{0x87}, feature_.done);
  for (PMStreamTypeFlag type : {0x4u, 0x80u, 0x2u})
    EXPECT_NE(nullptr, hubs.host.GetStream(type)) << type;

  // The window is closed: the hub refuses the next channel.
  int error = 0;
  EXPECT_EQ(nullptr, hubs.client.RequestConnectedStream(PMStream::OPERATION_MODE_SYNC, 0x100, 0x100,
                                                        PMCHANNEL_REASON_SETUP, &error));
  service_->SetOuterHub(nullptr);
}

// Only HID comes: after 15000 ms on the manual clock the wait gives up with its log line, the
// done signal still carries what was accepted, and the result is false.
TEST_F(ChannelsTest, TheHostsWindowClosesAfter15000Ms) {
  ASSERT_TRUE(creator_.ok());
  Make(true, true);
  CallLog lines;
  LogLinesToCallLog watch(
      &lines, {"Waiting for channels connected!", "Accept stream - type : 4", kTimeOutLine});
  HubPair hubs(creator_.address(), kToken);
  service_->SetOuterHub(&hubs.host);
  feature_.needs = 0x887;
  AfterWatch after;
  service_->on_first_wait = [&] {
    // Follows the service's slots, connected by now.
    hubs.host.SignalAfterChannelAccepted.connect(&after, &AfterWatch::OnAfter);
    int error = 0;
    ASSERT_NE(nullptr, hubs.client.RequestConnectedStream(PMStream::OPERATION_MODE_SYNC, 0x4, 0x4,
                                                          PMCHANNEL_REASON_SETUP, &error));
    ASSERT_TRUE(after.accepted.Wait(channeltest::kWaitMs));
  };
  EXPECT_FALSE(service_->NewHostChannels(0));
  EXPECT_EQ(15000, service_->waited());
  EXPECT_EQ(std::vector<unsigned int>{0x4}, feature_.done);
  EXPECT_EQ(lines.Take(), (std::vector<std::string>{"log:Waiting for channels connected!",
                                                    "log:Accept stream - type : 4",
                                                    std::string("log:") + kTimeOutLine}));
  // The accepted channel stays with the hub until a failing start hands it back.
  EXPECT_NE(nullptr, hubs.host.GetStream(0x4));
  service_->SetOuterHub(nullptr);
}

// Without expected channels: no types returns at once without a signal; a set that opens no
// channel still waits the whole window (kept as designed) and returns true; a hub that does not
// begin the wait skips it, and the result is what the vector holds.
TEST_F(ChannelsTest, TheHostsWaitWithoutChannelsOrWithoutAHubWait) {
  Make(true, true);
  PMLanStreamHub lan(nullptr);
  pmtest::MapStreamHub no_wait;  // the base's BeginWaitStreamConnected: false
  const struct {
    const char* what;
    PMStreamHub* hub;
    unsigned int needs;
    unsigned int extra;
    bool result;
    int waited;
    std::vector<unsigned int> done;
  } kRows[] = {
      {"no types", &lan, 0, 0, true, 0, {}},
      {"command and data bits: the full window", &lan, 0x78, 0, true, 15000, {0x0}},
      {"extra types only", &no_wait, 0, 0x40, true, 0, {0x0}},
      {"no wait, nothing accepted", &no_wait, 0x887, 0, false, 0, {0x0}},
      {"no wait, empty vector", &no_wait, 0x78, 0, true, 0, {0x0}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    service_->SetOuterHub(row.hub);
    service_->slices.clear();
    feature_.done.clear();
    feature_.starts = 0;
    feature_.needs = row.needs;
    EXPECT_EQ(row.result, service_->NewHostChannels(row.extra));
    EXPECT_EQ(1, feature_.starts);
    EXPECT_EQ(row.waited, service_->waited());
    EXPECT_EQ(row.done, feature_.done);
  }
  service_->SetOuterHub(nullptr);
}

// ---- Closing and handing back.

// A hub that records what is handed back.
class ReturnRecordingHub : public pmtest::MapStreamHub {
 public:
  void ReturnConnectedStream(PMStream* stream) override { returned.push_back(stream); }
  std::vector<PMStream*> returned;
};

TEST_F(ChannelsTest, CloseAndReturnSkipTypesTheHubDoesNotHold) {
  Make(false);
  ReturnRecordingHub hub;
  channeltest::FakeStream hid, video1, audio, extra;
  hub.Set(0x4, &hid);
  hub.Set(0x100, &video1);
  hub.Set(0x2, &audio);
  hub.Set(0x8000, &extra);
  service_->SetOuterHub(&hub);

  // 0x80 is not held; 0x8000 is not named; command bits name no channel.
  service_->CloseStreams(0x387 | 0x78);
  EXPECT_TRUE(hid.closed);
  EXPECT_TRUE(video1.closed);
  EXPECT_TRUE(audio.closed);
  EXPECT_FALSE(extra.closed);
  EXPECT_TRUE(hub.returned.empty());

  service_->ReturnStreams(0x387 | 0x78);
  EXPECT_EQ((std::vector<PMStream*>{&hid, &video1, &audio}), hub.returned);

  // Without a hub nothing happens.
  service_->SetOuterHub(nullptr);
  service_->CloseStreams(0x8000);
  service_->ReturnStreams(0x8000);
  EXPECT_FALSE(extra.closed);
}

}  // namespace pbc_conference_service_channels_test
