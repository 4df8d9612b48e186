// The audio road of the stream thread on the flow library stand-in: the chain's flows in their
// order with their exact parameter texts, the failures that leave video streaming, the datagrams
// audio_packet_cb sends to a socket of the test, and the unused ADTS routine against its table.
#include "capture-server/audio_stream.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/quenlow_threads.h"
#include "capture-server/socket_seam.h"
#include "capture-server/stream_control.h"
#include "platform/easymedia/easymedia_test_seam.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "tests/support/LoopbackUdp.h"
#include "tests/support/QuenlowLog.h"
#include "tests/support/TempRoot.h"
#include "tests/support/quenlow/QuenlowMediaSupport.h"
#include "tests/support/time/FakeQuenlowClock.h"

namespace audio_stream_test {

// Upper bound in milliseconds for each datagram wait in Received and for the log and join waits of
// the video test.
const int kWaitMs = 60000;

// The exact parameter texts the three CreateFlow calls must carry; they are compared whole, so key
// order and the trailing newline matter.
const char kLinkParam[] = "input_data_type=audio:aac\n";
const char kCaptureParam[] =
    "name=alsa_capture_stream\n"
    "device=default\n"
    "sample_format=audio:pcm_s16\n"
    "channel_num=2\n"
    "frame_num=1024\n"
    "sample_rate=48000\n";
const char kEncoderParam[] =
    "name=ffmpeg_aud\n"
    "output_data_type=audio:aac\n"
    "input_data_type=audio:pcm_fltp\n"
    "sample_format=audio:pcm_fltp\n"
    "channel_num=2\n"
    "sample_rate=48000\n"
    "frame_num=1024\n"
    "bitrate=192000\n"
    "quality=1.000000\n"
    "codec_type=audio:aac\n";

class AudioStreamTest : public testing::Test {
 protected:
  // The shared state and both seams are reset first, so no test inherits another's flows, sockets
  // or status. The socket is aimed at the loopback receiver and stored in the shared audio_socket,
  // the one the packet callback sends through.
  void SetUp() override {
    reset_quenlow_state();
    quenlow::ResetSocketSeam();
    std::string error;
    // The encoder flow takes the media SDK stand-in's back end: replay needs its AAC file.
    ASSERT_TRUE(quenlowtest::PrepareVideo(rkmedia_test::Backend::kReplay, 0, 0, 60, &error))
        << error;
    easymedia_test::Reset();
    easymedia_test::SetDelivery(rkmedia_test::Delivery::kStepped);
    audio_ = quenlow::SeamSocket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(audio_, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(receiver_.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    set_audio_destination(to);
    audio_socket = audio_;
  }
  // destroy_audio_streaming runs here even when the test already destroyed the chain, so a second
  // call must do no harm; LiveFlows then shows no flow outlived it. audio_socket goes to -1 before
  // the descriptor is closed.
  void TearDown() override {
    destroy_audio_streaming();
    EXPECT_EQ(0, easymedia_test::LiveFlows());
    audio_socket = -1;
    close(audio_);
    reset_quenlow_state();
    quenlow::ResetSocketSeam();
    easymedia_test::Reset();
    rkmedia_test::Reset();
  }

  // The datagrams that arrived, waiting up to |ms| for each.
  std::vector<std::string> Received(size_t count, int ms = kWaitMs) {
    std::vector<std::string> got;
    std::string datagram;
    // The loop stops at the first wait that times out, so a short result means fewer datagrams
    // arrived than asked for.
    while (got.size() < count && receiver_.Receive(&datagram, ms))
      got.push_back(datagram);
    return got;
  }

  pmtest::QuenlowLog log_;
  pmtest::LoopbackUdp receiver_;
  int audio_ = -1;
};

TEST_F(AudioStreamTest, ChainIsMadeAndRemovedInOrder) {
  ASSERT_EQ(0, create_audio_streaming());
  EXPECT_EQ(3, easymedia_test::LiveFlows());
  ASSERT_EQ(0, destroy_audio_streaming());
  const std::vector<easymedia_test::FlowCall> calls = easymedia_test::Calls();
  std::vector<std::string> seen;
  for (const auto& c : calls)
    seen.push_back(c.call + " " + c.type + (c.downType.empty() ? "" : " > " + c.downType));
  const std::vector<std::string> expected = {
      "CreateFlow link_flow",
      "CreateFlow source_stream",
      "CreateFlow audio_enc",
      "AddDownFlow source_stream > audio_enc",
      "AddDownFlow audio_enc > link_flow",
      "SetAudioHandler link_flow",
      "RemoveDownFlow audio_enc > link_flow",
      "Release link_flow",
      "RemoveDownFlow source_stream > audio_enc",
      "Release audio_enc",
      "Release source_stream",
  };
  EXPECT_EQ(expected, seen);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(kLinkParam, calls[0].param);
  EXPECT_EQ(kCaptureParam, calls[1].param);
  EXPECT_EQ(kEncoderParam, calls[2].param);
  // The first six calls build the chain; every one of them that is not a CreateFlow must report
  // ok.
  for (size_t i = 0; i < 6 && i < calls.size(); ++i)
    EXPECT_TRUE(calls[i].call == "CreateFlow" || calls[i].ok) << i;
  EXPECT_EQ(1u, log_.Count("To SetAudioHandler flow end 1923\n"));
}

TEST_F(AudioStreamTest, AFlowThatCannotBeMadeLeavesNoChain) {
  const struct {
    const char* what;
    const char* logged;
  } cases[] = {
      {"link_flow", "Create flow link_flow failed 1874\n"},
      {"alsa_capture_stream", "create_audio_read_flow failed\n"},
      {"ffmpeg_aud", "audioType failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    easymedia_test::Reset();
    log_.Clear();
    // Each case makes one named flow fail once: create returns 1, the log names that failure,
    // nothing made by earlier creates is left alive, and a later destroy still returns 0.
    easymedia_test::FailCreate(c.what, 1);
    EXPECT_EQ(1, create_audio_streaming());
    EXPECT_EQ(1u, log_.Count(c.logged)) << log_.All();
    EXPECT_EQ(0, easymedia_test::LiveFlows());
    EXPECT_EQ(0, destroy_audio_streaming());
  }
}

TEST_F(AudioStreamTest, PacketsGoAsDatagramsOnlyWhileStreamingAndNotMuted) {
  ASSERT_EQ(0, create_audio_streaming());
  const struct {
    int state;
    bool mute;
    size_t size;
    std::vector<size_t> datagrams;
  } cases[] = {
      {STREAMING, true, 1000, {}},  // the initial mute
      {CONNECTED, false, 1000, {}},
      {OFFLINE, false, 1000, {}},
      {STREAMING, false, 40000, {32768, 7232}},
      {STREAMING, false, 32768, {32768}},
      {STREAMING, false, 371, {371}},
  };
  // A packet sent while muted, connected or offline is dropped; a 40000-byte packet goes as a
  // 32768-byte datagram and the 7232-byte rest, and one of exactly 32768 bytes goes whole, so
  // 32768 is the largest datagram.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + (c.mute ? " muted " : " ") + std::to_string(c.size));
    sStatu = c.state;
    sMute = c.mute;
    ASSERT_TRUE(easymedia_test::InjectPacket(c.size));
    // A marker packet behind it shows that everything before has been sent or dropped.
    sStatu = STREAMING;
    sMute = false;
    ASSERT_TRUE(easymedia_test::InjectPacket(1));
    std::vector<std::string> got = Received(c.datagrams.size() + 1);
    ASSERT_EQ(c.datagrams.size() + 1, got.size());
    EXPECT_EQ(1u, got.back().size());
    got.pop_back();
    std::string joined;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.datagrams[i], got[i].size());
      joined += got[i];
    }
    // Rejoined in order, the datagrams must read as bytes counting up from zero modulo 256, which
    // shows none was lost, duplicated or reordered.
    for (size_t i = 0; i < joined.size(); ++i)
      ASSERT_EQ(static_cast<char>(i % 256), joined[i]) << i;
  }
}

TEST_F(AudioStreamTest, FailedDatagramSetsOffline) {
  ASSERT_EQ(0, create_audio_streaming());
  sStatu = STREAMING;
  sMute = false;
  // The next send fails with ENOBUFS; the callback must then set the state to OFFLINE and log the
  // failed write with its errno.
  quenlow::FailSends(1, ENOBUFS);
  ASSERT_TRUE(easymedia_test::InjectPacket(40000));
  EXPECT_EQ(OFFLINE, sStatu);
  EXPECT_EQ(1u, log_.Count("########sendto fail p=-1! written=40000 ,errno " +
                           std::to_string(ENOBUFS) + " Line=1720\n"))
      << log_.All();
  // An abort ends a packet before its first datagram; no socket, no datagram.
  sStatu = STREAMING;
  sDoAbort = true;
  ASSERT_TRUE(easymedia_test::InjectPacket(100));
  EXPECT_EQ(1u, log_.Count("########sDoAbort! Line=1709\n"));
  sDoAbort = false;
  // With audio_socket at -1 this packet is dropped too; the short receive below shows neither it
  // nor the aborted packet reached the receiver.
  audio_socket = -1;
  ASSERT_TRUE(easymedia_test::InjectPacket(100));
  audio_socket = audio_;
  std::string datagram;
  EXPECT_FALSE(receiver_.Receive(&datagram, 100));
}

TEST(AudioNamesTest, CodecTypeNames) {
  const struct {
    int codec;
    const char* name;
  } table[] = {{0, "audio:aac"},
               {1, "audio:mp2"},
               {2, "audio:vorbis"},
               {3, "audio:g711a"},
               {4, "audio:g711U"},
               {5, "audio:g726"},
               {6, "video:h264"},
               {7, "video:h265"},
               {8, "image:jpeg"},
               {9, ""},
               {-1, ""}};
  // Codes outside 0 to 8, the negative one included, must give an empty string rather than a null
  // pointer, which EXPECT_STREQ would not accept as empty.
  for (const auto& t : table)
    EXPECT_STREQ(t.name, codec_type_name(t.codec)) << t.codec;
}

// The ADTS header from its layout: syncword, MPEG-4 without CRC, AAC LC at 48 kHz, 2 channels,
// the frame length (header included) over 13 bits, buffer fullness 0x7FF, one raw data block.
TEST(AudioNamesTest, AdtsHeaderLayout) {
  const struct {
    unsigned int payload;
    uint8_t bytes[7];
  } table[] = {
      {100, {0xFF, 0xF1, 0x4C, 0x80, 0x0D, 0x7F, 0xFC}},   // 107
      {2000, {0xFF, 0xF1, 0x4C, 0x80, 0xFA, 0xFF, 0xFC}},  // 2007
      {2041, {0xFF, 0xF1, 0x4C, 0x81, 0x00, 0x1F, 0xFC}},  // 2048
      {8184, {0xFF, 0xF1, 0x4C, 0x83, 0xFF, 0xFF, 0xFC}},  // 8191, the largest
  };
  // Each payload is framed into a fresh seven-byte buffer and compared whole, so a stray bit in
  // any fixed field fails as well.
  for (const auto& t : table) {
    uint8_t header[7];
    build_adts_header(header, t.payload);
    EXPECT_EQ(std::vector<uint8_t>(t.bytes, t.bytes + 7), std::vector<uint8_t>(header, header + 7))
        << t.payload;
  }
}

TEST(AudioWithVideoTest, AudioFailureLeavesTheVideoStreaming) {
  pmtest::FakeQuenlowClock clock;
  pmtest::TempRoot root;
  pmtest::QuenlowLog log;
  reset_quenlow_state();
  std::string error;
  ASSERT_TRUE(quenlowtest::PrepareVideo(rkmedia_test::Backend::kReplay, 2, 2, 60, &error)) << error;
  easymedia_test::Reset();
  easymedia_test::SetDelivery(rkmedia_test::Delivery::kStepped);
  ASSERT_TRUE(root.Write("/userdata/bitrate.txt", "9"));
  set_server_ip("127.0.0.1");
  // Each of the three flows fails once in turn; the stream thread logs the audio failure, yet the
  // encoder channel stays made and stream_running stays set until the stop request, and after the
  // join the channel is gone.
  for (const char* what : {"ffmpeg_aud", "link_flow", "alsa_capture_stream"}) {
    SCOPED_TRACE(what);
    log.Clear();
    easymedia_test::FailCreate(what, 1);
    const quenlow::ThreadId thread = quenlow::StartThread("StreamThread", StreamThread);
    ASSERT_TRUE(log.WaitFor("###### Create audio streaming flow failed.3171###\n", kWaitMs));
    EXPECT_TRUE(rkmedia_test::Channels().vencMade);
    EXPECT_TRUE(stream_running);
    stream_stop_request = true;
    ASSERT_TRUE(quenlow::JoinThread(thread, kWaitMs));
    EXPECT_FALSE(rkmedia_test::Channels().vencMade);
  }
  // A socket that cannot be made ends only the stream thread.
  quenlow::FailSockets(1, EMFILE);
  const quenlow::ThreadId thread = quenlow::StartThread("StreamThread", StreamThread);
  ASSERT_TRUE(quenlow::JoinThread(thread, kWaitMs));
  EXPECT_FALSE(stream_running);
  // Either no media call was made at all, or any encoder channel made was taken down again.
  EXPECT_TRUE(rkmedia_test::CallLog().empty() || !rkmedia_test::Channels().vencMade);
  // A server address that is no IPv4 address does the same.
  set_server_ip("server");
  log.Clear();
  const quenlow::ThreadId second = quenlow::StartThread("StreamThread", StreamThread);
  ASSERT_TRUE(quenlow::JoinThread(second, kWaitMs));
  EXPECT_EQ(1u, log.Count("wrong group address!\n"));
  EXPECT_FALSE(stream_running);
  // Shared state and every seam are reset by hand here because this test has no fixture to do it.
  quenlow::ResetSocketSeam();
  reset_quenlow_state();
  easymedia_test::Reset();
  rkmedia_test::Reset();
}

}  // namespace audio_stream_test
