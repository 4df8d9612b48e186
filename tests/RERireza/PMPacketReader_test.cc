#include "RERireza/PMPacketReader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RERireza/CommandMsgTranslator.h"
#include "tests/support/python3.h"

namespace {

typedef std::vector<unsigned char> Bytes;

PMPacketReadResult Read(const Bytes& bytes, PMPacketView* view) {
  return PMReadPacket(bytes.empty() ? nullptr : bytes.data(), bytes.size(), view);
}

struct ReadCase {
  const char* what;
  Bytes wire;
  PMPacketReadResult result;
  uint16_t type;
  uint16_t length;
  size_t body_available;
  size_t packet_size;
};

TEST(PMPacketReaderTest, TakesPacketsApart) {
  const ReadCase cases[] = {
      {"PING",
       {
           0x00, 0x06,  // type 6
           0x00, 0x00,  // major, minor
           0x00, 0x00,  // length 0
       },
       PMPACKET_READ_COMPLETE,
       6,
       0,
       0,
       6},
      {"type-3 command with a short body",
       {
           0x00, 0x03,         // type 3
           0x05, 0x01,         // major 5, minor 1
           0x00, 0x04,         // length 4
           '<', 'a', '/', '>'  // body
       },
       PMPACKET_READ_COMPLETE,
       3,
       4,
       4,
       10},
      {"version bytes are not looked at",
       {
           0x00, 0x0B,  // type 11
           0xFF, 0xEE,  // major, minor: anything
           0x00, 0x01,  // length 1
           'x',         // body
       },
       PMPACKET_READ_COMPLETE,
       11,
       1,
       1,
       7},
      {"nothing at all", {}, PMPACKET_READ_SHORT_HEADER, 0, 0, 0, 0},
      {"one byte",
       {
           0x00,  // half a type
       },
       PMPACKET_READ_SHORT_HEADER,
       0,
       0,
       0,
       0},
      {"header cut before its length",
       {
           0x00, 0x03,  // type 3
           0x05, 0x01,  // major, minor
           0x00,        // half a length
       },
       PMPACKET_READ_SHORT_HEADER,
       0,
       0,
       0,
       0},
      {"header announcing more than follows",
       {
           0x00, 0x02,    // type 2
           0x05, 0x01,    // major, minor
           0x00, 0x10,    // length 16
           'a', 'b', 'c'  // 3 of the 16 body bytes
       },
       PMPACKET_READ_SHORT_BODY,
       2,
       16,
       3,
       22},
      {"body one byte short",
       {
           0x00, 0x03,    // type 3
           0x05, 0x01,    // major, minor
           0x00, 0x04,    // length 4
           '<', 'a', '/'  // 3 of the 4 body bytes
       },
       PMPACKET_READ_SHORT_BODY,
       3,
       4,
       3,
       10},
      {"largest length, bytes above 0x7F",
       {
           0xFF, 0xFF,  // type 65535
           0x00, 0x00,  // major, minor
           0xFF, 0xFF,  // length 65535
       },
       PMPACKET_READ_SHORT_BODY,
       65535,
       65535,
       0,
       65541},
      {"the next packet stays behind",
       {
           0x00, 0x05,  // type 5
           0x00, 0x00,  // major, minor
           0x00, 0x01,  // length 1
           'r',         // body
           0x00, 0x06,  // next packet: type 6 ...
       },
       PMPACKET_READ_COMPLETE,
       5,
       1,
       1,
       7},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    PMPacketView view;
    std::memset(&view, 0xA5, sizeof(view));
    EXPECT_EQ(c.result, Read(c.wire, &view));
    EXPECT_EQ(c.type, view.type);
    EXPECT_EQ(c.length, view.length);
    EXPECT_EQ(c.body_available, view.body_available);
    EXPECT_EQ(c.packet_size, view.packet_size);
    if (c.result == PMPACKET_READ_COMPLETE)
      EXPECT_EQ(c.wire.data() + 6, view.body);
    else
      EXPECT_EQ(nullptr, view.body);
  }
}

TEST(PMPacketReaderTest, CommandTypesAreThoseAReceiverAccepts) {
  std::vector<uint16_t> accepted;
  for (uint32_t t = 0; t <= 0xFFFF; ++t) {
    if (PMIsCommandPacketType(static_cast<uint16_t>(t)))
      accepted.push_back(static_cast<uint16_t>(t));
  }
  EXPECT_EQ(std::vector<uint16_t>({2, 3, 5, 7, 11}), accepted);
}

// A receiver's view of the stream: the packets one after another, each body decoded as the
// command document it carries.
TEST(PMPacketReaderTest, WalksAStreamAndHandsCommandBodiesToTheCodec) {
  const std::string doc =
      "<PMMsg version=\"1.0\"><Command Name=\"Foo\" Return=\"true\">"
      "<Argument Name=\"a\" Type=\"OT_S32\" Value=\"5\"/></Command></PMMsg>";
  Bytes stream = {
      0x00, 0x06,                                    // PING: type 6
      0x00, 0x00,                                    // major, minor
      0x00, 0x00,                                    // length 0
      0x00, 0x03,                                    // command: type 3
      0x05, 0x01,                                    // major 5, minor 1
      0x00, static_cast<unsigned char>(doc.size()),  // length (< 256)
  };
  stream.insert(stream.end(), doc.begin(), doc.end());
  const Bytes tail = {
      0x00, 0x07,  // type 7, cut short
      0x05,        // major; minor and length missing
  };
  stream.insert(stream.end(), tail.begin(), tail.end());

  size_t offset = 0;
  PMPacketView view;
  ASSERT_EQ(PMPACKET_READ_COMPLETE, PMReadPacket(stream.data(), stream.size(), &view));
  EXPECT_EQ(PMMSG_TYPE_PING, view.type);
  EXPECT_FALSE(PMIsCommandPacketType(view.type));
  offset += view.packet_size;

  ASSERT_EQ(PMPACKET_READ_COMPLETE,
            PMReadPacket(stream.data() + offset, stream.size() - offset, &view));
  EXPECT_EQ(PMMSG_TYPE_COMMAND, view.type);
  ASSERT_TRUE(PMIsCommandPacketType(view.type));
  XMLCommandMsgTranslator translator;
  std::string name;
  PMDictionary args;
  bool want_return = false;
  ASSERT_TRUE(translator.FromCommandMsg(0, reinterpret_cast<const char*>(view.body), view.length,
                                        name, args, want_return));
  EXPECT_EQ("Foo", name);
  EXPECT_TRUE(want_return);
  EXPECT_EQ(5, static_cast<int>(args["a"]));
  offset += view.packet_size;

  EXPECT_EQ(PMPACKET_READ_SHORT_HEADER,
            PMReadPacket(stream.data() + offset, stream.size() - offset, &view));
  EXPECT_EQ(3u, stream.size() - offset);
}

// python3's struct packs the headers (">HBBH": big-endian type, major, minor, length); the
// reader must find the same fields in its bytes.
TEST(PMPacketReaderTest, ReadsWhatPythonStructPacks) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  // Writes the packets as hex on one line, then "type length" per packet.
  const std::string script =
      "import struct\n"
      "pk=[(6,0,0,b''),(3,5,1,b'<PMMsg/>'),(0x1234,0xAB,0xCD,bytes(range(256))*2),"
      "(0xFFFF,0,0,b'z'),(17,0,0,b'\\x00\\x01\\x02\\x03')]\n"
      "print(b''.join(struct.pack('>HBBH',t,a,b,len(d))+d for t,a,b,d in pk).hex())\n"
      "for t,a,b,d in pk: print(t,len(d))\n";
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(python, script, "", &out)) << out;

  const size_t eol = out.find('\n');
  ASSERT_NE(std::string::npos, eol);
  Bytes stream;
  for (size_t i = 0; i + 1 < eol; i += 2)
    stream.push_back(static_cast<unsigned char>(std::stoi(out.substr(i, 2), nullptr, 16)));
  std::string ours;
  size_t offset = 0;
  PMPacketView view;
  while (PMReadPacket(stream.data() + offset, stream.size() - offset, &view) ==
         PMPACKET_READ_COMPLETE) {
    ours += std::to_string(view.type) + " " + std::to_string(view.length) + "\n";
    offset += view.packet_size;
  }
  EXPECT_EQ(stream.size(), offset);
  EXPECT_EQ(out.substr(eol + 1), ours);
}

}  // namespace
