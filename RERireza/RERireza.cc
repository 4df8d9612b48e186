/*
 * Implements the player's lifetime and its live-domain bookkeeping. Init builds the broker and the
 * managers and connects their signals; the destructor stops the sessions, cuts every way in from
 * outside, detaches and deletes the domains, then deletes the managers. LoginDomain, LogoutDomain
 * and domain state reports from other threads post messages to the player thread, where OnMessage
 * takes each payload and calls the matching exec method. GetDomain instead sends a blocking
 * look-up through DomainLookup. A created domain is first pending and moves between the pending
 * and online tables as its state reports arrive, and each report the player accepts is posted
 * under that domain's own notification name.
 */
#include "RERireza/RERireza.h"

#include <memory>
#include <vector>

#include "RERireza/BelongingsManager.h"
#include "RERireza/CommandManager.h"
#include "RERireza/DataManager.h"
#include "RERireza/LiveDomainInfo.h"
#include "RERireza/PMBroker.h"
#include "RERireza/PMDisplayViewManager.h"
#include "RERireza/PMLiveDomain.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/RERirezaConfiguration.h"
#include "RERireza/RERirezaFeature.h"
#include "RERireza/RERirezaHosting.h"
#include "RERireza/RERirezaMessages.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/MessageArg.h"
#include "common/NotificationManager.h"

namespace {

// The value of "CHECKPOINT" in the notification Init posts at its end.
const int kCheckPointInitialised = 1;

// Unpacked in OnMessage as domain name, user, password and notification name, in that order.
typedef MessageArg4<std::string, std::string, std::string, std::string> LoginArgs;
typedef MessageArg1<std::string> LogoutArgs;
typedef MessageArg2<PMLiveDomain*, int> DomainStateArgs;

// What GetDomain hands to the player thread and gets back.
struct DomainLookupCall : public talk_base::MessageData {
  // done stays false when Send returns without the player thread having run the look-up, and
  // GetDomain then does the look-up itself.
  DomainLookupCall(const std::string& name, const std::string& notification)
      : domain_name(name), notification_name(notification), domain(nullptr), done(false) {}
  std::string domain_name;
  std::string notification_name;
  // May stay null with done true: creation failed on the player thread, and GetDomain returns that
  // null without trying again.
  PMLiveDomain* domain;
  bool done;
};

}  // namespace

// Every owned pointer starts null, so the destructor's deletes and null checks also hold for a
// player whose Init never ran; service_stopped_ starts true so the service reads as stopped before
// any start.
RERireza::RERireza()
    : broker_(nullptr),
      belongings_(nullptr),
      command_manager_(nullptr),
      data_manager_(nullptr),
      display_manager_(nullptr),
      thread_(nullptr),
      media_feature_(nullptr),
      media_feature_id_(0),
      media_controller_(nullptr),
      playing_(false),
      user_authenticator_(nullptr),
      acceptor_token_(0),
      video_port_(0),
      stopping_thread_(nullptr),
      service_requested_(false),
      reception_started_(false),
      service_stopped_(true),
      domain_relay_(this),
      domain_lookup_(this) {
  // Withdrawn in the destructor only while it is still this board.
  SetRERirezaBulletinBoard(&board_);
}

RERireza::~RERireza() {
  // A session may still run, or be running its end, on its own thread: its end report would go
  // to the player thread, stopped by now, and the session would stay with its thread never
  // joined, still reading this player. Each is stopped (its thread joined) and released here.
  std::vector<PMPlaybackController*> sessions;
  {
    talk_base::CritScope lock(&pbc_lock_);
    // The media controller is left out here; it is deleted further down together with the media
    // feature it owns.
    for (PMPlaybackController* pbc : pbc_list_) {
      if (pbc != media_controller_)
        sessions.push_back(pbc);
    }
  }
  for (PMPlaybackController* pbc : sessions) {
    pbc->Stop();
    ReleaseEndedController(pbc, false);
  }

  // Nothing that reaches the player from outside may run while it goes: setting changes, system
  // commands and messages still queued. The player thread may be gone already; state reports of
  // domains being deleted are then handled here and find no entry.
  thread_ = nullptr;
  // Drops this object's slots on the broker signals and on the settings-change signal, so neither
  // can call into the player from here on.
  disconnect_all();
  if (command_manager_) {
    command_manager_->RemoveCommandHandler(kRERirezaCalStatistics, this);
    command_manager_->RemoveCommandHandler(kRERirezaLaunchIperf, this);
  }
  // Queued player messages are discarded, so OnMessage cannot run on a player being destroyed; the
  // same holds for pending look-ups on domain_lookup_ next.
  talk_base::MessageQueueManager::Clear(this);
  talk_base::MessageQueueManager::Clear(&domain_lookup_);

  // The broker and the peer manager let go of a domain before it is deleted: they would
  // otherwise stop its reception and tracers after it is gone.
  for (const auto& entry : online_domains_)
    DetachDomain(entry.first);
  DeleteDomains(&online_domains_);
  DeleteDomains(&pending_domains_);

  // The command manager still exists after the broker is deleted, so it must no longer point at
  // it.
  if (command_manager_)
    command_manager_->SetBroker(nullptr);
  delete broker_;
  delete belongings_;
  // With a media controller the feature belongs to it; without one the player owns the feature
  // directly.
  if (media_controller_)
    delete media_controller_;  // it deletes the media feature
  else
    delete media_feature_;
  delete command_manager_;
  delete data_manager_;
  delete display_manager_;
  if (GetRERirezaBulletinBoard() == &board_)
    SetRERirezaBulletinBoard(nullptr);
}

bool RERireza::Init(talk_base::Thread* thread) {
  RERirezaConfiguration& config = RERirezaConfiguration::g_PlayerConfig;
  talk_base::LogMessage::LogThreads(true);
  talk_base::LogMessage::LogTimestamps(true);
  // The log level is applied only when the setting is numeric; otherwise the logging default
  // stays.
  const PMObj level = config.GetConfig("PM_Player_Config_LogLevel");
  if (PMObjIsNumeric(level))
    talk_base::LogMessage::LogToDebug(static_cast<int>(level));
  const PMObj log_file = config.GetConfig("PM_Player_Config_LogFile");
  // Only a string value switches the log file; any other kind is ignored.
  if (log_file.GetType() == OT_STR)
    RERirezaConfiguration::SwitchLogFile(log_file.GetStr());
  LOG(LS_INFO) << "RERireza init";

  broker_ = new PMBroker();
  broker_->Init();
  // The broker's identification, request-check, hosting and authorized-command signals all land in
  // the player's service-side slots.
  broker_->SignalPeerIdentify.connect(this, &RERireza::OnPeerIdentify);
  broker_->SignalPeerIdentify2.connect(this, &RERireza::OnPeerIdentify2);
  broker_->SignalPeerRequestCheck.connect(this, &RERireza::OnPeerRequestCheck);
  broker_->SignalPeerHosting.connect(this, &RERireza::OnPeerHosting);
  broker_->SignalPeerAuthorizedCommand.connect(this, &RERireza::OnPeerAuthorizedCommand);

  belongings_ = new BelongingsManager();
  belongings_->Init();
  command_manager_ = new PMCommandManager();
  command_manager_->Init();
  // Authorized commands reach their peers through the player's broker.
  command_manager_->SetBroker(broker_);
  data_manager_ = new DataManager();
  data_manager_->Init();
  display_manager_ = new PMDisplayViewManager();
  display_manager_->Init();

  // The two system-command registrations are removed again in the destructor before the command
  // manager is deleted.
  command_manager_->AddCommandHandler(kRERirezaCalStatistics, this);
  command_manager_->AddCommandHandler(kRERirezaLaunchIperf, this);
  config.SignalConfigSetChanged.connect(this, &RERireza::OnConfigChanged);
  // Offered features are computed once here; after this, setting changes reach the board through
  // OnConfigChanged.
  board_.SetSupportFeatures(CheckSupportFeatures());
  // thread_ is set last: until then LoginDomain and LogoutDomain log an error and drop the call
  // instead of posting to a half-built player.
  thread_ = thread;

  PMDictionary checkpoint;
  checkpoint["CHECKPOINT"] = PMObj(kCheckPointInitialised);
  NotificationManager::GetNotificationManager()->PostNotification("Notification_CheckPoints",
                                                                  &checkpoint);
  return true;
}

void RERireza::LoginDomain(std::string domainName,
                           std::string user,
                           std::string password,
                           std::string notificationName) {
  // thread_ is null before Init and again during destruction.
  if (!thread_) {
    LOG(LS_ERROR) << "Login domain error - the player is not initialised";
    return;
  }
  // The arguments are copied into the payload; OnMessage on the player thread takes it over and
  // deletes it.
  thread_->Post(this, MSG_LOGIN_DOMAIN,
                new LoginArgs(domainName, user, password, notificationName));
}

void RERireza::LogoutDomain(std::string domainName) {
  if (!thread_) {
    LOG(LS_ERROR) << "Logout domain error - the player is not initialised";
    return;
  }
  thread_->Post(this, MSG_LOGOUT_DOMAIN, new LogoutArgs(domainName));
}

PMLiveDomain* RERireza::GetDomain(std::string domainName, std::string notificationName) {
  // With no player thread set, or already on it, the tables belong to this caller, so the look-up
  // runs directly.
  if (!thread_ || thread_->IsCurrent())
    return FindOrCreateDomain(domainName, notificationName);
  DomainLookupCall call(domainName, notificationName);
  // Blocks until the player thread has run DomainLookup::OnMessage; call lives on this stack and
  // stays valid while the handler fills it.
  thread_->Send(&domain_lookup_, 0, &call);
  // A player thread that is not running leaves the tables to this caller.
  if (!call.done)
    return FindOrCreateDomain(domainName, notificationName);
  return call.domain;
}

void RERireza::DomainLookup::OnMessage(talk_base::Message* msg) {
  DomainLookupCall* call = static_cast<DomainLookupCall*>(msg->pdata);
  call->domain = player_->FindOrCreateDomain(call->domain_name, call->notification_name);
  // Marked done even when the domain is null, so a failed creation is reported as null rather than
  // repeated by the caller.
  call->done = true;
}

void RERireza::OnDomainStatusChanged(PMLiveDomain* domain, int state) {
  // Before Init and during destruction thread_ is null and the report is handled in place; the
  // destructor's table swap makes such reports find no entry.
  if (!thread_ || thread_->IsCurrent()) {
    execOnDomainStatusChanged(domain, state);
    return;
  }
  // Only the domain pointer travels; execOnDomainStatusChanged uses it as a table key before
  // touching it.
  thread_->Post(this, MSG_DOMAIN_STATUS_CHANGED, new DomainStateArgs(domain, state));
}

void RERireza::DomainStatusRelay::OnDomainStatusChanged(PMLiveDomain* domain, int state) {
  // The relay's multi-threaded slots let a domain emit its state on any thread; all routing to the
  // player thread happens in the player's own slot.
  player_->OnDomainStatusChanged(domain, state);
}

BelongingsManager* RERireza::GetBelongingsManager() {
  return belongings_;
}

PMCommandManager* RERireza::GetCommandManager() {
  return command_manager_;
}

DataManager* RERireza::GetDataManager() {
  return data_manager_;
}

PMDisplayViewManager* RERireza::GetDisplayViewManager() {
  return display_manager_;
}

std::list<PMPlaybackController*> RERireza::GetPlaybackControllers() {
  // A copy is returned under the lock, so the caller can walk it while the player thread changes
  // the real list.
  talk_base::CritScope lock(&pbc_lock_);
  return pbc_list_;
}

bool RERireza::SetUserAuthenticator(PMUserAuthenticator* authenticator) {
  // Replaces any earlier authenticator; the player never deletes it.
  user_authenticator_ = authenticator;
  return true;
}

void RERireza::OnMessage(talk_base::Message* msg) {
  // The payload is owned here at once, so it is freed when this returns for every id, including
  // ignored ones.
  std::unique_ptr<talk_base::MessageData> data(msg->pdata);
  msg->pdata = nullptr;
  switch (msg->message_id) {
    case MSG_LOGIN_DOMAIN: {
      const LoginArgs* args = static_cast<const LoginArgs*>(data.get());
      // A null payload is skipped instead of unpacked.
      if (args)
        execLoginDomain(args->arg1, args->arg2, args->arg3, args->arg4);
      break;
    }
    case MSG_LOGOUT_DOMAIN: {
      const LogoutArgs* args = static_cast<const LogoutArgs*>(data.get());
      if (args)
        execLogoutDomain(args->arg1);
      break;
    }
    case MSG_DOMAIN_STATUS_CHANGED: {
      const DomainStateArgs* args = static_cast<const DomainStateArgs*>(data.get());
      if (args)
        execOnDomainStatusChanged(args->arg1, args->arg2);
      break;
    }
    case MSG_STOP_MEDIA:
      execStopMedia();
      break;
    case MSG_START_SERVICE:
      execStartService();
      break;
    case MSG_STOP_SERVICE:
      execStopService();
      break;
    case MSG_PEER_HOSTING: {
      // The hosting payload holds a shared pointer, so the call it points to lives on after this
      // payload is freed while another holder keeps it.
      const HostingArgs* args = static_cast<const HostingArgs*>(data.get());
      if (args)
        execOnPeerHosting(args->arg1);
      break;
    }
    case MSG_DISCONNECT: {
      const DisconnectArgs* args = static_cast<const DisconnectArgs*>(data.get());
      if (args)
        execOnDisconnect(args->arg1);
      break;
    }
    case MSG_FEATURE_STATUS_CHANGED: {
      const StatusArgs* args = static_cast<const StatusArgs*>(data.get());
      // The status payload carries an untyped pointer; the message id alone decides whether it is
      // cast back to a feature or to a controller.
      if (args)
        execOnFeatureStatusChanged(static_cast<RERirezaFeature*>(args->arg1), args->arg2);
      break;
    }
    case MSG_PBC_STATUS_CHANGED: {
      const StatusArgs* args = static_cast<const StatusArgs*>(data.get());
      if (args)
        execOnPBCStatusChanged(static_cast<PMPlaybackController*>(args->arg1), args->arg2);
      break;
    }
    default:
      break;
  }
}

uint32_t RERireza::CheckSupportFeatures() {
  return RERirezaConfiguration::g_PlayerConfig.CheckSupportFeatures();
}

void RERireza::OnConfigChanged(const std::string& key, void* value) {
  // Runs on whichever thread posted the setting, against this player's board.
  RERirezaConfiguration::ApplyConfigChange(&board_, key, value);
}

void RERireza::execLoginDomain(const std::string& domainName,
                               const std::string& user,
                               const std::string& password,
                               const std::string& notificationName) {
  // A pending domain logs in again with the new credentials; its state reports keep going under
  // the notification name it was created with, and the one given here is not used.
  if (LiveDomainInfo* pending = FindByName(pending_domains_, domainName)) {
    pending->Domain->Login(user, password);
    return;
  }
  // An online domain is left alone: user, password and notification name are all ignored.
  if (FindByName(online_domains_, domainName))
    return;
  // CreateDomain enters the domain as pending before Login, so reports raised during the login
  // already find it.
  PMLiveDomain* domain = CreateDomain(domainName, notificationName);
  if (domain)
    domain->Login(user, password);
}

void RERireza::execLogoutDomain(const std::string& domainName) {
  // Pending and unknown names are ignored; only an online domain is asked to log out.
  if (LiveDomainInfo* online = FindByName(online_domains_, domainName))
    online->Domain->Logout();
}

void RERireza::execOnDomainStatusChanged(PMLiveDomain* domain, int state) {
  if (!domain) {
    LOG(LS_WARNING) << "Domain status changed - no domain, state " << state << " ignored";
    return;
  }
  DomainTable::iterator online = online_domains_.find(domain);
  DomainTable::iterator pending = pending_domains_.find(domain);
  // info comes from whichever table holds the domain; a domain is never in both, so the order of
  // the checks does not matter.
  LiveDomainInfo* info = online != online_domains_.end()     ? online->second
                         : pending != pending_domains_.end() ? pending->second
                                                             : nullptr;
  switch (state) {
    case PMLIVEDOMAIN_STATE_LOGGED_IN:
      if (pending == pending_domains_.end()) {
        // An online domain reporting again, or one the player did not create: nothing to move
        // and nothing to attach.
        LOG(LS_WARNING) << "Domain status changed - state 1 of a domain that is not pending ("
                        << (info ? "already online" : "unknown") << ") ignored";
        return;
      }
      // Moving to online also attaches the domain to the broker and the peer manager, which the
      // destructor and the logged-out case undo through DetachDomain.
      online_domains_[domain] = info;
      pending_domains_.erase(pending);
      if (broker_)
        broker_->SetLiveDomain(domain);
      if (belongings_)
        belongings_->SetLiveDomain(domain);
      break;
    case PMLIVEDOMAIN_STATE_LOGGED_OUT:
      if (online == online_domains_.end())
        return;
      // The domain is detached but stays in the online table; only a later none state moves it
      // back to pending.
      DetachDomain(domain);
      break;
    case PMLIVEDOMAIN_STATE_NONE:
      // Trace: login reaches logged-in (pending to online), logout reports logged-out (detached,
      // still online), then none (back to pending). A none report for a domain that is already
      // pending is still posted.
      if (online != online_domains_.end()) {
        pending_domains_[domain] = info;
        online_domains_.erase(online);
      } else if (pending == pending_domains_.end()) {
        return;
      }
      break;
    default:
      // Any other state is posted as it is, but only for a domain one of the tables holds.
      if (!info)
        return;
      break;
  }
  // Every case that reaches this line has found an entry, so info is not null here.
  PostDomainState(*info, state);
}

void RERireza::DetachDomain(PMLiveDomain* domain) {
  if (broker_)
    broker_->UnsetLiveDomain(domain);
  if (belongings_)
    belongings_->UnsetLiveDomain(domain);
}

PMLiveDomain* RERireza::FindOrCreateDomain(const std::string& domainName,
                                           const std::string& notificationName) {
  if (LiveDomainInfo* pending = FindByName(pending_domains_, domainName))
    return pending->Domain;
  if (LiveDomainInfo* online = FindByName(online_domains_, domainName))
    return online->Domain;
  return CreateDomain(domainName, notificationName);
}

PMLiveDomain* RERireza::CreateDomain(const std::string& domainName,
                                     const std::string& notificationName) {
  // The facility manager builds the object from its name; the cast relies on a domain factory
  // returning a PMLiveDomain.
  PMLiveDomain* domain =
      static_cast<PMLiveDomain*>(FacilityManager::GetFacilityManager()->CreateFacility(domainName));
  if (!domain) {
    LOG(LS_ERROR) << "Login domain error - no domain found";
    return nullptr;
  }
  // A domain that fails to initialise is deleted and never entered, so no table holds it.
  if (!domain->Init()) {
    LOG(LS_ERROR) << "Login domain error - init domain error";
    delete domain;
    return nullptr;
  }
  // Entered before it logs in: the states it reports while logging in find it.
  domain->SignalDomainStatusChanged.connect(&domain_relay_,
                                            &DomainStatusRelay::OnDomainStatusChanged);
  // The entry is owned by the player together with its domain and freed with it in DeleteDomains.
  LiveDomainInfo* info = new LiveDomainInfo();
  info->Domain = domain;
  info->DomainName = domainName;
  info->NotificationName = notificationName;
  pending_domains_[domain] = info;
  return domain;
}

LiveDomainInfo* RERireza::FindByName(const DomainTable& table, const std::string& domainName) {
  // A linear scan over a table keyed by pointer; names are unique because both creating paths
  // check both tables before creating.
  for (const auto& entry : table) {
    if (entry.second->DomainName == domainName)
      return entry.second;
  }
  return nullptr;
}

void RERireza::PostDomainState(const LiveDomainInfo& info, int state) {
  PMDictionary payload;
  payload["STATE"] = PMObj(state);
  // The handle is the same domain pointer GetDomain returns, as void*.
  payload["DOMAINHANDLE"] = PMObj(static_cast<void*>(info.Domain));
  NotificationManager::GetNotificationManager()->PostNotification(info.NotificationName, &payload);
}

void RERireza::DeleteDomains(DomainTable* table) {
  DomainTable domains;
  // The table is emptied before any deletion, so a state report raised while a domain is deleted
  // finds neither table holding it: logged-in and logged-out return early, none finds no entry,
  // any other state has no info, and nothing is posted.
  domains.swap(*table);
  for (const auto& entry : domains) {
    delete entry.first;
    delete entry.second;
  }
}
