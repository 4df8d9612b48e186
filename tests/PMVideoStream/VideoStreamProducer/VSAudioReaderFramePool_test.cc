// The frame-pool audio reader: its queue's bound, suspension and hold, the configuration it takes
// from the other pipeline's audio reader, and the queue itself.
#include "PMVideoStream/VideoStreamProducer/VSAudioReaderFramePool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PMVideoStream/VideoStreamProducer/AudioFrameQueue.h"
#include "PMVideoStream/VideoStreamProducer/VSTransmitFramePool.h"
#include "RERireza/PMComponentState.h"
#include "tests/support/time/WaitUntil.h"
#include "tests/support/videostream/GateTestSupport.h"

namespace vs_audio_reader_frame_pool_test {

// An upper bound for each wait. Waits return as soon as their condition holds, so this only
// matters when something is wrong.
const int kWaitMs = 30000;

// Collects the audio packets the reader signals, under |mu| because they may arrive from the
// reader's worker. |changed| wakes a waiting test after each packet.
struct AudioSink : public sigslot::has_slots<> {
  std::mutex mu;
  std::vector<std::string> packets;  // "<first byte>:<length>:<timestamp>"
  talk_base::Event changed{false, false};

  void OnData(int kind, void* record) {
    EXPECT_EQ(VS_MEDIA_AUDIO, kind);
    const AudioPackage* p = static_cast<const AudioPackage*>(record);
    std::lock_guard<std::mutex> lock(mu);
    packets.push_back(std::to_string(p->data[0]) + ":" + std::to_string(p->length) + ":" +
                      std::to_string(p->timestamp));
    changed.Set();
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return packets.size();
  }
  // Checks the count, then sleeps on |changed| between checks, up to kWaitMs in all.
  bool WaitCount(size_t n) {
    return pmtest::WaitUntil([&] { return Count() >= n; }, kWaitMs,
                             [this](int pause) { changed.Wait(pause); });
  }
};

// Waits until |done| holds (bounded).
template <class F>
bool Eventually(F done) {
  return pmtest::WaitUntil(done, kWaitMs);
}

class FramePoolAudioReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    pool_ = new VSTransmitFramePool();
    pool_->Init();
    reader_ = new VSAudioReaderFramePool();
    // The sink is connected before Init, so no packet signalled after setup is missed.
    reader_->SignalDataReady.connect(&sink_, &AudioSink::OnData);
    ASSERT_TRUE(reader_->Init(nullptr));
    ASSERT_TRUE(reader_->ConnectUpStream(static_cast<VSTransmitter*>(pool_), nullptr));
  }
  void TearDown() override {
    // The reader is destroyed before the pool it connected to.
    reader_->PMSignalThread::Destroy(true);
    pool_->Destroy(true);
  }
  // Sends a 6-byte audio packet through the pool, which the sink records as
  // "<first>:6:<timestamp>".
  void Deliver(unsigned char first, uint32_t timestamp = 7) {
    unsigned char samples[6] = {first, 1, 2, 3, 4, 5};
    AudioPackage package;
    package.length = sizeof(samples);
    package.data = samples;
    package.timestamp = timestamp;
    pool_->OnDataReady(VS_MEDIA_AUDIO, &package);
  }

  gatetest::Boards boards_;
  VSTransmitFramePool* pool_ = nullptr;
  VSAudioReaderFramePool* reader_ = nullptr;
  AudioSink sink_;
};

TEST_F(FramePoolAudioReaderTest, TheFiftyFirstQueuedFrameIsDropped) {
  // Delivered before the worker starts, so the reader's queue fills to its bound of 50 and the
  // 51st (first byte 50) is dropped.
  for (int i = 0; i < 51; ++i)
    Deliver(static_cast<unsigned char>(i));
  EXPECT_EQ(50, reader_->Queued());
  reader_->PMSignalThread::Start();
  ASSERT_TRUE(sink_.WaitCount(50));
  // A later packet arrives as the 51st, with timestamp 99, which shows frame 50 was never held
  // back.
  Deliver(200, 99);
  ASSERT_TRUE(sink_.WaitCount(51));
  std::lock_guard<std::mutex> lock(sink_.mu);
  EXPECT_EQ("0:6:7", sink_.packets[0]);
  EXPECT_EQ("49:6:7", sink_.packets[49]);
  EXPECT_EQ("200:6:99", sink_.packets[50]) << "frame 50 was dropped, not queued";
}

TEST_F(FramePoolAudioReaderTest, SuspendedReaderKeepsItsQueueEmpty) {
  // Suspend fails while the worker has not been started.
  EXPECT_FALSE(reader_->Suspend()) << "not running";
  reader_->PMSignalThread::Start();
  ASSERT_TRUE(reader_->Suspend());
  EXPECT_TRUE(reader_->IsSuspended());
  for (int i = 0; i < 10; ++i)
    Deliver(static_cast<unsigned char>(i));
  EXPECT_EQ(0, reader_->Queued());
  ASSERT_TRUE(reader_->Resume());
  // Resume takes effect asynchronously, so the state is polled.
  ASSERT_TRUE(Eventually([&] { return !reader_->IsSuspended(); }));
  Deliver(42);
  ASSERT_TRUE(sink_.WaitCount(1));
  std::lock_guard<std::mutex> lock(sink_.mu);
  EXPECT_EQ("42:6:7", sink_.packets[0]);
}

TEST_F(FramePoolAudioReaderTest, HoldOnPausesLikeSuspendWithoutWaiting) {
  reader_->PMSignalThread::Start();
  Deliver(1);
  ASSERT_TRUE(sink_.WaitCount(1));
  reader_->HoldOn();  // returns at once
  ASSERT_TRUE(Eventually([&] { return reader_->IsSuspended(); }));
  Deliver(2);
  EXPECT_EQ(0, reader_->Queued());
  reader_->ResumeHoldOn();
  ASSERT_TRUE(Eventually([&] { return !reader_->IsSuspended(); }));
  Deliver(3);
  ASSERT_TRUE(sink_.WaitCount(2));
  std::lock_guard<std::mutex> lock(sink_.mu);
  EXPECT_EQ("3:6:7", sink_.packets[1]);
}

TEST_F(FramePoolAudioReaderTest, EndsWhenAComponentReports1007AndLeavesThePool) {
  reader_->PMSignalThread::Start();
  reader_->OnComponentStatusChanged(nullptr, PMCOMPONENT_STATE_RUNNING);
  EXPECT_EQ(PMCOMPONENT_STATE_RUNNING, reader_->State());
  reader_->OnComponentStatusChanged(nullptr, PMCOMPONENT_STATE_ENDED);
  // A registration that now succeeds with 0 shows the worker has left the pool. The next line
  // undoes this test's own registration.
  ASSERT_TRUE(Eventually([&] { return pool_->RegisterAudioFrameEvent(reader_) == 0; }))
      << "the worker unregistered";
  pool_->UnregisterAudioFrameEvent(reader_);
}

TEST(FramePoolAudioReader, TakesRateBitsAndFrameSizeFromTheOtherPipelinesReader) {
  gatetest::Boards boards;
  VSTransmitFramePool* pool = new VSTransmitFramePool();
  VSAudioReaderFramePool* upstream = new VSAudioReaderFramePool();
  VSAudioConfig* source = upstream->GetAudioConfig();
  *source = VSAudioConfig{15, 48000, 16, 2, 2, 1024, 1, 9};
  VSAudioReaderFramePool* reader = new VSAudioReaderFramePool();
  reader->Init(nullptr);
  reader->GetAudioConfig()->channels = 1;
  ASSERT_TRUE(reader->ConnectUpStream(static_cast<VSTransmitter*>(pool), upstream));
  const VSAudioConfig* mine = reader->GetAudioConfig();
  EXPECT_EQ(0u, mine->codec);
  EXPECT_EQ(48000u, mine->sampleRate);
  EXPECT_EQ(16u, mine->bitsPerSample);
  EXPECT_EQ(1u, mine->channels);  // left as it was
  EXPECT_EQ(1024u, mine->frameSize);
  EXPECT_EQ(0u, mine->integerSamples);
  // Registered once: a second connection is refused.
  EXPECT_FALSE(reader->ConnectUpStream(static_cast<VSTransmitter*>(pool), nullptr));
  // A null pool is refused as well.
  EXPECT_FALSE(reader->ConnectUpStream(nullptr, nullptr));
  reader->PMSignalThread::Destroy(true);
  upstream->PMSignalThread::Destroy(true);
  pool->Destroy(true);
}

TEST(AudioFrameQueue, FirstInFirstOutWithCountsAndWake) {
  talk_base::Event event(false, false);
  AudioFrameQueue queue;
  queue.SetDataEvent(&event);
  const unsigned char bytes[3] = {1, 2, 3};
  EXPECT_EQ(nullptr, queue.Front());
  EXPECT_EQ(nullptr, queue.Pop());
  EXPECT_EQ(0, queue.Pop2());
  queue.Push(new AudioFrame(bytes, 3, 10));
  // Push2 returns the queue size after the push.
  EXPECT_EQ(2, queue.Push2(new AudioFrame(bytes + 1, 2, 20)));
  EXPECT_EQ(3, queue.Push2(new AudioFrame(bytes + 2, 1, 30)));
  EXPECT_EQ(3, queue.Size());
  EXPECT_EQ(10u, queue.Front()->timestamp);
  // Pop2 drops the front frame (timestamp 10) and returns how many are left: 3 becomes 2.
  EXPECT_EQ(2, queue.Pop2());
  AudioFrame* second = queue.Pop();
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(2, second->data[0]);
  EXPECT_EQ(2u, second->length);
  delete second;
  queue.Push(new AudioFrame(bytes, 3, 40));
  // PopAll hands over a heap list and the frames in it; the caller deletes both, and the queue is
  // left empty.
  std::list<AudioFrame*>* all = queue.PopAll();
  ASSERT_EQ(2u, all->size());
  EXPECT_EQ(30u, all->front()->timestamp);
  EXPECT_EQ(40u, all->back()->timestamp);
  for (AudioFrame* f : *all)
    delete f;
  delete all;
  EXPECT_EQ(0, queue.Size());
  // A waiting consumer wakes on a push from another thread.
  std::thread pusher([&] { queue.Push(new AudioFrame(bytes, 3, 50)); });
  EXPECT_TRUE(queue.WaitForContent());
  pusher.join();
  EXPECT_TRUE(queue.WaitForContent()) << "returns at once while a frame is queued";
  queue.Clean();
  EXPECT_EQ(0, queue.Size());
  // A wake without a frame (a suspend or stop) returns false.
  event.Set();
  // The event fired with the queue empty, so WaitForContent reports no content.
  EXPECT_FALSE(queue.WaitForContent());
}

}  // namespace vs_audio_reader_frame_pool_test
