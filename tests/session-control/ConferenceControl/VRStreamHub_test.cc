// The video-mode hub: which stream answers each type, with and without an outer hub, and what
// its CloseAll reaches.
#include "session-control/ConferenceControl/VRStreamHub.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "session-control/ConferenceControl/VRVideoPumper.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace vr_stream_hub_test {

using pmtest::CallLog;

// An outer hub holding the streams the test gives it by type; records its CloseAll.
class OuterHub : public PMStreamHub {
 public:
  explicit OuterHub(CallLog* log) : PMStreamHub(nullptr), log_(log) {}
  void Dispose() override {}
  PMStream* GetStream(PMStreamTypeFlag type) override {
    auto it = streams.find(type);
    return it == streams.end() ? nullptr : it->second;
  }
  void ReturnConnectedStream(PMStream*) override {}
  void CloseAll() override { log_->Add("outer.CloseAll"); }
  std::map<PMStreamTypeFlag, PMStream*> streams;

 private:
  CallLog* log_;
};

TEST(VRStreamHub, EachTypeGoesWhereTheVideoModeNeedsIt) {
  CallLog log;
  VRVideoPumper pumper;
  VRVideoPumper pace_channel;  // stands for the session's real pace-control stream
  VRVideoPumper video_channel;
  OuterHub outer(&log);
  int owner = 0;
  VRStreamHub hub(&pumper, &outer, &owner);
  EXPECT_EQ(&owner, hub.GetOwnerHandle());

  const struct {
    const char* what;
    bool outer_has_pace;
    PMStreamTypeFlag type;
    PMStream* expected;
  } kRows[] = {
      {"pace control is the pumper", true, PMSTREAM_TYPE_PACE_CONTROL, &pumper},
      {"pace control is the pumper, outer or not", false, PMSTREAM_TYPE_PACE_CONTROL, &pumper},
      {"byte-rate reports come on the outer pace channel", true, PMSTREAM_TYPE_BITRATE_REPORT,
       &pace_channel},
      {"no outer pace channel, no byte-rate reports", false, PMSTREAM_TYPE_BITRATE_REPORT, nullptr},
      {"video channel 0 is the outer hub's", true, 0x80, &video_channel},
      {"a type the outer hub lacks", true, 0x4, nullptr},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    outer.streams.clear();
    outer.streams[0x80] = &video_channel;
    if (row.outer_has_pace)
      outer.streams[PMSTREAM_TYPE_PACE_CONTROL] = &pace_channel;
    EXPECT_EQ(row.expected, hub.GetStream(row.type));
  }
}

TEST(VRStreamHub, WithoutAnOuterHubOnlyThePumperAnswers) {
  VRVideoPumper pumper;
  VRStreamHub hub(&pumper, nullptr, nullptr);
  EXPECT_EQ(&pumper, hub.GetStream(PMSTREAM_TYPE_PACE_CONTROL));
  EXPECT_EQ(nullptr, hub.GetStream(PMSTREAM_TYPE_BITRATE_REPORT));
  EXPECT_EQ(nullptr, hub.GetStream(0x80));
}

// The outer hub's streams belong to the controller: CloseAll stops the pumper alone, and a
// returned stream stays where it is.
TEST(VRStreamHub, CloseAllClosesOnlyThePumper) {
  CallLog log;
  VRVideoPumper pumper;
  VRVideoPumper pace_channel;
  OuterHub outer(&log);
  outer.streams[PMSTREAM_TYPE_PACE_CONTROL] = &pace_channel;
  ASSERT_TRUE(pumper.Start());
  ASSERT_TRUE(pace_channel.Start());
  VRStreamHub hub(&pumper, &outer, nullptr);
  hub.ReturnConnectedStream(&pace_channel);
  hub.Dispose();
  hub.CloseAll();
  EXPECT_EQ(talk_base::SS_CLOSED, pumper.GetState());
  EXPECT_EQ(talk_base::SS_OPEN, pace_channel.GetState());
  EXPECT_EQ(std::vector<std::string>{}, log.Take());
  EXPECT_EQ(&pace_channel, hub.GetStream(PMSTREAM_TYPE_BITRATE_REPORT));
}

}  // namespace vr_stream_hub_test
