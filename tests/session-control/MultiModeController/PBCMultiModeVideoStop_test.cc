// The side of a stream-mode change that the peer asks ("SetStreamModeBegin") stops its feature
// while its video pumper runs on: unlike the side that asks, it does not stop the pumper first.
// Here the feature runs a real producer in video mode (the encoded-packet reader over a scripted
// source that then pauses, the controller's transmit adapter over a recording writer, the gate
// paced by the controller's pumper), and the change must stop it at once, whatever the source
// delivered before it paused.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamProducer/AudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "common/FacilityManager.h"
#include "session-control/MultiModeController/PBCMultiMode.h"
#include "session-control/MultiModeController/PBCMultiModeFactory.h"
#include "tests/support/videostream/ProducerTestSupport.h"
#include "tests/support/videostream/ScriptedFrameReader.h"
#include "tests/support/conference/RecordingIssuer.h"
#include "tests/support/RecordingAVWriter.h"
#include "tests/support/conference/ConferencePair.h"
#include "tests/support/media/QuietAudioSource.h"
#include "tests/support/time/WaitUntil.h"

namespace pbc_multi_mode_video_stop_test {

using conferencepair::ConferencePair;
using conferencepair::kWaitMs;
using conferencepair::RecordingConferenceFeature;
using conferencetest::RecordingIssuer;

// From the feature's stop to the end of its reader's loop.
const auto kStopBound = std::chrono::milliseconds(500);

// A baseline SPS, PPS and IDR slice: stream information the adapter parses.
const std::string kPicture(
    "\x00\x00\x00\x01\x67\x42\xC0\x1E\xDA\x01\xE0\x08\x9F\x95"
    "\x00\x00\x00\x01\x68\xCE\x38\x80\x00\x00\x01\x65\x88\x84\x21\xA0",
    30);
// A picture without its SPS (an access unit delimiter and a non-IDR slice): the adapter takes no
// stream information from it.
const std::string kSliceOnly("\x00\x00\x00\x01\x09\xf0\x00\x00\x00\x01\x41\x9a\x02", 13);

using Clock = std::chrono::steady_clock;

// The time of a moment one thread notes and another reads; zero until noted.
class Moment {
 public:
  void Note() { at_ = Clock::now().time_since_epoch().count(); }
  Clock::rep At() const { return at_.load(); }

 private:
  std::atomic<Clock::rep> at_{0};
};

// A feature whose stop stops the producer it runs, as the desktop feature's does; it notes when
// the stop began.
class ProducingFeature : public RecordingConferenceFeature {
 public:
  explicit ProducingFeature(pmtest::CallLog* log) : RecordingConferenceFeature(log, "Producing") {}
  ~ProducingFeature() override { StopProducer(); }
  bool Stop() override {
    stopping.Note();
    StopProducer();
    return RecordingConferenceFeature::Stop();
  }
  // The test's thread, before the controller runs.
  void Run(VideoStreamProducerEx* producer) { producer_ = producer; }

  Moment stopping;

 private:
  void StopProducer() {
    if (VideoStreamProducerEx* producer = producer_.exchange(nullptr))
      producer->Stop();
  }
  std::atomic<VideoStreamProducerEx*> producer_{nullptr};
};

// The scripted source, noting when the reader stage stopped it: the stage does so once its
// worker has left its loop.
class StoppedSource : public vstest::ScriptedFrameReader {
 public:
  void Stop() override {
    stopped.Note();
    vstest::ScriptedFrameReader::Stop();
  }
  Moment stopped;
};

// What the source delivers before it pauses.
struct SourceCase {
  const char* what;
  std::vector<std::string> frames;
};

void PrintTo(const SourceCase& source, std::ostream* out) {
  *out << source.what;
}

// The asked side (the host) runs the producing feature in video mode; the client's command
// service asks it for the change.
class VideoStopTest : public ::testing::TestWithParam<SourceCase> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pair_.MakeWithoutServices(&error)) << error;
    feature_ = new ProducingFeature(&log_);
    feature_->concurrent = true;
    controller_.reset(new PBCMultiMode());
    RERirezaBulletinBoard board;
    ASSERT_TRUE(controller_->Init(nullptr, feature_, 0x1, &board, true));
    // Video mode from the start, with the pumper its run starts.
    ASSERT_TRUE(controller_->SetupFeature(nullptr, feature_));
    hub_ = controller_->SetupStreamHub(pair_.host_hub());
    controller_->SetServiceProvider(kRERirezaCommandServiceName, pair_.host_commands());
    feature_->running = true;
    ASSERT_TRUE(controller_->Start());
    // Its run has started the pumper once it handles messages.
    ASSERT_TRUE(ConferencePair::RunOn(static_cast<talk_base::Thread*>(controller_.get()), [] {}));

    // The asking side's controller, whose thread serves its session's channels.
    RecordingConferenceFeature* peer = static_cast<RecordingConferenceFeature*>(
        FacilityManager::GetFacilityManager()->CreateFacility(
            conferencepair::kRecordingFeatureName));
    ASSERT_NE(nullptr, peer);
    peer->concurrent = true;
    peer_.reset(new PBCMultiMode());
    ASSERT_TRUE(peer_->Init(nullptr, peer, 0x1, &board, false));
    peer->SetStreamHub(peer_->SetupStreamHub(pair_.client_hub()));
    peer_->SetServiceProvider(kRERirezaCommandServiceName, pair_.client_commands());
    peer->running = true;
    ASSERT_TRUE(peer_->Start());
  }
  void TearDown() override {
    EXPECT_TRUE(ConferencePair::RunOn(pair_.main_thread(), [] {}));
    for (std::unique_ptr<PBCMultiMode>* controller : {&peer_, &controller_}) {
      if (*controller) {
        static_cast<PMPlaybackController*>(controller->get())->Stop();
        controller->reset();
      }
    }
  }

  // The producer as the feature's restart builds it in video mode, on this thread with the
  // controller as the thread's current one; null when it could not be built.
  VideoStreamProducerEx* MakeProducer() {
    PMPropertySheet* sheet = boards_.sheet();
    sheet->SetProperty("PM_VSP_VSVideoReader_Name", PMObj("VS_Video_Reader_VideoPacket"));
    sheet->SetProperty("PM_VSP_VSAudioReader_Name", PMObj("VS_Audio_Reader_Passive"));
    sheet->SetProperty("PM_VSP_VSVideoEncoder_Name", PMObj(""));
    sheet->SetProperty("PM_VSP_VSAudioEncoder_Name", PMObj(""));
    sheet->SetProperty("PM_VSP_VSMainTransmitter_Name", PMObj("VS_Transmitter_VR_Adapter"));
    sheet->SetProperty("PM_VS_PaceControl_Mode", PMObj(2u));
    VideoStreamProducerEx* producer =
        static_cast<VideoStreamProducerEx*>(static_cast<PMVideoStreamer*>(
            VideoStreamProducerExFactory::g_VSProducerFactory.CreateFacility(
                "VideoStreamer_Producer")));
    PBCMultiModeFactory::g_MultiModeFactory.SetCurrentPBC(controller_.get());
    const bool ok = producer->Init(&frames_, &audio_);
    PBCMultiModeFactory::g_MultiModeFactory.SetCurrentPBC(nullptr);
    if (!ok) {
      producer->Stop();
      return nullptr;
    }
    producer->AddStreamHub(hub_);
    return producer;
  }

  // Sends the begin from the client's command service; its "ErrorCode" (-100 when no reply came
  // within |ms|).
  int Begin(int ms) {
    PMDictionary args;
    args["Mode"] = PMObj(1);
    RecordingIssuer issuer;
    void* handle = nullptr;
    if (!pair_.client_commands()->IssueCommand("SetStreamModeBegin", args, &issuer, 0, &handle))
      return -101;
    if (!issuer.replied.Wait(ms)) {
      pair_.client_commands()->AbortCommand(handle);
      return -100;
    }
    std::vector<RecordingIssuer::Reply> replies = issuer.Replies();
    auto it = replies[0].values.find("ErrorCode");
    return it == replies[0].values.end() ? -102 : static_cast<int>(it->second);
  }

  ConferencePair pair_;
  pmtest::CallLog log_;
  ProducingFeature* feature_ = nullptr;  // owned by the controller
  std::unique_ptr<PBCMultiMode> controller_;
  std::unique_ptr<PBCMultiMode> peer_;
  PMStreamHub* hub_ = nullptr;  // the controller's
  producertest::FeatureBoards boards_;
  pmtest::RecordingAVWriterFactory writers_;
  StoppedSource frames_;
  QuietAudioSource audio_;
};

// The source delivers what the case says and then pauses; the peer's begin then stops the
// feature: its reader leaves its loop well within the bound (the stop waits out no bound of its
// own), and the begin is answered. The reader may be waiting for its next frame, or for the pace
// word of a frame it holds.
TEST_P(VideoStopTest, ThePeersBeginStopsTheProducerAtOnce) {
  frames_.announce = true;
  VideoStreamProducerEx* producer = MakeProducer();
  ASSERT_NE(nullptr, producer);
  feature_->Run(producer);
  producer->Start();
  ASSERT_TRUE(frames_.WaitCall("Start", kWaitMs));
  const std::vector<std::string>& frames = GetParam().frames;
  for (const std::string& frame : frames)
    frames_.Queue(frame, 0);
  // Every frame is taken: the reader asks for its pace word only once it holds one.
  pmtest::WaitUntil([&] { return frames_.Taken() >= static_cast<int>(frames.size()); }, kWaitMs,
                    [this](int pause) { frames_.called.Wait(pause); });
  ASSERT_EQ(static_cast<int>(frames.size()), frames_.Taken());

  log_.Take();
  const int code = Begin(kWaitMs);
  if (code == -100) {
    // Never leave the controller's thread behind in the feature's stop.
    static_cast<VRVideoPumper*>(hub_->GetStream(PMSTREAM_TYPE_PACE_CONTROL))->Stop();
  }
  EXPECT_EQ(0, code);
  ASSERT_NE(0, feature_->stopping.At());
  ASSERT_NE(0, frames_.stopped.At());
  const Clock::duration took(frames_.stopped.At() - feature_->stopping.At());
  EXPECT_LT(took, kStopBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                              << " ms";
  EXPECT_EQ(std::vector<std::string>{"Producing.Stop"}, log_.Take());
}

INSTANTIATE_TEST_SUITE_P(
    Sources,
    VideoStopTest,
    ::testing::Values(SourceCase{"NothingDelivered", {}},
                      SourceCase{"ThreePicturesThenNothing", {kPicture, kPicture, kPicture}},
                      // The adapter takes no stream information from the first picture: no pace
                      // word comes for it, and the reader holding the second waits for one.
                      SourceCase{"APictureWithoutStreamInformationThenOneMore",
                                 {kSliceOnly, kPicture}}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return info.param.what; });

}  // namespace pbc_multi_mode_video_stop_test
