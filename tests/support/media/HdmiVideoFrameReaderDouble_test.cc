// The HDMI video frame reader double on each back end of the stand-in: the two-slot ring paced by
// acknowledgements, the frames' time stamps, reconfiguration, the list, teardown and the
// registration under the device reader's category.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "common/FacilityManager.h"
#include "common/PMThreadUtils.h"
#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/media/CaptureDoublesRegistration.h"
#include "tests/support/media/HdmiAudioReaderDouble.h"
#include "tests/support/media/HdmiVideoFrameReaderDouble.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/python3.h"
#include "tests/support/rkmedia/RkMediaTestSupport.h"

namespace hdmi_video_frame_reader_double_test {

// Upper bound for every wait, in milliseconds.
const int kWaitMs = 60000;

// The bytes a buffer holds now.
std::string Held(VSFrameBuffer* buffer) {
  VSFramePacketData* packet = buffer->GetPacketData();
  // Empty when the buffer holds no frame, since GetPacketData is null then.
  return packet ? std::string(reinterpret_cast<const char*>(packet->data), packet->size) : "";
}

class HdmiVideoFrameReaderDoubleTest : public testing::TestWithParam<rkmedia_test::Backend> {
 protected:
  // A 320x240 source read at |width| x |height| and, for replay, also at the other sizes given.
  void Prepare(std::vector<rkmedia_standin::H264Settings> sizes = {}) {
    // The 320x240 stream is always prepared, after any extra sizes the caller asks for.
    sizes.push_back(pmtest::Settings(320, 240, kGop));
    std::string error;
    ASSERT_TRUE(pmtest::PrepareStandIn(GetParam(), sizes, &error)) << error;
    rkmedia_test::SetSource(320, 240, 30);
    options_.sourceWidth = 320;
    options_.sourceHeight = 240;
    options_.fps = 30;
    options_.gop = kGop;
    options_.bitRate = 1000000;
    reader_.reset(new HdmiVideoFrameReaderDouble(options_));
    ASSERT_TRUE(reader_->Init());
    // Two buffers at the source size. SetupBuffers also sets the reader's frame size, which Start
    // then limits to the source's.
    list_ = reader_->SetupBuffers(2, PMSRect{0, 0, 320, 240});
    ASSERT_NE(nullptr, list_);
  }
  void TearDown() override {
    // Destroying the reader first stops the pipeline and its callbacks before the seam is reset.
    // The final check shows every media buffer went back.
    reader_.reset();
    rkmedia_test::Reset();
    EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  }
  // The md5 of emitted unit |i|.
  std::string EmittedMd5(size_t i) { return rkmedia_test::EmittedUnits().at(i).md5; }

  // Key-frame interval given to both the encoder and the prepared streams.
  static const int kGop = 10;
  HdmiCaptureOptions options_;
  std::unique_ptr<HdmiVideoFrameReaderDouble> reader_;
  VSFrameBufferList* list_ = nullptr;
};

TEST_P(HdmiVideoFrameReaderDoubleTest, TwoFramesAreTakenInOrderWhileTheThirdWaits) {
  Prepare();
  reader_->Start();
  ASSERT_EQ(HdmiVideoFrameReaderDouble::kStarted, reader_->State());
  VSFrameBuffer* first = list_->GetFirst();
  // The ring is empty, so the capture fails and leaves the buffer holding nothing.
  EXPECT_FALSE(reader_->CaptureFrameToFrameBuffer(first)) << "nothing has come yet";
  EXPECT_EQ(nullptr, first->GetPacketData());

  rkmedia_test::StepFrames(3);
  // The ring owes the encoder its acknowledgement until the producer takes the frame.
  ASSERT_TRUE(rkmedia_test::WaitHeldForAck(kWaitMs));
  // The first frame fills slot 0 and moves the write index to 1. The slot after index 1 is slot 0,
  // still full, so the acknowledgement is deferred and the encoder holds back the second frame.
  EXPECT_EQ(1u, rkmedia_test::EmittedUnits().size());
  // Taking slot 0 empties both slots, so the deferred acknowledgement goes out and the next frame
  // can come.
  ASSERT_TRUE(reader_->CaptureFrameToFrameBuffer(first));
  EXPECT_EQ(EmittedMd5(0), talk_base::MD5(Held(first)));

  ASSERT_TRUE(rkmedia_test::WaitEmitted(2, kWaitMs));
  ASSERT_TRUE(rkmedia_test::WaitHeldForAck(kWaitMs));
  EXPECT_EQ(2u, rkmedia_test::EmittedUnits().size()) << "the third waits";
  // The read index is now 1, so the second frame comes from slot 1 into the list's second buffer.
  list_->Next();
  VSFrameBuffer* second = list_->GetCurrent();
  ASSERT_TRUE(reader_->CaptureFrameToFrameBuffer(second));
  EXPECT_EQ(EmittedMd5(1), talk_base::MD5(Held(second)));
  EXPECT_EQ(EmittedMd5(0), talk_base::MD5(Held(first))) << "kept until its buffer is reused";

  ASSERT_TRUE(rkmedia_test::WaitEmitted(3, kWaitMs));
  list_->Next();
  ASSERT_EQ(first, list_->GetCurrent());
  // Reusing the first buffer frees frame 0 through SetData and takes frame 2 in its place.
  ASSERT_TRUE(reader_->CaptureFrameToFrameBuffer(first));
  EXPECT_EQ(EmittedMd5(2), talk_base::MD5(Held(first)));
  // The ring is empty again, so this fails and the second buffer keeps frame 1.
  EXPECT_FALSE(reader_->CaptureFrameToFrameBuffer(second));
  EXPECT_EQ(EmittedMd5(1), talk_base::MD5(Held(second))) << "a failed capture leaves it alone";
}

TEST_P(HdmiVideoFrameReaderDoubleTest, WithoutFlowControlAFrameForAFullRingIsDropped) {
  Prepare();
  reader_->Start();
  // Pacing is turned off after Start, so the encoder emits without waiting for acknowledgements.
  easymedia::setSupportWaitAck(false, false);
  rkmedia_test::StepFrames(3);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(3, kWaitMs));
  VSFrameBuffer* first = list_->GetFirst();
  list_->Next();
  VSFrameBuffer* second = list_->GetCurrent();
  ASSERT_TRUE(reader_->CaptureFrameToFrameBuffer(first));
  ASSERT_TRUE(reader_->CaptureFrameToFrameBuffer(second));
  // Frames 0 and 1 filled both slots, so frame 2 found slot 0 full and was dropped, with its copy
  // freed by the callback.
  EXPECT_FALSE(reader_->CaptureFrameToFrameBuffer(first)) << "the third was refused";
  EXPECT_EQ(EmittedMd5(0), talk_base::MD5(Held(first)));
  EXPECT_EQ(EmittedMd5(1), talk_base::MD5(Held(second)));
  // The dropped frame's media buffer was still released.
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

TEST_P(HdmiVideoFrameReaderDoubleTest, FramesTakenWhileMorePourInStayWhole) {
  Prepare();
  // No flow control and a fast source: the ring fills and drops while frames are taken.
  rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kFreeRunning);
  // 2000 frames per second keep the ring full, so captures race against arrivals and drops.
  rkmedia_test::SetSource(320, 240, 2000);
  reader_->Start();
  easymedia::setSupportWaitAck(false, false);
  const size_t kTaken = 40;
  std::vector<std::string> taken;
  std::string previous;
  VSFrameBuffer* last = nullptr;
  // Deadline in microseconds: 60000 ms times 1000 is 60 000 000 microseconds.
  const int64_t deadline = rktest::MonotonicUs() + kWaitMs * 1000LL;
  while (taken.size() < kTaken && rktest::MonotonicUs() < deadline) {
    VSFrameBuffer* buffer = list_->GetCurrent();
    // An empty ring is retried without counting.
    if (!reader_->CaptureFrameToFrameBuffer(buffer)) {
      std::this_thread::yield();  // the producer would sleep a millisecond here
      continue;
    }
    // The frame taken before, in the other buffer, is untouched by the frames pouring in.
    if (last) {
      // The ring's frame pointer is handed to the buffer and the slot is cleared, so later
      // arrivals never write into a buffer the producer holds.
      EXPECT_EQ(previous, Held(last));
    }
    previous = Held(buffer);
    taken.push_back(previous);
    last = buffer;
    list_->Next();
  }
  reader_->Stop();
  ASSERT_EQ(kTaken, taken.size());
  std::set<std::string> emitted;
  for (const rkmedia_test::EmittedUnit& unit : rkmedia_test::EmittedUnits())
    emitted.insert(unit.md5);
  // Every taken frame's digest must be among the emitted units', so no frame is torn or mixed with
  // another.
  for (size_t i = 0; i < taken.size(); ++i)
    EXPECT_EQ(1u, emitted.count(talk_base::MD5(taken[i]))) << "frame " << i << " is one delivered";
}

TEST_P(HdmiVideoFrameReaderDoubleTest, AFrameCarriesTheTimeTheCallbackGotIt) {
  Prepare();
  reader_->Start();
  const uint32_t before = getTimestamp();
  rkmedia_test::StepFrames(1);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(1, kWaitMs));
  const uint32_t after = getTimestamp();
  // Let the clock move on, so that a stamp taken when the frame is captured would be later.
  const int64_t spinUntil = rktest::MonotonicUs() + 1000000;
  // Spins until the clock is at least 2 ticks past after, for at most one second, so a stamp taken
  // at capture time would exceed after.
  while (static_cast<int32_t>(getTimestamp() - after) < 2 && rktest::MonotonicUs() < spinUntil) {
  }
  VSFrameBuffer* buffer = list_->GetFirst();
  ASSERT_TRUE(reader_->CaptureFrameToFrameBuffer(buffer));
  const uint32_t stamp = *buffer->GetPacketData()->timestamp;
  EXPECT_LE(static_cast<int32_t>(before - stamp), 0);
  // Both bounds hold only if the stamp was taken when the callback stored the frame.
  EXPECT_LE(static_cast<int32_t>(stamp - after), 0);
}

TEST_P(HdmiVideoFrameReaderDoubleTest, Reconfigure101RebuildsAtTheListsSize) {
  Prepare({pmtest::Settings(160, 128, kGop)});
  reader_->Start();
  std::vector<std::string> before, after;
  // Steps one frame at a time and waits for its unit, so each capture takes exactly that frame.
  const auto take = [&](std::vector<std::string>* into, int frames) {
    for (int i = 0; i < frames; ++i) {
      const size_t emitted = rkmedia_test::EmittedUnits().size();
      rkmedia_test::StepFrames(1);
      ASSERT_TRUE(rkmedia_test::WaitEmitted(emitted + 1, kWaitMs));
      VSFrameBuffer* buffer = list_->GetCurrent();
      ASSERT_TRUE(reader_->CaptureFrameToFrameBuffer(buffer));
      into->push_back(Held(buffer));
      list_->Next();
    }
  };
  take(&before, 3);
  // Other codes leave the pipeline alone: the encoder goes on with its picture group.
  reader_->Reconfigure(102);
  take(&before, 1);
  // 102 is only stored, since Reconfigure() rebuilds on 101 alone. So unit 3, inside the first
  // group of kGop units, is no IDR.
  EXPECT_FALSE(rkmedia_test::EmittedUnits().at(3).idr);

  // SetupBuffers deletes the old list, so list_ must be refreshed. It also sets the frame size
  // that the rebuild uses.
  list_ = reader_->SetupBuffers(2, PMSRect{0, 0, 160, 128});
  EXPECT_EQ(160, reader_->FrameWidth());
  EXPECT_EQ(128, reader_->FrameHeight());
  // Tears the pipeline down and builds it again at 160x128.
  reader_->Reconfigure(101);
  take(&after, 3);
  EXPECT_TRUE(rkmedia_test::EmittedUnits().at(4).idr) << "a new encoder starts with an IDR";

  // Four frames before the rebuild (three, then one after 102) and three after it.
  const struct {
    const std::vector<std::string>* taken;
    int width, height, frames;
  } streams[] = {{&before, 320, 240, 4}, {&after, 160, 128, 3}};
  for (const auto& s : streams) {
    std::string all;
    for (const std::string& f : *s.taken)
      all += f;
    pmtest::TempFile file(all);
    pmtest::ProbeResult probe;
    std::string error;
    // Each concatenated run must probe as H.264 at its own size, with every frame present.
    ASSERT_TRUE(pmtest::ProbeMedia(file.path(), "h264", &probe, &error)) << error;
    EXPECT_EQ(s.width, probe.width);
    EXPECT_EQ(s.height, probe.height);
    EXPECT_EQ(s.frames, probe.frames);
  }
}

// Records the reader's reconfiguration events.
class EventLog : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  void OnEvent(int event, void* data) {
    // Emitted synchronously from OnReconfigure, so the events are complete when it returns.
    events.push_back(event);
    EXPECT_EQ(nullptr, data);
  }
  std::vector<int> events;
};

TEST(HdmiVideoFrameReaderDoubleEventsTest, OnReconfigurePassesOnTheFinishingCodes) {
  // Never initialised or started, so its destructor tears nothing down. OnReconfigure needs no
  // pipeline.
  HdmiVideoFrameReaderDouble reader{HdmiCaptureOptions()};
  EventLog log;
  reader.SignalFrameReaderReconfig.connect(&log, &EventLog::OnEvent);
  // 100 maps to event 0, 101 to 103 pass through unchanged, and every other code emits nothing.
  const struct {
    int code;
    std::vector<int> events;
  } cases[] = {{100, {0}}, {101, {101}}, {102, {102}}, {103, {103}},
               {104, {}},  {107, {}},    {0, {}},      {99, {}}};
  for (const auto& c : cases) {
    log.events.clear();
    reader.OnReconfigure(0, c.code);
    EXPECT_EQ(c.events, log.events) << c.code;
  }
}

TEST(HdmiFrameBufferListDoubleTest, NextWrapsAfterTheLastBuffer) {
  HdmiFrameBufferListDouble list;
  ASSERT_TRUE(list.Init());
  // An empty list gives null, and Next leaves the index alone.
  EXPECT_EQ(nullptr, list.GetFirst());
  list.Next();
  EXPECT_EQ(nullptr, list.GetCurrent());
  ASSERT_TRUE(list.SetupBuffers(3, PMSRect(), PMSRect()));
  VSFrameBuffer* first = list.GetFirst();
  ASSERT_NE(nullptr, first);
  std::vector<VSFrameBuffer*> seen;
  for (int i = 0; i < 4; ++i) {
    seen.push_back(list.GetCurrent());
    list.Next();
  }
  // The index goes 0, 1, 2, then the modulo wraps 3 back to 0.
  EXPECT_EQ(first, seen[3]);
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[1], seen[2]);
  EXPECT_NE(seen[0], seen[2]);
}

TEST_P(HdmiVideoFrameReaderDoubleTest, StopTearsDownOnceAndLeavesNoBuffer) {
  Prepare();
  reader_->Start();
  easymedia::setSupportWaitAck(false, false);
  rkmedia_test::StepFrames(2);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(2, kWaitMs));
  // Stop tears the pipeline down and moves the reader to kStopped.
  reader_->Stop();
  EXPECT_EQ(HdmiVideoFrameReaderDouble::kStopped, reader_->State());
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  // Torn down: a second tear-down would fail on its first unbind.
  rkmedia_test::FailCall("RK_MPI_SYS_UnBind", -9);
  // Already stopped, so TearDownPipeline is not called and the injected unbind failure is not
  // reached.
  reader_->Stop();
  EXPECT_EQ(HdmiVideoFrameReaderDouble::kStopped, reader_->State());
  rkmedia_test::ClearFailures();
  const RkChannel vi = {RK_MODULE_VI, 0, 0};
  const RkChannel rga = {RK_MODULE_RGA, 0, 0};
  // With failures cleared, this unbind is still expected to fail, because the first Stop already
  // unbound VI from RGA.
  EXPECT_NE(0, RK_MPI_SYS_UnBind(&vi, &rga)) << "nothing left bound";
}

TEST_P(HdmiVideoFrameReaderDoubleTest, DestroyingARunningReaderStopsTheCallbacksFirst) {
  Prepare();
  // Free-running at 500 frames per second, so callbacks are still arriving when the reader is
  // destroyed.
  rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kFreeRunning);
  rkmedia_test::SetSource(320, 240, 500);
  reader_->Start();
  easymedia::setSupportWaitAck(false, false);
  ASSERT_TRUE(rkmedia_test::WaitEmitted(4, kWaitMs));
  // The destructor stops the pipeline before clearing the process-wide pointer, so no callback
  // reaches a destroyed reader.
  reader_.reset();
  EXPECT_FALSE(HdmiVideoFrameReaderDouble::Exists());
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
}

TEST(CaptureDoublesRegistrationTest, MakesOneReaderAtATimeUnderTheDevicesNames) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // The registration is expected to make the doubles under the device's reader names, passing
  // 44100 to the audio reader.
  CaptureDoublesRegistration registration(HdmiCaptureOptions(), 44100);
  VideoFrameReader* video =
      static_cast<VideoFrameReader*>(registry->CreateFacility(HDMI_FRAME_READER_CATEGORY));
  ASSERT_NE(nullptr, dynamic_cast<HdmiVideoFrameReaderDouble*>(video));
  // A second video reader is expected to be refused while the first one lives.
  EXPECT_EQ(nullptr, registry->CreateFacility(kHdmiVideoFrameReaderName)) << "one at a time";
  delete video;
  // Once the first is deleted, creating one by name succeeds again.
  video = static_cast<VideoFrameReader*>(registry->CreateFacility(kHdmiVideoFrameReaderName));
  EXPECT_NE(nullptr, video);
  delete video;

  AudioReader* audio = static_cast<AudioReader*>(registry->CreateFacility(kHdmiAudioReaderName));
  ASSERT_NE(nullptr, audio);
  EXPECT_EQ(nullptr, registry->CreateFacility(kHdmiAudioReaderName)) << "one at a time";
  ASSERT_TRUE(audio->Init());
  // The registration's rate reaches the configuration that Init fills in.
  EXPECT_EQ(44100u, audio->GetAudioConfig()->sampleRate);
  delete audio;
}

// Instantiates every TEST_P once per back end that AvailableBackends reports, with each run named
// by BackendName.
INSTANTIATE_TEST_SUITE_P(Backends,
                         HdmiVideoFrameReaderDoubleTest,
                         testing::ValuesIn(pmtest::AvailableBackends()),
                         pmtest::BackendName);

}  // namespace hdmi_video_frame_reader_double_test
