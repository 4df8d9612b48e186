// The encoded-packet video reader: the key flag taken from the access unit, the request before
// each frame, the size it asks its frame reader for, its control messages and the frame reader's
// events, and a hold that eats no pace word.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamProducer/VSReaderFactories.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderVideoPacket.h"
#include "tests/support/media/OneStage.h"
#include "tests/support/time/WaitUntil.h"
#include "tests/support/videostream/GateTestSupport.h"
#include "tests/support/videostream/ProducerTestSupport.h"
#include "tests/support/videostream/ScriptedFrameReader.h"

namespace vs_video_reader_video_packet_test {

const int kWaitMs = 30000;
// How long a test watches for something that must not happen.
const int kQuietMs = 150;

const std::string kIdr("\x00\x00\x00\x01\x67\x42\x00\x00\x00\x01\x68\xce\x00\x00\x01\x65\x88", 17);
const std::string kNonIdr("\x00\x00\x00\x01\x09\xf0\x00\x00\x00\x01\x41\x9a\x02", 13);

struct KeyCase {
  const char* name;
  std::string bytes;
  bool key;
};

TEST(VSAccessUnitIsKeyFrameTest, TheFirstSliceDecides) {
  const KeyCase cases[] = {
      {"SpsPpsIdr", kIdr, true},
      {"AudAndNonIdrSlice", kNonIdr, false},
      {"ThreeByteStartCodeIdr", std::string("\x00\x00\x01\x65\x00", 5), true},
      {"NonIdrBeforeAnIdrLater", std::string("\x00\x00\x01\x41\x00\x00\x00\x01\x65", 9), false},
      {"SeiOnly", std::string("\x00\x00\x01\x06\x05", 5), false},
      {"NoStartCode", std::string("\x65\x65\x65\x65", 4), false},
      {"StartCodeAtTheEnd", std::string("\x00\x00\x01", 3), false},
      {"Empty", std::string(), false},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(c.key, VSAccessUnitIsKeyFrame(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                            static_cast<uint32_t>(c.bytes.size())))
        << c.name;
  }
  EXPECT_FALSE(VSAccessUnitIsKeyFrame(nullptr, 5));
}

// Stands where the producer does: answers requests and takes frames, on the reader's worker.
struct Sink : public sigslot::has_slots<> {
  std::mutex mu;
  std::vector<std::string> events;  // "req" and "frame:<key>:<time>:<bytes>"
  int refuse = 0;                   // requests still to refuse
  int ended = 0;
  bool endedFlag = false;  // the creator's thread only
  talk_base::Event changed{false, false};

  void OnRequest(int, void* request) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back("req");
    if (refuse > 0) {
      --refuse;
      *static_cast<int*>(request) = -1;
    }
    changed.Set();
  }
  void OnFrame(int, void* record) {
    const VideoPackage* p = static_cast<const VideoPackage*>(record);
    std::lock_guard<std::mutex> lock(mu);
    events.push_back("frame:" + std::to_string(p->keyFrame) + ":" + std::to_string(p->timestamp) +
                     ":" + std::string(reinterpret_cast<const char*>(p->data), p->length));
    changed.Set();
  }
  void OnStatus(void*, int state) {
    if (state == PMCOMPONENT_STATE_ENDED) {
      ++ended;
      endedFlag = true;
    }
  }
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu);
    size_t n = 0;
    for (const std::string& e : events)
      n += e.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  bool WaitCount(const std::string& prefix, size_t n, int ms = kWaitMs) {
    return pmtest::WaitUntil([&] { return Count(prefix) >= n; }, ms,
                             [this](int pause) { changed.Wait(pause); });
  }
};

class VideoPacketReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    main_ = talk_base::ThreadManager::WrapCurrentThread();
    reader_ = new VSVideoReaderVideoPacket();
    reader_->SignalDataRequest.connect(&sink_, &Sink::OnRequest);
    reader_->SignalDataReady.connect(&sink_, &Sink::OnFrame);
    reader_->SignalComponentStatus.connect(&sink_, &Sink::OnStatus);
  }
  void TearDown() override {
    if (reader_) {
      reader_->PreStop();
      reader_->Destroy(true);
    }
    talk_base::ThreadManager::UnwrapCurrentThread();
  }
  void Start() {
    ASSERT_TRUE(reader_->Init(&frames_));
    reader_->Start();
  }
  // Dispatches the test thread's messages (the reader's end notice) until |flag| or the bound.
  bool Pump(bool& flag) { return main_->ProcessMessagesUntil(flag, kWaitMs); }

  gatetest::Boards boards_{1280, 720};
  vstest::ScriptedFrameReader frames_;
  Sink sink_;
  talk_base::Thread* main_ = nullptr;
  VSVideoReaderVideoPacket* reader_ = nullptr;
};

TEST_F(VideoPacketReaderTest, AsksBeforeEachFrameAndMarksKeyFrames) {
  Start();
  frames_.Queue(kIdr, 1001);
  frames_.Queue(kNonIdr, 1034);
  frames_.Queue(kIdr, 1067);
  ASSERT_TRUE(sink_.WaitCount("frame", 3));
  std::lock_guard<std::mutex> lock(sink_.mu);
  const std::vector<std::string> expected = {"req", "frame:1:1001:" + kIdr,
                                             "req", "frame:0:1034:" + kNonIdr,
                                             "req", "frame:1:1067:" + kIdr};
  EXPECT_EQ(expected, sink_.events);
}

TEST_F(VideoPacketReaderTest, ARefusedRequestEndsTheLoopBeforeTheFrame) {
  sink_.refuse = 1;
  Start();
  frames_.Queue(kIdr, 1);
  ASSERT_TRUE(Pump(sink_.endedFlag)) << "the end is reported";
  EXPECT_EQ(1u, sink_.Count("req"));
  EXPECT_EQ(0u, sink_.Count("frame"));
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, reader_->State());
  EXPECT_FALSE(reader_->Resume()) << "not running";
}

TEST_F(VideoPacketReaderTest, ControlIsRefusedUntilRunning) {
  EXPECT_FALSE(reader_->Resume());
  EXPECT_FALSE(reader_->Suspend());
  frames_.refuseSetup = true;
  producertest::LogLines log;
  Start();
  EXPECT_TRUE(log.Has("VS Frame buffer setup fail"));
  EXPECT_EQ(1, sink_.ended) << "reported at once";
  EXPECT_FALSE(reader_->Resume());
}

TEST_F(VideoPacketReaderTest, SuspendHoldAndTheirEnds) {
  Start();
  frames_.Queue(kIdr, 1);
  ASSERT_TRUE(sink_.WaitCount("frame", 1));
  ASSERT_TRUE(reader_->Suspend());
  EXPECT_TRUE(reader_->IsSuspended());
  frames_.Queue(kNonIdr, 2);
  EXPECT_FALSE(sink_.WaitCount("req", 2, kQuietMs)) << "nothing while suspended";
  ASSERT_TRUE(reader_->Resume());
  ASSERT_TRUE(sink_.WaitCount("frame", 2));
  EXPECT_FALSE(reader_->IsSuspended());

  // The hold starts after the next frame; while held nothing is asked, so that the receiver's
  // word for the last frame releases the first frame after the hold.
  reader_->HoldOn();
  frames_.Queue(kIdr, 3);
  ASSERT_TRUE(sink_.WaitCount("frame", 3));
  frames_.Queue(kNonIdr, 4);
  EXPECT_FALSE(sink_.WaitCount("req", 4, kQuietMs)) << "a held reader asks for nothing";
  EXPECT_EQ(3u, sink_.Count("req"));
  reader_->ResumeHoldOn();
  ASSERT_TRUE(sink_.WaitCount("frame", 4));
  EXPECT_EQ(4u, sink_.Count("req")) << "one request per frame";
}

TEST_F(VideoPacketReaderTest, FrameReaderEvents) {
  producertest::LogLines log;
  Start();
  frames_.SignalFrameReaderReconfig(107, nullptr);
  frames_.Queue(kIdr, 1);
  ASSERT_TRUE(sink_.WaitCount("frame", 1)) << "107 is ignored";
  frames_.SignalFrameReaderReconfig(100, nullptr);
  frames_.SignalFrameReaderReconfig(101, nullptr);
  frames_.Queue(kNonIdr, 2);
  EXPECT_FALSE(sink_.WaitCount("req", 2, kQuietMs)) << "waits for the application's rebuild";
  EXPECT_TRUE(log.Has("Start Configurating display"));
  EXPECT_TRUE(log.Has("End Configurating display"));
  // The worker acknowledges nothing while the source is reconfigured: Suspend gives up.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(reader_->Suspend());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(reader_->IsSuspended());
}

// The event reaches the reader before its worker's first look: a worker already past that look
// (between its check and its capture call, for as long as a busy machine keeps it there) would
// take a frame queued after the event, which the frame reader that signalled it makes no more.
TEST_F(VideoPacketReaderTest, EventZeroHoldsTheFramesBack) {
  ASSERT_TRUE(reader_->Init(&frames_));
  frames_.SignalFrameReaderReconfig(0, nullptr);
  reader_->Start();
  frames_.Queue(kIdr, 1);
  EXPECT_FALSE(sink_.WaitCount("req", 1, kQuietMs));
  EXPECT_EQ(0, frames_.Taken());
}

struct SizeCase {
  bool hiDPI;
  uint32_t width, height;
  const char* asked;
};

TEST(VideoPacketReaderSizeTest, HighResolutionCapNeedsBothDimensionsAbove) {
  const SizeCase cases[] = {
      {true, 3840, 2160, "SetupBuffers 1920x1080"},
      {true, 1920, 1200, "SetupBuffers 1920x1200"},
      {true, 2560, 1080, "SetupBuffers 2560x1080"},
      {false, 3840, 2160, "SetupBuffers 3840x2160"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.asked);
    PMDictionary value;
    value["VALUE"] = PMObj(c.hiDPI);
    VideoPacketVRConfig::g_Config.OnNotified("PM_VS_Scale_Down_HiDPI", &value);
    gatetest::Boards boards(c.width, c.height);
    vstest::ScriptedFrameReader frames;
    VSVideoReaderVideoPacket* reader = new VSVideoReaderVideoPacket();
    ASSERT_TRUE(reader->Init(&frames));
    reader->Start();
    ASSERT_FALSE(frames.Calls().empty());
    EXPECT_EQ(c.asked, frames.Calls()[0]);
    reader->PreStop();
    reader->Destroy(true);
  }
  PMDictionary off;
  off["VALUE"] = PMObj(false);
  VideoPacketVRConfig::g_Config.OnNotified("PM_VS_Scale_Down_HiDPI", &off);
}

// A frame reader that announces its frames wakes the worker with each one, and the reader waits
// for it without pausing on the clock; one that does not is asked again after a pause of one
// millisecond of the process clock.
TEST(VideoPacketReaderWakeTest, AnnouncedFramesWakeTheReaderOthersAreAskedEveryMillisecond) {
  for (bool announce : {true, false}) {
    SCOPED_TRACE(announce);
    pmtest::OneStage harness(pmtest::OneStage::kProducerPackages);
    gatetest::Boards boards{1280, 720};
    vstest::ScriptedFrameReader frames;
    frames.announce = announce;
    VSVideoReaderVideoPacket* reader = new VSVideoReaderVideoPacket();
    harness.Attach(reader);
    harness.AnswerRequests(0);
    ASSERT_TRUE(reader->Init(&frames));
    reader->Start();
    pmtest::StageOutput out;
    for (uint32_t i = 1; i <= 3; ++i) {
      if (announce) {
        EXPECT_FALSE(harness.clock()->WaitSleepers(1, i == 1 ? kQuietMs : 0));
        frames.Queue(kIdr, i);
      } else {
        ASSERT_TRUE(harness.clock()->WaitSleepers(1));
        frames.Queue(kIdr, i);
        EXPECT_FALSE(harness.Pull(&out, 20)) << "not before the pause ends";
        harness.Step(1);
      }
      ASSERT_TRUE(harness.Pull(&out));
      EXPECT_EQ(kIdr, out.bytes);
      EXPECT_EQ(i, out.timestamp);
    }
    EXPECT_EQ(announce ? 1000u : 1003u, harness.clock()->Now());
    harness.clock()->RunFree();
    reader->PreStop();
    EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, reader->State());
    reader->Destroy(true);
  }
}

TEST(VideoPacketReaderFactoryTest, FirstOfTheVideoReaders) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  EXPECT_EQ(&VideoPacketVideoReaderFactory::g_Factory,
            registry->GetFacilityFactory("VS_Video_Reader_VideoPacket"));
  EXPECT_EQ(nullptr, VideoPacketVideoReaderFactory::g_Factory.CreateFacility("VS_Other"));
  void* made = registry->CreateFacility(15);
  ASSERT_NE(nullptr, made);
  VSVideoReader* reader = static_cast<VSVideoReader*>(made);
  EXPECT_NE(nullptr, dynamic_cast<VSVideoReaderVideoPacket*>(reader));
  reader->Destroy(true);
}

}  // namespace vs_video_reader_video_packet_test
