#include "common/PMLanStream.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "common/PMSocketManager.h"
#include "tests/support/net/socket_test_util.h"

using sockettest::Fault;
using sockettest::FaultCalls;
using talk_base::SR_BLOCK;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;

namespace pm_lan_stream_test {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131u + 7u) & 0xFF);
  return s;
}

// A stream over one end of a loopback connection; the test plays the peer on
// the other end with plain blocking calls.
class PMLanStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FaultCalls::Install();
    int local = -1;
    sockettest::TcpPair(&local, &peer_);
    local_fd_ = local;
    stream_.reset(new PMLanStream(new PMSocket(&manager_, local)));
  }
  void TearDown() override {
    stream_.reset();
    if (peer_ >= 0)
      close(peer_);
    FaultCalls::Uninstall();
  }
  // Makes the connection's buffers small, so a peer that stops reading
  // stalls a writer soon.
  void ShrinkBuffers() {
    ASSERT_EQ(0, stream_->GetSocket()->SetOption(talk_base::Socket::OPT_SNDBUF, 4096));
    int small = 4096;
    setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  }

  PMSocketManager manager_;
  std::unique_ptr<PMLanStream> stream_;
  int local_fd_ = -1;
  int peer_ = -1;
};

TEST_F(PMLanStreamTest, SyncWriteAndSyncReadMoveWholeBuffers) {
  const std::string out = Pattern(256 * 1024);
  std::string echoed(out.size(), '\0');
  std::thread peer([&] {
    std::string got(out.size(), '\0');
    sockettest::ReadAll(peer_, &got[0], got.size());
    sockettest::WriteAll(peer_, got.data(), got.size());
  });
  size_t written = 0, read = 0;
  int error = -5;
  EXPECT_EQ(SR_SUCCESS, stream_->SyncWrite(out.data(), out.size(), &written, &error, 20, 0));
  EXPECT_EQ(out.size(), written);
  EXPECT_EQ(SR_SUCCESS, stream_->SyncRead(&echoed[0], echoed.size(), &read, &error, 20, 0));
  peer.join();
  EXPECT_EQ(out.size(), read);
  EXPECT_EQ(0, error);
  EXPECT_EQ(out, echoed);
  EXPECT_EQ(talk_base::SS_OPEN, stream_->GetState());
}

TEST_F(PMLanStreamTest, ReadTimeOutReportsWhatArrived) {
  ASSERT_TRUE(sockettest::WriteAll(peer_, "abc", 3));
  char buf[10];
  size_t read = 99;
  int error = 0;
  EXPECT_EQ(SR_BLOCK, stream_->SyncRead(buf, sizeof(buf), &read, &error, 0, 100000));
  EXPECT_EQ(3u, read);
  EXPECT_EQ(11, error);
}

TEST_F(PMLanStreamTest, PeerCloseIsErrorEpipe) {
  close(peer_);
  peer_ = -1;
  char buf[4];
  int error = 0;
  EXPECT_EQ(SR_ERROR, stream_->SyncRead(buf, sizeof(buf), NULL, &error, 20, 0));
  EXPECT_EQ(EPIPE, error);
}

// Another thread ends a SyncRead that waits without limit.
TEST_F(PMLanStreamTest, WaitEndedFromAnotherThread) {
  struct Case {
    const char* name;
    void (PMLanStream::*action)();
    talk_base::StreamResult result;
  };
  const Case kCases[] = {
      {"AbortWait", &PMLanStream::AbortWait, SR_BLOCK},
      {"HoldOn", nullptr, SR_BLOCK},
      {"Close", &PMLanStream::Close, SR_ERROR},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    talk_base::Event waiting(false, false);
    FaultCalls::on_select() = &waiting;
    std::thread other([&] {
      waiting.Wait(sockettest::kEventTimeoutMs);
      if (c.action)
        (stream_.get()->*c.action)();
      else
        stream_->HoldOn();
    });
    char buf[4];
    int error = 0;
    EXPECT_EQ(c.result, stream_->SyncRead(buf, sizeof(buf), NULL, &error, -1, 0));
    if (c.result == SR_BLOCK) {
      EXPECT_EQ(11, error);
    }
    other.join();
    FaultCalls::on_select() = NULL;
  }
  // After Close every read fails at once with 88, and the stream says it is closed.
  char buf[4];
  int error = 0;
  EXPECT_EQ(SR_ERROR, stream_->SyncRead(buf, sizeof(buf), NULL, &error, -1, 0));
  EXPECT_EQ(88, error);
  EXPECT_EQ(talk_base::SS_CLOSED, stream_->GetState());
}

TEST_F(PMLanStreamTest, AbortWaitBeforeTheReadEndsItsFirstWait) {
  ASSERT_TRUE(sockettest::WriteAll(peer_, "ab", 2));
  stream_->AbortWait();
  char buf[8];
  size_t read = 0;
  int error = 0;
  EXPECT_EQ(SR_BLOCK, stream_->SyncRead(buf, sizeof(buf), &read, &error, -1, 0));
  EXPECT_EQ(2u, read);
  EXPECT_EQ(11, error);
}

// EINTR, short transfers and spurious wait failures are survived.
TEST_F(PMLanStreamTest, SurvivesInterruptsAndShortTransfers) {
  const std::string out = Pattern(1000);
  FaultCalls::Add(Fault::SEND, local_fd_, EINTR);
  FaultCalls::Add(Fault::SEND, local_fd_, 0, 3);
  FaultCalls::Add(Fault::SEND, local_fd_, EINTR);
  FaultCalls::Add(Fault::SEND, local_fd_, 0, 1);
  size_t written = 0;
  ASSERT_EQ(SR_SUCCESS, stream_->SyncWrite(out.data(), out.size(), &written, NULL, 20, 0));
  EXPECT_EQ(out.size(), written);
  std::string got(out.size(), '\0');
  ASSERT_EQ(out.size(), sockettest::ReadAll(peer_, &got[0], got.size()));
  EXPECT_EQ(out, got);

  FaultCalls::Add(Fault::RECV, local_fd_, EINTR);
  FaultCalls::Add(Fault::RECV, local_fd_, 0, 1);
  FaultCalls::Add(Fault::RECV, local_fd_, 0, 7);
  FaultCalls::Add(Fault::SELECT, -1, EINTR);
  // The peer writes only once the reader waits, so the reader meets the
  // interrupted wait first.
  talk_base::Event waiting(false, false);
  FaultCalls::on_select() = &waiting;
  std::thread peer([&] {
    waiting.Wait(sockettest::kEventTimeoutMs);
    sockettest::WriteAll(peer_, out.data(), out.size());
  });
  std::string in(out.size(), '\0');
  size_t read = 0;
  EXPECT_EQ(SR_SUCCESS, stream_->SyncRead(&in[0], in.size(), &read, NULL, 20, 0));
  peer.join();
  FaultCalls::on_select() = NULL;
  EXPECT_EQ(out, in);
  EXPECT_EQ(0u, FaultCalls::Pending());
}

TEST_F(PMLanStreamTest, ReportsResetAndBoundsSpuriousRetries) {
  FaultCalls::Add(Fault::RECV, local_fd_, ECONNRESET);
  char buf[4];
  int error = 0;
  EXPECT_EQ(SR_ERROR, stream_->SyncRead(buf, sizeof(buf), NULL, &error, 20, 0));
  EXPECT_EQ(ECONNRESET, error);

  for (int i = 0; i < 1000; ++i)
    FaultCalls::Add(Fault::RECV, local_fd_, EINTR);
  EXPECT_EQ(SR_ERROR, stream_->SyncRead(buf, sizeof(buf), NULL, &error, 20, 0));
  EXPECT_EQ(EINTR, error);
  EXPECT_GT(FaultCalls::Pending(), 0u) << "the retries stopped before the faults ran out";
  FaultCalls::Reset();

  for (int i = 0; i < 1000; ++i)
    FaultCalls::Add(Fault::SEND, local_fd_, EINVAL);
  EXPECT_EQ(SR_ERROR, stream_->SyncWrite("x", 1, NULL, &error, 20, 0));
  EXPECT_EQ(EINVAL, error);
  EXPECT_GT(FaultCalls::Pending(), 0u);
  FaultCalls::Reset();
  EXPECT_EQ(talk_base::SS_OPEN, stream_->GetState()) << "nothing was written: stream unchanged";
}

// A write the connection refuses for good makes the stream closed at once, before the event loop
// has seen the end, so that a writer's failure report can tell a dead channel from a refused
// write; what the peer sent before can still be read.
TEST_F(PMLanStreamTest, WriteRefusedForGoodClosesTheStream) {
  for (int e : {EPIPE, ECONNRESET, ENOTCONN}) {
    SCOPED_TRACE(e);
    int local = -1, peer = -1;
    sockettest::TcpPair(&local, &peer);
    PMLanStream stream(new PMSocket(&manager_, local));
    ASSERT_TRUE(sockettest::WriteAll(peer, "ack", 3));
    FaultCalls::Add(Fault::SEND, local, e);
    int error = 0;
    EXPECT_EQ(SR_ERROR, stream.SyncWrite("x", 1, NULL, &error, 1, 0));
    EXPECT_EQ(e, error);
    EXPECT_EQ(talk_base::SS_CLOSED, stream.GetState());
    char got[3];
    EXPECT_EQ(SR_SUCCESS, stream.SyncRead(got, 3, NULL, &error, 1, 0));
    EXPECT_EQ(0, memcmp(got, "ack", 3));
    FaultCalls::Reset();
    close(peer);
  }
}

// A peer that stops reading: a write that got part of its data out closes
// the stream, so the peer reads that part and then the end, never a torn
// message followed by the next one.
TEST_F(PMLanStreamTest, StalledPeerEndsPartialWriteAndClosesStream) {
  ShrinkBuffers();
  const std::string big = Pattern(8 * 1024 * 1024);
  size_t written = 0;
  int error = 0;
  EXPECT_EQ(SR_ERROR, stream_->SyncWrite(big.data(), big.size(), &written, &error, 1, 0));
  EXPECT_EQ(ETIMEDOUT, error);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
  EXPECT_EQ(talk_base::SS_CLOSED, stream_->GetState());
  EXPECT_EQ(SR_ERROR, stream_->SyncWrite("next", 4, NULL, &error, 1, 0));
  EXPECT_EQ(88, error);

  std::string got(big.size(), '\0');
  size_t n = sockettest::ReadAll(peer_, &got[0], got.size());
  EXPECT_EQ(written, n);
  EXPECT_EQ(0, memcmp(big.data(), got.data(), n));
}

TEST_F(PMLanStreamTest, WriteThatWroteNothingLeavesStreamOpen) {
  ShrinkBuffers();
  // Fill the connection directly until it takes no more.
  const std::string chunk(4096, 'f');
  while (send(local_fd_, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
  size_t written = 99;
  EXPECT_EQ(SR_BLOCK, stream_->SyncWrite("x", 1, &written, NULL, 0, 200000));
  EXPECT_EQ(0u, written);
  EXPECT_EQ(talk_base::SS_OPEN, stream_->GetState());
}

TEST_F(PMLanStreamTest, SyncWriteAllGivesUpOnAStalledPeer) {
  ShrinkBuffers();
  stream_->SetTimeoutInterval(1);
  const std::string big = Pattern(8 * 1024 * 1024);
  size_t written = 0;
  int error = 0;
  EXPECT_EQ(SR_ERROR, stream_->SyncWriteAll(big.data(), big.size(), &written, &error));
  EXPECT_EQ(ETIMEDOUT, error);
  EXPECT_EQ(talk_base::SS_CLOSED, stream_->GetState());
  std::string got(big.size(), '\0');
  EXPECT_EQ(written, sockettest::ReadAll(peer_, &got[0], got.size()));
}

TEST_F(PMLanStreamTest, SyncWriteAllAndReadAllOverBoundedPackets) {
  stream_->SetPacketBound(9);  // pieces of 4 bytes
  const std::string out = Pattern(4000);
  std::thread peer([&] {
    std::string got(out.size(), '\0');
    sockettest::ReadAll(peer_, &got[0], got.size());
    sockettest::WriteAll(peer_, got.data(), got.size());
  });
  size_t written = 0, read = 0;
  ASSERT_EQ(SR_SUCCESS, stream_->SyncWriteAll(out.data(), out.size(), &written, NULL));
  EXPECT_GE(FaultCalls::send_calls(), 1000);
  std::string in(out.size(), '\0');
  ASSERT_EQ(SR_SUCCESS, stream_->SyncReadAll(&in[0], in.size(), &read, NULL, 3, 20, 0));
  peer.join();
  EXPECT_EQ(out, in);
  EXPECT_EQ(out.size(), read);
}

TEST_F(PMLanStreamTest, SyncReadAllTries) {
  char buf[10];
  size_t read = 99;
  int error = 0;
  sockettest::LogCapture log;
  EXPECT_EQ(SR_ERROR, stream_->SyncReadAll(buf, sizeof(buf), &read, &error, 2, 0, 20000));
  EXPECT_EQ(-1, error);
  EXPECT_EQ(0u, read);
  EXPECT_EQ(1, log.Count("ERROR: Try to read data over max try time - failed. stream type:0"));
  EXPECT_EQ(1, log.Count("Try to read again. Times:2, stream type:0"));

  ASSERT_TRUE(sockettest::WriteAll(peer_, "abc", 3));
  EXPECT_EQ(SR_BLOCK, stream_->SyncReadAll(buf, sizeof(buf), &read, &error, 0, 0, 20000));
  EXPECT_EQ(3u, read) << "tries 0: the first empty attempt ends the call";
}

TEST_F(PMLanStreamTest, HoldOnDropsIncomingDataAndContinueDrainsIt) {
  // The stream over a socket of the manager, so its read events flow.
  stream_->Attach(manager_.WrapSocket(dup(local_fd_)));
  local_fd_ = -1;
  ASSERT_TRUE(stream_->HoldOn());
  char buf[8];
  int error = 0;
  EXPECT_EQ(SR_BLOCK, stream_->SyncRead(buf, sizeof(buf), NULL, &error, 1, 0));
  EXPECT_EQ(11, error);
  EXPECT_EQ(SR_BLOCK, stream_->SyncWrite("x", 1, NULL, NULL, 1, 0));
  EXPECT_EQ(SR_BLOCK, stream_->SyncReadAll(buf, sizeof(buf), NULL, NULL, 1, 1, 0));
  EXPECT_EQ(SR_BLOCK, stream_->SyncWriteAll("x", 1, NULL, NULL));

  sockettest::LogCapture log(talk_base::LS_INFO);
  log.Watch("Read & drop bytes : 1000");
  PMSocket* held[] = {stream_->GetSocket()};
  std::thread holder([&] { manager_.HoldOnSockets(held, 1); });
  const std::string dropped = Pattern(1000);
  ASSERT_TRUE(sockettest::WriteAll(peer_, dropped.data(), dropped.size()));
  EXPECT_TRUE(log.WaitFor());
  manager_.StopHoldOn();
  holder.join();

  ASSERT_TRUE(sockettest::WriteAll(peer_, "stale", 5));
  int w = 2;
  for (int i = 0; i < 3 && w == 2; ++i)  // the hold-on's wake-up comes first
    w = stream_->GetSocket()->Wait(talk_base::DE_READ, 20, 0);
  ASSERT_EQ(0, w);
  stream_->Continue();
  EXPECT_EQ(1, log.Count("LanStream - continue, stream type:0"));
  ASSERT_TRUE(sockettest::WriteAll(peer_, "fresh", 5));
  size_t read = 0;
  ASSERT_EQ(SR_SUCCESS, stream_->SyncRead(buf, 5, &read, NULL, 20, 0));
  EXPECT_EQ("fresh", std::string(buf, 5));
}

// A wake-up that no wait took while the stream was held ends with the hold: the first wait after
// Continue (a restarted reader's) waits for the peer. Left pending, it would end that wait at once
// as if the stream were held still.
TEST_F(PMLanStreamTest, ContinueLeavesNoWakeUpOfTheHoldToTheNextRead) {
  struct Case {
    const char* name;
    bool takeHoldWakeUp;  // a read waited as the hold began, and ended by it
    bool abortWait;       // a reader's stop during the hold woke its (ended) wait again
  };
  const Case kCases[] = {
      {"no read waited as the hold began", false, false},
      {"a reader stopped during the hold", true, true},
      {"both", false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(stream_->HoldOn());
    if (c.takeHoldWakeUp) {
      ASSERT_EQ(2, stream_->GetSocket()->Wait(talk_base::DE_READ, 0, 0));
    }
    char buf[8];
    int error = 0;
    EXPECT_EQ(SR_BLOCK, stream_->SyncRead(buf, sizeof(buf), NULL, &error, -1, 0));
    EXPECT_EQ(11, error) << "held: the read returns at once";
    if (c.abortWait)
      stream_->AbortWait();
    stream_->Continue();

    // The peer writes once the read after the hold waits: that wait ends by the data alone.
    const int peer = peer_;
    FaultCalls::BeforeNextSelect([peer] { sockettest::WriteAll(peer, "fresh", 5); });
    size_t read = 0;
    error = -5;
    EXPECT_EQ(SR_SUCCESS, stream_->SyncRead(buf, 5, &read, &error, 20, 0));
    EXPECT_EQ(0, error);
    EXPECT_EQ("fresh", std::string(buf, read));
  }
}

// Two streams over loopback, each served by a manager whose loop runs on a
// thread of its own, as the LAN domain uses them. When one end goes away
// while its loop sleeps in select, the other end must hear of it at once,
// not when that loop next wakes for some other reason.
class PMLanStreamPeersTest : public ::testing::Test {
 protected:
  // Records one stream's events on the loop thread that emits them.
  struct Events : public sigslot::has_slots<sigslot::multi_threaded_local> {
    void Reset() {
      writable.Reset();
      closed.Reset();
      close_error = -100;
    }
    void On(talk_base::StreamInterface*, int ev, int err) {
      if (ev & talk_base::SE_WRITE)
        writable.Set();
      if (ev == talk_base::SE_CLOSE) {
        close_error = err;
        closed.Set();
      }
    }
    talk_base::Event writable{true, false};
    talk_base::Event closed{true, false};
    std::atomic<int> close_error{-100};
  };
  // Runs on the peer's loop thread: the next select of that loop (the one
  // it sleeps in) raises `in_select`.
  struct ArmSelectHook : public talk_base::MessageHandler {
    void OnMessage(talk_base::Message*) override { FaultCalls::on_select() = &in_select; }
    talk_base::Event in_select{true, false};
  };

  void SetUp() override {
    FaultCalls::Install();
    local_events_.Reset();
    peer_events_.Reset();
    arm_.in_select.Reset();
    sockettest::Listener listener;
    local_.reset(new PMLanStream(local_manager_.CreateAsyncSocket(SOCK_STREAM)));
    ASSERT_EQ(SR_SUCCESS,
              local_->Connect(talk_base::SocketAddress("127.0.0.1", listener.port()), NULL, 0, 0));
    peer_.reset(new PMLanStream(peer_manager_.WrapSocket(listener.Accept())));
    ASSERT_TRUE(peer_->GetSocket());
    local_->SignalEvent.connect(&local_events_, &Events::On);
    peer_->SignalEvent.connect(&peer_events_, &Events::On);
    ASSERT_TRUE(local_thread_.Start());
    ASSERT_TRUE(peer_thread_.Start());
    ASSERT_TRUE(local_events_.writable.Wait(sockettest::kEventTimeoutMs));
    ASSERT_TRUE(peer_events_.writable.Wait(sockettest::kEventTimeoutMs));
    // The Send also orders everything the peer's loop did so far before the
    // test touches the peer again; then that loop sleeps in select.
    peer_thread_.Send(&arm_);
    ASSERT_TRUE(arm_.in_select.Wait(sockettest::kEventTimeoutMs));
  }
  void TearDown() override {
    FaultCalls::on_select() = NULL;
    local_thread_.Stop();
    peer_thread_.Stop();
    local_.reset();
    peer_.reset();
    FaultCalls::Uninstall();
  }

  PMSocketManager local_manager_;
  PMSocketManager peer_manager_;
  std::unique_ptr<PMLanStream> local_;
  std::unique_ptr<PMLanStream> peer_;
  Events local_events_;
  Events peer_events_;
  ArmSelectHook arm_;
  talk_base::Thread local_thread_{&local_manager_};
  talk_base::Thread peer_thread_{&peer_manager_};
};

TEST_F(PMLanStreamPeersTest, PeerGoneWhileItsLoopSleepsClosesLocalStreamAtOnce) {
  struct Case {
    const char* name;
    bool delete_stream;  // else only the peer's socket is closed
  };
  const Case kCases[] = {{"peer stream deleted", true}, {"peer socket closed", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.delete_stream)
      peer_.reset();
    else
      peer_->GetSocket()->Close();
    ASSERT_TRUE(local_events_.closed.Wait(2000)) << "no SE_CLOSE within 2 s";
    EXPECT_EQ(0, local_events_.close_error) << "an orderly end, not a reset";
    local_thread_.Stop();  // the socket's I/O is this thread's from here
    char buf[4];
    int error = 0;
    EXPECT_EQ(SR_ERROR, local_->SyncRead(buf, sizeof(buf), NULL, &error, 0, 100000));
    EXPECT_EQ(EPIPE, error) << "the end of the stream";
  }
}

// Socket events become stream events; Connect starts the connection.
TEST(PMLanStreamConnect, ConnectAndStreamEvents) {
  PMSocketManager manager;
  sockettest::Listener listener;
  PMLanStream stream(manager.CreateAsyncSocket(SOCK_STREAM));
  struct Recorder : public sigslot::has_slots<sigslot::multi_threaded_local> {
    std::vector<int> events;
    void On(talk_base::StreamInterface*, int ev, int) { events.push_back(ev); }
  } rec;
  stream.SignalEvent.connect(&rec, &Recorder::On);
  int error = 0;
  ASSERT_EQ(SR_SUCCESS,
            stream.Connect(talk_base::SocketAddress("127.0.0.1", listener.port()), &error, 0, 0));
  int peer = listener.Accept();
  for (int i = 0; i < 100 && rec.events.empty(); ++i)
    manager.Wait(100, true);
  ASSERT_FALSE(rec.events.empty());
  EXPECT_EQ(7, rec.events[0]);
  EXPECT_EQ(talk_base::SS_OPEN, stream.GetState());
  ASSERT_TRUE(sockettest::WriteAll(peer, "r", 1));
  for (int i = 0; i < 100 && rec.events.back() != 2; ++i)
    manager.Wait(100, true);
  EXPECT_EQ(2, rec.events.back());
  close(peer);
  PMSocket* detached = stream.Detach();
  ASSERT_TRUE(detached);
  EXPECT_EQ(talk_base::SS_CLOSED, stream.GetState());
  delete detached;
}

// A listener whose accept queue is full: the kernel drops every further SYN, so a connect to it
// stays unanswered (the client keeps retrying) for as long as the test needs.
class FullListener {
 public:
  FullListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = sockettest::Loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(fd_, 0);  // room for one connection that nobody accepts
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = sockettest::Loopback(port_);
    connect(filler_, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  ~FullListener() {
    close(filler_);
    close(fd_);
  }
  // True once the filler sits in the accept queue, which is then full.
  bool Full() {
    pollfd p = {fd_, POLLIN, 0};
    return poll(&p, 1, sockettest::kEventTimeoutMs) == 1;
  }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
  int filler_;
};

// A port on 127.0.0.1 that is bound but not listening: a connect to it is refused at once, and
// nothing else can take the port while the test runs.
class ClosedPort {
 public:
  ClosedPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a = sockettest::Loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

// Connect reports how the connection ended, within its bound: a caller never learns of a refused
// or unanswered connect only at its first write.
TEST(PMLanStreamConnect, ReportsTheOutcomeWithinTheBound) {
  sockettest::Listener accepting;
  ClosedPort refusing;
  FullListener silent;
  ASSERT_TRUE(silent.Full());
  struct Case {
    const char* name;
    int port;
    talk_base::StreamResult result;
    int error;
  };
  const Case kCases[] = {
      {"accepted", accepting.port(), SR_SUCCESS, 0},
      {"refused", refusing.port(), SR_ERROR, ECONNREFUSED},
      {"unanswered", silent.port(), SR_BLOCK, ETIMEDOUT},
  };
  const int kBoundMs = 300;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PMSocketManager manager;
    PMLanStream stream(manager.CreateAsyncSocket(SOCK_STREAM));
    int error = -5;
    const int64_t start = NowMs();
    EXPECT_EQ(c.result, stream.Connect(talk_base::SocketAddress("127.0.0.1", c.port), &error, 0,
                                       kBoundMs * 1000));
    const int64_t took = NowMs() - start;
    EXPECT_EQ(c.error, error);
    if (c.result == SR_BLOCK) {
      EXPECT_GE(took, kBoundMs - 5) << "gave up before its bound";
    }
    EXPECT_LT(took, sockettest::kEventTimeoutMs) << "not bounded";
  }
}

// Close ends a connect that waits, from another thread, at once.
TEST(PMLanStreamConnect, CloseEndsAWaitingConnect) {
  FullListener silent;
  ASSERT_TRUE(silent.Full());
  PMSocketManager manager;
  PMLanStream stream(manager.CreateAsyncSocket(SOCK_STREAM));
  talk_base::Event waiting(true, false);
  FaultCalls::Install();
  FaultCalls::on_select() = &waiting;
  std::thread closer([&] {
    waiting.Wait(sockettest::kEventTimeoutMs);
    stream.Close();
  });
  int error = 0;
  EXPECT_EQ(SR_ERROR,
            stream.Connect(talk_base::SocketAddress("127.0.0.1", silent.port()), &error, -1, 0));
  EXPECT_EQ(PMSTREAM_ERROR_CLOSED, error);
  closer.join();
  FaultCalls::Uninstall();
}

}  // namespace pm_lan_stream_test
