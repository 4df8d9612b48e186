// Two command stacks (manager, service, executors, receiver) talking over loopback TCP.
#include "RERireza/CommandManager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/PMPacketHeader.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "tests/support/Gate.h"
#include "tests/support/Packets.h"
#include "tests/support/rerireza/CommandTestSupport.h"
#include "tests/support/rerireza/StackPair.h"

namespace command_manager_test {

using cmdtest::LogCapture;
using cmdtest::LoopbackStream;
using cmdtest::RecordingHandler;

const int kWaitMs = 20000;  // generous: the ARM run is emulated

// Returns -99999, a value no test expects, when the key is missing or holds neither OT_S32 nor
// OT_U32. A wrong kind then fails an EXPECT_EQ instead of throwing in the conversion below, as the
// text-to-int read in ThrowingHandler does.
int IntOf(const PMDictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || (it->second.GetType() != OT_S32 && it->second.GetType() != OT_U32))
    return -99999;
  return static_cast<int>(it->second);
}

// "<absent>" keeps a missing or non-text entry apart from an empty string, which is a real value
// here: a command issued without a handler carries an empty "EventCallName".
std::string StrOf(const PMDictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || it->second.GetType() != OT_STR)
    return "<absent>";
  return it->second.GetStr();
}

// Writes one packet, as a peer would, straight on a stream.
void WriteRawPacket(PMStream* s, uint16_t type, const std::string& body) {
  // The version bytes are fixed at 5 and 1 rather than the protocol globals. The receiver accepts
  // these packets anyway, so these tests do not depend on the version values.
  const std::string packet = pmtest::PacketHeader(type, body.size(), 5, 1) + body;
  size_t written = 0;
  int err = 0;
  // A failing ASSERT here returns only from this helper, and the calling test goes on.
  ASSERT_EQ(s->SyncWrite(packet.data(), packet.size(), &written, &err, 5, 0),
            talk_base::SR_SUCCESS);
}

// Every test in this fixture starts with both stacks' receive events already running.
class TwoStacks : public cmdtest::StackPairTest<> {
 protected:
  void SetUp() override {
    // Wrapped so that a failed stack-pair setup stops here, before StartEvents runs on hubs that
    // were never made.
    ASSERT_NO_FATAL_FAILURE(StackPairTest::SetUp());
    hubs.StartEvents();
  }

  // A command document as a peer's executor writes it.
  std::string CommandDoc(const std::string& name, PMDictionary args, bool wantReturn) {
    // Id 0 and A's translator give the body exactly as an issuing executor would write it, ready
    // to be framed by hand with WriteRawPacket.
    return a->GetTranslator()->ToCommandMsg(0, name, args, wantReturn);
  }
};

TEST_F(TwoStacks, ReturnReachesTheIssuersHandlerUnderTheIssuedName) {
  RecordingHandler peer;
  peer.answer = true;
  peer.answerValue = 42;
  ASSERT_TRUE(svcB->AddCommandHandler("PM_PBC_CMD_SetFPS", &peer, true));

  RecordingHandler issuer;
  // Resetting the counter makes the ids predictable. The first command with a handler becomes
  // "_1_E_…", the handlerless one takes no id, and the next becomes "_2_E_…".
  ThreadlessCommandExecutor::g_NextCMDID = 0;
  PMDictionary args;
  args["fps"] = PMObj(static_cast<int>(30));
  ASSERT_TRUE(svcA->IssueCommand("PM_PBC_CMD_SetFPS", args, &issuer, 0, NULL));
  EXPECT_EQ(StrOf(args, "EventCallName"), "_1_E_PM_PBC_CMD_SetFPS");
  // A command without a handler takes no id.
  PMDictionary plain;
  ASSERT_TRUE(svcA->IssueCommand("PM_PBC_CMD_SetFPS", plain, NULL, 0, NULL));
  EXPECT_EQ(StrOf(plain, "EventCallName"), "");
  PMDictionary second;
  ASSERT_TRUE(svcA->IssueCommand("PM_PBC_CMD_SetFPS", second, &issuer, 0, NULL));
  EXPECT_EQ(StrOf(second, "EventCallName"), "_2_E_PM_PBC_CMD_SetFPS");

  // The issuer hears only the two commands that asked for a return. The peer sees all three,
  // including the plain one.
  ASSERT_TRUE(issuer.WaitCalls(2));
  ASSERT_TRUE(peer.WaitCalls(3));
  for (const auto& call : issuer.Calls()) {
    EXPECT_EQ(call.name, "PM_PBC_CMD_SetFPS");
    EXPECT_EQ(IntOf(call.args, "Answer"), 42);
    EXPECT_FALSE(call.hadResult);
  }
  EXPECT_EQ(IntOf(peer.Calls()[0].args, "fps"), 30);
}

// A name that no handler on B serves is still answered, with a return whose only entry is
// ErrorCode 20.
TEST_F(TwoStacks, MissingHandlerAnswersErrorCode20) {
  RecordingHandler issuer;
  PMDictionary args;
  ASSERT_TRUE(svcA->IssueCommand("Nobody_Serves_This", args, &issuer, 0, NULL));
  ASSERT_TRUE(issuer.WaitCalls(1));
  PMDictionary got = issuer.Calls()[0].args;
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(IntOf(got, "ErrorCode"), 20);
}

// Two local registrations under one name form a stack. The later one takes the call, and removing
// it hands the name back to the earlier one.
TEST_F(TwoStacks, LaterLocalHandlerWinsAndTheEarlierReturnsAfterRemoval) {
  RecordingHandler first, second, issuer;
  svcB->AddCommandHandler("Cmd", &first, true);
  svcB->AddCommandHandler("Cmd", &second, true);
  PMDictionary args;
  ASSERT_TRUE(svcA->IssueCommand("Cmd", args, &issuer, 0, NULL));
  ASSERT_TRUE(issuer.WaitCalls(1));
  EXPECT_EQ(second.Calls().size(), 1u);
  EXPECT_EQ(first.Calls().size(), 0u);

  svcB->RemoveCommandHandler("Cmd", &second, true);
  PMDictionary again;
  ASSERT_TRUE(svcA->IssueCommand("Cmd", again, &issuer, 0, NULL));
  ASSERT_TRUE(issuer.WaitCalls(2));
  EXPECT_EQ(first.Calls().size(), 1u);
  EXPECT_EQ(second.Calls().size(), 1u);
}

// Passing false registers on the manager, not the service. Such a handler is reached only as a
// fallback, and it is given a "FromCMDService" pointer to the service that received the command.
TEST_F(TwoStacks, GlobalFallbackTellsWhichServiceReceived) {
  RecordingHandler global, issuer;
  ASSERT_TRUE(svcB->AddCommandHandler("Global_Cmd", &global, false));
  PMDictionary args;
  ASSERT_TRUE(svcA->IssueCommand("Global_Cmd", args, &issuer, 0, NULL));
  ASSERT_TRUE(issuer.WaitCalls(1));
  ASSERT_EQ(global.Calls().size(), 1u);
  PMDictionary seen = global.Calls()[0].args;
  ASSERT_NE(seen.find("FromCMDService"), seen.end());
  EXPECT_EQ(seen["FromCMDService"].GetType(), OT_PTR);
  EXPECT_EQ(seen["FromCMDService"].GetPtr(), static_cast<void*>(svcB));
  // The fallback counts as served, so the issuer's return is not the no-handler code.
  EXPECT_FALSE(IntOf(issuer.Calls()[0].args, "ErrorCode") == 20);
  svcB->RemoveCommandHandler("Global_Cmd", &global, false);
}

TEST_F(TwoStacks, ChannelCloseReachesObserversOnce) {
  RecordingHandler observer;
  ASSERT_TRUE(svcA->AddExceptionObserver(&observer));
  // A second registration of the same observer is refused, which is why the loss below is heard
  // exactly once.
  EXPECT_FALSE(svcA->AddExceptionObserver(&observer));
  hubs.b[1]->ShutdownSocket();  // the peer's send side goes away: A's receive channel ends
  ASSERT_TRUE(observer.WaitErrors(1));
  auto errors = observer.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, "");
  // A channel loss is reported with an empty command name and code -1000.
  EXPECT_EQ(errors[0].second, -1000);
  svcA->RemoveExceptionObserver(&observer);
}

// Blocks inside OnCommand until released.
class BlockingHandler : public PMCommandHandler, public pmtest::Gate {
 public:
  void OnCommand(const std::string&, PMDictionary*, PMDictionary*) override { Pass(); }
};

TEST_F(TwoStacks, RevokeWaitsForTheRunningHandler) {
  BlockingHandler handler;
  svcB->AddCommandHandler("Slow", &handler, true);
  PMDictionary args;
  ASSERT_TRUE(svcA->IssueCommand("Slow", args, NULL, 0, NULL));
  ASSERT_TRUE(handler.entered.Wait(kWaitMs));

  // A manual-reset event that starts unset, so the waits below see it stay set once the revoker
  // sets it.
  talk_base::Event revoked(true, false);
  std::atomic<bool> returnedBeforeRevoke{false};
  std::thread revoker([&] {
    svcB->RevokeCommandHandler(&handler);
    // This flag is read right after RevokeCommandHandler returns. Its value proves that the call
    // waited until OnCommand had left the handler.
    returnedBeforeRevoke = handler.returned.load();
    revoked.Set();
  });
  // The 200 ms wait must time out, because the handler is still blocked in Pass.
  EXPECT_FALSE(revoked.Wait(200));  // still inside the handler
  handler.release.Set();
  EXPECT_TRUE(revoked.Wait(kWaitMs));
  revoker.join();
  EXPECT_TRUE(returnedBeforeRevoke);

  // Revoked: the next one finds no handler.
  RecordingHandler issuer;
  PMDictionary again;
  ASSERT_TRUE(svcA->IssueCommand("Slow", again, &issuer, 0, NULL));
  ASSERT_TRUE(issuer.WaitCalls(1));
  EXPECT_EQ(IntOf(issuer.Calls()[0].args, "ErrorCode"), 20);
}

// On the manager's global table the last handler added wins. Each extra handler logs one duplicate
// line, so three handlers give two lines.
TEST_F(TwoStacks, DuplicateGlobalHandlersLogOncePerExtraHandler) {
  LogCapture log;
  RecordingHandler h1, h2, h3;
  b->AddCommandHandler("Dup", &h1);
  b->AddCommandHandler("Dup", &h2);
  b->AddCommandHandler("Dup", &h3);
  PMDictionary args, result;
  EXPECT_TRUE(b->CallCommandHandler("Dup", &args, &result));
  EXPECT_EQ(h3.Calls().size(), 1u);
  EXPECT_EQ(h1.Calls().size() + h2.Calls().size(), 0u);
  EXPECT_EQ(log.Count("Command handler for command, Dup duplicate!!!"), 2);
  // An unknown name returns false and leaves |result| to the caller.
  EXPECT_FALSE(b->CallCommandHandler("NoSuch", &args, &result));
}

TEST_F(TwoStacks, TypeTwoIsAnsweredWithTypeFourOnTheSameChannel) {
  RecordingHandler peer;
  peer.answer = true;
  peer.answerValue = 7;
  svcB->AddCommandHandler("Direct", &peer, true);
  // a[1] is connected to B's receive channel; A never reads it, so the test does.
  WriteRawPacket(hubs.a[1], PMMSG_TYPE_DIRECT_COMMAND, CommandDoc("Direct", PMDictionary(), true));
  std::string packet;
  // The test reads from a[1] because a[1] is the peer end of B's receive channel, and B's answer
  // comes back on that same connection.
  ASSERT_TRUE(pmtest::ReadPacket(hubs.a[1], &packet, kWaitMs / 1000));
  const std::string body =
      "<PMMsg version=\"1.0\"><Command Name=\"Direct\">"
      "<Return Name=\"Answer\" Type=\"OT_S32\" Value=\"7\"/></Command></PMMsg>";
  // Type 4 (PMMSG_TYPE_DIRECT_RETURN); returns carry 0 in both version bytes.
  EXPECT_EQ(packet, pmtest::PacketHeader(4, body.size(), 0, 0) + body);
}

// Faults a peer can cause: none may stop the receiver, and framing must hold.
TEST_F(TwoStacks, BadCommandsAreDroppedAndTheChannelStaysFramed) {
  // The raw packets go straight onto B's receive channel, in front of the good command. None of
  // them may stop B's receiver.
  LogCapture log;
  RecordingHandler peer;
  svcB->AddCommandHandler("Target", &peer, true);

  // Asks for a return but names none.
  WriteRawPacket(hubs.a[1], PMMSG_TYPE_COMMAND, CommandDoc("Target", PMDictionary(), true));
  // "EventCallName" of the wrong kind.
  PMDictionary wrongKind;
  wrongKind["EventCallName"] = PMObj(static_cast<int>(5));
  WriteRawPacket(hubs.a[1], PMMSG_TYPE_COMMAND, CommandDoc("Target", wrongKind, true));
  // A type the receiver ignores, with a body that must be skipped.
  WriteRawPacket(hubs.a[1], PMMSG_TYPE_DIRECT_RETURN, "0123456789<PMMsg>");
  // A "DeliverMessage" whose arguments have the wrong kinds.
  PMDictionary badDeliver;
  badDeliver["MsgID"] = PMObj(static_cast<int>(1));
  badDeliver["ReceiverType"] = PMObj("x");
  WriteRawPacket(hubs.a[1], PMMSG_TYPE_DELIVER_MESSAGE,
                 CommandDoc("DeliverMessage", badDeliver, false));
  // Then a good one through the ordinary path.
  RecordingHandler issuer;
  PMDictionary args;
  ASSERT_TRUE(svcA->IssueCommand("Target", args, &issuer, 0, NULL));
  ASSERT_TRUE(issuer.WaitCalls(1));
  // The two "Target" packets that asked for a return without a usable "EventCallName" were logged
  // and dropped, not dispatched. Both count in the first log line below.
  EXPECT_EQ(peer.Calls().size(), 1u);  // only the good one was dispatched
  EXPECT_EQ(log.Count("asks for a return without an EventCallName"), 2);
  // This line comes from the "DeliverMessage" packet, whose "MsgID" and "ReceiverType" are of the
  // wrong kinds.
  EXPECT_EQ(log.Count("HandleInternalCommand failed - arg error!"), 1);
}

// A handler that reads an argument as the wrong kind throws; the receiving thread survives.
class ThrowingHandler : public PMCommandHandler {
 public:
  void OnCommand(const std::string&, PMDictionary* args, PMDictionary*) override {
    // Converting a text PMObj to int throws. The receiver catches the exception, logs "could not
    // be handled" and sends no return.
    int v = (*args)["n"];  // "n" is a text: throws
    (void)v;
  }
};

TEST_F(TwoStacks, HandlerThrowingOnWrongArgumentKindIsDropped) {
  LogCapture log;
  ThrowingHandler thrower;
  RecordingHandler peer, issuer;
  svcB->AddCommandHandler("Throws", &thrower, true);
  svcB->AddCommandHandler("Fine", &peer, true);
  PMDictionary args;
  args["n"] = PMObj("not a number");
  ASSERT_TRUE(svcA->IssueCommand("Throws", args, &issuer, 0, NULL));
  PMDictionary next;
  ASSERT_TRUE(svcA->IssueCommand("Fine", next, &issuer, 0, NULL));
  // Because "Throws" produces no return, the first return the issuer hears is the one for "Fine".
  ASSERT_TRUE(issuer.WaitCalls(1));
  EXPECT_EQ(issuer.Calls()[0].name, "Fine");
  EXPECT_EQ(log.Count("could not be handled"), 1);
}

TEST_F(TwoStacks, BodyCutShortClosesTheChannelAndReportsMinus1000) {
  RecordingHandler observer;
  svcB->AddExceptionObserver(&observer);
  // Announces 100 body bytes, sends 10, then the peer goes away.
  unsigned char packet[16] = {0x00, 0x03, 0x05, 0x01, 0x00, 100};
  memcpy(packet + 6, "<PMMsg ver", 10);
  size_t written = 0;
  int err = 0;
  ASSERT_EQ(hubs.a[1]->SyncWrite(packet, sizeof(packet), &written, &err, 5, 0),
            talk_base::SR_SUCCESS);
  // Ending the stream short of the announced length makes B close its receive stream b[0] and
  // report to its observers.
  hubs.a[1]->ShutdownSocket();
  ASSERT_TRUE(observer.WaitErrors(1));
  EXPECT_EQ(observer.Errors()[0], std::make_pair(std::string(), -1000));
  EXPECT_EQ(hubs.b[0]->GetState(), talk_base::SS_CLOSED);
  svcB->RemoveExceptionObserver(&observer);
}

TEST_F(TwoStacks, StalledHeaderOnTheEventThreadIsBounded) {
  RecordingHandler observer;
  svcB->AddExceptionObserver(&observer);
  unsigned char partial[3] = {0x00, 0x03, 0x05};
  size_t written = 0;
  int err = 0;
  ASSERT_EQ(hubs.a[1]->SyncWrite(partial, sizeof(partial), &written, &err, 5, 0),
            talk_base::SR_SUCCESS);
  // The peer stays connected and silent: the read gives up after its bound (10 s).
  ASSERT_TRUE(observer.WaitErrors(1, 60000));
  EXPECT_EQ(observer.Errors()[0].second, -1000);
  EXPECT_EQ(hubs.b[0]->GetState(), talk_base::SS_CLOSED);
  svcB->RemoveExceptionObserver(&observer);
}

TEST_F(TwoStacks, ManyIssuersConcurrently) {
  RecordingHandler peer;
  peer.answer = true;
  svcB->AddCommandHandler("Par", &peer, true);
  RecordingHandler issuer;
  // The threads share one issuer handler, so 8 × 25 = 200 issues must each succeed and each bring
  // one return.
  const int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> sent{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        PMDictionary args;
        if (svcA->IssueCommand("Par", args, &issuer, 0, NULL))
          ++sent;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(sent.load(), kThreads * kEach);
  ASSERT_TRUE(issuer.WaitCalls(kThreads * kEach));
  EXPECT_EQ(peer.Calls().size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(TwoStacks, AbortCommandWithPendingReturnStopsTheExecutor) {
  BlockingHandler slowPeer;
  svcB->AddCommandHandler("Pending", &slowPeer, true);
  RecordingHandler issuer;
  PMDictionary args;
  void* handle = NULL;
  ASSERT_TRUE(svcA->IssueCommand("Pending", args, &issuer, 0, &handle));
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(slowPeer.entered.Wait(kWaitMs));
  // Aborting removes A's executor for this command. The return that arrives after release has no
  // executor to reach.
  svcA->AbortCommand(handle);  // the return has not come yet
  slowPeer.release.Set();
  // The late return finds no executor: nothing reaches the issuer.
  RecordingHandler probe;
  PMDictionary next;
  svcB->AddCommandHandler("Probe", &probe, true);
  ASSERT_TRUE(svcA->IssueCommand("Probe", next, &probe, 0, NULL));
  // The same handler serves "Probe" on B and receives its return on A, so two calls are expected.
  ASSERT_TRUE(probe.WaitCalls(2));  // the peer's call and the issuer's return
  EXPECT_EQ(issuer.Calls().size(), 0u);
}

TEST_F(TwoStacks, RelayedCommandGivesNoHandle) {
  RecordingHandler issuer;
  PMDictionary args;
  // The handle starts as a nonzero value so the check can see it was left unwritten when the relay
  // argument is nonzero (3 here).
  void* handle = reinterpret_cast<void*>(0x1);
  svcA->IssueCommand("Relayed", args, &issuer, 3, &handle);
  EXPECT_EQ(handle, reinterpret_cast<void*>(0x1));
}

// Each case calls B's HandleInternalCommand directly with a freshly built argument set. Its
// expected value is the call's return, not whether any message was delivered.
TEST_F(TwoStacks, InternalCommandArguments) {
  struct Case {
    const char* name;
    bool withMsgId;
    int receiverType;      // -1: absent
    const char* extraKey;  // one more argument, of the kind |extra| holds
    PMObj extra;
    bool expected;
  } cases[] = {
      {"NotInternal", true, 0, nullptr, PMObj(), false},
      {"DeliverMessage", false, 0, nullptr, PMObj(), false},  // no "MsgID"
      {"DeliverMessage", true, -1, nullptr, PMObj(), false},  // no "ReceiverType"
      {"DeliverMessage", true, 2, nullptr, PMObj(), true},    // unknown receiver type: nothing done
      {"DeliverMessage", true, 1, nullptr, PMObj(),
       false},  // by exchange: no exchange manager here
      // An optional argument of another kind refuses the message as a whole (the unknown
      // receiver type would otherwise be taken as done).
      {"DeliverMessage", true, 2, "ReceiverID", PMObj("7"), false},
      {"DeliverMessage", true, 2, "SenderID", PMObj(7LL), false},
      {"DeliverMessage", true, 2, "SenderID", PMObj(1.0), false},
      {"DeliverMessage", true, 2, "Payload", PMObj(5), false},
      {"DeliverMessage", true, 2, "Payload", PMObj(L"wide"), false},
      // The kinds a peer may send for them.
      {"DeliverMessage", true, 2, "ReceiverID", PMObj(-1), true},
      {"DeliverMessage", true, 2, "SenderID", PMObj(7u), true},
      {"DeliverMessage", true, 2, "Payload", PMObj("<x/>"), true},
  };
  // "MsgID" is always text and "ReceiverType" is unsigned. Only the extra key's kind changes from
  // case to case.
  for (const Case& c : cases) {
    PMDictionary args, result;
    if (c.withMsgId)
      args["MsgID"] = PMObj("host_1");
    if (c.receiverType >= 0)
      args["ReceiverType"] = PMObj(static_cast<unsigned int>(c.receiverType));
    if (c.extraKey)
      args[c.extraKey] = c.extra;
    // The streamed fields name the failing case, because the cases share one EXPECT line.
    EXPECT_EQ(svcB->HandleInternalCommand(c.name, &args, &result), c.expected)
        << c.name << " " << c.receiverType << " " << (c.extraKey ? c.extraKey : "");
  }
}

TEST(CommandManagerTest, ServiceLookupAndHubsWithoutStreams) {
  PMCommandManager m;
  m.Init();
  EXPECT_EQ(PMCommandManager::GetCommandManager(), &m);
  LogCapture log;
  cmdtest::TestStreamHub empty;
  // A manager refuses a null hub and a hub without streams. With no service in it, it can neither
  // send nor issue.
  EXPECT_FALSE(m.AddStreamHub(NULL));
  EXPECT_FALSE(m.AddStreamHub(&empty));
  EXPECT_EQ(m.GetCommandService(NULL), nullptr);
  EXPECT_FALSE(m.CanSendCommand());
  PMDictionary args;
  EXPECT_FALSE(m.IssueCommand("x", args, NULL));
  m.RemoveStreamHub(&empty);
  // "Remove CMD service, count:0" also matches inside "Before Remove CMD service, count:0". So one
  // removal gives two matches for it and one for the longer line.
  EXPECT_EQ(log.Count("Before Remove CMD service, count:0"), 1);
  EXPECT_EQ(log.Count("Remove CMD service, count:0"), 2);
}

TEST(CommandManagerTest, CreateCommandReturnForSetFPS) {
  PMCommandManager m;
  m.Init();
  PMDictionary args;
  args["EventCallName"] = PMObj("_7_E_PM_PBC_CMD_SetFPS");
  args["fps"] = PMObj(static_cast<int>(30));
  unsigned char* doc = NULL;
  // ToCommandMsg allocates |doc| and returns its length. Both |doc| and |out| are released with
  // free below.
  int n = m.GetTranslator()->ToCommandMsg(0, "PM_PBC_CMD_SetFPS", args, true, &doc);
  ASSERT_GT(n, 0);
  PMDictionary result;
  result["ErrorCode"] = PMObj(static_cast<int>(25));
  uint8_t* out = NULL;
  // The return is named by the command's "EventCallName", not its command name. Here that is
  // "_7_E_PM_PBC_CMD_SetFPS".
  int len = PMCommandManager::CreateCommandReturn(doc, n, result, &out);
  ASSERT_GT(len, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len),
            "<PMMsg version=\"1.0\">"
            "<Command Name=\"_7_E_PM_PBC_CMD_SetFPS\">"
            "<Return Name=\"ErrorCode\" Type=\"OT_S32\" Value=\"25\"/>"
            "</Command></PMMsg>");
  free(out);
  free(doc);

  // Sent without a handler: empty "EventCallName", no return needed.
  args["EventCallName"] = PMObj("");
  n = m.GetTranslator()->ToCommandMsg(0, "PM_PBC_CMD_SetFPS", args, false, &doc);
  out = NULL;
  // An empty "EventCallName" means nobody waits for an answer, so no return is built and the
  // length is 0.
  EXPECT_EQ(PMCommandManager::CreateCommandReturn(doc, n, result, &out), 0);
  free(doc);
  // Not a document.
  LogCapture log;
  uint8_t junk[] = "<nope";
  // The length 5 leaves out the array's terminating zero.
  EXPECT_EQ(PMCommandManager::CreateCommandReturn(junk, 5, result, &out), 0);
  // The logged line begins with the function's full signature, as this match expects.
  EXPECT_EQ(log.Count("static int PMCommandManager::CreateCommandReturn(uint8_t*, int, "
                      "PMDictionary&, uint8_t**): Parse Command Msg error!"),
            1);
}

}  // namespace command_manager_test

// The same round trip over the system's own socket streams, each side's receive events raised
// by a socket manager's loop thread.
namespace command_manager_test {

TEST(LanStreams, RoundTripOverPMLanStreams) {
  PMSocketManager managerA, managerB;
  // Two TCP pairs, one per direction: fds[0] to fds[1] carries A to B, and fds[2] to fds[3]
  // carries B to A.
  int fds[4];
  ASSERT_TRUE(cmdtest::MakeTcpPair(&fds[0], &fds[1]));
  ASSERT_TRUE(cmdtest::MakeTcpPair(&fds[2], &fds[3]));
  PMLanStream aOut(managerA.WrapSocket(fds[0]));
  PMLanStream bIn(managerB.WrapSocket(fds[1]));
  PMLanStream bOut(managerB.WrapSocket(fds[2]));
  PMLanStream aIn(managerA.WrapSocket(fds[3]));
  cmdtest::TestStreamHub hubA, hubB;
  hubA.Set(PMSTREAM_TYPE_COMMAND_OUT, &aOut);
  hubA.Set(PMSTREAM_TYPE_COMMAND_IN, &aIn);
  hubB.Set(PMSTREAM_TYPE_COMMAND_OUT, &bOut);
  hubB.Set(PMSTREAM_TYPE_COMMAND_IN, &bIn);
  PMCommandManager a, b;
  a.Init();
  b.Init();
  CommandService* s = NULL;
  ASSERT_TRUE(a.AddStreamHub(&hubA, &s));
  CommandServiceImp* svcA = static_cast<CommandServiceImp*>(s);
  ASSERT_TRUE(b.AddStreamHub(&hubB, &s));
  CommandServiceImp* svcB = static_cast<CommandServiceImp*>(s);
  RecordingHandler peer, issuer;
  peer.answer = true;
  peer.answerValue = 5;
  svcB->AddCommandHandler("Lan_Cmd", &peer, true);
  {
    // The loop threads are scoped so that they are stopped and destroyed before the hubs are
    // removed below. After that, no socket event can reach a service being torn down.
    talk_base::Thread loopA(&managerA), loopB(&managerB);
    loopA.Start();
    loopB.Start();
    for (int i = 0; i < 3; ++i) {
      PMDictionary args;
      ASSERT_TRUE(svcA->IssueCommand("Lan_Cmd", args, &issuer, 0, NULL));
    }
    ASSERT_TRUE(issuer.WaitCalls(3));
    for (const auto& call : issuer.Calls())
      EXPECT_EQ(IntOf(call.args, "Answer"), 5);
    loopA.Stop();
    loopB.Stop();
  }
  a.RemoveStreamHub(&hubA);
  b.RemoveStreamHub(&hubB);
}

}  // namespace command_manager_test
