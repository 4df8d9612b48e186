// tools/quenlow_server.py, the capture server's test peer, driven over real sockets on 127.0.0.1:
// the video framing it takes and refuses, its stall, and the ADTS headers it puts before the
// audio datagrams, judged by ffprobe and ffmpeg.
#include <arpa/inet.h>
#include <fcntl.h>
#include <json/json.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rkmedia/adts.h"
#include "platform/rkmedia/hevc.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/QuenlowServerProcess.h"
#include "tests/support/media/AacExpect.h"
#include "tests/support/python3.h"

extern char** environ;

namespace quenlow_server_test {

const int kWaitMs = 20000;

using pmtest::ParseJson;
using pmtest::QuenlowServer;
using pmtest::ReadAll;

// The IPv4 loopback address with |port|, both in network byte order; the port is cut to 16 bits.
sockaddr_in Loopback(int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int ConnectTcp(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0)
    return fd;
  if (fd >= 0)
    close(fd);
  return -1;
}

// send() may take fewer bytes than asked, so the loop resends the rest: 100 bytes taken as 60 and
// then 40 end with done == 100. MSG_NOSIGNAL makes a peer that has gone give an error instead of
// SIGPIPE, EINTR is retried, and any other error or a zero count gives false.
bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A frame as the capture server writes it, from the wire table: marker, length, payload.
std::string Frame(const std::string& payload) {
  // The length is the payload's size alone, not counting the 8-byte header: a 300-byte payload
  // gets the length bytes 00 00 01 2C.
  const uint32_t n = static_cast<uint32_t>(payload.size());
  const char header[8] = {
      '\xFE',
      '\xFD',
      '\xFE',
      '\xFD',                      // marker
      static_cast<char>(n >> 24),  // length, big-endian
      static_cast<char>(n >> 16),
      static_cast<char>(n >> 8),
      static_cast<char>(n),
  };
  // The count of 8 is needed because the length bytes can be zero; building from a plain char
  // pointer would stop at the first of them.
  return std::string(header, 8) + payload;
}

// The access units of an H.265 fixture.
std::vector<std::string> HevcUnits(int width, int height, int gop, int frames) {
  rkmedia_standin::H264Settings s;
  s.width = width;
  s.height = height;
  s.fps = 30;
  s.gop = gop;
  s.profile = 77;
  s.bitRate = 1000000;
  std::string error;
  const std::string path = pmtest::MakeH265Fixture(s, frames, &error);
  // EXPECT rather than ASSERT because ASSERT_* cannot return from a function with a value. A
  // failed fixture gives an empty path and no units, so the caller's size check fails instead.
  EXPECT_FALSE(path.empty()) << error;
  const std::string bytes = ReadAll(path);
  std::vector<std::string> units;
  // Each access unit is an offset and a size into |bytes|; substr copies it out as one payload to
  // frame.
  for (const auto& au : rkmedia_standin::SplitHevcAccessUnits(
           reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
    units.push_back(bytes.substr(au.begin, au.size));
  return units;
}

// getline drops each '\n', and a text ending in a newline gives no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(QuenlowServerTest, WritesTheFramesOfEachConnectionAsOneStreamWithArrivalTimes) {
  QuenlowServer server;
  std::string error;
  // Two video ports, read back as video_port(0) and video_port(1).
  ASSERT_TRUE(server.Start({"--video-port", "0", "--video-port", "0"}, &error)) << error;
  const std::vector<std::string> units = HevcUnits(320, 180, 30, 45);
  ASSERT_EQ(45u, units.size());
  // The first 20 on one port, the rest on a second connection to the other port.
  std::string payloads;
  for (int part = 0; part < 2; ++part) {
    const int fd = ConnectTcp(server.video_port(part));
    ASSERT_GE(fd, 0);
    std::string bytes;
    // Part 0 sends units 0 to 19 and part 1 units 20 to 44, all of a part in one SendAll.
    // |payloads| keeps them in sending order, which is what video.hevc must hold.
    for (size_t i = part == 0 ? 0 : 20; i < (part == 0 ? 20u : units.size()); ++i) {
      bytes += Frame(units[i]);
      payloads += units[i];
    }
    ASSERT_TRUE(SendAll(fd, bytes));
    close(fd);
    Json::Value closed;
    // Waiting for "closed" before opening the second connection keeps the two connections' frames
    // from arriving interleaved, which the byte comparison below relies on.
    ASSERT_TRUE(server.WaitEvent("closed", &closed));
    EXPECT_EQ(server.video_port(part), closed["port"].asInt());
    EXPECT_EQ(0, closed["torn"].asInt());
  }
  Json::Value summary;
  ASSERT_TRUE(server.Quit(&summary));
  EXPECT_EQ(45, summary["video_frames"].asInt());
  EXPECT_EQ(0, summary["errors"].asInt());
  EXPECT_EQ(payloads, ReadAll(server.File("video.hevc")));

  // Each line reads as index, length, arrival time and port. Frames 0 to 19 must name the first
  // port and the rest the second, with arrival times never going back.
  const std::vector<std::string> times = Lines(ReadAll(server.File("video.times")));
  ASSERT_EQ(45u, times.size());
  long long last_arrival = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    std::istringstream line(times[i]);
    size_t index = 0, length = 0;
    long long arrival = 0;
    int port = 0;
    line >> index >> length >> arrival >> port;
    EXPECT_EQ(i, index);
    EXPECT_EQ(units[i].size(), length) << i;
    EXPECT_LE(last_arrival, arrival) << i;
    EXPECT_EQ(server.video_port(i < 20 ? 0 : 1), port) << i;
    last_arrival = arrival;
  }

  pmtest::ProbeResult probe;
  // ffprobe must still find 45 frames of 320x180, so every unit kept its bounds through the
  // framing.
  ASSERT_TRUE(pmtest::ProbeMedia(server.File("video.hevc"), "hevc", &probe, &error)) << error;
  EXPECT_EQ("hevc", probe.codec);
  EXPECT_EQ("Main", probe.profile);
  EXPECT_EQ(320, probe.width);
  EXPECT_EQ(180, probe.height);
  EXPECT_EQ(45, probe.frames);
  std::string decode_errors;
  EXPECT_TRUE(pmtest::DecodeToNothing(server.File("video.hevc"), "hevc", &decode_errors));
  EXPECT_EQ("", decode_errors);
}

TEST(QuenlowServerTest, EndsAConnectionWhoseFramingIsWrong) {
  // Each case's bytes follow one good frame and are followed by Frame("never"), which must not be
  // written. The first case changes the marker's last byte; the second gives 0x00010001 = 65537,
  // one above --max-frame 65536.
  const struct {
    const char* what;
    std::string bytes;  // after one good frame
    const char* error;  // the start of the error's text
  } cases[] = {
      {"a wrong marker", std::string("\xFE\xFD\xFE\xFC\x00\x00\x00\x01x", 9), "bad marker"},
      {"a length above --max-frame", std::string("\xFE\xFD\xFE\xFD\x00\x01\x00\x01", 8),
       "length 65537"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QuenlowServer server;
    std::string error;
    ASSERT_TRUE(server.Start({"--max-frame", "65536"}, &error)) << error;
    const int fd = ConnectTcp(server.video_port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, Frame("good") + c.bytes + Frame("never")));
    Json::Value event;
    ASSERT_TRUE(server.WaitEvent("error", &event));
    // A find() result of 0 means the error's text starts with the expected words.
    EXPECT_EQ(0u, event["what"].asString().find(c.error)) << event["what"].asString();
    ASSERT_TRUE(server.WaitEvent("closed"));
    // The server closed its end: the stream ends for us (or is reset, with bytes unread).
    char byte;
    // recv gives 0 on an orderly end, or -1 on a reset when the server closed with our later bytes
    // unread.
    EXPECT_LE(recv(fd, &byte, 1, 0), 0);
    close(fd);
    Json::Value summary;
    ASSERT_TRUE(server.Quit(&summary));
    EXPECT_EQ(1, summary["video_frames"].asInt());
    EXPECT_EQ(1, summary["errors"].asInt());
    EXPECT_EQ("good", ReadAll(server.File("video.hevc")));
  }
}

// While stalled the server reads nothing: the sender's socket fills up. Resumed, every frame
// arrives whole.
TEST(QuenlowServerTest, StallsAndResumesReading) {
  QuenlowServer server;
  std::string error;
  // A 4096-byte receive buffer here and a 4096-byte send buffer below make the socket fill after a
  // few frames. The kernel may round either size, and setsockopt's result is not checked.
  ASSERT_TRUE(server.Start({"--rcvbuf", "4096"}, &error)) << error;
  const int fd = ConnectTcp(server.video_port());
  ASSERT_GE(fd, 0);
  int sndbuf = 4096;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
  ASSERT_TRUE(server.WaitEvent("connected"));
  server.Command("stall");
  ASSERT_TRUE(server.WaitEvent("stalled"));

  const std::string payload(1000, 'v');
  const std::string frame = Frame(payload);
  // Non-blocking, so a full socket gives EAGAIN instead of hanging the test.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string pending;
  int frames = 0;
  // Bounded: both buffers together hold far less than 4 MB.
  while (frames < 4000) {
    // |pending| is the part of the current frame not yet taken. |frames| counts frames begun, so
    // the frame cut short by EAGAIN is counted too.
    if (pending.empty()) {
      pending = frame;
      ++frames;
    }
    const ssize_t n = send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    ASSERT_GT(n, 0);
    pending.erase(0, static_cast<size_t>(n));
  }
  // Reaching 4000 means every send went through, so the stall held nothing back.
  ASSERT_LT(frames, 4000) << "the socket never filled: the server kept reading";

  server.Command("resume");
  // Blocking again, so SendAll waits while the resumed server drains the buffers and then takes
  // the rest of the partial frame.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ASSERT_TRUE(SendAll(fd, pending));
  close(fd);
  ASSERT_TRUE(server.WaitEvent("closed"));
  Json::Value summary;
  ASSERT_TRUE(server.Quit(&summary));
  // The partial frame, completed by SendAll, makes the server's count equal |frames|. The file
  // holds payloads only: frames × 1000 bytes.
  EXPECT_EQ(frames, summary["video_frames"].asInt());
  EXPECT_EQ(static_cast<size_t>(frames) * payload.size(),
            ReadAll(server.File("video.hevc")).size());
}

// Each datagram, a raw AAC frame, gets the capture server's ADTS header.
TEST(QuenlowServerTest, PutsAnAdtsHeaderBeforeEachAudioDatagram) {
  std::string error;
  const std::string path = pmtest::MakeAdtsFixture(48000, 2, 40, &error);
  ASSERT_FALSE(path.empty()) << error;
  const std::string adts = ReadAll(path);
  std::vector<std::string> raw;
  for (const auto& f :
       rkmedia_standin::SplitAdtsFrames(reinterpret_cast<const uint8_t*>(adts.data()), adts.size()))
    raw.push_back(adts.substr(f.begin + 7, f.size - 7));
  ASSERT_GE(raw.size(), 30u);

  QuenlowServer server;
  ASSERT_TRUE(server.Start({}, &error)) << error;
  // One unconnected UDP socket; each frame goes to the audio port by sendto.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const sockaddr_in to = Loopback(server.audio_port());
  // One at a time, each acknowledged by its event: loopback drops nothing a reader keeps up with.
  for (size_t i = 0; i < raw.size(); ++i) {
    // A datagram is sent whole or not at all, so the count must be its full size.
    ASSERT_EQ(static_cast<ssize_t>(raw[i].size()),
              sendto(fd, raw[i].data(), raw[i].size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof(to)));
    Json::Value event;
    ASSERT_TRUE(server.WaitEvent("audio", &event));
    EXPECT_EQ(static_cast<int>(raw[i].size()), event["length"].asInt());
  }
  close(fd);
  Json::Value summary;
  ASSERT_TRUE(server.Quit(&summary));
  EXPECT_EQ(static_cast<int>(raw.size()), summary["audio_datagrams"].asInt());

  // The first frame: the header from its table, then the datagram.
  const std::string written = ReadAll(server.File("audio.aac"));
  // AdtsHeader builds the header expected for this length. Comparing in hex shows a mismatch as
  // readable bytes.
  const std::string frame = pmtest::AdtsHeader(raw[0].size()) + raw[0];
  EXPECT_EQ(pmtest::HexOf(frame), pmtest::HexOf(written.substr(0, frame.size())));

  pmtest::ProbeResult probe;
  ASSERT_TRUE(pmtest::ProbeMedia(server.File("audio.aac"), "aac", &probe, &error)) << error;
  EXPECT_EQ("aac", probe.codec);
  EXPECT_EQ("LC", probe.profile);
  EXPECT_EQ(48000, probe.sampleRate);
  EXPECT_EQ(2, probe.channels);
  // One probed packet for each datagram sent.
  EXPECT_EQ(raw.size(), probe.packets.size());
  std::string decode_errors;
  EXPECT_TRUE(pmtest::DecodeToNothing(server.File("audio.aac"), "aac", &decode_errors));
  EXPECT_EQ("", decode_errors);
}

}  // namespace quenlow_server_test
