// The threaded sender and receiver over loopback TCP: wire bytes, completion on the sender's
// thread, delivery and relaying on the receiver's thread, invalidation, failures, and Stop
// ending every blocking wait.
#include "RERireza/ThreadedDataTransport.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/DataService.h"
#include "base/event.h"
#include "common/MessageArg.h"
#include "tests/support/rerireza/DataTestSupport.h"
#include "tests/support/time/WaitUntil.h"

using datatest::Bytes;
using datatest::Event;
using datatest::Recorder;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;

namespace threaded_data_transport_test {

// Generous: the tests also run under qemu. A wait that Stop failed to end lasts far longer
// (the streams' time-outs are raised to kLongTimeoutSec where that matters).
const int kStopBoundMs = 20000;
const int kLongTimeoutSec = 300;

// Counts SignalComponentExit; any thread.
struct ExitCounter : public sigslot::has_slots<sigslot::single_threaded> {
  std::atomic<int> n{0};
  talk_base::Event fired{true, false};
  void On(void*) {
    ++n;
    fired.Set();
  }
};

// Relayed bodies are recorded as events whose event field is the exchange id.
Recorder* g_relayed = NULL;
void RecordRelay(DataServiceImp* service,
                 unsigned int exchange,
                 unsigned int ticket,
                 unsigned char* data,
                 unsigned int length,
                 PMDataHandler*) {
  g_relayed->OnDataEvent(service, ticket, exchange, data, length, SR_SUCCESS);
}

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Blocks up to the test bound until |fd| has input.
bool WaitReadable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, datatest::kWaitMs) == 1;
}

class ThreadedTransportTest : public ::testing::Test {
 protected:
  ThreadedTransportTest() : service_(NULL) {
    g_relayed = &relayed_;
    PMSetDataExchangeRelay(&RecordRelay);
    service_.AddExceptionObserver(&observer_);
    sender_.SignalComponentExit.connect(&sender_exit_, &ExitCounter::On);
    receiver_.SignalComponentExit.connect(&receiver_exit_, &ExitCounter::On);
  }
  ~ThreadedTransportTest() override {
    sender_.Stop();
    receiver_.Stop();
    PMSetDataExchangeRelay(NULL);
  }

  // A stream over one end of a loopback pair; |*other| is the other end, a plain blocking
  // descriptor closed by the fixture.
  PMLanStream* Stream(int* other, int* mine_fd = NULL) {
    int mine = -1, peer = -1;
    sockettest::TcpPair(&mine, &peer);
    datatest::BoundReads(peer);
    fds_.push_back(peer);
    if (mine_fd)
      *mine_fd = mine;
    *other = peer;
    streams_.emplace_back(new PMLanStream(manager_.WrapSocket(mine)));
    return streams_.back().get();
  }
  // Sender and receiver linked to each other.
  void Link() {
    int a = -1, b = -1;
    sockettest::TcpPair(&a, &b);
    streams_.emplace_back(new PMLanStream(manager_.WrapSocket(a)));
    ASSERT_TRUE(sender_.Init(&service_));
    ASSERT_TRUE(sender_.SetDataChannel(streams_.back().get()));
    streams_.emplace_back(new PMLanStream(manager_.WrapSocket(b)));
    ASSERT_TRUE(receiver_.Init(&service_));
    ASSERT_TRUE(receiver_.SetDataChannel(streams_.back().get()));
    sender_fd_ = a;
  }
  // A receiver reading what the test writes to the returned descriptor.
  int OpenReceiver(int read_timeout_sec = 0) {
    int peer = -1;
    PMLanStream* s = Stream(&peer);
    if (read_timeout_sec)
      s->SetTimeoutInterval(read_timeout_sec);
    receiver_.Init(&service_);
    receiver_.SetDataChannel(s);
    receiver_.Start();
    return peer;
  }

  struct Fds {
    std::vector<int> v;
    void push_back(int fd) { v.push_back(fd); }
    ~Fds() {
      for (int fd : v)
        close(fd);
    }
  };

  // Declared first: they outlive the threads below.
  Recorder h1_, h2_, h3_, observer_, relayed_;
  ExitCounter sender_exit_, receiver_exit_;
  PMSocketManager manager_;
  DataServiceImp service_;
  Fds fds_;
  std::vector<std::unique_ptr<PMLanStream> > streams_;
  int sender_fd_ = -1;
  ThreadedDataSender sender_;
  ThreadedDataReceiver receiver_;
};

TEST_F(ThreadedTransportTest, SenderWireBytesAndCompletionOnItsThread) {
  int peer = -1;
  PMLanStream* s = Stream(&peer);
  ASSERT_TRUE(sender_.Init(&service_));
  ASSERT_TRUE(sender_.SetDataChannel(s));
  EXPECT_FALSE(sender_.SetDataChannel(s));  // bound once
  sender_.Start();
  ASSERT_TRUE(sender_.started());

  unsigned char hello[] = {'h', 'e', 'l', 'l', 'o'};
  unsigned char one = 0xAB;
  EXPECT_EQ(5, sender_.SendData(11, 3, hello, 5, &h1_, 0));
  EXPECT_EQ(1, sender_.SendData(12, 0x12345, &one, 1, &h1_, 0x10007));
  std::string got(26, '\0');
  got.resize(sockettest::ReadAll(peer, &got[0], got.size()));
  EXPECT_EQ(Bytes({0x00, 0x08,                 // type 8
                   0x00,                       // major 0
                   0x00,                       // minor 0
                   0x00, 0x09,                 // length: body 5 + 4
                   0x00, 0x03,                 // receiver ticket 3
                   0x00, 0x00,                 // exchange id 0: deliver locally
                   'h',  'e',  'l', 'l', 'o',  // body
                   0x00, 0x08,                 // type 8
                   0x00, 0x00,                 // version 0.0
                   0x00, 0x05,                 // length: body 1 + 4
                   0x23, 0x45,                 // receiver ticket 0x12345 -> 0x2345
                   0x00, 0x07,                 // exchange id 0x10007 -> 0x0007
                   0xAB}),                     // body
            got);

  ASSERT_TRUE(h1_.WaitCount(2));
  const std::vector<Event> ev = h1_.Events();
  const unsigned int admissions[] = {11, 12};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(4u, ev[i].event);
    EXPECT_EQ(admissions[i], ev[i].ticket);
    EXPECT_EQ(SR_SUCCESS, ev[i].result);
    EXPECT_EQ(&service_, ev[i].sender);
    EXPECT_EQ(static_cast<talk_base::Thread*>(&sender_), ev[i].thread);
  }

  // Refusals: length 0 says nothing; a body the length field cannot describe fails at once.
  EXPECT_EQ(0, sender_.SendData(13, 3, hello, 0, &h2_, 0));
  std::string big(PMDATA_MAX_BODY + 1, 'x');
  EXPECT_EQ(0, sender_.SendData(14, 3, reinterpret_cast<unsigned char*>(&big[0]),
                                static_cast<unsigned int>(big.size()), &h2_, 0));
  ASSERT_EQ(1u, h2_.Count());
  EXPECT_EQ(8u, h2_.Events()[0].event);
  EXPECT_EQ(14u, h2_.Events()[0].ticket);
  EXPECT_EQ(SR_ERROR, h2_.Events()[0].result);
  EXPECT_EQ(talk_base::Thread::Current(), h2_.Events()[0].thread);
  sender_.Stop();
  EXPECT_EQ(0, sender_exit_.n.load());
}

// The pair carries bodies in order to the ticket's handler on the receiver's thread, relays
// those with an exchange id, and writes nothing back.
TEST_F(ThreadedTransportTest, PairDeliversRelaysAndWritesNoAcknowledgements) {
  Link();
  ASSERT_EQ(5u, service_.RegisterDataReceiver(5, &h1_));
  receiver_.Start();
  sender_.Start();
  const char* bodies[] = {"one", "two", "three"};
  for (const char* b : bodies) {
    ASSERT_EQ(static_cast<int>(strlen(b)),
              sender_.SendData(21, 5, reinterpret_cast<unsigned char*>(const_cast<char*>(b)),
                               static_cast<unsigned int>(strlen(b)), &h2_, 0));
  }
  std::vector<unsigned char> big(PMDATA_MAX_BODY);
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(static_cast<int>(big.size()),
            sender_.SendData(22, 5, big.data(), static_cast<unsigned int>(big.size()), &h2_, 0));
  unsigned char r[] = {'r'};
  ASSERT_EQ(1, sender_.SendData(23, 5, r, 1, &h2_, 7));

  ASSERT_TRUE(h1_.WaitCount(4));
  ASSERT_TRUE(relayed_.WaitCount(1));
  ASSERT_TRUE(h2_.WaitCount(5));
  const std::vector<Event> got = h1_.Events();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(2u, got[i].event);
    EXPECT_EQ(5u, got[i].ticket);
    EXPECT_EQ(bodies[i], got[i].data);
    EXPECT_EQ(static_cast<talk_base::Thread*>(&receiver_), got[i].thread);
  }
  EXPECT_EQ(std::string(big.begin(), big.end()), got[3].data);
  EXPECT_EQ(4u, h1_.Count());  // the relayed body was not delivered here
  EXPECT_EQ(7u, relayed_.Events()[0].event);
  EXPECT_EQ(5u, relayed_.Events()[0].ticket);
  EXPECT_EQ("r", relayed_.Events()[0].data);
  for (const Event& e : h2_.Events()) {
    EXPECT_EQ(4u, e.event);
    EXPECT_EQ(static_cast<talk_base::Thread*>(&sender_), e.thread);
  }
  char c;
  EXPECT_EQ(-1, recv(sender_fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT));
}

// Invalidated packets, also through the sender's message, are never written nor told.
TEST_F(ThreadedTransportTest, InvalidatedPacketsAreNeitherWrittenNorTold) {
  int peer = -1;
  sender_.Init(&service_);
  sender_.SetDataChannel(Stream(&peer));
  unsigned char b[] = {'a'};
  ASSERT_EQ(1, sender_.SendData(1, 9, b, 1, &h1_, 0));
  ASSERT_EQ(1, sender_.SendData(2, 9, b, 1, &h2_, 0));
  ASSERT_EQ(1, sender_.SendData(1, 9, b, 1, &h1_, 0));
  unsigned char c[] = {'c'};
  ASSERT_EQ(1, sender_.SendData(3, 6, c, 1, &h3_, 0));
  EXPECT_EQ(2, sender_.Invalidate(1));
  sender_.Post(&sender_, 0, new MessageArg1<unsigned int>(2));  // handled before any write
  sender_.Start();
  ASSERT_TRUE(h3_.WaitCount(1));
  EXPECT_EQ(3u, h3_.Events()[0].ticket);
  EXPECT_EQ(Bytes({0, 8, 0, 0, 0, 5, 0, 6, 0, 0, 'c'}), [&] {
    std::string s(11, '\0');
    s.resize(sockettest::ReadAll(peer, &s[0], s.size()));
    return s;
  }());
  char x;
  EXPECT_EQ(-1, recv(peer, &x, 1, MSG_DONTWAIT));  // nothing else was written
  EXPECT_EQ(0u, h1_.Count());
  EXPECT_EQ(0u, h2_.Count());
}

// A failed write: event 8 with the result, the remaining packets dropped silently, the exit
// announced once.
TEST_F(ThreadedTransportTest, WriteFailureEndsTheSender) {
  sockettest::FaultCalls::Install();
  int peer = -1, mine = -1;
  sender_.Init(&service_);
  sender_.SetDataChannel(Stream(&peer, &mine));
  unsigned char b[] = {1, 2, 3};
  ASSERT_EQ(3, sender_.SendData(1, 4, b, 3, &h1_, 0));
  ASSERT_EQ(3, sender_.SendData(2, 4, b, 3, &h2_, 0));
  sockettest::FaultCalls::Add(sockettest::Fault::SEND, mine, ECONNRESET);
  sender_.Start();
  ASSERT_TRUE(sender_exit_.fired.Wait(datatest::kWaitMs));
  sender_.Stop();
  sockettest::FaultCalls::Uninstall();
  ASSERT_EQ(1u, h1_.Count());
  EXPECT_EQ(8u, h1_.Events()[0].event);
  EXPECT_EQ(1u, h1_.Events()[0].ticket);
  EXPECT_EQ(SR_ERROR, h1_.Events()[0].result);
  EXPECT_EQ(0u, h1_.Events()[0].length);
  EXPECT_EQ(0u, h2_.Count());
  EXPECT_EQ(0, sender_.QueuedPackets());
  EXPECT_EQ(1, sender_exit_.n.load());
}

// What a peer writes to a receiver, one row per case; each row is followed by a plain packet
// for ticket 1 whose delivery marks the row as handled.
TEST_F(ThreadedTransportTest, ReceiverCarriesOnAfterForeignAndEmptyPackets) {
  ASSERT_EQ(1u, service_.RegisterDataReceiver(1, &h1_));
  ASSERT_EQ(2u, service_.RegisterDataReceiver(2, &h2_));
  const int peer = OpenReceiver();
  struct Case {
    const char* name;
    std::string bytes;
    size_t events_on_2;
  };
  const Case kCases[] = {
      {"type 17 is dropped after its 10 bytes", datatest::Ack(2), 0},
      {"empty body is delivered", datatest::DataPacket(8, 4, 2, 0, ""), 1},
      {"unregistered ticket is dropped", datatest::DataPacket(8, 5, 44, 0, "z"), 0},
  };
  size_t ones = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t before = h2_.Count();
    ASSERT_TRUE(sockettest::WriteAll(peer, (c.bytes + datatest::DataPacket(8, 5, 1, 0, "!")).data(),
                                     c.bytes.size() + 11));
    ASSERT_TRUE(h1_.WaitCount(++ones));
    EXPECT_EQ("!", h1_.Events().back().data);
    EXPECT_EQ(before + c.events_on_2, h2_.Count());
  }
  EXPECT_EQ(2u, h2_.Events()[0].event);
  EXPECT_EQ(0u, h2_.Events()[0].length);
  EXPECT_EQ(0u, observer_.Count());
  char x;
  EXPECT_EQ(-1, recv(peer, &x, 1, MSG_DONTWAIT));  // no acknowledgement
}

// Failures end the receiver: a row per way in. The ticket's handler hears of a packet whose
// header was read; the exception observers always; the exit is announced after packet failures.
TEST(ThreadedReceiverFailures, EveryFailureEndsTheLoop) {
  struct Case {
    const char* name;
    std::string bytes;
    bool close_after;
    bool handler_told;   // event 8 with SR_ERROR to ticket 2's handler
    bool observer_told;  // a failed header read
    bool exit;
  };
  const Case kCases[] = {
      {"length field 3: allocation failure", datatest::DataPacket(8, 3, 2, 0, ""), false, true,
       false, true},
      {"body stalls past 3 read time-outs", datatest::DataPacket(8, 104, 2, 0, "part"), false, true,
       false, true},
      {"peer closes between packets", "", true, false, true, false},
      {"peer closes inside a body", datatest::DataPacket(8, 104, 2, 0, "part"), true, true, false,
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    sockettest::LogCapture log;
    log.Watch("Data Receiver WorkDone!");
    Recorder handler, observer;
    ExitCounter exits;
    PMSocketManager manager;
    DataServiceImp service(NULL);
    service.AddExceptionObserver(&observer);
    ASSERT_EQ(2u, service.RegisterDataReceiver(2, &handler));
    int mine = -1, peer = -1;
    sockettest::TcpPair(&mine, &peer);
    PMLanStream stream(manager.WrapSocket(mine));
    stream.SetTimeoutInterval(1);  // the stalled body gives up after 3 s
    {
      ThreadedDataReceiver receiver;
      receiver.SignalComponentExit.connect(&exits, &ExitCounter::On);
      receiver.Init(&service);
      receiver.SetDataChannel(&stream);
      receiver.Start();
      ASSERT_TRUE(sockettest::WriteAll(peer, c.bytes.data(), c.bytes.size()));
      if (c.close_after)
        close(peer);
      ASSERT_TRUE(log.WaitFor());
      receiver.Stop();
    }
    if (!c.close_after)
      close(peer);
    ASSERT_EQ(c.handler_told ? 1u : 0u, handler.Count());
    if (c.handler_told) {
      EXPECT_EQ(8u, handler.Events()[0].event);
      EXPECT_EQ(2u, handler.Events()[0].ticket);
      EXPECT_EQ(SR_ERROR, handler.Events()[0].result);
    }
    ASSERT_EQ(c.observer_told ? 1u : 0u, observer.Count());
    if (c.observer_told) {
      EXPECT_EQ(8u, observer.Events()[0].event);
      EXPECT_EQ(0u, observer.Events()[0].ticket);
      EXPECT_EQ(SR_ERROR, observer.Events()[0].result);
    }
    EXPECT_EQ(c.exit ? 1 : 0, exits.n.load());
  }
}

// Stop (and destruction) ends every blocking wait at once: a receiver waiting for a header
// without time limit, one in the middle of a body, and a sender whose peer takes nothing.
TEST_F(ThreadedTransportTest, StopEndsEveryBlockingWait) {
  {
    // Destruction of a receiver waiting for a header: once it has delivered a packet it is
    // back in the read without time limit.
    ASSERT_EQ(3u, service_.RegisterDataReceiver(3, &h3_));
    int peer = -1;
    std::unique_ptr<ThreadedDataReceiver> idle(new ThreadedDataReceiver());
    idle->Init(&service_);
    idle->SetDataChannel(Stream(&peer));
    idle->Start();
    const std::string one = datatest::DataPacket(8, 5, 3, 0, "!");
    ASSERT_TRUE(sockettest::WriteAll(peer, one.data(), one.size()));
    ASSERT_TRUE(h3_.WaitCount(1));
    const auto start = std::chrono::steady_clock::now();
    idle.reset();
    EXPECT_LT(MsSince(start), kStopBoundMs);
  }

  ASSERT_EQ(2u, service_.RegisterDataReceiver(2, &h2_));
  int rmine = -1;
  int rpeer = -1;
  PMLanStream* rs = Stream(&rpeer, &rmine);
  rs->SetTimeoutInterval(kLongTimeoutSec);
  receiver_.Init(&service_);
  receiver_.SetDataChannel(rs);
  receiver_.Start();
  const std::string half = datatest::DataPacket(8, 104, 2, 0, "0123456789");
  ASSERT_TRUE(sockettest::WriteAll(rpeer, half.data(), half.size()));
  // Until the receiver has taken all of it and waits for the rest of the body (bounded).
  pmtest::WaitUntil(
      [rmine] {
        char x;
        return recv(rmine, &x, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
      },
      kStopBoundMs);

  int speer = -1;
  int smine = -1;
  PMLanStream* ss = Stream(&speer, &smine);
  ss->SetTimeoutInterval(kLongTimeoutSec);
  int small = 4096;
  setsockopt(smine, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  setsockopt(speer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sender_.Init(&service_);
  sender_.SetDataChannel(ss);
  std::vector<unsigned char> body(PMDATA_MAX_BODY, 0x5A);
  const int kPackets = 64;  // far more than the socket buffers hold
  for (int i = 0; i < kPackets; ++i) {
    ASSERT_EQ(
        static_cast<int>(body.size()),
        sender_.SendData(100 + i, 3, body.data(), static_cast<unsigned int>(body.size()), &h1_, 0));
  }
  sender_.Start();
  ASSERT_TRUE(WaitReadable(speer));  // the sender is writing; the peer takes nothing more

  auto start = std::chrono::steady_clock::now();
  receiver_.Stop();
  EXPECT_LT(MsSince(start), kStopBoundMs);
  start = std::chrono::steady_clock::now();
  sender_.Stop();
  EXPECT_LT(MsSince(start), kStopBoundMs);

  EXPECT_EQ(0u, h2_.Count());  // the half body was dropped without event
  EXPECT_EQ(0, receiver_exit_.n.load());
  EXPECT_EQ(0, sender_exit_.n.load());
  EXPECT_EQ(0, sender_.QueuedPackets());
  // Some packets may have gone out whole; the one cut short, if any, failed.
  const std::vector<Event> ev = h1_.Events();
  EXPECT_LT(ev.size(), static_cast<size_t>(kPackets));
  for (size_t i = 0; i + 1 < ev.size(); ++i)
    EXPECT_EQ(4u, ev[i].event);
  if (!ev.empty() && ev.back().event != 4u) {
    EXPECT_EQ(8u, ev.back().event);
    EXPECT_EQ(SR_ERROR, ev.back().result);
  }
  EXPECT_EQ(0u, observer_.Count());
}

}  // namespace threaded_data_transport_test
