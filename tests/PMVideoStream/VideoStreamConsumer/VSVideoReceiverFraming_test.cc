// The generic video receiver against scripted channels: the three framings byte by byte, the
// records it emits, configuration packets, read tries, pacing, check points and statistics.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/VSFrameReads.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"
#include "common/NotificationManager.h"
#include "common/PMSystemTick.h"
#include "tests/support/media/OneStage.h"
#include "tests/support/media/StatusInfoExecutor.h"
#include "tests/support/videostream/ReceiverTestSupport.h"

using rxtest::LE32;
using rxtest::LE64;
using rxtest::ReadCall;
using rxtest::ScriptStream;

namespace vs_video_receiver_framing_test {

const std::string kZero16(16, '\0');

// The receiver's configuration keys, set through their notifications for one test.
class ConfigScope {
 public:
  ConfigScope(const char* key, PMObj value, PMObj restore) : key_(key), restore_(restore) {
    Post(value);
  }
  ~ConfigScope() { Post(restore_); }

 private:
  void Post(PMObj value) {
    PMDictionary payload;
    payload["VALUE"] = value;
    NotificationManager::GetNotificationManager()->PostNotification(key_, &payload);
  }
  std::string key_;
  PMObj restore_;
};

// Largest size the receiver asked its allocator for.
std::atomic<unsigned int> g_largestAlloc(0);
void* CountingAlloc(unsigned int size) {
  if (size > g_largestAlloc.load())
    g_largestAlloc = size;
  return VSDefaultAlloc(size);
}

class VideoFraming : public ::testing::Test {
 protected:
  VSVideoReceiverGeneric* Make(PMStream* stream, bool answer = true) {
    VSVideoReceiverGeneric* r = new VSVideoReceiverGeneric();
    EXPECT_TRUE(r->Init(0, stream));
    sink.Attach(r, answer);
    return r;
  }
  // Runs the receiver until the script's end fails the channel.
  void RunToEnd(VSVideoReceiverGeneric* r) {
    r->Start();
    ASSERT_TRUE(main.PumpUntilEnded(&sink));
    r->Destroy(true);
  }
  void SetVideoConfig(uint32_t w, uint32_t h, uint32_t codec, uint32_t mode) {
    PMDictionary config;
    config["PM_VS_CONFIG_VideoWidth"] = PMObj(w);
    config["PM_VS_CONFIG_VideoHeight"] = PMObj(h);
    config["PM_VS_CONFIG_VideoCodecID"] = PMObj(codec);
    config["PM_VS_CONFIG_VideoControlMode"] = PMObj(mode);
    boards.vsSheet()->SetProperty("PM_VS_VideoStreamConfig", PMObj(config));
  }
  PMDictionary VideoConfig() {
    PMObj value;
    EXPECT_TRUE(boards.vsSheet()->GetProperty("PM_VS_VideoStreamConfig", value));
    return *value.GetDic();
  }

  rxtest::MainThread main;
  rxtest::Boards boards;
  rxtest::Sink sink;
};

TEST_F(VideoFraming, PlainFramingRecords) {
  const uint32_t before = PMGetTicks();
  ScriptStream stream({
      LE32(5) +           // payload length
          LE32(0x1001) +  // time stamp, bit 0 set: a key frame
          "hello" +       // payload
          LE32(0) +       // payload length 0: a request, nothing delivered
          LE32(0x1002) +  // time stamp
          LE32(3) +       // payload length
          LE32(0x2000) +  // time stamp, bit 0 clear
          "abc",          // payload
  });
  RunToEnd(Make(&stream));
  const std::vector<rxtest::Delivered> got = sink.delivered();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(0, got[0].type);
  EXPECT_EQ("hello", got[0].payload);
  EXPECT_EQ(0x1001u, got[0].timestamp);
  EXPECT_EQ(0x1001u, got[0].wide);
  EXPECT_EQ(1, got[0].key);
  EXPECT_EQ(0u, got[0].scale);
  EXPECT_LE(static_cast<uint32_t>(got[0].arrival - before), 10000u);
  EXPECT_EQ("abc", got[1].payload);
  EXPECT_EQ(0x2000u, got[1].timestamp);
  EXPECT_EQ(0, got[1].key);
  // The run's first request, one for the empty frame and one after each delivered frame.
  EXPECT_EQ(4, sink.requests());
  EXPECT_EQ(std::vector<int>{PMCOMPONENT_STATE_ENDED}, sink.states);
}

TEST_F(VideoFraming, PacketTypedFramingStaysInStep) {
  boards.feature.PacketTypeStream = 1;
  SetVideoConfig(1280, 720, 5, 0);
  ScriptStream stream({
      LE32(0x00000004) +            // type 0, length 4
          LE32(0x11) +              // time stamp, key frame
          "abcd" +                  // payload
          LE32(0x03000028) +        // type 3, length 40: a longer body than the 32 used
          LE32(0) +                 // reserved
          LE32(1280) + LE32(720) +  // width, height: as published
          LE32(5) + LE32(0) +       // codec, control mode: as published
          kZero16 +                 // not used
          "EXTRA8!!" +              // the 8 bytes beyond 32, read past
          LE32(0x07000006) +        // type 7, not handled, length 6
          LE32(0) +                 // time stamp
          "zzzzzz" +                // its body, read past
          LE32(0x00000002) +        // type 0, length 2
          LE32(0x20) +              // time stamp
          "xy",                     // payload
  });
  VSVideoReceiverGeneric* r = Make(&stream);
  RunToEnd(r);
  const std::vector<rxtest::Delivered> got = sink.delivered();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("abcd", got[0].payload);
  EXPECT_EQ(0x11u, got[0].timestamp);
  EXPECT_EQ(1, got[0].key);
  EXPECT_EQ("xy", got[1].payload);
  EXPECT_EQ(0x20u, got[1].timestamp);
  EXPECT_EQ(1280u, static_cast<unsigned int>(VideoConfig()["PM_VS_CONFIG_VideoWidth"]));
}

TEST_F(VideoFraming, RtspModeFraming) {
  boards.playerSheet()->SetProperty("PM_VS_Config_Stream_Mode", PMObj(2));
  ScriptStream stream({
      LE32(0x00000004) +                 // type 0 (video), length 4
          LE32(0xFFFFFFFF) +             // not used
          LE64(0x0000000500000003ull) +  // presentation time stamp, bit 0: key frame
          "vvvv" +                       // payload
          LE32(0x04000003) +             // type 4 (audio), length 3
          LE32(0) +                      // not used
          LE64(0x0000000123456789ull) +  // presentation time stamp
          "aaa",                         // payload
  });
  RunToEnd(Make(&stream));
  const std::vector<rxtest::Delivered> got = sink.delivered();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(0, got[0].type);
  EXPECT_EQ("vvvv", got[0].payload);
  EXPECT_EQ(0x0000000500000003ull, got[0].wide);
  EXPECT_EQ(0u, got[0].timestamp);
  EXPECT_EQ(1, got[0].key);
  EXPECT_EQ(1, got[1].type);
  EXPECT_EQ("aaa", got[1].payload);
  EXPECT_EQ(0x0000000123456789ull, got[1].wide);
  // The run's first and one after the video frame; none after audio.
  EXPECT_EQ(2, sink.requests());
}

TEST_F(VideoFraming, OversizeLengthFailsWithoutAllocating) {
  g_largestAlloc = 0;
  boards.vs.m_Alloc = &CountingAlloc;
  ScriptStream stream({LE32(kVSVideoPayloadMax + 1) +  // payload length above the cap
                       LE32(0) +                       // time stamp
                       "payload that never comes"},
                      false);
  RunToEnd(Make(&stream));
  EXPECT_TRUE(sink.delivered().empty());
  EXPECT_LT(g_largestAlloc.load(), kVSVideoPayloadMax);
  EXPECT_EQ(std::vector<int>{PMCOMPONENT_STATE_ENDED}, sink.states);
}

TEST_F(VideoFraming, ConfigurationPackets) {
  boards.feature.PacketTypeStream = 1;
  SetVideoConfig(1280, 720, 5, 0);
  const std::string zeroConfig = LE32(0x03000020) +              // type 3, length 32
                                 LE32(0) +                       // reserved
                                 std::string(32, '\0');          // all fields 0: nothing changes
  const std::string widthConfig = LE32(0x03000020) +             // type 3, length 32
                                  LE32(0) +                      // reserved
                                  LE32(1920) +                   // width: new
                                  LE32(0) + LE32(0) + LE32(0) +  // height, codec, mode: kept
                                  kZero16;                       // not used
  const std::string frame = LE32(2) + LE32(0x30) + "ok";         // type 0, length 2, time stamp
  ScriptStream stream({zeroConfig + frame + widthConfig + frame});
  rxtest::PropertyChanges changes(boards.vsSheet(), "PM_VS_VideoStreamConfig");
  VSVideoReceiverGeneric* r = Make(&stream);
  r->Start();
  ASSERT_TRUE(sink.WaitDelivered(1));
  ASSERT_TRUE(changes.WaitFor(1));  // only the width changed anything
  // The new width parks the loop: Suspend only waits for it.
  EXPECT_TRUE(r->Suspend());
  EXPECT_TRUE(r->IsSuspended());
  PMDictionary config = VideoConfig();
  EXPECT_EQ(1920u, static_cast<unsigned int>(config["PM_VS_CONFIG_VideoWidth"]));
  EXPECT_EQ(720u, static_cast<unsigned int>(config["PM_VS_CONFIG_VideoHeight"]));
  EXPECT_EQ(1u, sink.delivered().size());
  EXPECT_TRUE(r->Resume());
  ASSERT_TRUE(sink.WaitDelivered(2));
  ASSERT_TRUE(main.PumpUntilEnded(&sink));
  r->Destroy(true);
}

// The gate sends its video configuration packets on a plain stream too (at start when asked,
// and after a new size): the plain loop takes them as packets, not as 50,331,680-byte frames,
// and asks upstream for nothing more (the frame that follows answers the pending request).
TEST_F(VideoFraming, PlainStreamCarriesConfigurationPackets) {
  SetVideoConfig(1280, 720, 5, 0);
  const std::string sameConfig = LE32(0x03000020) +        // type 3, length 32
                                 LE32(0) +                 // reserved
                                 LE32(1280) + LE32(720) +  // width, height: as published
                                 LE32(5) + LE32(0) +       // codec 5, control mode 0
                                 kZero16;                  // not used
  const std::string newSize = LE32(0x03000020) +        // type 3, length 32
                              LE32(0) +                 // reserved
                              LE32(640) + LE32(360) +   // width, height: new
                              LE32(5) + LE32(0) +       // codec 5, control mode 0
                              kZero16;                  // not used
  const std::string frame = LE32(2) + LE32(0x30) + "ok";  // length 2, time stamp
  ScriptStream stream({sameConfig + frame + newSize + frame});
  rxtest::PropertyChanges changes(boards.vsSheet(), "PM_VS_VideoStreamConfig");
  VSVideoReceiverGeneric* r = Make(&stream);
  r->Start();
  ASSERT_TRUE(sink.WaitDelivered(1));
  ASSERT_TRUE(changes.WaitFor(1));  // only the new size changed anything
  // The new size parks the loop until the owner has reconfigured.
  EXPECT_TRUE(r->Suspend());
  EXPECT_TRUE(r->IsSuspended());
  PMDictionary config = VideoConfig();
  EXPECT_EQ(640u, static_cast<unsigned int>(config["PM_VS_CONFIG_VideoWidth"]));
  EXPECT_EQ(360u, static_cast<unsigned int>(config["PM_VS_CONFIG_VideoHeight"]));
  EXPECT_EQ(1u, sink.delivered().size());
  EXPECT_TRUE(r->Resume());
  ASSERT_TRUE(sink.WaitDelivered(2));
  ASSERT_TRUE(main.PumpUntilEnded(&sink));
  r->Destroy(true);
  EXPECT_EQ("ok", sink.delivered()[1].payload);
  // The run's first request and one after each delivered frame.
  EXPECT_EQ(3, sink.requests());
  EXPECT_EQ(std::vector<int>{PMCOMPONENT_STATE_ENDED}, sink.states);
}

TEST_F(VideoFraming, ControlModeOneStopsWaitingForDownstream) {
  boards.feature.PacketTypeStream = 1;
  SetVideoConfig(1280, 720, 5, 0);
  const std::string modeConfig = LE32(0x03000020) +             // type 3, length 32
                                 LE32(0) +                      // reserved
                                 LE32(0) + LE32(0) + LE32(0) +  // width, height, codec: kept
                                 LE32(1) +                      // control mode 1
                                 kZero16;                       // not used
  const std::string frame = LE32(1) + LE32(0x40) + "f";         // type 0, length 1, time stamp
  ScriptStream stream({modeConfig + frame + frame + frame});
  rxtest::PropertyChanges changes(boards.vsSheet(), "PM_VS_VideoStreamConfig");
  // Nobody answers: only control mode 1 lets the frames through.
  VSVideoReceiverGeneric* r = Make(&stream, false);
  r->Start();
  ASSERT_TRUE(changes.WaitFor(1));
  EXPECT_TRUE(r->Suspend());
  EXPECT_EQ(1u, static_cast<unsigned int>(VideoConfig()["PM_VS_CONFIG_VideoControlMode"]));
  EXPECT_TRUE(r->Resume());
  ASSERT_TRUE(sink.WaitDelivered(3));
  ASSERT_TRUE(main.PumpUntilEnded(&sink));
  r->Destroy(true);
}

TEST_F(VideoFraming, FirstFrameOfEveryRunUsesFixedTries) {
  ConfigScope retry("PM_VSC_VideoChannelRecRetry", PMObj(4), PMObj(3));
  ConfigScope timeout("PM_VSC_VideoChannelRecTimeOut", PMObj(2), PMObj(0));
  const std::string frames = LE32(5) + LE32(2) + "fives" + LE32(3) + LE32(4) + "sss";
  const std::vector<ReadCall> expected = {
      {4, 3, 0}, {4, 3, 0}, {5, 5, 0},  // first frame: 3, 3 and 5 tries, own time-out
      {4, 4, 2}, {4, 4, 2}, {3, 4, 2},  // later frames: the configured tries and seconds
      {4, 4, 2},                        // the end of the script
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ScriptStream stream({frames});
    sink.ended = false;
    RunToEnd(Make(&stream));
    EXPECT_EQ(expected, stream.calls);
  }
}

TEST_F(VideoFraming, ReadErrorEndsUnlessRetryForever) {
  const std::string frame = LE32(2) + LE32(6) + "ab";
  for (bool forever : {false, true}) {
    SCOPED_TRACE(forever);
    rxtest::Sink local;
    boards.playerSheet()->SetProperty("PM_Display_VideoChannelRetryForever", PMObj(forever));
    // Three empty waits in a row between the frames make a read error.
    ScriptStream stream({frame, "", "", "", frame}, false);
    VSVideoReceiverGeneric* r = new VSVideoReceiverGeneric();
    r->Init(0, &stream);
    local.Attach(r, true);
    r->Start();
    if (forever) {
      // The error is passed over and the next frame comes; only a stop ends the receiver.
      ASSERT_TRUE(local.WaitDelivered(2));
      EXPECT_EQ(PMCOMPONENT_STATE_RUNNING, r->State());
      r->PreStop();
      r->Destroy(true);
      continue;
    }
    ASSERT_TRUE(main.PumpUntilEnded(&local));
    r->Destroy(true);
    EXPECT_EQ(1u, local.delivered().size());
    EXPECT_EQ(std::vector<int>{PMCOMPONENT_STATE_ENDED}, local.states);
  }
}

// At 25 frames/s a frame goes on 40 ms of the process clock after the mark the previous one
// left: on the stepped clock each comes out exactly then, and not a millisecond before.
TEST_F(VideoFraming, PacingAt25FramesPerSecond) {
  ConfigScope fps("PM_VSC_Current_FPS", PMObj(25), PMObj(0));
  std::string frames;
  for (int i = 0; i < 5; ++i)
    frames += LE32(1) + LE32(i * 2) + "p";
  ScriptStream stream({frames});
  pmtest::OneStage harness(pmtest::OneStage::kConsumerRecords, 5000);
  VSVideoReceiverGeneric* r = new VSVideoReceiverGeneric();
  ASSERT_TRUE(r->Init(0, &stream));
  harness.Attach(r);
  // The stage below asks for the next frame as soon as it has one.
  harness.OnEachOutput([r] { r->OnDataRequest(0, nullptr); });
  r->Start();
  pmtest::StageOutput out;
  for (uint32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(harness.Pull(&out));
    EXPECT_EQ(5000u + 40 * i, out.at);
    EXPECT_EQ(i * 2, out.timestamp);
    // The receiver paces after the frame; 39 ms bring nothing.
    ASSERT_TRUE(harness.clock()->WaitSleepers(1));
    harness.Step(39);
    EXPECT_FALSE(harness.Pull(&out, 20));
    harness.Step(1);
  }
  ASSERT_TRUE(harness.PumpUntilStatus(PMCOMPONENT_STATE_ENDED));
  r->Destroy(true);
}

// Counts "Notification_CheckPoints" posts and keeps the last payload.
class CheckPoints : public PMNotification {
 public:
  CheckPoints() {
    NotificationManager::GetNotificationManager()->AddNotification("Notification_CheckPoints",
                                                                   this);
  }
  ~CheckPoints() {
    NotificationManager::GetNotificationManager()->RemoveNotification("Notification_CheckPoints",
                                                                      this);
  }
  void OnNotified(const std::string&, PMDictionary* payload) override {
    ++count;
    point = static_cast<int>((*payload)["CHECKPOINT"]);
  }
  std::atomic<int> count{0};
  std::atomic<int> point{0};
};

TEST_F(VideoFraming, CheckPointOncePerRun) {
  CheckPoints points;
  const std::string frames = LE32(1) + LE32(1) + "a" + LE32(1) + LE32(2) + "b";
  for (int run = 1; run <= 2; ++run) {
    ScriptStream stream({frames});
    sink.ended = false;
    RunToEnd(Make(&stream));
    EXPECT_EQ(run, points.count.load());
    EXPECT_EQ(5, points.point.load());
  }
}

TEST_F(VideoFraming, StatisticsEverySixtyFirstFrame) {
  ConfigScope stats("PM_VS_Config_Cal_Statistics", PMObj(true), PMObj(false));
  boards.playerSheet()->SetProperty("PM_Display_DisplayViewID", PMObj(7u));
  for (bool sourceOne : {false, true}) {
    SCOPED_TRACE(sourceOne);
    if (sourceOne)
      boards.playerSheet()->SetProperty("PM_VS_STREAM_SOURCE", PMObj(1));
    StatusInfoExecutor status;
    pmtest::ScopedFakeTick clock(1000, pmtest::FakeTime::Mode::kHeld);
    std::string frames;
    for (int i = 0; i < 122; ++i)
      frames += LE32(4) + LE32(i * 2) + "four";
    ScriptStream stream({frames});
    rxtest::Sink local;
    VSVideoReceiverGeneric* r = new VSVideoReceiverGeneric();
    r->Init(0, &stream);
    local.Attach(r, true);
    // Each frame takes 100 ms of the process clock; before the 62nd, eleven minutes pass.
    int seen = 0;
    struct Ticker : public sigslot::has_slots<> {
      int* seen;
      void OnFrame(int, void*) {
        ++*seen;
        pmtest::FakeTick::Instance()->Advance(*seen == 62 ? 660000 : 100);
      }
    } ticker;
    ticker.seen = &seen;
    r->SignalDataReady.connect(&ticker, &Ticker::OnFrame);
    r->Start();
    ASSERT_TRUE(main.PumpUntilEnded(&local));
    r->Destroy(true);
    EXPECT_EQ(0, status.Others());
    const std::vector<PMDictionary> updates = status.Updates();
    if (sourceOne) {
      EXPECT_TRUE(updates.empty());
      continue;
    }
    ASSERT_EQ(2u, updates.size());
    PMDictionary first = updates[0];
    EXPECT_EQ(7u, static_cast<unsigned int>(first["DisplayViewID"]));
    // 61 frames of 4 bytes in 6100 ms.
    EXPECT_FLOAT_EQ(10.0f, static_cast<float>(first["FPS"]));
    EXPECT_FLOAT_EQ(10.0f, static_cast<float>(first["FPS_MAX"]));
    const float bps = 61 * 4 * 8 / 6.1f / 1048576.0f;
    EXPECT_FLOAT_EQ(bps, static_cast<float>(first["BPS"]));
    EXPECT_FLOAT_EQ(bps, static_cast<float>(first["BPS_MAX"]));
    EXPECT_EQ(-9999, static_cast<int>(first["RSSI_dB"]));
    EXPECT_EQ(-9999, static_cast<int>(first["RSSI_Percent"]));
    EXPECT_FLOAT_EQ(0.0f, static_cast<float>(first["RTT"]));
    // The second period is slower; its maxima are older than ten minutes and are replaced.
    PMDictionary second = updates[1];
    const float fps = static_cast<float>(second["FPS"]);
    EXPECT_LT(fps, 1.0f);
    EXPECT_FLOAT_EQ(fps, static_cast<float>(second["FPS_MAX"]));
  }
}

}  // namespace vs_video_receiver_framing_test
