// The message transporter against a raw peer on 127.0.0.1 that speaks bytes written from the
// format's tables: routing by packet type, the alive supervision under an injected tick, the
// local error return, synchronous sends, channels that break, its own thread, and the rules for
// replacement channels.
#include "LanDomain/PMLanMSGTransporter.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/CommandManager.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMPacketHeader.h"
#include "tests/support/Gate.h"
#include "tests/support/Packets.h"
#include "tests/support/lan/TransporterTestSupport.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/time/FakeTick.h"

namespace pm_lan_msg_transporter_test {

using transportertest::ControllerThread;
using transportertest::Invoke;
using transportertest::kCarried;
using transportertest::kWaitMs;

// A message as the peer writes it: the header (big-endian type and length, the given version
// bytes) and the payload.
std::string Message(uint16_t type,
                    const std::string& payload,
                    uint8_t major = 0,
                    uint8_t minor = 0) {
  return pmtest::PacketHeader(type, payload.size(), major, minor) + payload;
}

// What reaches the transport streams: every event, and for SE_READ the message read out of the
// stream as a receiver reads it (header, then payload), checking that exactly one message was
// held.
class StreamRecorder : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  struct Event {
    uint32_t stream;
    int events;
    int error;
    std::string message;
    bool exact;  // the header and its payload were held, and nothing more
  };

  ~StreamRecorder() override { disconnect_all(); }
  void Watch(PMLanTransporterStream* stream) {
    stream->SignalEvent.connect(this, &StreamRecorder::OnEvent);
  }
  void OnEvent(talk_base::StreamInterface* s, int events, int error) {
    PMLanTransporterStream* stream = static_cast<PMLanTransporterStream*>(s);
    Event e{stream->type(), events, error, std::string(), false};
    if (events == talk_base::SE_READ)
      e.exact = ReadOne(stream, &e.message);
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
    cv_.notify_all();
  }
  // Events of |kind| so far, or after waiting for |n| of them (at most |ms|).
  std::vector<Event> Of(int kind, size_t n = 0, int ms = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<Event> out;
    cv_.wait_for(lock, std::chrono::milliseconds(n ? ms : 0), [&] {
      out.clear();
      for (const Event& e : events_) {
        if (e.events == kind)
          out.push_back(e);
      }
      return out.size() >= n;
    });
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  static bool ReadOne(PMLanTransporterStream* stream, std::string* message) {
    unsigned char header[6];
    size_t got = 0;
    int error = 0;
    if (stream->SyncRead(header, sizeof(header), &got, &error, 10, 0) != talk_base::SR_SUCCESS ||
        got != sizeof(header))
      return false;
    message->assign(reinterpret_cast<char*>(header), sizeof(header));
    const size_t length = (header[4] << 8) | header[5];
    std::string payload(length, '\0');
    if (length > 0 &&
        (stream->SyncRead(&payload[0], length, &got, &error, 10, 0) != talk_base::SR_SUCCESS ||
         got != length))
      return false;
    *message += payload;
    // The message was consumed exactly: the next read finds nothing, at once.
    char more = 0;
    return stream->SyncRead(&more, 1, &got, &error, 10, 0) == talk_base::SR_BLOCK && error == 11;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// The values raised on the alive-threshold signal (the transporter thread; read after a call
// on that thread returned).
struct ThresholdRecorder : public sigslot::has_slots<> {
  void On(bool over) { seen.push_back(over); }
  std::vector<bool> seen;
};

// One transporter whose channel's far end is a blocking descriptor held by the test. The
// controller's thread runs the schedules only when told (RunSchedules). Make it inside the manual
// tick's scope when the test moves the tick.
class RawSession {
 public:
  explicit RawSession(bool host, bool controller = true)
      : hub_(NULL), controller_(hub_.GetSessionSocketManager(), false) {
    int ours = -1;
    sockettest::TcpPair(&ours, &peer_);
    sockettest::SetNoDelay(ours);
    sockettest::SetNoDelay(peer_);
    timeval bound = {kWaitMs / 1000, 0};
    setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    channel_ = new PMLanStream(hub_.GetSessionSocketManager()->WrapSocket(ours));
    channel_->SetPeerVersion(5, 1);
    hub_.AttachStream(PMSTREAM_TYPE_TRANSPORTER, channel_);  // the hub owns it
    transporter_.reset(new PMLanMSGTransporter);
    auto setUp = [&] {
      transporter_->Init(NULL, channel_, &hub_, host);
      for (uint32_t type : kCarried)
        recorder_.Watch(transporter_->GetTransportStream(type));
      transporter_->SignalOverAliveResponeDelayThreshold.connect(&over_, &ThresholdRecorder::On);
      started_ = transporter_->Start();
    };
    if (controller) {
      controller_.Start();
      Invoke(&controller_, setUp);
    } else {
      setUp();  // no controller service here: the transporter makes its own thread
    }
  }
  ~RawSession() {
    transporter_->Stop();
    controller_.Stop();
    transporter_.reset();
    close(peer_);
  }

  bool started() const { return started_; }
  PMLanMSGTransporter* transporter() { return transporter_.get(); }
  PMLanTransporterStream* stream(uint32_t type) { return transporter_->GetTransportStream(type); }
  ControllerThread* controller() { return &controller_; }
  StreamRecorder& recorder() { return recorder_; }
  PMLanStreamHub* hub() { return &hub_; }
  // The values raised so far (read on the transporter's thread).
  std::vector<bool> Thresholds() {
    std::vector<bool> seen;
    Invoke(transporter_->GetTransporterThread(), [&] { seen = over_.seen; });
    return seen;
  }
  int ChannelState() {
    int state = -1;
    Invoke(transporter_->GetTransporterThread(), [&] { state = transporter_->GetChannelState(); });
    return state;
  }

  // The peer's side.
  bool Send(const std::string& bytes) {
    return sockettest::WriteAll(peer_, bytes.data(), bytes.size());
  }
  std::string Receive(size_t n) {
    std::string s(n, '\0');
    s.resize(sockettest::ReadAll(peer_, &s[0], n));
    return s;
  }
  // Whatever has arrived by now, without waiting.
  std::string Pending() {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = recv(peer_, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
      s.append(buf, static_cast<size_t>(n));
    return s;
  }
  // An alive check from the peer and its answer: everything the peer sent before has been
  // handled once this returns true.
  bool Ping() { return Send(Message(15, "")) && Receive(6) == Message(16, ""); }
  void EndWriting() { shutdown(peer_, SHUT_WR); }

 private:
  PMLanStreamHub hub_;
  ControllerThread controller_;
  PMLanStream* channel_;
  std::unique_ptr<PMLanMSGTransporter> transporter_;
  StreamRecorder recorder_;
  ThresholdRecorder over_;
  int peer_ = -1;
  bool started_ = false;
};

TEST(PMLanMSGTransporter, PacketTypesMapToStreamTypes) {
  struct Case {
    uint32_t packet;
    uint32_t incoming;
    uint32_t outgoing;
  };
  const Case cases[] = {
      {2, 8, 16},  {3, 8, 16},  {4, 8, 16},   {5, 8, 16}, {6, 8, 16}, {7, 8, 16},    {11, 8, 16},
      {12, 8, 16}, {8, 32, 64}, {17, 64, 64}, {15, 0, 0}, {16, 0, 0}, {0, 0, 0},     {1, 0, 0},
      {9, 0, 0},   {10, 0, 0},  {13, 0, 0},   {14, 0, 0}, {18, 0, 0}, {0x103, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.incoming, PMLanMSGTransporter::MsgType2ChannelType(c.packet, false)) << c.packet;
    EXPECT_EQ(c.outgoing, PMLanMSGTransporter::MsgType2ChannelType(c.packet, true)) << c.packet;
  }
}

TEST(PMLanMSGTransporter, IncomingMessagesReachTheStreamOfTheirType) {
  RawSession session(false);
  ASSERT_TRUE(session.started());
  struct Case {
    uint16_t type;
    uint32_t stream;  // 0: delivered nowhere
  };
  const Case cases[] = {
      {2, 8},  {3, 8},   {4, 8},  {5, 8}, {6, 8},  {7, 8},  {11, 8}, {12, 8},
      {8, 32}, {17, 64}, {16, 0}, {9, 0}, {10, 0}, {13, 0}, {14, 0}, {18, 0},
  };
  std::vector<std::pair<uint32_t, std::string>> expected;
  for (const Case& c : cases) {
    // Payloads of their own per type, one empty, one as long as a header can say.
    std::string payload = c.type == 6 ? std::string() : "payload of " + std::to_string(c.type);
    if (c.type == 8)
      payload = std::string(65535, 'd');
    const std::string message = Message(c.type, payload, 5, 1);
    ASSERT_TRUE(session.Send(message));
    if (c.stream)
      expected.emplace_back(c.stream, message);
  }
  // An alive check is answered and delivered to no stream.
  ASSERT_TRUE(session.Ping());

  std::vector<StreamRecorder::Event> reads = session.recorder().Of(talk_base::SE_READ);
  ASSERT_EQ(expected.size(), reads.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(expected[i].first, reads[i].stream) << i;
    EXPECT_EQ(expected[i].second, reads[i].message) << i;  // header and payload unchanged
    EXPECT_TRUE(reads[i].exact) << i;
    EXPECT_EQ(0, reads[i].error);
  }
  EXPECT_EQ("", session.Pending());
}

TEST(PMLanMSGTransporter, WritesGoOutWholeAndReportOnTheOutgoingStream) {
  RawSession session(false);
  struct Case {
    uint32_t stream;  // written to
    uint16_t type;
    uint32_t reported;  // the stream whose SE_WRITE tells the outcome
  };
  const Case cases[] = {
      {16, 3, 16}, {8, 4, 16}, {16, 5, 16}, {16, 11, 16}, {64, 8, 64}, {32, 17, 64},
  };
  std::string wire;
  for (const Case& c : cases) {
    const std::string message = Message(c.type, "body " + std::to_string(c.type));
    size_t written = 0;
    int error = -1;
    // From the test's thread: posted to the transporter thread.
    EXPECT_EQ(talk_base::SR_SUCCESS,
              session.stream(c.stream)->Write(message.data(), message.size(), &written, &error));
    EXPECT_EQ(message.size(), written);
    EXPECT_EQ(0, error);
    wire += message;
  }
  EXPECT_EQ(wire, session.Receive(wire.size()));
  std::vector<StreamRecorder::Event> writes =
      session.recorder().Of(talk_base::SE_WRITE, sizeof(cases) / sizeof(cases[0]));
  ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), writes.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(cases[i].reported, writes[i].stream) << i;
    EXPECT_EQ(0, writes[i].error) << i;
  }

  // Anything but one whole packet is refused, and nothing reaches the channel.
  const std::string good = Message(3, "abc");
  const std::string bad[] = {good.substr(0, 5), good + "x", good.substr(0, good.size() - 1)};
  for (const std::string& b : bad) {
    size_t written = 7;
    int error = 0;
    EXPECT_EQ(talk_base::SR_ERROR, session.stream(16)->Write(b.data(), b.size(), &written, &error));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(EINVAL, error);
    EXPECT_EQ(talk_base::SR_ERROR,
              session.stream(16)->SyncWrite(b.data(), b.size(), &written, &error, 1, 0));
  }
  ASSERT_TRUE(session.Ping());
  EXPECT_EQ("", session.Pending());
}

TEST(PMLanMSGTransporter, TransportStreamsReadWithoutWaitingAndStartOnce) {
  RawSession session(true);
  PMLanTransporterStream* in = session.stream(PMSTREAM_TYPE_COMMAND_IN);
  char buf[8];
  size_t got = 5;
  int error = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(talk_base::SR_BLOCK, in->SyncRead(buf, sizeof(buf), &got, &error, 30, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(11, error);
  EXPECT_EQ(talk_base::SS_OPEN, in->GetState());
  unsigned char major = 0, minor = 0;
  in->GetPeerVersion(major, minor);
  EXPECT_EQ(5, major);
  EXPECT_EQ(1, minor);

  bool again = false, set = true;
  Invoke(session.controller(), [&] {
    again = session.transporter()->Start();
    set = session.transporter()->SetTransportChannel(
        static_cast<PMLanStream*>(session.hub()->GetStream(PMSTREAM_TYPE_TRANSPORTER)));
  });
  EXPECT_TRUE(again);
  EXPECT_FALSE(set);
  // Closed streams refuse.
  in->Close();
  EXPECT_EQ(talk_base::SS_CLOSED, in->GetState());
  EXPECT_EQ(talk_base::SR_ERROR, in->SyncRead(buf, sizeof(buf), &got, &error, 0, 0));
  const std::string m = Message(4, "x");
  EXPECT_EQ(talk_base::SR_ERROR, in->Write(m.data(), m.size(), &got, &error));
  EXPECT_EQ(88, error);
}

// The supervision as the tick moves: each step either lets the peer be heard at a tick or runs
// the schedule at a tick and says what must follow.
struct AliveStep {
  uint32_t at;
  bool heard;   // the peer sends a message at |at| (no schedule run)
  bool check;   // an alive check goes out
  int raised;   // -1 nothing raised, else the value raised on the threshold signal
  bool closed;  // every transport stream has had SE_CLOSE by now
  int state;    // the channel state afterwards (-1: not looked at)
};

void RunAliveSteps(bool host, const std::vector<AliveStep>& steps) {
  pmtest::ScopedFakeTick tick(1000);
  RawSession session(host);
  ASSERT_TRUE(session.started());
  size_t raised = 0;
  for (const AliveStep& s : steps) {
    SCOPED_TRACE("tick " + std::to_string(s.at) + (s.heard ? " heard" : ""));
    tick.Set(s.at);
    if (s.heard) {
      ASSERT_TRUE(session.Ping());
      continue;
    }
    session.controller()->RunSchedules();
    if (s.check) {
      EXPECT_EQ(Message(15, ""), session.Receive(6));
    }
    EXPECT_EQ("", session.Pending());
    const std::vector<bool> seen = session.Thresholds();
    if (s.raised < 0) {
      EXPECT_EQ(raised, seen.size());
    } else {
      ASSERT_EQ(raised + 1, seen.size());
      EXPECT_EQ(s.raised == 1, seen.back());
    }
    raised = seen.size();
    EXPECT_EQ(s.closed ? 4u : 0u, session.recorder().Of(talk_base::SE_CLOSE).size());
    if (s.state >= 0) {
      EXPECT_EQ(s.state, session.ChannelState());
    }
  }
}

TEST(PMLanMSGTransporter, AliveChecksThresholdsAndGivingUpOnTheAcceptingSide) {
  const std::vector<AliveStep> steps = {
      {1001, true, false, -1, false, -1},
      {4000, false, false, -1, false, 2},  // 2999 ms: nothing
      {4000, true, false, -1, false, -1},
      {7000, false, true, -1, false, 2},    // 3000: a check, nothing raised
      {10000, false, true, 1, false, 2},    // 6000: a check, over raised once
      {10000, true, false, -1, false, -1},  //
      {13000, false, true, 0, false, 2},    // 3000 after an over period: false raised
      {16000, false, true, 1, false, 2},    // 6000
      {19000, false, true, -1, false, 2},   // 9000: still over, nothing new
      {22000, false, false, -1, false, 3},  // 12000: waits for the replacement
      {25000, false, false, -1, false, 3},  // 15000
      {28000, false, false, -1, false, 3},  // 18000
      {31000, false, false, -1, false, 3},  // 21000
      {34000, false, false, -1, true, 3},   // 24000: the session's streams are closed
      {37000, false, false, -1, true, 3},   // the supervision has ended
  };
  RunAliveSteps(true, steps);
}

TEST(PMLanMSGTransporter, AliveChecksAndAFailedReplacementOnTheOpeningSide) {
  const std::vector<AliveStep> steps = {
      {1001, true, false, -1, false, -1},
      {4000, false, false, -1, false, 2},
      {4000, true, false, -1, false, -1},
      {7000, false, true, -1, false, 2},
      {10000, false, true, 1, false, 2},
      {13000, false, true, -1, false, 2},  // 9000
      // 12000: a replacement is asked of the hub, which knows no channel creator: the
      // session's streams are closed and the supervision ends.
      {16000, false, false, -1, true, 3},
      {19000, false, false, -1, true, 3},
  };
  RunAliveSteps(false, steps);
}

// A type-3 command as the command service writes it, asking for its return under |route|.
std::string Command(PMCommandManager* manager, const std::string& route, bool wantReturn) {
  PMDictionary args;
  args["EventCallName"] = PMObj(route.c_str());
  unsigned char* body = NULL;
  const int length = manager->GetTranslator()->ToCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND,
                                                            "Probe", args, wantReturn, &body);
  std::string out = Message(3, std::string(reinterpret_cast<char*>(body), length), 5, 1);
  free(body);
  return out;
}

TEST(PMLanMSGTransporter, ACommandSentWhileReplacingGetsErrorCode25Locally) {
  PMCommandManager manager;
  manager.Init();
  RawSession session(true);
  Invoke(session.controller(), [&] { session.transporter()->RecoverChannel(); });
  ASSERT_EQ(PMLanMSGTransporter::CHANNEL_REPLACING, session.ChannelState());

  const std::string command = Command(&manager, "_77_E_Probe", true);
  size_t written = 0;
  ASSERT_EQ(talk_base::SR_SUCCESS,
            session.stream(16)->Write(command.data(), command.size(), &written, NULL));
  // Without a return route nothing comes back; other messages are dropped.
  const std::string silent = Command(&manager, "", false);
  session.stream(16)->Write(silent.data(), silent.size(), &written, NULL);
  const std::string data = Message(8, std::string(8, 'd'));
  session.stream(64)->Write(data.data(), data.size(), &written, NULL);

  std::vector<StreamRecorder::Event> reads = session.recorder().Of(talk_base::SE_READ, 1);
  ASSERT_EQ(1u, reads.size());
  EXPECT_EQ(8u, reads[0].stream);
  EXPECT_TRUE(reads[0].exact);
  const std::string& ret = reads[0].message;
  ASSERT_GT(ret.size(), 6u);
  EXPECT_EQ(5, pmtest::PacketType(ret));                // the return of a type-3 command
  EXPECT_EQ(std::string("\0\0", 2), ret.substr(2, 2));  // both version bytes 0
  std::string name;
  PMDictionary result;
  bool wantReturn = true;
  ASSERT_TRUE(manager.GetTranslator()->FromCommandMsg(
      CommandMsgTranslator::MSG_FORM_RETURN, ret.data() + 6, static_cast<int>(ret.size() - 6), name,
      result, wantReturn));
  EXPECT_EQ("_77_E_Probe", name);
  EXPECT_EQ(PMCMD_ERROR_NOT_SENT, static_cast<int>(result[kPMErrorCodeKey]));

  // Nothing went out.
  Invoke(session.controller(), [] {});
  EXPECT_EQ("", session.Pending());
  EXPECT_EQ(1u, session.recorder().Of(talk_base::SE_READ).size());
}

TEST(PMLanMSGTransporter, SynchronousSendsReportTheirTrueOutcome) {
  RawSession session(true);
  PMLanTransporterStream* out = session.stream(PMSTREAM_TYPE_COMMAND_OUT);
  const std::string message = Message(5, "return");

  // Carried out by the transporter thread for a caller on another thread.
  size_t written = 0;
  int error = -1;
  EXPECT_EQ(talk_base::SR_SUCCESS,
            out->SyncWrite(message.data(), message.size(), &written, &error, 5, 0));
  EXPECT_EQ(message.size(), written);
  EXPECT_EQ(message, session.Receive(message.size()));

  // The transporter thread is busy past the wait: the caller hears so, and the send is not
  // carried out later.
  {
    pmtest::Gate gate;
    std::thread busy([&] { Invoke(session.controller(), [&] { gate.Pass(); }); });
    ASSERT_TRUE(gate.entered.Wait(kWaitMs));
    written = 9;
    error = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(talk_base::SR_BLOCK,
              out->SyncWriteAll(message.data(), message.size(), &written, &error));
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(kPMTransporterSyncSendWaitMs - 50));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(11, error);
    gate.release.Set();
    busy.join();
  }
  ASSERT_TRUE(session.Ping());
  EXPECT_EQ("", session.Pending());

  // While the channel is being replaced nothing is written, and the caller is told.
  Invoke(session.controller(), [&] { session.transporter()->RecoverChannel(); });
  session.recorder().Clear();
  written = 9;
  error = 0;
  EXPECT_EQ(talk_base::SR_BLOCK,
            out->SyncWrite(message.data(), message.size(), &written, &error, 5, 0));
  EXPECT_EQ(0u, written);
  EXPECT_EQ(11, error);
  std::vector<StreamRecorder::Event> writes = session.recorder().Of(talk_base::SE_WRITE, 1);
  ASSERT_EQ(1u, writes.size());
  EXPECT_EQ(16u, writes[0].stream);
  EXPECT_EQ(11, writes[0].error);
  EXPECT_EQ("", session.Pending());
}

struct BreakCase {
  const char* name;
  bool host;
  // What the peer does after a whole message; empty: it ends the connection.
  std::string bytes;
};

class ChannelBreaks : public ::testing::TestWithParam<BreakCase> {};

// A channel whose framing is lost, or that ends, ends the session's streams at once: nothing
// after it is read, and no reader is handed a packet it cannot frame.
TEST_P(ChannelBreaks, EndTheSessionsStreams) {
  const BreakCase& c = GetParam();
  RawSession session(c.host);
  // Delivered whole first.
  ASSERT_TRUE(session.Send(Message(3, "whole")));
  ASSERT_EQ(1u, session.recorder().Of(talk_base::SE_READ, 1).size());
  if (c.bytes.empty()) {
    session.EndWriting();
  } else {
    ASSERT_TRUE(session.Send(c.bytes));
  }
  // The opening side tries a replacement, which this hub cannot open.
  EXPECT_EQ(4u, session.recorder().Of(talk_base::SE_CLOSE, 4).size());
  EXPECT_EQ(1u, session.recorder().Of(talk_base::SE_READ).size());
  EXPECT_FALSE(session.transporter()->IsStarted());
}

// The header announces more than arrives: nothing after it could be framed.
const std::string kShortPayload = Message(3, std::string(100, 'p')).substr(0, 16);
// A data packet and an acknowledgement too short for the ticket and exchange words (two bytes
// each) that every one of them carries, each followed by a command that must not be read.
const std::string kShortData =
    std::string("\x00\x08\x00\x00\x00\x02\x00\x07", 8) + Message(3, "next");
const std::string kShortAck =
    std::string("\x00\x11\x00\x00\x00\x03\x00\x07\x00", 9) + Message(3, "next");

INSTANTIATE_TEST_SUITE_P(Transporter,
                         ChannelBreaks,
                         ::testing::Values(BreakCase{"AcceptingShortPayload", true, kShortPayload},
                                           BreakCase{"OpeningShortPayload", false, kShortPayload},
                                           BreakCase{"AcceptingPeerEnds", true, ""},
                                           BreakCase{"OpeningPeerEnds", false, ""},
                                           BreakCase{"AcceptingShortData", true, kShortData},
                                           BreakCase{"OpeningShortData", false, kShortData},
                                           BreakCase{"AcceptingShortAck", true, kShortAck},
                                           BreakCase{"OpeningShortAck", false, kShortAck}),
                         [](const ::testing::TestParamInfo<BreakCase>& info) {
                           return std::string(info.param.name);
                         });

// One window of 3 s bounds a whole header and one a whole body. A part torn off and then
// silence is given up once its window is over, before the peer's next packet (3.5 s later)
// could complete it: the peer never has a packet read that it did not send. Both parts run side
// by side, on sessions of their own.
TEST(PMLanMSGTransporter, ATornPartIsGivenUpWithinItsWindow) {
  // The next packet is exactly as long as a header whose last three bytes are its first three
  // announces (00 03 00: 768 bytes): read on after a torn header, it would make one whole packet
  // of type 3.
  const std::string next = Message(3, std::string(765, 'n'));
  ASSERT_EQ(6u + 765u, next.size());
  struct Case {
    const char* name;
    std::string torn;
  };
  const Case cases[] = {
      // type 00 03, major 05: then silence
      {"header", std::string("\x00\x03\x05", 3)},
      // a header announcing 774 bytes, 3 of them: then silence; the next packet would fill it
      {"body", pmtest::PacketHeader(3, 3 + next.size(), 5, 1) + "abc"},
  };
  std::vector<std::unique_ptr<RawSession>> sessions;
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    sessions.emplace_back(new RawSession(true));
    ASSERT_TRUE(sessions.back()->started());
  }
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < sessions.size(); ++i)
    ASSERT_TRUE(sessions[i]->Send(cases[i].torn));
  // The peer sends its next packet 3.5 s later, or as soon as the channel was given up.
  for (auto& session : sessions)
    session->recorder().Of(talk_base::SE_CLOSE, 4, 3500);
  const auto given_up = std::chrono::steady_clock::now() - start;
  for (auto& session : sessions)
    ASSERT_TRUE(session->Send(next));
  for (size_t i = 0; i < sessions.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(4u, sessions[i]->recorder().Of(talk_base::SE_CLOSE, 4).size());
    EXPECT_EQ(0u, sessions[i]->recorder().Of(talk_base::SE_READ).size());
    EXPECT_FALSE(sessions[i]->transporter()->IsStarted());
  }
  EXPECT_GE(given_up, std::chrono::milliseconds(2900)) << "a window shorter than 3 s";
}

// A message is handed to its stream outside the socket manager's delivery of the channel's
// event, so that what reads it may wait for another thread that opens and closes a socket of the
// session (a command that waits for a worker thread): within the delivery the manager's lock is
// held, and that thread could not register its socket until the wait gave up. The same for each
// message of a burst: one such wait each, in the order sent.
TEST(PMLanMSGTransporter, AMessagesReaderMayWaitForAThreadThatOpensASocketOfTheSession) {
  RawSession session(true);
  ASSERT_TRUE(session.started());
  // The check of what came before the channel was listened to has run: what follows arrives
  // by the channel's events.
  ASSERT_TRUE(session.Ping());

  struct Waiter : public sigslot::has_slots<sigslot::multi_threaded_local> {
    explicit Waiter(PMSocketManager* manager) : manager(manager) {}
    ~Waiter() override {
      disconnect_all();
      for (std::thread& t : openers)
        t.join();
    }
    // The transporter thread, after the session's recorder read the message: waits for a
    // thread that makes a socket on the session's manager and deletes it again.
    void OnEvent(talk_base::StreamInterface*, int events, int) {
      if (events != talk_base::SE_READ)
        return;
      auto opened = std::make_shared<talk_base::Event>(true, false);
      openers.emplace_back([this, opened] {
        std::unique_ptr<PMSocket> socket(manager->CreateAsyncSocket(SOCK_STREAM));
        socket.reset();
        opened->Set();
      });
      // Bounded below the peer's read bound, so that the three give up before its ping does.
      const bool done = opened->Wait(kWaitMs / 4);
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(done ? "opened" : "blocked");
    }
    PMSocketManager* manager;
    std::vector<std::thread> openers;  // the transporter thread's until the session ends
    std::mutex mutex;
    std::vector<std::string> seen;  // guarded by mutex
  } waiter(session.hub()->GetSessionSocketManager());
  Invoke(session.controller(), [&] {
    session.stream(PMSTREAM_TYPE_COMMAND_IN)->SignalEvent.connect(&waiter, &Waiter::OnEvent);
  });

  ASSERT_TRUE(session.Send(Message(3, "one") + Message(3, "two") + Message(11, "three")));
  // Answered once the three were handled (a wait that gave up is over by then too).
  ASSERT_TRUE(session.Ping());
  std::vector<std::string> seen;
  Invoke(session.controller(), [&] {
    session.stream(PMSTREAM_TYPE_COMMAND_IN)->SignalEvent.disconnect(&waiter);
    std::lock_guard<std::mutex> lock(waiter.mutex);
    seen = waiter.seen;
  });
  EXPECT_EQ((std::vector<std::string>{"opened", "opened", "opened"}), seen);
  std::vector<StreamRecorder::Event> reads = session.recorder().Of(talk_base::SE_READ);
  ASSERT_EQ(3u, reads.size());
  EXPECT_EQ(Message(3, "one"), reads[0].message);
  EXPECT_EQ(Message(3, "two"), reads[1].message);
  EXPECT_EQ(Message(11, "three"), reads[2].message);
}

TEST(PMLanMSGTransporter, ItsOwnThreadServesTheChannelAndTheSupervision) {
  pmtest::ScopedFakeTick tick(1000);
  // No controller service on this thread: the transporter makes its own thread.
  RawSession session(true, false);
  ASSERT_TRUE(session.started());
  talk_base::Thread* own = session.transporter()->GetTransporterThread();
  ASSERT_NE(nullptr, own);
  EXPECT_NE(session.controller(), own);
  EXPECT_FALSE(own->IsCurrent());

  ASSERT_TRUE(session.Send(Message(11, "job")));
  std::vector<StreamRecorder::Event> reads = session.recorder().Of(talk_base::SE_READ, 1);
  ASSERT_EQ(1u, reads.size());
  EXPECT_EQ(Message(11, "job"), reads[0].message);

  // The same supervision as on a controller's thread: a check after 3000 ms of silence...
  tick.Advance(3000);
  EXPECT_EQ(Message(15, ""), session.Receive(6));
  // ... and the accepting side's end after 24000 ms.
  tick.Advance(21000);
  EXPECT_EQ(4u, session.recorder().Of(talk_base::SE_CLOSE, 4).size());
}

TEST(PMLanMSGTransporter, OnlyAStartedAcceptingSideTakesAReplacementChannel) {
  struct Case {
    bool host;
    bool started;
    uint32_t type;
    int reason;
    bool accept;  // the decision afterwards (slots before left it false)
  };
  const Case cases[] = {
      {true, true, PMSTREAM_TYPE_TRANSPORTER, 2, true},
      {false, true, PMSTREAM_TYPE_TRANSPORTER, 2, false},  // the opening side never takes one
      {true, false, PMSTREAM_TYPE_TRANSPORTER, 2, false},  // the session ended or never began
      {true, true, PMSTREAM_TYPE_TRANSPORTER, 1, false},   // set-up channels are not its affair
      {true, true, PMSTREAM_TYPE_COMMAND_IN, 2, false},
  };
  for (const Case& c : cases) {
    RawSession session(c.host);
    if (!c.started)
      Invoke(session.controller(), [&] { session.transporter()->Stop(); });
    bool accept = false;
    PMStream::OperationMode mode = PMStream::OPERATION_MODE_SYNC;
    // The hub raises its accept signals on the channel creator's thread.
    std::thread([&] {
      session.hub()->SignalBeforeChannelAccepted(c.type, &accept, &mode, c.reason);
    }).join();
    EXPECT_EQ(c.accept, accept) << c.host << c.started << c.type << c.reason;
    if (c.accept) {
      EXPECT_EQ(PMStream::OPERATION_MODE_EVENT, mode);
    }
  }
}

}  // namespace pm_lan_msg_transporter_test
