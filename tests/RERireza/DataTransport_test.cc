// The data transport through a bound data service over loopback TCP: wire bytes, acknowledgement
// rules, completion on the execution thread, expiry, invalidation and receive failures.
#include "RERireza/DataTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/python3.h"
#include "tests/support/rerireza/DataTestSupport.h"
#include "tests/support/time/FakeTick.h"

using datatest::Bytes;
using datatest::Event;
using datatest::RawPeer;
using datatest::Recorder;
using datatest::Stack;
using talk_base::SR_BLOCK;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;

namespace data_transport_test {

// A stack whose peer is played by the test.
class RawPeerTest : public ::testing::Test {
 protected:
  void Open(unsigned char major, unsigned char minor, bool with_exec_thread = true) {
    peer_.Attach(&stack_, major, minor);
    ASSERT_TRUE(stack_.Bind(with_exec_thread));
    stack_.Start();
  }
  DataServiceImp& service() { return stack_.service_; }

  // Before the stack: they outlive its threads.
  Recorder handler_, r1_, r2_, r3_;
  Stack stack_;
  RawPeer peer_;
};

TEST_F(RawPeerTest, DataPacketWireBytes) {
  Open(1, 9);
  const unsigned int a = service().GetTransportAdmission(3, &handler_, 0);
  EXPECT_EQ(5,
            service().SendData(a, reinterpret_cast<unsigned char*>(const_cast<char*>("hello")), 5));
  const std::string expected = Bytes({0x00, 0x08,                 // type 8
                                      0x00,                       // major 0
                                      0x00,                       // minor 0
                                      0x00, 0x09,                 // length: body 5 + 4
                                      0x00, 0x03,                 // receiver ticket 3
                                      0x00, 0x00,                 // exchange id 0: deliver locally
                                      'h', 'e', 'l', 'l', 'o'});  // body
  const std::string got = peer_.Read(expected.size());
  EXPECT_EQ(expected, got);

  // Ticket and exchange id are cut to their low 16 bits.
  const unsigned int b = service().GetTransportAdmission(0x12345, &handler_, 0x10007);
  unsigned char one = 0xAB;
  EXPECT_EQ(1, service().SendData(b, &one, 1));
  EXPECT_EQ(Bytes({0x00, 0x08,  // type 8
                   0x00, 0x00,  // version 0.0
                   0x00, 0x05,  // length: body 1 + 4
                   0x23, 0x45,  // receiver ticket 0x12345 -> 0x2345
                   0x00, 0x07,  // exchange id 0x10007 -> 0x0007
                   0xAB}),      // body
            peer_.Read(11));

  // An independent reading of the first packet.
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  const std::string hex = pmtest::HexOf(got);
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(python,
                                 "import struct, sys\n"
                                 "b = bytes.fromhex(sys.argv[1])\n"
                                 "t, ma, mi, ln, tk, ex = struct.unpack('>HBBHHH', b[:10])\n"
                                 "print(t, ma, mi, ln, tk, ex, b[10:10 + ln - 4].decode())\n",
                                 hex, &out));
  EXPECT_EQ("8 0 0 9 3 0 hello\n", out);
}

TEST_F(RawPeerTest, AcknowledgementWireBytesAfterLocalDelivery) {
  Open(2, 0);
  ASSERT_EQ(0x0102u, service().RegisterDataReceiver(0x0102, &handler_));
  ASSERT_TRUE(peer_.Write(datatest::DataPacket(8, 7, 0x0102, 0, "abc")));
  EXPECT_EQ(Bytes({0x00, 0x11,    // type 17
                   0x00,          // major 0
                   0x00,          // minor 0
                   0x00, 0x04,    // length 4
                   0x01, 0x02,    // ticket of the acknowledged packet
                   0x00, 0x00}),  // reserved
            peer_.ReadAck());
  ASSERT_TRUE(handler_.WaitCount(1));
  const Event e = handler_.Events()[0];
  EXPECT_EQ(2u, e.event);
  EXPECT_EQ(0x0102u, e.ticket);
  EXPECT_EQ("abc", e.data);
  EXPECT_EQ(&service(), e.sender);
}

// With acknowledgements, a packet completes when its acknowledgement arrives, oldest first
// among packets for the same ticket, on the execution thread.
TEST_F(RawPeerTest, AckModeCompletesOnAcknowledgementOldestFirst) {
  sockettest::LogCapture log;
  Open(2, 0);
  ASSERT_TRUE(stack_.sender()->ack_mode());
  const unsigned int a1 = service().GetTransportAdmission(9, &handler_, 0);
  const unsigned int a2 = service().GetTransportAdmission(9, &handler_, 0);
  unsigned char body[3] = {1, 2, 3};
  ASSERT_EQ(3, service().SendData(a1, body, 3));
  ASSERT_EQ(3, service().SendData(a2, body, 3));
  ASSERT_EQ(26u, peer_.Read(26).size());
  EXPECT_EQ(0u, handler_.Count());  // nothing completes before an acknowledgement

  ASSERT_TRUE(peer_.WriteToSender(datatest::Ack(9)));
  ASSERT_TRUE(handler_.WaitCount(1));
  ASSERT_TRUE(peer_.WriteToSender(datatest::Ack(9)));
  ASSERT_TRUE(handler_.WaitCount(2));
  const std::vector<Event> ev = handler_.Events();
  EXPECT_EQ(a1, ev[0].ticket);
  EXPECT_EQ(a2, ev[1].ticket);
  for (const Event& e : ev) {
    EXPECT_EQ(4u, e.event);
    EXPECT_EQ(SR_SUCCESS, e.result);
    EXPECT_EQ(&stack_.exec_, e.thread);
  }
  // An acknowledgement for an empty queue is logged and dropped.
  log.Watch("Data sender - data queue size <= 0");
  ASSERT_TRUE(peer_.WriteToSender(datatest::Ack(9)));
  EXPECT_TRUE(log.WaitFor());
  EXPECT_EQ(2u, handler_.Count());
}

// Not acknowledged within 20000 ms: reported as a failure when the next acknowledgement
// arrives, never as delivered; at exactly 20000 ms it stays queued.
TEST_F(RawPeerTest, UnacknowledgedPacketExpiresAsFailure) {
  pmtest::ScopedFakeTick clock(0xFFFFF000u);  // the millisecond counter wraps meanwhile
  Open(2, 0);
  Recorder& late = r1_;
  Recorder& other = r2_;
  const unsigned int p1 = service().GetTransportAdmission(7, &late, 0);
  const unsigned int p2 = service().GetTransportAdmission(9, &other, 0);
  unsigned char body[1] = {0};
  ASSERT_EQ(1, service().SendData(p1, body, 1));
  ASSERT_EQ(1, service().SendData(p2, body, 1));
  ASSERT_EQ(22u, peer_.Read(22).size());

  clock.Set(0xFFFFF000u + 20000);
  ASSERT_TRUE(peer_.WriteToSender(datatest::Ack(9)));
  ASSERT_TRUE(other.WaitCount(1));
  EXPECT_EQ(1, stack_.sender()->QueuedPackets());  // p1 still waits
  EXPECT_EQ(0u, late.Count());

  ASSERT_EQ(1, service().SendData(p2, body, 1));  // queued at +20000
  ASSERT_EQ(11u, peer_.Read(11).size());
  clock.Set(0xFFFFF000u + 20001);
  ASSERT_TRUE(peer_.WriteToSender(datatest::Ack(9)));
  ASSERT_TRUE(late.WaitCount(1));
  ASSERT_TRUE(other.WaitCount(2));
  const Event e = late.Events()[0];
  EXPECT_EQ(p1, e.ticket);
  EXPECT_EQ(8u, e.event);
  EXPECT_EQ(SR_BLOCK, e.result);
  EXPECT_EQ(4u, other.Events()[1].event);
  EXPECT_EQ(0, stack_.sender()->QueuedPackets());
}

// An acknowledgement that arrives for an expired packet says the peer has it: the oldest expired
// packet of that ticket completes (event 4, SR_SUCCESS); the other expired packets, of that
// ticket or another, fail (event 8, SR_BLOCK); a packet still in time waits for its own.
TEST_F(RawPeerTest, AcknowledgementOfAnExpiredPacketCompletesIt) {
  pmtest::ScopedFakeTick clock(1000);
  Open(2, 0);
  Recorder& oldest = r1_;  // ticket 7
  Recorder& next = r2_;    // ticket 7
  Recorder& other = r3_;   // ticket 9
  const unsigned int a1 = service().GetTransportAdmission(7, &oldest, 0);
  const unsigned int a2 = service().GetTransportAdmission(7, &next, 0);
  const unsigned int a3 = service().GetTransportAdmission(9, &other, 0);
  unsigned char body[1] = {0};
  ASSERT_EQ(1, service().SendData(a1, body, 1));
  ASSERT_EQ(1, service().SendData(a2, body, 1));
  ASSERT_EQ(1, service().SendData(a3, body, 1));
  ASSERT_EQ(33u, peer_.Read(33).size());
  clock.Advance(20000);
  ASSERT_EQ(1, service().SendData(a2, body, 1));  // in time when the acknowledgement comes
  ASSERT_EQ(11u, peer_.Read(11).size());
  clock.Advance(1);  // the first three are 20001 ms old

  ASSERT_TRUE(peer_.WriteToSender(datatest::Ack(7)));
  ASSERT_TRUE(oldest.WaitCount(1));
  ASSERT_TRUE(next.WaitCount(1));
  ASSERT_TRUE(other.WaitCount(1));
  EXPECT_EQ(1, stack_.sender()->QueuedPackets());
  struct Expected {
    Recorder* recorder;
    unsigned int admission, event;
    talk_base::StreamResult result;
  } expected[] = {
      {&oldest, a1, 4, SR_SUCCESS},  // the packet acknowledged
      {&next, a2, 8, SR_BLOCK},      // expired: its own acknowledgement is still to come, if ever
      {&other, a3, 8, SR_BLOCK},     // expired, another ticket
  };
  for (const Expected& x : expected) {
    const Event e = x.recorder->Events()[0];
    EXPECT_EQ(x.admission, e.ticket);
    EXPECT_EQ(x.event, e.event) << "admission " << x.admission;
    EXPECT_EQ(x.result, e.result) << "admission " << x.admission;
    EXPECT_EQ(&stack_.exec_, e.thread);
  }

  ASSERT_TRUE(peer_.WriteToSender(datatest::Ack(7)));  // for the packet still in time
  ASSERT_TRUE(next.WaitCount(2));
  EXPECT_EQ(4u, next.Events()[1].event);
  EXPECT_EQ(SR_SUCCESS, next.Events()[1].result);
  EXPECT_EQ(0, stack_.sender()->QueuedPackets());
  EXPECT_EQ(1u, oldest.Count());
  EXPECT_EQ(1u, other.Count());
}

// A returned admission's queued packets never report; its acknowledgement is consumed.
TEST_F(RawPeerTest, ReturnedAdmissionIsSilencedInAckMode) {
  Open(2, 0);
  Recorder& ra = r1_;
  Recorder& rb = r2_;
  Recorder& rc = r3_;
  const unsigned int a = service().GetTransportAdmission(5, &ra, 0);
  const unsigned int b = service().GetTransportAdmission(5, &rb, 0);
  const unsigned int c = service().GetTransportAdmission(6, &rc, 0);
  unsigned char body[1] = {0};
  ASSERT_EQ(1, service().SendData(a, body, 1));
  ASSERT_EQ(1, service().SendData(b, body, 1));
  service().ReturnTransportAdmission(a);
  EXPECT_EQ(-1, service().SendData(a, body, 1));
  ASSERT_EQ(1, service().SendData(c, body, 1));
  ASSERT_EQ(33u, peer_.Read(33).size());
  ASSERT_TRUE(peer_.WriteToSender(datatest::Ack(5)));  // taken by a, silently
  ASSERT_TRUE(peer_.WriteToSender(datatest::Ack(6)));
  ASSERT_TRUE(rc.WaitCount(1));  // completions run in order: the first one is done
  EXPECT_EQ(0u, rb.Count());
  ASSERT_TRUE(peer_.WriteToSender(datatest::Ack(5)));
  ASSERT_TRUE(rb.WaitCount(1));
  EXPECT_EQ(b, rb.Events()[0].ticket);
  EXPECT_EQ(0u, ra.Count());
}

// Completions that fall due before the execution thread is set wait for it; a returned
// admission's packets stay silent there too.
TEST_F(RawPeerTest, CompletionBeforeExecThreadIsSetWaitsForIt) {
  Open(1, 9, /*with_exec_thread=*/false);
  Recorder& ra = r1_;
  Recorder& rb = r2_;
  const unsigned int a = service().GetTransportAdmission(&ra);
  const unsigned int b = service().GetTransportAdmission(&rb);
  unsigned char body[2] = {1, 2};
  ASSERT_EQ(2, service().SendData(a, body, 2));
  service().ReturnTransportAdmission(a);
  ASSERT_EQ(2, service().SendData(b, body, 2));
  ASSERT_EQ(2, service().SendData(b, body, 2));
  EXPECT_EQ(0u, rb.Count());
  service().SetExecThread(&stack_.exec_);
  ASSERT_TRUE(rb.WaitCount(2));
  for (const Event& e : rb.Events()) {
    EXPECT_EQ(4u, e.event);
    EXPECT_EQ(b, e.ticket);
    EXPECT_EQ(&stack_.exec_, e.thread);
  }
  EXPECT_EQ(0u, ra.Count());
}

TEST_F(RawPeerTest, SendRefusalsAndWriteFailure) {
  sockettest::FaultCalls::Install();
  Open(1, 9);
  const unsigned int a = service().GetTransportAdmission(&handler_);
  unsigned char byte = 1;
  EXPECT_EQ(0, service().SendData(a, &byte, 0));  // length 0: nothing at all
  std::string big(PMDATA_MAX_BODY + 1, 'x');
  EXPECT_EQ(0, service().SendData(a, reinterpret_cast<unsigned char*>(&big[0]),
                                  static_cast<unsigned int>(big.size())));
  sockettest::FaultCalls::Add(sockettest::Fault::SEND, stack_.fd_out_, ECONNRESET);
  EXPECT_EQ(0, service().SendData(a, &byte, 1));
  ASSERT_EQ(2u, handler_.Count());  // told on this thread before the return
  for (const Event& e : handler_.Events()) {
    EXPECT_EQ(8u, e.event);
    EXPECT_EQ(a, e.ticket);
    EXPECT_EQ(SR_ERROR, e.result);
    EXPECT_EQ(0u, e.length);
    EXPECT_EQ(talk_base::Thread::Current(), e.thread);
  }
  EXPECT_EQ(0, stack_.sender()->QueuedPackets());
  EXPECT_EQ(-1, service().SendData(a + 100, &byte, 1));  // unknown admission
  sockettest::FaultCalls::Uninstall();
}

// Socket calls as the seam saw them: which thread made which call on which descriptor.
struct SeenCall {
  enum Kind { SELECT, RECV, SEND } kind;
  std::thread::id thread;
  int fd;  // -1 for select
  size_t len;
  int flags;
};

class CallLog {
 public:
  // Installs the logging table; the destructor puts the system's calls back.
  CallLog() {
    Calls().clear();
    static PMSocketCalls table = Make();
    PMSetSocketCalls(&table);
  }
  ~CallLog() { PMSetSocketCalls(NULL); }
  std::vector<SeenCall> Seen() {
    std::lock_guard<std::mutex> lock(Mu());
    return Calls();
  }

 private:
  static std::mutex& Mu() {
    static std::mutex m;
    return m;
  }
  static std::vector<SeenCall>& Calls() {
    static std::vector<SeenCall> calls;
    return calls;
  }
  static void Note(SeenCall::Kind kind, int fd, size_t len, int flags) {
    std::lock_guard<std::mutex> lock(Mu());
    Calls().push_back(SeenCall{kind, std::this_thread::get_id(), fd, len, flags});
  }
  static ssize_t Recv(int fd, void* buf, size_t len, int flags) {
    Note(SeenCall::RECV, fd, len, flags);
    return PMSystemSocketCalls().recv(fd, buf, len, flags);
  }
  static ssize_t Send(int fd, const void* buf, size_t len, int flags) {
    Note(SeenCall::SEND, fd, len, flags);
    return PMSystemSocketCalls().send(fd, buf, len, flags);
  }
  static int Select(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* tv) {
    Note(SeenCall::SELECT, -1, 0, 0);
    return PMSystemSocketCalls().select(nfds, rd, wr, ex, tv);
  }
  static PMSocketCalls Make() {
    PMSocketCalls t = PMSystemSocketCalls();
    t.recv = &Recv;
    t.send = &Send;
    t.select = &Select;
    return t;
  }
};

// Latency hangs on these: a packet leaves in one send (a header and body sent apart would wait
// on the peer's delayed acknowledgement wherever Nagle's algorithm is on), an arriving packet is
// read whole on the readable event that announced it (going back to select between header and
// body costs a loop cycle per packet), and its acknowledgement is one send.
TEST_F(RawPeerTest, OnePacketIsOneSendAndIsReadOnOneEvent) {
  CallLog log;
  Open(2, 0);
  const unsigned int ticket = service().RegisterDataReceiver(0, &r1_);
  const unsigned int a = service().GetTransportAdmission(&handler_);
  std::string body(1000, 'b');
  ASSERT_EQ(1000, service().SendData(a, reinterpret_cast<unsigned char*>(&body[0]), 1000));
  ASSERT_EQ(1010u, peer_.Read(1010).size());

  ASSERT_TRUE(peer_.Write(datatest::DataPacket(8, 1004, ticket, 0, body)));
  ASSERT_EQ(10u, peer_.ReadAck().size());
  ASSERT_TRUE(r1_.WaitCount(1));

  const std::vector<SeenCall> seen = log.Seen();
  std::vector<size_t> sent_out, sent_in;
  for (const SeenCall& c : seen) {
    if (c.kind == SeenCall::SEND && c.fd == stack_.fd_out_)
      sent_out.push_back(c.len);
    if (c.kind == SeenCall::SEND && c.fd == stack_.fd_in_)
      sent_in.push_back(c.len);
  }
  EXPECT_EQ(std::vector<size_t>{1010}, sent_out);  // header and body together
  EXPECT_EQ(std::vector<size_t>{10}, sent_in);     // the acknowledgement

  // On the loop thread: the header's receive, then the body's, with no select between.
  size_t header = seen.size();
  for (size_t i = 0; i < seen.size() && header == seen.size(); ++i) {
    if (seen[i].kind == SeenCall::RECV && seen[i].fd == stack_.fd_in_ && seen[i].flags == 0)
      header = i;
  }
  ASSERT_LT(header, seen.size());
  EXPECT_EQ(10u, seen[header].len);
  std::vector<SeenCall> after;
  for (size_t i = header + 1; i < seen.size() && after.empty(); ++i) {
    if (seen[i].thread == seen[header].thread)
      after.push_back(seen[i]);
  }
  ASSERT_EQ(1u, after.size());
  EXPECT_EQ(SeenCall::RECV, after[0].kind);
  EXPECT_EQ(stack_.fd_in_, after[0].fd);
  EXPECT_EQ(1000u, after[0].len);
}

// What arrives on the receive channel, one case per row; every case is followed by a plain
// packet for ticket 1, whose acknowledgement must be the next one the peer reads after the
// acknowledgements the case itself expects.
TEST_F(RawPeerTest, ReceivePathCases) {
  struct Relayed {
    unsigned int exchange, ticket;
    std::string body;
  };
  static std::vector<Relayed>* relayed = new std::vector<Relayed>();
  relayed->clear();
  PMSetDataExchangeRelay([](DataServiceImp*, unsigned int exchange, unsigned int ticket,
                            unsigned char* data, unsigned int length, PMDataHandler*) {
    relayed->push_back(
        Relayed{exchange, ticket, std::string(reinterpret_cast<char*>(data), length)});
  });
  Open(2, 0);
  Recorder& one = r1_;
  ASSERT_EQ(1u, service().RegisterDataReceiver(1, &one));
  ASSERT_EQ(2u, service().RegisterDataReceiver(2, &handler_));
  struct Case {
    const char* name;
    std::string bytes;
    int acks_of_ticket;  // acknowledgements the case produces first (ticket below)
    unsigned int ack_ticket;
    size_t handler_events;  // on ticket 2's handler
    size_t relays;
  };
  const Case kCases[] = {
      {"type 17 on the receive channel is dropped", datatest::Ack(2), 0, 0, 0, 0},
      {"exchange id 7 is relayed, not acknowledged", datatest::DataPacket(8, 6, 2, 7, "xy"), 0, 0,
       0, 1},
      {"unregistered ticket: dropped, still acknowledged", datatest::DataPacket(8, 5, 44, 0, "z"),
       1, 44, 0, 0},
      {"empty body", datatest::DataPacket(8, 4, 2, 0, ""), 1, 2, 1, 0},
  };
  size_t ones = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t before = handler_.Count();
    const size_t relays_before = relayed->size();
    ASSERT_TRUE(peer_.Write(c.bytes + datatest::DataPacket(8, 5, 1, 0, "!")));
    for (int i = 0; i < c.acks_of_ticket; ++i)
      EXPECT_EQ(datatest::Ack(c.ack_ticket), peer_.ReadAck());
    EXPECT_EQ(datatest::Ack(1), peer_.ReadAck());
    ASSERT_TRUE(one.WaitCount(++ones));
    EXPECT_EQ(before + c.handler_events, handler_.Count());
    EXPECT_EQ(relays_before + c.relays, relayed->size());
  }
  ASSERT_EQ(1u, relayed->size());
  EXPECT_EQ(7u, (*relayed)[0].exchange);
  EXPECT_EQ(2u, (*relayed)[0].ticket);
  EXPECT_EQ("xy", (*relayed)[0].body);
  PMSetDataExchangeRelay(NULL);
}

// A length field below 4: event 8 to the ticket's handler, the exception observers told, and
// the service announces its exit.
TEST_F(RawPeerTest, BadLengthFieldFails) {
  struct Exit : public sigslot::has_slots<sigslot::single_threaded> {
    std::atomic<int> n{0};
    void On(void*) { ++n; }
  } exits;
  Recorder& observer = r1_;
  service().SignalComponentExit.connect(&exits, &Exit::On);
  EXPECT_TRUE(service().AddExceptionObserver(&observer));
  EXPECT_FALSE(service().AddExceptionObserver(&observer));
  Open(2, 0);
  ASSERT_EQ(3u, service().RegisterDataReceiver(3, &handler_));
  ASSERT_TRUE(peer_.Write(datatest::DataPacket(8, 3, 3, 0, "")));
  ASSERT_TRUE(observer.WaitCount(1));
  stack_.StopEvents();
  ASSERT_EQ(1u, handler_.Count());
  EXPECT_EQ(8u, handler_.Events()[0].event);
  EXPECT_EQ(3u, handler_.Events()[0].ticket);
  EXPECT_EQ(SR_ERROR, handler_.Events()[0].result);
  ASSERT_EQ(1u, observer.Count());
  EXPECT_EQ(0u, observer.Events()[0].ticket);
  EXPECT_EQ(8u, observer.Events()[0].event);
  EXPECT_EQ(SR_ERROR, observer.Events()[0].result);
  EXPECT_EQ(1, exits.n.load());
}

// Events with several flags are ignored by sender and receiver: the waiting packet stays
// for the next plain read event.
TEST_F(RawPeerTest, CombinedEventFlagsAreIgnored) {
  peer_.Attach(&stack_, 2, 0);
  ASSERT_TRUE(stack_.Bind());
  ASSERT_EQ(4u, service().RegisterDataReceiver(4, &handler_));
  ASSERT_TRUE(peer_.Write(datatest::DataPacket(8, 5, 4, 0, "q")));
  char c;
  ASSERT_EQ(1, recv(stack_.fd_in_, &c, 1, MSG_PEEK));  // it has arrived
  stack_.in_->SignalEvent(stack_.in_, talk_base::SE_READ | talk_base::SE_CLOSE, 0);
  stack_.out_->SignalEvent(stack_.out_, talk_base::SE_READ | talk_base::SE_CLOSE, 0);
  EXPECT_EQ(0u, handler_.Count());
  stack_.Start();
  ASSERT_TRUE(handler_.WaitCount(1));
  EXPECT_EQ("q", handler_.Events()[0].data);
}

// Two linked stacks speaking |major|.|minor|, a's admission addressed to a receiver of b's.
struct TwoStacks {
  TwoStacks(unsigned char major, unsigned char minor) { datatest::Link(&a, &b, major, minor); }
  bool Up() {
    if (!a.Bind() || !b.Bind())
      return false;
    a.Start();
    b.Start();
    admission =
        a.service_.GetTransportAdmission(b.service_.RegisterDataReceiver(0, &received), &sent, 0);
    return admission != 0;
  }
  Recorder sent, received;  // outlive the stacks' threads
  Stack a, b;
  unsigned int admission = 0;
};

// Two stacks, peer version 1.9: no acknowledgements; one event 4 per write, in order, on the
// sender's execution thread; the bodies arrive in order at the receiver's handler.
TEST(DataTwoStacks, PeerVersion19CompletesEveryWriteInOrder) {
  TwoStacks t(1, 9);
  ASSERT_TRUE(t.Up());
  Stack& a = t.a;
  Stack& b = t.b;
  Recorder& sent = t.sent;
  Recorder& received = t.received;
  const unsigned int adm = t.admission;
  const char* bodies[] = {"one", "two", "three"};
  for (const char* body : bodies) {
    ASSERT_EQ(static_cast<int>(strlen(body)),
              a.service_.SendData(adm, reinterpret_cast<unsigned char*>(const_cast<char*>(body)),
                                  static_cast<unsigned int>(strlen(body))));
  }
  ASSERT_TRUE(sent.WaitCount(3));
  ASSERT_TRUE(received.WaitCount(3));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(4u, sent.Events()[i].event);
    EXPECT_EQ(adm, sent.Events()[i].ticket);
    EXPECT_EQ(&a.exec_, sent.Events()[i].thread);
    EXPECT_EQ(bodies[i], received.Events()[i].data);
    EXPECT_EQ(&b.loop_, received.Events()[i].thread);
  }
  // No acknowledgement was written back: once b's events have stopped, nothing waits for a.
  b.StopEvents();
  a.StopEvents();
  char c;
  EXPECT_EQ(-1, recv(a.fd_out_, &c, 1, MSG_PEEK | MSG_DONTWAIT));
  EXPECT_EQ(0, a.sender()->QueuedPackets());
}

// Two stacks, peer version 2.0, many full-size packets in flight: every body arrives intact and
// in order, and every packet completes once, in order, as its acknowledgement comes back (the
// acknowledgements race the writes that are still returning).
TEST(DataTwoStacks, AckModeCompletesManyLargePacketsInFlight) {
  TwoStacks t(2, 0);
  ASSERT_TRUE(t.Up());
  Stack& a = t.a;
  Recorder& sent = t.sent;
  Recorder& received = t.received;
  const unsigned int adm = t.admission;
  const size_t kSizes[] = {PMDATA_MAX_BODY, 1, 4096, PMDATA_MAX_BODY, 17, PMDATA_MAX_BODY};
  const int kRounds = 4;
  std::vector<std::string> bodies;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t size : kSizes) {
      std::string body(size, '\0');
      for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 7 + bodies.size()) & 0xFF);
      ASSERT_EQ(static_cast<int>(size),
                a.service_.SendData(adm, reinterpret_cast<unsigned char*>(&body[0]),
                                    static_cast<unsigned int>(size)));
      bodies.push_back(body);
    }
  }
  ASSERT_TRUE(received.WaitCount(bodies.size()));
  ASSERT_TRUE(sent.WaitCount(bodies.size()));
  const std::vector<Event> got = received.Events();
  const std::vector<Event> done = sent.Events();
  ASSERT_EQ(bodies.size(), got.size());
  ASSERT_EQ(bodies.size(), done.size());
  for (size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_TRUE(bodies[i] == got[i].data) << "body " << i;
    EXPECT_EQ(4u, done[i].event);
    EXPECT_EQ(adm, done[i].ticket);
    EXPECT_EQ(SR_SUCCESS, done[i].result);
    EXPECT_EQ(&a.exec_, done[i].thread);
  }
  EXPECT_EQ(0, a.sender()->QueuedPackets());
}

}  // namespace data_transport_test
