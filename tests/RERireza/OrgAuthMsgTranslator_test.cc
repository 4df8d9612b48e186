// The 404-byte binary form of the authentication request and answer, against tables written from
// the format's definition and against python3's struct.
#include "RERireza/OrgAuthMsgTranslator.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/xmlelement.h"
#include "tests/RERireza/AuthMsgTestSupport.h"
#include "tests/support/python3.h"

namespace org_auth_msg_translator_test {

using authtest::Bytes;
using authtest::Cat;
using authtest::Text;
using authtest::Zeros;

// authtest::Request() on the wire.
const Bytes kRequestBytes = Cat({
    Text("alice", 60),                   //   0 UserName, zero-terminated
    Text(authtest::kDigest, 60),         //  60 Password, MD5 hex, zero-terminated
    {0x07, 0x80},                        // 120 VideoWidth 1920, big-endian
    {0x04, 0x38},                        // 122 VideoHeight 1080, big-endian
    {0x01, 0x00, 0x00, 0x03},            // 124 FeatureRequirements 0x03000001, little-endian
    {0x00, 0x01, 0x02, 0x03},            // 128 FeatureOptions 0x00010203, big-endian
    {0x00, 0x00, 0x00, 0x01},            // 132 RequestFeature 1, big-endian
    {0x12, 0x34},                        // 136 DeviceID 0x1234, big-endian
    {0x00},                              // 138 UsingServerVideoDim 0
    {0x00},                              // 139 pad
    Text("Brannock", 128),               // 140 PeerName, zero-terminated
    {0x00},                              // 268 reserved
    {0x00},                              // 269 FeatureOptionsDefault 0
    Text("PBC_ConferenceService", 128),  // 270 PBCName, zero-terminated
    {0x00, 0x00},                        // 398 pad
    {0x80, 0x00, 0x00, 0x00},            // 400 DefaultFeature 0x80, little-endian
});

// authtest::Response() on the wire.
const Bytes kResponseBytes = Cat({
    {0x00},                    //   0 Accept 0
    {0x00},                    //   1 pad
    {0xbe, 0xef},              //   2 DeviceID 0xbeef, big-endian
    Zeros(20),                 //   4 reserved
    {0x00, 0x00, 0x00, 0x01},  //  24 FeatureRequirements 0x01000000, little-endian
    {0x11, 0x22, 0x33, 0x44},  //  28 FeatureOptions 0x11223344, big-endian
    {0x00, 0x00, 0x00, 0x01},  //  32 Reserved1 1, big-endian
    {0x00, 0x00, 0x00, 0x00},  //  36 Reserved2 0, big-endian
    {0x07, 0x80, 0x04, 0x38},  //  40 video word: width 1920 high, height 1080 low
    {0x58, 0x1b, 0x00, 0x00},  //  44 VideoPort 7000, little-endian
    {0x59, 0x1b, 0x00, 0x00},  //  48 AudioPort 7001, little-endian
    {0xfe, 0xff, 0xff, 0xff},  //  52 AcceptorToken -2, little-endian
    {0x01},                    //  56 AdminExist 1
    {0x03},                    //  57 BackChannelFlags 3
    Zeros(346),                //  58 reserved
});

bool Decode(int type, const Bytes& body, Broker_MSG_Auth* m) {
  OrgAuthMsgTranslator tr;
  return tr.ToBrokerMsg(type, *m, reinterpret_cast<const char*>(body.data()),
                        static_cast<int>(body.size()));
}

void ExpectPayload(const Broker_MSG_Auth& expected, const Broker_MSG_Auth& actual) {
  EXPECT_EQ(0, std::memcmp(&expected.Payload, &actual.Payload, sizeof(expected.Payload)));
}

TEST(OrgAuthMsgTranslator, TablesAre404Bytes) {
  EXPECT_EQ(404u, kRequestBytes.size());
  EXPECT_EQ(404u, kResponseBytes.size());
}

TEST(OrgAuthMsgTranslator, RequestOnTheWire) {
  OrgAuthMsgTranslator tr;
  EXPECT_EQ(kRequestBytes, authtest::Encode(tr, AUTH_TRANSLATE_REQUEST, authtest::Request()));
  Broker_MSG_Auth m;
  m.Clear();
  ASSERT_TRUE(Decode(AUTH_TRANSLATE_REQUEST, kRequestBytes, &m));
  ExpectPayload(authtest::Request(), m);
}

TEST(OrgAuthMsgTranslator, AnswerOnTheWire) {
  OrgAuthMsgTranslator tr;
  // The binary form has no room for channel information: the element is dropped (and freed).
  EXPECT_EQ(kResponseBytes, authtest::Encode(tr, AUTH_TRANSLATE_RESPONSE, authtest::Response(),
                                             new buzz::XmlElement(buzz::QName("ChannelInfo"))));
  Broker_MSG_Auth m;
  m.Clear();
  ASSERT_TRUE(Decode(AUTH_TRANSLATE_RESPONSE, kResponseBytes, &m));
  ExpectPayload(authtest::Response(), m);
  EXPECT_EQ(1920, m.Payload.AuthResponse.VideoWidth());
  EXPECT_EQ(1080, m.Payload.AuthResponse.VideoHeight());
}

TEST(OrgAuthMsgTranslator, ShortOrUnknownBodiesAreRefusedUntouched) {
  struct Case {
    int type;
    size_t length;
  } cases[] = {
      {AUTH_TRANSLATE_REQUEST, 403},
      {AUTH_TRANSLATE_RESPONSE, 403},
      {AUTH_TRANSLATE_REQUEST, 0},
      {AUTH_TRANSLATE_RESPONSE, 1},
      {2, 404},
      {-1, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.length));
    // Exactly |length| bytes on the heap, so that ASan sees any read past them.
    Bytes body(kRequestBytes.begin(), kRequestBytes.begin() + c.length);
    Broker_MSG_Auth m;
    m.Clear();
    m.Payload.Bytes[7] = 0x5a;
    EXPECT_FALSE(Decode(c.type, body, &m));
    Broker_MSG_Auth untouched;
    untouched.Clear();
    untouched.Payload.Bytes[7] = 0x5a;
    ExpectPayload(untouched, m);
  }
  OrgAuthMsgTranslator tr;
  Broker_MSG_Auth m;
  m.Clear();
  EXPECT_FALSE(tr.ToBrokerMsg(AUTH_TRANSLATE_REQUEST, m, nullptr, 404));
}

TEST(OrgAuthMsgTranslator, LongerBodyGivesItsFirst404Bytes) {
  Bytes body = kResponseBytes;
  body.resize(600, 0xff);
  Broker_MSG_Auth m;
  m.Clear();
  ASSERT_TRUE(Decode(AUTH_TRANSLATE_RESPONSE, body, &m));
  ExpectPayload(authtest::Response(), m);
}

TEST(OrgAuthMsgTranslator, UnterminatedTextsAreCutToTheirFields) {
  // A peer's request with every text field filled to its last byte.
  Bytes body = kRequestBytes;
  std::memset(&body[0], 'u', 60);
  std::memset(&body[60], 'p', 60);
  std::memset(&body[140], 'n', 128);
  std::memset(&body[270], 'c', 128);
  Broker_MSG_Auth m;
  m.Clear();
  ASSERT_TRUE(Decode(AUTH_TRANSLATE_REQUEST, body, &m));
  const auto& r = m.Payload.AuthRequest;
  EXPECT_EQ(std::string(59, 'u'), r.UserName);
  EXPECT_EQ(std::string(59, 'p'), r.Password);
  EXPECT_EQ(std::string(127, 'n'), r.PeerName);
  EXPECT_EQ(std::string(127, 'c'), r.PBCName);
  EXPECT_EQ(0x1234, r.DeviceID);  // the neighbours are intact

  // A message filled to the last byte travels with its terminators.
  Broker_MSG_Auth full = authtest::Request();
  std::memset(full.Payload.AuthRequest.PeerName, 'n', 128);
  OrgAuthMsgTranslator tr;
  const Bytes sent = authtest::Encode(tr, AUTH_TRANSLATE_REQUEST, full);
  ASSERT_EQ(404u, sent.size());
  EXPECT_EQ(0, sent[267]);
  EXPECT_EQ('n', sent[266]);
}

// Packs the same two messages with python3's struct, field by field in their byte orders, and
// prints them in hexadecimal, request first.
const char kPackScript[] = R"PY(
import struct
req = (struct.pack('<60s60s', b'alice', b'5f4dcc3b5aa765d61d8327deb882cf99')
       + struct.pack('>HH', 1920, 1080)
       + struct.pack('<I', 0x03000001)
       + struct.pack('>IIHBx', 0x00010203, 1, 0x1234, 0)
       + struct.pack('<128sxB128s2xI', b'Brannock', 0, b'PBC_ConferenceService', 0x80))
ans = (struct.pack('>BxH20x', 0, 0xbeef)
       + struct.pack('<I', 0x01000000)
       + struct.pack('>IIIHH', 0x11223344, 1, 0, 1920, 1080)
       + struct.pack('<IIiBB346x', 7000, 7001, -2, 1, 3))
assert len(req) == 404 and len(ans) == 404
print(req.hex())
print(ans.hex())
)PY";

TEST(OrgAuthMsgTranslator, PythonStructPacksTheSameBytes) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not found";
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(python, kPackScript, "", &out)) << out;
  OrgAuthMsgTranslator tr;
  const std::string ours =
      authtest::Hex(authtest::Encode(tr, AUTH_TRANSLATE_REQUEST, authtest::Request())) + "\n" +
      authtest::Hex(authtest::Encode(tr, AUTH_TRANSLATE_RESPONSE, authtest::Response())) + "\n";
  EXPECT_EQ(ours, out);
}

}  // namespace org_auth_msg_translator_test
