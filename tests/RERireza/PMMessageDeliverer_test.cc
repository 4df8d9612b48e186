// The message deliverer: message ids, the three forms of the "DeliverMessage" envelope on the
// wire, taking in relayed commands and their replies, and a command relayed end to end between
// two command stacks through a stand-in exchange host over loopback TCP.
#include "RERireza/PMMessageDeliverer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RERireza/CommandExecutor.h"
#include "RERireza/CommandManager.h"
#include "RERireza/PMHostName.h"
#include "RERireza/PMPacketHeader.h"
#include "base/base64.h"
#include "tests/RERireza/HostNameSupport.h"
#include "tests/RERireza/ServiceOnRawPair.h"
#include "tests/support/Packets.h"
#include "tests/support/python3.h"
#include "tests/support/rerireza/CommandTestSupport.h"

namespace pm_message_deliverer_test {

using cmdtest::LinkedHubs;
using cmdtest::LogCapture;
using cmdtest::LoopbackStream;

// Used as the wait_for bound, in milliseconds, in RecordingHandler::WaitCalls.
const int kWaitMs = 20000;  // generous: the ARM run is emulated

// <PMMsg version="1.0"><Command Name="Ping" Return="false">
// <Argument Name="EventCallName" Type="OT_STR" Value=""/><Argument Name="a" Type="OT_S32"
// Value="5"/></Command></PMMsg>, in standard Base64.
const char kPingPayload[] =
    "PFBNTXNnIHZlcnNpb249IjEuMCI+PENvbW1hbmQgTmFtZT0iUGluZyIgUmV0dXJuPSJmYWxzZSI+PEFyZ3VtZW50IE5h"
    "bWU9IkV2ZW50Q2FsbE5hbWUiIFR5cGU9Ik9UX1NUUiIgVmFsdWU9IiIvPjxBcmd1bWVudCBOYW1lPSJhIiBUeXBlPSJP"
    "VF9TMzIiIFZhbHVlPSI1Ii8+PC9Db21tYW5kPjwvUE1Nc2c+";
// <PMMsg version="1.0"><Command Name="_4_E_Foo"><Return Name="ErrorCode" Type="OT_S32"
// Value="20"/></Command></PMMsg>, in standard Base64.
const char kErrorReturnPayload[] =
    "PFBNTXNnIHZlcnNpb249IjEuMCI+PENvbW1hbmQgTmFtZT0iXzRfRV9Gb28iPjxSZXR1cm4gTmFtZT0iRXJyb3JDb2Rl"
    "IiBUeXBlPSJPVF9TMzIiIFZhbHVlPSIyMCIvPjwvQ29tbWFuZD48L1BNTXNnPg==";

// Can throw before recording, can answer with Answer = 42, and records each call's name and
// arguments under the mutex, then notifies cv so WaitCalls on another thread wakes up.
class RecordingHandler : public PMCommandHandler {
 public:
  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override {
    // The throw comes before anything is recorded, so a throwing call leaves names and calls
    // unchanged. That is why the throwing case below expects no handled call but still an error
    // reply.
    if (throwOnArgs)
      (void)static_cast<int>((*args)["a"]);  // throws when "a" is not a number
    // Only when the caller passed a result dictionary.
    if (result && answer)
      (*result)["Answer"] = PMObj(static_cast<int>(42));
    std::lock_guard<std::mutex> lock(mutex);
    names.push_back(name);
    // A null args records an empty dictionary, so names and calls stay the same length.
    calls.push_back(args ? *args : PMDictionary());
    cv.notify_all();
  }
  // The predicate form copes with a notify that came before the wait; it returns false if n calls
  // have not arrived within kWaitMs.
  bool WaitCalls(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return calls.size() >= n; });
  }
  bool answer = false;
  bool throwOnArgs = false;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> names;
  std::vector<PMDictionary> calls;
};

// The type-7 frame around |envelope|.
std::string Frame(const std::string& envelope) {
  // The 6-byte header, read by the Python script below as '>HBBH' (a two-byte type, one-byte major
  // and minor versions, a two-byte length), followed by the envelope; hence the size check
  // expected.size() + 6.
  return pmtest::PacketHeader(PMMSG_TYPE_DELIVER_MESSAGE, envelope.size(), PMProtocol_Version_Major,
                              PMProtocol_Version_Minor) +
         envelope;
}

// The value is inserted as is, with no escaping, so callers pass only text without quotes or angle
// brackets.
std::string Arg(const std::string& name, const std::string& type, const std::string& value) {
  return "<Argument Name=\"" + name + "\" Type=\"" + type + "\" Value=\"" + value + "\"/>";
}

// A "DeliverMessage" envelope; |args| already in key order.
std::string Envelope(const std::string& args) {
  // Key order means, for example, MsgID, Payload, ReceiverID, ReceiverType; the deliverer's output
  // has to match this string byte for byte.
  return "<PMMsg version=\"1.0\"><Command Name=\"DeliverMessage\" Return=\"false\">" + args +
         "</Command></PMMsg>";
}

// "<absent>" stands for a missing key or a non-string value, so a comparison against it fails
// visibly.
std::string StrOf(const PMDictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || it->second.GetType() != OT_STR)
    return "<absent>";
  return it->second.GetStr();
}

// The base supplies service, manager, the stream pair mine and peer, sendLock and NothingSent.
// Deliverers write on mine and the tests read their frames from peer.
class RawDeliverer : public cmdtest::ServiceOnRawPair {
 protected:
  // An executor holding the command Ping(a = 5) with no return wanted, or Foo with |handler|.
  ThreadlessCommandExecutor* Executor(PMCommandHandler* handler) {
    // With a null handler the command is Ping, which makes the outbound payload equal
    // kPingPayload.
    ThreadlessCommandExecutor* executor = new ThreadlessCommandExecutor();
    executor->Init(service.get(), false);
    PMDictionary args;
    args["a"] = PMObj(static_cast<int>(5));
    EXPECT_TRUE(executor->SetCommand(handler ? "Foo" : "Ping", args, handler));
    return executor;
  }
  // Base64 of a command document, as a peer's executor would have encoded it.
  std::string Payload(const std::string& name, PMDictionary args, bool wantReturn) {
    // The document is Base64-encoded with talk_base's standard alphabet, the encoding the
    // deliverer's Payload argument carries.
    std::string doc = manager.GetTranslator()->ToCommandMsg(0, name, args, wantReturn);
    return talk_base::Base64::Encode(doc);
  }
};

TEST_F(RawDeliverer, MessageIdsAreHostNameAndCounterWithoutLineBreak) {
  // PMGetHostName returns the break as set, yet the ids below are "tx" plus the counter, so the
  // break is dropped when ids are built.
  pmtest::PublishedHostName host_name("tx\n");  // a name set with a line break
  EXPECT_EQ(PMGetHostName(), "tx\n");
  // In a plain run this test takes the first ids of the process: tx1 and tx2.
  const int32_t n = PMMessageDeliverer::g_NextMsgID;
  std::string first, second;
  PMMessageDeliverer one, two;
  // The last argument becomes the envelope's ReceiverID; the outbound case below passes 7 and
  // expects ReceiverID "7".
  ASSERT_TRUE(one.Init(service.get(), Executor(NULL), first, 1));
  ASSERT_TRUE(two.Init(service.get(), Executor(NULL), second, 1));
  EXPECT_EQ(first, "tx" + std::to_string(n + 1));
  EXPECT_EQ(second, "tx" + std::to_string(n + 2));
  if (n == 0) {
    EXPECT_EQ(first, "tx1");
    EXPECT_EQ(second, "tx2");
  }
}

// Each form of the envelope, byte for byte.
TEST_F(RawDeliverer, EachEnvelopeFormCarriesExactlyItsArguments) {
  pmtest::PublishedHostName host_name("tx");
  struct Case {
    const char* form;
    // Sends through |d| (channel set) and gives the expected envelope.
    std::function<std::string(PMMessageDeliverer& d)> send;
  };
  // Each case sets up a fresh deliverer and returns the envelope it expects; the loop reads
  // exactly one frame per case from peer.
  const Case cases[] = {
      {"outbound",
       [&](PMMessageDeliverer& d) {
         std::string id;
         EXPECT_TRUE(d.Init(service.get(), Executor(NULL), id, 7));
         d.SetCommandChannel(mine.get(), &sendLock, false);
         bool returnExpected = true;
         EXPECT_TRUE(d.Deliver(returnExpected));
         // Ping was set with no return wanted, so Deliver clears returnExpected even though it
         // came in true.
         EXPECT_FALSE(returnExpected);
         return Envelope(Arg("MsgID", "OT_STR", id) + Arg("Payload", "OT_STR", kPingPayload) +
                         Arg("ReceiverID", "OT_U32", "7") + Arg("ReceiverType", "OT_S32", "1"));
       }},
      {"relayed",
       [&](PMMessageDeliverer& d) {
         d.Init(service.get());
         d.SetCommandChannel(mine.get(), &sendLock, false);
         std::string id = "rx12", payload = "QUJD";
         // The expected envelope maps 1 to SenderType, 7 to SenderID and a 0 to ReceiverType, and
         // has no ReceiverID argument.
         EXPECT_TRUE(d.Deliver(id, payload, 1, 7, 0, 0));
         return Envelope(Arg("MsgID", "OT_STR", "rx12") + Arg("Payload", "OT_STR", "QUJD") +
                         Arg("ReceiverType", "OT_S32", "0") + Arg("SenderID", "OT_U32", "7") +
                         Arg("SenderType", "OT_S32", "1"));
       }},
      {"reply",
       [&](PMMessageDeliverer& d) {
         d.Init(service.get());
         d.SetCommandChannel(mine.get(), &sendLock, false);
         PMDictionary args;
         args["EventCallName"] = PMObj("_4_E_Foo");
         // No handler for Foo is registered in this test, so the deliverer answers the
         // EventCallName "_4_E_Foo" with an error return, kErrorReturnPayload. The 9 passed to
         // ReceiveMessage becomes the ReceiverID.
         std::string id = "rx13", payload = Payload("Foo", args, true);  // nobody handles Foo
         EXPECT_TRUE(d.ReceiveMessage(9, id, payload));
         return Envelope(Arg("MsgID", "OT_STR", "rx13") +
                         Arg("Payload", "OT_STR", kErrorReturnPayload) +
                         Arg("ReceiverID", "OT_U32", "9") + Arg("ReceiverType", "OT_S32", "1"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    PMMessageDeliverer d;
    std::string expected = c.send(d);
    std::string frame;
    ASSERT_TRUE(pmtest::ReadPacket(peer.get(), &frame));
    EXPECT_EQ(frame, Frame(expected));
    // The header is exactly 6 bytes; no padding or trailer is allowed.
    EXPECT_EQ(frame.size(), expected.size() + 6);
  }
}

TEST_F(RawDeliverer, PythonReadsTheOutboundEnvelopeAndItsPayload) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not available";
  pmtest::PublishedHostName host_name("tx");
  PMMessageDeliverer d;
  std::string id;
  // 3000000000 exceeds the int32 maximum, so the script's check of ('OT_U32', '3000000000') shows
  // the id is written unsigned and not wrapped negative.
  ASSERT_TRUE(d.Init(service.get(), Executor(NULL), id, 3000000000u));
  // A null send lock is accepted for a single writer.
  d.SetCommandChannel(mine.get(), NULL, false);
  bool returnExpected = false;
  ASSERT_TRUE(d.Deliver(returnExpected));
  std::string frame;
  ASSERT_TRUE(pmtest::ReadPacket(peer.get(), &frame));
  pmtest::TempFile file(frame);
  ASSERT_TRUE(file.ok());
  // An independent parser: it checks the header's type and length, reads the envelope's arguments,
  // decodes the Payload Base64 and parses the inner command, then prints one line to compare.
  const std::string script =
      "import sys, struct, base64, xml.etree.ElementTree as ET\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "t, major, minor, n = struct.unpack('>HBBH', data[:6])\n"
      "assert t == 7 and n == len(data) - 6\n"
      "cmd = ET.fromstring(data[6:]).find('Command')\n"
      "args = {a.get('Name'): (a.get('Type'), a.get('Value')) for a in cmd.findall('Argument')}\n"
      "inner = ET.fromstring(base64.b64decode(args['Payload'][1])).find('Command')\n"
      "a = {x.get('Name'): x.get('Value') for x in inner.findall('Argument')}\n"
      "print(cmd.get('Name'), cmd.get('Return'), sorted(args), args['MsgID'][1],\n"
      "      args['ReceiverType'], args['ReceiverID'], inner.get('Name'), a['a'])\n";
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(python, script, file.path(), &out));
  // sorted(args) gives the argument names alphabetically. ReceiverType and ReceiverID print as
  // (type, value) tuples; the last two fields are the inner command's name and its "a" value.
  EXPECT_EQ(out, "DeliverMessage false ['MsgID', 'Payload', 'ReceiverID', 'ReceiverType'] " + id +
                     " ('OT_S32', '1') ('OT_U32', '3000000000') Ping 5\n");
}

// One Foo handler serves all cases; each case gets a fresh deliverer and log capture and reads at
// most one reply frame.
TEST_F(RawDeliverer, ReceivedMessagesRunTheirCommandAndAnswerWhenAsked) {
  RecordingHandler handler;
  handler.answer = true;
  ASSERT_TRUE(service->AddCommandHandler("Foo", &handler, true));
  PMDictionary withReturn;
  withReturn["EventCallName"] = PMObj("_5_E_Foo");
  withReturn["a"] = PMObj("not a number");
  PMDictionary noReturn;
  noReturn["a"] = PMObj(static_cast<int>(1));
  const std::string good = Payload("Foo", withReturn, true);
  // Line breaks and stray characters inside the Base64 text are skipped.
  const std::string broken =
      good.substr(0, 10) + "\r\n*" + good.substr(10, 30) + "\n" + good.substr(40);
  PMDictionary noName;
  noName["a"] = PMObj(static_cast<int>(1));

  struct Case {
    const char* what;
    std::string payload;
    bool throwOnArgs;
    bool result;
    bool handled;
    int replyErrorCode;  // -1: no reply at all
  };
  // Columns: what, payload, throwOnArgs, result, handled, replyErrorCode. A throwing handler still
  // yields true with reply ErrorCode 20. A return request without EventCallName runs the handler
  // but returns false and sends nothing.
  const Case cases[] = {
      {"asks for a return", good, false, true, true, 0},
      {"stray characters in the Base64", broken, false, true, true, 0},
      {"handler throws on a wrongly typed argument", good, true, true, false, 20},
      {"asks for no return", Payload("Foo", noReturn, false), false, true, true, -1},
      {"not a command document", "%%%%", false, false, false, -1},
      {"return without EventCallName", Payload("Foo", noName, true), false, false, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    handler.throwOnArgs = c.throwOnArgs;
    // Taken before the call, so each case checks only its own increment.
    size_t callsBefore = handler.calls.size();
    LogCapture log;
    PMMessageDeliverer d;
    d.Init(service.get());
    d.SetCommandChannel(mine.get(), &sendLock, false);
    std::string id = "m1", payload = c.payload;
    bool result = false;
    // A throwing handler must not let the exception out of ReceiveMessage.
    EXPECT_NO_THROW(result = d.ReceiveMessage(4, id, payload));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(handler.calls.size(), callsBefore + (c.handled ? 1 : 0));
    if (c.payload == "%%%%") {
      EXPECT_EQ(log.Count("Parse Deliverer's Msg failed!"), 1);
    }
    if (c.replyErrorCode < 0) {
      EXPECT_TRUE(NothingSent());
      continue;
    }
    std::string frame;
    ASSERT_TRUE(pmtest::ReadPacket(peer.get(), &frame));
    std::string name;
    PMDictionary envelope;
    bool wantReturn = true;
    // Two layers: the outer envelope is parsed after the 6-byte header, then its Payload is
    // strictly Base64-decoded and parsed again.
    ASSERT_TRUE(manager.GetTranslator()->FromCommandMsg(
        0, frame.data() + 6, static_cast<int>(frame.size() - 6), name, envelope, wantReturn));
    EXPECT_EQ(name, "DeliverMessage");
    std::string inner =
        talk_base::Base64::Decode(StrOf(envelope, "Payload"), talk_base::Base64::DO_STRICT);
    PMDictionary values;
    ASSERT_TRUE(manager.GetTranslator()->FromCommandMsg(
        1, inner.data(), static_cast<int>(inner.size()), name, values, wantReturn));
    // The reply is addressed to the EventCallName sent in withReturn.
    EXPECT_EQ(name, "_5_E_Foo");
    // A success reply carries the handler's Answer of 42 and no ErrorCode.
    if (c.replyErrorCode == 0) {
      EXPECT_EQ(values.count("ErrorCode"), 0u);
      EXPECT_EQ(static_cast<int>(values["Answer"]), 42);
    } else {
      EXPECT_EQ(static_cast<int>(values["ErrorCode"]), c.replyErrorCode);
    }
  }
  // Removed so the fixture's service keeps no pointer to this local handler.
  service->RemoveCommandHandler("Foo", &handler, true);
}

TEST_F(RawDeliverer, ReplyReachesTheIssuingHandlerOnce) {
  RecordingHandler issuer;
  PMMessageDeliverer d;
  std::string id;
  ThreadlessCommandExecutor* executor = Executor(&issuer);
  // Taken from the executor so the reply document is addressed to the return call it waits on.
  const std::string returnName = executor->GetReturnCallName();
  ASSERT_TRUE(d.Init(service.get(), executor, id, 2));
  PMDictionary result;
  result["Answer"] = PMObj(static_cast<int>(7));
  // The first argument 1 matches the one the previous test uses to parse a reply document.
  std::string reply = talk_base::Base64::Encode(
      manager.GetTranslator()->ToCommandMsg(1, returnName, result, false));
  std::string junk = "!!";
  LogCapture log;
  // Junk fails and logs the parse error once; the valid reply then reaches issuer exactly once
  // even when read twice.
  EXPECT_FALSE(d.ReceiveAck(junk));
  EXPECT_EQ(log.Count("Parse Deliverer's Msg failed!"), 1);
  EXPECT_TRUE(d.ReceiveAck(reply));
  EXPECT_TRUE(d.ReceiveAck(reply));  // read again, but the command is complete
  ASSERT_EQ(issuer.calls.size(), 1u);
  EXPECT_EQ(issuer.names[0], "Foo");
  EXPECT_EQ(static_cast<int>(issuer.calls[0]["Answer"]), 7);
}

TEST_F(RawDeliverer, ASecondChannelIsRefusedAndTheFirstKept) {
  // A second loopback TCP pair; its streams are offered as another channel after the first is set.
  int x, y;
  ASSERT_TRUE(cmdtest::MakeTcpPair(&x, &y));
  LoopbackStream other(x), otherPeer(y);
  PMMessageDeliverer d;
  d.Init(service.get());
  ASSERT_TRUE(d.SetCommandChannel(mine.get(), &sendLock, false));
  EXPECT_FALSE(d.SetCommandChannel(&other, NULL, false));
  std::string id = "k1", payload = "QQ==";
  // The frame arriving on peer proves the first channel is still the one in use.
  ASSERT_TRUE(d.Deliver(id, payload, 1, 1, 0, 0));
  std::string frame;
  EXPECT_TRUE(pmtest::ReadPacket(peer.get(), &frame));
}

// ---- Two stacks and a stand-in exchange host -------------------------------------------------

// A issues through exchange 7 on the host; the host relays to B; B answers; the host relays the
// reply back to A. The host's two sides are raw ends of each stack's channels, and it frames
// the relayed envelopes with deliverers of its own, as its services would.
TEST(RelayedCommand, ReachesTheFarHandlerAndItsReplyTheSender) {
  pmtest::PublishedHostName host_name("tx\n");
  // From the reads and relays below: the host reads each stack's outbound frames from b[0] and
  // writes the frames it relays into b[1].
  LinkedHubs toA, toB;  // hubA of each is the stack's; the b-ends are the host's
  ASSERT_TRUE(toA.Make());
  ASSERT_TRUE(toB.Make());
  PMCommandManager a, b, host;
  ASSERT_TRUE(a.Init() && b.Init() && host.Init());
  CommandService* s = NULL;
  ASSERT_TRUE(a.AddStreamHub(&toA.hubA, &s));
  CommandServiceImp* svcA = static_cast<CommandServiceImp*>(s);
  ASSERT_TRUE(b.AddStreamHub(&toB.hubA, &s));
  CommandServiceImp* svcB = static_cast<CommandServiceImp*>(s);
  // Built on the host manager with no stream hub; it serves only to Init the host's relaying
  // deliverers.
  CommandServiceImp hostService(&host);
  // Events started on the stack sides let arriving frames be handled without the test driving
  // them, so results are awaited with WaitCalls.
  toA.a[0]->StartEvents();
  toB.a[0]->StartEvents();

  RecordingHandler far;
  far.answer = true;
  ASSERT_TRUE(svcB->AddCommandHandler("PM_PBC_CMD_Hello", &far, true));
  RecordingHandler issuer;

  PMDictionary args;
  args["a"] = PMObj(static_cast<int>(3));
  // Starts non-null so the check below can show IssueCommand left it as it was.
  void* untouched = &issuer;
  // The 7 is the exchange, and it comes back as ReceiverID 7 in the outbound envelope.
  ASSERT_TRUE(svcA->IssueCommand("PM_PBC_CMD_Hello", args, &issuer, 7, &untouched));
  EXPECT_EQ(untouched, &issuer);  // a relayed command gives no handle

  // Host, side A: the outbound envelope.
  auto readEnvelope = [&](PMStream* from, PMDictionary* envelope) {
    std::string frame, name;
    bool wantReturn = true;
    // An envelope counts only if it is named DeliverMessage and asks for no return.
    return pmtest::ReadPacket(from, &frame) &&
           host.GetTranslator()->FromCommandMsg(0, frame.data() + 6,
                                                static_cast<int>(frame.size() - 6), name, *envelope,
                                                wantReturn) &&
           name == "DeliverMessage" && !wantReturn;
  };
  // The host hands an envelope's payload on, as its exchange does.
  auto relay = [&](PMStream* to, PMDictionary& envelope) {
    PMMessageDeliverer deliverer;
    deliverer.Init(&hostService);
    deliverer.SetCommandChannel(to, NULL, false);
    std::string msgId = StrOf(envelope, "MsgID");
    std::string payload = StrOf(envelope, "Payload");
    // Sender type 1 and id 7 are passed as in the relayed case of the raw tests.
    return deliverer.Deliver(msgId, payload, 1, 7, 0, 0);
  };
  PMDictionary outbound;
  ASSERT_TRUE(readEnvelope(toA.b[0], &outbound));
  std::string msgId = StrOf(outbound, "MsgID");
  // The id starts with "tx" and has no line break, even though the published name is "tx\n".
  EXPECT_EQ(msgId.find("tx"), 0u);
  EXPECT_EQ(msgId.find('\n'), std::string::npos);
  EXPECT_EQ(static_cast<int>(outbound["ReceiverType"]), 1);
  EXPECT_EQ(static_cast<unsigned int>(outbound["ReceiverID"]), 7u);

  // Host relays to B.
  ASSERT_TRUE(relay(toB.b[1], outbound));
  ASSERT_TRUE(far.WaitCalls(1));
  EXPECT_EQ(far.names[0], "PM_PBC_CMD_Hello");
  EXPECT_EQ(static_cast<int>(far.calls[0]["a"]), 3);

  // Host, side B: the reply, relayed back to A.
  PMDictionary reply;
  ASSERT_TRUE(readEnvelope(toB.b[0], &reply));
  // The reply carries the outbound MsgID, which is how a reply is matched to the message that
  // caused it, and keeps ReceiverID 7.
  EXPECT_EQ(StrOf(reply, "MsgID"), msgId);
  EXPECT_EQ(static_cast<unsigned int>(reply["ReceiverID"]), 7u);
  ASSERT_TRUE(relay(toA.b[1], reply));
  ASSERT_TRUE(issuer.WaitCalls(1));
  EXPECT_EQ(issuer.names[0], "PM_PBC_CMD_Hello");
  EXPECT_EQ(static_cast<int>(issuer.calls[0]["Answer"]), 42);

  // Events stop before the handler and hubs are removed, so no arriving frame is handled during
  // the teardown.
  toA.StopEvents();
  toB.StopEvents();
  svcB->RemoveCommandHandler("PM_PBC_CMD_Hello", &far, true);
  a.RemoveStreamHub(&toA.hubA);
  b.RemoveStreamHub(&toB.hubA);
}

}  // namespace pm_message_deliverer_test
