// The commands the service sends to its peer and waits on, each through a return handler of its
// own (so that nested waits keep their returns apart), and the joiner attributes' exec function,
// their first user.
#include <string>

#include "RERireza/ConferenceControl/CSCommandReturnHandler.h"
#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/ConferenceControl/PBCPeerCommandNames.h"
#include "RERireza/PMCommandErrors.h"
#include "base/logging.h"

int PBCConferenceService::CallPeer(const std::string& name,
                                   PMDictionary& args,
                                   PMDictionary* values,
                                   PeerCallOutcome* outcome) {
  CSCommandReturnHandler slot(this);
  return CallPeer(&slot, name, args, values, outcome);
}

void PBCConferenceService::execSetAttributes(int role,
                                             const std::string& userName,
                                             const std::string& password,
                                             PMCommandHandler* handler) {
  LOG(LS_INFO) << "Command, SetAttributes; RoleType:" << role << "; UserName:" << userName;
  PMDictionary result;
  // m_RoleType and m_UserName are what the peer last set on this service; a local command
  // leaves them as they are.
  const bool sendRole = role != 0 && role != m_RoleType;
  const bool sendName = !userName.empty() && userName != m_UserName;
  PMDictionary peerReturn;
  bool ok = true;
  if (sendRole || sendName) {
    {
      talk_base::CritScope lock(&m_PeerReturnLock);
      m_PeerErrorCode = 0;
    }
    PMDictionary args;
    if (sendRole)
      args["RoleType"] = PMObj(role);
    if (sendName)
      args["UserName"] = PMObj(userName.c_str());
    args["Password"] = PMObj(password.c_str());
    const int code = CallPeer(kPBCPeerSetAttributes, args, &peerReturn);
    if (code != 0) {
      ok = false;
      PMSetErrorCode(result, code);
    }
  } else {
    // Nothing went out: the first-authentication flag is the one of the last return received.
    talk_base::CritScope lock(&m_PeerReturnLock);
    peerReturn = m_PeerReturn;
  }
  if (ok) {
    PMSetErrorCode(result, 0);
    PMDictionary::const_iterator firstAuth = peerReturn.find("FirstAuth");
    if (firstAuth != peerReturn.end())
      result["FirstAuth"] = firstAuth->second;
  }
  ReplyToIssuer(handler, "PM_PBC_CMD_Set_Attributes", result);
}
