// The video render stage: its clock on the board, what reaches the frame render, suspension, the
// picture description, and a receiver feeding it directly.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoRender.h"
#include "platform/native_render/native_frame_render.h"
#include "tests/support/videostream/ReceiverTestSupport.h"

using native_render::NativeFrameRender;
using rxtest::LE32;

namespace vs_video_render_test {

// A referenced frame with |payload| and a 64-bit presentation time.
VideoData* Frame(const std::string& payload, uint64_t pts) {
  VideoData* f = new VideoData();
  // The test keeps this reference. The clock test later expects the count to be 1 again after the
  // stage has handled the frame.
  f->AddRef();
  // The buffer is allocated at exactly the payload's size, and the payload is copied in whole.
  memcpy(f->AllocBuffer(static_cast<int>(payload.size())), payload.data(), payload.size());
  f->wideTimestamp = pts;
  return f;
}

// Each test gets a fresh stage and a frame render set to take VideoData records. The sink is
// attached only to count the stage's requests for the next frame.
class VideoRender : public ::testing::Test {
 protected:
  VideoRender() : stage(new VSVideoRender()) {
    frames.SetRecordType(NativeFrameRender::kVideoData);
    requests.Attach(stage, false);
  }
  ~VideoRender() override {
    // This is null when a test has already destroyed the stage itself, so it is not destroyed
    // twice.
    if (stage)
      stage->Destroy(true);
  }

  rxtest::Boards boards;
  NativeFrameRender frames;
  VSVideoRender* stage;
  rxtest::Sink requests;
};

TEST_F(VideoRender, FactoryMakesItByCategoryAndName) {
  (void)&VSVideoRender::Factory::g_Factory;
  FacilityManager* fm = FacilityManager::GetFacilityManager();
  // Category 13 and the name both yield a stage. The render factory declines the packet-render
  // name and returns null for it.
  for (void* made : {fm->CreateFacility(13), fm->CreateFacility("VS_Video_Render")}) {
    ASSERT_NE(nullptr, made);
    static_cast<VSVideoRender*>(made)->Destroy(true);
  }
  EXPECT_EQ(nullptr, VSVideoRender::Factory::g_Factory.CreateFacility("VS_Video_PacketRender"));
}

// The media clock reaches the board only through Init. It is the stage's reference clock and reads
// 0 before any picture.
TEST_F(VideoRender, ClockIsOnTheBoardFromInitAndFollowsEachPicture) {
  EXPECT_EQ(nullptr, boards.vs.m_MediaClock);
  ASSERT_TRUE(stage->Init(&frames));
  VSMediaClock* clock = boards.vs.m_MediaClock;
  ASSERT_NE(nullptr, clock);
  EXPECT_EQ(stage->ReferenceClock(), clock);
  EXPECT_EQ(0, clock->GetCurrentTime());
  stage->Start();
  EXPECT_EQ(1, frames.starts());

  // A time past 32 bits survives whole.
  const uint64_t pts = 0x123456789ULL;
  // 0x123456789 needs 33 bits. Cutting it to 32 bits would give 0x23456789, so the exact equality
  // below proves the whole value is kept.
  VideoData* f = Frame(std::string("\x00\x00\x01\x65", 4), pts);
  stage->OnDataReady(0, f);
  EXPECT_EQ(static_cast<int64_t>(pts), clock->GetCurrentTime());
  EXPECT_EQ(static_cast<int64_t>(pts), clock->GetCurrentBaseTime());
  // The next check shows that neither Reset(5) nor Freeze(100) moves the time the last picture
  // set.
  clock->Reset(5);
  clock->Freeze(100);
  EXPECT_EQ(static_cast<int64_t>(pts), clock->GetCurrentTime());
  ASSERT_EQ(1u, frames.Calls().size());
  EXPECT_EQ(static_cast<int64_t>(pts), frames.Calls()[0].timestamp);
  // The record stays the caller's.
  EXPECT_EQ(1, f->GetRefCount());
  // This drops the test's own reference, balancing the AddRef in Frame.
  f->Release();
  // Each frame is followed by a request for the next.
  EXPECT_EQ(1, requests.requests());

  // Stopping the stage stops the frame render exactly once.
  stage->PreStop();
  EXPECT_EQ(1, frames.stops());
}

TEST_F(VideoRender, SuspendedRecordsReachNeitherClockNorRender) {
  ASSERT_TRUE(stage->Init(&frames));
  // Suspending the stage suspends the frame render too, so its suspend count is 1.
  ASSERT_TRUE(stage->Suspend());
  EXPECT_TRUE(stage->IsSuspended());
  EXPECT_EQ(1, frames.suspends());
  VideoData* f = Frame("x", 900);
  // While the stage is suspended the record is dropped: the clock stays at 0 and the render sees
  // no call.
  stage->OnDataReady(0, f);
  EXPECT_EQ(0, boards.vs.m_MediaClock->GetCurrentTime());
  EXPECT_TRUE(frames.Calls().empty());
  ASSERT_TRUE(stage->Resume());
  EXPECT_FALSE(stage->IsSuspended());
  EXPECT_EQ(1, frames.resumes());
  // The same record is offered again after Resume and now sets the clock to 900 and reaches the
  // render.
  stage->OnDataReady(0, f);
  EXPECT_EQ(900, boards.vs.m_MediaClock->GetCurrentTime());
  EXPECT_EQ(1u, frames.Calls().size());
  f->Release();
}

TEST_F(VideoRender, DecoderPicturesCarryTheirTimeInTheDescription) {
  NativeFrameRender pictures;  // takes ImageData records
  ASSERT_TRUE(stage->Init(&pictures));
  // The stage is switched to ImageData input before the picture arrives, matching the render that
  // takes ImageData records.
  stage->SetInputRecord(VSVideoRender::kInputImageData);
  std::string bytes(16, 'p');
  ImageData picture;
  picture.data = reinterpret_cast<unsigned char*>(&bytes[0]);
  picture.size = 16;
  picture.kind = VS_IMAGE_KIND_PICTURE;
  // A negative time is kept as it is by both the clock and the render, which the -42 checks show.
  picture.timestamp = -42;
  stage->OnDataReady(0, &picture);
  EXPECT_EQ(-42, boards.vs.m_MediaClock->GetCurrentTime());
  ASSERT_EQ(1u, pictures.Calls().size());
  EXPECT_EQ(-42, pictures.Calls()[0].timestamp);
}

TEST_F(VideoRender, RenderingImageIsCopiedAndTheCallersRecordPassedOn) {
  ASSERT_TRUE(stage->Init(&frames));
  ImageData description;
  description.width = 1920;
  description.height = 1080;
  description.kind = VS_IMAGE_KIND_PICTURE;
  description.pixelFormat = 4;
  description.timestamp = 77;
  stage->SetRenderingImage(&description);
  // The stage keeps its own copy: the later 640 is not seen, and its record still reports 1920.
  description.width = 640;  // a later change of the caller's record
  EXPECT_EQ(1920.0f, stage->RenderingImage().width);
  EXPECT_EQ(1080.0f, stage->RenderingImage().height);
  EXPECT_EQ(4u, stage->RenderingImage().pixelFormat);
  EXPECT_EQ(77, stage->RenderingImage().timestamp);
  ImageData seen;
  // The description is passed on to the frame render as well.
  ASSERT_TRUE(frames.RenderingImage(&seen));
  EXPECT_EQ(1920.0f, seen.width);
  EXPECT_EQ(nullptr, stage->GetRenderingService());
}

TEST_F(VideoRender, DestroyTakesItsClockOffTheBoard) {
  ASSERT_TRUE(stage->Init(&frames));
  ASSERT_NE(nullptr, boards.vs.m_MediaClock);
  stage->Destroy(true);
  // Nulling the pointer stops the fixture's destructor from destroying the stage a second time.
  stage = nullptr;
  EXPECT_EQ(nullptr, boards.vs.m_MediaClock);
}

// A receiver in front waits after each frame until the stage asks for the next: every frame of
// the channel must come through, not only the first.
TEST(VideoRenderBehindReceiver, EveryFrameOfTheChannelIsRendered) {
  rxtest::MainThread main;
  rxtest::Boards boards;
  std::string script;
  const int kFrames = 5;
  // Each payload is three bytes followed by a letter from 'A' to 'E', with time stamps 0, 40, 80,
  // 120 and 160.
  for (int i = 0; i < kFrames; ++i)
    script += LE32(4) +                                                     // payload length
              LE32(static_cast<uint32_t>(i * 40)) +                         // time stamp
              std::string("\x00\x00\x01", 3) + static_cast<char>('A' + i);  // payload
  rxtest::ScriptStream stream({script});
  NativeFrameRender frames;
  frames.SetRecordType(NativeFrameRender::kVideoData);
  VSVideoReceiverGeneric* receiver = new VSVideoReceiverGeneric();
  ASSERT_TRUE(receiver->Init(0, &stream));
  VSVideoRender* stage = new VSVideoRender();
  ASSERT_TRUE(stage->Init(&frames));
  // The receiver delivers straight to the stage, and the stage's request for the next frame goes
  // straight back to the receiver.
  receiver->SignalDataReady.connect(stage, &VSVideoRender::OnDataReady);
  stage->SignalDataRequest.connect(receiver, &VSVideoReceiverGeneric::OnDataRequest);
  rxtest::Sink status;
  receiver->SignalComponentStatus.connect(&status, &rxtest::Sink::OnStatus);
  stage->Start();
  receiver->Start();
  // The script's end fails the channel, which ends the receiver.
  EXPECT_TRUE(main.PumpUntilEnded(&status));
  receiver->Destroy(true);
  // The count is checked after the receiver is destroyed, when no further frame can arrive: all
  // five must have been rendered.
  EXPECT_EQ(static_cast<size_t>(kFrames), frames.Calls().size());
  stage->Destroy(true);
}

}  // namespace vs_video_render_test
