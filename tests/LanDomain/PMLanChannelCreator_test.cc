// The channel creator on 127.0.0.1: our client against our listener, against raw peers that send
// what our client never would, against python3 peers, and the acceptor tokens.
#include "LanDomain/PMLanChannelCreator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <set>
#include <string>
#include <thread>

#include "RERireza/PMPacketHeader.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "tests/support/lan/ChannelTestSupport.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/python3.h"
#include "tests/support/time/FakeTick.h"

namespace pm_lan_channel_creator_test {

using channeltest::Bytes;
using channeltest::ListeningCreator;
using channeltest::RawPeer;
using channeltest::RecordingAcceptor;
using channeltest::Request;
using channeltest::ResponseResult;

typedef std::chrono::steady_clock Clock;

const int kToken = 0x2468ACE;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof(value);
  getsockopt(fd, level, name, &value, &len);
  return value;
}

// What the kernel reports for a buffer size set to |requested|: twice the request, capped at
// the system's maximum (0 when that cannot be read).
int ReportedBuffer(int requested, const char* max_file) {
  FILE* f = fopen(max_file, "r");
  if (!f)
    return 0;
  int max = 0;
  if (fscanf(f, "%d", &max) != 1)
    max = 0;
  fclose(f);
  return max > 0 ? 2 * std::min(requested, max) : 0;
}

class ChannelCreatorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(listener_.ok()); }

  ListeningCreator listener_;
  PMSocketManager manager_;
};

TEST_F(ChannelCreatorTest, ClientAndListenerOpenAChannel) {
  RecordingAcceptor acceptor(listener_.get(), kToken);
  ASSERT_TRUE(acceptor.registered());
  std::unique_ptr<PMStream> stream(PMLanChannelCreator::CreateChannel(
      &manager_, listener_.address(), kToken, PMSTREAM_TYPE_HID, PMCHANNEL_REASON_SETUP, NULL));
  ASSERT_TRUE(stream);
  ASSERT_TRUE(acceptor.WaitAfter());

  const std::vector<RecordingAcceptor::Call> calls = acceptor.calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("before", calls[0].what);
  EXPECT_EQ("after", calls[1].what);
  for (const RecordingAcceptor::Call& c : calls) {
    EXPECT_EQ(static_cast<uint32_t>(PMSTREAM_TYPE_HID), c.info.stream_type);
    EXPECT_EQ(PMProtocol_Version_Major, c.info.peer_major);
    EXPECT_EQ(PMProtocol_Version_Minor, c.info.peer_minor);
    EXPECT_EQ(PMCHANNEL_REASON_SETUP, c.reason);
    EXPECT_EQ(calls[0].socket, c.socket);
  }
  unsigned char major = 0, minor = 0;
  stream->GetPeerVersion(major, minor);
  EXPECT_EQ(PMProtocol_Version_Major, major);
  EXPECT_EQ(PMProtocol_Version_Minor, minor);

  // The options of both ends.
  const int client =
      static_cast<PMAsyncSocket*>(static_cast<PMLanStream*>(stream.get())->GetSocket())
          ->GetDescriptor();
  EXPECT_EQ(1, IntOption(client, IPPROTO_TCP, TCP_NODELAY));
  EXPECT_EQ(0xF4, IntOption(client, IPPROTO_IP, IP_TOS));
  if (int expected = ReportedBuffer(1048576, "/proc/sys/net/core/wmem_max")) {
    EXPECT_EQ(expected, IntOption(client, SOL_SOCKET, SO_SNDBUF));
  }
  PMAsyncSocket* accepted = acceptor.socket(0);
  ASSERT_TRUE(accepted != NULL);
  const int server = accepted->GetDescriptor();
  EXPECT_EQ(1, IntOption(server, IPPROTO_TCP, TCP_NODELAY));
  if (int expected = ReportedBuffer(0x60000, "/proc/sys/net/core/rmem_max")) {
    EXPECT_EQ(expected, IntOption(server, SOL_SOCKET, SO_RCVBUF));
  }

  // The channel carries bytes, and nothing of the exchange is left in it.
  ASSERT_EQ(talk_base::SR_SUCCESS, stream->SyncWrite("ping", 4, NULL, NULL, 5, 0));
  EXPECT_EQ(Bytes({'p', 'i', 'n', 'g'}), channeltest::ReceiveFrom(server, 4));
}

TEST_F(ChannelCreatorTest, RefusedRequestsGetMinusOneAndTheAcceptorIsNotCalled) {
  RecordingAcceptor acceptor(listener_.get(), kToken);
  RecordingAcceptor refusing(listener_.get(), kToken + 1, false);
  const Bytes good = Request(kToken, PMSTREAM_TYPE_AUDIO, 1);
  Bytes long_body = Request(kToken, PMSTREAM_TYPE_AUDIO, 1, 9, 13);
  long_body.push_back(0);
  const Bytes short_body(good.begin(), good.end() - 1);
  struct Case {
    const char* name;
    Bytes bytes;
    bool end_writing;  // the peer ends its side after the bytes
    const char* log;   // a line the refusal logs, or null
  } cases[] = {
      {"unknown token", Request(0x1357, PMSTREAM_TYPE_AUDIO, 1), false,
       "Channel Creator - acceptor not exist"},
      {"packet type 13", Request(kToken, PMSTREAM_TYPE_AUDIO, 1, 13), false, NULL},
      {"packet type 10", Request(kToken, PMSTREAM_TYPE_AUDIO, 1, 10), false, NULL},
      {"short header", Bytes(good.begin(), good.begin() + 3), true,
       "Channel Creator - header error, header size:6, actual size:3"},
      {"no bytes", Bytes(), true, "Channel Creator - Read header error"},
      {"payload length 13", long_body, false, "Channel Creator - request length error, length:13"},
      {"payload length 11", Request(kToken, PMSTREAM_TYPE_AUDIO, 1, 9, 11), false,
       "Channel Creator - request length error, length:11"},
      {"payload length 0", Request(kToken, PMSTREAM_TYPE_AUDIO, 1, 9, 0), false,
       "Channel Creator - request length error, length:0"},
      {"payload cut short", short_body, true, "Channel Creator - Read request error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sockettest::LogCapture log;
    RawPeer peer(listener_.port());
    ASSERT_TRUE(peer.connected());
    if (!c.bytes.empty()) {
      ASSERT_TRUE(peer.Send(c.bytes));
    }
    if (c.end_writing)
      peer.EndWriting();
    EXPECT_EQ(0xFFFF, ResponseResult(peer.Receive(10)));
    EXPECT_TRUE(peer.Ended());
    if (c.log) {
      EXPECT_EQ(1, log.Count(c.log));
    }
  }
  EXPECT_TRUE(acceptor.calls().empty());
  EXPECT_TRUE(refusing.calls().empty());

  // An acceptor that declines is asked, never handed the channel, and the peer is refused.
  RawPeer peer(listener_.port());
  ASSERT_TRUE(peer.Send(Request(kToken + 1, PMSTREAM_TYPE_AUDIO, 2)));
  EXPECT_EQ(0xFFFF, ResponseResult(peer.Receive(10)));
  EXPECT_TRUE(peer.Ended());
  ASSERT_EQ(1u, refusing.calls().size());
  EXPECT_EQ("before", refusing.calls()[0].what);
  EXPECT_EQ(2, refusing.calls()[0].reason);
  EXPECT_TRUE(acceptor.calls().empty());
}

TEST_F(ChannelCreatorTest, ClientGetsNullForARefusal) {
  sockettest::LogCapture log;
  PMStream* stream = PMLanChannelCreator::CreateChannel(&manager_, listener_.address(), 0x999,
                                                        PMSTREAM_TYPE_AUDIO, 1, NULL);
  EXPECT_EQ(NULL, stream);
  EXPECT_EQ(1, log.Count("Channel Creator - Peer responses error, code:65535"));
}

// A refused connect fails the connect itself, not the request write behind it.
TEST_F(ChannelCreatorTest, ClientGetsNullWhenNothingListens) {
  talk_base::SocketAddress nowhere = listener_.address();
  {
    sockettest::Listener closed;  // a port that was just free
    nowhere.SetPort(closed.port());
  }
  sockettest::LogCapture log;
  EXPECT_EQ(NULL, PMLanChannelCreator::CreateChannel(&manager_, nowhere, kToken, 4, 1, NULL));
  EXPECT_EQ(1, log.Count("Connect fail"));
  EXPECT_EQ(0, log.Count("Send request error"));
}

TEST_F(ChannelCreatorTest, ASilentConnectionDoesNotDelayAnother) {
  RecordingAcceptor acceptor(listener_.get(), kToken);
  RawPeer silent(listener_.port());
  RawPeer partial(listener_.port());
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(partial.Send(Bytes({0x00, 0x09, 0x05})));
  const Clock::time_point start = Clock::now();
  std::unique_ptr<PMStream> stream(
      PMLanChannelCreator::CreateChannel(&manager_, listener_.address(), kToken, 4, 1, NULL));
  const int64_t ms = MsSince(start);
  ASSERT_TRUE(stream);
  printf("channel opened in %lld ms beside two stalled connections\n", static_cast<long long>(ms));
  // Serving one at a time would have waited for the stalled ones (15 s each).
  EXPECT_LT(ms, 1000);
  EXPECT_TRUE(silent.Receive(10, 0).empty());
  EXPECT_TRUE(partial.Receive(10, 0).empty());
}

TEST_F(ChannelCreatorTest, ASilentConnectionIsRefusedAfterFifteenSeconds) {
  // The creator measures the 15 s with the system tick, checking each second of real time.
  pmtest::ScopedFakeTick tick(1000);
  RecordingAcceptor acceptor(listener_.get(), kToken);
  sockettest::LogCapture log;
  RawPeer silent(listener_.port());
  ASSERT_TRUE(silent.Send(Bytes({0x00, 0x09, 0x05, 0x01, 0x00, 0x0C, 0x01})));
  // Connections are taken in order: once a later one is served, the silent one was taken, at
  // tick 1000.
  std::unique_ptr<PMStream> honest(
      PMLanChannelCreator::CreateChannel(&manager_, listener_.address(), kToken, 4, 1, NULL));
  ASSERT_TRUE(honest);
  ASSERT_TRUE(acceptor.WaitAfter());
  // One millisecond short of the bound, a check (one passes within the second) leaves it.
  tick.Set(1000 + kPMChannelRequestTimeoutMs - 1);
  EXPECT_TRUE(silent.Receive(10, 1100).empty());
  tick.Set(1000 + kPMChannelRequestTimeoutMs);
  EXPECT_EQ(0xFFFF, ResponseResult(silent.Receive(10, channeltest::kWaitMs)));
  EXPECT_TRUE(silent.Ended());
  EXPECT_EQ(1, log.Count("Channel Creator - Read request error"));
  // The acceptor heard of the honest channel only.
  EXPECT_EQ(2u, acceptor.calls().size());
}

TEST_F(ChannelCreatorTest, ATokenKeepsItsFirstAcceptor) {
  RecordingAcceptor first(listener_.get(), kToken);
  RecordingAcceptor second(listener_.get(), kToken);
  EXPECT_TRUE(first.registered());
  EXPECT_FALSE(second.registered());
  std::unique_ptr<PMStream> stream(
      PMLanChannelCreator::CreateChannel(&manager_, listener_.address(), kToken, 2, 1, NULL));
  ASSERT_TRUE(stream);
  EXPECT_TRUE(first.WaitAfter());
  EXPECT_TRUE(second.calls().empty());
}

TEST_F(ChannelCreatorTest, ClientGivesUpWhenThePeerNeverAnswers) {
  sockettest::Listener mute;  // takes connections, never answers
  talk_base::SocketAddress address("127.0.0.1", mute.port());
  sockettest::LogCapture log;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(NULL, PMLanChannelCreator::CreateChannel(&manager_, address, kToken, 2, 1, NULL));
  const int64_t ms = MsSince(start);
  EXPECT_GE(ms, kPMChannelResponseReadTimeoutMs - 50);
  EXPECT_LT(ms, 10000);
  EXPECT_EQ(1, log.Count("Channel Creator -  Read response error"));
}

// A peer whose accept queue is full drops the connect's SYNs: the client's connect must give up
// on its own bound, not on the longer one of the request write behind it.
TEST_F(ChannelCreatorTest, ClientGivesUpAConnectThatIsNeverAnswered) {
  const int full = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(full, 0);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(at);
  ASSERT_EQ(0, bind(full, reinterpret_cast<sockaddr*>(&at), sizeof(at)));
  ASSERT_EQ(0, listen(full, 0));
  ASSERT_EQ(0, getsockname(full, reinterpret_cast<sockaddr*>(&at), &len));
  // Backlog 0 holds one connection; the one queued here fills it.
  const int queued = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, connect(queued, reinterpret_cast<sockaddr*>(&at), sizeof(at)));

  talk_base::SocketAddress address("127.0.0.1", ntohs(at.sin_port));
  sockettest::LogCapture log;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(NULL, PMLanChannelCreator::CreateChannel(&manager_, address, kToken, 2, 1, NULL));
  const int64_t ms = MsSince(start);
  EXPECT_EQ(1, log.Count("Connect fail"));
  EXPECT_EQ(0, log.Count("Send request error"));
  EXPECT_GE(ms, kPMChannelConnectTimeoutMs - 50);
  EXPECT_LT(ms, kPMChannelRequestWriteTimeoutMs);
  close(queued);
  close(full);
}

TEST_F(ChannelCreatorTest, StopEndsConnectionsStillBeingRead) {
  RawPeer silent(listener_.port());
  ASSERT_TRUE(silent.Send(Bytes({0x00})));
  const Clock::time_point start = Clock::now();
  listener_.Release();
  EXPECT_LT(MsSince(start), 5000);
  EXPECT_TRUE(silent.Ended());
}

TEST_F(ChannelCreatorTest, Python3ClientOpensAChannel) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  RecordingAcceptor acceptor(listener_.get(), kToken);
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(python,
                                 "import socket, struct, sys\n"
                                 "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                                 "s.sendall(struct.pack('>HBBH', 9, 7, 3, 12) +\n"
                                 "          struct.pack('<III', int(sys.argv[2]), 0x80, 2))\n"
                                 "a = b''\n"
                                 "while len(a) < 10:\n"
                                 "    c = s.recv(10 - len(a))\n"
                                 "    if not c: break\n"
                                 "    a += c\n"
                                 "print(*struct.unpack('>HBBHHH', a))\n",
                                 std::to_string(listener_.port()) + " " + std::to_string(kToken),
                                 &out));
  char expected[64];
  snprintf(expected, sizeof(expected), "10 %d %d 4 0 0\n", PMProtocol_Version_Major,
           PMProtocol_Version_Minor);
  EXPECT_EQ(expected, out);
  ASSERT_TRUE(acceptor.WaitAfter());
  const std::vector<RecordingAcceptor::Call> calls = acceptor.calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(0x80u, calls[1].info.stream_type);
  EXPECT_EQ(7u, calls[1].info.peer_major);
  EXPECT_EQ(3u, calls[1].info.peer_minor);
  EXPECT_EQ(2, calls[1].reason);
}

// Our client against a python3 listener that answers with |result| and version 6.4; returns
// what python3 printed of our request, and the stream's peer version ("none" without stream).
void TalkToPython3(const std::string& python, int result, std::string* printed, std::string* got) {
  sockettest::Listener listener;  // inherited by python3, which accepts on it
  int ready[2];                   // python3 says it is up: its start can outlast our time-outs
  ASSERT_EQ(0, pipe(ready));
  PMSocketManager manager;
  std::thread client([&] {
    pollfd p = {ready[0], POLLIN, 0};
    if (poll(&p, 1, 120000) != 1) {
      *got = "python3 did not start";
      return;
    }
    std::unique_ptr<PMStream> stream(PMLanChannelCreator::CreateChannel(
        &manager, talk_base::SocketAddress("127.0.0.1", listener.port()), 0x5A5A5A5A,
        PMSTREAM_TYPE_TRANSPORTER, PMCHANNEL_REASON_REPLACE_TRANSPORT, NULL));
    if (!stream) {
      *got = "none";
      return;
    }
    unsigned char major = 0, minor = 0;
    stream->GetPeerVersion(major, minor);
    *got = std::to_string(major) + "." + std::to_string(minor);
  });
  EXPECT_TRUE(pmtest::RunPython3(
      python,
      "import os, socket, struct, sys\n"
      "l = socket.socket(fileno=int(sys.argv[1]))\n"
      "os.write(int(sys.argv[3]), b'r')\n"
      "c, _ = l.accept()\n"
      "q = b''\n"
      "while len(q) < 18:\n"
      "    q += c.recv(18 - len(q))\n"
      "print(*struct.unpack('>HBBH', q[:6]), *struct.unpack('<III', q[6:]))\n"
      "c.sendall(struct.pack('>HBBHHH', 10, 6, 4, 4, int(sys.argv[2]), 0))\n"
      "while c.recv(100): pass\n",
      std::to_string(listener.fd()) + " " + std::to_string(result) + " " + std::to_string(ready[1]),
      printed));
  client.join();
  close(ready[0]);
  close(ready[1]);
}

TEST(ChannelCreatorClientTest, Python3ListenerJudgesTheRequest) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  char request[64];
  snprintf(request, sizeof(request), "9 %d %d 12 1515870810 16384 2\n", PMProtocol_Version_Major,
           PMProtocol_Version_Minor);
  std::string printed, got;
  TalkToPython3(python, 0, &printed, &got);
  EXPECT_EQ(request, printed);
  EXPECT_EQ("6.4", got);
  printed.clear();
  TalkToPython3(python, 0xFFFF, &printed, &got);
  EXPECT_EQ(request, printed);
  EXPECT_EQ("none", got);
}

// A random source that hands out scripted 32-bit values (big-endian byte order), then fails.
std::deque<uint32_t> g_script;
bool ScriptedRandom(unsigned char* out, size_t len) {
  if (g_script.empty() || len != 4)
    return false;
  const uint32_t v = g_script.front();
  g_script.pop_front();
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  return true;
}

TEST_F(ChannelCreatorTest, TokensAreRandomPositiveAndDistinct) {
  std::set<int> seen;
  int previous = 0, consecutive = 0;
  for (int i = 0; i < 2000; ++i) {
    const int token = PMLanChannelCreator::GenerateAcceptorToken();
    EXPECT_GT(token, 0);
    consecutive += token == previous + 1;
    previous = token;
    seen.insert(token);
  }
  EXPECT_EQ(2000u, seen.size());
  EXPECT_LT(consecutive, 2);
}

TEST_F(ChannelCreatorTest, ATokenInUseIsNeverDrawn) {
  RecordingAcceptor acceptor(listener_.get(), 0x01020304);
  PMLanChannelCreator::SetTokenRandomSource(&ScriptedRandom);
  // Zero, zero once the sign bit is dropped, a registered token, then a free one.
  g_script = {0x00000000u, 0x80000000u, 0x01020304u, 0x81020304u, 0x0A0B0C0Du};
  EXPECT_EQ(0x0A0B0C0D, PMLanChannelCreator::GenerateAcceptorToken());
  EXPECT_TRUE(g_script.empty());
  // One just handed out is not handed out again before it is registered.
  g_script = {0x0A0B0C0Du, 0x8A0B0C0Du, 0x00000005u};
  EXPECT_EQ(5, PMLanChannelCreator::GenerateAcceptorToken());
  // No random bytes: no token.
  g_script.clear();
  EXPECT_EQ(0, PMLanChannelCreator::GenerateAcceptorToken());
  PMLanChannelCreator::SetTokenRandomSource(NULL);
  EXPECT_GT(PMLanChannelCreator::GenerateAcceptorToken(), 0);
}

}  // namespace pm_lan_channel_creator_test
