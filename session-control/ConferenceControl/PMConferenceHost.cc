/*
 * Keeps the conference's joiner registry, keyed by joiner id and holding owned copies of each
 * joiner's info, along with the administrator and password state that role authentication checks.
 * Joins, leaves and status changes update the registry under the joiners lock. Observers are told
 * after the lock is released, and joins and leaves also emit SignalConferenceEvent. Exchange
 * requests and host commands look up joiners' conference services in the registry and forward to
 * them. The single host, made on the first GetConferenceHost, also owns the message and data
 * exchange managers and the one exchange thread they share.
 */
#include "session-control/ConferenceControl/PMConferenceHost.h"

#include <algorithm>
#include <memory>

#include "RERireza/PMDataExchangeManager.h"
#include "RERireza/PMMessageExchangeManager.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/NotificationManager.h"
#include "common/PMPeerArguments.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/ConferenceControl/PBCConferenceServiceFactory.h"

namespace {

// Posted by Decide with VALUE 0 for a granted role and 1 for a refused one.
const char kDecisionNotification[] = "PM_Desktop_SupportMultiCast";
const char kExchangeThreadName[] = "Msg Data Exchange Thread";

// Made with the host, deleted with it.
PMMessageExchangeManager* s_pMessageExchangeManager = nullptr;
PMDataExchangeManager* s_pDataExchangeManager = nullptr;
talk_base::Thread* s_pExchangeThread = nullptr;

// The join payload: the joiner's name, id, role and default feature.
PMDictionary DetailsOf(const CSInfo& info) {
  PMDictionary details;
  details["UserName"] = PMObj(info.UserName.c_str());
  details["JoinerID"] = PMObj(info.JoinerID.c_str());
  details["RoleType"] = PMObj(static_cast<int>(info.RoleType));
  details["DefaultFeature"] = PMObj(static_cast<int>(info.DefaultFeature));
  return details;
}

// The text under |key|, false when it is absent or not a text.
bool TextArg(const PMDictionary& args, const char* key, std::string* text) {
  return peerargs::required::Text(args, key, text);
}

}  // namespace

PMConferenceHost* PMConferenceHost::GetConferenceHost() {
  // Built on first use, after the base layer's statics it needs, and destroyed at exit before
  // them.
  static PMConferenceHost host;
  return &host;
}

PMConferenceHost::PMConferenceHost()
    : m_isAdminJoined(false),
      m_isFirstAuth(true),
      m_isHostAsAdmin(false),
      m_isConferenceControlDisable(false),
      m_isHostControlBackChannel(false),
      m_isRole3Joined(false) {
  s_pMessageExchangeManager = new PMMessageExchangeManager();
  s_pExchangeThread = new talk_base::Thread();
  s_pExchangeThread->SetName(kExchangeThreadName, this);
  // Started before either manager's Init, and both managers are bound to this one thread.
  s_pExchangeThread->Start();
  s_pMessageExchangeManager->Init(s_pExchangeThread);
  s_pDataExchangeManager = new PMDataExchangeManager();
  s_pDataExchangeManager->Init(s_pExchangeThread);
}

PMConferenceHost::~PMConferenceHost() {
  {
    // Registry entries are owned copies and are freed here.
    talk_base::CritScope lock(&m_JoinersLock);
    for (auto& entry : m_Joiners)
      delete entry.second;
    m_Joiners.clear();
  }
  // The exchange thread stops before the managers that run on it are deleted.
  s_pExchangeThread->Stop();
  delete s_pMessageExchangeManager;
  delete s_pDataExchangeManager;
  delete s_pExchangeThread;
  s_pMessageExchangeManager = nullptr;
  s_pDataExchangeManager = nullptr;
  s_pExchangeThread = nullptr;
}

// ---- Registry.

bool PMConferenceHost::JoinConference(CSInfo* info) {
  if (!info)
    return false;
  {
    talk_base::CritScope lock(&m_JoinersLock);
    // A duplicate id is refused; the stored entry stays and nobody is notified.
    if (m_Joiners.count(info->JoinerID)) {
      LOG(LS_INFO) << "Joiner with the same id exists";
      return false;
    }
    // Stores a copy, so the caller keeps ownership of info.
    m_Joiners[info->JoinerID] = new CSInfo(*info);
  }
  PMDictionary details = DetailsOf(*info);
  // Observers and the signal run outside the joiners lock, with details built from the caller's
  // info.
  NotifyObservers(kJoinerJoined, &details);
  SignalConferenceEvent(kJoinerJoined, &details);
  return true;
}

void PMConferenceHost::LeaveConference(CSInfo* info) {
  if (!info)
    return;
  std::unique_ptr<CSInfo> removed;
  {
    talk_base::CritScope lock(&m_JoinersLock);
    std::map<std::string, CSInfo*>::iterator it = m_Joiners.find(info->JoinerID);
    if (it == m_Joiners.end())
      return;
    // Only the service that owns the entry may remove it; a leave from a different service under
    // the same id is ignored.
    if (it->second->Service != info->Service) {
      LOG(LS_INFO) << "[LeaveConference] pCacheInfo->Service != Info->Service";
      return;
    }
    removed.reset(it->second);
    m_Joiners.erase(it);
  }
  // Leaving with role 2 or 3 clears the administrator flag, while m_isRole3Joined stays set.
  if (removed->RoleType == 2 || removed->RoleType == 3)
    m_isAdminJoined = false;
  PMDictionary details;
  details["JoinerID"] = PMObj(removed->JoinerID.c_str());
  NotifyObservers(kJoinerLeft, &details);
  removed.reset();
  SignalConferenceEvent(kJoinerLeft, &details);
}

bool PMConferenceHost::ChangeJoinerStatus(CSInfo* info) {
  if (!info)
    return false;
  PMDictionary details;
  {
    talk_base::CritScope lock(&m_JoinersLock);
    std::map<std::string, CSInfo*>::iterator it = m_Joiners.find(info->JoinerID);
    if (it == m_Joiners.end())
      return false;
    // Flags select which fields change. For roles, 1 clears the administrator flag, 2 sets it, and
    // 3 sets it and the role-3 flag; any other value only stores RoleType.
    if (info->Flags & CSInfo::kRoleTypeFlag) {
      if (info->RoleType == 1) {
        m_isAdminJoined = false;
      } else if (info->RoleType == 2) {
        m_isAdminJoined = true;
      } else if (info->RoleType == 3) {
        m_isAdminJoined = true;
        m_isRole3Joined = true;
      }
      it->second->RoleType = info->RoleType;
      details["RoleType"] = PMObj(static_cast<int>(info->RoleType));
    }
    if (info->Flags & CSInfo::kUserNameFlag) {
      it->second->UserName = info->UserName;
      details["UserName"] = PMObj(info->UserName.c_str());
    }
  }
  // The id is always added so observers know whose entry changed, even when no flag was set; no
  // signal is emitted for changes.
  details["JoinerID"] = PMObj(info->JoinerID.c_str());
  NotifyObservers(kJoinerChanged, &details);
  return true;
}

bool PMConferenceHost::GetJoinerInfos(std::vector<CSInfo*>** infos) {
  if (!infos)
    return false;
  // The caller owns the vector and every CSInfo in it; the copies do not follow later registry
  // changes.
  std::vector<CSInfo*>* copies = new std::vector<CSInfo*>();
  {
    talk_base::CritScope lock(&m_JoinersLock);
    for (const auto& entry : m_Joiners)
      copies->push_back(new CSInfo(*entry.second));
  }
  *infos = copies;
  return true;
}

bool PMConferenceHost::IsJoinerExist(std::string joinerId) {
  talk_base::CritScope lock(&m_JoinersLock);
  return m_Joiners.count(joinerId) != 0;
}

// Every caller holds m_JoinersLock around this look-up; the service returned is not owned.
PBCConferenceService* PMConferenceHost::FindService(const std::string& joinerId) {
  std::map<std::string, CSInfo*>::const_iterator it = m_Joiners.find(joinerId);
  return it == m_Joiners.end() ? nullptr : it->second->Service;
}

CommandService* PMConferenceHost::GetJoinerCommandService(std::string joinerId) {
  talk_base::CritScope lock(&m_JoinersLock);
  PBCConferenceService* service = FindService(joinerId);
  return service ? service->GetCommandService() : nullptr;
}

PBCConferenceService* PMConferenceHost::GetJoinerPBC(std::string joinerId) {
  talk_base::CritScope lock(&m_JoinersLock);
  return FindService(joinerId);
}

bool PMConferenceHost::KickOutJoiner(std::string joinerId) {
  // The service is told to quit while its entry is held: it removes the entry (under this lock)
  // before it can be deleted, so it cannot go while it is being told. Waiting for its thread
  // here would let that thread end and the player delete it between the look-up and the wait.
  talk_base::CritScope lock(&m_JoinersLock);
  PBCConferenceService* service = FindService(joinerId);
  if (!service || !service->isHoster())
    return false;
  service->Quit();
  return true;
}

// ---- Observers.

bool PMConferenceHost::AddObserver(PMConferenceObserver* observer) {
  talk_base::CritScope lock(&m_ObserversLock);
  m_Observers.push_back(observer);
  return true;
}

void PMConferenceHost::RemoveObserver(PMConferenceObserver* observer) {
  talk_base::CritScope lock(&m_ObserversLock);
  std::vector<PMConferenceObserver*>::iterator it =
      std::find(m_Observers.begin(), m_Observers.end(), observer);
  if (it != m_Observers.end())
    m_Observers.erase(it);
}

void PMConferenceHost::NotifyObservers(uint32_t event, PMDictionary* details) {
  // Held for the round, so that a removal from another thread returns only after it; the copy
  // lets an observer remove itself (the lock is recursive). One removed by an earlier observer
  // of the round is skipped.
  talk_base::CritScope lock(&m_ObserversLock);
  const std::vector<PMConferenceObserver*> observers = m_Observers;
  for (PMConferenceObserver* observer : observers) {
    if (std::find(m_Observers.begin(), m_Observers.end(), observer) != m_Observers.end())
      observer->OnConferenceEvent(event, details);
  }
}

// ---- Administrator state.

bool PMConferenceHost::IsAdminExist() {
  // Once a role-3 joiner was recorded, no administrator counts as present: an administrator joined
  // with role 3 recorded gives false.
  return !m_isRole3Joined && (m_isAdminJoined || m_isHostAsAdmin);
}

// The control model can be switched only while no administrator counts as present.
bool PMConferenceHost::DisableConferenceControlModel(bool disable) {
  if (IsAdminExist())
    return false;
  m_isConferenceControlDisable = disable;
  return true;
}

// Either direction fails while a joined administrator holds the role; turning it on when it is
// already on succeeds at once.
bool PMConferenceHost::SetHostAsAdmin(bool admin) {
  if (admin) {
    if (m_isHostAsAdmin)
      return true;
    if (m_isAdminJoined)
      return false;
    m_isHostAsAdmin = true;
    return true;
  }
  if (m_isAdminJoined)
    return false;
  m_isHostAsAdmin = false;
  return true;
}

bool PMConferenceHost::Decide(bool granted) {
  PMDictionary payload;
  payload["VALUE"] = PMObj(granted ? 0 : 1);
  NotificationManager::GetNotificationManager()->PostNotification(kDecisionNotification, &payload);
  return granted;
}

bool PMConferenceHost::AuthenticateRole(int role, std::string password) {
  // Roles other than 2 and 3 need no password and post no decision.
  if (role != 2 && role != 3)
    return true;
  PBCConferenceServiceConfiguration& config = PBCConferenceServiceConfiguration::g_Config;
  // A password setting left empty is off: it matches nothing, an empty password included.
  const std::string role_password = config.GetRolePassword();
  // A role-password match grants either role at once and ends first authentication.
  if (!role_password.empty() && password == role_password) {
    m_isFirstAuth = false;
    return Decide(true);
  }
  const std::string fallback = config.GetFallbackPassword();
  bool admin_match = false;
  {
    talk_base::CritScope lock(&m_PasswordLock);
    // Compared under the password lock, which the host commands also take when they replace the
    // password.
    admin_match = password == m_AdminPassword;
  }
  const bool fallback_match = !fallback.empty() && password == fallback;
  if (!admin_match && !fallback_match)
    return Decide(false);
  // During first authentication role 2 is granted unless the host is administrator, and no flag is
  // set. Later only the first claimant is granted: a second role-2 login while m_isAdminJoined is
  // true is refused.
  if (role == 2) {
    if (m_isFirstAuth)
      return Decide(!m_isHostAsAdmin);
    if (m_isAdminJoined || m_isHostAsAdmin)
      return Decide(false);
    m_isAdminJoined = true;
    return Decide(true);
  }
  // Role 3 is granted whenever the host is not administrator, and no flag is set here.
  return Decide(!m_isHostAsAdmin);
}

// ---- Exchanges.

bool PMConferenceHost::SendExchangeRequest(uint32_t exchangeId,
                                           std::vector<std::string>& joinerIds) {
  return RequestOfJoiners("SendExchangeRequest", &PBCConferenceService::RequestExchange,
                          exchangeId, joinerIds);
}

bool PMConferenceHost::SendDataExchangeRequest(uint32_t exchangeId,
                                               std::vector<std::string>& joinerIds) {
  return RequestOfJoiners("SendDataExchangeRequest", &PBCConferenceService::RequestDataExchange,
                          exchangeId, joinerIds);
}

bool PMConferenceHost::RequestOfJoiners(const char* what,
                                        void (PBCConferenceService::*request)(uint32_t),
                                        uint32_t exchangeId,
                                        const std::vector<std::string>& joinerIds) {
  // Every id is looked up before anyone is asked: one unknown joiner asks nobody.
  talk_base::CritScope lock(&m_JoinersLock);
  std::vector<PBCConferenceService*> services;
  for (const std::string& id : joinerIds) {
    PBCConferenceService* service = FindService(id);
    if (!service) {
      LOG(LS_ERROR) << what << " failed!!! Joiner:" << id << " not found";
      return false;
    }
    services.push_back(service);
  }
  // The requests are made while the lock is still held, so no listed service leaves the registry
  // during the round.
  for (PBCConferenceService* service : services)
    (service->*request)(exchangeId);
  return true;
}

// ---- Host commands.

int PMConferenceHost::ForwardToJoiner(const std::string& name,
                                      PMDictionary& args,
                                      PMCommandHandler* handler) {
  // Returns 0 for a missing JoinerID text, an unknown joiner or a refused command; returns 1 only
  // when the service accepted it.
  std::string id;
  if (!TextArg(args, "JoinerID", &id))
    return 0;
  PBCConferenceService* service = nullptr;
  {
    talk_base::CritScope lock(&m_JoinersLock);
    service = FindService(id);
  }
  if (!service)
    return 0;
  return service->Command(name, args, handler) ? 1 : 0;
}

int PMConferenceHost::Command(const std::string& name,
                              PMDictionary& args,
                              PMCommandHandler* handler) {
  // Feature start and stop are forwarded to the joiner named in args, as are the suspend and
  // resume commands, which are also logged.
  if (name == "PM_PBC_CMD_StartFeature" || name == "PM_PBC_CMD_StopFeature")
    return ForwardToJoiner(name, args, handler);
  if (name == "PM_PBC_CMD_SuspendFeature" || name == "PM_PBC_CMD_ResumeFeature" ||
      name == "PM_PBC_CMD_SuspendFeatureAudio" || name == "PM_PBC_CMD_ResumeFeatureAudio") {
    LOG(LS_INFO) << name << " is received from UI layer";
    return ForwardToJoiner(name, args, handler);
  }
  if (name == "PM_PBC_CMD_Set_Host_RoleInfo") {
    int type = 0;
    // The role type must be 2 or 3; if any read fails, the flag and password are left unchanged.
    if (!peerargs::required::Number(args, "PM_PBC_CMD_Set_Host_RoleType", &type) ||
        (type != 2 && type != 3))
      return 0;
    std::string password;
    if (!TextArg(args, "PM_PBC_CMD_Set_Host_Password", &password))
      return 0;
    bool firstAuth = m_isFirstAuth;
    if (!peerargs::Number(args, "PM_PBC_CMD_Set_Host_FirstAuth", &firstAuth))
      return 0;
    m_isFirstAuth = firstAuth;
    {
      talk_base::CritScope lock(&m_PasswordLock);
      m_AdminPassword = password;
    }
    // The password itself never reaches the log.
    LOG(LS_INFO) << "Admin password is set";
    // Every host command answers 0, whether applied or not; only forwarded commands can return 1.
    return 0;
  }
  if (name == "SetAdminPassword") {
    std::string password;
    if (TextArg(args, "PM_PBC_CMD_Set_Host_Password", &password)) {
      talk_base::CritScope lock(&m_PasswordLock);
      m_AdminPassword = password;
    }
    return 0;
  }
  if (name == "ResetAdminPassword") {
    // With the reset setting off, there is nothing to reset to.
    const std::string reset = PBCConferenceServiceConfiguration::g_Config.GetResetPassword();
    if (!reset.empty()) {
      talk_base::CritScope lock(&m_PasswordLock);
      m_AdminPassword = reset;
    }
    return 0;
  }
  return 0;
}

// ---- Tests.

void PMConferenceHost::ResetForTest() {
  {
    talk_base::CritScope lock(&m_JoinersLock);
    for (auto& entry : m_Joiners)
      delete entry.second;
    m_Joiners.clear();
  }
  {
    talk_base::CritScope lock(&m_ObserversLock);
    m_Observers.clear();
  }
  m_isAdminJoined = false;
  m_isFirstAuth = true;
  m_isHostAsAdmin = false;
  m_isConferenceControlDisable = false;
  m_isHostControlBackChannel = false;
  m_isRole3Joined = false;
  talk_base::CritScope lock(&m_PasswordLock);
  m_AdminPassword.clear();
}
