// The producer at run time, with recording stages: the start and teardown order, the gate
// control before each frame, the single failure report, hold-on by stream kind, the display
// reconfiguration (over a real command service) and the byte-rate reports of pace mode 2.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamProducer/VSPPaceControlExThread.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "base/messagehandler.h"
#include "common/PMPropertyObserver.h"
#include "tests/support/rerireza/StackPair.h"
#include "tests/support/videostream/GateTestSupport.h"
#include "tests/support/videostream/ProducerTestSupport.h"
#include "tests/support/videostream/ScriptedFrameReader.h"
#include "tests/support/media/QuietAudioSource.h"
#include "tests/support/media/RecordingStages.h"
#include "tests/support/rerireza/StackPair.h"
#include "tests/support/time/WaitUntil.h"
#include "tests/support/videostream/GateTestSupport.h"
#include "tests/support/videostream/ProducerTestSupport.h"
#include "tests/support/videostream/ScriptedFrameReader.h"

namespace video_stream_producer_ex_run_time_test {

using producertest::FeatureBoards;
using producertest::FeatureStandIn;
using producertest::LogLines;
using producertest::ProducerRecorder;
using producertest::ProducerSettings;
using Calls = std::vector<std::string>;

// Upper bound in milliseconds for every wait in these tests; each wait returns as soon as its
// condition holds, so this only bounds how long a hung producer can block a test.
const int kWaitMs = 30000;

// Set when the producer's worker reaches it: everything posted before has been handled.
struct Marker : public talk_base::MessageHandler {
  // Manual-reset and initially unset, so once the worker handles the marker the event stays set
  // until the next PassedThrough resets it.
  talk_base::Event reached{true, false};
  void OnMessage(talk_base::Message*) override { reached.Set(); }
  // Resets first so that a pass left over from an earlier call cannot satisfy this one, then posts
  // message id 1 to the producer's worker and blocks; returns false if the worker has not handled
  // it within kWaitMs.
  bool PassedThrough(VideoStreamProducerEx* producer) {
    reached.Reset();
    producer->worker()->Post(this, 1);
    return reached.Wait(kWaitMs);
  }
};

// Asks the global factory for the "VideoStreamer_Producer" facility and casts it to
// PMVideoStreamer, then down to VideoStreamProducerEx; neither cast is checked, so the factory
// must create exactly that type for this name.
VideoStreamProducerEx* MakeProducer() {
  return static_cast<VideoStreamProducerEx*>(static_cast<PMVideoStreamer*>(
      VideoStreamProducerExFactory::g_VSProducerFactory.CreateFacility("VideoStreamer_Producer")));
}

// Only those of |calls| that start with one of |tags|.
Calls Only(const Calls& calls, std::vector<std::string> tags) {
  Calls out;
  for (const std::string& c : calls) {
    for (const std::string& t : tags) {
      // True only when |c| starts with |t|: with tag "areader:Suspend", "areader:Suspend" passes
      // and "areader:Start" does not; a |c| shorter than |t| never matches.
      if (c.compare(0, t.size(), t) == 0)
        out.push_back(c);
    }
  }
  return out;
}

class ProducerRunTimeTest : public testing::Test {
 protected:
  // Clears the recorder so each test counts only its own stages; both readers are named to
  // recording stages, and tests that want recording encoders name them again before Run.
  void SetUp() override {
    StageRecorder::Get().Reset();
    Name("PM_VSP_VSVideoReader_Name", kRecVideoReader);
    Name("PM_VSP_VSAudioReader_Name", kRecAudioReader);
    Name("PM_VSP_VSVideoEncoder_Name", "");
    Name("PM_VSP_VSAudioEncoder_Name", "");
  }
  // Stops a producer the test left running, then requires that no recording stage is still live,
  // i.e. each stage created was destroyed.
  void TearDown() override {
    if (producer_)
      producer_->Stop();
    EXPECT_EQ(0, StageRecorder::Get().Live());
    StageRecorder::Get().Reset();
  }
  void Name(const char* key, const char* value) { boards_.sheet()->SetProperty(key, PMObj(value)); }
  // Builds, hands over the hub and starts; returns once the worker runs its message loop.
  void Run(void* frameReader = nullptr) {
    producer_ = MakeProducer();
    ASSERT_TRUE(producer_->Init(frameReader ? frameReader : &bareReader_, &audioSource_));
    recorder_.Attach(producer_);
    producer_->AddStreamHub(&hub_);
    producer_->Start();
    // Waiting on the marker makes the worker's start-up finish before the state is read.
    ASSERT_TRUE(marker_.PassedThrough(producer_));
    ASSERT_EQ(PMCOMPONENT_STATE_RUNNING, producer_->GetState());
  }
  // Clearing producer_ keeps TearDown from stopping the same producer a second time.
  void Stop() {
    producer_->Stop();
    producer_ = nullptr;
  }
  // Unchecked casts: valid only while the video reader key names the recording video reader, as
  // SetUp arranges.
  RecordingVideoReader* VideoReader() {
    return static_cast<RecordingVideoReader*>(
        static_cast<VSVideoReader*>(producer_->GetComponent("PM_VSP_VSVideoReader_Name")));
  }

  FeatureBoards boards_;
  RecordingStagesRegistration registration_;
  ProducerSettings settings_;
  vstest::ScriptedFrameReader bareReader_;
  QuietAudioSource audioSource_;
  pmtest::MapStreamHub hub_;
  ProducerRecorder recorder_;
  Marker marker_;
  VideoStreamProducerEx* producer_ = nullptr;
};

TEST_F(ProducerRunTimeTest, StartsAndTearsDownTheStagesInOrder) {
  Name("PM_VSP_VSVideoEncoder_Name", kRecVideoEncoder);
  Name("PM_VSP_VSAudioEncoder_Name", kRecAudioEncoder);
  Name("PM_VSP_VSMUXER_Name", kRecMuxer);
  Name("PM_VSP_VSMainTransmitter_Name", kRecMainTransmitter);
  Name("PM_VSP_VSExtransmitter_Name1", kRecExtraTransmitter1);
  Name("PM_VSP_VSExtransmitter_Name2", kRecExtraTransmitter2);
  Run();
  Calls calls = StageRecorder::Get().Take();
  // Drops every call recorded before the first hub hand-over, so construction and Init calls are
  // not compared, only the start sequence.
  calls.erase(calls.begin(), std::find(calls.begin(), calls.end(), "main:SetStreamHub"));
  const Calls expectedStart = {"main:SetStreamHub", "extra1:SetStreamHub", "extra2:SetStreamHub",
                               "aenc:Start",        "areader:Start",       "mux:Start",
                               "main:Start",        "extra1:Start",        "extra2:Start",
                               "venc:Start",        "vreader:Start"};
  EXPECT_EQ(expectedStart, calls);
  Stop();
  // Teardown order the producer must keep; the audio encoder goes first and both video stages get
  // PreStop before any of them is destroyed.
  const Calls expectedStop = {"aenc:Destroy",    "vreader:PreStop", "venc:PreStop",
                              "vreader:Destroy", "venc:Destroy",    "mux:Destroy",
                              "main:Destroy",    "extra1:Destroy",  "extra2:Destroy"};
  EXPECT_EQ(expectedStop, StageRecorder::Get().Take());
  // Exactly one client setting is reported; with an audio encoder present it carries 0, 1, 1
  // instead of the audio reader's format.
  ASSERT_EQ(1u, recorder_.settings.size());
  EXPECT_EQ(0u, recorder_.settings[0].SamplesPerSec) << "muxed with audio: 0, 1, 1";
  EXPECT_EQ(1u, recorder_.settings[0].BitsPerSample);
  EXPECT_EQ(1u, recorder_.settings[0].FrameRate);
  // A normal stop reports no failure.
  EXPECT_EQ(0, recorder_.Ended());
}

TEST_F(ProducerRunTimeTest, ClientSettingFollowsTheAudioReader) {
  Run();
  Stop();
  ASSERT_EQ(1u, recorder_.settings.size());
  // With no encoders named, the setting reports the recording audio reader's 48000, 16 and 1024.
  EXPECT_EQ(48000u, recorder_.settings[0].SamplesPerSec);
  EXPECT_EQ(16u, recorder_.settings[0].BitsPerSample);
  EXPECT_EQ(1024u, recorder_.settings[0].FrameRate);
}

// The first granted frame releases audio held before it, once; "init audio suspend" keeps it.
TEST_F(ProducerRunTimeTest, FirstGateControlResumesAudioOnce) {
  // Runs a full start and stop for each value in the same fixture; Run replaces producer_ each
  // time.
  for (uint8_t initAudioSuspend : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(initAudioSuspend));
    boards_.feature.InitAudioSuspend = initAudioSuspend;
    Run();
    RecordingVideoReader* video = VideoReader();
    // Both requests are granted (0); the second must not add another Resume, which is what "once"
    // means.
    EXPECT_EQ(0, video->Request());
    EXPECT_EQ(0, video->Request());
    // Take drains the recorder, start calls included, and the filter keeps only audio suspend and
    // resume calls.
    const Calls audio = Only(StageRecorder::Get().Take(), {"areader:Suspend", "areader:Resume"});
    if (initAudioSuspend)
      EXPECT_EQ(Calls({"areader:Suspend"}), audio);
    else
      EXPECT_EQ(Calls({"areader:Resume"}), audio);
    Stop();
  }
}

TEST_F(ProducerRunTimeTest, AGateFailureIsReportedOnceAndTheFrameRefused) {
  // The pace-control link's peer is closed before the producer starts, so every gate control it
  // attempts fails.
  PMSocketManager manager;
  gatetest::Link pace(&manager);
  hub_.Set(PMSTREAM_TYPE_PACE_CONTROL, pace.stream.get());
  pace.ClosePeer();
  Run();
  RecordingVideoReader* video = VideoReader();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(-1, video->Request());
  // The failure is reported asynchronously; this waits for the report before checking that later
  // frames are still refused.
  ASSERT_TRUE(recorder_.endedEvent.Wait(kWaitMs));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(-1, video->Request());
  // Lets any report still queued on the worker be handled before the count is checked, so a second
  // report could not slip past it.
  ASSERT_TRUE(marker_.PassedThrough(producer_));
  Stop();
  EXPECT_EQ(1, recorder_.Ended());
}

// One call on the producer with the stream kind passed to it, and the exact stage calls it must
// produce.
struct HoldStep {
  enum Op { kHold, kResumeHold, kSuspend, kResume } op;
  int kind;
  Calls calls;
};

TEST_F(ProducerRunTimeTest, HoldOnByStreamKind) {
  using H = HoldStep;
  // Kinds 0 and 1 reach the audio and video reader alone and 2 reaches both for hold-on, but kind
  // 2 reaches neither for Suspend and Resume; kinds 7 and -1 produce nothing.
  const std::vector<HoldStep> steps = {
      {H::kHold, 2, {"vreader:HoldOn", "areader:HoldOn"}},
      {H::kResumeHold, 0, {}},  // video still held: audio stays held
      {H::kResumeHold, 1, {"vreader:ResumeHoldOn"}},
      {H::kResumeHold, 0, {"areader:ResumeHoldOn"}},
      {H::kHold, 0, {"areader:HoldOn"}},
      {H::kHold, 1, {"vreader:HoldOn"}},
      {H::kResumeHold, 2, {"vreader:ResumeHoldOn", "areader:ResumeHoldOn"}},
      {H::kHold, 7, {}},
      {H::kResumeHold, -1, {}},
      {H::kSuspend, 2, {}},
      {H::kResume, 2, {}},
      {H::kSuspend, 0, {"areader:Suspend"}},
      {H::kResume, 0, {"areader:Resume"}},
      {H::kSuspend, 1, {"vreader:Suspend"}},
      {H::kResume, 1, {"vreader:Resume"}},
  };
  Run();
  // Drains the start calls so the first step sees only its own.
  StageRecorder::Get().Take();
  for (size_t i = 0; i < steps.size(); ++i) {
    const HoldStep& s = steps[i];
    switch (s.op) {
      case H::kHold:
        producer_->HoldOn(s.kind);
        break;
      case H::kResumeHold:
        producer_->ResumeHoldOn(s.kind);
        break;
      case H::kSuspend:
        producer_->Suspend(s.kind);
        break;
      case H::kResume:
        producer_->Resume(s.kind);
        break;
    }
    // Checked right after each call with no marker wait, so each step's stage calls must be
    // recorded by the time the producer's method returns.
    EXPECT_EQ(s.calls, StageRecorder::Get().Take()) << "step " << i;
  }
}

class ProducerDisplayReconfigTest : public ProducerRunTimeTest, public cmdtest::StackPair {
 protected:
  void SetUp() override {
    ProducerRunTimeTest::SetUp();
    // Builds the command-service pair whose svcA issues commands and whose svcB the producer uses.
    ASSERT_TRUE(Make());
    feature_.sheet = boards_.sheet();
    // 1280x720 is the starting size, which the failed-reconfiguration test expects to find again.
    boards_.sheet()->SetProperty("PM_VS_CONFIG_VideoWidth", PMObj(1280u));
    boards_.sheet()->SetProperty("PM_VS_CONFIG_VideoHeight", PMObj(720u));
  }
  void TearDown() override {
    // The producer is stopped before the command stacks are removed.
    ProducerRunTimeTest::TearDown();
    Remove();
  }
  void RunWithService(void* frameReader) {
    producer_ = MakeProducer();
    // The command service is set before Init, and no stream hub is added on this path.
    ASSERT_TRUE(producer_->SetCommunicationServiceProvider("PMCom_CommandService", svcB));
    ASSERT_TRUE(producer_->Init(frameReader, &audioSource_));
    producer_->SignalDisplayReconfig.connect(&feature_, &FeatureStandIn::OnDisplayReconfig);
    producer_->Start();
    ASSERT_TRUE(marker_.PassedThrough(producer_));
    hubs.StartEvents();
  }
  void Send(unsigned int width, unsigned int height) {
    PMDictionary args;
    args["Width"] = PMObj(width);
    args["Height"] = PMObj(height);
    // Only checks that the command was issued; its handling is awaited separately on
    // feature_.called.
    ASSERT_TRUE(svcA->IssueCommand("PM_VS_CMD_DisplayReconfig", args, nullptr, 0, nullptr));
  }
  FeatureStandIn feature_;
};

TEST_F(ProducerDisplayReconfigTest, ANewSizeIsAdoptedBetweenSuspendAndResume) {
  Name("PM_VSP_VSVideoReader_Name", "VS_Video_Reader_VideoPacket");
  vstest::ScriptedFrameReader frames;
  RunWithService(&frames);
  // The reader's worker starts the frame reader on its own time.
  ASSERT_TRUE(frames.WaitCall("Start", kWaitMs));
  LogLines log;
  Send(1280, 720);  // unchanged
  ASSERT_TRUE(feature_.called.Wait(kWaitMs));
  ASSERT_TRUE(marker_.PassedThrough(producer_));
  // Only the frame reader's start-up calls: a size equal to the current one reaches no stage.
  EXPECT_EQ(Calls({"SetupBuffers 1280x720", "ListSetupBuffers 1280x720", "Start"}), frames.Calls())
      << "an unchanged size touches no stage";
  EXPECT_FALSE(log.Has("DisplayReconfig - new dim"));

  feature_.called.Reset();
  Send(1920, 1080);
  ASSERT_TRUE(feature_.called.Wait(kWaitMs));
  ASSERT_TRUE(marker_.PassedThrough(producer_));
  // A new size adds the buffer list for 1920x1080 and one Reconfigure after the start-up calls.
  EXPECT_EQ(Calls({"SetupBuffers 1280x720", "ListSetupBuffers 1280x720", "Start",
                   "ListSetupBuffers 1920x1080", "Reconfigure 101"}),
            frames.Calls());
  EXPECT_TRUE(log.Has("DisplayReconfig - new dim:(1920,1080), org dim:(1280,720)"));
  EXPECT_TRUE(log.Has("VSVideoReader - adopt config, (1920, 1080)"));
  EXPECT_EQ(2, log.Count("End. No err:yes")) << "suspended and resumed";
  EXPECT_EQ(1920u, producer_->GetGate()->GetScaleInfo().srcWidth) << "the gate adopted it too";
  // The reconfiguration ends with the producer resumed.
  EXPECT_FALSE(producer_->IsSuspended());
  Stop();  // before the frame reader goes
}

TEST_F(ProducerDisplayReconfigTest, AFailedReconfigurationPutsThePreviousSizeBack) {
  // Making the video reader's Suspend fail makes the reconfiguration fail at its first step.
  StageRecorder::Get().Refuse("vreader:Suspend");
  RunWithService(nullptr);
  LogLines log;
  // As the command service's thread would.
  PMDictionary args;
  args["Width"] = PMObj(1920u);
  args["Height"] = PMObj(1080u);
  producer_->OnCommand("PM_VS_CMD_DisplayReconfig", &args, nullptr);
  ASSERT_TRUE(marker_.PassedThrough(producer_));
  EXPECT_TRUE(log.Has("End. No err:no"));
  PMObj width, height;
  ASSERT_TRUE(boards_.sheet()->GetProperty("PM_VS_CONFIG_VideoWidth", width));
  ASSERT_TRUE(boards_.sheet()->GetProperty("PM_VS_CONFIG_VideoHeight", height));
  // After the failure the sheet holds the size set in SetUp, not the requested 1920x1080.
  EXPECT_EQ(1280u, static_cast<unsigned int>(width));
  EXPECT_EQ(720u, static_cast<unsigned int>(height));
}

TEST_F(ProducerDisplayReconfigTest, TheSoftwareEncoderSettingTurnsItOff) {
  settings_.Set("PM_VSP_Software_Encoder", "Android_Software_Encoder");
  RunWithService(nullptr);
  PMDictionary args;
  args["Width"] = PMObj(1920u);
  args["Height"] = PMObj(1080u);
  producer_->OnCommand("PM_VS_CMD_DisplayReconfig", &args, nullptr);
  ASSERT_TRUE(marker_.PassedThrough(producer_));
  EXPECT_FALSE(feature_.called.Wait(0));
}

// Records every value the sheet gets for one property.
struct PropertyLog : public PMPropertyObserver {
  // Guards |values|, which OnPropertyChange fills from whichever thread sets the property while
  // WaitFor reads it.
  std::mutex mu;
  std::vector<unsigned int> values;
  talk_base::Event changed{false, false};
  void OnPropertyChange(const std::string&, PMObj&, PMObj& value) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      values.push_back(static_cast<unsigned int>(value));
    }
    changed.Set();
  }
  // Re-checks after each wake-up or pause; zeros are not counted, so three nonzero values are
  // needed for three written words.
  bool WaitFor(size_t n) {
    return pmtest::WaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mu);
          return static_cast<size_t>(std::count_if(values.begin(), values.end(),
                                                   [](unsigned int v) { return v != 0; })) >= n;
        },
        kWaitMs, [this](int pause) { changed.Wait(pause); });
  }
};

TEST_F(ProducerRunTimeTest, PaceModeTwoPublishesEveryByteRateReport) {
  boards_.sheet()->SetProperty("PM_VS_PaceControl_Mode", PMObj(2u));
  PMSocketManager manager;
  // Link for the byte-rate report stream, which the producer receives through the hub.
  gatetest::Link rate(&manager, 1);
  hub_.Set(PMSTREAM_TYPE_BITRATE_REPORT, rate.stream.get());
  PropertyLog bps;
  boards_.sheet()->AddObserver("PM_VS_Current_BPS", &bps);
  Run();
  // Mode 2 must create the pace-control thread.
  ASSERT_NE(nullptr, producer_->GetPaceControlThread());
  // 7 is far from the other two values and must still be published, as every report is.
  const std::vector<unsigned int> words = {250000, 1000000, 7};
  for (unsigned int w : words)
    rate.WriteWord(w);
  ASSERT_TRUE(bps.WaitFor(words.size()));
  Stop();
  boards_.sheet()->RemoveObserver("PM_VS_Current_BPS", &bps);
  std::vector<unsigned int> published;
  for (unsigned int v : bps.values) {
    if (v != 0)  // a read that timed out publishes 0
      published.push_back(v);
  }
  // The nonzero values must equal the written words in the same order, with none dropped or
  // repeated.
  EXPECT_EQ(words, published);
}

}  // namespace video_stream_producer_ex_run_time_test
