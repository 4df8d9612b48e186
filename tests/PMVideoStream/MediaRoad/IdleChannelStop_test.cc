// A stop ends every read that waits on a channel between two real LAN stream hubs that stays
// silent: each receiver of the consumer on its own, the consumer as a whole after a stream went
// quiet, and the producer whose gate waits for a pace word that never comes. Each within 500 ms;
// the producer's whole stop, which also tears its capture down, within 2 s.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioActiveReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioPassiveReceiver.h"
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiver_DataContainer.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver_DataContainer.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiver_SyncFrame.h"
#include "base/event.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/PMVideoStream/MediaRoad/MediaRoad.h"
#include "tests/support/media/WatchedStream.h"
#include "tests/support/videostream/ReceiverTestSupport.h"
#include "tests/support/videostream/TestReceiver.h"

namespace idle_channel_stop_test {

const auto kStopBound = std::chrono::milliseconds(500);
const auto kProducerStopBound = std::chrono::milliseconds(2000);
const int kWaitMs = 120000;

// One receiver as the consumer drives it.
struct Receiver {
  std::function<void()> start;
  std::function<void()> stop;  // PreStop, then Destroy(true)
};

template <class R>
Receiver Drive(R* r) {
  return {[r] { r->Start(); },
          [r] {
            r->PreStop();
            r->Destroy(true);
          }};
}

struct Case {
  const char* name;
  PMStreamTypeFlag channel;
  bool packetTyped;
  int streamMode;
  std::function<Receiver(PMStream*)> make;
};

template <class R>
Receiver Video(PMStream* s) {
  R* r = new R();
  EXPECT_TRUE(r->Init(0, s));
  return Drive(r);
}

template <class R>
Receiver Audio(PMStream* s) {
  R* r = new R();
  EXPECT_TRUE(r->Init(s));
  return Drive(r);
}

const Case kCases[] = {
    {"video, plain", PMSTREAM_TYPE_VIDEO_CHANNEL0, false, 0, Video<VSVideoReceiverGeneric>},
    {"video, packet-typed", PMSTREAM_TYPE_VIDEO_CHANNEL0, true, 0, Video<VSVideoReceiverGeneric>},
    {"video, RTSP mode", PMSTREAM_TYPE_VIDEO_CHANNEL0, false, 2, Video<VSVideoReceiverGeneric>},
    {"video data container", PMSTREAM_TYPE_VIDEO_CHANNEL0, false, 0,
     Video<VSVideoReceiver_DataContainer>},
    {"video sync frame", PMSTREAM_TYPE_VIDEO_CHANNEL0, false, 0, Video<VSVideoReceiver_SyncFrame>},
    {"audio push, plain", PMSTREAM_TYPE_AUDIO, false, 0, Audio<VSAudioActiveReceiver>},
    {"audio push, packet-typed", PMSTREAM_TYPE_AUDIO, true, 0, Audio<VSAudioActiveReceiver>},
    {"audio data container", PMSTREAM_TYPE_AUDIO, false, 0, Audio<VSAudioReceiver_DataContainer>},
};

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

TEST(IdleChannelStop, EveryReceiverStopsWhileItsReadWaits) {
  rxtest::MainThread main;
  mediaroad::MediaChannels channels;
  std::string error;
  ASSERT_TRUE(channels.Open(&error)) << error;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    rxtest::Boards boards;
    boards.feature.PacketTypeStream = c.packetTyped;
    boards.playerSheet()->SetProperty("PM_VS_Config_Stream_Mode", PMObj(c.streamMode));
    pmtest::WatchedStream stream(channels.receiver()->GetStream(c.channel));
    Receiver r = c.make(&stream);
    r.start();
    // In RTSP mode the loop reads too; only the audio receiver's mode 2 reads nothing.
    ASSERT_TRUE(stream.reading.Wait(kWaitMs));
    const auto before = std::chrono::steady_clock::now();
    r.stop();
    EXPECT_LT(MsSince(before), kStopBound.count());
  }
}

// The pull receiver reads on the thread of the stage that asks; a stop ends that read.
TEST(IdleChannelStop, PullReceiverEndsTheRequestThatWaits) {
  mediaroad::MediaChannels channels;
  std::string error;
  ASSERT_TRUE(channels.Open(&error)) << error;
  rxtest::Boards boards;
  pmtest::WatchedStream stream(channels.receiver()->GetStream(PMSTREAM_TYPE_AUDIO));
  VSAudioPassiveReceiver* r = new VSAudioPassiveReceiver();
  ASSERT_TRUE(r->Init(&stream));
  std::chrono::steady_clock::time_point stopped;
  int64_t requestMs = -1;
  std::thread asker([&] {
    VS_PipelineData request;
    r->OnDataRequest(VS_MEDIA_AUDIO, &request);
    requestMs = MsSince(stopped);
    EXPECT_EQ(0u, request.length);
    // Once stopped, a request answers at once without reading.
    stream.reading.Reset();
    VS_PipelineData again;
    r->OnDataRequest(VS_MEDIA_AUDIO, &again);
    EXPECT_FALSE(stream.reading.Wait(0));
  });
  ASSERT_TRUE(stream.reading.Wait(kWaitMs));
  stopped = std::chrono::steady_clock::now();
  r->PreStop();
  asker.join();
  EXPECT_GE(requestMs, 0);
  EXPECT_LT(requestMs, kStopBound.count());
  r->Destroy(true);
}

// The road after its stream went quiet: both channels open, nothing on them. The consumer's
// Stop ends its receivers' reads and the pull receiver's read on the native output's thread.
TEST(IdleChannelStop, ConsumerStopsOnQuietChannels) {
  mediaroad::RoadSettings settings;
  settings.files = false;
  gatetest::TempDir dir;
  std::unique_ptr<mediaroad::MediaRoad> road(new mediaroad::MediaRoad(settings));
  std::string error;
  ASSERT_TRUE(road->Start(dir.path(), &error)) << error;
  int frames = 0, buffers = 0;
  ASSERT_TRUE(road->Play(10, &frames, &buffers));
  ASSERT_TRUE(road->frameRender()->WaitCalls(10, kWaitMs));
  const auto before = std::chrono::steady_clock::now();
  road->StopConsumer();
  EXPECT_LT(MsSince(before), kStopBound.count());
  road.reset();
  rkmedia_test::Reset();
}

// A producer with no one on the far side: its first frame waits in the gate for a pace word on
// the hub's channel. The producer's Stop ends that read.
TEST(IdleChannelStop, ProducerStopEndsTheGatesWaitForAPaceWord) {
  mediaroad::RoadSettings settings;
  settings.files = false;
  settings.watchPace = true;
  settings.consumer = false;
  gatetest::TempDir dir;
  std::unique_ptr<mediaroad::MediaRoad> road(new mediaroad::MediaRoad(settings));
  std::string error;
  ASSERT_TRUE(road->Start(dir.path(), &error)) << error;
  rkmedia_test::StepFrames(1);
  pmtest::WatchedStream* pace = road->paceRead();
  ASSERT_TRUE(pace->WaitReads(1, kWaitMs));
  const int64_t stopUs = pmtest::WatchedStream::NowUs();
  const auto before = std::chrono::steady_clock::now();
  road->StopProducer();
  EXPECT_LT(MsSince(before), kProducerStopBound.count());
  EXPECT_LT(pace->returnedUs.load() - stopUs, kStopBound.count() * 1000) << "the pace read";
  road.reset();
  rkmedia_test::Reset();
}

}  // namespace idle_channel_stop_test
