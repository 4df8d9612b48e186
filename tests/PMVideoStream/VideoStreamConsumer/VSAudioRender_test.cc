// The audio render stage's life, its configuration checks and the restart of the native output
// on the "GUIThreadExecutor" thread, and the stage over the native render stand-ins.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "RERireza/PMComponentState.h"
#include "base/thread.h"
#include "common/PMOperationManager.h"
#include "common/PMThreadExecutor.h"
#include "platform/native_render/native_audio_output.h"
#include "platform/native_render/native_frame_render.h"
#include "tests/PMVideoStream/VideoStreamConsumer/AudioRenderTestSupport.h"
#include "tests/support/videostream/ReceiverTestSupport.h"

using rxtest::AudioPacket;
using Strings = std::vector<std::string>;

namespace vs_audio_render_test {

const char kExecutor[] = "GUIThreadExecutor";

PMDictionary StreamConfig(uint32_t codec,
                          uint32_t rate,
                          uint32_t frame,
                          uint32_t ch,
                          uint32_t bits) {
  PMDictionary c;
  c["PM_VS_CONFIG_AudioCodecID"] = PMObj(codec);
  c["PM_VS_CONFIG_Audio_SampleRate"] = PMObj(rate);
  c["PM_VS_CONFIG_Audio_FrameSize"] = PMObj(frame);
  c["PM_VS_CONFIG_Audio_Channels"] = PMObj(ch);
  c["PM_VS_CONFIG_Audio_BitRate"] = PMObj(bits);
  return c;
}

VSAudioConfig Record(uint32_t codec, uint32_t rate, uint32_t frame, uint32_t ch, uint32_t bits) {
  VSAudioConfig c;
  c.codec = codec;
  c.sampleRate = rate;
  c.frameSize = frame;
  c.channels = ch;
  c.bitsPerSample = bits;
  return c;
}

class AudioRenderLife : public ::testing::Test {
 protected:
  AudioRenderLife() : stage(new VSAudioRender()) {}
  ~AudioRenderLife() override {
    if (stage)
      stage->Destroy(true);
  }
  rxtest::Boards boards;
  rxtest::ScriptedAudioRender native;
  VSAudioRender* stage;
};

TEST_F(AudioRenderLife, FactoryMakesItByCategoryAndName) {
  (void)&AudioRenderFactory::g_Factory;
  FacilityManager* fm = FacilityManager::GetFacilityManager();
  // Both lookups, by category 8 and by the name "VS_Audio_Render", must give a VSAudioRender. The
  // result comes as void*, so it is cast to VSPipelineStage first and then down with dynamic_cast.
  // Each one is destroyed at once, so the fixture's own stage is left alone.
  for (void* made : {fm->CreateFacility(8), fm->CreateFacility("VS_Audio_Render")}) {
    ASSERT_NE(nullptr, made);
    VSAudioRender* render = dynamic_cast<VSAudioRender*>(static_cast<VSPipelineStage*>(made));
    ASSERT_NE(nullptr, render);
    render->Destroy(true);
  }
  EXPECT_EQ(nullptr, AudioRenderFactory::g_Factory.CreateFacility("VS_Audio_PacketRender"));
}

// Every failure path is checked against the same untouched stage: a failing native Init under all
// three overloads, and a null output. After all of them the stage must still be CREATED, no media
// clock may be set on the board, and the stored codec must still be 0.
TEST_F(AudioRenderLife, FailedNativeInitLeavesTheStageAsItWas) {
  boards.playerSheet()->SetProperty("PM_VS_Config_Stream_Mode", PMObj(1));
  native.initResult = false;
  VSAudioConfig config = Record(13, 48000, 1024, 2, 16);
  EXPECT_FALSE(stage->Init(&native, config, false));
  EXPECT_FALSE(stage->Init(&native, 48000, 1024));
  EXPECT_FALSE(stage->Init(&native, 48000, 1024, true));
  EXPECT_FALSE(stage->Init(nullptr, config, false));
  EXPECT_EQ(PMCOMPONENT_STATE_CREATED, stage->State());
  EXPECT_EQ(nullptr, boards.vs.m_MediaClock);  // no ReadConfig ran
  EXPECT_EQ(0u, stage->Config().codec);
}

TEST_F(AudioRenderLife, EachInitOpensTheNativeOutputItsWayAndTheLifeFollows) {
  EXPECT_FALSE(stage->Init());
  ASSERT_TRUE(stage->Init(&native, 44100, 1024));
  ASSERT_TRUE(stage->Init(&native, 48000, 960, true));
  VSAudioConfig config = Record(13, 32000, 1024, 2, 16);
  ASSERT_TRUE(stage->Init(&native, config, false));
  EXPECT_EQ(PMCOMPONENT_STATE_INITIALISED, stage->State());
  // memcmp compares the stored configuration byte for byte, so every field that Init keeps must
  // match the record that was passed in.
  EXPECT_EQ(0, memcmp(&config, &stage->Config(), sizeof(config)));
  stage->Start();
  EXPECT_EQ(PMCOMPONENT_STATE_RUNNING, stage->State());
  stage->PreStop();
  EXPECT_EQ(PMCOMPONENT_STATE_STOP_ASKED, stage->State());
  EXPECT_EQ((Strings{"Init2 44100 1024", "Init3pull 48000 960", "InitConfig", "Start", "Stop"}),
            native.Calls());
  // Destroy closes the output and frees what is queued (the leak check sees the rest).
  VSVideoRender::RefClock clock;
  // The media clock goes on the board before the second Start. The queued packet is counted after
  // the test has released its own reference, which shows the stage holds a reference of its own.
  boards.vs.m_MediaClock = &clock;
  stage->Start();
  VS_PipelineData* p = AudioPacket(5);
  stage->OnDataReady(1, p);
  p->Release();
  EXPECT_EQ(1u, stage->QueuedPackets());
  stage->Destroy(true);
  // Nulling the pointer stops the fixture's destructor from destroying the stage a second time.
  stage = nullptr;
  EXPECT_EQ("Deinit", native.Calls().back());
}

TEST_F(AudioRenderLife, ConfigurationChecks) {
  VSAudioConfig pcm = Record(15, 48000, 1024, 2, 16);
  ASSERT_TRUE(stage->Init(&native, pcm, false));
  // Each case checks two things: whether the dictionary counts as the running configuration, and
  // whether the stage would take it. The running PCM (codec 15) configuration never counts as
  // current, even with identical values. Codec 7 is the only case the stage refuses.
  struct Case {
    const char* name;
    PMDictionary config;
    bool current, adoptable;
  } cases[] = {
      {"PCM is never current", StreamConfig(15, 48000, 1024, 2, 16), false, true},
      {"another rate", StreamConfig(15, 44100, 1024, 2, 16), false, true},
      {"another frame size", StreamConfig(15, 48000, 960, 2, 16), false, true},
      {"another codec", StreamConfig(13, 48000, 1024, 2, 16), false, true},
      {"codec 7", StreamConfig(7, 48000, 1024, 2, 16), false, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.current, stage->IsCurrentConfig(c.config));
    EXPECT_EQ(c.adoptable, stage->CanAdoptConfig(c.config));
  }
  VSAudioRender* aac = new VSAudioRender();
  VSAudioConfig config = Record(13, 48000, 1024, 2, 16);
  ASSERT_TRUE(aac->Init(&native, config, false));
  // Channels and bits per sample both differ here (6 and 24 against 2 and 16), yet the
  // configuration is still current. Only codec, rate and frame size decide the match.
  PMDictionary same = StreamConfig(13, 48000, 1024, 6, 24);  // channels are not compared
  EXPECT_TRUE(aac->IsCurrentConfig(same));
  aac->Destroy(true);
}

TEST_F(AudioRenderLife, UnchangedConfigurationIsAdoptedWithoutAnOperation) {
  VSAudioConfig config = Record(13, 48000, 1024, 2, 16);
  ASSERT_TRUE(stage->Init(&native, config, false));
  // No executor is registered: any operation would fail.
  PMDictionary same = StreamConfig(13, 48000, 1024, 2, 16);
  EXPECT_TRUE(stage->AdoptConfig(same));
  PMDictionary changed = StreamConfig(13, 44100, 1024, 2, 16);
  EXPECT_FALSE(stage->AdoptConfig(changed));
}

// A started thread registered as "GUIThreadExecutor".
class AudioRenderRestart : public AudioRenderLife {
 protected:
  // The executor wraps the gui thread and is registered under kExecutor. Sending the probe blocks
  // until the gui thread has run it, so probe.id holds that thread's id before any test body runs.
  // The destructor unregisters the executor before it stops the thread.
  AudioRenderRestart() : executor(&gui) {
    gui.Start();
    PMOperationManager::GetOperationManager()->RegisterExecutor(kExecutor, &executor);
    gui.Send(&probe, 0);
  }
  ~AudioRenderRestart() override {
    PMOperationManager::GetOperationManager()->UnregisterExecutor(kExecutor, &executor);
    gui.Stop();
  }
  struct ThreadProbe : talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override { id = pthread_self(); }
    pthread_t id;
  } probe;
  talk_base::Thread gui;
  PMThreadExecutor executor;
};

// The stage runs in pull mode when the adoption comes. The output is stopped, deinitialised,
// reopened with the new values and started again. Only two configurations are recorded, so the
// reopen is a fresh Init. threads[0] is the first Init on the test thread; entries 1 and 2 must be
// the gui thread.
TEST_F(AudioRenderRestart, ChangedConfigurationReopensThePlayingOutputOnTheExecutor) {
  VSAudioConfig config = Record(13, 48000, 1024, 2, 16);
  ASSERT_TRUE(stage->Init(&native, config, true));
  stage->Start();
  PMDictionary changed = StreamConfig(15, 44100, 1024, 1, 16);
  EXPECT_TRUE(stage->AdoptConfig(changed));
  EXPECT_EQ((Strings{"InitConfig", "Start", "Stop", "Deinit", "InitConfig", "Start"}),
            native.Calls());
  ASSERT_EQ(2u, native.configs.size());
  const VSAudioConfig& reopened = native.configs[1];
  EXPECT_EQ(15u, reopened.codec);
  EXPECT_EQ(44100u, reopened.sampleRate);
  EXPECT_EQ(1u, reopened.channels);
  EXPECT_EQ(1u, reopened.reserved & 0xFF);  // the pull flag
  ASSERT_EQ(3u, native.threads.size());
  EXPECT_TRUE(pthread_equal(probe.id, native.threads[1]));  // Deinit
  EXPECT_TRUE(pthread_equal(probe.id, native.threads[2]));  // Init
}

// When Deinit fails the adoption returns false, but the stage already holds 44100. A later failing
// Init also makes the adoption fail.
TEST_F(AudioRenderRestart, FailedReopenFailsTheAdoptionWithTheNewValuesKept) {
  VSAudioConfig config = Record(13, 48000, 1024, 2, 16);
  ASSERT_TRUE(stage->Init(&native, config, false));
  native.deinitResult = false;
  PMDictionary changed = StreamConfig(13, 44100, 1024, 2, 16);
  EXPECT_FALSE(stage->AdoptConfig(changed));
  EXPECT_EQ(44100u, stage->Config().sampleRate);
  native.deinitResult = true;
  native.initResult = false;
  PMDictionary again = StreamConfig(13, 32000, 1024, 2, 16);
  EXPECT_FALSE(stage->AdoptConfig(again));
}

// The handler runs on the gui thread itself, so an adoption that waited for that thread could
// never finish. It returns false instead, makes no native call and leaves the rate at 48000.
TEST_F(AudioRenderRestart, AdoptionOnTheExecutorsOwnThreadFailsInsteadOfWaiting) {
  VSAudioConfig config = Record(13, 48000, 1024, 2, 16);
  ASSERT_TRUE(stage->Init(&native, config, false));
  struct Adopt : talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override {
      PMDictionary changed = StreamConfig(13, 44100, 1024, 2, 16);
      result = stage->AdoptConfig(changed);
    }
    VSAudioRender* stage;
    bool result = true;
  } adopt;
  adopt.stage = stage;
  gui.Send(&adopt, 0);  // returns: the adoption did not wait for its own thread
  EXPECT_FALSE(adopt.result);
  EXPECT_EQ((Strings{"InitConfig"}), native.Calls());
  EXPECT_EQ(48000u, stage->Config().sampleRate);
}

// Pull mode: the native output's requests reach the stage in front through the render.
TEST(AudioRenderOverStandIns, PullRequestsReachTheStageInFront) {
  rxtest::Boards boards;
  native_render::NativeAudioOutput output;
  VSAudioRender* stage = new VSAudioRender();
  VSAudioConfig config = Record(15, 48000, 1024, 2, 16);
  // Setting reserved to 1 is the pull flag that the restart test reads in the low byte.
  config.reserved = 1;
  ASSERT_TRUE(stage->Init(&output, config, true));
  // Each request is filled with four bytes of 1 and counted. The atomic counter is needed because
  // the requests come from the output's thread. WaitPlayed waits until three frames have played or
  // the 10000 limit passes.
  struct Front : sigslot::has_slots<> {
    std::atomic<int> asked{0};
    void OnRequest(int, void* request) {
      memset(static_cast<VS_PipelineData*>(request)->AllocBuffer(4), 1, 4);
      ++asked;
    }
  } front;
  stage->SignalDataRequest.connect(&front, &Front::OnRequest);
  stage->Start();
  EXPECT_TRUE(output.WaitPlayed(3, 10000));
  stage->PreStop();
  EXPECT_GE(front.asked.load(), 3);
  stage->Destroy(true);
}

// Presentation mode against the video render's clock and the stand-in's own latency: a skewed
// audio input loses exactly the packets more than 150 behind V' = V + latency - 10.
TEST(AudioRenderOverStandIns, FollowsTheVideoRendersClockAgainstTheOutputsLatency) {
  rxtest::Boards boards;
  native_render::NativeFrameRender frames;
  frames.SetRecordType(native_render::NativeFrameRender::kVideoData);
  VSVideoRender* video = new VSVideoRender();
  ASSERT_TRUE(video->Init(&frames));
  native_render::NativeAudioOutput output(true);
  // The capacity of 1000 keeps a full queue from dropping packets, so any loss comes from the
  // clock check alone.
  output.SetQueueCapacity(1000);
  VSAudioRender* audio = new VSAudioRender();
  VSAudioConfig config = Record(15, 48000, 1024, 2, 16);
  ASSERT_TRUE(audio->Init(&output, config, false));
  video->Start();
  audio->Start();

  VideoData* picture = new VideoData();
  picture->AddRef();
  // The picture's time of 10000 becomes the video render's clock that the audio is measured
  // against.
  picture->wideTimestamp = 10000;
  video->OnDataReady(0, picture);
  picture->Release();

  // Audio runs 400 behind the picture and catches up 10 per packet; each written packet adds
  // 21.33 ms to the output's latency.
  std::vector<int64_t> expected;
  uint32_t queued = 0;
  for (int i = 0; i < 60; ++i) {
    // Each queued packet adds 1024*1000/48000, which is 21 after integer division, to V'. At i=0,
    // ts is 9600 and V' is 9990, a gap of -390, so the packet is dropped. Packets are dropped up
    // to i=7 (ts 9817, gap -173). At i=8, ts is 9848 and the gap is -142, so it is kept. From then
    // on, ts grows by 31 while V' grows by about 21, so every later packet is kept. That gives 52
    // of the 60.
    const int64_t ts = 9600 + i * 31;
    const int64_t vPrime = 10000 + static_cast<int64_t>(queued * 1024 * 1000 / 48000) - 10;
    if (ts - vPrime >= -150) {
      expected.push_back(ts);
      ++queued;
    }
    VS_PipelineData* p = AudioPacket(ts);
    audio->OnDataReady(1, p);
    p->Release();
  }
  // The written timestamps must match the predicted ones exactly and in order, so both a packet
  // dropped too many and one too few fail the test.
  EXPECT_EQ(expected, output.WrittenTimestamps());
  EXPECT_LT(expected.size(), 60u);
  EXPECT_GT(expected.size(), 0u);
  audio->PreStop();
  video->PreStop();
  audio->Destroy(true);
  video->Destroy(true);
}

}  // namespace vs_audio_render_test
