// The receiving pipeline's records: reference counts and buffer ownership, the locked queue and
// the record factory.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamCommon/PMFifo2.h"
#include "PMVideoStream/VideoStreamCommon/VSDefaultDataContainerManager.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"

namespace media_records_test {

// Counts what the test allocator and release function did.
std::atomic<int> g_allocs{0};
std::atomic<int> g_frees{0};
// Passed to SetMemfunctions as a record's allocator: counts the call, then takes the memory from
// malloc so that CountingFree can give it back with free.
void* CountingAlloc(unsigned int size) {
  ++g_allocs;
  return malloc(size);
}
void CountingFree(void* p) {
  ++g_frees;
  free(p);
}

// Records that report, from their destructor, the count they die with.
template <class Record>
class Watched : public Record {
 public:
  explicit Watched(int* countAtDeath) : countAtDeath_(countAtDeath) {}
  // Runs when the record is deleted, so countAtDeath holds the count it had then; the tests expect
  // Record::kReleasedMark there rather than zero, and -1, left unchanged, while the record lives.
  ~Watched() override { *countAtDeath_ = this->GetRefCount(); }

 private:
  int* countAtDeath_;
};

// Runs the reference-count cases for one record type: each case adds references, releases some,
// and checks Release's last result, whether the record was deleted, and that its buffer went
// through the counting functions exactly once.
template <class Record>
void CheckReferenceCounts() {
  struct Case {
    int addRefs;
    int releases;
    int lastResult;
    bool freed;
  };
  // Example {2, 1, 1, false}: AddRef returns 1 then 2, one Release leaves 1, so the record lives,
  // nothing is freed, and the cleanup loop below must bring it to zero.
  const Case cases[] = {
      {1, 1, 0, true},   // handed on and released: freed, 42 left behind
      {2, 1, 1, false},  // a stage keeps it
      {3, 3, 0, true},
  };
  for (const Case& c : cases) {
    g_allocs = 0;
    g_frees = 0;
    int countAtDeath = -1;
    Watched<Record>* record = new Watched<Record>(&countAtDeath);
    // Set before AllocBuffer so the 64-byte buffer comes from CountingAlloc and its release can be
    // counted.
    record->SetMemfunctions(&CountingAlloc, &CountingFree);
    ASSERT_NE(nullptr, record->AllocBuffer(64));
    EXPECT_EQ(64u, record->length);
    // From a fresh record's zero, AddRef returns the new count: 1, 2, 3 in turn.
    for (int i = 0; i < c.addRefs; ++i)
      EXPECT_EQ(i + 1, record->AddRef());
    int result = -1;
    for (int i = 0; i < c.releases; ++i)
      result = record->Release();
    EXPECT_EQ(c.lastResult, result);
    if (c.freed) {
      EXPECT_EQ(Record::kReleasedMark, countAtDeath);
      EXPECT_EQ(1, g_frees.load());
    } else {
      EXPECT_EQ(-1, countAtDeath);
      EXPECT_EQ(0, g_frees.load());
      // Releases until Release returns zero so the record is deleted and does not leak; its count
      // at death is not checked on this path.
      while (record->Release() > 0) {
      }
    }
    // Each case allocates exactly once, whether or not it freed the record within the case.
    EXPECT_EQ(1, g_allocs.load());
  }
}

TEST(MediaRecordsTest, ReferenceCountsOfVideoData) {
  CheckReferenceCounts<VideoData>();
}

TEST(MediaRecordsTest, ReferenceCountsOfPipelineData) {
  CheckReferenceCounts<VS_PipelineData>();
}

TEST(MediaRecordsTest, InitialFields) {
  VideoData video;
  EXPECT_EQ(nullptr, video.buffer);
  // Adding the fields checks them in one assertion; fresh fields are expected to sum to zero.
  EXPECT_EQ(0u, video.length + video.scale + video.timestamp + video.keyFrame + video.arrivalTime);
  EXPECT_EQ(0u, video.wideTimestamp + video.secondTime);
  EXPECT_EQ(0, video.GetRefCount());
  VS_PipelineData audio;
  EXPECT_EQ(nullptr, audio.buffer);
  EXPECT_EQ(0u, audio.length + audio.timestamp);
  EXPECT_EQ(0, audio.status);
  EXPECT_EQ(1, audio.ownsBuffer);
  EXPECT_EQ(0, audio.GetRefCount());
  // A negative size yields no buffer for either record type.
  EXPECT_EQ(nullptr, video.AllocBuffer(-1));
  EXPECT_EQ(nullptr, audio.AllocBuffer(-1));
}

TEST(MediaRecordsTest, ABufferNotOwnedOutlivesItsRecord) {
  VS_PipelineData* record = new VS_PipelineData();
  unsigned char* bytes = record->AllocBuffer(32);
  ASSERT_NE(nullptr, bytes);
  // With ownership cleared, deleting the record at the Release below must leave the bytes
  // allocated.
  record->ownsBuffer = 0;
  record->AddRef();
  EXPECT_EQ(0, record->Release());
  bytes[31] = 1;  // still ours: ASan would report a use after free otherwise
  // The bytes now belong to the test, which gives them back with free.
  free(bytes);
}

TEST(MediaRecordsTest, CloneCopiesPayloadAndTimesButNotTheStatus) {
  g_allocs = 0;
  VS_PipelineData original;
  original.SetMemfunctions(&CountingAlloc, &CountingFree);
  ASSERT_NE(nullptr, original.AllocBuffer(5));
  memcpy(original.buffer, "audio", 5);
  original.timestamp = 1234;
  original.wideTimestamp = 0x100000000ull + 1234;
  original.secondTime = 99;
  original.status = -3;
  original.AddRef();
  // The original holds one reference; the copy starts at zero, so the test owns it and deletes it
  // directly.
  VS_PipelineData* copy = original.Clone();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(0, copy->GetRefCount());
  EXPECT_NE(original.buffer, copy->buffer);
  EXPECT_EQ(0, memcmp("audio", copy->buffer, 5));
  EXPECT_EQ(5u, copy->length);
  EXPECT_EQ(1234u, copy->timestamp);
  EXPECT_EQ(original.wideTimestamp, copy->wideTimestamp);
  EXPECT_EQ(99u, copy->secondTime);
  // The status -3 is not carried over: the copy starts with 0 and owns its own buffer.
  EXPECT_EQ(0, copy->status);
  EXPECT_EQ(1, copy->ownsBuffer);
  EXPECT_EQ(2, g_allocs.load());  // the copy uses the original's allocator
  delete copy;
}

TEST(MediaRecordsTest, FifoKeepsOrderAndLeavesRecordsAlive) {
  PMFifo2<VS_PipelineData*> fifo;
  // An empty queue returns nullptr from Pop, Front and Back, and Clean on it does nothing.
  EXPECT_EQ(nullptr, fifo.Pop());
  EXPECT_EQ(nullptr, fifo.Front());
  EXPECT_EQ(nullptr, fifo.Back());
  fifo.Clean();
  EXPECT_EQ(0u, fifo.Size());

  VS_PipelineData a, b, c;
  for (VS_PipelineData* r : {&a, &b, &c}) {
    r->AddRef();
    fifo.Push(r);
  }
  EXPECT_EQ(3u, fifo.Size());
  EXPECT_EQ(&a, fifo.Front());
  EXPECT_EQ(&c, fifo.Back());
  EXPECT_EQ(&a, fifo.Pop());
  EXPECT_EQ(2u, fifo.Size());
  fifo.Clean();
  EXPECT_EQ(0u, fifo.Size());
  EXPECT_EQ(nullptr, fifo.Pop());
  // Clean released nothing.
  EXPECT_EQ(1, b.GetRefCount());
  EXPECT_EQ(1, c.GetRefCount());

  VideoData* kept = new VideoData();
  kept->AddRef();
  {
    PMFifo2<VideoData*> queue;
    queue.Push(kept);
  }
  // The queue's destruction neither released nor deleted it.
  EXPECT_EQ(1, kept->GetRefCount());
  // The queue never took a reference, so this one Release brings the count to zero and deletes the
  // record.
  EXPECT_EQ(0, kept->Release());
}

TEST(MediaRecordsTest, ContainerManagerAppliesItsFunctionsToVideoOnly) {
  VSDefaultDataContainerManager manager;
  // Before SetMemfunctions a video record keeps malloc and free.
  VideoData* plain = manager.GetVideoDataContainer();
  ASSERT_NE(nullptr, plain->AllocBuffer(8));
  manager.ReturnContainer(plain);

  // Affects only video records allocated after this call, which is why the counters are reset only
  // now.
  manager.SetMemfunctions(&CountingAlloc, &CountingFree);
  g_allocs = 0;
  g_frees = 0;
  VideoData* video = manager.GetVideoDataContainer();
  EXPECT_EQ(0u, video->timestamp);
  EXPECT_EQ(0, video->keyFrame);
  EXPECT_EQ(0, video->GetRefCount());
  ASSERT_NE(nullptr, video->AllocBuffer(8));
  video->AddRef();
  manager.ReturnContainer(video);  // whatever its count
  // One CountingAlloc and one CountingFree: ReturnContainer freed the buffer even though the
  // record still held a reference.
  EXPECT_EQ(1, g_allocs.load());
  EXPECT_EQ(1, g_frees.load());

  VS_PipelineData* audio = manager.GetAudioDataContainer();
  ASSERT_NE(nullptr, audio->AllocBuffer(8));
  manager.ReturnContainer(audio);
  EXPECT_EQ(1, g_allocs.load());  // malloc, not the manager's function
  // Handing back a null pointer of either type is accepted.
  manager.ReturnContainer(static_cast<VideoData*>(nullptr));
  manager.ReturnContainer(static_cast<VS_PipelineData*>(nullptr));
}

TEST(MediaRecordsTest, ReferencesFromTwoThreads) {
  // Two threads each run kRounds rounds; every round adds and releases one reference on each
  // record, so both counts must end where they started.
  const int kRounds = 20000;
  VideoData* video = new VideoData();
  VS_PipelineData* audio = new VS_PipelineData();
  // These references keep each count at one or more throughout, so no Release inside the churn
  // reaches zero and deletes a record.
  video->AddRef();
  audio->AddRef();
  PMFifo2<VS_PipelineData*> fifo;
  auto churn = [&] {
    for (int i = 0; i < kRounds; ++i) {
      video->AddRef();
      audio->AddRef();
      fifo.Push(audio);
      (void)fifo.Size();
      // Pop may return the pointer the other thread pushed; it is the same record, so the release
      // still balances this round's AddRef.
      if (VS_PipelineData* r = fifo.Pop())
        r->Release();
      video->Release();
    }
  };
  std::thread other(churn);
  churn();
  other.join();
  EXPECT_EQ(1, video->GetRefCount());
  EXPECT_EQ(1, audio->GetRefCount());
  EXPECT_EQ(0, video->Release());
  EXPECT_EQ(0, audio->Release());
}

}  // namespace media_records_test
