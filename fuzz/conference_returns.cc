// Feeds a peer's bytes to the conference service where it takes them from the peer: the first
// byte chooses the road, the rest is the peer's part.
//   0: the return document of the "SetAttributes" that the joiner attributes' exec function sends
//      and waits on. The service thread (this thread) serves a command service on a socket
//      manager's LAN streams, as a session does; the peer reads the command, writes the input as
//      the body of a return packet, each "$N" in it replaced by the command's return name, and
//      closes. The wait ends with 0 or the peer's code (the return reached its exec function),
//      -1 (it carried no integer "ErrorCode") or -6 (no return of that command came before the
//      channel closed): exactly the code a decoder of the same document predicts, replied once.
//   1, 2: a 404-byte authentication request given to OnPeerRequestCheck, on a joining and on a
//      hosting service; 3: a 404-byte answer given to OnAuthDone. Short inputs are padded with
//      zeros, longer ones cut.
// Nothing may throw or read outside what it was given.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/Broker_MSG_Auth.h"
#include "RERireza/CommandManager.h"
#include "RERireza/CommandMsgTranslator.h"
#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMPacketTypes.h"
#include "base/logging.h"
#include "common/NotificationManager.h"
#include "fuzz/FuzzSupport.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/ConferenceControl/PBCPeerCommandNames.h"
#include "tests/support/conference/PeerCommandHarness.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace {

using pmfuzz::Check;

const char kReplyName[] = "PM_PBC_CMD_Set_AttributesReturn";

// Records the replies of the local command.
class Issuer : public PMCommandHandler {
 public:
  void OnCommand(const std::string& name, PMDictionary* values, PMDictionary*) override {
    Check(name == kReplyName && values != nullptr);
    ++replies;
    PMDictionary::const_iterator code = values->find("ErrorCode");
    Check(code != values->end() && code->second.GetType() == OT_S32);
    errorCode = static_cast<int>(code->second);
    firstAuth = values->find("FirstAuth") != values->end();
  }
  int replies = 0;
  int errorCode = 0;
  bool firstAuth = false;
};

// A service ready for its hooks and commands, wrapping this thread as its service thread.
// Without |wrap| a command channel attaches it.
struct Service {
  Service(bool hoster, bool wrap) : wrapped(wrap) {
    session = new featuretest::RecordingFeature(nullptr, "PM_Feature_ConferenceInfo");
    session->concurrent = true;
    Check(service.Init(nullptr, session, 0x80, nullptr, hoster));
    Check(!wrap || service.WrapCurrent());
  }
  ~Service() {
    if (wrapped)
      service.UnwrapCurrent();
  }
  const bool wrapped;
  PBCConferenceService service;
  featuretest::RecordingFeature* session;  // owned by the service
};

// What the exec function must report for |document| answering the command |returnName|: the
// receiver hands a document to the handler registered under its name, and the return slot takes
// an integer "ErrorCode" or else -1; a document that does not decode or names another command
// leaves the wait to end with the channel (-6).
int Predict(const std::string& document, const std::string& returnName, bool* firstAuth) {
  static XMLCommandMsgTranslator* translator = new XMLCommandMsgTranslator();
  std::string name;
  PMDictionary values;
  bool wantReturn = false;
  *firstAuth = false;
  if (document.empty() || document.size() > PMPACKET_MAX_BODY ||
      !translator->FromCommandMsg(CommandMsgTranslator::MSG_FORM_RETURN, document.data(),
                                  static_cast<int>(document.size()), name, values, wantReturn) ||
      name != returnName)
    return -6;
  PMDictionary::const_iterator code = values.find("ErrorCode");
  if (code == values.end())
    return -1;
  const int type = code->second.GetType();
  if (type != OT_S32 && type != OT_U32 && type != OT_S64 && type != OT_U64)
    return -1;
  const int value = static_cast<int>(code->second);
  *firstAuth = value == 0 && values.find("FirstAuth") != values.end();
  return value;
}

// The peer: takes the one command the service sends, answers it with the input and closes.
void Peer(int fromService, int toService, std::string input, int* expected, bool* firstAuth) {
  *expected = -6;
  PMPacketHeader header;
  std::memset(&header, 0, sizeof(header));
  std::vector<char> body;
  if (pmfuzz::ReadAll(fromService, reinterpret_cast<char*>(&header), sizeof(header), 10000)) {
    body.resize(header.GetLength());
    if (!pmfuzz::ReadAll(fromService, body.data(), body.size(), 10000))
      body.clear();
  }
  static XMLCommandMsgTranslator* translator = new XMLCommandMsgTranslator();
  std::string name;
  PMDictionary args;
  bool wantReturn = false;
  std::string returnName;
  if (!body.empty() &&
      translator->FromCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND, body.data(),
                                 static_cast<int>(body.size()), name, args, wantReturn)) {
    PMDictionary::const_iterator call = args.find("EventCallName");
    if (call != args.end() && call->second.GetType() == OT_STR)
      returnName = call->second.GetStr();
  }
  Check(name == kPBCPeerSetAttributes && wantReturn && !returnName.empty());
  for (size_t at = input.find("$N"); at != std::string::npos;
       at = input.find("$N", at + returnName.size()))
    input.replace(at, 2, returnName);
  size_t length = 0;
  unsigned char* packet =
      PMBuildPacket(PMMSG_TYPE_COMMAND_RETURN, false, input.data(), input.size(), &length);
  if (packet) {
    *expected = Predict(input, returnName, firstAuth);
    peercommands::WriteAll(toService, packet, length);
    free(packet);
  }
  shutdown(toService, SHUT_WR);
}

void ReturnDocument(const uint8_t* data, size_t size) {
  static bool bounded = [] {
    // A return that never comes ends with the channel's close; the bound only caps a fault.
    PMDictionary payload;
    payload["VALUE"] = PMObj(5000);
    NotificationManager::GetNotificationManager()->PostNotification("PM_PBC_PeerReturn_TimeOut",
                                                                    &payload);
    return true;
  }();
  (void)bounded;
  peercommands::CommandChannel channel;
  if (!channel.ok())
    return;
  Service holder(false, false);
  PBCConferenceService& service = holder.service;
  Check(channel.Attach(service));

  int expected = -6;
  bool firstAuth = false;
  std::thread peer(Peer, channel.peerOut(), channel.peerIn(),
                   std::string(reinterpret_cast<const char*>(data), size), &expected, &firstAuth);
  Issuer issuer;
  PMDictionary args;
  args["RoleType"] = PMObj(2);
  args["UserName"] = PMObj("fuzz");
  args["Password"] = PMObj("pw");
  Check(service.Command("PM_PBC_CMD_Set_Attributes", args, &issuer));
  talk_base::Message msg;
  Check(service.Get(&msg, 0) && msg.message_id == PBCConferenceService::MSG_SET_ATTRIBUTES);
  service.OnMessage(&msg);
  peer.join();
  Check(issuer.replies == 1);
  Check(issuer.errorCode == expected);
  Check(issuer.firstAuth == firstAuth);
  channel.Detach(service);
}

void AuthHooks(uint8_t road, const uint8_t* data, size_t size) {
  Service holder(road == 2, true);
  PMPlaybackController* controller = &holder.service;
  // Exactly the payload's size on the heap, so that a read beyond it is caught.
  const size_t payloadSize = sizeof(Broker_MSG_Auth::PayloadType);
  std::unique_ptr<uint8_t[]> given(new uint8_t[payloadSize]);
  std::memset(given.get(), 0, payloadSize);
  std::memcpy(given.get(), data, std::min(size, payloadSize));
  if (road == 3) {
    BelongingsRecord record;
    controller->OnAuthDone(&record, static_cast<void*>(given.get()));
  } else {
    std::unique_ptr<uint8_t[]> answer(new uint8_t[payloadSize]);
    std::memset(answer.get(), 0xAB, payloadSize);
    bool accept = false;
    controller->OnPeerRequestCheck(static_cast<void*>(given.get()),
                                   static_cast<void*>(answer.get()), &accept);
  }
  for (const char* name :
       {"IsAdminExist", "IsConferenceControlDisable", "IsRxControlBackChannel"}) {
    std::string key = name;
    PMObj value;
    Check(holder.service.GetProperty(key, value) && value.GetType() == OT_BLN);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
    return true;
  }();
  (void)quiet;
  if (size < 1)
    return 0;
  const uint8_t road = data[0] % 4;
  if (road == 0)
    ReturnDocument(data + 1, size - 1);
  else
    AuthHooks(road, data + 1, size - 1);
  return 0;
}
