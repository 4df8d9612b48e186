// The transport-stream stages through concrete subclasses that supply what they leave open: the
// demuxer's worker feeds queued chunks to its demultiplexer, whose audio records take the
// pipeline board's buffer functions; the receiver's worker ends at once; both report their end.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "PMVideoStream/VideoStreamConsumer/DemuxClass.h"
#include "PMVideoStream/VideoStreamConsumer/VSTSDemuxer.h"
#include "PMVideoStream/VideoStreamConsumer/VSTSReceiver.h"
#include "base/logging.h"
#include "tests/support/videostream/ReceiverTestSupport.h"

namespace vsts_stages_test {

typedef std::vector<uint8_t> Bytes;

class TestDemuxer : public VSTSDemuxer {
 public:
  void OnServiceRequest(std::string, void**) override {}
};

class TestTSReceiver : public VSTSReceiver {
 public:
  bool Init(unsigned char, PMStream*) override { return Init(); }
  using VSTSReceiver::Init;
  void Start() override { PMSignalThread::Start(); }
  void Destroy(bool wait) override { PMSignalThread::Destroy(wait); }
  bool IsSuspended() override { return false; }
};

class LogCapture {
 public:
  LogCapture() { talk_base::LogMessage::AddLogToStream(&out_, talk_base::LS_INFO); }
  ~LogCapture() { talk_base::LogMessage::RemoveLogToStream(&out_); }
  bool Has(const std::string& text) { return out_.str().find(text) != std::string::npos; }

 private:
  std::ostringstream out_;
};

// Records from the demultiplexer, on the demuxer's worker.
class Collector : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  void OnVideo(int, VideoData* r) { Keep(r, &video); }
  void OnAudio(int, VideoData* r) { Keep(r, &audio); }
  bool WaitFor(size_t videos, size_t audios) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10),
                        [&] { return video.size() >= videos && audio.size() >= audios; });
  }
  std::vector<Bytes> video, audio;

 private:
  void Keep(VideoData* r, std::vector<Bytes>* to) {
    std::lock_guard<std::mutex> lock(mu_);
    to->push_back(Bytes(r->buffer, r->buffer + r->length));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
};

std::atomic<int> g_Allocs(0);
void* CountingAlloc(unsigned int size) {
  ++g_Allocs;
  return malloc(size);
}

Bytes Psi(int pid, const Bytes& section) {
  Bytes p = {0x47, static_cast<uint8_t>(0x40 | (pid >> 8)), static_cast<uint8_t>(pid & 0xFF), 0x10};
  p.insert(p.end(), section.begin(), section.end());
  p.resize(188, 0xFF);
  return p;
}

// A PES start packet of |pid| with a PTS of 1 s and |payload| filling the packet.
Bytes PesPacket(int pid, int cc, uint8_t fill, uint16_t pesLength) {
  Bytes p = {
      0x47,
      static_cast<uint8_t>(0x40 | (pid >> 8)),
      static_cast<uint8_t>(pid),        // PUSI, PID
      static_cast<uint8_t>(0x10 | cc),  // payload only
      0x00,
      0x00,
      0x01,
      0xE0,  // packet_start_code_prefix, stream_id
      static_cast<uint8_t>(pesLength >> 8),
      static_cast<uint8_t>(pesLength),  // PES_packet_length
      0x80,
      0x80,
      0x05,  // flags: PTS only, PES_header_data_length 5
      0x21,
      0x00,
      0x05,
      0xBF,
      0x21,  // PTS 90000 (1 s)
  };
  p.resize(188, fill);
  return p;
}

// PAT (program 1 at 0x1000), PMT (H.264 at 0x100, AAC at 0x101), an audio PES of one packet,
// two video PES starts and a closing packet.
Bytes Stream() {
  const Bytes pat = {0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                     0x00, 0x01, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes pmt = {0x00, 0x02, 0xB0, 0x17, 0x00, 0x01, 0xC1, 0x00, 0x00,
                     0xE1, 0x00, 0xF0, 0x00, 0x1B, 0xE1, 0x00, 0xF0, 0x00,
                     0x0F, 0xE1, 0x01, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00};
  Bytes s;
  for (const Bytes& p :
       {Psi(0, pat), Psi(0x1000, pmt), PesPacket(0x101, 0, 0xAA, 8 + 170),
        PesPacket(0x100, 0, 0x11, 0), PesPacket(0x100, 1, 0x22, 0), Psi(17, Bytes(3, 0))})
    s.insert(s.end(), p.begin(), p.end());
  return s;
}

TEST(VSTSDemuxer, FeedsQueuedChunksAndReportsItsEnd) {
  rxtest::Boards boards;
  boards.vs.m_Alloc = &CountingAlloc;
  rxtest::MainThread main;
  rxtest::Sink sink;
  LogCapture log;
  TestDemuxer* demuxer = new TestDemuxer();
  EXPECT_EQ(nullptr, demuxer->Demux());
  ASSERT_TRUE(demuxer->Init());
  ASSERT_NE(nullptr, demuxer->Demux());
  ASSERT_NE(nullptr, pendingTSPackets.load());
  sink.Attach(demuxer, false);
  Collector collector;
  demuxer->Demux()->SignalVideoData.connect(&collector, &Collector::OnVideo);
  demuxer->Demux()->SignalAudioData.connect(&collector, &Collector::OnAudio);

  // The stream in chunks of 100 bytes, each a record with the queue's reference.
  const Bytes stream = Stream();
  for (size_t at = 0; at < stream.size(); at += 100) {
    VideoData* chunk = new VideoData();
    const size_t n = std::min<size_t>(100, stream.size() - at);
    chunk->AllocBuffer(static_cast<int>(n));
    memcpy(chunk->buffer, stream.data() + at, n);
    chunk->AddRef();
    pendingTSPackets.load()->Push(chunk);
  }
  g_Allocs = 0;
  demuxer->Start();
  ASSERT_TRUE(collector.WaitFor(1, 1));
  EXPECT_EQ(Bytes(170, 0x11), collector.video[0]);
  EXPECT_EQ(Bytes(170, 0xAA), collector.audio[0]);
  // The audio record's buffer came from the board's allocation function.
  EXPECT_EQ(1, g_Allocs.load());

  demuxer->Destroy(false);
  ASSERT_TRUE(main.PumpUntilEnded(&sink));
  EXPECT_EQ(std::vector<int>{1007}, sink.states);
  EXPECT_TRUE(log.Has("virtual void VSTSDemuxer::DoWork(): demux TSControl finish!!\r"));
  EXPECT_TRUE(log.Has("virtual void VSTSDemuxer::DoWork(): VIDEO - Video Receiver (0) Stop"));
  EXPECT_TRUE(log.Has("virtual void VSTSDemuxer::OnWorkDone(): VIDEO - Video Receive WorkDone"));
  EXPECT_EQ(0u, pendingTSPackets.load()->Size());
}

// A stop while the queue is empty ends the worker without waiting for a chunk.
TEST(VSTSDemuxer, StopsWhileIdle) {
  rxtest::Boards boards;
  TestDemuxer* demuxer = new TestDemuxer();
  ASSERT_TRUE(demuxer->Init());
  demuxer->Start();
  demuxer->Destroy(true);
}

TEST(VSTSReceiver, WorkerEndsAtOnce) {
  rxtest::Boards boards;
  rxtest::MainThread main;
  rxtest::Sink sink;
  LogCapture log;
  TestTSReceiver* receiver = new TestTSReceiver();
  ASSERT_TRUE(receiver->Init(0, nullptr));
  EXPECT_EQ(&boards.vs, receiver->BulletinBoard());
  EXPECT_FALSE(receiver->Suspend());
  EXPECT_FALSE(receiver->Resume());
  receiver->OnDataRequest(0, nullptr);
  receiver->STOP();
  sink.Attach(receiver, false);
  receiver->Start();
  ASSERT_TRUE(main.PumpUntilEnded(&sink));
  EXPECT_EQ(std::vector<int>{1007}, sink.states);
  EXPECT_TRUE(log.Has("virtual void VSTSReceiver::DoWork(): RD814 TS Receiver Stop"));
  EXPECT_TRUE(log.Has("virtual void VSTSReceiver::OnWorkDone(): VIDEO - Video Receive WorkDone"));
  receiver->Destroy(true);
}

}  // namespace vsts_stages_test
