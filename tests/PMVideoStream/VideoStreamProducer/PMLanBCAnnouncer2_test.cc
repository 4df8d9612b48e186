// The broadcast announcer: its reply byte for byte, which datagrams it answers, and the running
// thread answering a python3 peer. It listens on every address, so the network tests run inside
// a namespace of their own, where the replies go to loopback addresses.
#include "PMVideoStream/VideoStreamProducer/PMLanBCAnnouncer2.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "common/PMSocket.h"
#include "common/PMSocketManager.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/lan/LanUdpTestSupport.h"
#include "tests/support/python3.h"

namespace pm_lan_bc_announcer2_test {

typedef std::vector<unsigned char> Bytes;

const int kAnnouncerPort = 8090;

// A board of a 1920 x 1080 stream with 48000 Hz, 16-bit, 2-channel audio.
void FillBoard(VSBulletinBoard* board) {
  board->m_VideoWidth = 1920;
  board->m_VideoHeight = 1080;
  board->m_AudioConfig.sampleRate = 48000;
  board->m_AudioConfig.bitsPerSample = 16;
  board->m_AudioConfig.channels = 2;
}

Bytes Reply(const VSBulletinBoard* board) {
  Bytes reply(kPMLanBCReplySize, 0xEE);
  PMLanBCAnnouncer2::BuildReply(board, reply.data());
  return reply;
}

TEST(PMLanBCAnnouncer2Test, ReplyBytesFromTheBoard) {
  VSBulletinBoard board;
  FillBoard(&board);
  Bytes expected(1024, 0);
  const Bytes head = {
      0x59, 0x59, 0x59,        //  0 'Y' 'Y' 'Y'
      0x80, 0x07, 0x00, 0x00,  //  3 width 1920
      0x38, 0x04, 0x00, 0x00,  //  7 height 1080
      0x10, 0x00, 0x00, 0x00,  // 11 audio word 2: 16 bits
      0x02, 0x00, 0x00, 0x00,  // 15 audio word 3: 2 channels
      0x80, 0xBB, 0x00, 0x00,  // 19 audio word 1: 48000 Hz
  };                           // 23 zero to the end
  std::copy(head.begin(), head.end(), expected.begin());
  EXPECT_EQ(expected, Reply(&board));

  // A fresh board's values, and no board at all: 'YYY' and zeros.
  Bytes bare(1024, 0);
  bare[0] = bare[1] = bare[2] = 0x59;
  VSBulletinBoard fresh;
  EXPECT_EQ(bare, Reply(&fresh));
  EXPECT_EQ(bare, Reply(nullptr));
}

class AnnouncerNetTest : public testing::Test {
 protected:
  void SetUp() override { PM_MAKE_NETNS_OR_SKIP(ns_); }
  std::unique_ptr<pmtest::NetNamespace> ns_;
};

// Sends |data| from |from| (a loopback address) to the announcer's port.
void SendFrom(const char* from, const std::string& data) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  a.sin_port = htons(kAnnouncerPort);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  EXPECT_EQ(static_cast<ssize_t>(data.size()),
            sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  close(fd);
}

// Each datagram is read by the announcer's read handler, called here on the test's thread: a
// reply, when there is one, is in the receiver's queue when the handler returns. Only a
// datagram that begins with "RD814" is answered, while the flag is set, to port 8086 of the
// sender whatever port the announcer listens on, with the board's values at that moment.
TEST_F(AnnouncerNetTest, OnlyRD814IsAnsweredToPort8086OfTheSender) {
  ns_->RunInside([&] {
    udptest::UdpReceiver receiver("0.0.0.0", kPMLanBCReplyPort);
    ASSERT_TRUE(receiver.ok());
    PMSocketManager manager;
    PMSocket* socket = manager.CreateAsyncSocket(SOCK_DGRAM);
    ASSERT_NE(nullptr, socket);
    ASSERT_EQ(0, socket->Bind(talk_base::SocketAddress("127.0.0.1", kAnnouncerPort)));
    VSBulletinBoard board;
    FillBoard(&board);
    PMLanBCAnnouncer2 announcer(kAnnouncerPort);
    announcer.SetProcessEvent(true);
    const struct {
      std::string data;
      bool flag;
      bool with_board;
      bool answered;
    } cases[] = {
        {"RD814", true, true, true},
        {"RD814 and whatever follows", true, true, true},
        {std::string("RD814\0", 6), true, true, true},
        {"RD81", true, true, false},
        {"rd814", true, true, false},
        {"XRD814", true, true, false},
        {"", true, true, false},
        {std::string(1500, 'R'), true, true, false},
        {"RD814", false, true, false},
        {"RD814", true, false, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.data.substr(0, 12));
      announcer.SetProcessEvent(c.flag);
      announcer.SetVSBulletinBoard(c.with_board ? &board : nullptr);
      SendFrom("127.0.0.3", c.data);
      announcer.OnReadEvent(socket);
      udptest::Received r;
      const bool got = receiver.Receive(&r, 0);
      ASSERT_EQ(c.answered, got);
      if (!got)
        continue;
      EXPECT_EQ("127.0.0.3", r.to);
      EXPECT_EQ(Reply(c.with_board ? &board : nullptr), r.bytes);
    }
    delete socket;
  });
}

// The running announcer answers a python3 peer, which reads the reply with struct.
TEST_F(AnnouncerNetTest, RunningAnnouncerAnswersAPython3Peer) {
  const std::string python = pmtest::FindPython3();
  if (python.empty()) {
    if (pmtest::InCI())
      FAIL() << "python3 is missing";
    GTEST_SKIP() << "python3 is missing";
  }
  const char kPeer[] = R"PY(
import socket, struct, sys
r = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
r.bind(('0.0.0.0', 8086))
r.settimeout(20)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.sendto(b'RD814', ('127.0.0.1', int(sys.argv[1])))
data, src = r.recvfrom(4096)
print(len(data), data[:3].decode(), *struct.unpack_from('<5I', data, 3), any(data[23:]), src[0])
)PY";
  pmtest::TempFile script(kPeer);
  ASSERT_TRUE(script.ok());
  std::string line;
  ns_->RunInside([&] {
    VSBulletinBoard board;
    FillBoard(&board);
    PMLanBCAnnouncer2 announcer(kAnnouncerPort);
    ASSERT_TRUE(announcer.Init());
    announcer.SetProcessEvent(true);
    announcer.SetVSBulletinBoard(&board);
    ASSERT_TRUE(announcer.Start());
    std::unique_ptr<pmtest::ChildProcess> peer =
        ns_->Spawn({python, script.path(), std::to_string(kAnnouncerPort)});
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->ReadLine(&line, 20000));
    announcer.Stop();
  });
  EXPECT_EQ("1024 YYY 1920 1080 16 2 48000 False 127.0.0.1", line);
}

// A port that is taken without address reuse cannot be bound: Init says so.
TEST_F(AnnouncerNetTest, InitFailsOnATakenPort) {
  ns_->RunInside([&] {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(kAnnouncerPort);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    PMLanBCAnnouncer2 announcer(kAnnouncerPort);
    EXPECT_FALSE(announcer.Init());
    close(fd);
    PMLanBCAnnouncer2 second(kAnnouncerPort);
    EXPECT_TRUE(second.Init());
  });
}

}  // namespace pm_lan_bc_announcer2_test
