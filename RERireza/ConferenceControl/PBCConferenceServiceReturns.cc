// The commands the service sends to its peer and waits on: the return path (one slot per command
// sent, so that nested waits keep their returns apart), the bounded wait with its withdrawal, and
// the joiner attributes' exec function, the first user of both.
#include <climits>
#include <memory>
#include <string>

#include "RERireza/ConferenceControl/CSCommandReturnHandler.h"
#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/ConferenceControl/PBCConferenceServiceFactory.h"
#include "RERireza/PMCommandErrors.h"
#include "base/logging.h"

namespace {

// The peer commands whose returns an exec function waits on.
const char* const kWaitedReturns[] = {"SetAttributes",           "StartFeature",
                                      "HostStartFeature",        "HostSuspendFeature",
                                      "HostResumeFeature",       "SetStreamModeBegin",
                                      "SetStreamModeDone",       "OpenExchange",
                                      "OpenMsgDataExchange",     "OpenMultiMsgDataExchange",
                                      "HostSuspendFeatureAudio", "HostResumeFeatureAudio"};

const char kPeerReturnTimeoutKey[] = "PM_PBC_PeerReturn_TimeOut";
const int kPeerReturnTimeoutDefaultMs = 20000;
// What a caller hears when the command did not go out or its return did not come.
const int kNoPeerReturn = -6;
// What a return counts as when it carries no usable code.
const int kReturnWithoutCode = -1;

bool IsWaitedReturn(const std::string& name) {
  for (const char* waited : kWaitedReturns) {
    if (name == waited)
      return true;
  }
  return false;
}

// The return's code when it is an integer of any width; a peer decides what it sends, so any
// other kind (or none) counts as a failure instead of a conversion that throws.
bool ReturnCode(const PMDictionary& values, int* code) {
  PMDictionary::const_iterator it = values.find(kPMErrorCodeKey);
  if (it == values.end())
    return false;
  const int type = it->second.GetType();
  if (type != OT_S32 && type != OT_U32 && type != OT_S64 && type != OT_U64)
    return false;
  *code = static_cast<int>(it->second);
  return true;
}

}  // namespace

int PBCConferenceService::PeerReturnTimeout() {
  PMObj configured = PBCConferenceServiceConfiguration::g_Config.GetConfig(kPeerReturnTimeoutKey);
  const int type = configured.GetType();
  if (type != OT_S32 && type != OT_U32 && type != OT_S64 && type != OT_U64)
    return kPeerReturnTimeoutDefaultMs;
  const long long ms = static_cast<long long>(configured);
  if (ms <= 0)
    return kPeerReturnTimeoutDefaultMs;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void PBCConferenceService::OnCommandReturn(const std::string& name,
                                           PMDictionary* values,
                                           PMDictionary*,
                                           CSCommandReturnHandler* slot) {
  if (!IsWaitedReturn(name))
    return;
  PMDictionary copy;
  if (values)
    copy = *values;
  int code = kReturnWithoutCode;
  if (!ReturnCode(copy, &code)) {
    code = kReturnWithoutCode;
    LOG(LS_WARNING) << "PBC return of " << name << " without a numeric ErrorCode, taken as "
                    << kReturnWithoutCode;
  }
  {
    talk_base::CritScope lock(&m_PeerReturnLock);
    m_PeerErrorCode = code;
    m_PeerReturn = copy;
    m_isPeerReturned = true;
  }
  if (slot)
    slot->SetReturn(code, copy);
  // Wakes the pump that waits on the slot's flag.
  talk_base::Thread::Post(this, MSG_WAKE_UP);
}

int PBCConferenceService::CallPeer(const std::string& name,
                                   PMDictionary& args,
                                   PMDictionary* values,
                                   PeerCallOutcome* outcome) {
  PeerCallOutcome ending = PEER_CALL_NOT_SENT;
  int code = kNoPeerReturn;
  if (m_CommandService) {
    std::unique_ptr<CSCommandReturnHandler> slot(new CSCommandReturnHandler(this));
    void* handle = nullptr;
    const bool sent = m_CommandService->IssueCommand(name, args, slot.get(), 0, &handle);
    if (sent) {
      const int bound = PeerReturnTimeout();
      if (!ProcessMessagesUntil(slot->ReturnedFlag(), bound)) {
        if (IsQuitting())
          LOG(LS_WARNING) << "PBC command " << name << ": the session ends before its return";
        else
          LOG(LS_WARNING) << "PBC command " << name << ": no return within " << bound << " ms";
      }
    } else {
      LOG(LS_ERROR) << "PBC command " << name << " could not be sent";
    }
    // A command that was issued and not answered is withdrawn before its slot goes: once the
    // abort has returned, no return handler of it runs or will run. A failed write may have
    // left it registered too.
    if (!slot->IsReturned() && handle)
      m_CommandService->AbortCommand(handle);
    if (slot->IsReturned()) {
      ending = PEER_CALL_RETURNED;
      code = slot->GetErrorCode();
      if (values)
        *values = slot->GetValues();
    } else if (sent) {
      ending = PEER_CALL_NO_RETURN;
    }
  }
  if (outcome)
    *outcome = ending;
  return code;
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
    const int code = CallPeer("SetAttributes", args, &peerReturn);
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
