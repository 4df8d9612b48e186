// The video packet render in presentation (0), RTSP (2) and unknown modes: what reaches the frame
// render and in which order, its requests, statistics, repair, suspension and ends; and the audio
// packet render beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/VSAudioPacketRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoPacketRender.h"
#include "platform/rkmedia/annexb.h"
#include "tests/PMVideoStream/VideoStreamConsumer/AudioRenderTestSupport.h"
#include "tests/PMVideoStream/VideoStreamConsumer/PacketRenderTestSupport.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/media/OneStage.h"

using rxtest::VideoFrame;

namespace vs_video_packet_render_test {

// A non-IDR and an IDR slice behind 3-byte start codes.
const std::string kPSlice("\x00\x00\x01\x41\x9a\x20\x11", 7);
const std::string kIdrSlice("\x00\x00\x01\x65\x88\x84\x21\xa0", 8);

// Reads the whole file in binary mode, so the comparisons below see the exact bytes.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The access units of an ffmpeg-made H.264 stream: 20 pictures, an IDR frame every 10.
class Units {
 public:
  // Builds a 320x240 baseline fixture with an IDR every 10 pictures and succeeds only when exactly
  // 20 access units are split out, so later uses of units[5] to units[19] stay in range.
  bool Make(std::string* error) {
    rkmedia_standin::H264Settings settings;
    settings.width = 320;
    settings.height = 240;
    settings.fps = 25;
    settings.gop = 10;
    settings.profile = 66;
    settings.bitRate = 400000;
    const std::string path = pmtest::MakeH264Fixture(settings, 20, error);
    // An empty path is taken as a failed fixture.
    if (path.empty())
      return false;
    stream = ReadFile(path);
    // The split records offsets into |stream|, so |stream| must stay unchanged while Unit is used.
    units = rkmedia_standin::SplitAccessUnits(reinterpret_cast<const uint8_t*>(stream.data()),
                                              stream.size());
    return units.size() == 20;
  }
  // Copies one access unit by its begin offset and size; there is no bounds check, so callers rely
  // on Make having returned true.
  std::string Unit(size_t i) const { return stream.substr(units[i].begin, units[i].size); }

  std::string stream;
  std::vector<rkmedia_standin::AccessUnit> units;
};

// The configuration of the packet render, set through its notification for one test.
class ConfigScope {
 public:
  // Posts |value| at once and |restore| on destruction, so a setting changed for one test does not
  // carry into the next; the value travels under the "VALUE" key.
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

class Presentation : public ::testing::Test, public rxtest::PacketRenderFixture {
 protected:
  Presentation() : rxtest::PacketRenderFixture(0) {}
};

TEST_F(Presentation, FactoryMakesItByNameOnlyAndInitPublishesNoClock) {
  (void)&VideoPacketRenderFactory::g_VideoPacketRenderFactory;
  FacilityManager* fm = FacilityManager::GetFacilityManager();
  void* made = fm->CreateFacility("VS_Video_PacketRender");
  ASSERT_NE(nullptr, made);
  // The facility made by name is destroyed through the video render base at once; only its
  // creation is under test.
  static_cast<VSVideoRender*>(made)->Destroy(true);
  // The factory answers its own name only; a related name yields null.
  EXPECT_EQ(nullptr,
            VideoPacketRenderFactory::g_VideoPacketRenderFactory.CreateFacility("VS_Video_Render"));
  ASSERT_TRUE(stage->Init(&frames));
  EXPECT_EQ(0, stage->StreamMode());
  // Init in mode 0 leaves the board's media clock unset.
  EXPECT_EQ(nullptr, boards.vs.m_MediaClock);
}

TEST_F(Presentation, AccessUnitsComeOutByteIdenticalAndDecodable) {
  if (!pmtest::OnPath("ffmpeg") || !pmtest::OnPath("ffprobe"))
    GTEST_SKIP() << "no ffmpeg";
  Units units;
  std::string error;
  ASSERT_TRUE(units.Make(&error)) << error;
  const std::string out = "/tmp/pr_units_" + std::to_string(getpid()) + ".h264";
  ASSERT_TRUE(frames.SetOutputFiles(out, ""));
  ASSERT_TRUE(stage->Init(&frames));
  stage->Start();
  for (size_t i = 0; i < units.units.size(); ++i) {
    // Unit i gets time stamp 1000 + i * 40 and third value i * 40, e.g. unit 19 gets 1760 and 760.
    VideoData* f = VideoFrame(units.Unit(i), 1000 + i * 40, static_cast<uint32_t>(i * 40));
    stage->OnDataReady(0, f);
    f->Release();
  }
  ASSERT_TRUE(frames.WaitCalls(20, 10000));
  stage->PreStop();
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, stage->State());
  const std::vector<native_render::RenderCall> calls = frames.Calls();
  ASSERT_EQ(20u, calls.size());
  for (size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(static_cast<int64_t>(1000 + i * 40), calls[i].timestamp);
  // One request for the next frame per presented frame; the board holds the last time stamp.
  EXPECT_EQ(20, signals.Requests());
  // 19 * 40 = 760 is the third value of the last unit, so the board keeps that value and not the
  // time stamp.
  EXPECT_EQ(19u * 40, boards.vs.m_VideoClock.load());
  // The written units, joined in order, must equal the fixture stream byte for byte.
  EXPECT_EQ(units.stream, ReadFile(out));
  pmtest::ProbeResult probe;
  ASSERT_TRUE(pmtest::ProbeMedia(out, "h264", &probe, &error)) << error;
  EXPECT_EQ("h264", probe.codec);
  EXPECT_EQ(20, probe.frames);
  unlink(out.c_str());
}

TEST_F(Presentation, AfterRepairFramesWaitForTheNextIdrFrame) {
  if (!pmtest::OnPath("ffmpeg"))
    GTEST_SKIP() << "no ffmpeg";
  Units units;
  std::string error;
  ASSERT_TRUE(units.Make(&error)) << error;
  // Unit 10 must be an IDR frame (gop 10), because the expectations below start there.
  ASSERT_TRUE(units.units[10].idr);
  ASSERT_TRUE(stage->Init(&frames));
  // Repair is called before Start, so the first frames already wait for an IDR frame.
  EXPECT_TRUE(stage->Repair());
  stage->Start();
  // Pictures 5 to 14: only 10 onwards are shown.
  for (size_t i = 5; i < 15; ++i) {
    // The time stamp is the unit index, which lets the first call's time stamp name the first unit
    // shown.
    VideoData* f = VideoFrame(units.Unit(i), i);
    stage->OnDataReady(0, f);
    f->Release();
  }
  ASSERT_TRUE(frames.WaitCalls(5, 10000));
  // Ten requests for five presented frames: units 5 to 9 are skipped yet still answered with a
  // request.
  ASSERT_TRUE(signals.WaitRequests(10));
  stage->PreStop();
  const std::vector<native_render::RenderCall> calls = frames.Calls();
  ASSERT_EQ(5u, calls.size());
  EXPECT_EQ(10, calls.front().timestamp);
  // A render that does not recover leaves the stage presenting.
  frames.SetRepairResult(false);
  EXPECT_FALSE(stage->Repair());
}

TEST_F(Presentation, FpsNotificationFollowsThe31stFrameAndRefusedFramesReportRepair) {
  // Statistics are switched on for this test only and set back to false when the scope ends.
  ConfigScope statistics("PM_VS_Config_Cal_Statistics", PMObj(true), PMObj(false));
  rxtest::Notifications fps("Notification_FPS_Update", "FrameCount");
  ASSERT_TRUE(stage->Init(&frames));
  stage->Start();
  for (int i = 0; i < 30; ++i) {
    VideoData* f = VideoFrame(kPSlice, i);
    stage->OnDataReady(0, f);
    f->Release();
  }
  ASSERT_TRUE(frames.WaitCalls(30, 10000));
  // Thirty frames are not enough for an FPS notification; the 31st triggers one with FrameCount
  // 31.
  EXPECT_TRUE(fps.Values().empty());
  // From here the render refuses frames; the refused 31st frame still counts and makes the stage
  // signal WORKER_FAILED.
  frames.SetRenderResult(false);
  VideoData* f = VideoFrame(kPSlice, 30);
  stage->OnDataReady(0, f);
  f->Release();
  ASSERT_TRUE(fps.WaitCount(1));
  stage->PreStop();
  ASSERT_EQ(1u, fps.Payloads().size());
  EXPECT_EQ(31, fps.Values()[0]);
  PMDictionary payload = fps.Payloads()[0];
  // The key is spelled as the stage publishes it.
  EXPECT_EQ(OT_U32, payload["TimeElasped"].GetType());
  EXPECT_EQ(std::vector<int>{PMCOMPONENT_STATE_WORKER_FAILED}, signals.States());
}

// Each frame wakes the worker as it arrives, and an idle or parked worker waits for the next frame
// or message without pausing on the clock: the clock never moves, and nothing sleeps on it.
TEST_F(Presentation, EachFrameWakesTheWorkerAndAnIdleWorkerDoesNotPoll) {
  // Here the clock reading is expected to stay at 1000; only frames and messages may wake the
  // worker.
  pmtest::OneStage harness(pmtest::OneStage::kConsumerRecords);
  harness.Attach(stage);
  ASSERT_TRUE(stage->Init(&frames));
  stage->Start();
  for (uint32_t i = 1; i <= 3; ++i) {
    // Each frame's call and request are awaited before the next push, so after frame i there are
    // exactly i of each.
    harness.PushVideo(kPSlice, i, i);
    ASSERT_TRUE(frames.WaitCalls(i, 10000));
    ASSERT_TRUE(harness.WaitRequests(static_cast<int>(i)));
  }
  // No thread is sleeping on the clock while the worker is idle.
  EXPECT_FALSE(harness.clock()->WaitSleepers(1, 100));
  ASSERT_TRUE(stage->Suspend());
  harness.PushVideo(kPSlice, 4, 4);
  // While suspended, frame 4 is queued but not presented, and the parked worker does not sleep on
  // the clock either.
  EXPECT_FALSE(frames.WaitCalls(4, 50));
  EXPECT_FALSE(harness.clock()->WaitSleepers(1, 100));
  ASSERT_TRUE(stage->Resume());
  ASSERT_TRUE(frames.WaitCalls(4, 10000));
  EXPECT_EQ(1000u, harness.clock()->Now());
  stage->PreStop();
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, stage->State());
}

TEST_F(Presentation, AudioIsWrappedOnlyWhileRunning) {
  ASSERT_TRUE(stage->Init(&frames));
  // Before Start the audio packet reaches no render; the same packet is sent again after Start and
  // released once.
  VS_PipelineData* audio = rxtest::AudioPacket(-7, "adts");
  stage->OnDataReady(1, audio);
  EXPECT_TRUE(frames.Calls().empty());
  // Suspend and Resume return false while the stage is not running.
  EXPECT_FALSE(stage->Suspend());  // not running
  EXPECT_FALSE(stage->Resume());
  stage->Start();
  stage->OnDataReady(1, audio);
  audio->Release();
  ASSERT_EQ(1u, frames.Calls().size());
  // Kind 1 marks audio; video calls carry kind 0, and the size 4 is the length of "adts".
  EXPECT_EQ(1u, frames.Calls()[0].kind);
  EXPECT_EQ(4u, frames.Calls()[0].size);
  EXPECT_EQ(-7, frames.Calls()[0].timestamp);
}

TEST_F(Presentation, SuspendedLoopPresentsNothingUntilResumed) {
  ASSERT_TRUE(stage->Init(&frames));
  stage->Start();
  ASSERT_TRUE(stage->Suspend());
  EXPECT_TRUE(stage->IsSuspended());
  VideoData* f = VideoFrame(kPSlice, 1);
  stage->OnDataReady(0, f);
  f->Release();
  EXPECT_FALSE(frames.WaitCalls(1, 100));
  ASSERT_TRUE(stage->Resume());
  EXPECT_TRUE(frames.WaitCalls(1, 10000));
  EXPECT_FALSE(stage->IsSuspended());
}

TEST_F(Presentation, QueueIsBoundedAndResumesAtAnIdrFrame) {
  ASSERT_TRUE(stage->Init(&frames));
  // Sixty-one non-IDR frames are queued before Start, then an IDR frame with time stamp 61.
  for (int i = 0; i < 61; ++i) {
    VideoData* f = VideoFrame(kPSlice, i);
    stage->OnDataReady(0, f);
    f->Release();
  }
  VideoData* idr = VideoFrame(kIdrSlice, 61);
  stage->OnDataReady(0, idr);
  idr->Release();
  stage->Start();
  ASSERT_TRUE(frames.WaitCalls(1, 10000));
  ASSERT_TRUE(signals.WaitRequests(60));
  stage->PreStop();
  // Only the IDR frame is presented, and the test waits for 60 requests before stopping.
  ASSERT_EQ(1u, frames.Calls().size());
  EXPECT_EQ(61, frames.Calls()[0].timestamp);
}

TEST(PacketRenderModes, RtspModePresentsOnTheDeliveringThread) {
  rxtest::PacketRenderFixture f(2);
  ASSERT_TRUE(f.stage->Init(&f.frames));
  f.stage->Start();
  // In mode 2 the frame is presented inside OnDataReady, so the call count is checked with no
  // wait.
  VideoData* frame = VideoFrame(kIdrSlice, 77, 77);
  f.stage->OnDataReady(0, frame);
  // A reference count of 1 shows the stage kept no reference to the frame after presenting it.
  EXPECT_EQ(1, frame->GetRefCount());
  frame->Release();
  ASSERT_EQ(1u, f.frames.Calls().size());
  // The board's video clock takes the frame's third value, 77.
  EXPECT_EQ(77u, f.boards.vs.m_VideoClock.load());
  EXPECT_TRUE(f.stage->Suspend());
  EXPECT_TRUE(f.stage->IsSuspended());
  EXPECT_TRUE(f.stage->Resume());
  f.stage->PreStop();
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, f.stage->State());
}

TEST(PacketRenderModes, AnotherModeEndsTheWorkerWith1007AndPreStopReturns) {
  // Mode 5 is not one the worker knows; it ends with ENDED and PumpUntilEnded waits for that
  // signal.
  rxtest::PacketRenderFixture f(5);
  ASSERT_TRUE(f.stage->Init(&f.frames));
  f.stage->Start();
  ASSERT_TRUE(f.PumpUntilEnded());
  EXPECT_EQ(std::vector<int>{PMCOMPONENT_STATE_ENDED}, f.signals.States());
  EXPECT_TRUE(f.stage->Suspend());  // returns: no loop to wait for
  f.stage->PreStop();
  f.stage->Destroy(true);
  f.stage = nullptr;
}

TEST(PacketRenderModes, PreStopBeforeStartReturns) {
  rxtest::PacketRenderFixture f(0);
  ASSERT_TRUE(f.stage->Init(&f.frames));
  // PreStop without Start still stops the frame render once and returns.
  f.stage->PreStop();
  EXPECT_EQ(1, f.frames.stops());
}

TEST(AudioPacketRender, EveryPacketGoesStraightOnAndDestroyDeletesIt) {
  (void)&AudioPacketRenderFactory::g_Factory;
  rxtest::Boards boards;
  rxtest::ScriptedAudioRender native;
  // Created by name through the facility manager and cast via VSPipelineStage to the audio stage.
  VSAudioPacketRender* stage = dynamic_cast<VSAudioPacketRender*>(static_cast<VSPipelineStage*>(
      FacilityManager::GetFacilityManager()->CreateFacility("VS_Audio_PacketRender")));
  ASSERT_NE(nullptr, stage);
  VSAudioConfig config;
  config.codec = 13;
  config.sampleRate = 44100;
  config.frameSize = 1024;
  // Init with a configuration leaves the stage in CREATED; the second Init replaces sample rate
  // and frame size.
  ASSERT_TRUE(stage->Init(&native, config));
  EXPECT_EQ(44100u, stage->Config().sampleRate);
  EXPECT_EQ(PMCOMPONENT_STATE_CREATED, stage->State());
  ASSERT_TRUE(stage->Init(&native, 48000, 960));
  EXPECT_EQ(48000u, stage->Config().sampleRate);
  EXPECT_EQ(960u, stage->Config().frameSize);
  stage->Start();
  EXPECT_TRUE(stage->Started());
  // Suspend has no effect here: every packet below is still written.
  stage->Suspend();  // not looked at
  // Packets are written in arrival order, 30, 10, 20, with no sorting by time stamp, and none
  // keeps an extra reference.
  for (int64_t ts : {30, 10, 20}) {
    VS_PipelineData* p = rxtest::AudioPacket(ts);
    stage->OnDataReady(1, p);
    EXPECT_EQ(1, p->GetRefCount());
    p->Release();
  }
  EXPECT_EQ((std::vector<int64_t>{30, 10, 20}), native.Written());
  // Destroy stops the audio render, so "Stop" ends the recorded calls.
  stage->Destroy(true);  // the leak check sees a stage left behind
  EXPECT_EQ((std::vector<std::string>{"InitConfig", "Init2 48000 960", "Start", "Stop"}),
            native.Calls());
}

}  // namespace vs_video_packet_render_test
