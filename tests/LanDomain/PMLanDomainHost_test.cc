// The LAN domain's host set-up through the channel creator, on 127.0.0.1, with the test as the
// peer that opens the channels; the wait runs on the manual tick.
#include "LanDomain/PMLanDomain.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "LanDomain/PMChannelCreateMsg.h"
#include "LanDomain/PMLanChannelCreator.h"
#include "common/PMSocketManager.h"
#include "tests/LanDomain/LanDomainTestSupport.h"
#include "tests/support/rerireza/CommandTestSupport.h"
#include "tests/support/time/FakeTick.h"
#include "tests/support/time/WaitUntil.h"

using channeltest::ListeningCreator;
using cmdtest::LogCapture;
using domaintest::kWaitMs;
using domaintest::ScopedTransporter;

namespace pm_lan_domain_host_test {

const int kToken = 0x1357;

class HostSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(listener_.ok()); }
  void TearDown() override { Join(); }

  // Starts the host set-up for |wanted| on a thread and waits until its hub is registered.
  void Start(PMStreamTypeFlag wanted) {
    ASSERT_TRUE(domain_.Init());
    done_ = false;
    thread_ = std::thread([this, wanted] {
      PMStreamTypeFlag obtained = 0;
      hub_ = domain_.OpenHostChannels(wanted, obtained, kToken);
      done_ = true;
    });
    pmtest::WaitUntil([this] { return listener_.get()->IsRegistered(kToken) || done_; }, kWaitMs);
    ASSERT_TRUE(listener_.get()->IsRegistered(kToken));
  }
  PMStreamHub* Join() {
    if (thread_.joinable())
      thread_.join();
    return hub_;
  }
  // Opens a channel to the host as its peer would, asking for |type|; null when refused.
  std::unique_ptr<PMStream> Open(PMStreamTypeFlag type) {
    int error = 0;
    return std::unique_ptr<PMStream>(PMLanChannelCreator::CreateChannel(
        &manager_, listener_.address(), kToken, type, PMCHANNEL_REASON_SETUP, &error));
  }

  pmtest::ScopedFakeTick tick_;  // frozen unless a test moves it
  ListeningCreator listener_;
  PMSocketManager manager_;
  PMLanDomain domain_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  PMStreamHub* hub_ = nullptr;
};

TEST_F(HostSetupTest, ExpectingNothingEndsAtOnce) {
  ScopedTransporter transporter(false);
  ASSERT_TRUE(domain_.Init());
  PMStreamTypeFlag obtained = 0;
  PMStreamHub* hub = domain_.OpenHostChannels(0, obtained, kToken);
  ASSERT_NE(nullptr, hub);
  EXPECT_EQ(0u, obtained);
  domain_.ReturnStreamHub(hub);
  EXPECT_FALSE(listener_.get()->IsRegistered(kToken));
}

TEST_F(HostSetupTest, ExpectingOnlyAudioEndsWhenAudioCame) {
  ScopedTransporter transporter(false);
  Start(PMSTREAM_TYPE_AUDIO);
  EXPECT_FALSE(done_);
  std::unique_ptr<PMStream> audio = Open(PMSTREAM_TYPE_AUDIO);
  ASSERT_NE(nullptr, audio);
  PMStreamHub* hub = Join();
  ASSERT_NE(nullptr, hub);
  EXPECT_TRUE(domaintest::Carries(audio.get(), hub->GetStream(PMSTREAM_TYPE_AUDIO), "sound"));
  hub->Dispose();
}

TEST_F(HostSetupTest, StrayAndRepeatedChannelsAreRefusedWithoutFailingTheSession) {
  ScopedTransporter transporter(false);
  Start(PMSTREAM_TYPE_HID | PMSTREAM_TYPE_AUDIO);
  std::unique_ptr<PMStream> hid = Open(PMSTREAM_TYPE_HID);
  ASSERT_NE(nullptr, hid);
  EXPECT_EQ(nullptr, Open(PMSTREAM_TYPE_HID));
  EXPECT_EQ(nullptr, Open(PMSTREAM_TYPE_VIDEO_CHANNEL0));
  std::unique_ptr<PMStream> audio = Open(PMSTREAM_TYPE_AUDIO);
  ASSERT_NE(nullptr, audio);
  PMStreamHub* hub = Join();
  ASSERT_NE(nullptr, hub);
  // After completion too; the session goes on.
  EXPECT_EQ(nullptr, Open(PMSTREAM_TYPE_AUDIO));
  EXPECT_EQ(nullptr, Open(PMSTREAM_TYPE_EXTRA));
  EXPECT_TRUE(domaintest::Carries(hid.get(), hub->GetStream(PMSTREAM_TYPE_HID), "keys"));
  EXPECT_TRUE(domaintest::Carries(audio.get(), hub->GetStream(PMSTREAM_TYPE_AUDIO), "sound"));
  hub->Dispose();
}

TEST_F(HostSetupTest, MissingChannelsFailAfterFifteenSecondsOfTheTick) {
  ScopedTransporter transporter(true);
  LogCapture log;
  Start(PMSTREAM_TYPE_HID | PMSTREAM_TYPE_COMMAND_IN | PMSTREAM_TYPE_COMMAND_OUT);
  std::unique_ptr<PMStream> transport = Open(PMSTREAM_TYPE_TRANSPORTER);
  ASSERT_NE(nullptr, transport);
  tick_.Advance(14999);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done_);
  tick_.Advance(1);
  EXPECT_EQ(nullptr, Join());
  EXPECT_EQ(1, log.Count("Wait for channel ready failed - time out!!!"));
  EXPECT_EQ(1, log.Count("Error - Channel setup not completed!!!"));
  // Nothing is left: the registration went with the hub, the channel that came is closed.
  EXPECT_FALSE(listener_.get()->IsRegistered(kToken));
  char c;
  size_t read = 0;
  EXPECT_NE(talk_base::SR_SUCCESS, transport->SyncRead(&c, 1, &read, NULL, 5, 0));
}

// The answer that carries the token goes out only once channels presenting it are taken: a peer
// that asks for its channel at once, from inside the answer, is accepted, and the set-up ends at
// once with the hub. A host whose answer cannot go out (the peer gave up) ends without waiting.
TEST_F(HostSetupTest, ThePeerMayAskAtOnceOnceTheAnswerLeaves) {
  ScopedTransporter transporter(true);
  ASSERT_TRUE(domain_.Init());
  std::unique_ptr<PMStream> transport;
  int answers = 0;
  PMStreamTypeFlag obtained = 0;
  PMStreamHub* hub = domain_.OpenHostChannelsAnswering(
      PMSTREAM_TYPE_COMMAND_IN | PMSTREAM_TYPE_COMMAND_OUT, obtained, kToken, [&] {
        ++answers;
        EXPECT_TRUE(listener_.get()->IsRegistered(kToken));
        transport = Open(PMSTREAM_TYPE_TRANSPORTER);
        return true;
      });
  EXPECT_EQ(1, answers);
  ASSERT_NE(nullptr, transport) << "refused: the token was not taken yet";
  ASSERT_NE(nullptr, hub);
  EXPECT_TRUE(
      domaintest::Carries(transport.get(), hub->GetStream(PMSTREAM_TYPE_TRANSPORTER), "first"));
  domain_.ReturnStreamHub(hub);

  LogCapture log;
  answers = 0;
  EXPECT_EQ(nullptr, domain_.OpenHostChannelsAnswering(PMSTREAM_TYPE_HID, obtained, kToken, [&] {
    ++answers;
    return false;
  }));
  EXPECT_EQ(1, answers);
  EXPECT_EQ(0, log.Count("Wait for channel ready failed - time out!!!"));
  EXPECT_FALSE(listener_.get()->IsRegistered(kToken));
}

}  // namespace pm_lan_domain_host_test
