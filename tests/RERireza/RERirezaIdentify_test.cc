// Who the player lets in: the identification matrix of the configured and tester accounts, the
// user authenticator's place, the peer-type table, and authorized commands from peers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RERireza/CommandManager.h"
#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMUserAuthenticator.h"
#include "RERireza/RERireza.h"
#include "base/digest.h"
#include "base/thread.h"
#include "common/NotificationManager.h"
#include "tests/support/net/socket_test_util.h"

namespace re_rireza_identify_test {

using sockettest::LogCapture;

// The tests change the player's settings only by posting a notification named by the key, with the
// new value stored under "VALUE".
void PostSetting(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

// The tester account accepts only the MD5 digest of this password. The "tester in plain text" row
// expects the raw string to be refused. TearDown also restores this value, so every test starts
// with the same tester account.
const char kTesterPassword[] = "TKWarden4627";

// Records each "user/password" pair it is asked to judge and returns `answer`, which starts as
// false. A test can therefore see exactly which identifications reached the authenticator, and
// change the verdict between calls.
class RecordingAuthenticator : public PMUserAuthenticator {
 public:
  bool Authenticate(const std::string& user, const std::string& password) override {
    calls.push_back(user + "/" + password);
    return answer;
  }
  std::vector<std::string> calls;
  bool answer = false;
};

class IdentifyTest : public ::testing::Test {
 protected:
  // Puts back the settings that the tests post: an empty user account, the tester named
  // "RERirezaTester" with kTesterPassword, and the peer-type mask 63. Otherwise a value posted by
  // one test would still be set when the next test starts.
  void TearDown() override {
    PostSetting("PM_Desktop_UserName", PMObj(""));
    PostSetting("PM_Desktop_Password", PMObj(""));
    PostSetting("PM_Desktop_TesterName", PMObj("RERirezaTester"));
    PostSetting("PM_Desktop_TesterPassword", PMObj(kTesterPassword));
    PostSetting("PM_Player_Config_AllowedPeerType", PMObj(static_cast<uint32_t>(63)));
  }
  // Zeroes the request and copies at most size-1 bytes of each string, so both fields stay
  // NUL-terminated and longer input is cut short. `accepted` starts as true, so a refusal only
  // shows if OnPeerIdentify writes false.
  bool Identify(const std::string& user, const std::string& password) {
    RERireza::AuthRequest request;
    std::memset(&request, 0, sizeof(request));
    std::strncpy(request.UserName, user.c_str(), sizeof(request.UserName) - 1);
    std::strncpy(request.Password, password.c_str(), sizeof(request.Password) - 1);
    bool accepted = true;
    player_.OnPeerIdentify(&request, &accepted);
    return accepted;
  }

  RERireza player_;
};

TEST_F(IdentifyTest, EachNameGoesWithItsOwnPassword) {
  const std::string tester_digest = talk_base::MD5(kTesterPassword);
  const std::string secret_digest = talk_base::MD5("secret");
  // In each row the configured user account and the tester account accept only their own
  // credentials. The user "alice" is accepted with "secret" in plain text or with its digest. The
  // tester is accepted only with its digest. An empty tester name turns the tester account off,
  // and an empty request name is then refused while a user is configured. Names are compared
  // case-sensitively.
  const struct {
    const char* name;
    const char* user_name;  // configured "PM_Desktop_UserName"
    const char* password;   // configured "PM_Desktop_Password"
    const char* tester;     // configured "PM_Desktop_TesterName"
    std::string request_user;
    std::string request_password;
    bool accepted;
  } cases[] = {
      {"empty defaults, empty request", "", "", "RERirezaTester", "", "", true},
      {"tester with the digest", "", "", "RERirezaTester", "RERirezaTester", tester_digest, true},
      {"tester in plain text", "", "", "RERirezaTester", "RERirezaTester", kTesterPassword, false},
      {"user in plain text", "alice", "secret", "RERirezaTester", "alice", "secret", true},
      {"user with the digest", "alice", "secret", "RERirezaTester", "alice", secret_digest, true},
      {"user with the tester's digest", "alice", "secret", "RERirezaTester", "alice", tester_digest,
       false},
      {"tester with the user's password", "alice", "secret", "RERirezaTester", "RERirezaTester",
       "secret", false},
      {"tester with the user's digest", "alice", "secret", "RERirezaTester", "RERirezaTester",
       secret_digest, false},
      {"unknown name", "alice", "secret", "RERirezaTester", "bob", "secret", false},
      {"names are case-sensitive", "alice", "secret", "RERirezaTester", "Alice", "secret", false},
      {"tester off", "alice", "secret", "", "RERirezaTester", tester_digest, false},
      {"tester off, empty name", "alice", "secret", "", "", tester_digest, false},
      {"tester off, user still in", "alice", "secret", "", "alice", "secret", true},
  };
  // Every row posts all three settings before identifying, so no row depends on what an earlier
  // row left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PostSetting("PM_Desktop_UserName", PMObj(c.user_name));
    PostSetting("PM_Desktop_Password", PMObj(c.password));
    PostSetting("PM_Desktop_TesterName", PMObj(c.tester));
    EXPECT_EQ(c.accepted, Identify(c.request_user, c.request_password));
  }
}

// The empty request matches the empty configured account, so it is accepted without a call to the
// authenticator. Only names the accounts refuse reach the authenticator, and its answer decides:
// "bob" is refused while `answer` is false, and "carol" is let in after it becomes true. The
// recorded calls prove those two were the only consultations, in that order.
TEST_F(IdentifyTest, AuthenticatorJudgesOnlyWhatTheAccountsRefuse) {
  RecordingAuthenticator judge;
  EXPECT_TRUE(player_.SetUserAuthenticator(&judge));
  EXPECT_TRUE(Identify("", ""));
  EXPECT_TRUE(judge.calls.empty());
  EXPECT_FALSE(Identify("bob", "pw"));
  judge.answer = true;
  EXPECT_TRUE(Identify("carol", "pw2"));
  EXPECT_EQ((std::vector<std::string>{"bob/pw", "carol/pw2"}), judge.calls);
}

// Filling every byte with 'a' leaves no terminator in any field. OnPeerIdentify has to bound each
// read by the field's size. The name it reads matches no account, so the request is refused.
TEST_F(IdentifyTest, UnterminatedFieldsAreReadWithinTheirSize) {
  RERireza::AuthRequest request;
  std::memset(&request, 'a', sizeof(request));
  bool accepted = true;
  player_.OnPeerIdentify(&request, &accepted);
  EXPECT_FALSE(accepted);
}

// Each device id maps to one type bit or to 0. For example, ids 6 to 8 give 0x10 and id 11 gives
// 0x20. Ids 12, 13, everything from 15 up, and 0xFFFF give 0. These bits are the ones the
// allowed-peer-type mask is tested against below.
TEST_F(IdentifyTest, PeerTypeTable) {
  const unsigned int expected[] = {
      0x4,  0x4,  0x4,  0x4,  // 0..3
      0x1,  0x2,              // 4, 5
      0x10, 0x10, 0x10,       // 6..8
      0x8,  0x8,              // 9, 10
      0x20,                   // 11
      0,    0,                // 12, 13
      0x4,                    // 14
      0,    0,    0,          // 15 and above
  };
  for (unsigned int id = 0; id < sizeof(expected) / sizeof(expected[0]); ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(expected[id], RERireza::GetPeerDeviceOSType(id));
  }
  EXPECT_EQ(0u, RERireza::GetPeerDeviceOSType(0xFFFF));
}

// An id passes when its type bit from the table is set in the mask. Under mask 0x10 only ids 6, 7
// and 8 (type 0x10) pass. Ids whose type is 0 never pass, even under 0xFFFFFFFF. The mask 63
// (0x3F) covers all six bits from 0x1 to 0x20, so it admits the same ids as all ones.
TEST_F(IdentifyTest, AllowedPeerTypeMask) {
  RERireza::AuthRequest request;
  RERireza::AuthResponse response;
  const struct {
    uint32_t mask;
    std::vector<unsigned int> allowed;
  } cases[] = {
      {0xFFFFFFFF, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14}},
      {63, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14}},
      {0x10, {6, 7, 8}},
      {0, {}},
  };
  for (const auto& c : cases) {
    PostSetting("PM_Player_Config_AllowedPeerType", PMObj(c.mask));
    for (unsigned int id = 0; id <= 16; ++id) {
      SCOPED_TRACE(std::to_string(c.mask) + " / " + std::to_string(id));
      std::memset(&request, 0, sizeof(request));
      std::memset(&response, 0, sizeof(response));
      request.DeviceID = static_cast<uint16_t>(id);
      request.RequestFeature = 0x20;  // outside the table: refused with 3 once the type passes
      int error = -1;
      player_.OnPeerRequestCheck(&request, &response, &error);
      bool allowed = false;
      for (unsigned int a : c.allowed)
        allowed = allowed || a == id;
      // The expected code is 3 when the peer type is allowed and the check moves on to reject the
      // feature, and 7 when the type is refused.
      EXPECT_EQ(allowed ? 3 : 7, error);
    }
  }
}

// Authorized commands need the player's command manager.
class AuthorizedCommandTest : public IdentifyTest {
 protected:
  // The log-file setting is posted before Init, so Init writes no log file. Init with the thread
  // gives the player the command manager that these tests use. The account alice/secret is
  // configured afterwards, for the commands to authenticate against.
  void SetUp() override {
    PostSetting("PM_Player_Config_LogFile", PMObj(""));
    ASSERT_TRUE(player_.Init(&thread_));
    PostSetting("PM_Desktop_UserName", PMObj("alice"));
    PostSetting("PM_Desktop_Password", PMObj("secret"));
  }
  // The translator allocates the encoded message. Its n bytes are copied into the returned string,
  // and the buffer is then released with std::free.
  std::string Body(const std::string& name,
                   PMDictionary args,
                   const std::string& user,
                   const std::string& password) {
    unsigned char* buffer = nullptr;
    const int n = player_.GetCommandManager()->GetTranslator()->ToAuthorizedCommandMsg(
        0, name, args, true, &buffer, user, password);
    std::string body(reinterpret_cast<char*>(buffer), n);
    std::free(buffer);
    return body;
  }

  struct Reply {
    uint16_t type;
    uint16_t length;
    std::string text;
    std::string name;
    PMDictionary result;
    std::string user;
    std::string password;
  };
  // The header goes in with type 2, and the player rewrites its type and length for the reply. A
  // null reply gives empty text. The reply is decoded with the same translator, so each test can
  // check its name, result and credentials.
  Reply Send(std::string body) {
    PMPacketHeader header = {};
    header.SetType(2);
    unsigned char* reply = nullptr;
    int reply_length = -1;
    player_.OnPeerAuthorizedCommand(header, reinterpret_cast<unsigned char*>(&body[0]),
                                    static_cast<int>(body.size()), &reply, reply_length);
    Reply r;
    r.type = header.GetType();
    r.length = header.GetLength();
    r.text.assign(reinterpret_cast<char*>(reply), reply ? reply_length : 0);
    std::free(reply);
    bool want_return = false;
    EXPECT_TRUE(player_.GetCommandManager()->GetTranslator()->FromAuthorizedCommandMsg(
        0, r.text.data(), static_cast<int>(r.text.size()), r.name, r.result, want_return, r.user,
        r.password));
    return r;
  }
  // Returns -1 when the result has no ErrorCode key, which the statistics test treats as success.
  // A present code must be a 32-bit signed value.
  static int ErrorCode(const PMDictionary& result) {
    PMDictionary::const_iterator code = result.find("ErrorCode");
    if (code == result.end())
      return -1;
    EXPECT_EQ(OT_S32, code->second.GetType());
    return static_cast<int>(code->second);
  }

  talk_base::Thread thread_;
};

class CountingHandler : public PMCommandHandler {
 public:
  void OnCommand(const std::string& name, PMDictionary*, PMDictionary*) override {
    calls.push_back(name);
  }
  std::vector<std::string> calls;
};

// Text that is not a command message gets 21 and an empty name. A wrong password gets 19. The
// correct digest with no handler gets 20. Every failure is answered with type 4, a length equal to
// the reply text's size, and one "Return Command to caller" log line. The registered handler is
// never called, because its only request fails authentication.
TEST_F(AuthorizedCommandTest, FailuresAreAnsweredWithTheirErrorCode) {
  CountingHandler handler;
  player_.GetCommandManager()->AddCommandHandler("Test_Command", &handler);
  const std::string digest = talk_base::MD5("secret");
  const struct {
    const char* name;
    std::string body;
    int code;
    const char* log;
    std::string reply_name;
  } cases[] = {
      {"not a command message", "<nonsense", 21, "Parse Command Msg error!", ""},
      {"wrong password", Body("Test_Command", {}, "alice", "wrong"), 19,
       "Authorized Command Msg error - Authentication failed !", "Test_Command"},
      {"no handler", Body("No_Such_Command", {}, "alice", digest), 20, nullptr, "No_Such_Command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture lines;
    const Reply reply = Send(c.body);
    EXPECT_EQ(4, reply.type);
    EXPECT_EQ(reply.text.size(), reply.length);
    EXPECT_EQ(c.code, ErrorCode(reply.result));
    EXPECT_EQ(c.reply_name, reply.name);
    // The sender's password never travels back.
    EXPECT_EQ("", reply.password);
    // Searching the whole reply text catches the digest anywhere in the reply, not just in the
    // decoded password field.
    EXPECT_EQ(std::string::npos, reply.text.find(digest));
    if (c.log) {
      EXPECT_EQ(1, lines.Count(c.log));
    }
    EXPECT_EQ(1, lines.Count("Return Command to caller"));
  }
  EXPECT_TRUE(handler.calls.empty());
  player_.GetCommandManager()->RemoveCommandHandler("Test_Command", &handler);
}

// A valid command with a handler in the player: the argument's true value is logged as "Yes", and
// the reply carries no ErrorCode.
TEST_F(AuthorizedCommandTest, StatisticsCommandReachesThePlayer) {
  PMDictionary args;
  args["Cal_Statistics"] = PMObj(true);
  LogCapture lines;
  const Reply reply =
      Send(Body("PMS_Command_Cal_Statistics", args, "alice", talk_base::MD5("secret")));
  EXPECT_EQ(4, reply.type);
  EXPECT_EQ(-1, ErrorCode(reply.result));
  EXPECT_EQ("PMS_Command_Cal_Statistics", reply.name);
  EXPECT_EQ(std::string::npos, reply.text.find(talk_base::MD5("secret")));
  EXPECT_EQ(1, lines.Count("Command, Cal_Statistics; Value:Yes"));
}

}  // namespace re_rireza_identify_test
