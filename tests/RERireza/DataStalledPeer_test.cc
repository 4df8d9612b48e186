// A data peer that sends the first bytes of a packet and goes silent. The receive channel's reads
// run on the thread that raises the events of every channel of the session, so the stall must end
// in the channel-failure path within the read time-out, and a teardown in either order (events
// stopped first, or the service unbound first) must end however long that time-out is.
#include <sys/select.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "RERireza/DataTransport.h"
#include "base/event.h"
#include "tests/support/rerireza/DataTestSupport.h"

using datatest::Event;
using datatest::RawPeer;
using datatest::Recorder;
using datatest::Stack;

namespace data_stalled_peer_test {

// Long enough that only the teardown itself can end the read within the test's bound.
const int kEndlessMs = 3600 * 1000;
// Short enough that a test waits for the failure path on an event, not on the clock.
const int kShortMs = 200;

// Tells when the receiver, having taken part of a packet from |fd|, waits for the rest: the
// first select that watches |fd| after a plain receive on it brought bytes. Installed on the
// socket-call seam for its life.
class ReaderWaiting {
 public:
  explicit ReaderWaiting(int fd) {
    Fd() = fd;
    Armed() = false;
    Waiting().Reset();
    static PMSocketCalls table = Make();
    PMSetSocketCalls(&table);
  }
  ~ReaderWaiting() { PMSetSocketCalls(NULL); }
  bool Wait() { return Waiting().Wait(datatest::kWaitMs); }

 private:
  static std::atomic<int>& Fd() {
    static std::atomic<int> fd(-1);
    return fd;
  }
  static std::atomic<bool>& Armed() {
    static std::atomic<bool> armed(false);
    return armed;
  }
  static talk_base::Event& Waiting() {
    static talk_base::Event* e = new talk_base::Event(true, false);
    return *e;
  }
  static ssize_t Recv(int fd, void* buf, size_t len, int flags) {
    const ssize_t n = PMSystemSocketCalls().recv(fd, buf, len, flags);
    if (fd == Fd() && flags == 0 && n > 0)
      Armed() = true;
    return n;
  }
  static int Select(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* tv) {
    const int fd = Fd();
    if (Armed() && rd && fd >= 0 && fd < nfds && FD_ISSET(fd, rd))
      Waiting().Set();
    return PMSystemSocketCalls().select(nfds, rd, wr, ex, tv);
  }
  static PMSocketCalls Make() {
    PMSocketCalls t = PMSystemSocketCalls();
    t.recv = &Recv;
    t.select = &Select;
    return t;
  }
};

// A stack (peer version 2.0) with an exception observer, a receiver ticket and an admission, and
// its peer played by the test.
struct StalledStack {
  // Binds and starts the events; the receiver waits |bound_ms| for more of a packet.
  void Open(int bound_ms) {
    peer.Attach(&stack, 2, 0);
    ASSERT_TRUE(stack.Bind());
    static_cast<ThreadlessDataReceiver*>(stack.service_.receiver())->SetReadTimeout(bound_ms);
    ASSERT_TRUE(stack.service_.AddExceptionObserver(&observer));
    ticket = stack.service_.RegisterDataReceiver(0, &receiver);
    admission = stack.service_.GetTransportAdmission(&handler);
    stack.Start();
  }
  // The peer writes the first |n| bytes of a packet with a 5-byte body; returns once the
  // receiver is blocked waiting for the rest.
  void Stall(size_t n) {
    ReaderWaiting watch(stack.fd_in_);
    const std::string packet = datatest::DataPacket(8, 9, ticket, 0, "abcde");
    ASSERT_TRUE(peer.Write(packet.substr(0, n)));
    ASSERT_TRUE(watch.Wait()) << "the receiver never waited for the rest";
  }
  // Runs |teardown| on another thread; true when it ended within the test's bound. Otherwise the
  // peer shuts its end, which ends the read whatever its time-out, so the test still finishes.
  bool EndsInTime(const std::function<void()>& teardown) {
    talk_base::Event done(true, false);
    std::thread t([&] {
      teardown();
      done.Set();
    });
    const bool in_time = done.Wait(datatest::kWaitMs);
    if (!in_time)
      shutdown(peer.peer_out, SHUT_RDWR);
    t.join();
    return in_time;
  }

  // Before the stack: they outlive its threads. The peer goes first, which ends any read.
  Recorder observer, receiver, handler;
  Stack stack;
  RawPeer peer;
  unsigned int ticket = 0;
  unsigned int admission = 0;
};

// The channel failure as the exception observers hear it: once, ticket 0, event 8, SR_ERROR.
void ExpectChannelFailureTold(Recorder* observer) {
  ASSERT_TRUE(observer->WaitCount(1));
  EXPECT_EQ(1u, observer->Count());
  const Event e = observer->Events()[0];
  EXPECT_EQ(0u, e.ticket);
  EXPECT_EQ(8u, e.event);
  EXPECT_EQ(talk_base::SR_ERROR, e.result);
}

// A stall in the header (3 of 10 bytes) or in the body (header and 2 of 5 body bytes) ends after
// the time-out in the channel-failure path: logged, the observers told, the service's exit
// announced; a stalled body is also reported to its ticket's handler. The event thread is then
// free again: an acknowledgement on the send channel, raised on the same thread, completes its
// packet.
TEST(DataStalledPeer, StallEndsInTheChannelFailurePathAndFreesTheEventThread) {
  struct Case {
    const char* name;
    size_t bytes;
    const char* log;
    size_t told_to_ticket;
  } cases[] = {
      {"mid-header", 3, "Read data failed! Error code:", 0},
      {"mid-body", 12, "Read Data packet error!", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StalledStack s;
    s.Open(kShortMs);
    sockettest::LogCapture log;
    log.Watch("Data service error and exiting!!!");
    s.Stall(c.bytes);
    ExpectChannelFailureTold(&s.observer);
    EXPECT_TRUE(log.WaitFor());
    EXPECT_EQ(1, log.Count(c.log));
    ASSERT_EQ(c.told_to_ticket, s.receiver.Count());
    if (c.told_to_ticket) {
      EXPECT_EQ(8u, s.receiver.Events()[0].event);
      EXPECT_EQ(talk_base::SR_BLOCK, s.receiver.Events()[0].result);
    }

    unsigned char body[1] = {1};
    ASSERT_EQ(1, s.stack.service_.SendData(s.admission, body, 1));
    ASSERT_EQ(11u, s.peer.Read(11).size());
    ASSERT_TRUE(s.peer.WriteToSender(datatest::Ack(s.admission)));
    ASSERT_TRUE(s.handler.WaitCount(1));
    EXPECT_EQ(4u, s.handler.Events()[0].event);
  }
}

// The core's order: events stopped first, then the service unbound. Stopping waits for the
// stalled read, which gives up after the time-out and takes the failure path on its way out.
TEST(DataStalledPeer, StoppingTheEventsFirstEndsAfterTheReadTimeOut) {
  StalledStack s;
  s.Open(kShortMs);
  s.Stall(3);
  EXPECT_TRUE(s.EndsInTime([&] {
    s.stack.StopEvents();
    s.stack.service_.SetStreamHub(NULL);
  }));
  ExpectChannelFailureTold(&s.observer);
}

// Unbinding first closes the channels, which ends the stalled read at once, however long its
// time-out; the events stop afterwards.
TEST(DataStalledPeer, UnbindingFirstEndsTheReadAtOnce) {
  StalledStack s;
  s.Open(kEndlessMs);
  s.Stall(3);
  EXPECT_TRUE(s.EndsInTime([&] {
    s.stack.service_.SetStreamHub(NULL);
    s.stack.StopEvents();
  }));
  EXPECT_EQ(0u, s.receiver.Count());
}

}  // namespace data_stalled_peer_test
