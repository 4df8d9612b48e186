// Every framing the producer and the consumer can meet, each on a road of its own: the host's
// restart writes the audio client setting again while the consumer reads, a display size change
// and a configuration at start put video configuration packets on the plain stream, an audio
// reconfiguration puts an audio configuration packet there, the sync-frame pace modes, oversize
// audio frames between good ones, and the raw-picture road's audio and video on one clock, however
// its source stamps its packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamConsumer/VideoStreamConsumerExtended.h"
#include "common/PMDictionary.h"
#include "common/PMPropertySheet.h"
#include "common/PMSystemTick.h"
#include "common/PMThreadUtils.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/PMVideoStream/MediaRoad/MediaRoad.h"
#include "tests/support/videostream/ProducerTestSupport.h"
#include "tests/support/videostream/RoadChecks.h"

namespace media_road_framing_test {

const int kWaitMs = 120000;
const int kFps = 30;
// Frames played before and after each change.
const int kSpan = 30;

class FramingRoad : public ::testing::Test {
 protected:
  void TearDown() override {
    if (road)
      road->EndSession();
    road.reset();
    rkmedia_test::Reset();
  }
  void Start(const mediaroad::RoadSettings& s) {
    settings = s;
    settings.gop = kFps;
    road.reset(new mediaroad::MediaRoad(settings));
    std::string error;
    ASSERT_TRUE(road->Start(dir.path(), &error)) << error;
  }
  void Play(int n) { ASSERT_TRUE(road->Play(n, &frames, &buffers)); }
  // The unsigned value of |key| in the consumer's published dictionary |property|.
  uint32_t Published(const char* property, const char* key) {
    PMObj value;
    if (!road->consumer()->GetBoard()->m_PropertySheet->GetProperty(property, value) ||
        value.GetType() != OT_DIC)
      return 0;
    PMDictionary* d = value.GetDic();
    return d->count(key) ? static_cast<unsigned int>((*d)[key]) : 0u;
  }

  static uint32_t Number(const std::string& pcm, size_t buffer) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(pcm.data()) + buffer * kBytes;
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  // The byte offset of the first buffer numbered lower than the one before it (the restarted
  // source's first), or 0.
  static size_t RestartOffset(const std::string& pcm) {
    for (size_t i = 1; (i + 1) * kBytes <= pcm.size(); ++i) {
      if (Number(pcm, i) < Number(pcm, i - 1))
        return i * kBytes;
    }
    return 0;
  }
  // Waits, one played period after another, until the audio output has played a tone buffer
  // whose number and its predecessor's satisfy |found| (the buffers carry their number in
  // their first sample).
  template <typename Found>
  bool WaitPlayed(Found found) {
    size_t checked = 1;
    for (uint32_t periods = 1;; ++periods) {
      if (!road->audioOutput()->WaitPlayed(periods, kWaitMs))
        return false;
      const std::string pcm = gatetest::ReadFile(dir.path() + "/out.pcm");
      for (; (checked + 1) * kBytes <= pcm.size(); ++checked) {
        if (found(Number(pcm, checked), Number(pcm, checked - 1)))
          return true;
      }
    }
  }
  // Until a buffer numbered |number| or later was played.
  bool WaitPlayedFrom(uint32_t number) {
    return WaitPlayed([number](uint32_t n, uint32_t) { return n >= number; });
  }

  static const size_t kBytes = 1024 * 4;
  mediaroad::RoadSettings settings;
  gatetest::TempDir dir;
  std::unique_ptr<mediaroad::MediaRoad> road;
  int frames = 0;
  int buffers = 0;
};

// The host's restart: the new producer writes the audio client setting on the audio channel
// that the consumer is reading; the consumer reads past it and plays the new producer's sound.
// (The capture double starts its numbering again with the new producer.)
TEST_F(FramingRoad, HostRestartKeepsTheSound) {
  for (bool push : {false, true}) {
    SCOPED_TRACE(push ? "push" : "pull");
    mediaroad::RoadSettings s;
    s.pushAudio = push;
    Start(s);
    producertest::LogLines log;
    Play(kSpan);
    ASSERT_TRUE(road->frameRender()->WaitCalls(kSpan, kWaitMs));
    std::string error;
    ASSERT_TRUE(road->RestartProducer(&error)) << error;
    Play(kSpan);
    ASSERT_TRUE(road->frameRender()->WaitCalls(frames, kWaitMs));
    ASSERT_TRUE(WaitPlayed([](uint32_t number, uint32_t previous) { return number < previous; }))
        << "nothing the restarted producer sent was played";
    EXPECT_EQ(1, log.Count("audio client setting between frames"));
    EXPECT_EQ(0, road->consumerReports()->Failures());
    road->EndSession();
    // Each producer's sound as it was sent, and the frames of both.
    const std::string pcm = gatetest::ReadFile(dir.path() + "/out.pcm");
    const size_t restart = RestartOffset(pcm);
    ASSERT_NE(0u, restart);
    for (const std::string& part : {pcm.substr(0, restart), pcm.substr(restart)}) {
      const std::string path = dir.path() + "/part.pcm";
      std::ofstream(path, std::ios::binary | std::ios::trunc) << part;
      EXPECT_FALSE(mediaroad::CheckAudio(path, static_cast<uint32_t>(buffers)).empty());
    }
    const mediaroad::VideoMatch match = mediaroad::CheckVideo(
        dir.path() + "/out.h264", road->frameRender()->Calls(), rkmedia_test::EmittedUnits(),
        settings.width, settings.height, "High");
    EXPECT_EQ(static_cast<size_t>(frames), match.units.size() + match.gaps.size());
    TearDown();
    frames = buffers = 0;
  }
}

// The gate sends a video configuration packet before a frame when its feature asks for one at
// start, and when a display reconfiguration gives it a new size; the consumer takes both from
// the plain stream, publishes the size and goes on with the frames.
TEST_F(FramingRoad, VideoConfigurationPacketsOnThePlainStream) {
  struct Case {
    const char* what;
    bool atStart;
  };
  for (const Case& c : {Case{"at start", true}, Case{"size change mid-stream", false}}) {
    SCOPED_TRACE(c.what);
    mediaroad::RoadSettings s;
    s.sendVideoConfigAtStart = c.atStart;
    Start(s);
    producertest::LogLines log;
    Play(kSpan);
    ASSERT_TRUE(road->frameRender()->WaitCalls(kSpan, kWaitMs));
    uint32_t width = settings.width, height = settings.height;
    if (!c.atStart) {
      // The feature takes the peer's size, as the desktop feature does.
      struct Feature : public sigslot::has_slots<> {
        PMPropertySheet* sheet;
        void OnDisplayReconfig(PMDictionary* args) {
          sheet->SetProperty("PM_VS_CONFIG_VideoWidth", PMObj((*args)["Width"]));
          sheet->SetProperty("PM_VS_CONFIG_VideoHeight", PMObj((*args)["Height"]));
        }
      } feature;
      feature.sheet = road->transmitterSheet();
      width = 640;
      height = 360;
      road->transmitterThread()->Run([&] {
        road->producer()->SignalDisplayReconfig.connect(&feature, &Feature::OnDisplayReconfig);
        PMDictionary args;
        args["Width"] = PMObj(width);
        args["Height"] = PMObj(height);
        road->producer()->OnCommand("PM_VS_CMD_DisplayReconfig", &args, nullptr);
      });
      ASSERT_TRUE(log.WaitFor("VSStreamingGate - adopt config, (640, 360)", kWaitMs));
      Play(kSpan);
      ASSERT_TRUE(road->frameRender()->WaitCalls(frames, kWaitMs));
      road->transmitterThread()->Run([&] { feature.disconnect_all(); });
    }
    // At start the packet carries the size the consumer has already: nothing changes.
    if (!c.atStart) {
      ASSERT_TRUE(log.WaitFor("Video stream config changed!!!", kWaitMs));
    }
    EXPECT_EQ(1, log.Count("VideoWidth:" + std::to_string(width) +
                           "VideoHeight:" + std::to_string(height)));
    EXPECT_EQ(width, Published("PM_VS_VideoStreamConfig", "PM_VS_CONFIG_VideoWidth"));
    EXPECT_EQ(height, Published("PM_VS_VideoStreamConfig", "PM_VS_CONFIG_VideoHeight"));
    // Frames keep coming after the packet.
    Play(kSpan);
    ASSERT_TRUE(road->frameRender()->WaitCalls(frames, kWaitMs));
    EXPECT_EQ(0, road->consumerReports()->Failures());
    TearDown();
    frames = buffers = 0;
  }
}

// The source's audio changes: the gate sends an audio configuration packet before the next audio
// frame; the consumer's receiver, pulled or pushing, publishes it and the sound goes on.
TEST_F(FramingRoad, AudioConfigurationPacketOnThePlainStream) {
  for (bool push : {false, true}) {
    SCOPED_TRACE(push ? "push" : "pull");
    mediaroad::RoadSettings s;
    s.pushAudio = push;
    Start(s);
    producertest::LogLines log;
    Play(kSpan);
    ASSERT_TRUE(road->frameRender()->WaitCalls(kSpan, kWaitMs));
    const uint32_t before = static_cast<uint32_t>(buffers);
    road->transmitterThread()->Run([&] {
      VSAudioConfig config = *road->audioSource()->GetAudioConfig();
      config.bitsPerSample = 24;
      road->audioSource()->SignalAudioReconfig(1, &config);
    });
    Play(kSpan);
    ASSERT_TRUE(road->frameRender()->WaitCalls(frames, kWaitMs));
    ASSERT_TRUE(log.WaitFor("Audio stream config changed!!!", kWaitMs));
    ASSERT_TRUE(WaitPlayedFrom(before)) << "nothing after the configuration packet was played";
    EXPECT_EQ(24u, Published("PM_VS_AudioStreamConfig", "PM_VS_CONFIG_Audio_BitRate"));
    EXPECT_EQ(0, road->consumerReports()->Failures());
    road->EndSession();
    const std::vector<uint32_t> played =
        mediaroad::CheckAudio(dir.path() + "/out.pcm", static_cast<uint32_t>(buffers));
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(1, log.Count("AudioSampleRate:48000, AudioFrameSize:1024, AudioBitRate24"));
    TearDown();
    frames = buffers = 0;
  }
}

// In the sync-frame pace modes the gate still waits for a pace word before every frame: the
// consumer's sync-frame receiver asks for each.
TEST_F(FramingRoad, SyncFramePaceModesFlow) {
  for (uint32_t mode : {1u, 2u}) {
    SCOPED_TRACE(mode);
    mediaroad::RoadSettings s;
    s.paceMode = mode;
    Start(s);
    Play(2 * kSpan);
    ASSERT_TRUE(road->frameRender()->WaitCalls(2 * kSpan, kWaitMs));
    EXPECT_EQ(0, road->consumerReports()->Failures());
    road->EndSession();
    const mediaroad::VideoMatch match = mediaroad::CheckVideo(
        dir.path() + "/out.h264", road->frameRender()->Calls(), rkmedia_test::EmittedUnits(),
        settings.width, settings.height, "High");
    EXPECT_EQ(static_cast<size_t>(frames), match.units.size());
    TearDown();
    frames = buffers = 0;
  }
}

// A sender writes five good audio frames, frames of 10,237, 20,000 and 65,536 bytes (above what
// a receiver's frame buffer takes) and five good frames again on the audio channel: the consumer,
// pulled or pushing, reads past the oversize frames and plays every good frame in order, and logs
// the oversize once.
TEST_F(FramingRoad, OversizeAudioFramesKeepTheSound) {
  for (bool push : {false, true}) {
    SCOPED_TRACE(push ? "push" : "pull");
    mediaroad::RoadSettings s;
    s.pushAudio = push;
    Start(s);
    producertest::LogLines log;
    // The capture doubles deliver nothing until played: the channel carries only these frames.
    std::string wire, good;
    uint32_t ts = getTimestamp();
    const auto le32 = [](uint32_t v) {
      const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8),
                         static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
      return std::string(b, 4);
    };
    const auto frame = [&](size_t length, char fill) {
      std::string payload(length, fill);
      for (size_t i = 0; i < length; i += 7)
        payload[i] = static_cast<char>(i);
      wire += le32(static_cast<uint32_t>(length)) +  // payload length
              le32(ts) +                             // time stamp
              payload;
      ts += 21;
      return payload;
    };
    for (char c : {'A', 'B', 'C', 'D', 'E'})
      good += frame(kBytes, c);
    for (size_t oversize : {10237u, 20000u, 65536u})
      frame(oversize, 'x');
    for (char c : {'a', 'b', 'c', 'd', 'e'})
      good += frame(kBytes, c);
    PMStream* audio = road->channels()->transmitter()->GetStream(PMSTREAM_TYPE_AUDIO);
    ASSERT_NE(nullptr, audio);
    size_t written = 0;
    int error = 0;
    ASSERT_EQ(talk_base::SR_SUCCESS,
              audio->SyncWriteAll(wire.data(), wire.size(), &written, &error));
    ASSERT_TRUE(road->audioOutput()->WaitPlayed(10, kWaitMs));
    // Before the session's end, whose closing channels the push receiver reports.
    EXPECT_EQ(0, road->consumerReports()->Failures());
    road->EndSession();
    EXPECT_TRUE(gatetest::ReadFile(dir.path() + "/out.pcm") == good)
        << "the good frames were not played whole and in order";
    EXPECT_EQ(1, log.Count("audio buffer smaller than audio data!!!"));
    EXPECT_EQ(0, log.Count("audio client setting between frames"));
    TearDown();
  }
}

// The raw-picture road, with pull sources that stamp their packets in different ways: none, with
// the system tick on every packet, and on every other packet only. Whatever the source does,
// the audio the consumer plays carries one time base, the video frames' clock: its stamps never
// decrease and each lies within 200 ms of a video frame's.
TEST_F(FramingRoad, RawRoadAudioStampsFollowTheVideoClock) {
  if (!rkmedia_test::HaveEncodeBackend())
    GTEST_SKIP() << "this build has no libavcodec for the test encoder";
  struct Case {
    const char* source;
    // Whether packet k carries the source's own capture time.
    bool (*stamped)(int k);
  };
  const Case cases[] = {
      {"no capture time", [](int) { return false; }},
      {"the system tick on every packet", [](int) { return true; }},
      {"the system tick on every other packet", [](int k) { return k % 2 == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    mediaroad::RoadSettings s;
    s.raw = true;
    s.pushAudio = true;
    s.fps = kFps;
    const uint32_t t0 = getTimestamp();
    Start(s);
    ASSERT_TRUE(road->frameRender()->WaitCalls(5, kWaitMs));
    // Fewer packets than the receiver takes before its drop rule applies: all are played.
    const int kPackets = 8;
    for (int k = 0; k < kPackets; ++k) {
      road->queuedAudio()->Queue(std::string(1024 * 4, static_cast<char>(k + 1)),
                                 c.stamped(k) ? PMGetTicks() : 0);
    }
    ASSERT_TRUE(road->audioOutput()->WaitPlayed(kPackets, kWaitMs));
    road->EndSession();
    const uint32_t t1 = getTimestamp();
    const std::vector<int64_t> audio = road->audioOutput()->WrittenTimestamps();
    ASSERT_EQ(static_cast<size_t>(kPackets), audio.size());
    const std::vector<native_render::RenderCall> video = road->frameRender()->Calls();
    ASSERT_FALSE(video.empty());
    // Both in the span of the test on the same wrapping millisecond clock.
    for (const native_render::RenderCall& call : video)
      EXPECT_LE(static_cast<uint32_t>(call.timestamp) - t0, t1 - t0) << "video " << call.timestamp;
    for (size_t k = 0; k < audio.size(); ++k) {
      const uint32_t a = static_cast<uint32_t>(audio[k]);
      EXPECT_LE(a - t0, t1 - t0) << "audio " << k << ": " << a;
      if (k > 0) {
        EXPECT_GE(PMTickDiff(a, static_cast<uint32_t>(audio[k - 1])), 0)
            << "audio " << k << " goes back: " << audio[k - 1] << " then " << a;
      }
      int32_t nearest = INT32_MAX;
      for (const native_render::RenderCall& call : video) {
        nearest = std::min(nearest, std::abs(PMTickDiff(a, static_cast<uint32_t>(call.timestamp))));
      }
      EXPECT_LE(nearest, 200) << "audio " << k << ": " << a;
    }
    TearDown();
  }
}

}  // namespace media_road_framing_test
