// The conference service's authentication hooks against the 404-byte payload of the
// authentication message, byte by byte: the request the client's hook writes, the answer the
// client's hook reads, and the request check of the hosting side. Expected bytes are written
// from the payload's offsets table (fields in host order, which is little-endian on every target
// of the device); python3's struct reads the same bytes as a second judge.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/Broker_MSG_Auth.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "tests/session-control/ConferenceControl/ConferenceTestSupport.h"
#include "tests/support/conference/ConferenceHostTestSupport.h"
#include "tests/support/python3.h"

namespace pbc_conference_service_auth_test {

using conferencetest::ConferenceFeature;
using conferencetest::FreshHost;
using conferencetest::TestService;
using featuretest::LogLinesToCallLog;
using pmtest::CallLog;

typedef Broker_MSG_Auth::PayloadType Payload;
typedef std::vector<uint8_t> Bytes;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the tables are little-endian");

const uint8_t kUntouched = 0xAA;  // what the payload held before the hook

// Little-endian writers of the expected bytes.
void U8(Bytes* b, size_t at, uint8_t v) {
  (*b)[at] = v;
}
void U16(Bytes* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}
void U32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// A 128-byte name field: the name's first 128 bytes, then zeros.
void Name(Bytes* b, size_t at, const std::string& name) {
  for (size_t i = 0; i < 128; ++i)
    (*b)[at + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
}

std::string Hex(const Bytes& bytes) {
  return pmtest::HexOf(std::string(bytes.begin(), bytes.end()));
}
std::string Hex(const Payload& payload) {
  return pmtest::HexOf(std::string(payload.Bytes, payload.Bytes + sizeof(payload.Bytes)));
}

// A service on the test's thread with the board's device id 0x10006 and host name
// "Kestrel-TX", named as the player names it.
class AuthService : public TestService {
 public:
  explicit AuthService(bool hoster, const std::string& name = "PBC_ConferenceService") {
    RERirezaBulletinBoard board;
    board.DeviceID = 0x10006;
    board.SetHostName("Kestrel-TX");
    ConferenceFeature* info = new ConferenceFeature(nullptr, "PM_Feature_ConferenceInfo");
    info->concurrent = true;
    ok = Init(nullptr, info, 0x80, &board, hoster);
    SetName(name);
  }
  uint32_t default_feature() const { return m_DefaultFeature; }
  bool Flag(const char* name) {
    std::string key = name;
    PMObj value;
    return GetProperty(key, value) && static_cast<bool>(value);
  }
  bool ok = false;
};

// ---- The request (client side).

TEST(ConferenceAuthHooks, TheRequestCarriesTheConferenceFieldsAtTheirOffsets) {
  const std::string exact(128, 'e');
  const std::string longer = std::string(128, 'l') + "-tail";
  const std::string pbc_long(140, 'p');
  const struct {
    const char* what;
    std::string local_name;
    std::string pbc_name;
    uint32_t default_feature;
    std::string peer_name;  // the field's text
    std::string joiner_id;
  } kRows[] = {
      {"own name", "tx-local", "PBC_ConferenceService", 5, "tx-local", "tx-local"},
      {"empty own name: the board's", "", "PBC_ConferenceService", 0, "Kestrel-TX", "Kestrel-TX"},
      {"128 bytes fill the field", exact, "PBC_ConferenceService", 1, exact, exact},
      {"longer: cut in the field only", longer, pbc_long, 1, longer, longer},
  };
  std::vector<std::string> payloads;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    AuthService service(false, row.pbc_name);
    ASSERT_TRUE(service.ok);
    BelongingsRecord record;
    record.LocalName = row.local_name;
    record.DefaultFeature = row.default_feature;
    Payload payload;
    memset(&payload, kUntouched, sizeof(payload));
    // As the player calls it: through the base's untyped entry.
    static_cast<PMPlaybackController*>(&service)->OnAuthStart(&record,
                                                              static_cast<void*>(&payload));

    Bytes expected(BROKER_MSG_AUTH_PAYLOAD_SIZE, kUntouched);
    U32(&expected, 124, 0);                    // FeatureRequirements
    U32(&expected, 128, 0);                    // FeatureOptions
    U32(&expected, 132, 128);                  // RequestFeature: the conference info feature
    U16(&expected, 136, 0x0006);               // DeviceID: the board's low 16 bits
    Name(&expected, 140, row.peer_name);       // PeerName
    U8(&expected, 269, 0);                     // FeatureOptions Default flag
    Name(&expected, 270, row.pbc_name);        // PBCName
    U32(&expected, 400, row.default_feature);  // DefaultFeature
    EXPECT_EQ(Hex(expected), Hex(payload));
    EXPECT_EQ(row.joiner_id, service.joiner_id());
    payloads.push_back(std::string(payload.Bytes, payload.Bytes + sizeof(payload.Bytes)));
  }

  // python3 reads the same fields at the same offsets.
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 is needed for the second judge";
  const char* script = R"(
import struct, sys
for line in open(sys.argv[1]):
    b = bytes.fromhex(line.strip())
    req, opt, feat = struct.unpack_from('<III', b, 124)
    dev, = struct.unpack_from('<H', b, 136)
    peer = b[140:268].split(b'\0')[0].decode()
    pbc = b[270:398].split(b'\0')[0].decode()
    default, = struct.unpack_from('<I', b, 400)
    print(len(b), req, opt, feat, dev, len(peer), peer[:3], b[269], len(pbc), default)
)";
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3OnHexLines(python, script, payloads, &out)) << out;
  EXPECT_EQ(
      "404 0 0 128 6 8 tx- 0 21 5\n"
      "404 0 0 128 6 10 Kes 0 21 0\n"
      "404 0 0 128 6 128 eee 0 21 1\n"
      "404 0 0 128 6 128 lll 0 128 1\n",
      out);
}

// ---- The answer (client side).

TEST(ConferenceAuthHooks, TheAnswerSetsThePeersFlagsAndDeviceId) {
  const struct {
    const char* what;
    uint8_t admin_exist;   // offset 56
    uint8_t back_channel;  // offset 57
    bool admin_before;
    bool disabled_before;
    bool admin;
    bool disabled;
    bool back;
  } kRows[] = {
      {"255: only the disabled flag", 255, 0, false, false, false, true, false},
      {"255 keeps the admin flag", 255, 1, true, false, true, true, true},
      {"1: only the admin flag", 1, 1, false, false, true, false, true},
      {"1 keeps the disabled flag", 1, 2, false, true, true, true, false},
      {"0 clears the admin flag", 0, 255, true, false, false, false, false},
      {"2 counts as an admin", 2, 0, false, false, true, false, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    AuthService service(false);
    ASSERT_TRUE(service.ok);
    service.SetAuthFlags(row.admin_before, row.disabled_before, !row.back);
    Bytes answer(BROKER_MSG_AUTH_PAYLOAD_SIZE, 0);
    U16(&answer, 2, 0x0A0B);            // DeviceID
    U8(&answer, 56, row.admin_exist);   // AdminExist
    U8(&answer, 57, row.back_channel);  // BackChannelFlags
    Payload payload;
    memcpy(payload.Bytes, answer.data(), answer.size());
    BelongingsRecord record;
    static_cast<PMPlaybackController*>(&service)->OnAuthDone(&record, static_cast<void*>(&payload));
    EXPECT_EQ(row.admin, service.Flag("IsAdminExist"));
    EXPECT_EQ(row.disabled, service.Flag("IsConferenceControlDisable"));
    EXPECT_EQ(row.back, service.Flag("IsRxControlBackChannel"));
    EXPECT_EQ(0x0A0Bu, service.GetBulletinBoard()->PeerDeviceID);
  }
}

// ---- The request check (hosting side).

TEST(ConferenceAuthHooks, TheRequestCheckAcceptsAndAnswersFromTheHostsFlags) {
  FreshHost host;
  CallLog log;
  const std::string full(128, 'f');
  const struct {
    const char* what;
    bool hoster;
    std::string peer_name;  // bytes of the field, at most 128
    uint32_t default_feature;
    bool host_disabled;
    bool host_admin;
    std::string joiner_id;
    uint32_t default_after;
    uint8_t admin_exist;  // kUntouched: left as prepared
    uint8_t back_channel;
  } kRows[] = {
      {"hosting, free", true, "rx-peer", 3, false, false, "rx-peer", 3, 0, 0},
      {"hosting, default 0 gives 1", true, "rx-peer", 0, false, false, "rx-peer", 1, 0, 0},
      {"hosting, admin", true, "a", 2, false, true, "a", 2, 1, 0},
      {"hosting, disabled", true, full, 1, true, false, full, 1, 255, 0},
      {"client", false, "rx-peer", 0, true, true, "rx-peer", 1, kUntouched, kUntouched},
  };
  std::vector<std::string> answers;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const std::string line = "m_DefaultFeature from client is " + std::to_string(row.default_after);
    LogLinesToCallLog lines(&log, {line});
    host->ResetForTest();
    if (row.host_disabled) {
      ASSERT_TRUE(host->DisableConferenceControlModel(true));
    }
    if (row.host_admin) {
      ASSERT_TRUE(host->SetHostAsAdmin(true));
    }
    AuthService service(row.hoster);
    ASSERT_TRUE(service.ok);

    Bytes request(BROKER_MSG_AUTH_PAYLOAD_SIZE, 0);
    U32(&request, 124, 0x31);                 // FeatureRequirements
    Name(&request, 140, row.peer_name);       // PeerName: up to its first 0 or its end
    U8(&request, 268, 'X');                   // the byte after PeerName is not part of it
    U32(&request, 400, row.default_feature);  // DefaultFeature
    Payload in;
    memcpy(in.Bytes, request.data(), request.size());
    Payload out;
    memset(&out, kUntouched, sizeof(out));
    bool accept = false;
    static_cast<PMPlaybackController*>(&service)->OnPeerRequestCheck(
        static_cast<void*>(&in), static_cast<void*>(&out), &accept);
    EXPECT_TRUE(accept);

    Bytes expected(BROKER_MSG_AUTH_PAYLOAD_SIZE, kUntouched);
    U8(&expected, 0, 0);                  // Accept: accepted
    U16(&expected, 2, 0x0006);            // DeviceID: the board's low 16 bits
    U32(&expected, 24, 0x31);             // FeatureRequirements: the request's
    U32(&expected, 32, 1);                // written 1
    U32(&expected, 36, 0);                // written 0
    U8(&expected, 56, row.admin_exist);   // AdminExist
    U8(&expected, 57, row.back_channel);  // BackChannelFlags
    EXPECT_EQ(Hex(expected), Hex(out));
    EXPECT_EQ(row.joiner_id, service.joiner_id());
    EXPECT_EQ(row.default_after, service.default_feature());
    EXPECT_EQ((std::vector<std::string>{"log:" + line}), log.Take());
    answers.push_back(std::string(out.Bytes, out.Bytes + sizeof(out.Bytes)));
  }

  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 is needed for the second judge";
  const char* script = R"(
import struct, sys
for line in open(sys.argv[1]):
    b = bytes.fromhex(line.strip())
    accept, dev = struct.unpack_from('<BxH', b, 0)
    req, = struct.unpack_from('<I', b, 24)
    one, zero = struct.unpack_from('<II', b, 32)
    admin, back = struct.unpack_from('<BB', b, 56)
    print(len(b), accept, dev, hex(req), one, zero, admin, back)
)";
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3OnHexLines(python, script, answers, &out)) << out;
  EXPECT_EQ(
      "404 0 6 0x31 1 0 0 0\n"
      "404 0 6 0x31 1 0 0 0\n"
      "404 0 6 0x31 1 0 1 0\n"
      "404 0 6 0x31 1 0 255 0\n"
      "404 0 6 0x31 1 0 170 170\n",
      out);
}

}  // namespace pbc_conference_service_auth_test
