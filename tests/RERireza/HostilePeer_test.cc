// A hostile peer on the command channel: the test holds the raw far end of both command
// connections of one stack (whose streams are the system's own socket streams, their events
// raised by a socket manager's loop) and controls every byte. Each case must end with the
// channel closed or the message refused, the observers told where a channel failed, the
// process alive, and a second, unrelated pair of stacks in the same process still completing
// commands.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/CommandManager.h"
#include "RERireza/PMPacketHeader.h"
#include "base/thread.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "tests/support/Packets.h"
#include "tests/support/rerireza/CommandTestSupport.h"
#include "tests/support/rerireza/DataTestSupport.h"
#include "tests/support/rerireza/StackPair.h"

namespace hostile_peer_test {

using cmdtest::LogCapture;

const int kWaitMs = 60000;  // generous: the ARM run is emulated

// Records commands and channel errors; answers with "Answer" = 1 when asked for a result.
struct Recorder : public cmdtest::RecordingHandler {
  Recorder() {
    answer = true;
    answerValue = 1;
  }
};

// Writes every byte on a blocking raw socket; false when the connection refuses.
bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A 6-byte header as the peer writes it (version 5.1).
std::string Header(uint16_t type, size_t length) {
  return pmtest::PacketHeader(type, length, 5, 1);
}

// One packet read from the raw end: its type and body. False on time-out or end.
bool ReadPacket(int fd, uint16_t* type, std::string* body, int ms = kWaitMs) {
  std::string packet;
  if (!pmtest::ReadPacket(fd, &packet, ms))
    return false;
  *type = pmtest::PacketType(packet);
  *body = pmtest::PacketBody(packet);
  return true;
}

// A pair of ordinary stacks over loopback, standing for the other channels of the process.
struct HealthyPair : public cmdtest::StackPair {
  Recorder served;

  bool Make() {
    if (!StackPair::Make())
      return false;
    svcB->AddCommandHandler("Healthy", &served, true);
    hubs.StartEvents();
    return true;
  }
  // One command with its return, start to end.
  bool Works() {
    Recorder issuer;
    PMDictionary args;
    return svcA->IssueCommand("Healthy", args, &issuer, 0, NULL) && issuer.WaitCalls(1);
  }
};

class HostilePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    int victimIn = -1, victimOut = -1;
    ASSERT_TRUE(cmdtest::MakeTcpPair(&peerCmd, &victimIn));
    ASSERT_TRUE(cmdtest::MakeTcpPair(&victimOut, &peerRet));
    // Small buffers, so that a peer that stops reading stalls our writes soon.
    int small = 4096;
    setsockopt(victimOut, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    setsockopt(peerRet, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    in.reset(new PMLanStream(socketManager.WrapSocket(victimIn)));
    out.reset(new PMLanStream(socketManager.WrapSocket(victimOut)));
    hub.Set(PMSTREAM_TYPE_COMMAND_IN, in.get());
    hub.Set(PMSTREAM_TYPE_COMMAND_OUT, out.get());
    ASSERT_TRUE(victim.Init());
    CommandService* s = NULL;
    ASSERT_TRUE(victim.AddStreamHub(&hub, &s));
    svc = static_cast<CommandServiceImp*>(s);
    ASSERT_TRUE(svc->AddExceptionObserver(&observer));
    svc->AddCommandHandler("Echo", &served, true);
    loop.reset(new talk_base::Thread(&socketManager));
    loop->Start();
    ASSERT_TRUE(others.Make());
  }
  void TearDown() override {
    if (loop)
      loop->Stop();
    others.Remove();
    if (svc)
      svc->RemoveExceptionObserver(&observer);
    victim.RemoveStreamHub(&hub);
    in.reset();
    out.reset();
    if (peerCmd >= 0)
      close(peerCmd);
    if (peerRet >= 0)
      close(peerRet);
  }

  // A command document as a well-behaved peer's executor writes it.
  std::string Command(const std::string& name, const std::string& returnName) {
    PMDictionary args;
    if (!returnName.empty())
      args["EventCallName"] = PMObj(returnName.c_str());
    std::string doc = victim.GetTranslator()->ToCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND,
                                                           name, args, !returnName.empty());
    return Header(PMMSG_TYPE_COMMAND, static_cast<uint16_t>(doc.size())) + doc;
  }
  std::string Return(const std::string& name) {
    PMDictionary result;
    result["Answer"] = PMObj(static_cast<int>(9));
    std::string doc = victim.GetTranslator()->ToCommandMsg(CommandMsgTranslator::MSG_FORM_RETURN,
                                                           name, result, false);
    return Header(PMMSG_TYPE_COMMAND_RETURN, static_cast<uint16_t>(doc.size())) + doc;
  }
  // The stack still frames what follows: a good command is answered on the return channel.
  void ExpectStillFramed(const std::string& tag) {
    ASSERT_TRUE(SendAll(peerCmd, Command("Echo", "_1_E_" + tag)));
    uint16_t type = 0;
    std::string body;
    ASSERT_TRUE(ReadPacket(peerRet, &type, &body));
    EXPECT_EQ(type, PMMSG_TYPE_COMMAND_RETURN);
    EXPECT_NE(body.find("_1_E_" + tag), std::string::npos) << body;
  }
  // A channel failure: the observers hear ("", -1000), once for the failure and at most once
  // more for the close that follows it.
  void ExpectChannelFailureReported() {
    ASSERT_TRUE(observer.WaitErrors(1));
    EXPECT_TRUE(others.Works());  // also gives a further report the time to show
    auto errors = observer.Errors();
    EXPECT_LE(errors.size(), 2u);
    for (const auto& e : errors)
      EXPECT_EQ(e, std::make_pair(std::string(), -1000));
  }
  // The receive stream was closed by the receiver: reads are refused with 88.
  void ExpectReceiveStreamClosed() {
    char c;
    size_t got = 0;
    int error = 0;
    EXPECT_EQ(in->SyncRead(&c, 1, &got, &error, 1, 0), talk_base::SR_ERROR);
    EXPECT_EQ(error, 88);
  }

  PMSocketManager socketManager;
  std::unique_ptr<talk_base::Thread> loop;
  std::unique_ptr<PMLanStream> in, out;
  cmdtest::TestStreamHub hub;
  PMCommandManager victim;
  CommandServiceImp* svc = NULL;
  Recorder observer;
  Recorder served;
  HealthyPair others;
  int peerCmd = -1;  // we write here what reaches the stack's receive channel
  int peerRet = -1;  // we read here what the stack sends
};

TEST_F(HostilePeer, HeaderAnnouncingMoreThanFollowsThenSilence) {
  ASSERT_TRUE(SendAll(peerCmd, Header(PMMSG_TYPE_COMMAND, 200) + "<PMMsg version=\"1.0\">"));
  // While the stalled read waits out its bound, the other stacks keep working.
  EXPECT_TRUE(others.Works());
  ExpectChannelFailureReported();
  ExpectReceiveStreamClosed();
  // What the peer sends afterwards is neither served nor reported again and again.
  ASSERT_TRUE(SendAll(peerCmd, Command("Echo", "")));
  EXPECT_TRUE(others.Works());
  EXPECT_TRUE(others.Works());
  EXPECT_EQ(served.Calls().size(), 0u);
  EXPECT_LE(observer.Errors().size(), 2u);
}

TEST_F(HostilePeer, PeerClosingInTheMiddleOfAPacket) {
  std::string packet = Command("Echo", "_1_E_Echo");
  ASSERT_TRUE(SendAll(peerCmd, packet.substr(0, packet.size() / 2)));
  shutdown(peerCmd, SHUT_RDWR);
  ExpectChannelFailureReported();
  ExpectReceiveStreamClosed();  // out of step: what might follow is not read
  EXPECT_EQ(served.Calls().size(), 0u);
}

TEST_F(HostilePeer, PeerClosingInTheMiddleOfAHeader) {
  ASSERT_TRUE(SendAll(peerCmd, Header(PMMSG_TYPE_COMMAND, 40).substr(0, 3)));
  shutdown(peerCmd, SHUT_RDWR);
  ExpectChannelFailureReported();
}

class HostileRandom : public HostilePeer, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(HostileRandom, RandomBytesThenClose) {
  std::mt19937 random(GetParam());
  std::string bytes(8192, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random() & 0xff);
  ASSERT_TRUE(SendAll(peerCmd, bytes));
  shutdown(peerCmd, SHUT_WR);
  ExpectChannelFailureReported();
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostileRandom, ::testing::Values(1u, 7u, 1234u));

TEST_F(HostilePeer, ValidHeaderWithGarbageXmlIsRefusedAndFramingHolds) {
  LogCapture log;
  const std::string bodies[] = {
      "garbage, not a document at all",
      "<PMMsg version=\"1.0\"><Command Name=\"Echo\"><Arg",      // cut inside a tag
      "<PMMsg version=\"1.0\"><Command Name=\"Echo\"></PMMsg>",  // mismatched end
      std::string("<PMMsg\0 version=\"1.0\"/>", 24),             // a NUL byte inside
  };
  for (const std::string& body : bodies)
    ASSERT_TRUE(
        SendAll(peerCmd, Header(PMMSG_TYPE_COMMAND, static_cast<uint16_t>(body.size())) + body));
  ExpectStillFramed("Garbage");
  EXPECT_EQ(served.Calls().size(), 1u);  // only the good one
  EXPECT_EQ(log.Count("Parse Command Msg error!"), 4);
  EXPECT_TRUE(observer.Errors().empty());
  EXPECT_TRUE(others.Works());
}

TEST_F(HostilePeer, ReturnForACommandNeverIssuedIsDropped) {
  Recorder issuer;
  PMDictionary args;
  ThreadlessCommandExecutor::g_NextCMDID = 100;
  ASSERT_TRUE(svc->IssueCommand("Pending", args, &issuer, 0, NULL));
  // The peer sees the command it may answer.
  uint16_t type = 0;
  std::string body;
  ASSERT_TRUE(ReadPacket(peerRet, &type, &body));
  ASSERT_EQ(type, PMMSG_TYPE_COMMAND);
  ASSERT_NE(body.find("_101_E_Pending"), std::string::npos) << body;

  // Returns under names nobody issued: nobody hears them, nothing is written back.
  for (const char* name : {"_999_E_Pending", "_101_E_Other", "_E_", "Echo_Return"})
    ASSERT_TRUE(SendAll(peerCmd, Return(name)));
  // The real one completes the command once; a repeat of it is dropped.
  ASSERT_TRUE(SendAll(peerCmd, Return("_101_E_Pending")));
  ASSERT_TRUE(SendAll(peerCmd, Return("_101_E_Pending")));
  ExpectStillFramed("Unknown");  // the next packet on the return channel is this answer
  EXPECT_EQ(issuer.Calls().size(), 1u);
  EXPECT_EQ(served.Calls().size(), 1u);
  EXPECT_TRUE(observer.Errors().empty());
  EXPECT_TRUE(others.Works());
}

TEST_F(HostilePeer, PeerThatStopsReadingWhileWeWrite) {
  out->SetTimeoutInterval(2);
  // Sends of 1 KB, so that the stall almost always cuts a packet rather than fall between two.
  out->SetPacketBound(2048);
  // Commands of ~30 KB each; the peer reads none of them.
  PMDictionary big;
  big["Fill"] = PMObj(std::string(30000, 'x').c_str());
  int issued = 0;
  bool refused = false;
  auto start = std::chrono::steady_clock::now();
  for (; issued < 2000 && !refused; ++issued) {
    PMDictionary args = big;
    refused = !svc->IssueCommand("Big", args, NULL, 0, NULL);
  }
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(refused) << issued;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 40);

  // The peer reads again: the commands written before the refusal arrive whole. Then either the
  // refused one was cut, and the stream closed behind it (the peer sees the end, never a cut
  // packet followed by another), or nothing of it went out and the channel is still usable.
  for (int i = 0; i < issued - 1; ++i) {
    uint16_t type = 0;
    std::string body;
    ASSERT_TRUE(ReadPacket(peerRet, &type, &body)) << i;
    ASSERT_EQ(type, PMMSG_TYPE_COMMAND);
    ASSERT_EQ(body.compare(0, 7, "<PMMsg "), 0);
    ASSERT_EQ(body.compare(body.size() - 8, 8, "</PMMsg>"), 0);
  }
  PMDictionary after;
  if (svc->IssueCommand("After", after, NULL, 0, NULL)) {
    uint16_t type = 0;
    std::string body;
    ASSERT_TRUE(ReadPacket(peerRet, &type, &body));
    EXPECT_EQ(type, PMMSG_TYPE_COMMAND);
    EXPECT_NE(body.find("\"After\""), std::string::npos) << body.substr(0, 200);
    EXPECT_TRUE(observer.Errors().empty()) << "the channel stayed usable";
  } else {
    // The send side is gone for good: the observers hear of it once, though two commands failed.
    EXPECT_EQ(talk_base::SS_CLOSED, out->GetState());
    ASSERT_TRUE(observer.WaitErrors(1));
    char rest[65536 + 6];
    size_t total = 0;
    for (;;) {
      pollfd p = {peerRet, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
      ssize_t n = recv(peerRet, rest, sizeof(rest), 0);
      if (n <= 0)
        break;
      total += static_cast<size_t>(n);
    }
    EXPECT_LT(total, 30000u + 100u);  // at most the cut packet
    EXPECT_EQ(observer.Errors(),
              (std::vector<std::pair<std::string, int32_t>>{{std::string(), -1000}}));
  }
  // The receive side and the other stacks are untouched.
  ASSERT_TRUE(SendAll(peerCmd, Command("Echo", "")));
  EXPECT_TRUE(served.WaitCalls(1));
  EXPECT_TRUE(others.Works());
}

// The peer closes the connection we send on and keeps the other: our writes are refused for
// good, which the observers hear once, however many commands fail; what the peer still sends is
// served.
TEST_F(HostilePeer, PeerClosingTheConnectionWeSendOn) {
  close(peerRet);
  peerRet = -1;
  int refused = 0;
  for (int i = 0; i < 100 && refused < 3; ++i) {
    PMDictionary args;
    if (!svc->IssueCommand("Mine", args, NULL, 0, NULL))
      ++refused;
  }
  EXPECT_EQ(3, refused);
  EXPECT_EQ(talk_base::SS_CLOSED, out->GetState());
  ASSERT_TRUE(observer.WaitErrors(1));
  ASSERT_TRUE(SendAll(peerCmd, Command("Echo", "")));
  EXPECT_TRUE(served.WaitCalls(1));
  EXPECT_TRUE(others.Works());
  EXPECT_EQ(observer.Errors(),
            (std::vector<std::pair<std::string, int32_t>>{{std::string(), -1000}}));
}

TEST_F(HostilePeer, FloodOfTenThousandCommandsInOneBurst) {
  const int kCount = 10000;
  std::string burst;
  for (int i = 1; i <= kCount; ++i)
    burst += Command("Echo", "_" + std::to_string(i) + "_E_Echo");
  // The peer reads the returns while it writes, as a live peer does.
  std::vector<std::string> returns;
  std::thread reader([&] {
    for (int i = 0; i < kCount; ++i) {
      uint16_t type = 0;
      std::string body;
      if (!ReadPacket(peerRet, &type, &body) || type != PMMSG_TYPE_COMMAND_RETURN)
        return;
      returns.push_back(body);
    }
  });
  ASSERT_TRUE(SendAll(peerCmd, burst));
  // The other stacks are served while the flood is handled.
  EXPECT_TRUE(others.Works());
  reader.join();
  ASSERT_EQ(returns.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; i += 997)
    EXPECT_NE(returns[static_cast<size_t>(i)].find("\"_" + std::to_string(i + 1) + "_E_Echo\""),
              std::string::npos)
        << returns[static_cast<size_t>(i)];
  EXPECT_EQ(served.Calls().size(), static_cast<size_t>(kCount));
  EXPECT_TRUE(observer.Errors().empty());
}

// Returns asked for by a peer that never reads them: the return writes give up after the
// write time-out and close the send side, and the receiver goes on serving instead of waiting
// out a time-out per command.
TEST_F(HostilePeer, FloodAskingReturnsOfAPeerThatNeverReads) {
  LogCapture log;
  out->SetTimeoutInterval(2);
  const int kCount = 3000;
  std::string burst;
  for (int i = 1; i <= kCount; ++i)
    burst += Command("Echo", "_" + std::to_string(i) + "_E_Echo");
  std::thread writer([&] { SendAll(peerCmd, burst); });
  EXPECT_TRUE(served.WaitCalls(kCount));
  writer.join();
  EXPECT_GE(log.Count(" Return command error"), 1);
  // The send side is closed behind the stalled return; our own commands are refused.
  PMDictionary args;
  EXPECT_FALSE(svc->IssueCommand("Mine", args, NULL, 0, NULL));
  EXPECT_EQ(talk_base::SS_CLOSED, out->GetState());
  // The observers heard of the broken send side once, not once per failed return or command.
  ASSERT_TRUE(observer.WaitErrors(1));
  EXPECT_TRUE(others.Works());
  EXPECT_EQ(observer.Errors(),
            (std::vector<std::pair<std::string, int32_t>>{{std::string(), -1000}}));
}

// The data channel: acknowledgements for tickets nothing was sent to are dropped without
// completing anyone's packet, and the real acknowledgement still completes exactly its own.
TEST(HostileDataPeer, AcknowledgementForAnUnknownTicket) {
  HealthyPair others;
  ASSERT_TRUE(others.Make());
  {
    datatest::Recorder handler;
    datatest::Stack stack;
    datatest::RawPeer peer;
    peer.Attach(&stack, 2, 0);  // 2.0: acknowledged mode
    ASSERT_TRUE(stack.Bind());
    stack.Start();
    ASSERT_TRUE(stack.sender()->ack_mode());
    const unsigned int admission = stack.service_.GetTransportAdmission(9, &handler, 0);
    unsigned char body[3] = {1, 2, 3};
    ASSERT_EQ(3, stack.service_.SendData(admission, body, 3));
    ASSERT_EQ(3, stack.service_.SendData(admission, body, 3));
    ASSERT_EQ(26u, peer.Read(26).size());
    for (unsigned int unknown : {1234u, 0u, 0xFFFFu, 8u, 10u})
      ASSERT_TRUE(peer.WriteToSender(datatest::Ack(unknown)));
    ASSERT_TRUE(peer.WriteToSender(datatest::Ack(9)));
    ASSERT_TRUE(handler.WaitCount(1));
    EXPECT_TRUE(others.Works());
    EXPECT_EQ(1u, handler.Count());
    EXPECT_EQ(1, stack.sender()->QueuedPackets());
    const datatest::Event e = handler.Events()[0];
    EXPECT_EQ(admission, e.ticket);
    EXPECT_EQ(static_cast<unsigned int>(PMDATA_EVENT_COMPLETE), e.event);
    // The channel still works: the second packet completes on its acknowledgement.
    ASSERT_TRUE(peer.WriteToSender(datatest::Ack(9)));
    ASSERT_TRUE(handler.WaitCount(2));
    EXPECT_EQ(0, stack.sender()->QueuedPackets());
    stack.Shutdown();
  }
  others.Remove();
}

}  // namespace hostile_peer_test
