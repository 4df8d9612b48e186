// The whole media road of a stream, judged by independent tools: the stream thread's pipelines on
// the media SDK stand-in (each back end this build has), the encoder callback's queue, the TCP
// sender and the audio datagrams, received by tools/quenlow_server.py over 127.0.0.1 and read by
// ffprobe and ffmpeg: what stream they see, that it decodes cleanly (also after a flush that a
// stalled receiver caused), where the key frames are and which NAL unit starts each frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture-server/audio_stream.h"
#include "capture-server/net_config.h"
#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/quenlow_threads.h"
#include "capture-server/socket_seam.h"
#include "capture-server/stream_control.h"
#include "platform/easymedia/easymedia_test_seam.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/QuenlowLog.h"
#include "tests/support/QuenlowServerProcess.h"
#include "tests/support/TempRoot.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/quenlow/QuenlowMediaSupport.h"
#include "tests/support/time/FakeQuenlowClock.h"

namespace media_road_test {

const int kWaitMs = 120000;

struct RoadCase {
  const char* name;
  int hdMode;  // 1: 3840x2160 scaled to 1920x1080
  int width, height, gop;
  int frames;  // let go while the receiver reads
};

// The lengths of the frames the receiver wrote, from its times file ("<index> <length> ...").
std::vector<size_t> FrameLengths(const std::string& path) {
  std::vector<size_t> lengths;
  std::istringstream in(pmtest::ReadAll(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    size_t index = 0, length = 0;
    if (fields >> index >> length)
      lengths.push_back(length);
  }
  return lengths;
}

// The type of the first NAL unit of each packet, as ffmpeg's trace_headers filter prints it.
std::vector<int> TracedFirstNalTypes(const std::string& path) {
  std::string out;
  pmtest::RunCommand("ffmpeg -nostdin -v trace -f hevc -i " + pmtest::ShellQuote(path) +
                         " -c:v copy -bsf:v trace_headers -f null -",
                     &out);
  std::vector<int> types;
  bool wanted = false;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("trace_headers") == std::string::npos)
      continue;
    if (line.find("Packet: ") != std::string::npos) {
      wanted = true;
    } else if (wanted && line.find(" nal_unit_type ") != std::string::npos) {
      types.push_back(atoi(line.substr(line.rfind('=') + 1).c_str()));
      wanted = false;
    }
  }
  return types;
}

class MediaRoadTest : public testing::TestWithParam<rkmedia_test::Backend> {
 protected:
  void SetUp() override {
    // The audio datagrams the handler sent: packets handed to it while the stream stops are
    // dropped there, and never sent.
    quenlow::ObserveSends([this](int fd, size_t) {
      if (fd == audio_socket)
        ++audio_sends_;
    });
    StartServer();
    ASSERT_TRUE(root_.Write("/userdata/bitrate.txt", "9"));
  }
  // A new receiver, and the capture server's state put back with its ports.
  void StartServer() {
    server_.reset(new pmtest::QuenlowServer);
    std::string error;
    ASSERT_TRUE(server_->Start({}, &error)) << error;
    quenlow::NetConfig config;
    config.videoPorts[0] = static_cast<uint16_t>(server_->video_port(0));
    config.audioPort = static_cast<uint16_t>(server_->audio_port());
    quenlow::SetNetConfig(config);
    reset_quenlow_state();
    set_server_ip("127.0.0.1");
    emitted_ = 0;
    video_ = 0;
    audio_ = 0;
    audio_sends_ = 0;
  }
  void TearDown() override {
    release_sendthread();
    stop_stream_thread();
    EXPECT_TRUE(quenlow::JoinAllThreads(kWaitMs));
    quenlow::ObserveSends(nullptr);
    reset_quenlow_state();
    quenlow::SetNetConfig(quenlow::NetConfig());
    easymedia_test::Reset();
    rkmedia_test::Reset();
    EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  }

  // Reads the receiver's events until |videoFrames| frames arrived in all.
  void ReadUntilVideo(int videoFrames) {
    Json::Value line;
    while (video_ < videoFrames) {
      ASSERT_TRUE(server_->NextLine(&line)) << "frames so far " << video_;
      Count(line);
    }
  }
  // Reads the receiver's events until |datagrams| audio datagrams arrived in all: the sender
  // having handed a packet over does not mean the receiver has read it yet.
  void ReadUntilAudio(int datagrams) {
    Json::Value line;
    while (audio_ < datagrams) {
      ASSERT_TRUE(server_->NextLine(&line)) << "datagrams so far " << audio_;
      Count(line);
    }
  }
  // Reads events until |event| comes.
  void ReadUntil(const std::string& event) {
    Json::Value line;
    for (;;) {
      ASSERT_TRUE(server_->NextLine(&line)) << event;
      Count(line);
      if (line["event"].asString() == event)
        return;
    }
  }
  void Count(const Json::Value& line) {
    const std::string event = line["event"].asString();
    video_ += event == "video" ? 1 : 0;
    audio_ += event == "audio" ? 1 : 0;
  }

  void Start(const RoadCase& c) {
    sHDMode = static_cast<uint8_t>(c.hdMode);
    sMute = false;
    stream_thread = quenlow::StartThread("StreamThread", StreamThread);
    SetVideoAddr(video_port_table[0]);
    sStatu = STREAMING;
    create_sendthread();
    ReadUntil("connected");
    ASSERT_TRUE(log_.WaitFor("To SetAudioHandler flow end 1923\n", kWaitMs)) << log_.All();
  }

  void Step(int frames) {
    emitted_ += static_cast<size_t>(frames);
    rkmedia_test::StepFrames(frames);
    ASSERT_TRUE(rkmedia_test::WaitEmitted(emitted_, kWaitMs))
        << "units so far " << rkmedia_test::EmittedUnits().size() << " of " << emitted_;
  }

  // Stops the stream and the receiver, once every audio datagram sent has arrived; the frames
  // and datagrams it wrote.
  void Finish(Json::Value* summary) {
    release_sendthread();
    stop_stream_thread();
    ASSERT_TRUE(quenlow::JoinAllThreads(kWaitMs));
    ReadUntilAudio(audio_sends_);
    ASSERT_TRUE(server_->Quit(summary));
  }

  void JudgeVideo(const RoadCase& c, int frames) {
    const std::string video = server_->File("video.hevc");
    pmtest::ProbeResult probe;
    std::string error;
    std::string errors;
    ASSERT_TRUE(pmtest::ProbeMedia(video, "hevc", &probe, &error, &errors)) << error;
    EXPECT_EQ("hevc", probe.codec);
    EXPECT_EQ("Main", probe.profile);
    EXPECT_EQ(c.width, probe.width);
    EXPECT_EQ(c.height, probe.height);
    EXPECT_EQ(frames, probe.frames);
    EXPECT_EQ("", errors) << "decoding";

    // Each frame's first NAL unit, by our reading and by ffmpeg's.
    const std::string bytes = pmtest::ReadAll(video);
    const std::vector<size_t> lengths = FrameLengths(server_->File("video.times"));
    ASSERT_EQ(static_cast<size_t>(frames), lengths.size());
    std::vector<int> ours;
    size_t at = 0;
    for (size_t length : lengths) {
      ASSERT_LE(at + length, bytes.size());
      const size_t start = bytes.compare(at, 4, std::string("\0\0\0\1", 4)) == 0 ? 4 : 3;
      ours.push_back(get_h265_nal_type(static_cast<uint8_t>(bytes[at + start])));
      at += length;
    }
    EXPECT_EQ(ours, TracedFirstNalTypes(video));
    probe_ = probe;
  }

  pmtest::FakeQuenlowClock clock_;
  pmtest::TempRoot root_;
  pmtest::QuenlowLog log_;
  std::unique_ptr<pmtest::QuenlowServer> server_;
  size_t emitted_ = 0;
  int video_ = 0;
  int audio_ = 0;
  std::atomic<int> audio_sends_{0};
  pmtest::ProbeResult probe_;
};

TEST_P(MediaRoadTest, ReceivedStreamIsWhatWasSent) {
  const bool encode = GetParam() == rkmedia_test::Backend::kEncode;
  // Live encoding: key frames at the start of two GOPs (libx265 makes a 1080p frame in a tenth of
  // a second of a processor, the recorded stream costs nothing).
  const RoadCase cases[] = {
      {"1080p", 1, 1920, 1080, 30, encode ? 31 : 61},
      {"4K", 0, 3840, 2160, 30, 4},
  };
  bool first = true;
  for (const RoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The road at 4K is the same for both back ends, so the recorded stream (the Replay instance)
    // carries it: libx265's 4K encoder costs seconds of a processor before its first frame, and
    // the stand-in's own test encodes 4K.
    if (c.hdMode == 0 && encode)
      continue;
    if (!first) {
      StartServer();
      log_.Clear();
    }
    first = false;
    // Replay: one GOP recorded (the stalled-receiver test's stream), played over and over.
    std::string error;
    ASSERT_TRUE(quenlowtest::PrepareVideo(GetParam(), c.hdMode ? 0 : c.frames,
                                          c.hdMode ? std::min(c.frames, c.gop) : 0, c.gop, &error))
        << error;
    // Stepped delivery sends as fast as x265 makes frames: its pool, as on a PC.
    rkmedia_test::SetX265ThreadPool(true);
    easymedia_test::Reset();
    easymedia_test::SetDelivery(rkmedia_test::Delivery::kStepped);
    Start(c);
    easymedia_test::StepBuffers(40);
    Step(c.frames);
    ReadUntilVideo(c.frames);
    ASSERT_TRUE(easymedia_test::WaitHandled(20, kWaitMs));
    Json::Value summary;
    Finish(&summary);
    EXPECT_EQ(c.frames, summary["video_frames"].asInt());
    EXPECT_EQ(0, summary["errors"].asInt());
    JudgeVideo(c, c.frames);
    // Key frames where the encoder made them: every GOP from the first frame.
    const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
    ASSERT_EQ(static_cast<size_t>(c.frames), probe_.packets.size());
    for (int i = 0; i < c.frames; ++i) {
      EXPECT_EQ(units[i].idr, probe_.packets[i].key) << i;
      EXPECT_EQ(i % c.gop == 0, probe_.packets[i].key) << i;
    }

    // The audio datagrams, each behind the receiver's ADTS header.
    const std::string audio = server_->File("audio.aac");
    const int datagrams = summary["audio_datagrams"].asInt();
    EXPECT_LE(20, datagrams);
    EXPECT_EQ(audio_sends_, datagrams);
    pmtest::ProbeResult probe;
    std::string errors;
    ASSERT_TRUE(pmtest::ProbeMedia(audio, "aac", &probe, &error, &errors)) << error;
    EXPECT_EQ("aac", probe.codec);
    EXPECT_EQ("LC", probe.profile);
    EXPECT_EQ(48000, probe.sampleRate);
    EXPECT_EQ(2, probe.channels);
    EXPECT_EQ(datagrams, static_cast<int>(probe.packets.size()));
    EXPECT_EQ(datagrams, probe.frames);
    EXPECT_EQ("", errors) << "decoding";
    // Our own header routine before each datagram makes the same file.
    const std::string written = pmtest::ReadAll(audio);
    std::string ours;
    for (size_t length : FrameLengths(server_->File("audio.times"))) {
      const size_t payload = length;
      const size_t at = ours.size();
      uint8_t header[7];
      build_adts_header(header, static_cast<unsigned>(payload));
      ours.append(reinterpret_cast<const char*>(header), 7);
      ASSERT_LE(at + 7 + payload, written.size());
      ours.append(written, at + 7, payload);
    }
    EXPECT_TRUE(ours == written);
  }
}

TEST_P(MediaRoadTest, StalledReceiverFlushStillDecodes) {
  if (GetParam() == rkmedia_test::Backend::kEncode)
    GTEST_SKIP() << "filling the socket takes hundreds of frames: replay only";
  const RoadCase c = {"1080p", 1, 1920, 1080, 30, 0};
  std::string error;
  ASSERT_TRUE(quenlowtest::PrepareVideo(GetParam(), 0, 30, 30, &error)) << error;
  easymedia_test::Reset();
  easymedia_test::SetDelivery(rkmedia_test::Delivery::kStepped);
  Start(c);
  Step(5);
  ReadUntilVideo(5);
  server_->Command("stall");
  ReadUntil("stalled");
  // Frames pile up in the socket, then in the queue, until it is flushed.
  for (int i = 0; i < 5000 && log_.Count(" delete all cache frame\n") == 0; ++i)
    Step(1);
  ASSERT_EQ(1u, log_.Count(" delete all cache frame\n"));
  server_->Command("resume");
  ReadUntil("resumed");
  Step(65);
  Json::Value summary;
  Finish(&summary);
  const int frames = summary["video_frames"].asInt();
  EXPECT_GT(frames, 5);
  EXPECT_EQ(0, summary["errors"].asInt());
  JudgeVideo(c, frames);
}

INSTANTIATE_TEST_SUITE_P(Backends,
                         MediaRoadTest,
                         testing::ValuesIn(pmtest::AvailableBackends()),
                         pmtest::BackendName);

}  // namespace media_road_test
