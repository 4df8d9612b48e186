// The consumer's reconfiguration messages (200 video, 201 audio, 202 both), its repair, its
// failed-Init clean-up and its Stop while one stage is blocked, with recording doubles for the
// decoders, the demultiplexer and the recorder beside the real receivers and renders: the
// doubles' calls must come in the orders the consumer defines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiverFactories.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverFactory.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "common/NotificationManager.h"
#include "platform/native_render/native_frame_render.h"
#include "tests/PMVideoStream/VideoStreamConsumer/AudioRenderTestSupport.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/media/ConsumerStages.h"
#include "tests/support/videostream/ConsumerTestSupport.h"
#include "tests/support/videostream/ProducerTestSupport.h"

// Static builds link the stage factories only when something names them; a definition with
// external linkage is always kept.
extern const void* const kReconfigTestStages[];
// This set names the active audio receiver factory, the receiver Build selects by name.
const void* const kReconfigTestStages[] = {
    &VSVideoReceiverFactory::g_Factory, &AudioActiveRecFactory::g_AudioActiveRecFactory,
    &AudioRenderFactory::g_Factory, &VSVideoRender::Factory::g_Factory};

namespace video_stream_consumer_extended_reconfig_test {

using Calls = std::vector<std::string>;

// Only the size and the control mode vary between the tests; the codec and pixel format stay
// fixed.
PMDictionary VideoConfig(unsigned width, unsigned height, unsigned controlMode = 0) {
  PMDictionary d;
  d["PM_VS_CONFIG_VideoCodecID"] = PMObj(5u);
  d["PM_VS_CONFIG_PixelFormat"] = PMObj(1u);
  d["PM_VS_CONFIG_VideoWidth"] = PMObj(width);
  d["PM_VS_CONFIG_VideoHeight"] = PMObj(height);
  d["PM_VS_CONFIG_VideoControlMode"] = PMObj(controlMode);
  return d;
}

// The tests pass codec 15 with 48000 or 32000, so only the parts under test change.
PMDictionary AudioConfig(unsigned codec, unsigned rate) {
  PMDictionary d;
  d["PM_VS_CONFIG_AudioCodecID"] = PMObj(codec);
  d["PM_VS_CONFIG_Audio_Channels"] = PMObj(2u);
  d["PM_VS_CONFIG_Audio_SampleRate"] = PMObj(rate);
  d["PM_VS_CONFIG_Audio_FrameSize"] = PMObj(1024u);
  d["PM_VS_CONFIG_Audio_BitRate"] = PMObj(16u);
  return d;
}

class Reconfig : public ::testing::Test {
 protected:
  // Both connections get a 30 s stream timeout; the recorder is reset so calls and live counts
  // from an earlier test do not leak in.
  Reconfig() : video(&manager, 30), audio(&manager, 30) { StageRecorder::Get().Reset(); }
  // The destructor body runs before any member is destroyed, so Stop finishes while the streams,
  // renders and hub still exist; tests that stop the consumer themselves null it so it is not
  // stopped twice.
  ~Reconfig() override {
    if (consumer)
      consumer->Stop();
    StageRecorder::Get().Reset();
  }
  // |muxed|: the audio record says mode 4 and the demultiplexer double splits the video stream.
  bool Build(bool muxed = false) {
    // Only the muxed build names the demultiplexer double; otherwise the consumer has none.
    if (muxed)
      settings.Set("PM_VSC_VSDemuxer_Name", PMObj(kRecDemuxer));
    settings.Set("PM_VSC_VSVideoDecoder_Name", PMObj(kRecVideoDecoder));
    settings.Set("PM_VSC_VSAudioReceiver_Name", PMObj("VS_Audio_Receiver_Active"));
    settings.Set("PM_VS_Audio_Mode", PMObj("PM_VS_Mode_Push"));
    // With recording enabled the consumer also builds the recorder double, whose calls ("rec:...")
    // appear in every expected list.
    settings.Set("PM_VS_Config_EnableRecord", PMObj("1"));
    hub.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, video.near.get());
    hub.Set(PMSTREAM_TYPE_PACE_CONTROL, video.near.get());
    hub.Set(PMSTREAM_TYPE_AUDIO, audio.near.get());
    // The muxed build gives the consumer a different audio config record; the streams are read by
    // the consumer, not by this fixture.
    hub.Set(PMSTREAM_TYPE_AUDIO_CONFIG, muxed ? &muxRecord : &audioRecord);
    // Image records let the tests read a picture's timestamp and the render's picture description.
    frames.SetRecordType(native_render::NativeFrameRender::kImageData);
    consumer = vsctest::MakeConsumer();
    consumer->AddStreamHub(&hub);
    reports.Attach(consumer);
    // Init's result is returned rather than asserted, so a test can expect it to fail.
    return consumer->Init(&frames, &sound);
  }
  // After Start the worker is drained and the calls made by Init and Start are taken away, so
  // Handled sees only what the test posts afterwards.
  void Run() {
    ASSERT_TRUE(Build());
    consumer->Start();
    ASSERT_TRUE(vsctest::Barrier::Drain(consumer->worker()));
    StageRecorder::Get().Take();
  }
  // The doubles' calls made by the worker for what was posted so far.
  Calls Handled() {
    EXPECT_TRUE(vsctest::Barrier::Drain(consumer->worker()));
    return StageRecorder::Get().Take();
  }
  // The consumer's own property sheet; the tests set the stream configurations here and collect
  // the result with Handled.
  PMPropertySheet* own() { return consumer->GetBoard()->m_PropertySheet; }

  producertest::FeatureBoards boards{640, 360};
  vsctest::ConsumerSettings settings;
  ConsumerStagesRegistration stages;
  PMSocketManager manager;
  vsctest::Connection video;
  vsctest::Connection audio;
  pmtest::ByteStream audioRecord{{std::string("\x00\x00\xAC\x44\x00\x10\x04\x00", 8)}, false};
  pmtest::ByteStream muxRecord{{std::string("\x00\x00\x00\x00\x00\x01\x00\x01", 8)}, false};
  pmtest::MapStreamHub hub;
  native_render::NativeFrameRender frames;
  rxtest::ScriptedAudioRender sound;
  vsctest::Reports reports;
  // Null until Build; it is never deleted here.
  VideoStreamConsumerExtended* consumer = nullptr;
};

TEST_F(Reconfig, InitMakesAndWiresTheDoubles) {
  ASSERT_TRUE(Build());
  EXPECT_EQ(3u, consumer->GetAVSourceMode());
  ASSERT_NE(nullptr, consumer->GetVideoDecoder());
  ASSERT_NE(nullptr, consumer->GetAudioDecoder());
  ASSERT_NE(nullptr, consumer->GetRecorder());
  // The calls made during Init, in the order the consumer makes them.
  const Calls calls = StageRecorder::Get().Take();
  // No filter for this device; the stand-in frame render offers no rendering service.
  EXPECT_EQ((Calls{"vdec:Init", "vdec:SetFilterNull", "adec:Init", "vdec:SetRenderingServiceNull",
                   "vdec:GetRenderingImage", "rec:Init"}),
            calls);
  // The audio decoder got the stream's parameters, the pull flag clear in push mode.
  const VSAudioConfig config = ConsumerStageDouble::Find("adec")->audioConfig();
  EXPECT_EQ(44100u, config.sampleRate);
  EXPECT_EQ(16u, config.bitsPerSample);
  EXPECT_EQ(1024u, config.frameSize);
  EXPECT_EQ(2u, config.channels);
  EXPECT_EQ(0u, config.reserved);
  // A picture from the decoder reaches the frame render as a picture.
  ImageData picture;
  picture.kind = VS_IMAGE_KIND_PICTURE;
  picture.timestamp = 77;
  ConsumerStageDouble::Find("vdec")->Emit(VS_MEDIA_VIDEO, &picture);
  ASSERT_TRUE(frames.WaitCalls(1, 5000));
  EXPECT_EQ(77, frames.Calls()[0].timestamp);
  // A frame from the receiver reaches the decoder and the recorder.
  VideoData* frame = new VideoData();
  frame->AddRef();
  consumer->GetVideoReceiver()->SignalDataReady(VS_MEDIA_VIDEO, frame);
  frame->Release();
  EXPECT_EQ((Calls{"vdec:data0", "rec:data0"}), StageRecorder::Get().Take());
}

TEST_F(Reconfig, FailedInitCleansUpInOrder) {
  // The refused call makes the recorder's Init fail, the last stage Init sets up.
  StageRecorder::Get().Refuse("rec:Init");
  producertest::LogLines log;
  ASSERT_FALSE(Build());
  const Calls calls = StageRecorder::Get().Take();
  // Only the calls from the refused Init on are compared; the earlier Init calls are the same as
  // in a successful build.
  const Calls tail(std::find(calls.begin(), calls.end(), "rec:Init"), calls.end());
  // The recorder that failed goes at once; the audio decoder and the video decoder in the
  // clean-up's order (audio render, audio decoder, audio receiver, video render, video decoder,
  // video receiver).
  EXPECT_EQ((Calls{"rec:Init", "rec:Destroy", "rec:Deleted", "adec:Destroy", "adec:Deleted",
                   "vdec:Deleted"}),
            tail);
  EXPECT_TRUE(log.Has("Config others for whole stage failed!!!"));
  // A failed Init leaves the consumer in the created state.
  EXPECT_EQ(PMCOMPONENT_STATE_CREATED, consumer->GetState());
}

TEST_F(Reconfig, VideoConfigurationSuspendsAdoptsAndResumes) {
  Run();
  own()->SetProperty("PM_VS_VideoStreamConfig", PMObj(VideoConfig(1280, 720)));
  // The video path suspends the decoder and recorder before any check, adopts in each, refreshes
  // the render's picture, then resumes both in the same order.
  EXPECT_EQ((Calls{"vdec:Suspend", "rec:Suspend", "vdec:IsCurrentConfig", "vdec:CanAdoptConfig",
                   "vdec:AdoptConfig", "vdec:GetRenderingImage", "vdec:SetRenderingServiceNull",
                   "rec:IsCurrentConfig", "rec:CanAdoptConfig", "rec:AdoptConfig", "vdec:Resume",
                   "rec:Resume"}),
            Handled());
  EXPECT_EQ(1280u, consumer->GetBoard()->m_VideoWidth);
  ImageData image;
  // The render's picture description follows the new size: 1280x720.
  ASSERT_TRUE(frames.RenderingImage(&image));
  EXPECT_EQ(1280.0f, image.width);
  EXPECT_EQ(720.0f, image.height);
  EXPECT_EQ(2u, image.pixelFormat);

  // A decoder that cannot be suspended leaves everything as it was.
  StageRecorder::Get().Refuse("vdec:Suspend");
  own()->SetProperty("PM_VS_VideoStreamConfig", PMObj(VideoConfig(800, 600)));
  EXPECT_EQ((Calls{"vdec:Suspend"}), Handled());
  ASSERT_TRUE(frames.RenderingImage(&image));
  EXPECT_EQ(1280.0f, image.width) << "the render keeps its picture description";
}

TEST_F(Reconfig, AudioConfigurationAdoptsInPushOrder) {
  Run();
  own()->SetProperty("PM_VS_AudioStreamConfig", PMObj(AudioConfig(15, 48000)));
  // Unlike the video path, the audio decoder alone is suspended and only after it said it can
  // adopt; the video decoder and recorder are not touched.
  EXPECT_EQ((Calls{"adec:IsCurrentConfig", "adec:CanAdoptConfig", "adec:Suspend",
                   "adec:AdoptConfig", "adec:Resume"}),
            Handled());
}

TEST_F(Reconfig, AnAudioDecoderThatCannotAdoptIsDroppedAndTheReceiverFeedsTheRender) {
  Run();
  // A refused CanAdoptConfig makes the consumer destroy the audio decoder instead of suspending
  // it.
  StageRecorder::Get().Refuse("adec:CanAdoptConfig");
  own()->SetProperty("PM_VS_AudioStreamConfig", PMObj(AudioConfig(15, 48000)));
  EXPECT_EQ((Calls{"adec:IsCurrentConfig", "adec:CanAdoptConfig", "adec:Destroy", "adec:Deleted"}),
            Handled());
  EXPECT_EQ(nullptr, consumer->GetAudioDecoder());
  // One packet from the receiver reaches the render once.
  VSAudioRender* render = consumer->GetAudioRender();
  // Counting from the current length keeps packets already queued out of the check.
  const size_t before = render->QueuedPackets();
  VS_PipelineData* packet = new VS_PipelineData();
  packet->AddRef();
  packet->AllocBuffer(16);
  packet->wideTimestamp = 5;
  // With no decoder the receiver's packet goes to the render; exactly one more queued packet shows
  // it arrived once.
  consumer->GetAudioReceiver()->SignalDataReady(VS_MEDIA_AUDIO, packet);
  packet->Release();
  EXPECT_EQ(before + 1, render->QueuedPackets());
}

TEST_F(Reconfig, CombinedConfigurationKeepsTheReceiversRunning) {
  Run();
  PMDictionary both;
  both["PM_VS_VideoStreamConfig"] = PMObj(VideoConfig(1920, 1080));
  both["PM_VS_AudioStreamConfig"] = PMObj(AudioConfig(15, 48000));
  own()->SetProperty("PM_VS_AVStreamConfig", PMObj(both));
  // All three stages are suspended first, then adopt in audio, video, recorder order and resume in
  // the same order; this path makes no rendering-image calls, unlike the video-only path.
  EXPECT_EQ(
      (Calls{"adec:Suspend", "vdec:Suspend", "rec:Suspend", "adec:IsCurrentConfig",
             "adec:CanAdoptConfig", "adec:AdoptConfig", "vdec:IsCurrentConfig",
             "vdec:CanAdoptConfig", "vdec:AdoptConfig", "rec:IsCurrentConfig", "rec:CanAdoptConfig",
             "rec:AdoptConfig", "adec:Resume", "vdec:Resume", "rec:Resume"}),
      Handled());
  EXPECT_EQ(1920u, consumer->GetBoard()->m_VideoWidth);
}

// A combined change that carries one part adopts only that part.
TEST_F(Reconfig, CombinedConfigurationWithOnePartAdoptsOnlyThatPart) {
  Run();
  PMDictionary audioOnly;
  audioOnly["PM_VS_AudioStreamConfig"] = PMObj(AudioConfig(15, 32000));
  own()->SetProperty("PM_VS_AVStreamConfig", PMObj(audioOnly));
  // The video decoder and recorder are still suspended and resumed, but no adoption check runs for
  // them.
  EXPECT_EQ((Calls{"adec:Suspend", "vdec:Suspend", "rec:Suspend", "adec:IsCurrentConfig",
                   "adec:CanAdoptConfig", "adec:AdoptConfig", "adec:Resume", "vdec:Resume",
                   "rec:Resume"}),
            Handled());
  EXPECT_EQ(640u, consumer->GetBoard()->m_VideoWidth) << "the video size stays";
  // The video decoder adopted nothing.
  EXPECT_EQ(0u, ConsumerStageDouble::Find("vdec")->adopted().size());
}

TEST_F(Reconfig, CombinedConfigurationWithOnlyTheVideoPartAdoptsOnlyVideo) {
  Run();
  PMDictionary videoOnly;
  videoOnly["PM_VS_VideoStreamConfig"] = PMObj(VideoConfig(1280, 720));
  own()->SetProperty("PM_VS_AVStreamConfig", PMObj(videoOnly));
  // Here the audio decoder is suspended and resumed without any adoption check, mirroring the
  // audio-only case.
  EXPECT_EQ(
      (Calls{"adec:Suspend", "vdec:Suspend", "rec:Suspend", "vdec:IsCurrentConfig",
             "vdec:CanAdoptConfig", "vdec:AdoptConfig", "rec:IsCurrentConfig", "rec:CanAdoptConfig",
             "rec:AdoptConfig", "adec:Resume", "vdec:Resume", "rec:Resume"}),
      Handled());
  EXPECT_EQ(1280u, consumer->GetBoard()->m_VideoWidth);
  EXPECT_EQ(720u, static_cast<unsigned>(
                      ConsumerStageDouble::Find("vdec")->adopted()["PM_VS_CONFIG_VideoHeight"]));
  EXPECT_EQ(0u, ConsumerStageDouble::Find("adec")->adopted().size()) << "the audio part stays";
}

TEST_F(Reconfig, TheAVStreamSettingPostsByTheParts) {
  Run();
  PMDictionary videoOnly;
  videoOnly["PM_VS_VideoStreamConfig"] = PMObj(VideoConfig(1024, 768));
  PMDictionary payload;
  payload["VALUE"] = PMObj(videoOnly);
  // The payload is sent as a notification rather than set on the sheet; its video part arrives as
  // the video message, whose first call is vdec:Suspend, not the combined path's adec:Suspend.
  NotificationManager::GetNotificationManager()->PostNotification("VS_Config_AVStream", &payload);
  const Calls calls = Handled();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ("vdec:Suspend", calls.front()) << "message 200: the receivers are suspended too";
  EXPECT_EQ(1024u, consumer->GetBoard()->m_VideoWidth);
}

TEST_F(Reconfig, ARepairThatFailsShutsThePipelineDownOnce) {
  Run();
  producertest::LogLines log;
  StageRecorder::Get().Refuse("vdec:Repair");
  // A worker failure from a stage makes the consumer suspend every stage and repair the one that
  // reported it.
  ConsumerStageDouble::Find("vdec")->Report(PMCOMPONENT_STATE_WORKER_FAILED);
  const Calls calls = Handled();
  EXPECT_EQ((Calls{"adec:Suspend", "vdec:Suspend", "rec:Suspend", "vdec:Repair"}),
            Calls(calls.begin(), std::find(calls.begin(), calls.end(), "vdec:Repair") + 1));
  EXPECT_TRUE(log.Has(" repair failed - shutdown pipeline"));
  ASSERT_TRUE(reports.failed.Wait(5000));
  // A later report after the shutdown must not raise a second failure.
  ConsumerStageDouble::Find("adec")->Report(PMCOMPONENT_STATE_ENDED);
  Handled();
  EXPECT_EQ(1, reports.Failures());
}

TEST_F(Reconfig, ARepairResumesEverything) {
  Run();
  // A repair that succeeds touches only the reporting stage, resumes all three in order and
  // reports no failure.
  ConsumerStageDouble::Find("rec")->Report(PMCOMPONENT_STATE_WORKER_FAILED);
  EXPECT_EQ((Calls{"adec:Suspend", "vdec:Suspend", "rec:Suspend", "rec:Repair", "adec:Resume",
                   "vdec:Resume", "rec:Resume"}),
            Handled());
  EXPECT_EQ(0, reports.Failures());
}

// Stop with one stage blocked in turn. The real receivers and renders wait on their silent
// inputs (the peers' streams time out only after 30 s); a double blocks in its data path until its
// PreStop ends the wait, or in PreStop or Suspend for a bounded time, as a real stage stuck in a
// device call does. Stop returns within its bound either way and takes every stage with it.
struct BlockedStage {
  // Also the test name given to each case.
  const char* name;
  // Passed to Build: the muxed cases use the demultiplexer double.
  bool muxed;
  const char* tag;  // the double that blocks; null: a real stage waiting on its input
  const char* op;   // what it blocks in
  int ms;           // for how long; -1: until its PreStop
  // Checks the stage exists after Start, so a case cannot pass without the stage it names.
  bool (*present)(VideoStreamConsumerExtended* c);
};

class BlockedStop : public Reconfig, public ::testing::WithParamInterface<BlockedStage> {};

TEST_P(BlockedStop, StopReturnsWithinItsBoundAndTheConsumerIsGone) {
  const BlockedStage& c = GetParam();
  // Live count before Build; after Stop it must be the same, so every double this consumer created
  // was deleted.
  const int livingBefore = StageRecorder::Get().Live();
  ASSERT_TRUE(Build(c.muxed));
  consumer->Start();
  ASSERT_TRUE(vsctest::Barrier::Drain(consumer->worker()));
  ASSERT_TRUE(c.present(consumer));
  // One packet shared with the pusher thread; the test's reference is dropped only after that
  // thread is joined.
  VS_PipelineData* record = new VS_PipelineData();
  record->AddRef();
  record->AllocBuffer(16);
  std::thread pusher;
  // Real stages need no setup: they already wait on their silent inputs.
  if (c.tag) {
    ConsumerStageDouble* stage = ConsumerStageDouble::Find(c.tag);
    ASSERT_NE(nullptr, stage);
    stage->BlockIn(c.op, c.ms);
    // A blocking data call runs on its own thread, and Stop starts only once the double reports it
    // is blocked.
    if (std::string(c.op) == "data") {
      const int kind = std::string(c.tag) == "adec" ? VS_MEDIA_AUDIO : VS_MEDIA_VIDEO;
      pusher = std::thread([stage, kind, record] { stage->stage()->OnDataReady(kind, record); });
      ASSERT_TRUE(stage->WaitBlocked(10000));
    } else if (std::string(c.op) == "Suspend") {
      // A video reconfiguration makes the worker call vdec:Suspend first, where the double blocks.
      own()->SetProperty("PM_VS_VideoStreamConfig", PMObj(VideoConfig(1280, 720)));
      ASSERT_TRUE(stage->WaitBlocked(10000));
    }
  }
  // Calls made so far are discarded, so the list below holds only what Stop caused.
  StageRecorder::Get().Take();
  producertest::LogLines log;
  const auto start = std::chrono::steady_clock::now();
  consumer->Stop();
  // Nulled so the fixture's destructor does not stop the consumer again.
  consumer = nullptr;
  const auto took = std::chrono::steady_clock::now() - start;
  // The bound of 10 s is well below the streams' 30 s timeout, so the waits must have been ended
  // by the stages' PreStop.
  EXPECT_LT(took, std::chrono::seconds(10));
  // A data call blocked until PreStop has returned by now, so the join does not wait long.
  if (pusher.joinable())
    pusher.join();
  record->Release();
  EXPECT_TRUE(log.Has("Exit run loop"));
  EXPECT_EQ(livingBefore, StageRecorder::Get().Live()) << "every double is gone";
  const Calls calls = StageRecorder::Get().Take();
  if (c.tag) {
    // The blocked double must still have been asked to stop and then deleted.
    for (const std::string op : {"PreStop", "Deleted"}) {
      EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), c.tag + (":" + op))) << op;
    }
  }
  EXPECT_EQ(0, reports.Failures()) << "no failure goes up during a stop";
}

// Thirteen cases: every receiver and render waiting on input, and every double blocked in its data
// path, PreStop or Suspend.
INSTANTIATE_TEST_SUITE_P(
    EachStage,
    BlockedStop,
    ::testing::Values(
        BlockedStage{"VideoReceiverWaitingForData", false, nullptr, "", 0,
                     [](VideoStreamConsumerExtended* c) { return !!c->GetVideoReceiver(); }},
        BlockedStage{"AudioReceiverWaitingForData", false, nullptr, "", 0,
                     [](VideoStreamConsumerExtended* c) { return !!c->GetAudioReceiver(); }},
        BlockedStage{"DemuxerInItsDataPath", true, "demux", "data", -1,
                     [](VideoStreamConsumerExtended* c) { return !!c->GetDemuxer(); }},
        BlockedStage{"DemuxerInPreStop", true, "demux", "PreStop", 300,
                     [](VideoStreamConsumerExtended* c) { return !!c->GetDemuxer(); }},
        BlockedStage{"VideoDecoderInItsDataPath", false, "vdec", "data", -1,
                     [](VideoStreamConsumerExtended* c) { return !!c->GetVideoDecoder(); }},
        BlockedStage{"VideoDecoderInPreStop", false, "vdec", "PreStop", 300,
                     [](VideoStreamConsumerExtended* c) { return !!c->GetVideoDecoder(); }},
        BlockedStage{"VideoDecoderInSuspend", false, "vdec", "Suspend", 300,
                     [](VideoStreamConsumerExtended* c) { return !!c->GetVideoDecoder(); }},
        BlockedStage{"AudioDecoderInItsDataPath", false, "adec", "data", -1,
                     [](VideoStreamConsumerExtended* c) { return !!c->GetAudioDecoder(); }},
        BlockedStage{"AudioDecoderInPreStop", false, "adec", "PreStop", 300,
                     [](VideoStreamConsumerExtended* c) { return !!c->GetAudioDecoder(); }},
        BlockedStage{"VideoRenderWaitingForData", false, nullptr, "", 0,
                     [](VideoStreamConsumerExtended* c) { return !!c->GetVideoRender(); }},
        BlockedStage{"AudioRenderWaitingForData", false, nullptr, "", 0,
                     [](VideoStreamConsumerExtended* c) { return !!c->GetAudioRender(); }},
        BlockedStage{"RecorderInItsDataPath", false, "rec", "data", -1,
                     [](VideoStreamConsumerExtended* c) { return !!c->GetRecorder(); }},
        BlockedStage{"RecorderInPreStop", false, "rec", "PreStop", 300,
                     [](VideoStreamConsumerExtended* c) { return !!c->GetRecorder(); }}),
    [](const ::testing::TestParamInfo<BlockedStage>& info) {
      // The case's name becomes the test name's suffix.
      return std::string(info.param.name);
    });

}  // namespace video_stream_consumer_extended_reconfig_test
