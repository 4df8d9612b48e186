/*
 * Exercises PMSocket over real loopback TCP and UDP descriptors, with a fault layer installed
 * around each test so a select call can be made to fail, or tied to an event a test supplies.
 * Sockets come from the manager's CreateSocket, CreateAsyncSocket and WrapSocket, or from wrapping
 * one end of a connected descriptor pair whose other end stays a plain descriptor the test writes
 * to and closes. Wait is checked for its results: 0 ready, 1 time-out, 2 woken up and -1 failed.
 * Recv, options, MTU estimation and descriptor limits are checked for their results, error codes
 * and log lines.
 */
#include "common/PMSocket.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <thread>

#include "common/PMSocketManager.h"
#include "tests/support/net/socket_test_util.h"

using sockettest::Fault;
using sockettest::FaultCalls;
using talk_base::SocketAddress;

namespace pm_socket_test {

// Port 0 lets the system choose a free port; tests read the chosen one back from GetLocalAddress.
const SocketAddress kLoopback0("127.0.0.1", 0);

class PMSocketTest : public ::testing::Test {
 protected:
  // The fault layer is installed before and removed after each test, so faults queued or hooks set
  // in one test do not reach the next.
  void SetUp() override { FaultCalls::Install(); }
  void TearDown() override { FaultCalls::Uninstall(); }

  // A listening socket of the manager on 127.0.0.1.
  std::unique_ptr<PMSocket> MakeListener() {
    std::unique_ptr<PMSocket> l(manager_.CreateSocket(SOCK_STREAM));
    EXPECT_EQ(0, l->Bind(kLoopback0));
    EXPECT_EQ(0, l->Listen(4));
    return l;
  }

  // A socket of the manager connected to a plain peer descriptor (owned by
  // the caller).
  std::unique_ptr<PMSocket> MakeConnected(int* peer) {
    // The PMSocket takes over the client descriptor; only the peer end is left for the caller to
    // close.
    int client = -1;
    sockettest::TcpPair(&client, peer);
    return std::unique_ptr<PMSocket>(new PMSocket(&manager_, client));
  }

  PMSocketManager manager_;
};

TEST_F(PMSocketTest, TcpConnectAcceptSendReceive) {
  std::unique_ptr<PMSocket> listener = MakeListener();
  // A listening socket reports CS_CONNECTING, not a listening state of its own.
  EXPECT_EQ(talk_base::Socket::CS_CONNECTING, listener->GetState());
  std::unique_ptr<PMSocket> client(manager_.CreateSocket(SOCK_STREAM));
  ASSERT_TRUE(client);
  // A 0 here can mean the connection is still being set up; the wait on the listener below is what
  // shows it arrived.
  ASSERT_EQ(0, client->Connect(listener->GetLocalAddress()));

  // A result of 0 means the requested event came ready before the limit.
  ASSERT_EQ(0, listener->Wait(talk_base::DE_ACCEPT, 20, 0));
  SocketAddress from;
  std::unique_ptr<talk_base::AsyncSocket> accepted(listener->Accept(&from));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(talk_base::Socket::CS_CONNECTED, accepted->GetState());
  EXPECT_EQ("127.0.0.1", from.IPAsString());
  // The peer address that Accept fills in is the client's own local address, port included.
  EXPECT_EQ(client->GetLocalAddress(), from);

  ASSERT_EQ(0, client->Wait(talk_base::DE_WRITE, 20, 0));
  EXPECT_EQ(5, client->Send("hello", 5));
  // Accept hands back the base AsyncSocket type; the cast reaches PMSocket's Wait.
  PMSocket* server = static_cast<PMSocket*>(accepted.get());
  ASSERT_EQ(0, server->Wait(talk_base::DE_READ, 20, 0));
  char buf[16];
  ASSERT_EQ(5, server->Recv(buf, sizeof(buf)));
  EXPECT_EQ("hello", std::string(buf, 5));
  EXPECT_EQ(listener->GetLocalAddress(), client->GetRemoteAddress());
}

TEST_F(PMSocketTest, UdpSendToAndRecvFromIncludingEmptyDatagram) {
  std::unique_ptr<PMSocket> a(manager_.CreateSocket(SOCK_DGRAM));
  std::unique_ptr<PMSocket> b(manager_.CreateSocket(SOCK_DGRAM));
  ASSERT_EQ(0, a->Bind(kLoopback0));
  ASSERT_EQ(0, b->Bind(kLoopback0));
  ASSERT_EQ(4, b->SendTo("ping", 4, a->GetLocalAddress()));
  ASSERT_EQ(0, a->Wait(talk_base::DE_READ, 20, 0));
  char buf[16];
  SocketAddress from;
  ASSERT_EQ(4, a->RecvFrom(buf, sizeof(buf), &from));
  EXPECT_EQ(b->GetLocalAddress(), from);

  ASSERT_EQ(0, b->SendTo("", 0, a->GetLocalAddress()));
  ASSERT_EQ(0, a->Wait(talk_base::DE_READ, 20, 0));
  EXPECT_EQ(0, a->RecvFrom(buf, sizeof(buf), &from));
  // Receiving the empty datagram returns 0 without the EPIPE that Recv sets for a closed TCP
  // stream, so it is not taken as end of stream.
  EXPECT_NE(EPIPE, a->GetError());
}

TEST_F(PMSocketTest, WaitResults) {
  int peer = -1;
  std::unique_ptr<PMSocket> s = MakeConnected(&peer);
  const uint8_t kRead = talk_base::DE_READ;

  EXPECT_EQ(1, s->Wait(kRead, 0, 0)) << "nothing ready: time-out";
  s->WakeUp();
  s->WakeUp();
  EXPECT_EQ(2, s->Wait(kRead, 0, 0)) << "an early wake-up ends the next wait";
  EXPECT_EQ(1, s->Wait(kRead, 0, 0)) << "several wake-ups leave one";
  ASSERT_TRUE(sockettest::WriteAll(peer, "x", 1));
  EXPECT_EQ(0, s->Wait(kRead, 20, 0));
  s->WakeUp();
  EXPECT_EQ(2, s->Wait(kRead, 20, 0)) << "a wake-up wins over readiness";

  // The next select fails with EINTR; Wait passes that on as -1 and keeps EINTR for GetError.
  FaultCalls::Add(Fault::SELECT, -1, EINTR);
  EXPECT_EQ(-1, s->Wait(kRead, 20, 0));
  EXPECT_EQ(EINTR, s->GetError());

  // A PMSocket made without a descriptor cannot wait at all.
  std::unique_ptr<PMSocket> none(new PMSocket(&manager_));
  EXPECT_EQ(-1, none->Wait(kRead, 0, 0));
  close(peer);
}

TEST_F(PMSocketTest, WaitAfterRefusedConnectReportsPendingError) {
  int port;
  {
    // The listener is gone when this block ends, so nothing listens on its port when Connect is
    // tried.
    sockettest::Listener gone;
    port = gone.port();
  }
  std::unique_ptr<PMSocket> s(manager_.CreateSocket(SOCK_STREAM));
  int r = s->Connect(SocketAddress("127.0.0.1", port));
  // The refusal can surface either at once from Connect, or as 0 from Connect followed by -1 from
  // the later Wait, which reports the pending socket error.
  if (r == 0) {
    EXPECT_EQ(-1, s->Wait(20, 0));
    EXPECT_EQ(ECONNREFUSED, s->GetError());
  } else {
    EXPECT_EQ(ECONNREFUSED, s->GetError());
  }
}

// Another thread ends a wait that is under way.
TEST_F(PMSocketTest, WakeUpAndCloseFromAnotherThreadEndWait) {
  // Each round takes a fresh connected socket; both a WakeUp and a Close must end a wait that has
  // no time limit.
  for (bool close_it : {false, true}) {
    SCOPED_TRACE(close_it ? "Close" : "WakeUp");
    int peer = -1;
    std::unique_ptr<PMSocket> s = MakeConnected(&peer);
    talk_base::Event waiting(false, false);
    // The other thread waits on this event before acting, so its call lands while Wait is under
    // way; the hook is cleared after the join, before the event goes out of scope.
    FaultCalls::on_select() = &waiting;
    std::thread other([&] {
      waiting.Wait(sockettest::kEventTimeoutMs);
      if (close_it)
        s->Close();
      else
        s->WakeUp();
    });
    // A limit of -1 waits without end, so only the other thread's call can return it, and Close
    // yields 2 just as WakeUp does.
    EXPECT_EQ(2, s->Wait(talk_base::DE_READ, -1, 0));
    other.join();
    FaultCalls::on_select() = NULL;
    // Close leaves the socket closed; WakeUp leaves the connection as it was.
    EXPECT_EQ(close_it ? talk_base::Socket::CS_CLOSED : talk_base::Socket::CS_CONNECTED,
              s->GetState());
    close(peer);
  }
}

TEST_F(PMSocketTest, RecvEndOfStreamAndZeroCapacity) {
  int peer = -1;
  std::unique_ptr<PMSocket> s = MakeConnected(&peer);
  char buf[8];
  // Nothing has arrived yet, so Recv fails with a blocking error rather than reporting end of
  // stream.
  EXPECT_EQ(-1, s->Recv(buf, sizeof(buf)));
  EXPECT_TRUE(talk_base::IsBlockingError(s->GetError()));
  ASSERT_TRUE(sockettest::WriteAll(peer, "ab", 2));
  ASSERT_EQ(0, s->Wait(talk_base::DE_READ, 20, 0));
  EXPECT_EQ(0, s->Recv(buf, 0)) << "capacity 0 is no end of stream";
  EXPECT_EQ(2, s->Recv(buf, sizeof(buf)));
  close(peer);
  // Once the peer has closed, the socket reads as ready even though no data is left.
  ASSERT_EQ(0, s->Wait(talk_base::DE_READ, 20, 0));
  sockettest::LogCapture log;
  // End of stream comes back as -1 with EPIPE, along with a single warning.
  EXPECT_EQ(-1, s->Recv(buf, sizeof(buf)));
  EXPECT_EQ(EPIPE, s->GetError());
  EXPECT_EQ(1, log.Count("WARNING: EOF from socket; deferring close event"));
}

TEST_F(PMSocketTest, SecondCloseAndConnectWhileConnecting) {
  std::unique_ptr<PMSocket> listener = MakeListener();
  std::unique_ptr<PMSocket> s(manager_.CreateSocket(SOCK_STREAM));
  ASSERT_EQ(0, s->Connect(listener->GetLocalAddress()));
  // A second Connect while the first is pending fails with EALREADY, whatever the target.
  EXPECT_EQ(-1, s->Connect(SocketAddress("localhost", 1)));
  EXPECT_EQ(EALREADY, s->GetError());
  EXPECT_EQ(0, s->Close());
  EXPECT_EQ(0, s->Close());
  EXPECT_EQ(-1, s->Wait(talk_base::DE_READ, 0, 0)) << "no descriptor after Close";
}

// Each case gives an Option code, the system level and name it should map to, and the value set
// through it.
struct OptionCase {
  int code;
  int level;
  int name;
  int value;
};

TEST_F(PMSocketTest, OptionTable) {
  const OptionCase kCases[] = {
      {1, SOL_SOCKET, SO_RCVBUF, 32768}, {2, SOL_SOCKET, SO_SNDBUF, 32768},
      {3, IPPROTO_TCP, TCP_NODELAY, 1},  {5, SOL_SOCKET, SO_BROADCAST, 1},
      {6, SOL_SOCKET, SO_KEEPALIVE, 1},  {7, IPPROTO_TCP, TCP_KEEPINTVL, 7},
      {8, SOL_SOCKET, SO_REUSEADDR, 1},  {9, IPPROTO_IP, IP_TOS, 0x10},
  };
  std::unique_ptr<PMSocket> s(manager_.CreateAsyncSocket(SOCK_STREAM));
  ASSERT_TRUE(s);
  // The raw descriptor lets getsockopt read the kernel's value independently of GetOption.
  const int fd = dynamic_cast<PMAsyncSocket*>(s.get())->GetDescriptor();
  for (const OptionCase& c : kCases) {
    SCOPED_TRACE(c.code);
    const auto opt = static_cast<talk_base::Socket::Option>(c.code);
    ASSERT_EQ(0, s->SetOption(opt, c.value));
    int got = -1;
    ASSERT_EQ(0, s->GetOption(opt, &got));
    // The system's own view of the option the code maps to.
    int raw = -2;
    socklen_t len = sizeof(raw);
    ASSERT_EQ(0, getsockopt(fd, c.level, c.name, &raw, &len));
    EXPECT_EQ(raw, got);
    if (c.name == SO_RCVBUF || c.name == SO_SNDBUF)
      EXPECT_GE(got, c.value);  // the kernel doubles buffer sizes
    else
      EXPECT_EQ(c.value, got);
  }
  int v = 0;
  // OPT_DONTFRAGMENT is checked through the socket only, both on and off, with no raw counterpart
  // read.
  ASSERT_EQ(0, s->SetOption(talk_base::Socket::OPT_DONTFRAGMENT, 1));
  ASSERT_EQ(0, s->GetOption(talk_base::Socket::OPT_DONTFRAGMENT, &v));
  EXPECT_EQ(1, v);
  ASSERT_EQ(0, s->SetOption(talk_base::Socket::OPT_DONTFRAGMENT, 0));
  ASSERT_EQ(0, s->GetOption(talk_base::Socket::OPT_DONTFRAGMENT, &v));
  EXPECT_EQ(0, v);
  // Codes with no mapping fail both ways with -1.
  for (int code : {4, 10, 99}) {
    const auto opt = static_cast<talk_base::Socket::Option>(code);
    EXPECT_EQ(-1, s->SetOption(opt, 1));
    EXPECT_EQ(-1, s->GetOption(opt, &v));
  }
}

TEST_F(PMSocketTest, EstimateMtu) {
  std::unique_ptr<PMSocket> s(manager_.CreateSocket(SOCK_STREAM));
  sockettest::LogCapture log;
  uint16 mtu = 0;
  // An unconnected socket cannot estimate: -1 with ENOTCONN, after the remote address lookup logs
  // its warning.
  EXPECT_EQ(-1, s->EstimateMTU(&mtu));
  EXPECT_EQ(ENOTCONN, s->GetError());
  EXPECT_EQ(1, log.Count("WARNING: GetRemoteAddress: unable to get remote addr, socket="));
  int peer = -1;
  std::unique_ptr<PMSocket> c = MakeConnected(&peer);
  // A connected socket may succeed or fail here, so only the failure's error code is pinned.
  const int r = c->EstimateMTU(&mtu);
  if (r != 0) {
    // qemu's user-mode emulation does not carry IP_MTU; the kernel does.
    EXPECT_EQ(ENOPROTOOPT, c->GetError());
  }
  close(peer);
}

TEST_F(PMSocketTest, CleanUpReceiveBuffer) {
  int peer = -1;
  std::unique_ptr<PMSocket> s = MakeConnected(&peer);
  {
    sockettest::LogCapture log;
    // With nothing to read, the method returns -1 and logs the -1 size as an INFO drop, not as a
    // failure.
    EXPECT_EQ(-1, s->CleanUpReceiveBuffer());
    EXPECT_EQ(1, log.Count("INFO: CleanUpReceiveBuffer - drop packet, size:-1"));
    EXPECT_EQ(0, log.Count("CleanUpReceiveBuffer failed!"));
  }
  std::string data(5000, 'd');
  ASSERT_TRUE(sockettest::WriteAll(peer, data.data(), data.size()));
  // Closing the peer after 5000 bytes lets the drain run through to end of stream.
  close(peer);
  ASSERT_EQ(0, s->Wait(talk_base::DE_READ, 20, 0));
  sockettest::LogCapture log;
  // It returns 0 once everything is dropped, and its last log line reports size 0, the
  // end-of-stream read.
  EXPECT_EQ(0, s->CleanUpReceiveBuffer());
  std::vector<std::string> lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::string::npos, lines.back().find("drop packet, size:0"));
}

// Descriptor 0 is a socket like any other.
TEST_F(PMSocketTest, DescriptorZeroIsUsable) {
  int client = -1, peer = -1;
  sockettest::TcpPair(&client, &peer);
  // Standard input is saved and the client moved onto descriptor 0, so the socket really runs on
  // 0.
  const int saved_stdin = dup(0);
  ASSERT_EQ(0, dup2(client, 0));
  close(client);
  {
    PMSocket s(&manager_, 0);
    ASSERT_TRUE(sockettest::WriteAll(peer, "z", 1));
    EXPECT_EQ(0, s.Wait(talk_base::DE_READ, 20, 0));
    char c = 0;
    EXPECT_EQ(1, s.Recv(&c, 1));
    EXPECT_EQ('z', c);
  }  // closes descriptor 0
  // The socket's destructor closed descriptor 0; the saved standard input is put back.
  dup2(saved_stdin, 0);
  close(saved_stdin);
  close(peer);
}

// A descriptor select cannot hold is refused, never put into an fd_set.
TEST_F(PMSocketTest, DescriptorAtOrAboveFdSetSizeIsRefused) {
  rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  // The open-file limit is raised when needed, since the test needs descriptors at or above
  // FD_SETSIZE to exist.
  if (rl.rlim_cur <= FD_SETSIZE + 8) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, FD_SETSIZE + 64);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  // F_DUPFD takes the lowest free descriptor at or above FD_SETSIZE, so success shows such
  // descriptors can be opened here.
  int probe = fcntl(1, F_DUPFD, FD_SETSIZE);
  if (probe < 0)
    GTEST_SKIP() << "cannot open descriptors at or above FD_SETSIZE here";
  close(probe);

  sockettest::LogCapture log;
  // With the floor set, new sockets get descriptors at or above FD_SETSIZE, and both creation
  // paths must return null; the floor is reset right after.
  FaultCalls::socket_fd_floor() = FD_SETSIZE;
  EXPECT_EQ(nullptr, manager_.CreateSocket(SOCK_STREAM));
  EXPECT_EQ(nullptr, manager_.CreateAsyncSocket(SOCK_DGRAM));
  FaultCalls::socket_fd_floor() = 0;

  int high = fcntl(1, F_DUPFD, FD_SETSIZE);
  ASSERT_GE(high, FD_SETSIZE);
  // WrapSocket refuses such a descriptor and closes it, so no caller is left holding it.
  EXPECT_EQ(nullptr, manager_.WrapSocket(high));
  EXPECT_EQ(-1, fcntl(high, F_GETFD)) << "the refused descriptor is closed";
  // Two refused creations and one refused wrap give at least three warnings.
  EXPECT_GE(log.Count("not below FD_SETSIZE"), 3);
}

}  // namespace pm_socket_test
