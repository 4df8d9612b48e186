// The running consumer with real receivers and renders over loopback streams: repair of a stage
// (one repair for reports that arrive together, the key-frame word from the worker), the bounded
// Stop, and the display reconfiguration that reaches a real producer through a command-service
// pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiverFactories.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverFactory.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "PMVideoStream/VideoStreamProducer/AudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerEx.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "platform/native_render/native_frame_render.h"
#include "tests/PMVideoStream/VideoStreamConsumer/AudioRenderTestSupport.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/media/QuietAudioSource.h"
#include "tests/support/media/RecordingStages.h"
#include "tests/support/rerireza/StackPair.h"
#include "tests/support/videostream/ConsumerTestSupport.h"
#include "tests/support/videostream/ProducerTestSupport.h"

// Static builds link the stage factories only when something names them; a definition with
// external linkage is always kept.
extern const void* const kRunTimeTestStages[];
const void* const kRunTimeTestStages[] = {
    &VSVideoReceiverFactory::g_Factory, &AudioActiveRecFactory::g_AudioActiveRecFactory,
    &AudioRenderFactory::g_Factory, &VSVideoRender::Factory::g_Factory};

namespace video_stream_consumer_extended_run_time_test {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A consumer with a real video receiver and render on loopback video channel 0 (which also
// carries the pace words) and, when asked, a real active audio receiver and render on a
// loopback audio channel. The far sides stay silent unless the test writes.
class RunningConsumer : public ::testing::Test {
 protected:
  RunningConsumer() : video(&manager, 30), audio(&manager, 30) {}
  void Build(bool withAudio) {
    settings.Set("PM_VSC_VSVideoDecoder_Name", PMObj(""));
    settings.Set("PM_VSC_VSAudioDecoder_Name", PMObj(""));
    settings.Set("PM_VSC_VSAudioReceiver_Name", PMObj("VS_Audio_Receiver_Active"));
    settings.Set("PM_VS_Audio_Mode", PMObj("PM_VS_Mode_Push"));
    hub.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, video.near.get());
    hub.Set(PMSTREAM_TYPE_PACE_CONTROL, video.near.get());
    if (withAudio) {
      hub.Set(PMSTREAM_TYPE_AUDIO, audio.near.get());
      hub.Set(PMSTREAM_TYPE_AUDIO_CONFIG, &audioRecord);
    }
    frames.SetRecordType(native_render::NativeFrameRender::kVideoData);
    consumer = vsctest::MakeConsumer();
    consumer->AddStreamHub(&hub);
    reports.Attach(consumer);
    ASSERT_TRUE(consumer->Init(&frames, withAudio ? &sound : nullptr));
  }
  void TearDown() override {
    if (consumer)
      consumer->Stop();
  }
  // The pace words the far side has received, waiting for |n|.
  std::vector<uint32_t> ReadWords(size_t n) {
    std::string bytes(n * 4, '\0');
    size_t read = 0;
    int error = 0;
    video.far->SyncReadAll(&bytes[0], bytes.size(), &read, &error, 3, 5, 0);
    bytes.resize(read);
    return vsctest::Words(bytes);
  }

  // One word if one is there within 200 ms.
  std::vector<uint32_t> ReadWordsNow() {
    std::string bytes(4, '\0');
    size_t read = 0;
    int error = 0;
    video.far->SyncReadAll(&bytes[0], 4, &read, &error, 1, 0, 200000);
    bytes.resize(read == 4 ? 4 : 0);
    return vsctest::Words(bytes);
  }

  producertest::FeatureBoards boards{640, 360};
  vsctest::ConsumerSettings settings;
  PMSocketManager manager;
  vsctest::Connection video;
  vsctest::Connection audio;
  pmtest::ByteStream audioRecord{{std::string("\x00\x00\xAC\x44\x00\x10\x04\x00", 8)}, false};
  pmtest::MapStreamHub hub;
  native_render::NativeFrameRender frames;
  rxtest::ScriptedAudioRender sound;
  vsctest::Reports reports;
  VideoStreamConsumerExtended* consumer = nullptr;
};

TEST_F(RunningConsumer, ReportsThatArriveTogetherGiveOneRepairWhichAsksForAKeyFrame) {
  Build(false);
  consumer->Start();
  consumer->OnDataRequest(0, nullptr);
  ASSERT_EQ(std::vector<uint32_t>{0x66180001}, ReadWords(1));
  producertest::LogLines log;
  VSVideoRender* render = consumer->GetVideoRender();
  ASSERT_NE(nullptr, render);

  vsctest::Barrier hold;
  consumer->worker()->Post(&hold, 1);
  ASSERT_TRUE(hold.reached.Wait(10000));
  render->SignalComponentStatus(render, PMCOMPONENT_STATE_WORKER_FAILED);
  render->SignalComponentStatus(render, PMCOMPONENT_STATE_WORKER_FAILED);
  hold.release.Set();
  ASSERT_TRUE(vsctest::Barrier::Drain(consumer->worker()));
  EXPECT_EQ(1, log.Count("VS consumer - Start repair component"));
  // The repair's key-frame word, among the plain requests the receiver makes while it is
  // suspended and resumed.
  std::vector<uint32_t> first;
  for (std::vector<uint32_t> w = ReadWords(1); !w.empty(); w = ReadWordsNow())
    first.push_back(w[0]);
  EXPECT_EQ(1, std::count(first.begin(), first.end(), 0x66180002u)) << "written by the worker";
  EXPECT_EQ(0, std::count(first.begin(), first.end(), 0x66180001u));

  // After the repair a new report starts another.
  render->SignalComponentStatus(render, PMCOMPONENT_STATE_WORKER_FAILED);
  ASSERT_TRUE(vsctest::Barrier::Drain(consumer->worker()));
  EXPECT_EQ(2, log.Count("VS consumer - Start repair component"));
  std::vector<uint32_t> rest;
  for (std::vector<uint32_t> w = ReadWords(1); !w.empty(); w = ReadWordsNow())
    rest.push_back(w[0]);
  EXPECT_EQ(1, std::count(rest.begin(), rest.end(), 0x66180002u));
  EXPECT_FALSE(log.Has(" repair failed - shutdown pipeline"));
  EXPECT_EQ(0, reports.Failures());
  EXPECT_GE(frames.suspends(), 0);
}

TEST_F(RunningConsumer, AStageFailureGoesUpOnce) {
  Build(false);
  consumer->Start();
  VSVideoRender* render = consumer->GetVideoRender();
  render->SignalComponentStatus(render, PMCOMPONENT_STATE_ENDED);
  render->SignalComponentStatus(render, PMCOMPONENT_STATE_ENDED);
  ASSERT_TRUE(reports.failed.Wait(10000));
  ASSERT_TRUE(vsctest::Barrier::Drain(consumer->worker()));
  render->SignalComponentStatus(render, PMCOMPONENT_STATE_ENDED);
  ASSERT_TRUE(vsctest::Barrier::Drain(consumer->worker()));
  EXPECT_EQ(1, reports.Failures());
}

TEST_F(RunningConsumer, StopAfterInitWithoutStartReturnsAtOnce) {
  Build(true);
  const Clock::time_point start = Clock::now();
  consumer->Stop();
  consumer = nullptr;
  EXPECT_LT(MsSince(start), 1000);
}

// Both receivers wait for data from silent peers whose streams time out only after 30 s; the
// stages' PreStop ends those waits, so Stop returns well before.
TEST_F(RunningConsumer, StopIsBoundedWhileTheReceiversWaitForData) {
  Build(true);
  ASSERT_NE(nullptr, consumer->GetAudioReceiver());
  ASSERT_NE(nullptr, consumer->GetAudioRender());
  consumer->Start();
  ASSERT_TRUE(vsctest::Barrier::Drain(consumer->worker()));
  ASSERT_EQ(PMCOMPONENT_STATE_RUNNING, consumer->GetState());
  producertest::LogLines log;
  const Clock::time_point start = Clock::now();
  consumer->Stop();
  consumer = nullptr;
  EXPECT_LT(MsSince(start), 10000);
  EXPECT_TRUE(log.Has("Exit message loop"));
  EXPECT_TRUE(log.Has("Exit run loop"));
  EXPECT_EQ(0, reports.Failures()) << "no failure goes up during a stop";
}

// The far side's handling of "PM_VS_CMD_DisplayReconfig" is the real producer's.
class DisplayReconfig : public RunningConsumer, public cmdtest::StackPair {
 protected:
  struct Sizes : public sigslot::has_slots<> {
    std::mutex mu;
    std::vector<std::pair<unsigned, unsigned>> got;
    talk_base::Event called{false, false};
    void On(PMDictionary* args) {
      std::lock_guard<std::mutex> lock(mu);
      got.emplace_back(static_cast<unsigned>((*args)["Width"]),
                       static_cast<unsigned>((*args)["Height"]));
      called.Set();
    }
  };
  void SetUp() override {
    ASSERT_TRUE(Make());
    boards.sheet()->SetProperty("PM_VSP_VSVideoReader_Name", PMObj(kRecVideoReader));
    boards.sheet()->SetProperty("PM_VSP_VSAudioReader_Name", PMObj(kRecAudioReader));
    boards.sheet()->SetProperty("PM_VSP_VSVideoEncoder_Name", PMObj(""));
    boards.sheet()->SetProperty("PM_VSP_VSAudioEncoder_Name", PMObj(""));
    producer = static_cast<VideoStreamProducerEx*>(static_cast<PMVideoStreamer*>(
        VideoStreamProducerExFactory::g_VSProducerFactory.CreateFacility(
            "VideoStreamer_Producer")));
    ASSERT_TRUE(producer->SetCommunicationServiceProvider("PMCom_CommandService", svcB));
    ASSERT_TRUE(producer->Init(nullptr, &audioSource));
    producer->SignalDisplayReconfig.connect(&sizes, &Sizes::On);
    producer->Start();
    hubs.StartEvents();
  }
  void TearDown() override {
    RunningConsumer::TearDown();
    consumer = nullptr;
    if (producer)
      producer->Stop();
    Remove();
  }
  RecordingStagesRegistration registration;
  QuietAudioSource audioSource;
  Sizes sizes;
  VideoStreamProducerEx* producer = nullptr;
};

TEST_F(DisplayReconfig, NewRectBecomesTheProducersDisplayReconfig) {
  Build(false);
  ASSERT_TRUE(consumer->SetCommunicationServiceProvider("PMCom_CommandService", svcA));
  // Without the setting nothing is sent.
  frames.EmitDisplayReconfig(800.0f, 600.0f);
  settings.Set("PM_VS_EnableVideoStreamResize", PMObj(true));
  // Without "NewRect" nothing is sent.
  PMDictionary noRect;
  noRect["OldRect"] = PMObj(1);
  frames.SignalDisplayReconfig(&noRect);
  frames.EmitDisplayReconfig(1280.0f, 720.0f);
  ASSERT_TRUE(sizes.called.Wait(10000));
  ASSERT_TRUE(producer && vsctest::Barrier::Drain(producer->worker()));
  std::lock_guard<std::mutex> lock(sizes.mu);
  EXPECT_EQ((std::vector<std::pair<unsigned, unsigned>>{{1280u, 720u}}), sizes.got);
}

TEST_F(DisplayReconfig, NothingIsSentWithoutACommandService) {
  settings.Set("PM_VS_EnableVideoStreamResize", PMObj(true));
  Build(false);  // no SetCommunicationServiceProvider
  frames.EmitDisplayReconfig(1280.0f, 720.0f);
  // A later command through the service proves the road works and nothing came before it.
  PMDictionary args;
  args["Width"] = PMObj(320u);
  args["Height"] = PMObj(240u);
  ASSERT_TRUE(svcA->IssueCommand("PM_VS_CMD_DisplayReconfig", args, nullptr, 0, nullptr));
  ASSERT_TRUE(sizes.called.Wait(10000));
  std::lock_guard<std::mutex> lock(sizes.mu);
  EXPECT_EQ((std::vector<std::pair<unsigned, unsigned>>{{320u, 240u}}), sizes.got);
}

}  // namespace video_stream_consumer_extended_run_time_test
