// Executors on their own: the packet a command becomes, completion without a return, a return
// that arrives during the write, and authorized commands over a broker's channel.
#include "RERireza/CommandManager.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/PMPacketHeader.h"
#include "base/event.h"
#include "tests/RERireza/ServiceOnChannels.h"
#include "tests/support/Packets.h"
#include "tests/support/python3.h"
#include "tests/support/rerireza/CommandTestSupport.h"

namespace command_executor_test {

using cmdtest::LoopbackStream;
using cmdtest::MakeTcpPair;

const int kWaitMs = 20000;

class Finished : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  ~Finished() override { disconnect_all(); }
  void OnFinished(CommandExecutor*) {
    ++count;
    done.Set();
  }
  std::atomic<int> count{0};
  talk_base::Event done{true, false};
};

class Recorder : public PMCommandHandler {
 public:
  Recorder() : called(true, false) {}
  void OnCommand(const std::string& n, PMDictionary* args, PMDictionary* result) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    name = n;
    got = args ? *args : PMDictionary();
    hadResult = result != NULL;
    called.Set();
  }
  std::mutex mutex;
  int calls = 0;
  std::string name;
  PMDictionary got;
  bool hadResult = false;
  talk_base::Event called;
};

// A service bound to loopback streams that raise no events; the test reads the peer ends.
class OneService : public cmdtest::ServiceOnChannels<> {};

TEST_F(OneService, WithoutHandlerCompletesAtOnceAndWritesOneTypeThreePacket) {
  PMProtocol_Version_Major = 5;
  PMProtocol_Version_Minor = 1;
  Finished finished;
  ThreadlessCommandExecutor* e = new ThreadlessCommandExecutor();
  e->Init(svc, true);
  e->SetCommandChannel(send.get(), NULL, false);
  PMDictionary args;
  ASSERT_TRUE(e->SetCommand("Ping_Me", args, NULL));
  e->SignalCommandFinished.connect(&finished, &Finished::OnFinished);
  EXPECT_TRUE(e->Start());  // deletes itself: complete, auto-release
  EXPECT_EQ(finished.count.load(), 1);

  std::string packet;
  ASSERT_TRUE(pmtest::ReadPacket(peerIn.get(), &packet));
  const std::string expectedBody =
      "<PMMsg version=\"1.0\"><Command Name=\"Ping_Me\" Return=\"false\">"
      "<Argument Name=\"EventCallName\" Type=\"OT_STR\" Value=\"\"/></Command></PMMsg>";
  const unsigned char expectedHeader[6] = {
      0x00,
      0x03,                                                    // type 3, PMMSG_TYPE_COMMAND
      0x05,                                                    // major: PMProtocol_Version_Major
      0x01,                                                    // minor: PMProtocol_Version_Minor
      static_cast<unsigned char>(expectedBody.size() >> 8),    // length, high byte
      static_cast<unsigned char>(expectedBody.size() & 0xff),  // length, low byte
  };
  EXPECT_EQ(packet.substr(0, 6), std::string(reinterpret_cast<const char*>(expectedHeader), 6));
  EXPECT_EQ(pmtest::PacketBody(packet), expectedBody);
  PMProtocol_Version_Major = 2;
}

// A stream on which the return arrives on the writing thread while the write is under way, as
// the LAN transporter's own receive side can deliver it.
class ReentrantStream : public LoopbackStream {
 public:
  ReentrantStream(int fd, CommandServiceImp* svc) : LoopbackStream(fd), svc_(svc) {}
  talk_base::StreamResult Write(const void* data,
                                size_t len,
                                size_t* written,
                                int* error) override {
    const char* p = static_cast<const char*>(data);
    std::string name;
    PMDictionary args;
    bool want = false;
    if (len > 6 && svc_->GetCommandManager()->GetTranslator()->FromCommandMsg(
                       0, p + 6, static_cast<int>(len - 6), name, args, want)) {
      PMDictionary ret, result;
      ret["Delivered"] = PMObj(true);
      svc_->CallCommandHandler(args["EventCallName"].GetStr(), &ret, &result);
      svc_->CallCommandHandler(args["EventCallName"].GetStr(), &ret, &result);  // a duplicate
    }
    return LoopbackStream::Write(data, len, written, error);
  }

 private:
  CommandServiceImp* svc_;
};

TEST_F(OneService, ReturnDuringTheWriteCompletesExactlyOnce) {
  int a, b;
  ASSERT_TRUE(MakeTcpPair(&a, &b));
  ReentrantStream stream(a, svc);
  LoopbackStream sink(b);
  Finished finished;
  Recorder handler;
  ThreadlessCommandExecutor* e = new ThreadlessCommandExecutor();
  e->Init(svc, true);
  e->SetCommandChannel(&stream, NULL, false);
  PMDictionary args;
  ASSERT_TRUE(e->SetCommand("Quick", args, &handler));
  e->SignalCommandFinished.connect(&finished, &Finished::OnFinished);
  EXPECT_TRUE(e->Start());
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(handler.name, "Quick");
  EXPECT_EQ(finished.count.load(), 1);
}

TEST_F(OneService, ReturnNamedForNoPendingExecutorCallsNothing) {
  Recorder handler;
  PMDictionary args;
  ASSERT_TRUE(svc->IssueCommand("Waits", args, &handler, 0, NULL));
  PMDictionary ret, result;
  EXPECT_FALSE(svc->CallCommandHandler("_999999_E_Waits", &ret, &result));
  EXPECT_EQ(handler.calls, 0);
}

// The peer end of an authorized command's channel, run by a thread of the test.
class AuthPeer {
 public:
  explicit AuthPeer(bool answer) : answer_(answer) {}
  ~AuthPeer() {
    if (thread_.joinable())
      thread_.join();
  }
  void Take(LoopbackStream* s) {
    stream_.reset(s);
    thread_ = std::thread([this] { Serve(); });
  }
  std::string userName, password, name;
  uint16_t type = 0;

 private:
  void Serve() {
    std::string packet;
    if (!pmtest::ReadPacket(stream_.get(), &packet))
      return;
    type = pmtest::PacketType(packet);
    const std::string body = pmtest::PacketBody(packet);
    XMLCommandMsgTranslator t;
    PMDictionary args;
    bool want = false;
    t.FromAuthorizedCommandMsg(0, body.data(), static_cast<int>(body.size()), name, args, want,
                               userName, password);
    if (!answer_) {
      stream_->ShutdownSocket();
      return;
    }
    PMDictionary result;
    result["Granted"] = PMObj(true);
    std::string ret = t.ToCommandMsg(1, name, result, false);
    const std::string answer =
        pmtest::PacketHeader(PMMSG_TYPE_DIRECT_RETURN, ret.size(), 0, 0) + ret;
    size_t written = 0;
    int err = 0;
    stream_->SyncWrite(answer.data(), answer.size(), &written, &err, 10, 0);
  }
  bool answer_;
  std::unique_ptr<LoopbackStream> stream_;
  std::thread thread_;
};

// A command manager whose broker opens loopback channels, served on the far end by |peer|.
struct AuthStack {
  explicit AuthStack(bool answer) : peer(answer) {
    manager.Init();
    manager.SetBroker(&broker);
    broker.onPeerEnd = [this](LoopbackStream* s) { peer.Take(s); };
  }
  PMCommandManager manager;
  cmdtest::TestBroker broker;
  AuthPeer peer;
};

TEST(AuthorizedCommand, CarriesTheMd5HexOfThePasswordAndReadsTheAnswer) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  const std::string expected = pmtest::Md5ByPython3(python, "s3cret pass");
  ASSERT_EQ(expected.size(), 32u);
  AuthStack stack(true);
  BelongingsRecord record;
  record.SetUserName("alice");
  record.SetPassword("s3cret pass");
  Recorder handler;
  PMDictionary args;
  args["x"] = PMObj(static_cast<int>(1));
  ASSERT_TRUE(stack.manager.IssueAuthorizedCommand(record, "Auth_Cmd", args, &handler));
  ASSERT_TRUE(handler.called.Wait(kWaitMs));
  std::lock_guard<std::mutex> lock(handler.mutex);
  EXPECT_EQ(stack.peer.type, PMMSG_TYPE_DIRECT_COMMAND);
  EXPECT_EQ(stack.peer.userName, "alice");
  EXPECT_EQ(stack.peer.password, expected);
  EXPECT_EQ(handler.name, "Auth_Cmd");
  ASSERT_NE(handler.got.find("Granted"), handler.got.end());
  EXPECT_FALSE(handler.hadResult);
}

TEST(AuthorizedCommand, PeerClosingGivesErrorCode16AndUnreachableGivesFalse) {
  AuthStack stack(false);
  BelongingsRecord record;
  record.SetUserName("bob");
  Recorder handler;
  PMDictionary args;
  ASSERT_TRUE(stack.manager.IssueAuthorizedCommand(record, "Closed_Cmd", args, &handler));
  ASSERT_TRUE(handler.called.Wait(kWaitMs));
  {
    std::lock_guard<std::mutex> lock(handler.mutex);
    EXPECT_EQ(handler.name, "");
    ASSERT_EQ(handler.got.size(), 1u);
    EXPECT_EQ(static_cast<int>(handler.got["ErrorCode"]), 16);
  }
  EXPECT_EQ(stack.peer.password, "");  // an empty password travels as an empty digest

  stack.broker.reachable = false;
  EXPECT_FALSE(stack.manager.IssueAuthorizedCommand(record, "Unreachable", args, &handler));
}

// An authorized command's executor on a loopback channel whose far end |peer| serves.
ThreadedCommandExecutor* AuthorizedExecutor(PMCommandManager* manager,
                                            AuthPeer* peer,
                                            PMCommandHandler* handler,
                                            Finished* finished) {
  int mine, theirs;
  if (!MakeTcpPair(&mine, &theirs))
    return NULL;
  peer->Take(new LoopbackStream(theirs));
  ThreadedCommandExecutor* e = new ThreadedCommandExecutor();
  e->Init(manager);
  e->SetCommandChannel(new LoopbackStream(mine), NULL, true);
  PMDictionary args;
  if (!e->SetAuthorizedCommand("Auth_Cmd", args, handler, "carol", "pw")) {
    delete e;
    return NULL;
  }
  e->SignalCommandFinished.connect(finished, &Finished::OnFinished);
  return e;
}

// The handler cannot take the answer it gets (a kind it did not expect, say) and throws: that
// fails this command only. The executor still finishes and lets go of all it holds, which the
// leak check of the sanitizer build sees.
TEST(AuthorizedCommand, HandlerThatThrowsOnItsAnswerStillEndsTheRun) {
  class Throwing : public Recorder {
   public:
    void OnCommand(const std::string& n, PMDictionary* args, PMDictionary* result) override {
      Recorder::OnCommand(n, args, result);
      throw std::runtime_error("an answer of a kind this handler does not take");
    }
  };
  PMCommandManager manager;
  manager.Init();
  AuthPeer peer(true);
  Throwing handler;
  Finished finished;
  ThreadedCommandExecutor* e = AuthorizedExecutor(&manager, &peer, &handler, &finished);
  ASSERT_NE(e, nullptr);
  cmdtest::LogCapture log;
  ASSERT_TRUE(e->Start());  // deletes itself when its run ends
  ASSERT_TRUE(finished.done.Wait(kWaitMs));
  EXPECT_EQ(finished.count.load(), 1);
  std::lock_guard<std::mutex> lock(handler.mutex);
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(handler.name, "Auth_Cmd");
  EXPECT_EQ(log.Count("The command handler failed on the answer"), 1);
}

// A channel that tells when the executor first enters a write or a read of it.
class WatchedStream : public LoopbackStream {
 public:
  WatchedStream(int fd, bool watchWrites) : LoopbackStream(fd), watchWrites_(watchWrites) {}
  talk_base::StreamResult SyncWrite(const void* data,
                                    size_t len,
                                    size_t* written,
                                    int* error,
                                    int seconds,
                                    int microseconds) override {
    if (watchWrites_)
      entered.Set();
    return LoopbackStream::SyncWrite(data, len, written, error, seconds, microseconds);
  }
  talk_base::StreamResult SyncRead(void* buffer,
                                   size_t len,
                                   size_t* read,
                                   int* error,
                                   int seconds,
                                   int microseconds) override {
    if (!watchWrites_)
      entered.Set();
    return LoopbackStream::SyncRead(buffer, len, read, error, seconds, microseconds);
  }
  talk_base::Event entered{true, false};

 private:
  const bool watchWrites_;
};

// Stopping never waits on blocked I/O: Stop from another thread while the executor writes to, or
// waits for the answer of, a peer that reads nothing and never answers ends the write or read at
// once, although each would wait far longer (10 s for the write, 15 s for the answer on a
// channel of its own, twice the channel's 60 s under a send lock).
TEST(ThreadedExecutorStop, EndsAWriteOrReadInProgressAtOnce) {
  const struct {
    const char* what;
    bool blockWrite;  // the peer's buffers are full before the command goes out
    bool sendLock;
    int errorCode;
  } cases[] = {
      {"waiting for the answer on a channel of its own", false, false, 16},
      {"waiting for the answer under a send lock", false, true, 16},
      {"writing to a peer whose buffers are full", true, false, 15},
  };
  PMCommandManager manager;
  manager.Init();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int mine, theirs;
    ASSERT_TRUE(MakeTcpPair(&mine, &theirs));
    PMDictionary args;
    if (c.blockWrite) {
      // Fixed buffers, which the system cannot grow, filled up (the peer never reads), and a
      // command larger than any room left.
      const int small = 8192;
      ASSERT_EQ(0, setsockopt(mine, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)));
      ASSERT_EQ(0, setsockopt(theirs, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)));
      args["Filler"] = PMObj(std::string(40000, 'x').c_str());
      const std::string chunk(65536, 'f');
      while (send(mine, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
      }
      ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    }
    LoopbackStream peer(theirs);
    WatchedStream* channel = new WatchedStream(mine, c.blockWrite);
    channel->SetTimeoutInterval(60);
    talk_base::CriticalSection lock;
    Recorder handler;
    Finished finished;
    ThreadedCommandExecutor* e = new ThreadedCommandExecutor();
    e->Init(&manager);
    e->SetCommandChannel(channel, c.sendLock ? &lock : NULL, true);
    ASSERT_TRUE(e->SetAuthorizedCommand("Stalled", args, &handler, "dave", "pw"));
    e->SignalCommandFinished.connect(&finished, &Finished::OnFinished);
    ASSERT_TRUE(e->Start());
    ASSERT_TRUE(channel->entered.Wait(kWaitMs));

    const auto begin = std::chrono::steady_clock::now();
    e->Stop();  // the executor and its channel are gone when it returns
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - begin)
                          .count();
    EXPECT_LT(took, 1000);
    // The run ended before Stop returned: the handler heard what failed, once.
    EXPECT_EQ(finished.count.load(), 1);
    std::lock_guard<std::mutex> guard(handler.mutex);
    EXPECT_EQ(handler.calls, 1);
    ASSERT_EQ(handler.got.size(), 1u);
    EXPECT_EQ(static_cast<int>(handler.got["ErrorCode"]), c.errorCode);
  }
}

// The blocking receiver and the health checker over loopback.
class Observer : public PMCommandHandler {
 public:
  Observer() : failed(true, false) {}
  void OnCommand(const std::string&, PMDictionary*, PMDictionary*) override {}
  void OnCommandError(const std::string& name, int32_t c) override {
    empty = name.empty();
    code = c;
    failed.Set();
  }
  std::atomic<bool> empty{false};
  std::atomic<int> code{0};
  talk_base::Event failed;
};

TEST_F(OneService, HealthCheckerDeclaresASilentChannelDead) {
  Observer observer;
  svc->AddExceptionObserver(&observer);
  ChannelHealthChecker checker(5);
  checker.Init(svc);
  checker.SetCommandChannel(send.get(), NULL);
  checker.Start();
  ASSERT_TRUE(observer.failed.Wait(kWaitMs));
  EXPECT_EQ(observer.code.load(), -1000);
  EXPECT_TRUE(observer.empty.load());
  checker.Stop();
  // Its PINGs went out as bare type-6 headers with version 0.
  unsigned char ping[6];
  size_t got = 0;
  int err = 0;
  ASSERT_EQ(peerIn->SyncRead(ping, 6, &got, &err, 5, 0), talk_base::SR_SUCCESS);
  const unsigned char expected[6] = {0x00, 0x06,   // type 6, PMMSG_TYPE_PING
                                     0x00, 0x00,   // version bytes 0
                                     0x00, 0x00};  // length 0
  EXPECT_EQ(0, memcmp(ping, expected, 6));
  svc->RemoveExceptionObserver(&observer);
}

TEST_F(OneService, ThreadReceiverAnswersAndStopEndsItsBlockingRead) {
  Recorder handler;
  svc->AddCommandHandler("Blocking_Path", &handler, true);
  ThreadCommandReceiver receiver;
  receiver.Init(svc);
  // Its own pair: commands come in on peerOut -> receive2, returns go out on send2 -> peerIn2.
  int a, b, c, d;
  ASSERT_TRUE(MakeTcpPair(&a, &b));
  ASSERT_TRUE(MakeTcpPair(&c, &d));
  LoopbackStream in(a), peerWrites(b), out(c), peerReads(d);
  talk_base::CriticalSection lock;
  receiver.SetCommandChannel(&in, &out, &lock);
  receiver.Start();

  PMDictionary args;
  args["EventCallName"] = PMObj("_5_E_Blocking_Path");
  XMLCommandMsgTranslator t;
  std::string doc = t.ToCommandMsg(0, "Blocking_Path", args, true);
  const std::string command = pmtest::PacketHeader(PMMSG_TYPE_COMMAND, doc.size(), 5, 1) + doc;
  size_t written = 0;
  int err = 0;
  ASSERT_EQ(peerWrites.SyncWrite(command.data(), command.size(), &written, &err, 5, 0),
            talk_base::SR_SUCCESS);
  std::string answer;
  ASSERT_TRUE(pmtest::ReadPacket(&peerReads, &answer));
  EXPECT_EQ(pmtest::PacketType(answer), PMMSG_TYPE_COMMAND_RETURN);
  EXPECT_NE(pmtest::PacketBody(answer).find("Name=\"_5_E_Blocking_Path\""), std::string::npos);
  EXPECT_TRUE(handler.called.Wait(kWaitMs));

  receiver.Stop();  // nothing more arrives: Stop must end the blocking read by itself
}

}  // namespace command_executor_test
