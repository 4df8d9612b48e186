// The player's service side: starting and stopping the receptions, the check of what a peer
// asks this device to host, and the hosting of an accepted request.
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "RERireza/CommandManager.h"
#include "RERireza/DataManager.h"
#include "RERireza/PMBroker.h"
#include "RERireza/PMLiveDomain.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/RERireza.h"
#include "RERireza/RERirezaConfiguration.h"
#include "RERireza/RERirezaFeature.h"
#include "RERireza/RERirezaHosting.h"
#include "RERireza/RERirezaMessages.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"

namespace {

// Prefix for every LogCheck line.
const char kRequestCheckSignature[] =
    "void RERireza::OnPeerRequestCheck(Broker_MSG_Auth::PayloadType::AuthRequestType*, "
    "Broker_MSG_Auth::PayloadType::AuthResponseType*, int*)";
const char kStopServiceSignature[] = "void RERireza::execStopService()";

// Values written to *error by OnPeerRequestCheck. Only kGoOn lets the request go on.
const int kGoOn = 0;
const int kCannotServe = 3;
const int kBusy = 4;
const int kPeerTypeRefused = 7;

// A facility by name, or (name null) by category.
struct Facility {
  const char* name;
  int category;
};

// Finds a facility that is already registered. Create, below, makes a new one instead.
void* LookUp(const Facility& facility) {
  FacilityManager* facilities = FacilityManager::GetFacilityManager();
  return facility.name ? facilities->GetFacility(facility.name)
                       : facilities->GetFacility(facility.category);
}

void* Create(const Facility& facility) {
  FacilityManager* facilities = FacilityManager::GetFacilityManager();
  return facility.name ? facilities->CreateFacility(facility.name)
                       : facilities->CreateFacility(facility.category);
}

// What a request for a feature id means here: busy while |busy| lives, |created| is made and
// |feature_id| recorded.
struct RequestEntry {
  uint32_t request;
  Facility busy;
  Facility created;
  uint32_t feature_id;
};

const RequestEntry kRequestTable[] = {
    {0x1, {"PM_Feature_Desktop", 0}, {"PM_Feature_Desktop", 0}, 0x1},
    {0x2, {nullptr, 1}, {nullptr, 1}, 0x2},
    {0x4, {"PM_Feature_PushDesktop", 0}, {"PM_Feature_PushDesktop", 0}, 0x4},
    {0x8, {nullptr, 1}, {"PM_Feature_PushCam", 0}, 0x8},
    {0x40, {"PM_Feature_ImageCast", 0}, {nullptr, 2}, 0x40},
    {0x80, {"PM_Feature_ConferenceInfo", 0}, {"PM_Feature_ConferenceInfo", 0}, 0x80},
    {0x100, {"PM_FEATURE_FileTransporter", 0}, {"PM_FEATURE_FileTransporter", 0}, 0x100},
    {0x200, {"PM_Feature_DesktopCopy", 0}, {"PM_Feature_DesktopCopy", 0}, 0x800},
    {0x400, {"PM_Feature_AudioInputOutput", 0}, {"PM_Feature_AudioInputOutput", 0}, 0x1000},
};

// Where a feature hosted without a controller lives, in the order the service stop visits.
struct HostedEntry {
  uint32_t request;
  Facility live;
};

// The order is the order execStopService stops hosted features in.
const HostedEntry kHostedTable[] = {
    {0x1, {"PM_Feature_Desktop", 0}},
    {0x4, {"PM_Feature_PushDesktop", 0}},
    {0x200, {"PM_Feature_DesktopCopy", 0}},
    {0x2, {nullptr, 1}},
    {0x8, {nullptr, 1}},
    {0x40, {nullptr, 2}},
    {0x400, {"PM_Feature_AudioInputOutput", 0}},
};

// Linear scan that returns the first match, or null for a request id with no row.
const RequestEntry* FindRequest(uint32_t request) {
  for (const RequestEntry& entry : kRequestTable) {
    if (entry.request == request)
      return &entry;
  }
  return nullptr;
}

const HostedEntry* FindHosted(uint32_t request) {
  for (const HostedEntry& entry : kHostedTable) {
    if (entry.request == request)
      return &entry;
  }
  return nullptr;
}

void LogCheck(const char* text) {
  LOG(LS_ERROR) << kRequestCheckSignature << ": " << text;
}

// Withdraws |feature|'s live registration when the registry holds this very feature.
void Unregister(RERirezaFeature* feature) {
  FacilityManager* facilities = FacilityManager::GetFacilityManager();
  if (facilities->GetFacility(feature->GetName()) == feature)
    facilities->UnregisterFacility(static_cast<int>(feature->GetCategory()), feature->GetName());
}

}  // namespace

// service_requested_ stops a second call from posting a second start. The result is true even when
// there is no thread to post to.
bool RERireza::StartService() {
  if (!service_requested_ && thread_) {
    thread_->Post(this, MSG_START_SERVICE);
    service_requested_ = true;
  }
  return true;
}

void RERireza::StopService() {
  if (service_requested_ && thread_) {
    thread_->Post(this, MSG_STOP_SERVICE);
    service_requested_ = false;
  }
}

bool RERireza::IsServiceStopped() {
  return service_stopped_;
}

void RERireza::execStartService() {
  if (broker_)
    broker_->StartReception();
  // Set even without a broker, so a later stop still runs its cleanup.
  reception_started_ = true;
  RERirezaPostCheckPoint(kRERirezaCheckPointServiceStarted);
  service_stopped_ = false;
}

void RERireza::execStopService() {
  // Stops only what a started reception set up. A stop without a start just reports the
  // checkpoint.
  if (reception_started_) {
    if (broker_)
      broker_->StopReception();
    std::list<RERirezaFeature*> controlled;
    {
      talk_base::CritScope lock(&pbc_lock_);
      // Only hosting controllers are stopped. Their features are collected so the walk below skips
      // them.
      for (PMPlaybackController* pbc : pbc_list_) {
        if (!pbc->isHoster())
          continue;
        controlled.push_back(pbc->GetFeature());
        pbc->Stop();
      }
    }
    // Only what the service hosts without a controller: a feature registered under the same
    // name by a session of this device's own belongs to that session.
    for (const HostedEntry& entry : kHostedTable) {
      RERirezaFeature* feature = static_cast<RERirezaFeature*>(LookUp(entry.live));
      if (!feature || hosted_features_.count(feature) == 0)
        continue;
      bool under_controller = false;
      for (RERirezaFeature* f : controlled)
        under_controller = under_controller || f == feature;
      if (under_controller)
        continue;
      // Forgotten and unregistered before StopFeature, so neither hosted_features_ nor the
      // registry points at a stopped feature.
      hosted_features_.erase(feature);
      FacilityManager::GetFacilityManager()->UnregisterFacility(
          static_cast<int>(feature->GetCategory()), feature->GetName());
      feature->SignalStatusChanged.disconnect(this);
      StopFeature(feature);
    }
    reception_started_ = false;
  }
  LOG(LS_INFO) << kStopServiceSignature << ": "
               << "Service stopped!!!";
  RERirezaPostCheckPoint(kRERirezaCheckPointServiceStopped);
  service_stopped_ = true;
}

// Runs with the peer's request before any hosting. It checks the peer type, the feature and
// whether the feature is busy. It then prepares the feature, or a named controller, and keeps it
// in pending_hosts_ under the request pointer for OnPeerHosting. Null arguments return without
// writing *error.
void RERireza::OnPeerRequestCheck(AuthRequest* request, AuthResponse* response, int* error) {
  if (!request || !response || !error)
    return;
  *error = kGoOn;
  const uint32_t allowed = static_cast<uint32_t>(
      RERirezaConfiguration::g_PlayerConfig.GetConfig("PM_Player_Config_AllowedPeerType"));
  // Example: if the configured mask and the peer's OS type share no bit, the peer is refused with
  // kPeerTypeRefused before anything is created.
  if ((allowed & GetPeerDeviceOSType(request->DeviceID)) == 0) {
    *error = kPeerTypeRefused;
    return;
  }
  response->Reserved1 = 1;
  response->Reserved2 = 0;
  {
    // Whatever an earlier check of this request made and nobody hosted.
    talk_base::CritScope lock(&pending_lock_);
    // An earlier check of the same request pointer may have left a pending entry. That entry is
    // released before a new one replaces it.
    auto stale = pending_hosts_.find(request);
    if (stale != pending_hosts_.end()) {
      ReleasePending(&stale->second);
      pending_hosts_.erase(stale);
    }
  }
  const RequestEntry* entry = FindRequest(request->RequestFeature);
  if (!entry) {
    // Nothing here could serve it: an answer of 0 would send the peer on to channels that no
    // feature uses.
    LogCheck("Feature not support");
    *error = kCannotServe;
    return;
  }
  if (LookUp(entry->busy)) {
    *error = kBusy;
    return;
  }
  RERirezaFeature* feature = static_cast<RERirezaFeature*>(Create(entry->created));
  if (!feature) {
    LogCheck("Feature not support");
    *error = kCannotServe;
    return;
  }
  PendingHost pending;
  pending.feature = feature;
  pending.feature_id = entry->feature_id;
  // PBCName may fill its array with no terminator, so strnlen is bounded by the array size.
  const std::string pbc_name(request->PBCName, strnlen(request->PBCName, sizeof(request->PBCName)));
  if (pbc_name.empty()) {
    feature->SetBulletinBoard(&board_);
    // Registered now, under its own category and name, so later LookUps of that facility find this
    // feature.
    FacilityManager::GetFacilityManager()->RegisterFacility(
        static_cast<int>(feature->GetCategory()), feature->GetName(), feature);
    response->Accept = 0;
    // Only the low 16 bits of DeviceID fit the answer.
    response->DeviceID = static_cast<uint16_t>(board_.DeviceID & 0xFFFF);
    unsigned int width = request->VideoWidth;
    unsigned int height = request->VideoHeight;
    const bool use_own = request->UsingServerVideoDim != 0;
    if (!use_own)
      feature->SetDisplayViewDimension(width, height);
    if (feature->MatchVideoDimension(use_own, &width, &height))
      response->VideoWidthHeight = ((width & 0xFFFF) << 16) | (height & 0xFFFF);
    else
      response->VideoWidthHeight = 0;
    // The request now carries the matched dimensions, cut to 16 bits, and SetVideoDimension below
    // uses them.
    request->VideoWidth = static_cast<uint16_t>(width);
    request->VideoHeight = static_cast<uint16_t>(height);
    uint32_t options;
    if (request->FeatureOptionsDefault) {
      options = feature->GetDefaultOptions();
      request->FeatureOptions = options;
    } else {
      // The low 16 bits are limited to what the feature supports, and the high 16 bits pass
      // through unchanged. Example: a request of 0x00030007 with support 0x5 gives 0x00030005.
      options = (request->FeatureOptions & feature->GetSupportOptions() & 0xFFFF) |
                (request->FeatureOptions & 0xFFFF0000u);
    }
    response->FeatureOptions = options;
    unsigned int accepted = 0;
    // A requirement the feature cannot meet refuses the request, and what was made is released
    // below.
    if (!feature->SetRequirement(request->FeatureRequirements, accepted)) {
      *error = kCannotServe;
    } else {
      response->FeatureRequirements = accepted;
      feature->SetOptions(options);
      feature->SetVideoDimension(request->VideoWidth, request->VideoHeight);
    }
    if (*error != kGoOn) {
      ReleasePending(&pending);
      return;
    }
  } else {
    // With a controller, the feature is neither configured nor registered here. That is left to
    // hosting.
    pending.controller = static_cast<PMPlaybackController*>(
        FacilityManager::GetFacilityManager()->CreateFacility(pbc_name));
    if (!pending.controller) {
      LogCheck("Playback controller not support");
      *error = kCannotServe;
      ReleasePending(&pending);
      return;
    }
    pending.controller->SetName(pbc_name);
  }
  talk_base::CritScope lock(&pending_lock_);
  // Kept under the same pointer that OnPeerHosting looks up.
  pending_hosts_[request] = pending;
}

void RERireza::ReleasePending(PendingHost* pending) {
  // Before hosting the controller has not taken the feature yet.
  delete pending->controller;
  if (pending->feature) {
    Unregister(pending->feature);
    delete pending->feature;
  }
  *pending = PendingHost();
}

// Runs on the requester's thread. It moves the pending entry into a shared call, posts the call to
// the player thread, and blocks for at most kHostWaitMs. It waits until execOnPeerHosting releases
// the answer, then copies the answer back.
void RERireza::OnPeerHosting(PMLiveDomain* domain,
                             AuthRequest* request,
                             AuthResponse* response,
                             int* error) {
  if (!request || !response || !error)
    return;
  // Shared by this thread and the posted message, so the call outlives whichever side finishes
  // first.
  std::shared_ptr<HostingCall> call(new HostingCall());
  {
    talk_base::CritScope lock(&pending_lock_);
    auto pending = pending_hosts_.find(request);
    if (pending != pending_hosts_.end()) {
      call->pending = pending->second;
      pending_hosts_.erase(pending);
    }
  }
  if (!thread_) {
    *error = kCannotServe;
    return;  // the call releases what the check made
  }
  call->domain = domain;
  call->request = *request;
  call->response = *response;
  thread_->Post(this, MSG_PEER_HOSTING, new HostingArgs(call));
  if (!call->released.Wait(kHostWaitMs)) {
    talk_base::CritScope lock(&call->lock);
    // Checked again under the lock, because a release landing between the timeout and the lock
    // still counts. Only a call still unreleased is marked abandoned.
    if (!call->released.Wait(0)) {
      call->abandoned = true;
      LOG(LS_ERROR) << "Hosting not ready in time";
      *error = kCannotServe;
      return;
    }
  }
  *request = call->request;
  *response = call->response;
  *error = call->error;
}

// Runs on the player thread. It inits the feature, either alone or under its controller, and
// releases an answer. It then opens the host channels and starts the feature or controller. Every
// failure is unwound at the end.
void RERireza::execOnPeerHosting(const std::shared_ptr<HostingCall>& call) {
  PendingHost taken;
  {
    talk_base::CritScope lock(&call->lock);
    if (call->abandoned)
      return;  // the call releases what the check made
    // Moved out under the lock, so the call no longer holds what this function now owns.
    taken = call->pending;
    call->pending = PendingHost();
  }
  AuthRequest& request = call->request;
  AuthResponse& response = call->response;
  PMPlaybackController* pbc = taken.controller;
  RERirezaFeature* feature = taken.feature;
  // Releases the requester's answer; false when it has stopped waiting.
  auto release = [&call]() {
    talk_base::CritScope lock(&call->lock);
    if (call->abandoned)
      return false;
    call->released.Set();
    return true;
  };

  call->error = kGoOn;
  bool ok = feature != nullptr;
  if (ok && !pbc) {
    // Hosted alone, the feature lives as the live facility of the request's feature id.
    const HostedEntry* hosted = FindHosted(request.RequestFeature);
    // A feature hosted alone goes ahead only if it is still the registered live facility for the
    // request. Otherwise it is released.
    ok = hosted && LookUp(hosted->live) == feature;
    if (ok) {
      // Inserted before Init, so a failed init is erased again by the cleanup below.
      hosted_features_.insert(feature);
      ok = feature->Init(thread_, true);
    } else {
      ReleasePending(&taken);
      feature = nullptr;
    }
  } else if (ok) {
    // From here on the controller owns the feature.
    if (!pbc->Init(thread_, feature, taken.feature_id, &board_, true)) {
      LOG(LS_INFO) << "Playback controller init failed!!";
      ok = false;
    } else {
      feature->SetActAsHost(true);
      feature->SetBulletinBoard(pbc->GetBulletinBoard());
      bool accept = true;
      // The controller's own check can still refuse a request that passed the player's check.
      pbc->OnPeerRequestCheck(&request, &response, &accept);
      if (!accept) {
        LOG(LS_INFO) << "Playback peer request check failed!!";
        ok = false;
      } else {
        ok = feature->Init(pbc->GetExecThread(), true);
      }
    }
  }

  bool answered = false;
  PMStreamHub* hub = nullptr;
  // A failure here answers kCannotServe at once, so the requester does not wait out the timeout.
  if (!ok) {
    call->error = kCannotServe;
    release();
  } else {
    response.AcceptorToken = call->domain ? call->domain->GetChannelAcceptorToken() : 0;
  }
  if (ok) {
    broker_->SignalChannelSetupStart.connect(feature, &RERirezaFeature::OnChannelSetupStart);
    broker_->SignalChannelSetupDone.connect(feature, &RERirezaFeature::OnChannelSetupDone);
    const uint32_t required = feature->GetRequiredServices();
    // The answer carries the token: it leaves once the domain takes channels that present it,
    // so that a peer that asks for them at once is not refused.
    bool asked = false;
    hub = broker_->OpenHostChannelsAnswering(call->domain, RERirezaServiceStreamTypes(required),
                                             response.AcceptorToken, [&]() {
                                               asked = true;
                                               answered = release();
                                               return answered;
                                             });
    if (!asked) {
      // The set-up ended before it could take any channel: no token goes out.
      response.AcceptorToken = 0;
      call->error = kCannotServe;
      release();
    }
    // A null hub fails the hosting even if the answer has already gone out.
    ok = hub != nullptr;
    PMStreamHub* feature_hub = hub;
    if (ok && pbc) {
      pbc->SignalChannelSetupStart.connect(feature, &RERirezaFeature::OnChannelSetupStart);
      pbc->SignalChannelSetupDone.connect(feature, &RERirezaFeature::OnChannelSetupDone);
      feature_hub = pbc->SetupStreamHub(hub);
    }
    if (ok) {
      feature->SetStreamHub(feature_hub);
      AttachServices(hub, required, feature, pbc);
      if (!pbc) {
        // A feature hosted alone reports its status to the player directly. A controller play
        // reports through the controller.
        feature->SignalStatusChanged.connect(this, &RERireza::OnFeatureStatusChanged);
        feature->Start();
      } else {
        pbc->SignalStatusChanged.connect(this, &RERireza::OnPBCStatusChanged);
        if (!pbc->Start()) {
          LOG(LS_INFO) << "Playback controller start failed!!";
          ok = false;
        } else {
          LOG(LS_INFO) << "Playback controller start successfully!";
          talk_base::CritScope lock(&pbc_lock_);
          pbc_list_.push_back(pbc);
          LOG(LS_INFO) << "PBCList add - PBCList count:" << pbc_list_.size();
        }
      }
    }
  }
  // Cleared on every outcome, so the broker keeps no slot into this feature.
  broker_->SignalChannelSetupStart.disconnect_all();
  broker_->SignalChannelSetupDone.disconnect_all();

  if (!ok) {
    // The peer was already told yes, so the exit is announced.
    if (answered) {
      LOG(LS_INFO) << "Player notify UI feature exiting";
      RERirezaPostCheckPoint(kRERirezaCheckPointFeatureExiting);
    }
    if (hub) {
      DetachServices(hub);
      broker_->ReturnStreamHub(hub);
    }
    // The controller deletes the feature. A feature hosted alone is forgotten, disconnected and
    // unregistered before it is deleted.
    if (pbc) {
      delete pbc;  // it deletes the feature
    } else if (feature) {
      hosted_features_.erase(feature);
      feature->SignalStatusChanged.disconnect(this);
      Unregister(feature);
      delete feature;
    }
  }
  LOG(LS_INFO) << "execOnPeerHosting exit!!!";
}
