// The receive loop of the HID event processor over a loopback channel: each record type reaches
// its signal with the record's fields, payloads arrive whole, unknown types are skipped, and the
// loop ends on a channel error, a hold-on, the end of the stream, Stop, or a payload length or
// count the peer got wrong.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "PMDesktop/PMHIDEventProcessor.h"
#include "tests/support/RecordingHIDHandler.h"
#include "tests/support/desktop/HIDChannel.h"
#include "tests/support/desktop/HIDRecords.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/python3.h"

namespace pmhid_event_processor_receive_test {

using hidtest::AllTypes;
using hidtest::RecordCase;

const char kDone[] = "HID receiver work done!!!";

class HIDReceiveTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(processor_.Init(false));
    ASSERT_TRUE(processor_.SetHIDChannel(channel_.stream()));
    handler_.Connect(&processor_);
  }
  void TearDown() override { processor_.Stop(); }

  // Starts the loop with |done| watched.
  void Start() {
    log_.Watch(kDone);
    processor_.Start();
  }

  sockettest::LogCapture log_{talk_base::LS_INFO};
  hidtest::HIDChannel channel_;
  pmtest::RecordingHIDHandler handler_;
  PMHIDEventProcessor processor_;
};

TEST_F(HIDReceiveTest, EachTypeReachesItsSignalWithTheRecordsFields) {
  Start();
  std::vector<std::string> expected;
  for (const RecordCase& c : AllTypes()) {
    ASSERT_TRUE(channel_.PeerWrite(c.bytes)) << c.name;
    expected.push_back(c.call);
  }
  ASSERT_TRUE(handler_.WaitFor(expected.size()));
  EXPECT_EQ(expected, handler_.Calls());
}

// python3's struct reads the same bytes as five little-endian ints per record, with the payload
// after touch, UART and IR records, and must name the same calls.
TEST_F(HIDReceiveTest, Python3StructReadsTheRecordsAsTheProcessorDoes) {
  const std::string python = pmtest::FindPython3();
  ASSERT_FALSE(python.empty()) << "python3 is part of the test tools";
  std::string all;
  for (const RecordCase& c : AllTypes())
    all += c.bytes;
  const char kScript[] = R"(
import struct, sys
b = bytes.fromhex(sys.argv[1])
off = 0
names = {1: 'mouse', 3: 'remote', 5: 'touchpad'}
while off < len(b):
    t, a, s, p1, p2 = struct.unpack_from('<5i', b, off)
    off += 20
    if t in names:
        print(names[t], a, p1, p2)
    elif t == 2:
        print('keyboard', a, s)
    elif t in (4, 6, 7):
        payload = b[off:off + p2]
        off += p2
        if t == 4:
            for i in range(p1):
                struct.unpack_from('<4i', payload, 16 * i)
            print('touch', payload.hex(), p1, p2)
        else:
            print('uart' if t == 6 else 'ir', payload[:p1].hex(), p1)
)";
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(python, kScript, pmtest::HexOf(all), &out));
  Start();
  ASSERT_TRUE(channel_.PeerWrite(all));
  ASSERT_TRUE(handler_.WaitFor(AllTypes().size()));
  std::string ours;
  for (const std::string& call : handler_.Calls())
    ours += call + "\n";
  EXPECT_EQ(out, ours);
}

TEST_F(HIDReceiveTest, TouchPayloadInPiecesGivesOneSignalAfterTheLast) {
  Start();
  const std::string touch = AllTypes()[3].bytes;
  const std::string mouse = AllTypes()[0].bytes;
  ASSERT_TRUE(channel_.PeerWrite(mouse + touch.substr(0, 31)));
  ASSERT_TRUE(handler_.WaitFor(1));
  // The mouse record was handled; the touch payload is still 21 bytes short.
  EXPECT_EQ(1u, handler_.Calls().size());
  ASSERT_TRUE(channel_.PeerWrite(touch.substr(31, 10)));
  ASSERT_TRUE(channel_.PeerWrite(touch.substr(41) + mouse));
  ASSERT_TRUE(handler_.WaitFor(3));
  EXPECT_EQ((std::vector<std::string>{AllTypes()[0].call, AllTypes()[3].call, AllTypes()[0].call}),
            handler_.Calls());
}

TEST_F(HIDReceiveTest, UnknownTypeIsSkippedAndEmptyPayloadIsPassedOn) {
  Start();
  const std::string emptyTouch(
      "\x04\x00\x00\x00"   // type 4 touch
      "\x00\x00\x00\x00"   // action unused
      "\x00\x00\x00\x00"   // symbol unused
      "\x00\x00\x00\x00"   // param1 0 contacts
      "\x00\x00\x00\x00",  // param2 0 payload bytes
      20);
  ASSERT_TRUE(channel_.PeerWrite(hidtest::UnknownType() + AllTypes()[1].bytes + emptyTouch +
                                 AllTypes()[0].bytes));
  ASSERT_TRUE(handler_.WaitFor(3));
  EXPECT_EQ((std::vector<std::string>{AllTypes()[1].call, "touch - 0 0", AllTypes()[0].call}),
            handler_.Calls());
}

// What the peer controls is checked: a length beyond the cap or below zero ends the channel; a
// count that does not fit the payload drops that record only.
TEST_F(HIDReceiveTest, PayloadLengthAndCountAreCheckedBeforeUse) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ends;
  };
  const std::vector<Case> cases = {
      {"touch length above the cap",
       std::string("\x04\x00\x00\x00"   // type 4 touch
                   "\x00\x00\x00\x00"   // action
                   "\x00\x00\x00\x00"   // symbol
                   "\x01\x00\x00\x00"   // param1 1 contact
                   "\x01\x10\x00\x00",  // param2 4097 bytes: one above the cap
                   20),
       true},
      {"UART length below zero",
       std::string("\x06\x00\x00\x00"   // type 6 UART
                   "\x00\x00\x00\x00"   // action
                   "\x00\x00\x00\x00"   // symbol
                   "\x01\x00\x00\x00"   // param1 1 byte
                   "\xff\xff\xff\xff",  // param2 -1
                   20),
       true},
      {"three contacts in 32 bytes",
       std::string("\x04\x00\x00\x00"   // type 4 touch
                   "\x00\x00\x00\x00"   // action
                   "\x00\x00\x00\x00"   // symbol
                   "\x03\x00\x00\x00"   // param1 3 contacts: 48 bytes
                   "\x20\x00\x00\x00",  // param2 32 bytes
                   20) +
           std::string(32, '\x11'),
       false},
      {"IR count above its length",
       std::string("\x07\x00\x00\x00"  // type 7 IR
                   "\x00\x00\x00\x00"  // action
                   "\x00\x00\x00\x00"  // symbol
                   "\x05\x00\x00\x00"  // param1 5 bytes
                   "\x02\x00\x00\x00"  // param2 2 bytes
                   "\x01\x02",         // IR data
                   22),
       false},
      {"negative contact count",
       std::string("\x04\x00\x00\x00"   // type 4 touch
                   "\x00\x00\x00\x00"   // action
                   "\x00\x00\x00\x00"   // symbol
                   "\xff\xff\xff\xff"   // param1 -1
                   "\x00\x00\x00\x00",  // param2 0
                   20),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hidtest::HIDChannel channel;
    PMHIDEventProcessor processor;
    pmtest::RecordingHIDHandler handler;
    processor.Init(false);
    processor.SetHIDChannel(channel.stream());
    handler.Connect(&processor);
    sockettest::LogCapture log(talk_base::LS_INFO);
    log.Watch(kDone);
    processor.Start();
    ASSERT_TRUE(channel.PeerWrite(c.bytes + AllTypes()[0].bytes));
    if (c.ends) {
      ASSERT_TRUE(log.WaitFor());
      EXPECT_EQ(1, log.Count("HID payload length out of range:"));
      EXPECT_TRUE(handler.Calls().empty());
    } else {
      ASSERT_TRUE(handler.WaitFor(1));
      EXPECT_EQ(std::vector<std::string>{AllTypes()[0].call}, handler.Calls());
      EXPECT_EQ(1, log.Count("record dropped, count:"));
    }
    processor.Stop();
  }
}

TEST_F(HIDReceiveTest, TheLargestPayloadIsAccepted) {
  Start();
  std::string record(
      "\x04\x00\x00\x00"   // type 4 touch
      "\x00\x00\x00\x00"   // action
      "\x00\x00\x00\x00"   // symbol
      "\x00\x01\x00\x00"   // param1 256 contacts
      "\x00\x10\x00\x00",  // param2 4096 bytes: the cap
      20);
  ASSERT_TRUE(channel_.PeerWrite(record + std::string(4096, '\x22')));
  ASSERT_TRUE(handler_.WaitFor(1));
  EXPECT_EQ("touch " + std::string(8192, '2') + " 256 4096", handler_.Calls()[0]);
}

// The end of the stream ends the loop after the last whole record; it is not replayed.
TEST_F(HIDReceiveTest, EndOfStreamEndsTheLoop) {
  Start();
  ASSERT_TRUE(channel_.PeerWrite(AllTypes()[0].bytes + AllTypes()[1].bytes.substr(0, 7)));
  channel_.PeerEnd();
  ASSERT_TRUE(log_.WaitFor());
  EXPECT_EQ(std::vector<std::string>{AllTypes()[0].call}, handler_.Calls());
  EXPECT_EQ(1, log_.Count("HID channel received error! Error code:"));
}

TEST_F(HIDReceiveTest, EndOfStreamInAPayloadEndsTheLoopWithItsKind) {
  Start();
  ASSERT_TRUE(channel_.PeerWrite(AllTypes()[5].bytes.substr(0, 21)));
  channel_.PeerEnd();
  ASSERT_TRUE(log_.WaitFor());
  EXPECT_TRUE(handler_.Calls().empty());
  EXPECT_EQ(1, log_.Count("HID UART channel received error! Error code:"));
}

TEST_F(HIDReceiveTest, HoldOnEndsTheLoop) {
  Start();
  ASSERT_TRUE(channel_.PeerWrite(AllTypes()[0].bytes));
  ASSERT_TRUE(handler_.WaitFor(1));
  channel_.stream()->HoldOn();
  ASSERT_TRUE(log_.WaitFor());
  EXPECT_EQ(1, log_.Count("HID processor needs to quit because of channel hold-on"));
}

// A feature restarted over the same channel after a hold-on (a stream mode change): the first
// loop ended on the hold, its Stop woke a read that was over already, and the channel went on.
// The new loop reads records as they come; the old loop's wake-up does not end it.
TEST_F(HIDReceiveTest, ALoopStartedAfterHoldOnAndContinueReadsOn) {
  Start();
  channel_.stream()->HoldOn();
  ASSERT_TRUE(log_.WaitFor());
  processor_.Stop();
  channel_.stream()->Continue();

  PMHIDEventProcessor restarted;
  ASSERT_TRUE(restarted.Init(false));
  ASSERT_TRUE(restarted.SetHIDChannel(channel_.stream()));
  pmtest::RecordingHIDHandler handler;
  handler.Connect(&restarted);
  restarted.Start();
  ASSERT_TRUE(channel_.PeerWrite(AllTypes()[0].bytes));
  ASSERT_TRUE(handler.WaitFor(1));
  ASSERT_TRUE(channel_.PeerWrite(AllTypes()[1].bytes));
  ASSERT_TRUE(handler.WaitFor(2));
  EXPECT_EQ((std::vector<std::string>{AllTypes()[0].call, AllTypes()[1].call}), handler.Calls());
  EXPECT_EQ(1, log_.Count("HID processor needs to quit because of channel hold-on"));
  restarted.Stop();
}

TEST_F(HIDReceiveTest, StopFromAnotherThreadReturnsAfterTheThreadEnded) {
  Start();
  ASSERT_TRUE(channel_.PeerWrite(AllTypes()[0].bytes));
  ASSERT_TRUE(handler_.WaitFor(1));
  // The loop is now blocked reading the next record.
  std::thread stopper([this] { processor_.Stop(); });
  stopper.join();
  EXPECT_EQ(1, log_.Count(kDone));
  EXPECT_FALSE(processor_.started());
}

TEST_F(HIDReceiveTest, SecondChannelIsRefusedAndTheFirstKept) {
  hidtest::HIDChannel other;
  EXPECT_FALSE(processor_.SetHIDChannel(other.stream()));
  Start();
  ASSERT_TRUE(other.PeerWrite(AllTypes()[1].bytes));
  ASSERT_TRUE(channel_.PeerWrite(AllTypes()[0].bytes));
  ASSERT_TRUE(handler_.WaitFor(1));
  EXPECT_EQ(std::vector<std::string>{AllTypes()[0].call}, handler_.Calls());
}

TEST(HIDReceiveNoChannelTest, StartWithoutChannelDoesNothing) {
  PMHIDEventProcessor processor;
  processor.Init(false);
  processor.Start();
  EXPECT_FALSE(processor.started());
  processor.Stop();
}

}  // namespace pmhid_event_processor_receive_test
