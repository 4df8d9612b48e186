#include "RERireza/PMPacketReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "RERireza/CommandMsgTranslator.h"
#include "tests/support/ByteStream.h"
#include "tests/support/python3.h"
#include "tests/support/time/FakeTick.h"

namespace pm_packet_reader_test {

using pmtest::ByteStream;

// Waits as the receivers' blocking loops and event path use them, and as an executor reads on a
// channel shared under a lock (two tries a part).
const PMPacketReadWaits kTimed = {10, 10, 0, NULL};
const PMPacketReadWaits kTries = {0, 0, 2, NULL};

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s += static_cast<char>(v);
  return s;
}

struct ReadCase {
  const char* what;
  std::vector<std::string> pieces;  // what the peer sends, with a silence between two pieces
  bool closeAtEnd;                  // the peer closes after the last piece
  PMPacketReadWaits waits;
  PMPacketReadResult result;
  uint16_t type;
  uint16_t length;
  std::string body;
  int error;
  size_t consumed;  // bytes taken off the stream
};

TEST(PMPacketReaderTest, ReadsOneWholePacketOrSaysHowFarItGot) {
  const std::string largest(65535, 'L');
  const ReadCase cases[] = {
      {"PING",
       {Bytes({
           0x00, 0x06,  // type 6
           0x00, 0x00,  // major, minor
           0x00, 0x00,  // length 0
       })},
       false,
       kTimed,
       PMPACKET_READ_COMPLETE,
       6,
       0,
       "",
       0,
       6},
      {"type-3 command with a short body",
       {Bytes({
            0x00, 0x03,  // type 3
            0x05, 0x01,  // major 5, minor 1
            0x00, 0x04,  // length 4
        }) +
        "<a/>"},  // body
       false,
       kTimed,
       PMPACKET_READ_COMPLETE,
       3,
       4,
       "<a/>",
       0,
       10},
      {"version bytes are not looked at",
       {Bytes({
            0x00, 0x0B,  // type 11
            0xFF, 0xEE,  // major, minor: anything
            0x00, 0x01,  // length 1
        }) +
        "x"},  // body
       false,
       kTimed,
       PMPACKET_READ_COMPLETE,
       11,
       1,
       "x",
       0,
       7},
      {"the next packet stays behind",
       {Bytes({
           0x00, 0x05,  // type 5
           0x00, 0x00,  // major, minor
           0x00, 0x01,  // length 1
           'r',         // body
           0x00, 0x06,  // next packet: type 6 ...
       })},
       false,
       kTimed,
       PMPACKET_READ_COMPLETE,
       5,
       1,
       "r",
       0,
       7},
      {"largest length, bytes above 0x7F",
       {Bytes({
            0xFF, 0xFF,  // type 65535
            0x00, 0x00,  // major, minor
            0xFF, 0xFF,  // length 65535
        }) +
        largest},  // body
       false,
       kTimed,
       PMPACKET_READ_COMPLETE,
       65535,
       65535,
       largest,
       0,
       65541},
      {"silence: nothing taken", {}, false, kTimed, PMPACKET_READ_NOTHING, 0, 0, "", 0, 0},
      {"the peer closed", {}, true, kTimed, PMPACKET_READ_FAILED, 0, 0, "", 32, 0},
      {"part of a header, then silence",
       {Bytes({
           0x00, 0x03,  // type 3
           0x05,        // major; minor and length missing
       })},
       false,
       kTimed,
       PMPACKET_READ_SHORT_HEADER,
       0,
       0,
       "",
       0,
       3},
      {"part of a header, then the peer closed",
       {Bytes({
           0x00, 0x03,  // type 3
           0x05, 0x01,  // major, minor
           0x00,        // half a length
       })},
       true,
       kTimed,
       PMPACKET_READ_FAILED,
       0,
       0,
       "",
       32,
       5},
      {"header announcing more than follows, then silence",
       {Bytes({
            0x00, 0x02,  // type 2
            0x05, 0x01,  // major, minor
            0x00, 0x10,  // length 16
        }) +
        "abc"},  // 3 of the 16 body bytes
       false,
       kTimed,
       PMPACKET_READ_SHORT_BODY,
       2,
       16,
       "",
       11,
       9},
      {"body one byte short, then the peer closed",
       {Bytes({
            0x00, 0x03,  // type 3
            0x05, 0x01,  // major, minor
            0x00, 0x04,  // length 4
        }) +
        "<a/"},  // 3 of the 4 body bytes
       true,
       kTimed,
       PMPACKET_READ_SHORT_BODY,
       3,
       4,
       "",
       32,
       9},
      {"tries: a header and a body each in two pieces",
       {Bytes({
            0x00, 0x04,  // type 4
            0x00,        // major
        }),
        Bytes({
            0x00,        // minor
            0x00, 0x04,  // length 4
        }) + "<a",       // body, first half
        "/>"},           // body, second half
       false,
       kTries,
       PMPACKET_READ_COMPLETE,
       4,
       4,
       "<a/>",
       0,
       10},
      {"tries: two silences in a row give up",
       {Bytes({
            0x00, 0x04,  // type 4
            0x00, 0x00,  // major, minor
            0x00, 0x02,  // length 2
        }),
        "", "ok"},
       false,
       kTries,
       PMPACKET_READ_SHORT_BODY,
       4,
       2,
       "",
       -1,
       6},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    ByteStream stream(c.pieces, c.closeAtEnd);
    PMPacket packet;
    packet.type = 99;  // a packet read before is replaced
    packet.error = 99;
    ASSERT_EQ(c.result, PMReadPacket(&stream, c.waits, &packet));
    EXPECT_EQ(c.type, packet.type);
    EXPECT_EQ(c.length, packet.length);
    EXPECT_EQ(c.error, packet.error);
    EXPECT_EQ(c.consumed, stream.consumed());
    if (c.result == PMPACKET_READ_COMPLETE) {
      ASSERT_NE(nullptr, packet.body.get());
      EXPECT_EQ(c.body, std::string(packet.body.get(), packet.length));
      EXPECT_EQ('\0', packet.body[packet.length]);  // the zero byte behind
    } else {
      EXPECT_EQ(nullptr, packet.body.get());
    }
  }
}

TEST(PMPacketReaderTest, HoldsTheLockForTheWholePacket) {
  talk_base::CriticalSection lock;
  ByteStream stream({Bytes({
                         0x00, 0x04,  // type 4
                         0x00, 0x00,  // major, minor
                         0x00, 0x02,  // length 2
                     }) +
                     "ok"});  // body
  int heldElsewhere = 0;
  stream.onRead = [&] {
    // Another thread cannot have the lock while a part is read.
    auto other = std::async(std::launch::async, [&] {
      if (!lock.TryEnter())
        return false;
      lock.Leave();
      return true;
    });
    if (!other.get())
      ++heldElsewhere;
  };
  PMPacket packet;
  const PMPacketReadWaits waits = {0, 0, 2, &lock};
  ASSERT_EQ(PMPACKET_READ_COMPLETE, PMReadPacket(&stream, waits, &packet));
  EXPECT_EQ(2, stream.syncReads);
  EXPECT_EQ(2, heldElsewhere);
  EXPECT_TRUE(lock.TryEnter());  // and let go afterwards
  lock.Leave();
}

TEST(PMPacketReaderTest, CommandTypesAreThoseAReceiverAccepts) {
  std::vector<uint16_t> accepted;
  for (uint32_t t = 0; t <= 0xFFFF; ++t) {
    if (PMIsCommandPacketType(static_cast<uint16_t>(t)))
      accepted.push_back(static_cast<uint16_t>(t));
  }
  EXPECT_EQ(std::vector<uint16_t>({2, 3, 5, 7, 11}), accepted);
}

// A receiver's view of the channel: the packets one after another, each command body decoded
// as the document it carries, until the peer closes in the middle of a header.
TEST(PMPacketReaderTest, WalksAStreamAndHandsCommandBodiesToTheCodec) {
  const std::string doc =
      "<PMMsg version=\"1.0\"><Command Name=\"Foo\" Return=\"true\">"
      "<Argument Name=\"a\" Type=\"OT_S32\" Value=\"5\"/></Command></PMMsg>";
  const std::string bytes = Bytes({
                                0x00, 0x06,                          // PING: type 6
                                0x00, 0x00,                          // major, minor
                                0x00, 0x00,                          // length 0
                                0x00, 0x03,                          // command: type 3
                                0x05, 0x01,                          // major 5, minor 1
                                0x00, static_cast<int>(doc.size()),  // length (< 256)
                            }) +
                            doc +
                            Bytes({
                                0x00, 0x07,  // type 7, cut short by the close
                                0x05,        // major; minor and length missing
                            });
  ByteStream stream({bytes});
  PMPacket packet;
  ASSERT_EQ(PMPACKET_READ_COMPLETE, PMReadPacket(&stream, kTimed, &packet));
  EXPECT_EQ(PMMSG_TYPE_PING, packet.type);
  EXPECT_FALSE(PMIsCommandPacketType(packet.type));

  ASSERT_EQ(PMPACKET_READ_COMPLETE, PMReadPacket(&stream, kTimed, &packet));
  EXPECT_EQ(PMMSG_TYPE_COMMAND, packet.type);
  ASSERT_TRUE(PMIsCommandPacketType(packet.type));
  XMLCommandMsgTranslator translator;
  std::string name;
  PMDictionary args;
  bool want_return = false;
  ASSERT_TRUE(
      translator.FromCommandMsg(0, packet.body.get(), packet.length, name, args, want_return));
  EXPECT_EQ("Foo", name);
  EXPECT_TRUE(want_return);
  EXPECT_EQ(5, static_cast<int>(args["a"]));

  EXPECT_EQ(PMPACKET_READ_FAILED, PMReadPacket(&stream, kTimed, &packet));
  EXPECT_EQ(32, packet.error);
  EXPECT_EQ(bytes.size(), stream.consumed());
}

// python3's struct packs the headers (">HBBH": big-endian type, major, minor, length); the
// reader must find the same fields and bodies in its bytes.
TEST(PMPacketReaderTest, ReadsWhatPythonStructPacks) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  // Writes the packets as hex on one line, then "type length body-as-hex" per packet.
  const std::string script =
      "import struct\n"
      "pk=[(6,0,0,b''),(3,5,1,b'<PMMsg/>'),(0x1234,0xAB,0xCD,bytes(range(256))*2),"
      "(0xFFFF,0,0,b'z'),(17,0,0,b'\\x00\\x01\\x02\\x03')]\n"
      "print(b''.join(struct.pack('>HBBH',t,a,b,len(d))+d for t,a,b,d in pk).hex())\n"
      "for t,a,b,d in pk: print(t,len(d),d.hex())\n";
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(python, script, "", &out)) << out;

  const size_t eol = out.find('\n');
  ASSERT_NE(std::string::npos, eol);
  std::string bytes;
  for (size_t i = 0; i + 1 < eol; i += 2)
    bytes.push_back(static_cast<char>(std::stoi(out.substr(i, 2), nullptr, 16)));
  ByteStream stream({bytes});
  std::string ours;
  PMPacket packet;
  while (PMReadPacket(&stream, kTimed, &packet) == PMPACKET_READ_COMPLETE) {
    const std::string hex = pmtest::HexOf(std::string(packet.body.get(), packet.length));
    ours += std::to_string(packet.type) + " " + std::to_string(packet.length) + " " + hex + "\n";
  }
  EXPECT_EQ(bytes.size(), stream.consumed());
  EXPECT_EQ(out.substr(eol + 1), ours);
}

// A peer whose bytes arrive one at a time, each |step| ms of the manual clock after the one
// before, except the first |together| bytes, which are there at once. A synchronous read waits
// for each byte it needs (every byte arrives within its wait); Read takes what has arrived.
class TrickleStream : public ByteStream {
 public:
  TrickleStream(const std::string& bytes, size_t together, uint32_t step)
      : ByteStream({}), bytes_(bytes), arrived_(together), step_(step) {}

  talk_base::StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override {
    const size_t n = std::min(len, arrived_ - pos_);
    return Take(buffer, n, read, error);
  }
  talk_base::StreamResult SyncRead(void* buffer, size_t len, size_t* read, int* error, int, int)
      override {
    while (arrived_ - pos_ < len && arrived_ < bytes_.size()) {
      pmtest::FakeTick::Instance()->Advance(step_);
      ++arrived_;
    }
    return Take(buffer, std::min(len, arrived_ - pos_), read, error);
  }
  size_t taken() const { return pos_; }

 private:
  talk_base::StreamResult Take(void* buffer, size_t n, size_t* read, int* error) {
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    *read = n;
    *error = n ? 0 : 11;
    return n ? talk_base::SR_SUCCESS : talk_base::SR_BLOCK;
  }

  const std::string bytes_;
  size_t arrived_;
  size_t pos_ = 0;
  const uint32_t step_;
};

// With |whole| set, one window (1 s here) bounds each part however its bytes trickle in;
// without it, each wait is bounded, and bytes that keep coming keep the read going.
TEST(PMPacketReaderTest, OneWindowBoundsAWholePartHoweverItsBytesTrickleIn) {
  pmtest::ScopedFakeTick tick;
  const std::string packet = Bytes({
                                 0x00, 0x07,  // type 7
                                 0x05, 0x01,  // major 5, minor 1
                                 0x00, 0x04,  // length 4
                             }) +
                             "body";
  struct Case {
    const char* what;
    bool whole;
    size_t together;  // bytes there at once
    uint32_t step;    // ms between two bytes after those
    PMPacketReadResult result;
  };
  const Case cases[] = {
      {"each wait bounded: a slow trickle goes on", false, 0, 400, PMPACKET_READ_COMPLETE},
      {"each part within its window", true, 0, 40, PMPACKET_READ_COMPLETE},
      {"the header trickles past its window", true, 0, 250, PMPACKET_READ_SHORT_HEADER},
      {"the body trickles past its own window", true, 6, 300, PMPACKET_READ_SHORT_BODY},
      {"the body's window starts with the body", true, 0, 150, PMPACKET_READ_COMPLETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PMPacketReadWaits waits = {1, 1, 0, NULL};
    waits.whole = c.whole;
    TrickleStream stream(packet, c.together, c.step);
    PMPacket read;
    ASSERT_EQ(c.result, PMReadPacket(&stream, waits, &read));
    if (c.result == PMPACKET_READ_COMPLETE) {
      EXPECT_EQ(7, read.type);
      EXPECT_EQ("body", std::string(read.body.get(), read.length));
      EXPECT_EQ(packet.size(), stream.taken());
    }
  }
}

// The body is read into the room the caller gives once it knows the header; without room the
// body stays unread.
TEST(PMPacketReaderTest, ReadsTheBodyIntoTheCallersRoom) {
  const std::string packet = Bytes({
                                 0x00, 0x08,  // type 8
                                 0x00, 0x00,  // major, minor
                                 0x00, 0x05,  // length 5
                             }) +
                             "12345";
  for (bool room : {true, false}) {
    SCOPED_TRACE(room ? "room" : "no room");
    ByteStream stream({packet}, false);
    char space[8] = {};
    int asked = 0;
    PMPacketHeader header;
    int error = -1;
    const PMPacketReadResult result = PMReadPacketInto(
        &stream, kTimed,
        [&](const PMPacketHeader& h) -> char* {
          ++asked;
          EXPECT_EQ(8, h.GetType());
          EXPECT_EQ(5, h.GetLength());
          return room ? space : nullptr;
        },
        &header, &error);
    EXPECT_EQ(1, asked);
    EXPECT_EQ(8, header.GetType());
    EXPECT_EQ(0, error);
    if (room) {
      EXPECT_EQ(PMPACKET_READ_COMPLETE, result);
      EXPECT_EQ("12345", std::string(space));
      EXPECT_EQ(packet.size(), stream.consumed());
    } else {
      EXPECT_EQ(PMPACKET_READ_NO_MEMORY, result);
      EXPECT_EQ(6u, stream.consumed());
    }
  }
}

}  // namespace pm_packet_reader_test
