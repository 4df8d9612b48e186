// The TCP video sender against a listener of the test on 127.0.0.1, with the socket seam for
// failures and the manual clock for the 4-s and 100-ms rules: the framing byte for byte, the
// pieces the payload goes in, the failures and what they start, the connect attempts, and stops
// that never wait on a peer that does not read.
#include "capture-server/video_sender.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture-server/net_config.h"
#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/quenlow_threads.h"
#include "capture-server/socket_seam.h"
#include "capture-server/video_stream.h"
#include "tests/support/LoopbackTcp.h"
#include "tests/support/LoopbackUdp.h"
#include "tests/support/QuenlowLog.h"
#include "tests/support/quenlow/QuenlowMediaSupport.h"
#include "tests/support/time/FakeQuenlowClock.h"
#include "tests/support/time/WaitUntil.h"

namespace video_sender_test {

const int kWaitMs = 20000;

using pmtest::WaitUntil;

// |length| bytes of a frame: a VPS NAL header first (a random access point), then a counter.
std::string Frame(size_t length, uint8_t seed = 0) {
  std::string bytes(length, '\0');
  const uint8_t vps[] = {0, 0, 0, 1, 0x40, 0x01};
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<char>(i < sizeof(vps) ? vps[i] : (i + seed) & 0xFF);
  return bytes;
}

// What the sender writes for |payload|, from the frame table: marker, big-endian length, bytes.
std::string Framed(const std::string& payload) {
  const uint32_t n = static_cast<uint32_t>(payload.size());
  const char header[8] = {'\xFE',
                          '\xFD',
                          '\xFE',
                          '\xFD',  // marker
                          static_cast<char>(n >> 24),
                          static_cast<char>(n >> 16),
                          static_cast<char>(n >> 8),
                          static_cast<char>(n)};  // payload length, big-endian
  return std::string(header, 8) + payload;
}

// Appends as the encoder callback does while connected.
void Push(const std::string& bytes) {
  uint8_t* copy = static_cast<uint8_t*>(malloc(bytes.size() ? bytes.size() : 1));
  memcpy(copy, bytes.data(), bytes.size());
  {
    std::lock_guard<std::mutex> lock(frame_queue_lock);
    frame_queue.push_back({copy, bytes.size()});
  }
  frame_queue_cond.notify_one();
}

class VideoSenderTest : public testing::Test {
 protected:
  void SetUp() override {
    quenlow::NetConfig config;
    config.serverCommandPort = server_.port();
    quenlow::SetNetConfig(config);
    reset_quenlow_state();
    quenlow::ResetSocketSeam();
    set_server_ip("127.0.0.1");
    quenlow::ObserveSends([this](int fd, size_t length) {
      if (fd != tcp_stream.sock)
        return;
      std::function<void(size_t)> hook;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        sends_.push_back(length);
        hook = on_send_;
      }
      if (hook)
        hook(length);
    });
  }
  void TearDown() override {
    release_sendthread();
    request_abort();
    EXPECT_TRUE(quenlow::JoinAllThreads(kWaitMs));
    quenlow::ResetSocketSeam();
    reset_quenlow_state();
    quenlow::SetNetConfig(quenlow::NetConfig());
    if (peer_ >= 0)
      close(peer_);
  }

  // Starts the sender to the listener and takes its connection.
  void Connect() {
    SetVideoAddr(listener_.port());
    create_sendthread();
    peer_ = listener_.Accept(kWaitMs);
    ASSERT_GE(peer_, 0);
    ASSERT_TRUE(WaitUntil([] { return tcp_stream.conn_state == 1; }, kWaitMs));
  }
  std::vector<size_t> Sends() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sends_;
  }
  void OnSend(std::function<void(size_t)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_send_ = std::move(hook);
  }

  pmtest::FakeQuenlowClock clock_;
  pmtest::QuenlowLog log_;
  pmtest::LoopbackTcpListener listener_;
  pmtest::LoopbackUdp server_;
  int peer_ = -1;
  std::mutex mutex_;  // guards sends_ and on_send_
  std::vector<size_t> sends_;
  std::function<void(size_t)> on_send_;
};

TEST_F(VideoSenderTest, FramesGoAsHeaderAndPieces) {
  Connect();
  const struct {
    size_t length;
    bool interrupted;  // the first payload piece meets EINTR once
    std::vector<size_t> sends;
  } cases[] = {
      {100000, false, {8, 64512, 35488}},
      {0, false, {8}},
      {64512, false, {8, 64512}},
      {100000, true, {8, 64512, 64512, 35488}},
  };
  uint8_t seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.interrupted ? " interrupted" : ""));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sends_.clear();
    }
    std::atomic<bool> armed{c.interrupted};
    OnSend([&armed](size_t length) {
      if (length != 8 && armed.exchange(false))
        quenlow::FailSends(1, EINTR);
    });
    const std::string payload = Frame(c.length, ++seed);
    Push(payload);
    std::string got;
    ASSERT_TRUE(pmtest::ReadExactly(peer_, c.length + 8, &got, kWaitMs));
    EXPECT_EQ(Framed(payload), got);
    ASSERT_TRUE(WaitUntil([&] { return Sends().size() >= c.sends.size(); }, kWaitMs));
    EXPECT_EQ(c.sends, Sends());
    OnSend(nullptr);
  }
  // The 100,000-byte header, from the table.
  const uint8_t expected[8] = {0xFE, 0xFD, 0xFE, 0xFD, 0x00, 0x01, 0x86, 0xA0};
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected), 8),
            Framed(Frame(100000)).substr(0, 8));
  EXPECT_GT(last_contact_us, 0);
}

TEST_F(VideoSenderTest, FailedSendsEndTheConnection) {
  const struct {
    const char* name;
    bool header;  // the header fails, else the first payload piece
    int error;
    int64_t contactAgoUs;
    bool restart;
  } cases[] = {
      {"broken pipe 1 s after contact", false, EPIPE, 1000000, false},
      {"broken pipe 5 s after contact", false, EPIPE, 5000000, true},
      {"header, broken pipe 5 s", true, EPIPE, 5000000, true},
      {"header, reset", true, ECONNRESET, 5000000, false},
      {"reset", false, ECONNRESET, 5000000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sends_.clear();
    }
    sStatu = STREAMING;
    Connect();
    last_contact_us = clock_.NowUs() - c.contactAgoUs;
    const bool header = c.header;
    const int error = c.error;
    OnSend([header, error](size_t length) {
      if ((length == 8) == header)
        quenlow::FailSends(1, error);
    });
    Push(Frame(100000));
    ASSERT_TRUE(quenlow::JoinAllThreads(kWaitMs, "VideoSendThread"));
    OnSend(nullptr);
    EXPECT_EQ(OFFLINE, sStatu);
    EXPECT_EQ(0, tcp_stream.conn_state);
    EXPECT_EQ(0u, quenlowtest::QueueLength());
    const std::string unsent = std::to_string(c.header ? 100008 : 100000);
    EXPECT_EQ(1u, log_.Count("########tcp sendto fail p=-1! written=" + unsent + " ,errno " +
                             std::to_string(c.error) + " Line=2835\n"))
        << log_.All();
    EXPECT_EQ(c.header ? 1u : 0u, log_.Count("send header failed,ret is -1\n"));
    // A payload never follows a header that did not go.
    EXPECT_EQ(c.header ? std::vector<size_t>{8} : std::vector<size_t>({8, 64512}), Sends());
    EXPECT_EQ(c.error == EPIPE ? 1u : 0u,
              log_.Count("offset is " + std::to_string(c.contactAgoUs) + "\n"));
    EXPECT_EQ(c.restart ? 1u : 0u, log_.Count("device offline and restart streaming\n"));
    EXPECT_EQ(c.restart ? 1u : 0u, quenlow::RunningThreads("RestartStreamThread"));
    // The header that went, if any, then the end of the stream.
    std::string got;
    EXPECT_FALSE(pmtest::ReadExactly(peer_, 9, &got, kWaitMs));
    EXPECT_EQ(c.header ? 0u : 8u, got.size());
    close(peer_);
    peer_ = -1;
    if (c.restart) {
      // The restart waits for the server's keep-alive answer, then asks for streaming.
      sStatu = CONNECTED;
      ASSERT_TRUE(log_.WaitFor("send streamming_req\n", kWaitMs));
      std::string request;
      ASSERT_TRUE(server_.Receive(&request, kWaitMs));
      EXPECT_EQ("streamingreq", request);
      sStatu = STREAMING;  // ends the requests
      EXPECT_TRUE(quenlow::JoinAllThreads(kWaitMs, "StreamingReqThread"));
      EXPECT_TRUE(quenlow::JoinAllThreads(kWaitMs, "RestartStreamThread"));
      // Requests sent before the thread saw the state are not left for the next row.
      while (server_.Receive(&request, 0)) {
      }
    }
  }
}

TEST_F(VideoSenderTest, FortyRefusedConnectsStopTheStream) {
  uint16_t closed;
  {
    pmtest::LoopbackTcpListener gone;
    closed = gone.port();
  }
  stream_running = true;
  stream_thread = quenlow::StartThread("StreamThread", [] {
    while (!stream_stop_request)
      quenlow::SleepMs(500);
    stream_stop_request = false;
    stream_running = false;
  });
  sStatu = STREAMING;
  const int64_t start = clock_.NowUs();
  SetVideoAddr(closed);
  create_sendthread();
  ASSERT_TRUE(quenlow::JoinAllThreads(kWaitMs, "VideoSendThread"));
  EXPECT_EQ(40u, log_.Count("connect error: Connection refused(errno: 111)\n")) << log_.All();
  EXPECT_EQ(40u, log_.Count("addr:127.0.0.1, port:" + std::to_string(closed) + "\n"));
  EXPECT_EQ(1u, log_.Count("connect failed\n"));
  EXPECT_GE(clock_.NowUs() - start, 40 * 100000);
  EXPECT_FALSE(stream_running);
  EXPECT_EQ(0u, stream_thread);
  EXPECT_EQ(CONNECTED, sStatu);
  EXPECT_EQ(1u, log_.Count("video handle thread finish\n"));
}

TEST_F(VideoSenderTest, FramesQueuedBeforeTheConnectionGoOnceItIsUp) {
  sStatu = STREAMING;
  const std::string first = Frame(5000, 1), second = Frame(70000, 2);
  quenlow::QueueEncodedPacket(reinterpret_cast<const uint8_t*>(first.data()), first.size());
  quenlow::QueueEncodedPacket(reinterpret_cast<const uint8_t*>(second.data()), second.size());
  ASSERT_EQ(2u, quenlowtest::QueueLength());
  Connect();
  std::string got;
  ASSERT_TRUE(pmtest::ReadExactly(peer_, first.size() + second.size() + 16, &got, kWaitMs));
  EXPECT_EQ(Framed(first) + Framed(second), got);
}

TEST_F(VideoSenderTest, StopLetsTheFrameInHandFinishAndEmptiesTheQueue) {
  // Time enough for the reader to take the whole frame however loaded the machine is.
  quenlow::SetStopGraceMs(kWaitMs);
  sStatu = STREAMING;
  Connect();
  // Large enough to fill the loopback's buffers while nobody reads.
  const std::string big = Frame(24 << 20, 3);
  std::atomic<int> pieces{0};
  OnSend([&pieces](size_t length) {
    if (length == quenlow::kSendPiece)
      ++pieces;
  });
  Push(big);
  Push(Frame(1000, 4));
  Push(Frame(1000, 5));
  ASSERT_TRUE(WaitUntil([&] { return pieces > 2; }, kWaitMs));
  std::string got;
  std::thread reader([&] {
    pmtest::ReadExactly(peer_, big.size() + 8, &got, kWaitMs);
    std::string more;
    pmtest::ReadExactly(peer_, 1, &more, kWaitMs);  // the end of the stream
    got += more;
  });
  release_sendthread();
  reader.join();
  ASSERT_TRUE(quenlow::JoinAllThreads(kWaitMs, "VideoSendThread"));
  EXPECT_EQ(Framed(big).size(), got.size());
  EXPECT_TRUE(Framed(big) == got);
  EXPECT_EQ(0u, quenlowtest::QueueLength());
  EXPECT_EQ(CONNECTED, sStatu);
  EXPECT_EQ(1u, log_.Count("release_sendthread tcp_stream.conn_state=0\n"));
}

TEST_F(VideoSenderTest, StalledPeerDoesNotHoldTheStop) {
  quenlow::SetStopGraceMs(300);
  sStatu = STREAMING;
  Connect();
  std::atomic<int> pieces{0};
  OnSend([&pieces](size_t length) {
    if (length == quenlow::kSendPiece)
      ++pieces;
  });
  Push(Frame(24 << 20, 6));
  ASSERT_TRUE(WaitUntil([&] { return pieces > 2; }, kWaitMs));
  const auto start = std::chrono::steady_clock::now();
  release_sendthread();
  ASSERT_TRUE(quenlow::JoinAllThreads(kWaitMs, "VideoSendThread"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::milliseconds(kWaitMs));
  // A stop is not the server's failure.
  EXPECT_EQ(CONNECTED, sStatu);
  EXPECT_EQ(0u, log_.Count("device offline and restart streaming\n"));
  EXPECT_EQ(0u, quenlow::RunningThreads("RestartStreamThread"));
}

TEST_F(VideoSenderTest, ANewSenderEndsTheOldOne) {
  sStatu = STREAMING;
  Connect();
  const int first = peer_;
  peer_ = -1;
  create_sendthread();
  peer_ = listener_.Accept(kWaitMs);
  ASSERT_GE(peer_, 0);
  std::string got;
  EXPECT_FALSE(pmtest::ReadExactly(first, 1, &got, kWaitMs));  // the old connection ended
  close(first);
  EXPECT_EQ(1u, quenlow::RunningThreads("VideoSendThread"));
  ASSERT_TRUE(WaitUntil([] { return tcp_stream.conn_state == 1; }, kWaitMs));
  // The old sender left the state and the queue to the new one.
  EXPECT_EQ(STREAMING, sStatu);
  const std::string frame = Frame(3000, 7);
  Push(frame);
  ASSERT_TRUE(pmtest::ReadExactly(peer_, frame.size() + 8, &got, kWaitMs));
  EXPECT_EQ(Framed(frame), got);
}

TEST_F(VideoSenderTest, SendAllRepeatsInterruptedWrites) {
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  quenlow::FailSends(2, EINTR);
  EXPECT_EQ(5, send_all(pair[0], "hello", 5));
  char buffer[8] = {};
  EXPECT_EQ(5, read(pair[1], buffer, sizeof(buffer)));
  EXPECT_STREQ("hello", buffer);
  quenlow::FailSends(1, EIO);
  EXPECT_EQ(-1, send_all(pair[0], "x", 1));
  close(pair[0]);
  close(pair[1]);
}

}  // namespace video_sender_test
