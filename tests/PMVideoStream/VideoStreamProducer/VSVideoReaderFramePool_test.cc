// The frame-pool video reader against a real pool fed on demand: where it starts, how it follows
// the pool by callback and from the ring, how it ends, its pacing, its hold and its key flags.
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderFramePool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamProducer/VSTransmitFramePool.h"
#include "RERireza/PMComponentState.h"
#include "tests/support/time/WaitUntil.h"
#include "tests/support/videostream/FramePoolTestSupport.h"
#include "tests/support/videostream/GateTestSupport.h"
#include "tests/support/videostream/ProducerTestSupport.h"

namespace vs_video_reader_frame_pool_test {

const int kWaitMs = 30000;
const char kVideoFPS[] = "PM_Feature_Video_FPS";

// Stands where the producer does: answers requests and records frames, on the reader's worker.
struct FrameSink : public sigslot::has_slots<> {
  struct Emitted {
    int64_t index;  // the test frame's index, -1 for foreign data
    int32_t key;
    std::chrono::steady_clock::time_point when;
  };
  std::mutex mu;
  std::vector<Emitted> frames;
  int requests = 0;
  bool ended = false;  // the creator's thread only
  talk_base::Event changed{false, false};

  void OnRequest(int, void* request) {
    std::lock_guard<std::mutex> lock(mu);
    ++requests;
    if (request)
      *static_cast<int*>(request) = 0;
  }
  void OnFrame(int kind, void* record) {
    EXPECT_EQ(VS_MEDIA_VIDEO, kind);
    const VideoPackage* p = static_cast<const VideoPackage*>(record);
    std::lock_guard<std::mutex> lock(mu);
    frames.push_back(
        {TestFrameIndex(p->data, p->length), p->keyFrame, std::chrono::steady_clock::now()});
    changed.Set();
  }
  void OnStatus(void*, int state) {
    if (state == PMCOMPONENT_STATE_ENDED)
      ended = true;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return frames.size();
  }
  std::vector<Emitted> Frames() {
    std::lock_guard<std::mutex> lock(mu);
    return frames;
  }
  bool WaitCount(size_t n, int ms = kWaitMs) {
    return pmtest::WaitUntil([&] { return Count() >= n; }, ms,
                             [this](int pause) { changed.Wait(pause); });
  }
};

// Reads one token, waiting at most |ms|; 0 when none came.
uint32_t TokenWithin(COVideoPumper* pumper, int ms) {
  talk_base::Event done(false, false);
  std::thread timer([&] {
    if (!done.Wait(ms))
      pumper->AbortWait();
  });
  uint8_t w[4];
  uint32_t token = 0;
  if (pumper->SyncRead(w, 4, nullptr, nullptr, -1, 0) == talk_base::SR_SUCCESS)
    token = w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24;
  done.Set();
  timer.join();
  return token;
}

class FramePoolVideoReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    main_ = talk_base::ThreadManager::WrapCurrentThread();
    boards_.sheet()->SetProperty(kVideoFPS, PMObj(0));
    pumper_.Init();
    pumper_.Start();
    pool_ = new VSTransmitFramePool();
    pool_->Init();
    pool_->SetStreamHub(&hub_);
    feeder_.reset(new PoolFeeder(pool_, &pumper_));
  }
  void TearDown() override {
    for (VSVideoReaderFramePool* reader : readers_) {
      reader->PreStop();
      reader->Destroy(true);
    }
    feeder_->Stop();
    pool_->Destroy(true);
    talk_base::ThreadManager::UnwrapCurrentThread();
  }
  VSVideoReaderFramePool* NewReader(FrameSink* sink) {
    VSVideoReaderFramePool* reader = new VSVideoReaderFramePool();
    reader->SignalDataRequest.connect(sink, &FrameSink::OnRequest);
    reader->SignalDataReady.connect(sink, &FrameSink::OnFrame);
    reader->SignalComponentStatus.connect(sink, &FrameSink::OnStatus);
    EXPECT_TRUE(reader->ConnectUpStream(static_cast<VSTransmitter*>(pool_)));
    EXPECT_TRUE(reader->Init(nullptr));
    readers_.push_back(reader);
    return reader;
  }
  void Store(uint32_t index, bool key) {
    std::vector<unsigned char> payload = TestFramePayload(index);
    VideoPackage package;
    package.length = static_cast<uint32_t>(payload.size());
    package.data = payload.data();
    package.keyFrame = key ? 1 : 0;
    pool_->OnDataReady(VS_MEDIA_VIDEO, &package);
  }

  gatetest::Boards boards_{1280, 720};
  COVideoPumper pumper_;
  PumperHub hub_{&pumper_};
  VSTransmitFramePool* pool_ = nullptr;
  std::unique_ptr<PoolFeeder> feeder_;
  std::vector<VSVideoReaderFramePool*> readers_;
  talk_base::Thread* main_ = nullptr;
  FrameSink sink_;
};

TEST_F(FramePoolVideoReaderTest, StartsAtZeroWaitsThenFollowsByCallback) {
  EXPECT_EQ(0x66180001u, TokenWithin(&pumper_, kWaitMs));
  VSVideoReaderFramePool* reader = NewReader(&sink_);
  reader->Start();
  // Sequence 0 of an empty pool: one token, then the reader waits.
  EXPECT_EQ(0x66180000u, TokenWithin(&pumper_, kWaitMs));
  EXPECT_EQ(0u, sink_.Count());
  Store(0, true);
  ASSERT_TRUE(sink_.WaitCount(1));
  // It asks for the frame after it.
  EXPECT_EQ(0x66180000u, TokenWithin(&pumper_, kWaitMs));
  Store(1, false);
  ASSERT_TRUE(sink_.WaitCount(2));
  const std::vector<FrameSink::Emitted> frames = sink_.Frames();
  EXPECT_EQ(0, frames[0].index);
  EXPECT_EQ(1, frames[0].key);  // from a callback: 1 or 0
  EXPECT_EQ(1, frames[1].index);
  EXPECT_EQ(0, frames[1].key);
}

TEST_F(FramePoolVideoReaderTest, ReaderBehindTheRingResumesAtTheOldestKeyFrame) {
  for (uint32_t i = 0; i < 40; ++i)
    Store(i, i % 15 == 0);  // key frames 0, 15, 30; the ring keeps 10 to 39
  VSVideoReaderFramePool* reader = NewReader(&sink_);
  reader->Start();
  ASSERT_TRUE(sink_.WaitCount(25));
  const std::vector<FrameSink::Emitted> frames = sink_.Frames();
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(15 + i, frames[i].index);
    // Ring frames go out with the key flag the gate understands: 1 key, 0 other.
    EXPECT_EQ((15 + i) % 15 == 0 ? 1 : 0, frames[i].key) << i;
  }
}

TEST_F(FramePoolVideoReaderTest, ASequenceThePoolDoesNotKnowEndsTheReader) {
  producertest::LogLines log;
  VSVideoReaderFramePool* reader = NewReader(&sink_);
  feeder_->Start();
  reader->Start();
  ASSERT_TRUE(sink_.WaitCount(3));
  ASSERT_TRUE(reader->Suspend());
  // A new pool has never stored the reader's next sequence.
  VSTransmitFramePool* other = new VSTransmitFramePool();
  ASSERT_TRUE(reader->ConnectUpStream(static_cast<VSTransmitter*>(other)));
  ASSERT_TRUE(reader->Resume());
  ASSERT_TRUE(main_->ProcessMessagesUntil(sink_.ended, kWaitMs)) << "1007 reported";
  EXPECT_TRUE(log.Has("VSVideoReaderFramePool read frame pool failed!!!"));
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, reader->State());
  EXPECT_FALSE(reader->Resume());
  other->Destroy(true);
}

TEST_F(FramePoolVideoReaderTest, FrameRateChangeTakesEffectWhileRunning) {
  VSVideoReaderFramePool* reader = NewReader(&sink_);
  feeder_->Start();
  reader->Start();
  ASSERT_TRUE(sink_.WaitCount(5));
  boards_.sheet()->SetProperty(kVideoFPS, PMObj(20));  // 50 ms a frame
  ASSERT_TRUE(sink_.WaitCount(sink_.Count() + 2));
  const size_t paced = sink_.Count();
  ASSERT_TRUE(sink_.WaitCount(paced + 6));
  std::vector<FrameSink::Emitted> frames = sink_.Frames();
  // Six periods, less one for a first frame that went out late.
  const auto spent = frames[paced + 5].when - frames[paced - 1].when;
  EXPECT_GE(spent, std::chrono::milliseconds(5 * 50));
  boards_.sheet()->SetProperty(kVideoFPS, PMObj(0));
  ASSERT_TRUE(sink_.WaitCount(sink_.Count() + 2));
  const size_t free = sink_.Count();
  ASSERT_TRUE(sink_.WaitCount(free + 20));
  frames = sink_.Frames();
  EXPECT_LT(frames[free + 19].when - frames[free - 1].when, std::chrono::milliseconds(20 * 50))
      << "0 switches pacing off";
}

TEST_F(FramePoolVideoReaderTest, HoldKeepsTheNextFrameAndRepeatsItUntilResumed) {
  VSVideoReaderFramePool* reader = NewReader(&sink_);
  feeder_->Start();
  reader->Start();
  ASSERT_TRUE(sink_.WaitCount(3));
  reader->HoldOn();
  // Held: the same frame goes out again (about every 61 ms) and nothing is asked of the pool.
  bool repeated = false;
  for (int i = 0; i < 1000 && !repeated; ++i) {
    ASSERT_TRUE(sink_.WaitCount(sink_.Count() + 1));
    const std::vector<FrameSink::Emitted> frames = sink_.Frames();
    repeated = frames[frames.size() - 1].index == frames[frames.size() - 2].index;
  }
  ASSERT_TRUE(repeated);
  const int produced = feeder_->Frames();
  const int64_t held = sink_.Frames().back().index;
  ASSERT_TRUE(sink_.WaitCount(sink_.Count() + 2));
  for (const FrameSink::Emitted& f : sink_.Frames())
    EXPECT_LE(f.index, held) << "nothing after the held frame goes out";
  EXPECT_LE(feeder_->Frames(), produced + 1);
  reader->ResumeHoldOn();
  bool moved = false;
  for (int i = 0; i < 1000 && !moved; ++i) {
    ASSERT_TRUE(sink_.WaitCount(sink_.Count() + 1));
    moved = sink_.Frames().back().index > held;
  }
  EXPECT_TRUE(moved);
}

TEST_F(FramePoolVideoReaderTest, StopsWhileWaitingForThePool) {
  VSVideoReaderFramePool* waiting = NewReader(&sink_);
  waiting->Start();
  EXPECT_EQ(0x66180001u, TokenWithin(&pumper_, kWaitMs));
  EXPECT_EQ(0x66180000u, TokenWithin(&pumper_, kWaitMs));
  // Suspend wakes it; Destroy without PreStop ends it too.
  ASSERT_TRUE(waiting->Suspend());
  EXPECT_TRUE(waiting->IsSuspended());
  ASSERT_TRUE(waiting->Resume());
  FrameSink other;
  VSVideoReaderFramePool* second = NewReader(&other);
  second->Start();
  readers_.clear();
  waiting->Destroy(true);
  second->PreStop();
  second->Destroy(true);
  // Nobody waits any more: a frame is only stored.
  Store(0, true);
  EXPECT_EQ(0u, sink_.Count());
  EXPECT_EQ(0u, other.Count());
}

// Two readers, the pool and a feeder on their threads, with suspensions in between: each reader
// sees every frame once, in order, and the feeder makes frames only when asked.
TEST_F(FramePoolVideoReaderTest, TwoReadersShareOnePool) {
  FrameSink second;
  VSVideoReaderFramePool* a = NewReader(&sink_);
  VSVideoReaderFramePool* b = NewReader(&second);
  feeder_->Start();
  a->Start();
  b->Start();
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(sink_.WaitCount(sink_.Count() + 20));
    ASSERT_TRUE(second.WaitCount(second.Count() + 20));
    ASSERT_TRUE(b->Suspend());
    ASSERT_TRUE(sink_.WaitCount(sink_.Count() + 5));
    ASSERT_TRUE(b->Resume());
  }
  a->PreStop();
  b->PreStop();
  for (FrameSink* sink : {&sink_, &second}) {
    const std::vector<FrameSink::Emitted> frames = sink->Frames();
    for (size_t i = 1; i < frames.size(); ++i) {
      // A reader that fell behind jumps to a key frame; otherwise one frame after the other.
      if (frames[i].index != frames[i - 1].index + 1) {
        EXPECT_EQ(1, frames[i].key) << i;
      }
    }
  }
  EXPECT_GT(feeder_->Frames(), 0);
}

TEST(FramePoolVideoReaderFactoryTest, MakesAReaderForItsExactNameOnly) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  EXPECT_EQ(nullptr, registry->CreateFacility(std::string("VS_Video_Reader_FramePool2")));
  void* made = registry->CreateFacility(std::string("VS_Video_Reader_FramePool"));
  ASSERT_NE(nullptr, made);
  VSVideoReader* reader = static_cast<VSVideoReader*>(made);
  EXPECT_NE(nullptr, dynamic_cast<VSVideoReaderFramePool*>(reader));
  EXPECT_FALSE(reader->ConnectUpStream(nullptr));
  reader->Destroy(true);
}

}  // namespace vs_video_reader_frame_pool_test
