// The audio render stage's packet path: the presentation window against the video clock, its
// queue while the clock has not started, its own clock in video mode, the other modes, and a
// full native output in each.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "tests/PMVideoStream/VideoStreamConsumer/AudioRenderTestSupport.h"
#include "tests/support/LogLines.h"
#include "tests/support/media/OneStage.h"
#include "tests/support/time/WaitUntil.h"
#include "tests/support/videostream/ReceiverTestSupport.h"

using rxtest::AudioPacket;

namespace vs_audio_render_sync_test {

typedef std::vector<int64_t> Times;

class AudioRenderSync : public ::testing::Test {
 protected:
  ~AudioRenderSync() override {
    if (stage)
      stage->Destroy(true);
  }
  // Mode from the player sheet; the board's clock is |clock| unless it is null.
  void Make(int mode, VSMediaClock* clock, bool dropLate = true, bool setDrop = false) {
    boards.playerSheet()->SetProperty("PM_VS_Config_Stream_Mode", PMObj(mode));
    if (setDrop)
      boards.playerSheet()->SetProperty("PM_VS_CONFIG_STREAM_MODE_OPTION_isDropAudio",
                                        PMObj(dropLate));
    boards.vs.m_MediaClock = clock;
    stage = new VSAudioRender();
    VSAudioConfig config;
    config.sampleRate = 48000;
    config.frameSize = 1024;
    ASSERT_TRUE(stage->Init(&native, config, false));
    stage->Start();
  }
  void Feed(int64_t ts) {
    VS_PipelineData* p = AudioPacket(ts);
    stage->OnDataReady(1, p);
    // The stage never keeps the caller's reference.
    EXPECT_EQ(1, p->GetRefCount());
    p->Release();
  }

  rxtest::Boards boards;
  rxtest::ScriptedAudioRender native;
  VSVideoRender::RefClock clock;
  VSAudioRender* stage = nullptr;
};

TEST_F(AudioRenderSync, QueuedWhileTheClockReadsZeroThenDrainedDroppingTheLate) {
  Make(0, &clock);
  for (int64_t ts : {100, 200, 300})
    Feed(ts);
  EXPECT_TRUE(native.Written().empty());
  EXPECT_EQ(3u, stage->QueuedPackets());
  clock.SetCurrentTime(400);  // the first picture; latency 10: V' = 400
  Feed(450);
  // 100 and 200 are more than 150 behind V'; 300 is not.
  EXPECT_EQ((Times{300, 450}), native.Written());
  EXPECT_EQ(0u, stage->QueuedPackets());
}

// One packet against V = 1000: V' = V + latency - 10, written unless more than 150 behind.
TEST_F(AudioRenderSync, WindowEdges) {
  struct Case {
    const char* name;
    uint32_t latency;
    bool setDrop, dropLate;
    int64_t ts;
    bool written;
  } cases[] = {
      {"exactly 150 behind V'", 10, false, true, 850, true},
      {"151 behind V'", 10, false, true, 849, false},
      {"far ahead is written (nothing holds early packets)", 10, false, true, 5000, true},
      {"late but dropping switched off", 10, true, false, 100, true},
      {"dropping switched on by the sheet", 10, true, true, 849, false},
      {"latency 5 puts V' below V: 845 is 150 behind", 5, false, true, 845, true},
      {"latency 5: 844 is dropped", 5, false, true, 844, false},
      {"latency 200 moves V' ahead: 1039 is 151 behind", 200, false, true, 1039, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    native.written.clear();
    native.latency = c.latency;
    Make(0, &clock, c.dropLate, c.setDrop);
    clock.SetCurrentTime(1000);
    Feed(c.ts);
    EXPECT_EQ(c.written ? Times{c.ts} : Times{}, native.Written());
    stage->Destroy(true);
    stage = nullptr;
    boards.playerSheet()->SetProperty("PM_VS_CONFIG_STREAM_MODE_OPTION_isDropAudio", PMObj(true));
  }
}

TEST_F(AudioRenderSync, WithoutAClockOnTheBoardOrInAnotherModeEveryPacketGoesStraightOn) {
  for (int mode : {0, 2, 7}) {
    SCOPED_TRACE(mode);
    native.written.clear();
    Make(mode, mode == 0 ? nullptr : &clock);
    clock.SetCurrentTime(0);
    for (int64_t ts : {5, 3, 1000000})
      Feed(ts);
    EXPECT_EQ((Times{5, 3, 1000000}), native.Written());
    EXPECT_EQ(0u, stage->QueuedPackets());
    stage->Destroy(true);
    stage = nullptr;
  }
}

// The native output refuses packets while its queue is full. Outside video mode a refused packet
// waits for room, tried again every 2 ms of the process clock, and is written once; an output
// that takes nothing for 2000 ms has stalled: the packet is dropped, logged once per stream. A
// pull output, which takes no packets, is not waited for.
TEST_F(AudioRenderSync, AFullOutputHoldsThePacketUntilThereIsRoom) {
  pmtest::ScopedFakeTick steps(1000, pmtest::FakeTime::Mode::kHeld);
  steps->RunFree();  // each pause moves the clock on by its length
  struct Case {
    const char* name;
    int mode;
    bool clockOnBoard;
    bool pull;
    int refusals;  // -1: for ever
    int calls;     // write calls for the first packet
    uint32_t ms;   // process time the first packet waited
    bool written;
  } cases[] = {
      {"straight on, three refusals", 0, false, false, 3, 4, 6, true},
      {"mode 2, three refusals", 2, false, false, 3, 4, 6, true},
      {"presentation window, three refusals", 0, true, false, 3, 4, 6, true},
      {"straight on, stalled output", 0, false, false, -1, 1001, 2000, false},
      {"presentation window, stalled output", 0, true, false, -1, 1001, 2000, false},
      {"pull output", 0, false, true, -1, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    native.written.clear();
    native.writeCalls = 0;
    native.refusals = c.refusals;
    boards.playerSheet()->SetProperty("PM_VS_Config_Stream_Mode", PMObj(c.mode));
    boards.vs.m_MediaClock = c.clockOnBoard ? &clock : nullptr;
    clock.SetCurrentTime(1000);
    stage = new VSAudioRender();
    VSAudioConfig config;
    config.sampleRate = 48000;
    config.frameSize = 1024;
    ASSERT_TRUE(stage->Init(&native, config, c.pull));
    stage->Start();
    std::atomic<int> stalls{0};
    testsupport::LogLines log({"Audio output took no packet for 2000 ms - packet dropped"},
                              [&](const std::string&) { ++stalls; });
    const uint32_t before = steps->Now();
    Feed(1000);
    EXPECT_EQ(c.calls, native.writeCalls.load());
    EXPECT_EQ(c.ms, steps->Now() - before);
    EXPECT_EQ(c.written ? Times{1000} : Times{}, native.Written());
    // A second stalled packet is dropped the same way, without a second line.
    Feed(1021);
    EXPECT_EQ(c.refusals < 0 && !c.pull ? 1 : 0, stalls.load());
    stage->Destroy(true);
    stage = nullptr;
  }
}

// A packet waiting for room is given up when the stage is suspended or stopped.
TEST_F(AudioRenderSync, AWaitForRoomEndsWithSuspendOrStop) {
  for (bool suspend : {false, true}) {
    SCOPED_TRACE(suspend ? "suspend" : "stop");
    pmtest::ScopedFakeTick steps(1000, pmtest::FakeTime::Mode::kHeld);
    native.refusals = -1;
    Make(0, nullptr);
    std::thread packets([&] { Feed(500); });
    ASSERT_TRUE(steps->WaitSleeps(1));  // refused once, waiting for room
    if (suspend)
      stage->Suspend();
    else
      stage->PreStop();
    steps->Advance(2);
    packets.join();
    EXPECT_EQ(1, native.writeCalls.load()) << "not tried again";
    EXPECT_TRUE(native.Written().empty());
    stage->Destroy(true);
    stage = nullptr;
    native.writeCalls = 0;
  }
}

TEST_F(AudioRenderSync, SuspendedPacketsAreLostNotQueued) {
  Make(0, &clock);
  ASSERT_TRUE(stage->Suspend());
  EXPECT_TRUE(stage->IsSuspended());
  Feed(100);
  EXPECT_EQ(0u, stage->QueuedPackets());
  clock.SetCurrentTime(100);
  Feed(110);
  EXPECT_TRUE(native.Written().empty());
  ASSERT_TRUE(stage->Resume());
  Feed(120);
  EXPECT_EQ((Times{120}), native.Written());
}

TEST_F(AudioRenderSync, AnOlderPacketEmptiesTheQueue) {
  Make(0, &clock);
  for (int64_t ts : {500, 600, 550})
    Feed(ts);
  EXPECT_EQ(1u, stage->QueuedPackets());
  clock.SetCurrentTime(560);
  Feed(600);
  EXPECT_EQ((Times{550, 600}), native.Written());
}

TEST_F(AudioRenderSync, QueueKeepsTwoSecondsDroppingTheOldest) {
  Make(0, &clock);
  // 2 s of 1024-sample frames at 48 kHz: 93 packets.
  for (int i = 0; i < 100; ++i)
    Feed(1000 + i * 21);
  EXPECT_EQ(93u, stage->QueuedPackets());
  clock.SetCurrentTime(1000 + 7 * 21);
  native.latency = 10;
  Feed(1000 + 100 * 21);
  const Times written = native.Written();
  ASSERT_EQ(94u, written.size());
  EXPECT_EQ(1000 + 7 * 21, written.front());
}

TEST_F(AudioRenderSync, VideoModeClockStartsWithTheFirstPacket) {
  Make(1, nullptr);
  EXPECT_EQ(stage, boards.vs.m_MediaClock);
  EXPECT_EQ(VSMediaClock::CURRENT_TIME_NOT_SET, stage->GetCurrentTime());
  native.played = 40;
  Feed(5000);
  EXPECT_EQ(5000 + 40 * 1000, stage->GetCurrentTime());
  EXPECT_EQ(5000, stage->GetCurrentBaseTime());
  stage->SetCurrentTime(1);
  stage->Reset(1);
  EXPECT_EQ(5000 + 40 * 1000, stage->GetCurrentTime());

  // Start clears the clock; a negative first time stamp starts it at 0.
  stage->Start();
  EXPECT_EQ(VSMediaClock::CURRENT_TIME_NOT_SET, stage->GetCurrentTime());
  Feed(-3000);
  EXPECT_EQ(0, stage->GetCurrentBaseTime());
}

// Frame duration 20 ms = 20000 us, the unit of the time stamps.
TEST_F(AudioRenderSync, VideoModeGapsMoveTheStartByWholeFrames) {
  struct Case {
    const char* name;
    uint32_t frameMs;
    int64_t second;  // the packet after the one at 10000
    int64_t start;   // m_StartMediaTimeUs afterwards
  } cases[] = {
      {"next frame", 20, 30000, 10000},
      {"one frame missing: 2 gaps", 20, 50000, 30000},
      {"three missing: 4 gaps", 20, 90000, 70000},
      {"0.8 of a frame more does not count", 20, 10000 + 40000 + 16000, 30000},
      {"beyond 0.8 counts", 20, 10000 + 40000 + 16001, 50000},
      {"no frame duration: no gaps", 0, 90000, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    native.frameDuration = c.frameMs;
    Make(1, nullptr);
    Feed(10000);  // starts the clock and is the previous packet
    Feed(c.second);
    EXPECT_EQ(c.start, stage->GetCurrentBaseTime());
    stage->Destroy(true);
    stage = nullptr;
  }
}

TEST_F(AudioRenderSync, VideoModeRetriesAFullOutputAndEndsWhenStoppedOrSuspended) {
  Make(1, nullptr);
  native.refusals = 3;
  Feed(0);
  EXPECT_EQ(4, native.writeCalls.load());
  EXPECT_EQ((Times{0}), native.Written());

  for (bool suspend : {false, true}) {
    SCOPED_TRACE(suspend);
    native.refusals = -1;
    const int before = native.writeCalls.load();
    std::thread packets([&] { Feed(20000); });
    EXPECT_TRUE(pmtest::WaitUntil([&] { return native.writeCalls.load() >= before + 3; }, 20000));
    if (suspend)
      stage->Suspend();
    else
      stage->PreStop();
    packets.join();  // would hang if the retry had no end
    stage->Resume();
    stage->Start();
    native.refusals = 0;
  }
  EXPECT_EQ((Times{0}), native.Written());
}

// Video mode's timing on the process clock: a refused write is tried again 2 ms later, as often
// as it takes, and a frozen clock holds the packet path for the freeze's milliseconds.
TEST_F(AudioRenderSync, VideoModeRetriesAndFreezesOnTheProcessClock) {
  pmtest::OneStage harness(pmtest::OneStage::kConsumerRecords);
  pmtest::FakeTick* clock = harness.clock();
  Make(1, nullptr);
  harness.Attach(stage);
  native.refusals = 2;
  std::thread packets([&] { harness.PushAudio("abcd", 0, 0); });
  ASSERT_TRUE(clock->WaitSleeps(1));
  EXPECT_EQ(1, native.writeCalls.load());
  clock->Advance(1);
  EXPECT_FALSE(clock->WaitSleeps(2, 20)) << "a millisecond short";
  clock->Advance(1);
  ASSERT_TRUE(clock->WaitSleeps(2));
  EXPECT_EQ(2, native.writeCalls.load());
  clock->Advance(2);
  packets.join();
  EXPECT_EQ(3, native.writeCalls.load());
  EXPECT_EQ((Times{0}), native.Written());

  stage->Freeze(30);
  std::thread frozen([&] { harness.PushAudio("efgh", 21333, 21333); });
  ASSERT_TRUE(clock->WaitSleeps(3));
  EXPECT_EQ(4, native.writeCalls.load()) << "written, then held";
  clock->Advance(29);
  EXPECT_EQ(1, clock->Sleepers());
  clock->Advance(1);
  frozen.join();
}

}  // namespace vs_audio_render_sync_test
