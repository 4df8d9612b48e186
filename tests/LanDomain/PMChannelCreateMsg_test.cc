// The channel-create request and response against byte tables written from the format, and
// python3's struct reading of the same bytes.
#include "LanDomain/PMChannelCreateMsg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/python3.h"

namespace pm_channel_create_msg_test {

typedef std::vector<unsigned char> Bytes;

// token 0x11223344, type 0x4000, reason 2, version 5.1.
const Bytes kRequest = {
    0x00, 0x09,              // packet type 9, big-endian
    0x05,                    // sender's protocol major
    0x01,                    // sender's protocol minor
    0x00, 0x0C,              // payload length 12, big-endian
    0x44, 0x33, 0x22, 0x11,  // acceptor token, little-endian
    0x00, 0x40, 0x00, 0x00,  // stream type 0x4000, little-endian
    0x02, 0x00, 0x00, 0x00,  // reason 2, little-endian
};

// Refused, version 5.1.
const Bytes kRefusal = {
    0x00, 0x0A,  // packet type 10, big-endian
    0x05,        // responder's protocol major
    0x01,        // responder's protocol minor
    0x00, 0x04,  // payload length 4, big-endian
    0xFF, 0xFF,  // result -1, big-endian
    0x00, 0x00,  // zero
};

// Accepted, version 2.1.
const Bytes kAcceptance = {
    0x00, 0x0A,  // packet type 10
    0x02,        // major
    0x01,        // minor
    0x00, 0x04,  // payload length 4
    0x00, 0x00,  // result 0
    0x00, 0x00,  // zero
};

Bytes BuildRequest(uint32_t token, uint32_t type, uint32_t reason) {
  PMChannelCreateRequest r;
  r.acceptor_token = token;
  r.stream_type = type;
  r.reason = reason;
  Bytes out(PMCHANNEL_CREATE_REQUEST_SIZE);
  PMBuildChannelCreateRequest(r, 5, 1, out.data());
  return out;
}

std::string Hex(const Bytes& b) {
  std::string s;
  for (unsigned char c : b) {
    char h[3];
    snprintf(h, sizeof(h), "%02x", c);
    s += h;
  }
  return s;
}

TEST(PMChannelCreateMsgTest, RequestBytesFollowTheTable) {
  EXPECT_EQ(kRequest, BuildRequest(0x11223344, 0x4000, 2));
}

TEST(PMChannelCreateMsgTest, PayloadParsesFromTheTable) {
  const PMChannelCreateRequest r = PMParseChannelCreatePayload(kRequest.data() + 6);
  EXPECT_EQ(0x11223344u, r.acceptor_token);
  EXPECT_EQ(0x4000u, r.stream_type);
  EXPECT_EQ(2u, r.reason);
}

TEST(PMChannelCreateMsgTest, ResponseBytesFollowTheTable) {
  Bytes out(PMCHANNEL_CREATE_RESPONSE_SIZE);
  PMBuildChannelCreateResponse(PMCHANNEL_CREATE_REFUSED, 5, 1, out.data());
  EXPECT_EQ(kRefusal, out);
  PMBuildChannelCreateResponse(PMCHANNEL_CREATE_ACCEPTED, 2, 1, out.data());
  EXPECT_EQ(kAcceptance, out);
  EXPECT_EQ(0xFFFF, PMChannelCreateResponseResult(kRefusal.data()));
  EXPECT_EQ(0, PMChannelCreateResponseResult(kAcceptance.data()));
}

TEST(PMChannelCreateMsgTest, Python3ReadsTheSameFields) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  const Bytes request = BuildRequest(0x7ABCDEF1, 0x80, 1);
  Bytes response(PMCHANNEL_CREATE_RESPONSE_SIZE);
  PMBuildChannelCreateResponse(PMCHANNEL_CREATE_REFUSED, 5, 1, response.data());
  std::string out;
  ASSERT_TRUE(
      pmtest::RunPython3(python,
                         "import struct, sys\n"
                         "q = bytes.fromhex(sys.argv[1]); a = bytes.fromhex(sys.argv[2])\n"
                         "assert len(q) == 18 and len(a) == 10\n"
                         "print(*struct.unpack('>HBBH', q[:6]), *struct.unpack('<III', q[6:]))\n"
                         "print(*struct.unpack('>HBBHHH', a))\n",
                         Hex(request) + " " + Hex(response), &out));
  EXPECT_EQ("9 5 1 12 2059198193 128 1\n10 5 1 4 65535 0\n", out);
}

}  // namespace pm_channel_create_msg_test
