// A stop between the two real services of a session, over real channels on 127.0.0.1: the side
// that stops tells its peer before it stops, the peer stops its own half and tells it back, and
// that echo finds nothing left to stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/FacilityManager.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "tests/support/conference/ConferencePair.h"
#include "tests/support/conference/RecordingIssuer.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace pbc_conference_service_stop_pair_test {

using conferencepair::ConferencePair;
using conferencepair::kRecordingFeatureName;
using conferencepair::kWaitMs;
using conferencepair::LogLineWatch;
using conferencetest::RecordingIssuer;
using pmtest::CallLog;

const char kRefusal[] = "CMD_StopFeature failed - feature not found!!!";

// Enters a feature in a service's table, as a start leaves it there.
class FeatureTable : public PBCConferenceService {
 public:
  static void Enter(PBCConferenceService* service, RERirezaFeature* feature) {
    (service->*(&FeatureTable::Features)).Put(feature->GetName(), feature);
  }
};

RERirezaFeature* MakeRecordingFeature() {
  return static_cast<RERirezaFeature*>(
      FacilityManager::GetFacilityManager()->CreateFacility(kRecordingFeatureName));
}

size_t Count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

// The client's local stop: it answers 0, both halves stop once, the host's echo is refused once by
// the client, and each side posts its check point once.
TEST(ConferenceStopPairTest, ALocalStopEndsBothHalvesAndTheEchoIsRefused) {
  ConferencePair pair;
  std::string error;
  ASSERT_TRUE(pair.Make(&error)) << error;
  CallLog seen;
  featuretest::CheckpointListener checkpoints(&seen);
  featuretest::LogLinesToCallLog refusals(&seen, {kRefusal});
  LogLineWatch refused(kRefusal);
  RERirezaFeature* here = MakeRecordingFeature();
  RERirezaFeature* there = MakeRecordingFeature();
  ASSERT_NE(nullptr, here);
  ASSERT_NE(nullptr, there);
  FeatureTable::Enter(pair.client(), here);
  FeatureTable::Enter(pair.host(), there);
  pair.log()->Take();

  RecordingIssuer issuer;
  PMDictionary args;
  args["FeatureName"] = PMObj(kRecordingFeatureName);
  ASSERT_TRUE(pair.client()->Command("PM_PBC_CMD_StopFeature", args, &issuer));
  ASSERT_TRUE(issuer.replied.Wait(kWaitMs));
  ASSERT_TRUE(refused.Wait());
  // Whatever followed the echo has been handled on both threads.
  ASSERT_TRUE(ConferencePair::RunOn(pair.host(), [] {}));
  ASSERT_TRUE(ConferencePair::RunOn(pair.client(), [] {}));

  EXPECT_EQ(std::vector<std::string>{"PM_PBC_CMD_StopFeatureReturn {ErrorCode: 0}"},
            issuer.Lines());
  EXPECT_EQ(nullptr, pair.client()->GetFeature(kRecordingFeatureName));
  EXPECT_EQ(nullptr, pair.host()->GetFeature(kRecordingFeatureName));
  const std::vector<std::string> calls = pair.log()->Take();
  const std::string name = kRecordingFeatureName;
  EXPECT_EQ(2u, Count(calls, name + ".Stop"));
  EXPECT_EQ(2u, Count(calls, name + ".deleted"));
  const std::vector<std::string> events = seen.Take();
  EXPECT_EQ(1u, Count(events, std::string("log:") + kRefusal));
  EXPECT_EQ(2u, Count(events, "checkpoint:6"));
}

}  // namespace pbc_conference_service_stop_pair_test
