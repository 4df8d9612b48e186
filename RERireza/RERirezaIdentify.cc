// Who may ask this device for something: identification of requesters, the peer types the
// configuration allows, and the authorized commands that peers send without a session.
#include <cstdlib>
#include <cstring>
#include <string>

#include "RERireza/CommandManager.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMUserAuthenticator.h"
#include "RERireza/RERireza.h"
#include "RERireza/RERirezaConfiguration.h"
#include "base/digest.h"
#include "base/logging.h"

namespace {

// Used only as the prefix of this file's log lines about authorized commands.
const char kAuthorizedCommandSignature[] =
    "void RERireza::OnPeerAuthorizedCommand(Broker_MSG_Auth::HeaderType&, uint8_t*, int, "
    "uint8_t**, int&)";

// A fixed-size text field of a request, which a peer need not terminate.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // strnlen stops at N, so a full field without a terminator yields N characters and the read
  // never goes past the array.
  return std::string(field, strnlen(field, N));
}

}  // namespace

void RERireza::OnPeerIdentify(AuthRequest* request, bool* accepted) {
  if (!accepted)
    return;
  *accepted = false;
  if (!request)
    return;
  // These copies are terminated, which OnPeerIdentify2 needs because it reads its arguments as C
  // strings.
  std::string user = FieldText(request->UserName);
  std::string password = FieldText(request->Password);
  OnPeerIdentify2(reinterpret_cast<unsigned char*>(&user[0]),
                  reinterpret_cast<unsigned char*>(&password[0]), accepted);
  // The user authenticator is asked only when the configured accounts refuse and an authenticator
  // is present; with neither, the request stays refused.
  if (!*accepted && user_authenticator_)
    *accepted = user_authenticator_->Authenticate(user, password);
}

void RERireza::OnPeerIdentify2(unsigned char* user, unsigned char* password, bool* accepted) {
  if (!accepted)
    return;
  *accepted = false;
  if (!user || !password)
    return;
  const std::string user_text(reinterpret_cast<const char*>(user));
  const std::string password_text(reinterpret_cast<const char*>(password));
  RERirezaConfiguration& config = RERirezaConfiguration::g_PlayerConfig;
  // Each name goes with its own password only: the configured user's in plain text or as its
  // digest, the tester's only as its digest.
  std::string name;
  std::string secret;
  config.GetUserAccount(&name, &secret);
  // The configured account matches when the password equals the secret or its MD5 digest, so a
  // peer may send either form.
  if (user_text == name && (password_text == secret || password_text == talk_base::MD5(secret))) {
    *accepted = true;
    return;
  }
  // The tester account is checked only when GetTesterAccount reports one, and then only against
  // its digest.
  if (config.GetTesterAccount(&name, &secret) && user_text == name &&
      password_text == talk_base::MD5(secret)) {
    *accepted = true;
  }
}

unsigned int RERireza::GetPeerDeviceOSType(unsigned int deviceId) {
  // Maps device ids to single bit values; ids 0–3 and 14 share 0x4, and any id not listed, such as
  // 12 or 13, gives 0.
  switch (deviceId) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 14:
      return 0x4;
    case 4:
      return 0x1;
    case 5:
      return 0x2;
    case 6:
    case 7:
    case 8:
      return 0x10;
    case 9:
    case 10:
      return 0x8;
    case 11:
      return 0x20;
    default:
      return 0;
  }
}

void RERireza::OnPeerAuthorizedCommand(PMPacketHeader& header,
                                       unsigned char* body,
                                       int length,
                                       unsigned char** reply,
                                       int& reply_length) {
  std::string name;
  std::string user;
  std::string password;
  PMDictionary args;
  PMDictionary result;
  bool want_return = false;
  // Both outputs are cleared first, so the early return below leaves no reply.
  if (reply)
    *reply = nullptr;
  reply_length = 0;
  CommandMsgTranslator* codec = command_manager_ ? command_manager_->GetTranslator() : nullptr;
  // Without a translator, nothing is sent back and the header keeps its type and length.
  if (!codec) {
    LOG(LS_ERROR) << kAuthorizedCommandSignature << ": "
                  << "No command manager";
    return;
  }
  if (!codec->FromAuthorizedCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND,
                                       reinterpret_cast<const char*>(body), length, name, args,
                                       want_return, user, password)) {
    LOG(LS_ERROR) << kAuthorizedCommandSignature << ": "
                  << "Parse Command Msg error!";
    // Cleared so that the error reply does not echo a partly parsed name or user.
    name.clear();
    user.clear();
    PMSetErrorCode(result, PMCMD_ERROR_DECODING_FAILED);
  } else {
    bool accepted = false;
    // Authorized commands check only the configured accounts; the user authenticator is not
    // consulted on this path.
    OnPeerIdentify2(reinterpret_cast<unsigned char*>(&user[0]),
                    reinterpret_cast<unsigned char*>(&password[0]), &accepted);
    if (!accepted) {
      LOG(LS_ERROR) << kAuthorizedCommandSignature << ": "
                    << "Authorized Command Msg error - Authentication failed !";
      PMSetErrorCode(result, PMCMD_ERROR_AUTHENTICATION_FAILED);
    } else if (!command_manager_->CallCommandHandler(name, &args, &result)) {
      PMSetErrorCode(result, PMCMD_ERROR_NO_HANDLER);
    }
  }
  // The sender's password does not travel back.
  unsigned char* encoded = nullptr;
  // Every path that reaches this point answers, with either the handler's result or the error code
  // set above.
  const int encoded_length = codec->ToAuthorizedCommandMsg(
      CommandMsgTranslator::MSG_FORM_RETURN, name, result, want_return, &encoded, user, "");
  LOG(LS_INFO) << kAuthorizedCommandSignature << ": "
               << "Return Command to caller";
  // The caller takes ownership of the buffer; when there is no place to put it, it is released
  // here with std::free.
  if (reply)
    *reply = encoded;
  else
    std::free(encoded);
  reply_length = encoded && reply ? encoded_length : 0;
  // The header becomes a direct return whose length is the reply size, or 0 when there is no
  // reply.
  header.SetType(PMMSG_TYPE_DIRECT_RETURN);
  header.SetLength(static_cast<uint16_t>(reply_length));
}
