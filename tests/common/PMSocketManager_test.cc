#include "common/PMSocketManager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/thread.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/time/WaitUntil.h"

using sockettest::Fault;
using sockettest::FaultCalls;
using talk_base::AsyncSocket;
using talk_base::SocketAddress;

namespace pm_socket_manager_test {

const SocketAddress kLoopback0("127.0.0.1", 0);

// Counts the signals of one socket.
struct EventCounter : public sigslot::has_slots<> {
  explicit EventCounter(talk_base::AsyncSocket* s) {
    s->SignalReadEvent.connect(this, &EventCounter::OnRead);
    s->SignalWriteEvent.connect(this, &EventCounter::OnWrite);
    s->SignalConnectEvent.connect(this, &EventCounter::OnConnect);
    s->SignalCloseEvent.connect(this, &EventCounter::OnClose);
  }
  void OnRead(AsyncSocket*) { ++reads; }
  void OnWrite(AsyncSocket*) { ++writes; }
  void OnConnect(AsyncSocket*) {
    ++connects;
    connected.Set();
  }
  void OnClose(AsyncSocket*, int err) {
    ++closes;
    close_error = err;
    closed.Set();
  }
  int reads = 0, writes = 0, connects = 0, closes = 0, close_error = -100;
  talk_base::Event connected{true, false};
  talk_base::Event closed{true, false};
};

class PMSocketManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { FaultCalls::Install(); }
  void TearDown() override { FaultCalls::Uninstall(); }

  // Runs the loop with events until `done` or a generous bound of cycles.
  template <class Pred>
  bool PumpUntil(Pred done) {
    return pmtest::WaitUntil(done, 20000, [this](int ms) { manager_.Wait(ms, true); });
  }

  // A TCP socket of this manager connected to a listener on 127.0.0.1, whose
  // connect and first write events were delivered: only its read event is
  // left, so the loop sleeps until woken. `peer` is the far end.
  struct Connected {
    sockettest::Listener listener;
    std::unique_ptr<PMSocket> s;
    std::unique_ptr<EventCounter> c;
    int peer = -1;
    ~Connected() {
      if (peer >= 0)
        close(peer);
    }
  };
  void Connect(Connected* k) {
    k->s.reset(manager_.CreateAsyncSocket(SOCK_STREAM));
    k->c.reset(new EventCounter(k->s.get()));
    ASSERT_EQ(0, k->s->Connect(SocketAddress("127.0.0.1", k->listener.port())));
    k->peer = k->listener.Accept();
    ASSERT_GE(k->peer, 0);
    ASSERT_TRUE(PumpUntil([&] { return k->c->connects == 1 && k->c->writes == 1; }));
  }

  PMSocketManager manager_;
};

TEST_F(PMSocketManagerTest, WaitResults) {
  EXPECT_EQ(0, manager_.Wait2(0, true)) << "time-out";
  EXPECT_TRUE(manager_.Wait(0, true));
  manager_.WakeUp();
  manager_.WakeUp();
  EXPECT_EQ(1, manager_.Wait2(-1, true)) << "an early wake-up ends the next wait";
  EXPECT_EQ(0, manager_.Wait2(0, true)) << "several wake-ups leave one";

  sockettest::LogCapture log;
  EXPECT_FALSE(manager_.Wait(-5, true));
  EXPECT_EQ(-1, manager_.Wait2(-5, true));
  EXPECT_EQ(2, log.Count("ERROR: select"));

  // An interrupted select goes on waiting.
  FaultCalls::Add(Fault::SELECT, -1, EINTR);
  manager_.WakeUp();
  EXPECT_EQ(1, manager_.Wait2(-1, true));
  EXPECT_EQ(0u, FaultCalls::Pending());
}

TEST_F(PMSocketManagerTest, WakeUpFromAnotherThreadEndsWait) {
  talk_base::Event waiting(false, false);
  FaultCalls::on_select() = &waiting;
  std::thread other([&] {
    waiting.Wait(sockettest::kEventTimeoutMs);
    manager_.WakeUp();
  });
  EXPECT_EQ(1, manager_.Wait2(-1, true));
  other.join();
  FaultCalls::on_select() = NULL;
}

// A socket closed on another thread while the loop sleeps in select: the
// select keeps its own hold on the descriptor, so the manager must end that
// select for the connection to end now; the wait itself goes on.
TEST_F(PMSocketManagerTest, SocketClosedDuringWaitEndsConnectionAtOnce) {
  Connected k;
  ASSERT_NO_FATAL_FAILURE(Connect(&k));
  std::unique_ptr<PMSocket>& s = k.s;
  EventCounter& c = *k.c;
  const int peer = k.peer;

  talk_base::Event waiting(false, false);
  FaultCalls::on_select() = &waiting;
  std::atomic<bool> peer_saw_end(false);
  std::atomic<bool> woken(false);
  std::thread closer([&] {
    waiting.Wait(sockettest::kEventTimeoutMs);
    s->Close();
    pollfd p = {peer, POLLIN, 0};
    char b;
    peer_saw_end = poll(&p, 1, 2000) == 1 && recv(peer, &b, 1, 0) == 0;
    woken = true;
    manager_.WakeUp();
  });
  EXPECT_EQ(1, manager_.Wait2(-1, true));
  EXPECT_TRUE(woken) << "the close ended the wait itself";
  closer.join();
  FaultCalls::on_select() = NULL;
  EXPECT_TRUE(peer_saw_end) << "the peer saw no end within 2 s";
  EXPECT_EQ(0, c.closes) << "an unregistered socket gets no events";
}

// A socket closed on another thread after the loop filled its sets and before
// its select ran: that select fails with EBADF. The loop drops what is no
// longer registered and waits again, for Wait and for a hold-on alike. The
// close is placed in that gap through the socket-call seam.
TEST_F(PMSocketManagerTest, SocketClosedBetweenFillingTheSetsAndSelectIsDropped) {
  for (bool hold_on : {false, true}) {
    SCOPED_TRACE(hold_on ? "HoldOnSockets" : "Wait2");
    Connected k;
    ASSERT_NO_FATAL_FAILURE(Connect(&k));
    std::unique_ptr<PMSocket>& s = k.s;
    // Only the read event is left: the socket's descriptor is in the next read set.
    const int fd = dynamic_cast<PMAsyncSocket*>(s.get())->GetDescriptor();
    ASSERT_GE(fd, 0);

    sockettest::LogCapture log;
    FaultCalls::BeforeNextSelect([&] {
      std::thread closer([&] {
        s->Close();
        if (hold_on)
          manager_.StopHoldOn();
        else
          manager_.WakeUp();
      });
      closer.join();
      EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "the select about to run holds a closed descriptor";
    });
    const int calls = FaultCalls::select_calls();
    PMSocket* held[] = {s.get()};
    EXPECT_EQ(1, hold_on ? manager_.HoldOnSockets(held, 1) : manager_.Wait2(-1, true));
    EXPECT_GE(FaultCalls::select_calls() - calls, 2) << "the failed select was followed by a wait";
    EXPECT_EQ(0, log.Count("ERROR: select"));
    EXPECT_EQ(0, k.c->closes) << "an unregistered socket gets no events";
  }
  // The loop goes on serving: a wake-up still ends the next wait.
  manager_.WakeUp();
  EXPECT_EQ(1, manager_.Wait2(-1, true));
}

// EBADF while nothing left the manager: a registered descriptor itself is bad,
// and waiting again would only fail again, so the loop reports the failure.
TEST_F(PMSocketManagerTest, BadDescriptorWithNothingUnregisteredEndsTheLoop) {
  sockettest::LogCapture log;
  FaultCalls::Add(Fault::SELECT, -1, EBADF);
  EXPECT_EQ(-1, manager_.Wait2(-1, true));
  FaultCalls::Add(Fault::SELECT, -1, EBADF);
  EXPECT_EQ(-1, manager_.HoldOnSockets(NULL, 0));
  EXPECT_EQ(2, log.Count("ERROR: select"));
  EXPECT_EQ(0u, FaultCalls::Pending());
}

// A socket that joins a manager whose loop is already waiting on another thread is watched from
// then on, not only after something else wakes the loop.
TEST_F(PMSocketManagerTest, SocketAddedDuringWaitIsWatchedAtOnce) {
  PMSocketManager other;
  talk_base::Thread loop(&other);
  int ours = -1, peer = -1;
  sockettest::TcpPair(&ours, &peer);
  std::unique_ptr<PMSocket> s(manager_.WrapSocket(ours));
  ASSERT_TRUE(s);
  struct ReadSeen : public sigslot::has_slots<> {
    talk_base::Event seen{true, false};
    void OnRead(AsyncSocket*) { seen.Set(); }
  } reads;
  s->SignalReadEvent.connect(&reads, &ReadSeen::OnRead);

  talk_base::Event waiting(false, false);
  FaultCalls::on_select() = &waiting;
  loop.Start();
  ASSERT_TRUE(waiting.Wait(sockettest::kEventTimeoutMs));  // the loop selects without the socket
  FaultCalls::on_select() = NULL;
  static_cast<PMAsyncSocket*>(s.get())->SetSocketServer(&other);
  ASSERT_EQ(1, send(peer, "x", 1, MSG_NOSIGNAL));
  EXPECT_TRUE(reads.seen.Wait(sockettest::kEventTimeoutMs));
  loop.Stop();
  s.reset();
  close(peer);
}

TEST_F(PMSocketManagerTest, AddAndRemoveKeepOneEntry) {
  std::unique_ptr<PMSocket> s(manager_.CreateAsyncSocket(SOCK_DGRAM));
  PMAsyncSocket* as = dynamic_cast<PMAsyncSocket*>(s.get());
  ASSERT_TRUE(as);
  manager_.Add(as);  // already registered: still one entry
  ASSERT_EQ(0, s->Bind(kLoopback0));
  EventCounter c(s.get());
  ASSERT_TRUE(PumpUntil([&] { return c.writes == 1; }));
  EXPECT_EQ(1, c.writes);
  manager_.Remove(as);
  manager_.Remove(as);  // not registered: nothing changes
  ASSERT_TRUE(s->SendTo("", 0, s->GetLocalAddress()) == 0);
  manager_.Wait(50, true);
  EXPECT_EQ(0, c.reads) << "an unregistered socket gets no events";
}

// TCP over the loop: connect, accept, data, one-shot events, end of stream.
TEST_F(PMSocketManagerTest, TcpEventsAreOneShotAndReenabledByTheConsumingCall) {
  std::unique_ptr<PMSocket> listener(manager_.CreateAsyncSocket(SOCK_STREAM));
  ASSERT_EQ(0, listener->Bind(kLoopback0));
  ASSERT_EQ(0, listener->Listen(4));
  EventCounter lc(listener.get());
  std::unique_ptr<PMSocket> client(manager_.CreateAsyncSocket(SOCK_STREAM));
  EventCounter cc(client.get());
  ASSERT_EQ(0, client->Connect(listener->GetLocalAddress()));
  std::unique_ptr<PMSocket> client2(manager_.CreateAsyncSocket(SOCK_STREAM));
  ASSERT_EQ(0, client2->Connect(listener->GetLocalAddress()));

  ASSERT_TRUE(PumpUntil([&] { return lc.reads > 0 && cc.connects > 0; }));
  for (int i = 0; i < 3; ++i)
    manager_.Wait(20, true);
  EXPECT_EQ(1, lc.reads) << "two waiting connections, one accept event until Accept";
  EXPECT_EQ(1, cc.connects);
  EXPECT_EQ(talk_base::Socket::CS_CONNECTED, client->GetState());

  std::unique_ptr<AsyncSocket> server(listener->Accept(NULL));
  ASSERT_TRUE(server);
  ASSERT_TRUE(PumpUntil([&] { return lc.reads == 2; })) << "Accept re-enables the event";
  EventCounter sc(server.get());

  ASSERT_EQ(3, client->Send("abc", 3));
  ASSERT_TRUE(PumpUntil([&] { return sc.reads == 1; }));
  ASSERT_EQ(3, client->Send("def", 3));
  for (int i = 0; i < 3; ++i)
    manager_.Wait(20, true);
  EXPECT_EQ(1, sc.reads) << "no new read event before Recv: the loop does not spin";
  char buf[16];
  EXPECT_EQ(6, server->Recv(buf, sizeof(buf)));
  ASSERT_EQ(1, client->Send("g", 1));
  ASSERT_TRUE(PumpUntil([&] { return sc.reads == 2; }));
  EXPECT_EQ(1, server->Recv(buf, sizeof(buf)));

  client->Close();
  ASSERT_TRUE(PumpUntil([&] { return sc.closes == 1; }));
  EXPECT_EQ(0, sc.close_error);
  EXPECT_EQ(talk_base::Socket::CS_CLOSED, server->GetState());
  EXPECT_EQ(0u, dynamic_cast<PMAsyncSocket*>(server.get())->GetRequestedEvents());
}

TEST_F(PMSocketManagerTest, RefusedConnectGivesCloseEvent) {
  int port;
  {
    sockettest::Listener gone;
    port = gone.port();
  }
  std::unique_ptr<PMSocket> client(manager_.CreateAsyncSocket(SOCK_STREAM));
  EventCounter cc(client.get());
  int r = client->Connect(SocketAddress("127.0.0.1", port));
  if (r != 0)
    GTEST_SKIP() << "refused at once";
  ASSERT_TRUE(PumpUntil([&] { return cc.closes == 1; }));
  EXPECT_EQ(ECONNREFUSED, cc.close_error);
  EXPECT_EQ(0, cc.connects);
}

TEST_F(PMSocketManagerTest, WaitWithoutEventsWatchesOnlyTheWakeUp) {
  std::unique_ptr<PMSocket> s(manager_.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, s->Bind(kLoopback0));
  EventCounter c(s.get());
  ASSERT_EQ(1, s->SendTo("x", 1, s->GetLocalAddress()));
  EXPECT_EQ(0, manager_.Wait2(50, false));
  EXPECT_EQ(0, c.reads + c.writes);
  manager_.WakeUp();
  EXPECT_EQ(1, manager_.Wait2(-1, false));
  EXPECT_TRUE(PumpUntil([&] { return c.reads == 1; }));
}

// The hold-on's time-out is set afresh on every cycle: it never busy-polls.
TEST_F(PMSocketManagerTest, HoldOnTimesOutOncePerSecondUntilStopped) {
  sockettest::LogCapture log(talk_base::LS_INFO);
  log.Watch("Time out, fWait_:1");
  int result = 0;
  std::thread holder([&] { result = manager_.HoldOnSockets(NULL, 0); });
  ASSERT_TRUE(log.WaitFor());
  log.Watch("Time out, fWait_:1");
  ASSERT_TRUE(log.WaitFor());
  manager_.WakeUp();  // does not end a hold-on
  log.Watch("Time out, fWait_:1");
  ASSERT_TRUE(log.WaitFor());
  manager_.StopHoldOn();
  holder.join();
  EXPECT_EQ(1, result);
  EXPECT_LE(FaultCalls::select_calls(), 6) << "each cycle blocks for its second";
  EXPECT_EQ(1, log.Count("INFO: HoldOnSockets - set timer:1000"));
  EXPECT_EQ(1, log.Count("INFO: StopHoldOn - Signal"));
  EXPECT_EQ(1, manager_.Wait2(-1, true)) << "the WakeUp stayed pending";
}

TEST_F(PMSocketManagerTest, HoldOnDeliversTheHeldSocketsOnly) {
  std::unique_ptr<PMSocket> held(manager_.CreateAsyncSocket(SOCK_DGRAM));
  std::unique_ptr<PMSocket> other(manager_.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, held->Bind(kLoopback0));
  ASSERT_EQ(0, other->Bind(kLoopback0));
  EventCounter hc(held.get()), oc(other.get());
  ASSERT_TRUE(PumpUntil([&] { return hc.writes == 1 && oc.writes == 1; }));

  manager_.StopHoldOn();  // nothing in progress: not remembered
  talk_base::Event got_read(false, false);
  struct Stopper : public sigslot::has_slots<> {
    PMSocketManager* m;
    talk_base::Event* e;
    void OnRead(AsyncSocket* s) {
      char b[4];
      s->RecvFrom(b, sizeof(b), NULL);
      e->Set();
    }
  } stopper{};
  stopper.m = &manager_;
  stopper.e = &got_read;
  held->SignalReadEvent.connect(&stopper, &Stopper::OnRead);
  PMSocket* list[] = {held.get()};
  std::thread holder([&] { manager_.HoldOnSockets(list, 1); });
  ASSERT_EQ(1, other->SendTo("o", 1, other->GetLocalAddress()));
  ASSERT_EQ(1, other->SendTo("h", 1, held->GetLocalAddress()));
  ASSERT_TRUE(got_read.Wait(sockettest::kEventTimeoutMs));
  manager_.StopHoldOn();
  holder.join();
  EXPECT_EQ(1, hc.reads);
  EXPECT_EQ(0, oc.reads) << "other sockets wait for the manager's own loop";
  EXPECT_TRUE(PumpUntil([&] { return oc.reads == 1; }));
}

std::atomic<int> g_last_signal(0);
PMSocketManager* g_signal_manager = NULL;
void OnUsr1(int signum) {
  g_last_signal = signum;
  g_signal_manager->WakeUp();
}

TEST_F(PMSocketManagerTest, PosixSignalsRunOnTheLoop) {
  g_signal_manager = &manager_;
  EXPECT_TRUE(manager_.SetPosixSignalHandler(SIGUSR2, SIG_DFL));
  EXPECT_EQ(nullptr, manager_.signal_dispatcher());
  ASSERT_TRUE(manager_.SetPosixSignalHandler(SIGUSR1, &OnUsr1));
  ASSERT_NE(nullptr, manager_.signal_dispatcher());
  raise(SIGUSR1);
  EXPECT_EQ(1, manager_.Wait2(sockettest::kEventTimeoutMs, true));
  EXPECT_EQ(SIGUSR1, g_last_signal);

  sockettest::LogCapture log;
  PMPosixSignalHandler::Instance()->OnPosixSignalReceived(SIGUSR2);
  manager_.Wait(0, true);
  EXPECT_EQ(1, log.Count("INFO: Received signal with no handler: 12"));
  PMPosixSignalHandler::Instance()->OnPosixSignalReceived(128);
  EXPECT_FALSE(PMPosixSignalHandler::Instance()->IsSignalSet(128));

  ASSERT_TRUE(manager_.SetPosixSignalHandler(SIGUSR1, SIG_IGN));
  EXPECT_EQ(nullptr, manager_.signal_dispatcher());
  raise(SIGUSR1);  // ignored
  EXPECT_EQ(0, manager_.Wait2(0, true));
  g_signal_manager = NULL;
}

// Connecting by host name goes through the resolver; its result arrives on
// the socket's thread, whose socket server is the manager.
TEST_F(PMSocketManagerTest, ConnectByHostNameGoesThroughTheResolver) {
  sockettest::Listener listener;
  sockettest::LogCapture log;
  talk_base::Thread thread(&manager_);
  ASSERT_TRUE(thread.Start());

  struct Task : public talk_base::MessageHandler {
    PMSocketManager* m = NULL;
    int port = 0;
    std::unique_ptr<PMSocket> socket;
    std::unique_ptr<EventCounter> counter;
    int connect_result = -2;
    talk_base::Event done{false, false};
    void OnMessage(talk_base::Message* msg) override {
      if (msg->message_id == 1) {
        socket.reset(m->CreateAsyncSocket(SOCK_STREAM));
        counter.reset(new EventCounter(socket.get()));
        connect_result = socket->Connect(SocketAddress("localhost", port));
      } else {
        counter.reset();
        socket.reset();
      }
      done.Set();
    }
  } task;
  task.m = &manager_;
  task.port = listener.port();
  thread.Post(&task, 1);
  ASSERT_TRUE(task.done.Wait(sockettest::kEventTimeoutMs));
  int fd = listener.Accept();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(task.counter->connected.Wait(sockettest::kEventTimeoutMs));
  EXPECT_EQ(0, task.connect_result);
  EXPECT_EQ(1, log.Count("VERBOSE: Resolving addr in PMSocket::Connect"));
  thread.Post(&task, 2);
  ASSERT_TRUE(task.done.Wait(sockettest::kEventTimeoutMs));
  thread.Stop();
  close(fd);
}

TEST(PMSocketManagerDefault, IsOneProcessWideManager) {
  PMSocketManager* seen[4] = {};
  std::thread t[4];
  for (int i = 0; i < 4; ++i)
    t[i] = std::thread([&seen, i] { seen[i] = PMSocketManager::defaultSocketManager(); });
  for (auto& th : t)
    th.join();
  for (PMSocketManager* m : seen)
    EXPECT_EQ(PMSocketManager::defaultSocketManager(), m);
}

}  // namespace pm_socket_manager_test
