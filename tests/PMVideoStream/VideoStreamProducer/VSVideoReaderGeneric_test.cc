// The generic video reader over the raw-picture frame reader: the output size it settles on,
// pacing, the mirror area, the frame reader's events (posted so that none passes for one of the
// reader's own messages), the row-pitch mark, adopting a new size while running, suspension,
// hold-on and the ways the loop ends.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamProducer/GenericVideoReaderFactory.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderGeneric.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderVideoPacket.h"
#include "common/NotificationManager.h"
#include "tests/support/media/RawPictureFrameReader.h"
#include "tests/support/time/WaitUntil.h"
#include "tests/support/videostream/GateTestSupport.h"
#include "tests/support/videostream/ProducerTestSupport.h"

namespace vs_video_reader_generic_test {

// Bound on every wait in this file: 30 s, so a hung reader fails a test instead of blocking it.
const int kWaitMs = 30000;
// How long a test watches for something that must not happen.
const int kQuietMs = 150;

typedef std::chrono::steady_clock Clock;

// Stands downstream: takes each picture, asks for the next one at once (unless told to stop
// asking), and answers the reader's requests.
struct Sink : public sigslot::has_slots<> {
  // Guards every field below except endedFlag and changed: the callbacks write them while the
  // test's thread reads them through Frames(), WaitFrames() and explicit locks.
  std::mutex mu;
  std::vector<int> types;
  // Keeps pointers, not copies, so the hold-on test can tell by pointer identity that the same
  // held picture went out twice.
  std::vector<const unsigned char*> frames;
  int requests = 0;
  // Counts requests signalled with no result slot; the hold-on test waits for three more of these
  // after holding.
  int nullRequests = 0;
  // Only non-null requests use this up. With refuse = 1, the first such request gets -1 written
  // into it and refuse drops to 0; later requests are left as they are.
  int refuse = 0;  // requests still to refuse
  std::vector<VSScaleInfo> reconfigs;
  // Counts ENDED states only, while endedFlag is set by any status at all. A test waits on the
  // flag and then checks that the status was ENDED.
  int ended = 0;
  bool endedFlag = false;  // the test's thread only
  // When false, OnFrame does not ask for the next picture, so the reader's worker is left waiting
  // on a downstream request.
  bool ask = true;
  // Must be set before the signals are connected, because OnFrame calls into it.
  VSVideoReaderGeneric* reader = nullptr;
  // Set after each recorded picture, so the waits that pause on it wake early rather than sleeping
  // out their pause.
  talk_base::Event changed{false, false};

  void OnRequest(int, void* request) {
    std::lock_guard<std::mutex> lock(mu);
    ++requests;
    if (!request)
      ++nullRequests;
    else if (refuse > 0 && refuse--)
      *static_cast<int*>(request) = -1;
  }
  // The picture is recorded and ask is read under the lock. The lock is released before calling
  // back into the reader, so mu is never held across the reader's code; OnRequest locks the same
  // std::mutex, which is not recursive.
  void OnFrame(int type, void* frame) {
    bool again;
    {
      std::lock_guard<std::mutex> lock(mu);
      types.push_back(type);
      frames.push_back(static_cast<const unsigned char*>(frame));
      again = ask;
    }
    // Asking at once with a null request lets the reader run as fast as its own pacing allows.
    if (again)
      reader->OnDataRequest(0, nullptr);
    changed.Set();
  }
  // The record is copied by value; the row-pitch test reads its flags and rowPitch afterwards.
  void OnReconfig(void* record) {
    std::lock_guard<std::mutex> lock(mu);
    reconfigs.push_back(*static_cast<VSScaleInfo*>(record));
  }
  // Reached only while the test's thread processes its messages, which is why endedFlag is not
  // locked.
  void OnStatus(void*, int state) {
    ended += state == PMCOMPONENT_STATE_ENDED;
    endedFlag = true;
  }
  size_t Frames() {
    std::lock_guard<std::mutex> lock(mu);
    return types.size();
  }
  // True once at least n pictures are recorded; false if kWaitMs passes first.
  bool WaitFrames(size_t n) {
    return pmtest::WaitUntil([&] { return Frames() >= n; }, kWaitMs,
                             [this](int pause) { changed.Wait(pause); });
  }
};

// Waits, bounded, until |pred| holds; |event| wakes it early.
template <typename Pred>
bool WaitUntil(talk_base::Event* event, Pred pred) {
  // Pass the event whose owner makes the progress that the predicate watches: sink_.changed for
  // pictures and reader state, frames_->captured for captures.
  return pmtest::WaitUntil(pred, kWaitMs, [event](int pause) { event->Wait(pause); });
}

// The value goes under "VALUE", the same shape that GenericVRConfig::OnNotified is given directly
// in the size test.
void Notify(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

bool SameRect(PMSRect a, PMSRect b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

class GenericVideoReaderTest : public testing::Test {
 protected:
  // Wrapping the current thread gives main_ a message queue that the tests can process. The reader
  // comes from the registry by name and is cast in two steps, first to the VSVideoReader interface
  // and then down.
  void SetUp() override {
    main_ = talk_base::ThreadManager::WrapCurrentThread();
    reader_ = static_cast<VSVideoReaderGeneric*>(static_cast<VSVideoReader*>(
        FacilityManager::GetFacilityManager()->CreateFacility("VS_Video_Reader_Generic")));
    ASSERT_NE(nullptr, reader_);
    // Set before the signals are connected, since OnFrame dereferences it.
    sink_.reader = reader_;
    reader_->SignalDataRequest.connect(&sink_, &Sink::OnRequest);
    reader_->SignalDataReady.connect(&sink_, &Sink::OnFrame);
    reader_->SignalVideoReconfig.connect(&sink_, &Sink::OnReconfig);
    reader_->SignalComponentStatus.connect(&sink_, &Sink::OnStatus);
  }
  // reader_ stays null if SetUp's assertion failed; otherwise PreStop comes before Destroy.
  void TearDown() override {
    if (reader_) {
      reader_->PreStop();
      reader_->Destroy(true);
    }
    talk_base::ThreadManager::UnwrapCurrentThread();
  }
  // Board of |width| x |height| at 60 frames/s; a raw source of the same size.
  void Make(uint32_t width, uint32_t height) {
    boards_.reset(new gatetest::Boards(width, height));
    boards_->feature.VideoFPS = 60;
    frames_.reset(new RawPictureFrameReader(static_cast<int>(width), static_cast<int>(height)));
  }
  // An ASSERT inside this helper returns only from the helper, so the calling test goes on even
  // when Init fails.
  void Start() {
    ASSERT_TRUE(reader_->Init(frames_.get()));
    reader_->Start();
  }
  // Captures stay where they are for a while.
  bool NoCaptures() {
    const int before = frames_->Captured();
    frames_->captured.Wait(kQuietMs);
    return frames_->Captured() == before;
  }

  talk_base::Thread* main_ = nullptr;
  std::unique_ptr<gatetest::Boards> boards_;
  std::unique_ptr<RawPictureFrameReader> frames_;
  VSVideoReaderGeneric* reader_ = nullptr;
  Sink sink_;
};

// Numeric id 15 yields the encoded-packet reader, not the generic one. The config defaults checked
// here are HiDPI scale-down off and a 1920x1080 limit.
TEST(GenericVideoReaderFactoryTest, NamedOnlyAfterTheEncodedPacketReader) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  EXPECT_EQ(&GenericVideoReaderFactory::g_Factory,
            registry->GetFacilityFactory("VS_Video_Reader_Generic"));
  EXPECT_EQ(nullptr, GenericVideoReaderFactory::g_Factory.CreateFacility("VS_Other"));
  VSVideoReader* first = static_cast<VSVideoReader*>(registry->CreateFacility(15));
  ASSERT_NE(nullptr, first);
  EXPECT_NE(nullptr, dynamic_cast<VSVideoReaderVideoPacket*>(first));
  first->Destroy(true);
  EXPECT_TRUE(GenericVRConfig::g_Config.GetConfigurations().count("PM_Desktop_Auto_Adjust"));
  EXPECT_FALSE(GenericVRConfig::g_Config.GetScaleDownHiDPI());
  EXPECT_EQ(1920, GenericVRConfig::g_Config.GetScaleDownWidth());
  EXPECT_EQ(1080, GenericVRConfig::g_Config.GetScaleDownHeight());
}

struct SizeCase {
  const char* name;
  uint32_t boardWidth, boardHeight;
  bool scaleDown;
  // Worked case: 2560x1600 into 1920x1080 scales by 1080/1600, giving a fit width of 1728 and a
  // border of (1920 - 1728) / 2 = 96.
  uint32_t sheetWidth, sheetHeight;  // 0: no properties
  uint32_t width, height;            // output
  uint32_t fitWidth, fitHeight, borderX, borderY;
};

// Halving 3840x2160 to 1920x1080 happens only with scale-down on. 2560x1080 stays as it is.
// Four-by-five: 1280 * 1080 / 1024 = 1350 wide, with a border of (1920 - 1350) / 2 = 285.
TEST(GenericVideoReaderSizeTest, OutputSizeAndLetterbox) {
  const SizeCase cases[] = {
      {"HiDPIScaledDown", 3840, 2160, true, 0, 0, 1920, 1080, 1920, 1080, 0, 0},
      {"FullHDUnchanged", 1920, 1080, true, 0, 0, 1920, 1080, 1920, 1080, 0, 0},
      {"OnlyWiderUnchanged", 2560, 1080, true, 0, 0, 2560, 1080, 2560, 1080, 0, 0},
      {"ScaleDownOff", 3840, 2160, false, 0, 0, 3840, 2160, 3840, 2160, 0, 0},
      {"PropertiesWin", 2560, 1600, true, 1920, 1080, 1920, 1080, 1728, 1080, 96, 0},
      {"FourByFiveInWide", 1280, 1024, false, 1920, 1080, 1920, 1080, 1350, 1080, 285, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Not a fixture, so each case wraps and unwraps the thread itself.
    talk_base::ThreadManager::WrapCurrentThread();
    {
      PMDictionary on;
      on["VALUE"] = PMObj(c.scaleDown);
      // Scale-down is set before the reader exists and switched back off at the end of each case,
      // so the next case and other tests start from the default.
      GenericVRConfig::g_Config.OnNotified("PM_VS_Scale_Down_HiDPI", &on);
      gatetest::Boards boards(c.boardWidth, c.boardHeight);
      if (c.sheetWidth) {
        boards.sheet()->SetProperty("PM_VS_CONFIG_VideoWidth", PMObj(c.sheetWidth));
        boards.sheet()->SetProperty("PM_VS_CONFIG_VideoHeight", PMObj(c.sheetHeight));
      }
      RawPictureFrameReader frames(static_cast<int>(c.boardWidth), static_cast<int>(c.boardHeight));
      VSVideoReaderGeneric* reader = static_cast<VSVideoReaderGeneric*>(static_cast<VSVideoReader*>(
          GenericVideoReaderFactory::g_Factory.CreateFacility("VS_Video_Reader_Generic")));
      ASSERT_TRUE(reader->Init(&frames));
      reader->Start();
      // The first capture shows that the reader has set up its buffers, so the size queried after
      // it is the settled one.
      ASSERT_TRUE(WaitUntil(&frames.captured, [&] { return frames.Captured() > 0; }));
      EXPECT_EQ(c.width, reader->OutputWidth());
      EXPECT_EQ(c.height, reader->OutputHeight());
      uint32_t fw, fh, bx, by;
      reader->GetLetterbox(&fw, &fh, &bx, &by);
      EXPECT_EQ(c.fitWidth, fw);
      EXPECT_EQ(c.fitHeight, fh);
      EXPECT_EQ(c.borderX, bx);
      EXPECT_EQ(c.borderY, by);
      const PMSRect output = frames.LastOutput();
      EXPECT_EQ(static_cast<float>(c.width), output.width);
      EXPECT_EQ(static_cast<float>(c.height), output.height);
      // The frame reader's first call must be its buffer set-up at the output size.
      EXPECT_EQ("SetupBuffers " + std::to_string(c.width) + "x" + std::to_string(c.height),
                frames.Calls().at(0));
      reader->PreStop();
      reader->Destroy(true);
      PMDictionary off;
      off["VALUE"] = PMObj(false);
      GenericVRConfig::g_Config.OnNotified("PM_VS_Scale_Down_HiDPI", &off);
    }
    talk_base::ThreadManager::UnwrapCurrentThread();
  }
}

// The property set before Start does not override the board's 20; the later change to 30 is picked
// up while running. Period: 1000 / 20 = 50 ms.
TEST_F(GenericVideoReaderTest, FrameRateFromTheBoardThenFromTheProperty) {
  Make(640, 360);
  boards_->feature.VideoFPS = 20;
  boards_->sheet()->SetProperty("PM_Feature_Video_FPS", PMObj(999));
  Start();
  ASSERT_TRUE(sink_.WaitFrames(2));
  EXPECT_EQ(20, reader_->FPS());
  EXPECT_FLOAT_EQ(50.0f, reader_->FramePeriod());
  boards_->sheet()->SetProperty("PM_Feature_Video_FPS", PMObj(30));
  ASSERT_TRUE(WaitUntil(&sink_.changed, [&] { return reader_->FPS() == 30; }));
  EXPECT_FLOAT_EQ(1000.0f / 30.0f, reader_->FramePeriod());
  // Paced: 30 frames take about a second, never much less.
  const size_t before = sink_.Frames();
  const auto start = Clock::now();
  ASSERT_TRUE(sink_.WaitFrames(before + 30));
  // Thirty frames span 29 periods of about 33 ms; 50 ms of slack gives a floor of 907 ms.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(29 * 33 - 50));
}

TEST_F(GenericVideoReaderTest, NoPropertyTakesTheBoardsRate) {
  Make(640, 360);
  boards_->feature.VideoFPS = 25;
  Start();
  ASSERT_TRUE(sink_.WaitFrames(1));
  EXPECT_EQ(25, reader_->FPS());
  // 1000 / 25 = 40 ms a frame.
  EXPECT_FLOAT_EQ(40.0f, reader_->FramePeriod());
}

TEST_F(GenericVideoReaderTest, MirrorAreaValuesWaitForTheChangeNotice) {
  Make(640, 360);
  Start();
  ASSERT_TRUE(sink_.WaitFrames(1));
  const PMSRect full{0, 0, 640, 360};
  EXPECT_TRUE(SameRect(full, reader_->SourceRect()));
  Notify("PM_Desktop_MirrorArea_Left", PMObj(64));
  Notify("PM_Desktop_MirrorArea_Top", PMObj(36));
  Notify("PM_Desktop_MirrorArea_Width", PMObj(320));
  Notify("PM_Desktop_MirrorArea_Height", PMObj(180));
  // Event 100 is used as a marker: once the reader reports the source paused, the notices posted
  // before it have been taken.
  frames_->Emit(100);
  ASSERT_TRUE(WaitUntil(&sink_.changed, [&] { return reader_->SourcePaused(); }));
  EXPECT_TRUE(SameRect(full, reader_->SourceRect())) << "values alone change nothing";
  frames_->Emit(101);
  // The area reaches the frame reader as a capture region even though the mirror area is still
  // off.
  Notify("PM_Desktop_MirrorArea_Change", PMObj(true));
  const PMSRect area{64, 36, 320, 180};
  ASSERT_TRUE(WaitUntil(&frames_->captured, [&] { return SameRect(area, frames_->LastRegion()); }))
      << "applied whether or not the mirror area is on";
  Notify("PM_Desktop_MirrorArea", PMObj(true));
  ASSERT_TRUE(WaitUntil(&sink_.changed, [&] { return reader_->MirrorAreaEnabled(); }));
  EXPECT_TRUE(SameRect(full, reader_->SourceRect())) << "switching on resets to the full frame";
  Notify("PM_Desktop_MirrorArea_Change", PMObj(false));
  ASSERT_TRUE(WaitUntil(&sink_.changed, [&] { return SameRect(area, reader_->SourceRect()); }));
  // The same value again is no switch. A source event behind it marks when it has been handled.
  Notify("PM_Desktop_MirrorArea", PMObj(true));
  frames_->Emit(100);
  ASSERT_TRUE(WaitUntil(&sink_.changed, [&] { return reader_->SourcePaused(); }));
  EXPECT_TRUE(SameRect(area, reader_->SourceRect()));
  frames_->Emit(101);
  // Waiting for two more captures ensures that at least one was taken after the resume, with the
  // area applied.
  const int before = frames_->Captured();
  ASSERT_TRUE(WaitUntil(&frames_->captured, [&] { return frames_->Captured() > before + 1; }));
  EXPECT_TRUE(SameRect(area, frames_->LastRegion()));
}

TEST_F(GenericVideoReaderTest, Event100StopsReadingUntilAnEndEvent) {
  Make(320, 240);
  Start();
  ASSERT_TRUE(sink_.WaitFrames(1));
  // Each of these events ends the pause started by 100; 102 is checked not to.
  for (int end : {101, 103, 104, 110}) {
    SCOPED_TRACE(end);
    frames_->Emit(100);
    ASSERT_TRUE(WaitUntil(&sink_.changed, [&] { return reader_->SourcePaused(); }));
    // One picture may already have been captured before the worker took the event.
    frames_->captured.Wait(kQuietMs);
    EXPECT_TRUE(NoCaptures());
    frames_->Emit(102);
    EXPECT_TRUE(NoCaptures()) << "102 ends nothing";
    frames_->Emit(end);
    const int before = frames_->Captured();
    ASSERT_TRUE(WaitUntil(&frames_->captured, [&] { return frames_->Captured() > before; }));
  }
  // Event 0 on the frame reader's thread pauses at once; an end event resumes.
  frames_->Emit(0);
  EXPECT_TRUE(reader_->SourcePaused());
  frames_->Emit(101);
  ASSERT_TRUE(WaitUntil(&sink_.changed, [&] { return !reader_->SourcePaused(); }));
}

TEST_F(GenericVideoReaderTest, SourceEventsNeverPassForTheReadersOwnMessages) {
  Make(320, 240);
  boards_->feature.VideoFPS = 60;
  Start();
  ASSERT_TRUE(sink_.WaitFrames(1));
  Notify("PM_Desktop_MirrorArea_Left", PMObj(8));
  Notify("PM_Desktop_MirrorArea_Width", PMObj(16));
  Notify("PM_Desktop_MirrorArea_Height", PMObj(16));
  // As message ids these would apply the area, switch it, set the frame rate and suspend.
  for (int event : {105, 106, 108, 109, 200, 202})
    frames_->Emit(event);
  // A marker behind them: once it has been handled, so have they.
  frames_->Emit(100);
  ASSERT_TRUE(WaitUntil(&sink_.changed, [&] { return reader_->SourcePaused(); }));
  // None of the events touched the area, the mirror switch, the rate or the suspension.
  EXPECT_TRUE(SameRect(PMSRect{0, 0, 320, 240}, reader_->SourceRect()));
  EXPECT_FALSE(reader_->MirrorAreaEnabled());
  EXPECT_EQ(60, reader_->FPS());
  EXPECT_FALSE(reader_->IsSuspended());
  frames_->Emit(101);
  const size_t before = sink_.Frames();
  ASSERT_TRUE(sink_.WaitFrames(before + 2)) << "no hold-on either";
}

TEST_F(GenericVideoReaderTest, RowPitchMarksExactlyTheNextPicture) {
  Make(320, 240);
  Start();
  ASSERT_TRUE(sink_.WaitFrames(2));
  uint32_t pitch = 1280;
  // The reconfig is checked without waiting, so it is signalled within the Emit call.
  frames_->Emit(107, &pitch);
  {
    std::lock_guard<std::mutex> lock(sink_.mu);
    ASSERT_EQ(1u, sink_.reconfigs.size());
    EXPECT_EQ(static_cast<uint32_t>(VS_SCALE_ROW_PITCH), sink_.reconfigs[0].flags);
    EXPECT_EQ(1280u, sink_.reconfigs[0].rowPitch);
  }
  const size_t before = sink_.Frames();
  ASSERT_TRUE(sink_.WaitFrames(before + 4));
  std::lock_guard<std::mutex> lock(sink_.mu);
  int marked = 0;
  size_t first = 0;
  // Exactly one picture carries the reconfigured type, and it is no earlier than one before the
  // event, allowing one picture in flight.
  for (size_t i = 0; i < sink_.types.size(); ++i) {
    if (sink_.types[i] == VS_MEDIA_RECONFIGURED) {
      ++marked;
      first = i;
    }
  }
  EXPECT_EQ(1, marked);
  EXPECT_GE(first, before - 1) << "a picture after the event";
}

TEST_F(GenericVideoReaderTest, AdoptConfigWhileRunning) {
  Make(640, 360);
  Start();
  ASSERT_TRUE(sink_.WaitFrames(2));
  PMDictionary same;
  same["PM_VS_CONFIG_VideoWidth"] = PMObj(640u);
  same["PM_VS_CONFIG_VideoHeight"] = PMObj(360u);
  // The same size counts as current and adopting it calls nothing on the frame reader: only the
  // start's SetupBuffers and Start are recorded.
  EXPECT_TRUE(reader_->IsCurrentConfig(same));
  EXPECT_TRUE(reader_->AdoptConfig(same));
  EXPECT_EQ(1u, frames_->Calls().size() - 1) << "only the start's set-up and Start";
  PMDictionary smaller;
  smaller["PM_VS_CONFIG_VideoWidth"] = PMObj(320u);
  smaller["PM_VS_CONFIG_VideoHeight"] = PMObj(180u);
  EXPECT_FALSE(reader_->IsCurrentConfig(smaller));
  EXPECT_TRUE(reader_->CanAdoptConfig(smaller));
  // Without suspending the reader first: the worker keeps capturing meanwhile.
  for (int i = 0; i < 20; ++i) {
    // Even i adopts smaller and odd i adopts same, so the loop ends on same and the next line
    // switches back to smaller.
    PMDictionary& next = i % 2 ? same : smaller;
    ASSERT_TRUE(reader_->AdoptConfig(next));
  }
  EXPECT_TRUE(reader_->AdoptConfig(smaller));
  EXPECT_EQ(320u, reader_->OutputWidth());
  ASSERT_TRUE(WaitUntil(&frames_->captured, [&] { return frames_->LastOutput().width == 320; }));
  const std::vector<std::string> calls = frames_->Calls();
  // The last adoption sets up 320x180 buffers and then reconfigures the source with 101.
  EXPECT_EQ("SetupBuffers 320x180", calls[calls.size() - 2]);
  EXPECT_EQ("Reconfigure 101", calls.back());
  const size_t before = sink_.Frames();
  ASSERT_TRUE(sink_.WaitFrames(before + 2));
}

TEST_F(GenericVideoReaderTest, AdoptConfigSetUpFailureReportsTheEnd) {
  producertest::LogLines log;
  Make(320, 240);
  Start();
  ASSERT_TRUE(sink_.WaitFrames(1));
  frames_->refuseSetup = true;
  PMDictionary other;
  other["PM_VS_CONFIG_VideoWidth"] = PMObj(160u);
  other["PM_VS_CONFIG_VideoHeight"] = PMObj(120u);
  EXPECT_FALSE(reader_->AdoptConfig(other));
  // Checked without waiting: the end is reported within AdoptConfig.
  EXPECT_EQ(1, sink_.ended);
  EXPECT_TRUE(log.Has("AdoptConfig - VS Frame buffer setup fail"));
}

TEST_F(GenericVideoReaderTest, StartSetUpFailureReportsTheEndAndReadsNothing) {
  producertest::LogLines log;
  Make(320, 240);
  frames_->refuseSetup = true;
  Start();
  ASSERT_TRUE(WaitUntil(&sink_.changed, [&] { return log.Has("VS Frame buffer setup fail"); }));
  // A failed set-up at start captures nothing, and PreStop still leaves the reader stopped.
  EXPECT_EQ(0, frames_->Captured());
  reader_->PreStop();
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, reader_->State());
}

TEST_F(GenericVideoReaderTest, SuspendAndResume) {
  Make(320, 240);
  // Suspend is refused before Start.
  EXPECT_FALSE(reader_->Suspend()) << "not running";
  Start();
  ASSERT_TRUE(sink_.WaitFrames(1));
  EXPECT_TRUE(reader_->Suspend());
  EXPECT_TRUE(reader_->IsSuspended());
  const size_t frozen = sink_.Frames();
  frames_->captured.Wait(kQuietMs);
  // One picture may already be in flight when the suspension lands.
  EXPECT_LE(sink_.Frames(), frozen + 1);
  EXPECT_TRUE(reader_->Resume());
  EXPECT_FALSE(reader_->IsSuspended());
  ASSERT_TRUE(sink_.WaitFrames(sink_.Frames() + 2));
  // A source being reconfigured does not keep a suspension waiting.
  frames_->Emit(0);
  EXPECT_TRUE(reader_->Suspend());
  EXPECT_TRUE(reader_->Resume());
}

TEST_F(GenericVideoReaderTest, HoldOnReemitsTheHeldPictureWithoutCapturing) {
  producertest::LogLines log;
  Make(320, 240);
  Start();
  ASSERT_TRUE(sink_.WaitFrames(1));
  reader_->HoldOn();
  ASSERT_TRUE(WaitUntil(&sink_.changed, [&] { return log.Has("Video reader HoldOn!!!"); }));
  const int captured = frames_->Captured();
  int nullRequests;
  {
    std::lock_guard<std::mutex> lock(sink_.mu);
    nullRequests = sink_.nullRequests;
  }
  const auto start = Clock::now();
  ASSERT_TRUE(WaitUntil(&sink_.changed, [&] {
    std::lock_guard<std::mutex> lock(sink_.mu);
    return sink_.nullRequests >= nullRequests + 3;
  }));
  // About every 61 ms: three take well over 120 ms and far less than the wait bound.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(120));
  EXPECT_LE(frames_->Captured(), captured + 1);
  {
    std::lock_guard<std::mutex> lock(sink_.mu);
    const unsigned char* held = sink_.frames.back();
    EXPECT_EQ(held, sink_.frames[sink_.frames.size() - 2]) << "the same held copy";
  }
  reader_->ResumeHoldOn();
  // Only after ResumeHoldOn do captures move on by more than two.
  ASSERT_TRUE(WaitUntil(&frames_->captured, [&] { return frames_->Captured() > captured + 2; }));
}

TEST_F(GenericVideoReaderTest, RefusedRequestEndsTheLoop) {
  Make(320, 240);
  // The first request is refused, so the loop ends with ENDED before any picture goes out and the
  // reader is left stopped.
  sink_.refuse = 1;
  Start();
  // OnStatus sets endedFlag only while this thread's queue is processed.
  ASSERT_TRUE(main_->ProcessMessagesUntil(sink_.endedFlag, kWaitMs));
  EXPECT_EQ(1, sink_.ended);
  EXPECT_EQ(0u, sink_.Frames());
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, reader_->State());
}

TEST_F(GenericVideoReaderTest, PreStopDoesNotWaitForADownstreamRequest) {
  Make(320, 240);
  sink_.ask = false;
  Start();
  ASSERT_TRUE(sink_.WaitFrames(1));
  // The worker now waits for a request that never comes.
  ASSERT_TRUE(WaitUntil(&frames_->captured, [&] { return frames_->Captured() >= 2; }));
  const auto start = Clock::now();
  reader_->PreStop();
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, reader_->State());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(1u, sink_.Frames());
}

}  // namespace vs_video_reader_generic_test
