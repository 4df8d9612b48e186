// The peer's "SetAttributes" as the conference service answers it (the dispatch is the session
// controller's, by the service's table of peer commands), and the runner that applies a peer's
// attributes to the conference host's record.
#include <string>

#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/ConferenceControl/PBCReturnCodes.h"
#include "RERireza/ConferenceControl/PMConferenceHost.h"
#include "RERireza/ConferenceControl/SetJoinerAttributeRunner.h"
#include "base/thread.h"
#include "common/PMPeerArguments.h"

namespace {

bool IsAdministratorRole(int role) {
  return role == 2 || role == 3;
}

}  // namespace

void PBCConferenceService::CS_CMD_SetAttributes(PMDictionary* args, PMDictionary* result) {
  PMConferenceHost* host = PMConferenceHost::GetConferenceHost();
  // Every argument is read before anything changes, so that a refused request leaves the role,
  // the name and the registry as they were.
  bool has_role = false;
  int role = 0;
  bool has_name = false;
  std::string name;
  if (!peerargs::Int(*args, "RoleType", &has_role, &role) ||
      !peerargs::Text(*args, "UserName", &has_name, &name)) {
    (*result)["ErrorCode"] = PMObj(kPBCFailed);
    return;
  }
  CSInfo info;
  if (has_role) {
    info.Flags |= CSInfo::kRoleTypeFlag;
    if (host->IsConferenceControlDisable() && IsAdministratorRole(role)) {
      (*result)["ErrorCode"] = PMObj(kPBCNotPossible);
      return;
    }
    if (role != m_RoleType && IsAdministratorRole(role)) {
      bool has_password = false;
      std::string password;
      if (!peerargs::Text(*args, "Password", &has_password, &password) || !has_password) {
        (*result)["ErrorCode"] = PMObj(kPBCFailed);
        return;
      }
      if (!host->AuthenticateRole(role, password)) {
        (*result)["ErrorCode"] = PMObj(
            host->IsAdminJoined() || host->IsHostAsAdmin() ? kPBCRolePasswordRefused : kPBCFailed);
        return;
      }
    }
    m_RoleType = role;
    info.RoleType = role;
  }
  if (has_name) {
    info.Flags |= CSInfo::kUserNameFlag;
    m_UserName = name;
    info.UserName = m_UserName;
  }
  info.JoinerID = m_JoinerID;

  // The registry is changed on a thread of its own while this one keeps dispatching.
  bool done = false;
  SetJoinerAttributeRunner runner(this, info, &done);
  talk_base::Thread worker;
  if (worker.Start(&runner))
    ProcessMessagesUntil(done, -1);
  else
    runner.Run(nullptr);
  worker.Stop();
  (*result)["ErrorCode"] = PMObj(0);
  (*result)["FirstAuth"] = PMObj(host->IsFirstAuth());
}

void SetJoinerAttributeRunner::Run(talk_base::Thread*) {
  PMConferenceHost::GetConferenceHost()->ChangeJoinerStatus(&m_Info);
  // The pumping service thread reads the flag after the wake-up.
  __atomic_store_n(m_pDone, true, __ATOMIC_RELEASE);
  m_pService->Post(m_pService, PBCConferenceService::MSG_WAKE_UP);
}
