// The pair of conference services over real channels: the client's set-up opens a feature's
// channels through the real hubs while the host accepts them on its own thread, a command issued
// by one service reaches the other, and an operation runs on the pair's main thread through the
// real executor.
#include "tests/support/conference/ConferencePair.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PMDesktop/PMDesktop.h"
#include "RERireza/PMCommandErrors.h"
#include "common/FacilityManager.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace conference_pair_test {

using conferencepair::ConferencePair;
using conferencepair::kRecordingFeatureName;
using conferencepair::kWaitMs;
using conferencepair::LogLineWatch;
using conferencepair::PairService;
using conferencepair::RecordingConferenceFeature;
using conferencepair::ServiceTask;
using pmtest::CallLog;

RecordingConferenceFeature* MakeRecordingFeature() {
  return static_cast<RecordingConferenceFeature*>(static_cast<RERirezaFeature*>(
      FacilityManager::GetFacilityManager()->CreateFacility(kRecordingFeatureName)));
}

// The return of a command, and the thread it arrived on.
class Return : public PMCommandHandler {
 public:
  void OnCommand(const std::string&, PMDictionary* args, PMDictionary*) override {
    thread = talk_base::Thread::Current();
    if (args && args->count(kPMErrorCodeKey))
      code = static_cast<int>((*args)[kPMErrorCodeKey]);
    done.Set();
  }
  void OnCommandError(const std::string&, int32_t error) override {
    thread = talk_base::Thread::Current();
    code = error;
    done.Set();
  }
  talk_base::Event done{true, false};
  std::atomic<talk_base::Thread*> thread{nullptr};
  std::atomic<int> code{0};
};

class ConferencePairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pair_.Make(&error)) << error;
  }
  ConferencePair pair_;
};

// Both features are made by name: the recording one and the real desktop feature.
TEST_F(ConferencePairTest, TheRecordingAndTheDesktopFeaturesAreThere) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  std::unique_ptr<RERirezaFeature> desktop(
      static_cast<RERirezaFeature*>(registry->CreateFacility(kPMFeatureDesktopName)));
  ASSERT_NE(nullptr, desktop);
  EXPECT_EQ(kPMFeatureDesktopName, desktop->GetName());
  std::unique_ptr<RecordingConferenceFeature> recording(MakeRecordingFeature());
  ASSERT_NE(nullptr, recording);
  EXPECT_EQ(kRecordingFeatureName, recording->GetName());
  EXPECT_TRUE(pair_.host()->isHoster());
  EXPECT_FALSE(pair_.client()->isHoster());
  EXPECT_FALSE(pair_.host()->joiner_id().empty());
}

// The client's set-up for a feature needing 0x887 opens 4, 0x80 and 2 through the real hubs
// (after its 1000 ms pump) while the host's acceptance runs on the host service's thread; both
// features are told the set.
TEST_F(ConferencePairTest, TheClientOpensAFeaturesChannelsAndTheHostAcceptsThem) {
  std::unique_ptr<RecordingConferenceFeature> joiner(MakeRecordingFeature());
  std::unique_ptr<RecordingConferenceFeature> hoster(MakeRecordingFeature());
  ASSERT_NE(nullptr, joiner);
  ASSERT_NE(nullptr, hoster);
  CallLog accepted;
  featuretest::LogLinesToCallLog lines(
      &accepted,
      {"Accept stream - type : 4", "Accept stream - type : 128", "Accept stream - type : 2"});
  LogLineWatch waiting("Waiting for channels connected!");

  RERirezaFeature* joining = joiner.get();
  RERirezaFeature* hosting = hoster.get();
  PairService* host = pair_.host();
  PairService* client = pair_.client();
  bool host_result = false;
  bool client_result = false;
  // The road's connection of the two signals around the set-up, on the service's thread.
  ServiceTask host_task(host, [&] {
    host->SignalChannelSetupStart.connect(joining, &RERirezaFeature::OnChannelSetupStart);
    host->SignalChannelSetupDone.connect(joining, &RERirezaFeature::OnChannelSetupDone);
    host_result = host->NewHostChannels(0);
    host->SignalChannelSetupStart.disconnect_all();
    host->SignalChannelSetupDone.disconnect_all();
  });
  ASSERT_TRUE(waiting.Wait());
  ServiceTask client_task(client, [&] {
    client->SignalChannelSetupStart.connect(hosting, &RERirezaFeature::OnChannelSetupStart);
    client->SignalChannelSetupDone.connect(hosting, &RERirezaFeature::OnChannelSetupDone);
    client_result = client->SetupNewChannels(0);
    client->SignalChannelSetupStart.disconnect_all();
    client->SignalChannelSetupDone.disconnect_all();
  });
  ASSERT_TRUE(client_task.Wait());
  ASSERT_TRUE(host_task.Wait());

  EXPECT_TRUE(client_result);
  EXPECT_TRUE(host_result);
  EXPECT_EQ(std::vector<unsigned int>{0x87}, hoster->done());
  EXPECT_EQ(std::vector<unsigned int>{0x87}, joiner->done());
  EXPECT_EQ(accepted.Take(), (std::vector<std::string>{"log:Accept stream - type : 4",
                                                       "log:Accept stream - type : 128",
                                                       "log:Accept stream - type : 2"}));
  for (PMStreamTypeFlag type : {0x4u, 0x80u, 0x2u}) {
    EXPECT_NE(nullptr, pair_.client_hub()->GetStream(type)) << type;
    EXPECT_NE(nullptr, pair_.host_hub()->GetStream(type)) << type;
  }

  // The feature's channels closed and handed back on each side.
  for (PairService* service : {client, host}) {
    ASSERT_TRUE(ConferencePair::RunOn(service, [service] {
      service->CloseStreams(0x87);
      service->ReturnStreams(0x87);
    }));
  }
  for (PMStreamTypeFlag type : {0x4u, 0x80u, 0x2u}) {
    EXPECT_EQ(nullptr, pair_.client_hub()->GetStream(type)) << type;
    EXPECT_EQ(nullptr, pair_.host_hub()->GetStream(type)) << type;
  }
}

// The session's command channel: a command the host has no handler for comes back to the client
// with "ErrorCode" 20, on the client service's thread.
TEST_F(ConferencePairTest, ACommandCrossesTheSessionsCommandChannel) {
  Return reply;
  PMDictionary args;
  bool issued = false;
  ASSERT_TRUE(ConferencePair::RunOn(pair_.client(), [&] {
    issued = pair_.client()->IssueCommand2Peer("PairProbe", args, &reply, 0);
  }));
  ASSERT_TRUE(issued);
  ASSERT_TRUE(reply.done.Wait(kWaitMs));
  EXPECT_EQ(20, reply.code);
  EXPECT_EQ(static_cast<talk_base::Thread*>(pair_.client()), reply.thread);
}

// "GUIThreadExecutor" runs a service's operation on the pair's main thread.
TEST_F(ConferencePairTest, OperationsRunOnThePairsMainThread) {
  std::unique_ptr<RecordingConferenceFeature> feature(MakeRecordingFeature());
  ASSERT_NE(nullptr, feature);
  bool ok = false;
  ASSERT_TRUE(ConferencePair::RunOn(pair_.client(), [&] {
    ok = pair_.client()->RunOperationForTest("Restart_Feature_Hoster", feature.get());
  }));
  EXPECT_TRUE(ok);
  EXPECT_EQ(pair_.main_thread(), feature->restart_thread);
}

}  // namespace conference_pair_test
