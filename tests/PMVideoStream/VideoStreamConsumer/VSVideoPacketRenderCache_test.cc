// The video packet render in video mode (1): the byte cache, the prebuffer and its end after a
// repair, rebuffering, the slices handed to the frame render, and its handshakes while it waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "PMVideoStream/VideoStreamConsumer/VSVideoPacketRender.h"
#include "tests/PMVideoStream/VideoStreamConsumer/PacketRenderTestSupport.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/media/OneStage.h"

using rxtest::VideoFrame;

namespace vs_video_packet_render_cache_test {

const size_t kSlice = VSVideoPacketRender::kSliceBytes;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class VideoMode : public ::testing::Test, public rxtest::PacketRenderFixture {
 protected:
  VideoMode()
      : rxtest::PacketRenderFixture(1), checkpoints("Notification_CheckPoints", "CHECKPOINT") {
    harness.Attach(stage);
  }
  // Feeds |n| bytes in records of at most 64 KiB.
  void Feed(size_t n, char fill = 'v') {
    while (n > 0) {
      const size_t part = std::min<size_t>(n, 65536);
      VideoData* f = VideoFrame(std::string(part, fill));
      stage->OnDataReady(0, f);
      f->Release();
      n -= part;
    }
  }
  int Count(int checkpoint) {
    int n = 0;
    for (int v : checkpoints.Values())
      n += v == checkpoint;
    return n;
  }
  // Waits until the |n|th check point arrived.
  bool WaitCheckpoints(size_t n) { return checkpoints.WaitCount(n); }

  rxtest::Notifications checkpoints;
  // The process clock stands at 0 unless the test steps it.
  pmtest::OneStage harness{pmtest::OneStage::kConsumerRecords, 0};
};

TEST_F(VideoMode, PrebufferRebufferAndTheLongerPrebufferAfterRepair) {
  ASSERT_TRUE(stage->Init(&frames));
  EXPECT_EQ(1, stage->StreamMode());
  stage->Start();
  Feed(1048575);
  EXPECT_FALSE(frames.WaitCalls(1, 200));
  // One byte more starts it; it renders 92 slices and waits with 11279 bytes cached.
  Feed(92 * kSlice + 11279 - 1048575);
  ASSERT_TRUE(WaitCheckpoints(1));
  EXPECT_EQ(std::vector<int>{7}, checkpoints.Values());
  EXPECT_EQ(92u, frames.Calls().size());
  EXPECT_EQ(11279u, stage->CachedBytes());
  for (const native_render::RenderCall& call : frames.Calls()) {
    EXPECT_EQ(kSlice, call.size);
    EXPECT_EQ(0u, call.kind);
  }

  // After a repair the prebuffer ends at 2 MiB, with check point 5.
  EXPECT_TRUE(stage->Repair());
  Feed(2097151 - 11279);
  EXPECT_FALSE(checkpoints.WaitCount(2, 200));
  EXPECT_EQ(92u, frames.Calls().size());
  Feed(1);
  ASSERT_TRUE(WaitCheckpoints(3));
  EXPECT_EQ((std::vector<int>{7, 5, 7}), checkpoints.Values());
  EXPECT_EQ(92u + 2097152 / kSlice, frames.Calls().size());

  // Or once more than 5 s have passed since Start.
  EXPECT_TRUE(stage->Repair());
  harness.Step(5000);
  Feed(1);
  EXPECT_FALSE(checkpoints.WaitCount(4, 200));
  harness.Step(1);
  Feed(1);
  ASSERT_TRUE(WaitCheckpoints(5));
  EXPECT_EQ(2, Count(5));
  stage->PreStop();
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, stage->State());
}

TEST_F(VideoMode, RecordsGoIntoTheCacheWholeOrNotAtAll) {
  ASSERT_TRUE(stage->Init(&frames));
  // Not running: a record without room is dropped at once.
  VideoData* huge = VideoFrame(std::string(VSVideoPacketRender::kCacheBytes + 1, 'h'));
  stage->OnDataReady(0, huge);
  huge->Release();
  EXPECT_EQ(0u, stage->CachedBytes());
  Feed(VSVideoPacketRender::kCacheBytes - 10);
  VideoData* eleven = VideoFrame(std::string(11, 'e'));
  stage->OnDataReady(0, eleven);
  eleven->Release();
  EXPECT_EQ(VSVideoPacketRender::kCacheBytes - 10, stage->CachedBytes());
  Feed(10);
  EXPECT_EQ(VSVideoPacketRender::kCacheBytes, stage->CachedBytes());
}

TEST_F(VideoMode, SuspendAndPreStopDoNotWaitForData) {
  ASSERT_TRUE(stage->Init(&frames));
  stage->Start();
  // The worker waits for the first prebuffer; Suspend must not wait for data to arrive.
  ASSERT_TRUE(stage->Suspend());
  EXPECT_TRUE(stage->IsSuspended());
  Feed(2 * 1048576);
  EXPECT_FALSE(frames.WaitCalls(1, 200));
  ASSERT_TRUE(stage->Resume());
  EXPECT_TRUE(frames.WaitCalls(1, 10000));
  ASSERT_TRUE(WaitCheckpoints(1));  // drained; waiting again
  stage->PreStop();
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, stage->State());
}

// An ffmpeg-made transport stream fed in records of uneven sizes comes out in slices that,
// put together, are the input, and that ffprobe reads as the stream it was.
TEST_F(VideoMode, SlicesReassembleTheTransportStream) {
  if (!pmtest::OnPath("ffmpeg") || !pmtest::OnPath("ffprobe"))
    GTEST_SKIP() << "no ffmpeg";
  std::string error;
  const std::string fixture = pmtest::MakeCachedFixture(
      "-f lavfi -i testsrc2=size=640x480:rate=25 -frames:v 100 -c:v libx264 -preset ultrafast "
      "-qp 0 -f mpegts",
      "lossless_ts", ".ts", &error);
  ASSERT_FALSE(fixture.empty()) << error;
  const std::string input = ReadFile(fixture);
  ASSERT_GT(input.size(), 2u * 1048576);
  // Rendering pauses below one slice until a new prebuffer fills: null packets behind the
  // stream push all of it through.
  std::string nullPacket = std::string("\x47\x1f\xff\x10", 4) + std::string(184, '\xff');
  std::string stream = input;
  while (stream.size() < input.size() + VSVideoPacketRender::kPrebufferBytes + kSlice)
    stream += nullPacket;
  const std::string out = "/tmp/pr_slices_" + std::to_string(getpid()) + ".ts";
  ASSERT_TRUE(frames.SetOutputFiles("", out));
  ASSERT_TRUE(stage->Init(&frames));
  stage->Start();
  const size_t sizes[] = {1316, 188, 7, 50000, 11280, 3};
  for (size_t pos = 0, i = 0; pos < stream.size(); ++i) {
    const size_t part = std::min(sizes[i % 6], stream.size() - pos);
    VideoData* f = VideoFrame(stream.substr(pos, part));
    stage->OnDataReady(0, f);
    f->Release();
    pos += part;
  }
  const size_t slices = (input.size() + kSlice - 1) / kSlice;
  ASSERT_TRUE(frames.WaitCalls(slices, 30000));
  stage->PreStop();
  const std::string rendered = ReadFile(out);
  EXPECT_EQ(frames.Calls().size() * kSlice, rendered.size());
  ASSERT_GE(rendered.size(), input.size());
  EXPECT_TRUE(rendered == stream.substr(0, rendered.size()));
  pmtest::ProbeResult probe;
  ASSERT_TRUE(pmtest::ProbeMedia(out, "mpegts", &probe, &error)) << error;
  EXPECT_EQ("h264", probe.codec);
  EXPECT_EQ(640, probe.width);
  EXPECT_GT(probe.frames, 0);
  unlink(out.c_str());
}

}  // namespace vs_video_packet_render_cache_test
