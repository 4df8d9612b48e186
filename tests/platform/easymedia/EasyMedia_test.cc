// The flow library stand-in on each back end: the audio chain as the capture server builds it,
// its raw AAC judged by ffprobe once ADTS headers are put back, its tear-down, its failures and
// injected packets.
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/easymedia/easymedia.h"
#include "platform/easymedia/easymedia_test_seam.h"
#include "platform/rkmedia/adts.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/media/AacExpect.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/python3.h"

namespace easy_media_test {

using easymedia::Flow;
using easymedia_test::FlowCall;

// Generous bound in milliseconds for every wait on handled packets.
const int kWaitMs = 60000;
// Length of one 1024-sample frame at 48 kHz in whole microseconds: 1024000000 / 48000 truncates to
// 21333.
const int64_t kFrameUs = 1024 * 1000000LL / 48000;

// One packet as the audio handler received it: its bytes and the timestamp passed with them.
struct Packet {
  std::string bytes;
  int64_t timestampUs = 0;
};

// Shared by the handler and the test, so every access to the packets takes the mutex.
struct Received {
  std::mutex mu;
  std::vector<Packet> packets;  // guarded by mu
};

// Made on the heap and never deleted, so it has no destructor at exit and stays valid for any
// handler call, however late.
Received& TheReceived() {
  static Received* received = new Received;
  return *received;
}

// Copies the bytes into a string during the call, so nothing later depends on the caller's buffer.
void Handler(unsigned char* data, unsigned int size, int64_t timestampUs) {
  std::lock_guard<std::mutex> lock(TheReceived().mu);
  TheReceived().packets.push_back({std::string(reinterpret_cast<char*>(data), size), timestampUs});
}

// Returns a copy made under the lock, so the test can inspect it while the handler keeps
// appending.
std::vector<Packet> ReceivedPackets() {
  std::lock_guard<std::mutex> lock(TheReceived().mu);
  return TheReceived().packets;
}

// Reads the whole file as binary; a file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Flow parameters are newline-terminated key=value lines; the capture text asks for two 16-bit
// channels at 48000 Hz in buffers of 1024 frames.
const char kCaptureBase[] = "name=alsa_capture_stream\n";
const char kCaptureStream[] =
    "device=default\nsample_format=audio:pcm_s16\nchannel_num=2\nframe_num=1024\n"
    "sample_rate=48000\n";
const char kEncoderBase[] =
    "name=ffmpeg_aud\noutput_data_type=audio:aac\ninput_data_type=audio:pcm_fltp\n";
const char kLinkParam[] = "input_data_type=audio:aac\n";

// Joins the encoder's base lines with the lines AudioConfigToParam makes, for two channels at
// 48000 Hz and 1024 frames, the same as the capture stream; for 192000 the result ends with
// "bitrate=192000\nquality=1.000000\ncodec_type=audio:aac\n".
std::string EncoderParam(int bitRate) {
  easymedia::AudioConfig config;
  config.sample_info = {easymedia::SAMPLE_FMT_FLTP, 2, 48000, 1024};
  config.bit_rate = bitRate;
  config.quality = 1.0f;
  return easymedia::JoinFlowParam(kEncoderBase, easymedia::AudioConfigToParam(config, "audio:aac"));
}

// The chain as the capture server makes it: link, capture, encoder, then linked and handled.
struct Chain {
  // Each flow is held by a shared pointer; resetting it is what releases the flow.
  std::shared_ptr<Flow> link, capture, encoder;

  // The && chain stops at the first failure and returns false; flows already made stay held until
  // Destroy or the Chain's end, and the handler is set only once both links exist.
  bool Build(int bitRate = 192000) {
    link = easymedia::CreateFlow("link_flow", kLinkParam);
    capture = easymedia::CreateFlow("source_stream",
                                    easymedia::JoinFlowParam(kCaptureBase, kCaptureStream).c_str());
    encoder = easymedia::CreateFlow("audio_enc", EncoderParam(bitRate).c_str());
    return link && capture && encoder && capture->AddDownFlow(encoder, 0, 0) &&
           encoder->AddDownFlow(link, 0, 0) && link->SetAudioHandler(Handler);
  }
  // As the capture server takes it down.
  void Destroy() {
    // The null checks let Destroy follow a partial Build; each link is removed before its lower
    // flow is released, giving the order the call-log test expects.
    if (encoder && link)
      encoder->RemoveDownFlow(link);
    link.reset();
    if (capture && encoder)
      capture->RemoveDownFlow(encoder);
    encoder.reset();
    capture.reset();
  }
};

class EasyMediaTest : public testing::TestWithParam<rkmedia_test::Backend> {
 protected:
  void SetUp() override {
    rkmedia_test::Reset();
    ASSERT_TRUE(rkmedia_test::SetBackend(GetParam()));
    std::string error;
    fixture_ = pmtest::MakeAdtsFixture(48000, 2, 20, &error);
    ASSERT_FALSE(fixture_.empty()) << error;
    ASSERT_TRUE(rkmedia_test::SetAacReplayFixture(fixture_));
    easymedia_test::Reset();
    easymedia_test::SetDelivery(rkmedia_test::Delivery::kStepped);
    // The received store outlives tests, so earlier packets are cleared here.
    std::lock_guard<std::mutex> lock(TheReceived().mu);
    TheReceived().packets.clear();
  }
  void TearDown() override {
    // Every flow a test makes must be released by its end, including flows held only by locals.
    EXPECT_EQ(0, easymedia_test::LiveFlows());
    easymedia_test::Reset();
    rkmedia_test::Reset();
  }
  std::string fixture_;
};

TEST_P(EasyMediaTest, TheChainHandsOnRawAacFramesThatDecodeWithAdtsHeaders) {
  Chain chain;
  ASSERT_TRUE(chain.Build());
  // Replay hands on one packet per buffer, while the encoder lags one buffer, so 40 buffers give
  // 40 or 39 packets.
  const int kBuffers = 40;
  easymedia_test::StepBuffers(kBuffers);
  // libavcodec's encoder puts its first frame out with the second buffer.
  const bool replay = GetParam() == rkmedia_test::Backend::kReplay;
  ASSERT_TRUE(easymedia_test::WaitHandled(replay ? kBuffers : kBuffers - 1, kWaitMs));
  chain.Destroy();
  // With stepped delivery exactly the stepped number of buffers is captured.
  EXPECT_EQ(static_cast<uint64_t>(kBuffers), easymedia_test::CapturedBuffers());
  const std::vector<Packet> packets = ReceivedPackets();
  EXPECT_EQ(easymedia_test::EncodedPackets(), packets.size());
  std::string adts;
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(packets[i].bytes.empty());
    // 0xFF would start an ADTS sync word; its absence shows the frames are raw.
    EXPECT_NE(0xFF, static_cast<uint8_t>(packets[i].bytes[0])) << "no ADTS header";
    // The cast to int64 comes first so the product does not overflow int; packet 3 is due at 3 *
    // 1024 * 1000000 / 48000 = 64000 µs.
    EXPECT_EQ(static_cast<int64_t>(i) * 1024 * 1000000 / 48000, packets[i].timestampUs);
    // A header sized to each packet rebuilds a stream ffprobe can parse.
    adts += pmtest::AdtsHeader(packets[i].bytes.size()) + packets[i].bytes;
  }
  if (replay) {
    // The recorded frames without their headers, in order, over and over.
    const std::string recorded = ReadAll(fixture_);
    const auto frames = rkmedia_standin::SplitAdtsFrames(
        reinterpret_cast<const uint8_t*>(recorded.data()), recorded.size());
    ASSERT_EQ(20u, frames.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      const auto& f = frames[i % frames.size()];
      EXPECT_EQ(recorded.substr(f.begin + 7, f.size - 7), packets[i].bytes) << i;
    }
  }
  // ffprobe must decode the rebuilt stream and count one frame per packet.
  pmtest::ExpectProbedAdtsStream(adts, packets.size());
}

TEST_P(EasyMediaTest, CallsAreLoggedWithTheirParametersAndTheChainGoesAsItIsTakenDown) {
  Chain chain;
  ASSERT_TRUE(chain.Build());
  easymedia_test::StepBuffers(8);
  ASSERT_TRUE(easymedia_test::WaitHandled(1, kWaitMs));
  EXPECT_EQ(3, easymedia_test::LiveFlows());
  chain.Destroy();
  EXPECT_EQ(0, easymedia_test::LiveFlows());
  // Once the chain is down, no packet may arrive within 100 ms.
  const uint64_t handled = easymedia_test::HandledPackets();
  EXPECT_FALSE(easymedia_test::WaitHandled(handled + 1, 100)) << "nothing after the tear-down";

  const std::vector<FlowCall> calls = easymedia_test::Calls();
  const struct {
    const char* call;
    const char* type;
    const char* downType;
  } expected[] = {
      {"CreateFlow", "link_flow", ""},
      {"CreateFlow", "source_stream", ""},
      {"CreateFlow", "audio_enc", ""},
      {"AddDownFlow", "source_stream", "audio_enc"},
      {"AddDownFlow", "audio_enc", "link_flow"},
      {"SetAudioHandler", "link_flow", ""},
      {"RemoveDownFlow", "audio_enc", "link_flow"},
      {"Release", "link_flow", ""},
      {"RemoveDownFlow", "source_stream", "audio_enc"},
      {"Release", "audio_enc", ""},
      {"Release", "source_stream", ""},
  };
  // The log must hold exactly these eleven calls, in this order, each reporting success.
  ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].call, calls[i].call);
    EXPECT_EQ(expected[i].type, calls[i].type);
    EXPECT_EQ(expected[i].downType, calls[i].downType);
    EXPECT_TRUE(calls[i].ok);
  }
  EXPECT_EQ(kLinkParam, calls[0].param);
  EXPECT_EQ(std::string(kCaptureBase) + kCaptureStream, calls[1].param);
  // The flow's name is the value of the name= line in its parameters.
  EXPECT_EQ("alsa_capture_stream", calls[1].name);
  EXPECT_EQ(EncoderParam(192000), calls[2].param);
  EXPECT_EQ("ffmpeg_aud", calls[2].name);
  EXPECT_EQ(0, calls[3].outSlot);
  EXPECT_EQ(0, calls[3].inSlot);
  EXPECT_TRUE(calls[5].handlerSet);
}

TEST_P(EasyMediaTest, CreationsFailWhenToldOrWhenAParameterIsWrong) {
  const std::string capture = easymedia::JoinFlowParam(kCaptureBase, kCaptureStream);
  const std::string encoder = EncoderParam(192000);
  // A count of 1 fails only the next creation of that flow; with no count creations keep failing
  // until Reset, as the creation after Reset shows.
  easymedia_test::FailCreate("link_flow", 1);
  EXPECT_EQ(nullptr, easymedia::CreateFlow("link_flow", kLinkParam));
  EXPECT_NE(nullptr, easymedia::CreateFlow("link_flow", kLinkParam)) << "used up";
  easymedia_test::FailCreate("alsa_capture_stream");
  EXPECT_EQ(nullptr, easymedia::CreateFlow("source_stream", capture.c_str()));
  EXPECT_EQ(nullptr, easymedia::CreateFlow("source_stream", capture.c_str())) << "until reset";
  easymedia_test::FailCreate("ffmpeg_aud", 1);
  EXPECT_EQ(nullptr, easymedia::CreateFlow("audio_enc", encoder.c_str()));
  EXPECT_NE(nullptr, easymedia::CreateFlow("audio_enc", encoder.c_str()));
  easymedia_test::Reset();
  EXPECT_NE(nullptr, easymedia::CreateFlow("source_stream", capture.c_str()));

  // Each row changes one thing in a good text or type: wrong flow type, device, sample format,
  // channel count, rate, codec, encoder name, input type, a zero bit rate, or empty link
  // parameters.
  const struct {
    const char* type;
    std::string param;
  } wrong[] = {
      {"sink_stream", capture},
      {"source_stream", "name=v4l2_capture_stream\n"},
      {"source_stream", easymedia::JoinFlowParam(kCaptureBase, "sample_format=audio:pcm_fltp\n")},
      {"source_stream", capture + "channel_num=9\n"},
      {"source_stream", capture + "sample_rate=x\n"},
      {"audio_enc", encoder + "output_data_type=audio:mp2\n"},
      {"audio_enc", encoder + "name=libvorbisenc\n"},
      {"audio_enc", encoder + "input_data_type=audio:pcm_u8\n"},
      {"audio_enc", encoder + "bitrate=0\n"},
      {"link_flow", ""},
  };
  for (const auto& w : wrong)
    EXPECT_EQ(nullptr, easymedia::CreateFlow(w.type, w.param.c_str())) << w.type << " " << w.param;
  // Null arguments give a null flow rather than a crash.
  EXPECT_EQ(nullptr, easymedia::CreateFlow(nullptr, nullptr));

  // A handler only on a link flow; slot 0 only; no flow twice below the same flow.
  auto link = easymedia::CreateFlow("link_flow", kLinkParam);
  auto source = easymedia::CreateFlow("source_stream", capture.c_str());
  ASSERT_TRUE(link && source);
  // Only a link flow takes a handler, only slot 0 links, a null downstream flow is refused and the
  // same flow cannot be added twice; the link is removed so both flows can be released when the
  // locals go.
  EXPECT_FALSE(source->SetAudioHandler(Handler));
  EXPECT_FALSE(source->AddDownFlow(link, 1, 0));
  EXPECT_FALSE(source->AddDownFlow(nullptr, 0, 0));
  EXPECT_TRUE(source->AddDownFlow(link, 0, 0));
  EXPECT_FALSE(source->AddDownFlow(link, 0, 0));
  source->RemoveDownFlow(link);
}

TEST_P(EasyMediaTest, AnInjectedPacketGoesDownTheChainWhole) {
  // Injection needs an encoder flow, so it fails before Build.
  EXPECT_FALSE(easymedia_test::InjectPacket(10)) << "no encoder flow yet";
  Chain chain;
  ASSERT_TRUE(chain.Build());
  // A 40000-byte packet, byte i holding i & 0xff, must reach the handler as one packet with every
  // byte intact.
  ASSERT_TRUE(easymedia_test::InjectPacket(40000));
  ASSERT_TRUE(easymedia_test::WaitHandled(1, kWaitMs));
  const std::vector<Packet> packets = ReceivedPackets();
  ASSERT_EQ(1u, packets.size());
  ASSERT_EQ(40000u, packets[0].bytes.size());
  for (size_t i = 0; i < packets[0].bytes.size(); ++i)
    ASSERT_EQ(static_cast<char>(i & 0xff), packets[0].bytes[i]) << i;
  chain.Destroy();
}

TEST_P(EasyMediaTest, FreeRunningCaptureKeepsTheDevicesPace) {
  // Free-running capture delivers at the device's pace instead of waiting for steps.
  easymedia_test::SetDelivery(rkmedia_test::Delivery::kFreeRunning);
  const auto start = std::chrono::steady_clock::now();
  Chain chain;
  ASSERT_TRUE(chain.Build());
  ASSERT_TRUE(easymedia_test::WaitHandled(6, kWaitMs));
  const uint64_t captured = easymedia_test::CapturedBuffers();
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
  chain.Destroy();
  // Buffer k is due k frames after the first.
  EXPECT_GE(elapsed, static_cast<int64_t>(captured - 1) * kFrameUs);
}

// The encoder takes the bit rate of its parameters.
TEST(EasyMediaEncodeTest, TheBitRateParameterSetsTheEncodersRate) {
  // Skipped when the build has no encode back end.
  if (!rkmedia_test::HaveEncodeBackend())
    GTEST_SKIP() << "no encode back end in this build";
  size_t bytes[2] = {0, 0};
  const int rates[2] = {64000, 256000};
  for (int r = 0; r < 2; ++r) {
    rkmedia_test::Reset();
    easymedia_test::Reset();
    easymedia_test::SetDelivery(rkmedia_test::Delivery::kStepped);
    {
      std::lock_guard<std::mutex> lock(TheReceived().mu);
      TheReceived().packets.clear();
    }
    Chain chain;
    ASSERT_TRUE(chain.Build(rates[r]));
    easymedia_test::StepBuffers(30);
    ASSERT_TRUE(easymedia_test::WaitHandled(24, kWaitMs));
    chain.Destroy();
    for (const Packet& p : ReceivedPackets())
      bytes[r] += p.bytes.size();
  }
  // Four times the bit rate must give more than twice the bytes.
  EXPECT_GT(bytes[1], bytes[0] * 2);
}

TEST(EasyMediaParamTest, TextsAreAsTheFlowsTakeThem) {
  // A missing trailing newline is added to each part, and an empty part adds nothing.
  EXPECT_EQ("a=1\nb=2\n", easymedia::JoinFlowParam("a=1", "b=2"));
  EXPECT_EQ("a=1\nb=2\n", easymedia::JoinFlowParam("a=1\n", "b=2\n"));
  EXPECT_EQ("a=1\n", easymedia::JoinFlowParam("a=1\n", ""));
  EXPECT_STREQ("audio:pcm_s16", easymedia::SampleFmtToString(easymedia::SAMPLE_FMT_S16));
  EXPECT_STREQ("audio:pcm_fltp", easymedia::SampleFmtToString(easymedia::SAMPLE_FMT_FLTP));
  // A format with no name maps to an empty string.
  EXPECT_STREQ("", easymedia::SampleFmtToString(easymedia::SAMPLE_FMT_NONE));
  easymedia::AudioConfig config;
  config.sample_info = {easymedia::SAMPLE_FMT_FLTP, 2, 48000, 1024};
  config.bit_rate = 192000;
  config.quality = 1.0f;
  // Keys come in this fixed order and quality prints with six decimals.
  EXPECT_EQ(
      "sample_format=audio:pcm_fltp\nchannel_num=2\nsample_rate=48000\nframe_num=1024\n"
      "bitrate=192000\nquality=1.000000\ncodec_type=audio:aac\n",
      easymedia::AudioConfigToParam(config, "audio:aac"));
}

// One instance per back end available in this build, each named by BackendName.
INSTANTIATE_TEST_SUITE_P(Backends,
                         EasyMediaTest,
                         testing::ValuesIn(pmtest::AvailableBackends()),
                         pmtest::BackendName);

}  // namespace easy_media_test
