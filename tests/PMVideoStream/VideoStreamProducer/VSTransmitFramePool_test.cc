// The frame pool driven by sequences of stored frames, requests, reads and withdrawals; each case
// compares the tokens pushed, the listener calls and the ring's bounds with the expected ones.
#include "PMVideoStream/VideoStreamProducer/VSTransmitFramePool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/FacilityManager.h"
#include "tests/support/videostream/FramePoolTestSupport.h"

namespace vs_transmit_frame_pool_test {

const uint32_t kNext = 0x66180000;
const uint32_t kKey = 0x66180002;

enum Op {
  FRAME,    // a: length, b: key flag of the package; the payload's bytes are the frame count
  FRAMES,   // a: how many plain frames of 8 bytes
  REQUEST,  // a: type, b: listener; expect: the sequence returned
  GET,      // seq: the sequence asked, b: listener; expect: result, then seq and first byte
  CLEAN,    // b: listener
};

struct Step {
  Op op;
  int a;
  int b;
  int64_t seq;
  int result;
  int64_t seqOut;
  int firstByte;  // -1: no data
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<uint32_t> tokens;
  std::vector<std::string> calls;
  int64_t oldest;
  int64_t newest;
};

Step Frame(int length, int key) {
  return {FRAME, length, key, 0, 0, 0, 0};
}
Step Frames(int count) {
  return {FRAMES, count, 0, 0, 0, 0, 0};
}
Step Request(int type, int listener, int64_t expect) {
  return {REQUEST, type, listener, 0, 0, expect, 0};
}
Step Get(int64_t seq, int listener, int result, int64_t seqOut, int firstByte) {
  return {GET, 0, listener, seq, result, seqOut, firstByte};
}
Step Clean(int listener) {
  return {CLEAN, 0, listener, 0, 0, 0, 0};
}

// Listener 0 is null; 1 and 2 record as "r1" and "r2".
const Case kCases[] = {
    {"FirstFrameInSlotZero",
     {Frame(10, 1), Get(0, 1, 0, 0, 0)},
     {kNext},  // reading the newest asks for the next
     {},
     0,
     0},
    {"ThirtyFirstFrameReplacesTheFirst",
     // Sequence 0 is gone: the reader asking for it is given the oldest key frame, 30.
     {Frame(8, 1), Frames(29), Frame(8, 1), Get(1, 1, 0, 1, 1), Get(0, 2, 0, 30, 30),
      Get(29, 2, 0, 29, 29)},
     {},
     {},
     1,
     30},
    {"RequestOfTheThirtyFirstFrameAlreadyEvictsTheFirst",
     {Frames(30), Request(0, 1, 30), Get(0, 2, 1, 31, -1), Frame(8, 0)},
     // The reader behind the ring finds no key frame: a key frame is asked for newest + 2.
     {kNext, kKey},
     {"video:r1:30:30:8:2"},
     2,  // the key-frame slot 31 evicted sequence 1 as well
     30},
    {"ZeroLengthPackageChangesNothing",
     {Frame(0, 1), Get(0, 1, 1, 0, -1), Frame(0, 0)},
     {kNext},
     {},
     -1,
     -1},
    {"TwoReadersWaitingForOneFrameCauseOneToken",
     {Get(0, 1, 1, 0, -1), Get(0, 2, 1, 0, -1), Frame(6, 0)},
     {kNext},
     {"video:r1:0:0:6:2", "video:r2:0:0:6:2"},
     0,
     0},
    {"ReadingTheNewestLeavesANullRequestForTheNext",
     {Frame(6, 1), Get(0, 1, 0, 0, 0), Get(0, 2, 0, 0, 0), Frame(6, 0), Get(1, 1, 0, 1, 1)},
     {kNext, kNext},
     {},  // the null listener is not called
     0,
     1},
    {"ReaderBehindGetsTheOldestKeyFrame",
     {Frame(8, 1), Frames(9), Frame(8, 1), Frames(24), Frame(8, 1), Get(0, 1, 0, 10, 10)},
     {},
     {},
     6,
     35},
    {"ReaderBehindWithoutKeyFrameAsksForOne",
     {Frames(31), Get(0, 1, 1, 31, -1), Frame(8, 0), Frame(8, 1)},
     {kKey},
     {"video:r1:32:32:8:1"},  // answered by the next key frame, whatever its sequence
     3,
     32},
    {"KeyRequestWhileNextWaitsForPlainFrameAllocatesNewestPlusTwo",
     {Frames(31), Get(30, 2, 0, 30, 30), Get(0, 1, 1, 32, -1), Frame(8, 0), Frame(8, 1)},
     {kNext, kKey},
     {"video:r1:32:32:8:1"},
     3,
     32},
    {"KeyFrameAnswersEveryPendingKeyRequest",
     {Frames(31), Get(0, 1, 1, 31, -1), Get(0, 2, 1, 31, -1), Frame(9, 1)},
     {kKey},
     {"video:r1:31:31:9:1", "video:r2:31:31:9:1"},
     2,
     31},
    {"BeyondTheNextFrameIsRefused",
     {Get(1, 1, -1, 1, -1), Frame(8, 0), Get(2, 1, -1, 2, -1), Get(5, 1, -1, 5, -1)},
     {},
     {},
     0,
     0},
    {"WithdrawnListenerIsNotCalled",
     {Get(0, 1, 1, 0, -1), Get(0, 2, 1, 0, -1), Clean(1), Frame(8, 0)},
     {kNext},
     {"video:r2:0:0:8:2"},
     0,
     0},
    {"WithdrawnKeyRequestIsNotAnswered",
     {Frames(31), Get(0, 1, 1, 31, -1), Clean(1), Frame(8, 1)},
     {kKey},
     {},
     2,
     31},
    {"AnyNonZeroKeyFlagIsStoredAsOne",
     {Frame(8, 0), Frame(8, 5), Get(0, 1, 0, 0, 0), Get(1, 1, 0, 1, 1), Get(0, 2, 0, 0, 0)},
     {kNext},
     {},
     0,
     1},
};

class FramePoolTable : public ::testing::TestWithParam<Case> {
 protected:
  FramePoolTable()
      : pool_(new VSTransmitFramePool()),
        hub_(&pumper_),
        r1_("r1", &log_),
        r2_("r2", &log_),
        frames_(0) {
    pumper_.Init();
    pumper_.Start();
    DrainTokens(&pumper_);  // the first word
    pool_->Init();
    pool_->SetStreamHub(&hub_);
  }
  ~FramePoolTable() override { pool_->Destroy(true); }

  VSTransmitFrameEvent* Listener(int id) {
    return id == 1   ? static_cast<VSTransmitFrameEvent*>(&r1_)
           : id == 2 ? static_cast<VSTransmitFrameEvent*>(&r2_)
                     : nullptr;
  }
  void Store(uint32_t length, int key) {
    std::vector<unsigned char> payload(length ? length : 1, static_cast<unsigned char>(frames_));
    VideoPackage package;
    package.length = length;
    package.data = payload.data();
    package.keyFrame = key;
    pool_->OnDataReady(VS_MEDIA_VIDEO, &package);
    if (length)
      ++frames_;
  }

  COVideoPumper pumper_;
  VSTransmitFramePool* pool_;
  PumperHub hub_;
  FrameCallLog log_;
  RecordingFrameListener r1_;
  RecordingFrameListener r2_;
  int frames_;
};

TEST_P(FramePoolTable, Sequence) {
  const Case& c = GetParam();
  int index = 0;
  for (const Step& step : c.steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    switch (step.op) {
      case FRAME:
        Store(step.a, step.b);
        break;
      case FRAMES:
        for (int i = 0; i < step.a; ++i)
          Store(8, 0);
        break;
      case REQUEST:
        EXPECT_EQ(step.seqOut, pool_->RequestFrame(step.a, Listener(step.b)));
        break;
      case GET: {
        int64_t seq = step.seq;
        unsigned char* data = reinterpret_cast<unsigned char*>(1);
        uint32_t length = 0, key = 0, timestamp = 0;
        const int result =
            pool_->GetFrame(&seq, &data, &length, &key, &timestamp, Listener(step.b));
        EXPECT_EQ(step.result, result);
        EXPECT_EQ(step.seqOut, seq);
        if (result == 0) {
          ASSERT_NE(nullptr, data);
          EXPECT_EQ(step.firstByte, data[0]);
          EXPECT_TRUE(key == 1 || key == 2);
        } else if (result == 1) {
          EXPECT_EQ(nullptr, data);
        }
        break;
      }
      case CLEAN:
        pool_->CleanFrameEvent(Listener(step.b));
        break;
    }
  }
  EXPECT_EQ(c.tokens, DrainTokens(&pumper_));
  EXPECT_EQ(c.calls, log_.Take());
  EXPECT_EQ(c.oldest, pool_->Oldest());
  EXPECT_EQ(c.newest, pool_->Newest());
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         FramePoolTable,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(FramePoolTable, SlotsHoldSequenceKeyFlagAndAllocation) {
  Store(8, 1);
  FrameEntry first = pool_->Slot(0);
  EXPECT_TRUE(first.used);
  EXPECT_EQ(0, first.sequence);
  EXPECT_EQ(1u, first.keyFlag);
  EXPECT_EQ(8u, first.length);
  // A request allocates the next slot without storing anything.
  EXPECT_EQ(1, pool_->RequestFrame(0, &r1_));
  FrameEntry next = pool_->Slot(1);
  EXPECT_TRUE(next.used);
  EXPECT_EQ(1, next.sequence);
  EXPECT_EQ(0u, next.keyFlag);
  EXPECT_EQ(1u, next.listeners.size());
  EXPECT_EQ(0, pool_->Newest());
  // A second plain request for the same slot pushes no token.
  EXPECT_EQ(1, pool_->RequestFrame(0, &r2_));
  EXPECT_EQ(std::vector<uint32_t>{kNext}, DrainTokens(&pumper_));
  // Key flag 0 is stored as 2, any other as 1.
  Store(8, 0);
  Store(8, 7);
  EXPECT_EQ(2u, pool_->Slot(1).keyFlag);
  EXPECT_EQ(1u, pool_->Slot(2).keyFlag);
}

TEST_F(FramePoolTable, ReadersBehindKeepTheFrameTheyReadAfterTheRingMovesOn) {
  Store(8, 1);
  int64_t seq = 0;
  unsigned char* data = nullptr;
  uint32_t length = 0, key = 0, timestamp = 0;
  std::shared_ptr<unsigned char> hold;
  ASSERT_EQ(0, pool_->GetFrame(&seq, &data, &length, &key, &timestamp, &r1_, &hold));
  for (int i = 0; i < 40; ++i)
    Store(8, 0);
  // The slot was reused; the reader's frame is still the first one.
  EXPECT_EQ(0, data[0]);
  EXPECT_EQ(0, data[7]);
}

TEST_F(FramePoolTable, AudioGoesToEachRegisteredListenerOnce) {
  EXPECT_EQ(0, pool_->RegisterAudioFrameEvent(&r1_));
  EXPECT_EQ(-2, pool_->RegisterAudioFrameEvent(&r1_));
  EXPECT_EQ(0, pool_->RegisterAudioFrameEvent(&r2_));
  pool_->UnregisterAudioFrameEvent(nullptr);  // not registered: nothing changes
  unsigned char samples[4] = {9, 8, 7, 6};
  AudioPackage package;
  package.length = 4;
  package.data = samples;
  package.timestamp = 1234;
  pool_->OnDataReady(VS_MEDIA_AUDIO, &package);
  pool_->UnregisterAudioFrameEvent(&r1_);
  pool_->OnDataReady(VS_MEDIA_AUDIO, &package);
  EXPECT_EQ(
      (std::vector<std::string>{"audio:r1:9:4:1234", "audio:r2:9:4:1234", "audio:r2:9:4:1234"}),
      log_.Take());
  // Audio is neither stored nor sequenced.
  EXPECT_EQ(-1, pool_->Newest());
}

TEST_F(FramePoolTable, WithoutATokenStreamRequestsAreStillRegistered) {
  VSTransmitFramePool* bare = new VSTransmitFramePool();
  bare->SetStreamHub(nullptr);
  EXPECT_EQ(0, bare->RequestFrame(0, &r1_));
  VideoPackage package;
  unsigned char byte = 42;
  package.length = 1;
  package.data = &byte;
  bare->OnDataReady(VS_MEDIA_VIDEO, &package);
  EXPECT_EQ(std::vector<std::string>{"video:r1:0:42:1:2"}, log_.Take());
  bare->Destroy(true);
}

TEST(VSTransmitFramePoolFactory, MakesAPoolForItsExactNameOnly) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  EXPECT_EQ(nullptr, registry->CreateFacility(std::string("VS_Transmitter_FramePoolX")));
  void* made = registry->CreateFacility(std::string("VS_Transmitter_FramePool"));
  ASSERT_NE(nullptr, made);
  VSTransmitter* transmitter = static_cast<VSTransmitter*>(made);
  EXPECT_NE(nullptr, dynamic_cast<VSTransmitFramePool*>(transmitter));
  transmitter->Destroy(true);
}

}  // namespace vs_transmit_frame_pool_test
