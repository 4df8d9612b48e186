// The main road on the device's frame reader: the HDMI frame reader from the category-31 factory
// builds its capture pipeline on the media SDK stand-in and feeds the producer as the transmitter
// application configures it (the audio double beside it), whose gate writes to the python3 test
// receiver over loopback TCP. What arrives is judged against what the stand-in's encoder emitted,
// and by ffprobe; then the peer's display changes size and frames flow again at the new size.
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamProducer/VSAudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "base/digest.h"
#include "linux/RV1126/desktop/RV1126HDMIVideoFrameReaderFactory.h"
#include "linux/RV1126/desktop/VideoFrameReaderRV1126HDMI.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/videostream/ProducerTestSupport.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"
#include "tests/support/media/HdmiAudioReaderDouble.h"
#include "tests/support/media/HostRoad.h"
#include "tests/support/media/ReceivedTone.h"
#include "tests/support/media/ReceivedVideo.h"
#include "tests/support/media/StandInSetup.h"

namespace producer_main_road_rv1126_test {

const int kWaitMs = 120000;
// Frames before the display changes size, and after.
const int kFrames = 300;
const int kFramesAfter = 30;
const int kAudioBuffers = 20;
// The HDMI source, and the output size the peer's display asks for later.
const int kWidth = 1280;
const int kHeight = 720;
const int kNewWidth = 640;
const int kNewHeight = 360;

// The encoder channel as the pipeline makes it for a 30 frames/s source outside video mode: half
// the rate, the bit rate of the output's pixel count, one key frame every 3000. The replay back
// end plays a recording made with the same settings.
rkmedia_standin::H264Settings Encoder(int width, int height, uint32_t bitRate) {
  rkmedia_standin::H264Settings s = pmtest::Settings(width, height, 3000);
  s.fps = 15;
  s.bitRate = bitRate;
  return s;
}

// Counts the frames the producer took from the reader: connected to the video reader stage after
// the gate, it hears each frame on the stage's thread once the gate wrote it, and notes when
// (CLOCK_MONOTONIC, as the stand-in's delivery times).
class TakenCounter : public sigslot::has_slots<> {
 public:
  void OnData(int, void*) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::lock_guard<std::mutex> lock(mu_);
    takenUs_.push_back(static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    changed_.notify_all();
  }
  // Test thread: waits, at most |ms|, until |count| frames were taken.
  bool WaitTaken(size_t count, int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return takenUs_.size() >= count; });
  }
  std::vector<int64_t> TakenUs() {
    std::lock_guard<std::mutex> lock(mu_);
    return takenUs_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<int64_t> takenUs_;
};

// Never more than two frames between the encoder and the producer: once frame k was taken (k + 1
// taken), at most k + 3 may have been delivered, so unit k + 3 comes after frame k's take.
void ExpectAtMostTwoAhead(const std::vector<rkmedia_test::EmittedUnit>& units,
                          const std::vector<int64_t>& takenUs) {
  for (size_t k = 0; k < takenUs.size() && k + 3 < units.size(); ++k) {
    if (units[k + 3].deliveredUs <= takenUs[k]) {
      ADD_FAILURE() << "unit " << k + 3 << " delivered before frame " << k << " was taken";
      return;
    }
  }
}

// Stops a producer left running by a failed assertion before what it uses goes.
struct StopOnExit {
  VideoStreamProducerEx* producer = nullptr;
  ~StopOnExit() {
    if (producer)
      producer->Stop();
  }
};

// The frame reader's reconfiguration signals, from whichever thread emits them.
class ReconfigSignals : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  void OnSignal(int code, void*) {
    std::lock_guard<std::mutex> lock(mu_);
    codes_.push_back(code);
  }
  std::vector<int> Codes() {
    std::lock_guard<std::mutex> lock(mu_);
    return codes_;
  }

 private:
  std::mutex mu_;
  std::vector<int> codes_;
};

TEST(ProducerMainRoadRV1126Test, FramesFlowAsEmittedAndAgainAtTheNewSizeAfterADisplayChange) {
  std::string error;
  {
    // The encode back end where this build has it, else recordings of both output sizes.
    ASSERT_TRUE(pmtest::PrepareStandIn(
        pmtest::AvailableBackends()[0],
        {Encoder(kWidth, kHeight, 4000000), Encoder(kNewWidth, kNewHeight, 2000000)}, &error))
        << error;
    rkmedia_test::SetSource(kWidth, kHeight, 30);
    rv1126test::Bridge bridge;
    bridge.Video("1280x720@30.000000");

    // Named here as the application names it, so that it is linked in; the reader then comes
    // from the registry by category, as the display controller asks for it.
    FacilityManager* registry = FacilityManager::GetFacilityManager();
    ASSERT_EQ(static_cast<FacilityFactory*>(&g_RV1126HDMIVFRFactory),
              registry->GetFacilityFactory(kRV1126HDMIVideoFrameReaderName));
    ReconfigSignals signals;
    std::unique_ptr<VideoFrameReader> frameReader(static_cast<VideoFrameReader*>(
        registry->CreateFacility(RV1126_HDMI_VIDEO_FRAME_READER_CATEGORY)));
    VideoFrameReaderRV1126HDMI* device =
        dynamic_cast<VideoFrameReaderRV1126HDMI*>(frameReader.get());
    ASSERT_NE(nullptr, device) << "the device's reader answers category 31";
    ASSERT_TRUE(frameReader->Init());
    frameReader->SignalFrameReaderReconfig.connect(&signals, &ReconfigSignals::OnSignal);
    HdmiAudioReaderDouble audioSource(48000);

    pmtest::ReceiverRoad road;
    // Typed framing: the gate announces the new size with a video configuration packet.
    ASSERT_TRUE(road.Start(0, &error, "--typed")) << error;
    producertest::FeatureBoards boards(kWidth, kHeight);
    pmtest::SetHdmiRoadStages(boards.sheet());
    producertest::LogLines log;

    VideoStreamProducerEx* producer =
        static_cast<VideoStreamProducerEx*>(static_cast<PMVideoStreamer*>(
            VideoStreamProducerExFactory::g_VSProducerFactory.CreateFacility(
                "VideoStreamer_Producer")));
    ASSERT_TRUE(producer->Init(frameReader.get(), &audioSource));
    producertest::ProducerRecorder recorder;
    recorder.Attach(producer);
    producertest::FeatureStandIn feature;
    feature.sheet = boards.sheet();
    producer->SignalDisplayReconfig.connect(&feature,
                                            &producertest::FeatureStandIn::OnDisplayReconfig);
    TakenCounter taken;
    static_cast<VSVideoReader*>(producer->GetComponent("PM_VSP_VSVideoReader_Name"))
        ->SignalDataReady.connect(&taken, &TakenCounter::OnData);
    pmtest::AudioCounter audioCounter(kAudioBuffers);
    static_cast<VSAudioReader*>(producer->GetComponent("PM_VSP_VSAudioReader_Name"))
        ->SignalDataReady.connect(&audioCounter, &pmtest::AudioCounter::OnData);
    producer->AddStreamHub(road.hub());
    StopOnExit stopOnExit;
    stopOnExit.producer = producer;
    producer->Start();

    // Every frame's leave at once: only the reader's acknowledgements hold the encoder back.
    ASSERT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
    rkmedia_test::StepFrames(kFrames);
    // The audio reader is held until the first video request, and drops what comes before it.
    ASSERT_TRUE(taken.WaitTaken(1, kWaitMs));
    rkmedia_test::StepAudioBuffers(kAudioBuffers);
    ASSERT_TRUE(taken.WaitTaken(kFrames, kWaitMs));
    ASSERT_TRUE(audioCounter.all.Wait(kWaitMs));
    std::unique_ptr<rkmedia_test::CallRecord> venc = rv1126test::Last("RK_MPI_VENC_CreateChn");
    ASSERT_TRUE(venc);
    EXPECT_EQ(static_cast<uint32_t>(kWidth), venc->venc.width);
    EXPECT_EQ(static_cast<uint32_t>(kHeight), venc->venc.height);

    // The peer's display changes size, as the command service hands the command on.
    rkmedia_test::ClearCallLog();
    PMDictionary args;
    args["Width"] = PMObj(static_cast<unsigned int>(kNewWidth));
    args["Height"] = PMObj(static_cast<unsigned int>(kNewHeight));
    producer->OnCommand("PM_VS_CMD_DisplayReconfig", &args, nullptr);
    ASSERT_TRUE(log.WaitFor("ResumeVideoPipeline - End", kWaitMs));
    EXPECT_TRUE(log.Has("ResumeVideoPipeline - End. No err:yes"));
    // The video reader stage adopted the size and asked the frame reader for code 101: the
    // pipeline torn down and built again, at the new output size, for the same source.
    EXPECT_EQ((std::vector<std::string>{
                  "easymedia::setSupportWaitAck", "RK_MPI_SYS_UnBind", "RK_MPI_SYS_UnBind",
                  "RK_MPI_RGA_DestroyChn", "RK_MPI_VENC_DestroyChn", "RK_MPI_VI_DisableChn",
                  "RK_MPI_VI_SetChnAttr", "RK_MPI_VI_EnableChn", "RK_MPI_VENC_CreateChn",
                  "RK_MPI_RGA_CreateChn", "RK_MPI_SYS_Bind", "RK_MPI_SYS_RegisterOutCb",
                  "RK_MPI_SYS_Bind", "easymedia::setSupportWaitAck"}),
              rv1126test::Names(rkmedia_test::CallLog()));
    venc = rv1126test::Last("RK_MPI_VENC_CreateChn");
    ASSERT_TRUE(venc);
    EXPECT_EQ(static_cast<uint32_t>(kNewWidth), venc->venc.width);
    EXPECT_EQ(static_cast<uint32_t>(kNewHeight), venc->venc.height);
    std::unique_ptr<rkmedia_test::CallRecord> vi = rv1126test::Last("RK_MPI_VI_SetChnAttr");
    ASSERT_TRUE(vi);
    EXPECT_EQ(static_cast<uint32_t>(kWidth), vi->vi.width);
    EXPECT_EQ(static_cast<uint32_t>(kHeight), vi->vi.height);
    EXPECT_TRUE(rv1126test::AllChannels());
    EXPECT_EQ(VideoFrameReaderRV1126HDMI::kStarted, device->State());
    EXPECT_TRUE(signals.Codes().empty()) << "the rebuild emits no reconfiguration signal";

    // The rebuilt road paces its frames only once the reader turned the wait on again.
    ASSERT_TRUE(rkmedia_test::WaitFlowControlled(kWaitMs));
    rkmedia_test::StepFrames(kFramesAfter);
    ASSERT_TRUE(taken.WaitTaken(kFrames + kFramesAfter, kWaitMs));
    stopOnExit.producer = nullptr;
    producer->Stop();
    EXPECT_EQ(0, recorder.Ended()) << "no report after Stop";
    EXPECT_TRUE(rv1126test::NoChannels()) << "the reader's Stop tore the pipeline down";
    EXPECT_TRUE(signals.Codes().empty());

    Json::Value summary;
    ASSERT_TRUE(road.Finish(&summary, &error)) << error;
    const Json::Value& v = summary["channels"]["video0"];
    ASSERT_EQ(kFrames + kFramesAfter, v["frames"].asInt());
    // Every frame the encoder made reached the receiver: none refused by a full ring.
    const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
    ASSERT_EQ(static_cast<size_t>(kFrames + kFramesAfter), units.size());
    ExpectAtMostTwoAhead(units, taken.TakenUs());
    pmtest::ExpectVideo0Run(summary, road.dir(), 0, kFrames, units, kWidth, kHeight);
    EXPECT_TRUE(units[0].idr);
    // The rebuilt encoder's first unit is its own first, a key frame, and follows the last of
    // the old one.
    EXPECT_EQ(0u, units[kFrames].index);
    EXPECT_TRUE(units[kFrames].idr);
    pmtest::ExpectVideo0Run(summary, road.dir(), kFrames, kFramesAfter, units, kNewWidth,
                            kNewHeight);
    ASSERT_EQ(1u, v["configs"].size()) << "the new size announced once";
    EXPECT_EQ(static_cast<unsigned int>(kNewWidth), v["configs"][0]["width"].asUInt());
    EXPECT_EQ(static_cast<unsigned int>(kNewHeight), v["configs"][0]["height"].asUInt());

    pmtest::ExpectToneBuffers(summary, road.dir(), kAudioBuffers);
  }
  rkmedia_test::Reset();
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

// The same display change with frames flowing: the producer is parked while the pipeline is
// rebuilt, so the old encoder's frame waits in the ring, and the tear-down, which lifts the
// encoder's wait for acknowledgements first, may let one more in. The rebuilt encoder's first
// unit, the key frame its stream cannot be decoded without, is still the next frame taken.
TEST(ProducerMainRoadRV1126Test, TheRebuiltEncodersKeyFrameIsNotRefusedByOldFrames) {
  std::string error;
  ASSERT_TRUE(pmtest::PrepareStandIn(
      pmtest::AvailableBackends()[0],
      {Encoder(kWidth, kHeight, 4000000), Encoder(kNewWidth, kNewHeight, 2000000)}, &error))
      << error;
  rkmedia_test::SetSource(kWidth, kHeight, 30);
  {
    rv1126test::Bridge bridge;
    bridge.Video("1280x720@30.000000");
    std::unique_ptr<VideoFrameReaderRV1126HDMI> reader = rv1126test::MakeReader();
    ASSERT_TRUE(reader);
    reader->SetupBuffers(2, rv1126test::Rect(kWidth, kHeight));
    reader->Start();
    ASSERT_TRUE(rv1126test::AllChannels());
    rkmedia_test::StepFrames(1);
    ASSERT_TRUE(rkmedia_test::WaitEmitted(1, rv1126test::kWaitMs));
    // The old encoder's last frame, delivered as the tear-down began.
    ASSERT_TRUE(reader->OnImageFrame(new unsigned char[4]{0, 0, 0, 1}, 4));

    VSFrameBufferList* list = reader->GetFrameBufferList();
    ASSERT_TRUE(list->SetupBuffers(2, rv1126test::Rect(kNewWidth, kNewHeight),
                                   rv1126test::Rect(kNewWidth, kNewHeight)));
    reader->Reconfigure(101);
    rkmedia_test::StepFrames(1);
    ASSERT_TRUE(rkmedia_test::WaitEmitted(2, rv1126test::kWaitMs));
    const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
    ASSERT_EQ(2u, units.size());
    ASSERT_EQ(0u, units[1].index) << "the rebuilt encoder's first unit";
    ASSERT_TRUE(units[1].idr);

    VSFrameBuffer* buffer = list->GetFirst();
    const uint64_t acks = rkmedia_test::ReceivedAckCount();
    ASSERT_TRUE(reader->CaptureFrameToFrameBuffer(buffer));
    const VSFramePacketData* packet = buffer->GetPacketData();
    ASSERT_TRUE(packet);
    EXPECT_EQ(units[1].md5, talk_base::MD5(std::string(reinterpret_cast<const char*>(packet->data),
                                                       packet->size)));
    EXPECT_EQ(acks + 1, rkmedia_test::ReceivedAckCount()) << "the new encoder's wait is paid";
    list->Next();
    EXPECT_FALSE(reader->CaptureFrameToFrameBuffer(list->GetCurrent()));
    rkmedia_test::StepFrames(1);
    EXPECT_TRUE(rkmedia_test::WaitEmitted(3, rv1126test::kWaitMs)) << "the encoder runs on";
    reader->Stop();
  }
  rkmedia_test::Reset();
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

}  // namespace producer_main_road_rv1126_test
