// The event-driven receiver's handling of stream events, fed directly on the test's thread.
#include "RERireza/CommandManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "RERireza/PMPacketHeader.h"
#include "tests/RERireza/ServiceOnChannels.h"
#include "tests/support/Packets.h"
#include "tests/support/rerireza/CommandTestSupport.h"

namespace command_receiver_test {

using cmdtest::LoopbackStream;

class Observer : public PMCommandHandler {
 public:
  void OnCommand(const std::string&, PMDictionary*, PMDictionary*) override { ++commands; }
  void OnCommandError(const std::string& name, int32_t code) override {
    ++errors;
    lastCode = code;
    emptyName = name.empty();
  }
  std::atomic<int> commands{0};
  std::atomic<int> errors{0};
  std::atomic<int> lastCode{0};
  std::atomic<bool> emptyName{false};
};

class ReceiverEvents : public cmdtest::ServiceOnChannels<> {
 protected:
  void SetUp() override {
    cmdtest::ServiceOnChannels<>::SetUp();
    ASSERT_NE(svc, nullptr);
    svc->AddExceptionObserver(&observer);
    svc->AddCommandHandler("Cmd", &observer, true);
  }
  void TearDown() override {
    if (svc)
      svc->RemoveExceptionObserver(&observer);
    cmdtest::ServiceOnChannels<>::TearDown();
  }
  void Raise(int events, int error) { receive->SignalEvent(receive.get(), events, error); }

  Observer observer;
};

TEST_F(ReceiverEvents, EventKinds) {
  struct Case {
    int events;
    int error;
    int errors;  // reports to the observers
  } cases[] = {
      {talk_base::SE_CLOSE, 0, 1},                       // closed: -1000
      {talk_base::SE_READ, 5, 1},                        // an error on the event: -1000
      {talk_base::SE_READ | talk_base::SE_WRITE, 0, 0},  // combinations are ignored
      {talk_base::SE_WRITE, 0, 0},
      {talk_base::SE_OPEN, 0, 0},
  };
  for (const Case& c : cases) {
    observer.errors = 0;
    observer.lastCode = 0;
    Raise(c.events, c.error);
    EXPECT_EQ(observer.errors.load(), c.errors) << "events " << c.events;
    if (c.errors) {
      EXPECT_EQ(observer.lastCode.load(), -1000);
      EXPECT_TRUE(observer.emptyName.load());
    }
  }
}

TEST_F(ReceiverEvents, EmptyBodyIsNotADocumentAndIsNotAnswered) {
  cmdtest::LogCapture log;
  unsigned char header[6] = {0x00, 0x03, 0x05, 0x01, 0x00, 0x00};  // type 3, length 0
  size_t n = 0;
  int err = 0;
  ASSERT_EQ(peerOut->SyncWrite(header, 6, &n, &err, 5, 0), talk_base::SR_SUCCESS);
  Raise(talk_base::SE_READ, 0);
  EXPECT_EQ(log.Count("Parse Command Msg error!"), 1);
  EXPECT_EQ(observer.errors.load(), 0);
  EXPECT_EQ(observer.commands.load(), 0);
  // Nothing came back on the send channel.
  unsigned char back[6];
  EXPECT_EQ(peerIn->SyncRead(back, 6, &n, &err, 0, 200000), talk_base::SR_BLOCK);
}

TEST_F(ReceiverEvents, SpuriousReadEventReadsNothingAndReportsNothing) {
  // Nothing waits: the bounded header read (10 s) gives up without taking the channel down.
  Raise(talk_base::SE_READ, 0);
  EXPECT_EQ(observer.errors.load(), 0);
  EXPECT_EQ(receive->GetState(), talk_base::SS_OPEN);
}

TEST_F(ReceiverEvents, CommandWithoutReturnIsHandledAndNeverAnswered) {
  XMLCommandMsgTranslator t;
  PMDictionary args;
  args["EventCallName"] = PMObj("");
  std::string doc = t.ToCommandMsg(0, "Cmd", args, false);
  const std::string packet = pmtest::PacketHeader(PMMSG_TYPE_COMMAND, doc.size(), 5, 1) + doc;
  size_t n = 0;
  int err = 0;
  ASSERT_EQ(peerOut->SyncWrite(packet.data(), packet.size(), &n, &err, 5, 0),
            talk_base::SR_SUCCESS);
  Raise(talk_base::SE_READ, 0);
  EXPECT_EQ(observer.commands.load(), 1);
  unsigned char back[6];
  EXPECT_EQ(peerIn->SyncRead(back, 6, &n, &err, 0, 200000), talk_base::SR_BLOCK);
}

// Peers write arguments of kinds that do not travel (nil among them); the command still runs
// without them and is answered, or its issuer would wait out its time-out.
TEST_F(ReceiverEvents, ArgumentOfAKindThatDoesNotTravelIsLeftOutAndTheCommandAnswered) {
  cmdtest::RecordingHandler handler;
  handler.answer = true;
  handler.answerValue = 3;
  svc->AddCommandHandler("WithNil", &handler, true);
  const std::string doc =
      "<PMMsg version=\"1.0\"><Command Name=\"WithNil\" Return=\"true\">"
      "<Argument Name=\"gone\" Type=\"OT_NIL\"/>"
      "<Argument Name=\"kept\" Type=\"OT_S32\" Value=\"7\"/></Command></PMMsg>";
  const std::string packet =
      pmtest::PacketHeader(PMMSG_TYPE_DIRECT_COMMAND, doc.size(), 5, 1) + doc;
  size_t n = 0;
  int err = 0;
  ASSERT_EQ(peerOut->SyncWrite(packet.data(), packet.size(), &n, &err, 5, 0),
            talk_base::SR_SUCCESS);
  Raise(talk_base::SE_READ, 0);

  ASSERT_EQ(handler.Calls().size(), 1u);
  PMDictionary args = handler.Calls()[0].args;
  EXPECT_EQ(args.size(), 1u);
  EXPECT_EQ(static_cast<int>(args["kept"]), 7);
  // The answer comes back on the channel the command came on: type 4, version bytes 0.
  std::string answer;
  ASSERT_TRUE(pmtest::ReadPacket(peerOut.get(), &answer, 5));
  const std::string body =
      "<PMMsg version=\"1.0\"><Command Name=\"WithNil\">"
      "<Return Name=\"Answer\" Type=\"OT_S32\" Value=\"3\"/></Command></PMMsg>";
  EXPECT_EQ(answer, pmtest::PacketHeader(4, body.size(), 0, 0) + body);
  svc->RemoveCommandHandler("WithNil", &handler, true);
}

}  // namespace command_receiver_test
