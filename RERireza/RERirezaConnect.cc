// The player's client road (Connect) and the end of sessions: Disconnect, the controllers' and
// the player's own feature's end, and the player's authentication hooks.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/CommandManager.h"
#include "RERireza/DataManager.h"
#include "RERireza/PMBroker.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/PMRequestFeature.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERireza.h"
#include "RERireza/RERirezaFeature.h"
#include "RERireza/RERirezaMessages.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/NotificationManager.h"
#include "common/PMStream.h"
#include "common/PMSystemTick.h"

namespace {

// Prefixed to Connect's error logs so they name the method.
const char kConnectSignature[] =
    "RERireza_Error RERireza::Connect(BelongingsRecord*, std::string, PMPlaybackController**)";

// The facility that makes the feature |id|; false for an id outside the table.
bool FeatureFacility(uint32_t id, const char** name, int* category) {
  *name = nullptr;
  *category = -1;
  // Each feature id maps to a facility by name, except the camera, which is chosen by category 1;
  // an id missing from the switch, such as 0x10, is refused.
  switch (id) {
    case 0x1:
      *name = "PM_Feature_Desktop";
      return true;
    case 0x2:
      *category = 1;  // camera features
      return true;
    case 0x4:
      *name = "PM_Feature_PushDesktop";
      return true;
    case 0x8:
      *name = "PM_Feature_PushCam";
      return true;
    case 0x40:
      *name = "PM_Feature_ImageCast";
      return true;
    case 0x80:
      *name = "PM_Feature_ConferenceInfo";
      return true;
    case 0x100:
      *name = "PM_FEATURE_FileTransporter";
      return true;
    case 0x800:
      *name = "PM_Feature_DesktopCopy";
      return true;
    case 0x1000:
      *name = "PM_Feature_AudioInputOutput";
      return true;
    default:
      return false;
  }
}

}  // namespace

RERireza_Error RERireza::Connect(BelongingsRecord* record,
                                 std::string pbcName,
                                 PMPlaybackController** controller) {
  // The broker and both managers are used without further checks below, so all must exist before
  // anything is created.
  if (!record || !broker_ || !command_manager_ || !data_manager_) {
    LOG(LS_ERROR) << kConnectSignature << ": "
                  << "No peer record, or the player is not initialised";
    return RERIREZA_ERROR_NOT_SUPPORTED;
  }
  const uint32_t feature_id = record->RequestFeature;
  const char* facility = nullptr;
  int category = -1;
  // An id outside the table is refused without a log line.
  if (!FeatureFacility(feature_id, &facility, &category))
    return RERIREZA_ERROR_NOT_SUPPORTED;
  FacilityManager* facilities = FacilityManager::GetFacilityManager();
  RERirezaFeature* feature = static_cast<RERirezaFeature*>(
      facility ? facilities->CreateFacility(facility) : facilities->CreateFacility(category));
  if (!feature) {
    LOG(LS_ERROR) << kConnectSignature << ": "
                  << "Feature not support";
    return RERIREZA_ERROR_NOT_SUPPORTED;
  }
  PMPlaybackController* pbc =
      static_cast<PMPlaybackController*>(facilities->CreateFacility(pbcName));
  if (!pbc) {
    LOG(LS_ERROR) << kConnectSignature << ": "
                  << "Playback controller not support";
    // The controller was never made, so the feature still belongs to Connect and is deleted here.
    delete feature;
    return RERIREZA_ERROR_NOT_SUPPORTED;
  }

  // Each later step runs only while result is still OK, so the first failure skips the rest and
  // falls to the shared clean-up below.
  RERireza_Error result = RERIREZA_OK;
  PMStreamHub* setup_hub = nullptr;
  PMStreamHub* session_hub = nullptr;
  // From here on the controller owns the feature.
  if (!pbc->Init(thread_, feature, feature_id, &board_, false)) {
    LOG(LS_INFO) << "Playback controller init failed!!";
    result = RERIREZA_ERROR_STEP_FAILED;
  }
  // Stays 0 if Init fails; otherwise it is the feature's service mask, read before authentication
  // since readRequiredAfterAuth is false here.
  uint32_t required = 0;
  if (result == RERIREZA_OK) {
    pbc->SetName(pbcName);
    feature->SetActAsHost(false);
    feature->SetBulletinBoard(pbc->GetBulletinBoard());
    required = feature->GetRequiredServices();
    // A record in the no-auth state skips the broker: the controller sets the feature up itself,
    // and the controller's own channel signals drive the feature.
    if (record->State == BELONGINGS_STATE_NO_AUTH) {
      if (!pbc->SetupFeature(record, feature)) {
        LOG(LS_INFO) << "Playback controller setup feature failed!!";
        result = RERIREZA_ERROR_STEP_FAILED;
      } else {
        pbc->SignalChannelSetupStart.connect(feature, &RERirezaFeature::OnChannelSetupStart);
        pbc->SignalChannelSetupDone.connect(feature, &RERirezaFeature::OnChannelSetupDone);
      }
    } else {
      // Otherwise the broker authenticates and builds the set-up hub; a channel failure without
      // its own code reports RERIREZA_ERROR_CONNECT_CHANNELS.
      result = AuthenticateForController(record, feature, pbc, RERIREZA_ERROR_CONNECT_CHANNELS, false, &required,
                                         &setup_hub);
    }
  }
  if (result == RERIREZA_OK) {
    // The controller builds the session hub from the set-up hub, which is still null on the
    // no-auth path.
    session_hub = pbc->SetupStreamHub(setup_hub);
    if (!session_hub) {
      LOG(LS_INFO) << "SetupStreamHub failed!!";
      result = RERIREZA_ERROR_STEP_FAILED;
    }
  }
  if (result == RERIREZA_OK) {
    feature->SetStreamHub(session_hub);
    // Services are attached before the feature's Init runs; a hub that yields no command or data
    // service is only logged, not a failure.
    AttachServices(session_hub, required, feature, pbc);
    if (!feature->Init(pbc->GetExecThread(), false)) {
      LOG(LS_INFO) << "Feature init failed!!";
      result = RERIREZA_ERROR_STEP_FAILED;
    } else {
      LOG(LS_INFO) << "Feature init successfully!";
    }
  }
  if (result == RERIREZA_OK) {
    // Connected before Start, so an end reported while starting still reaches OnPBCStatusChanged.
    pbc->SignalStatusChanged.connect(this, &RERireza::OnPBCStatusChanged);
    if (!pbc->Start()) {
      LOG(LS_INFO) << "Playback controller start failed!!";
      result = RERIREZA_ERROR_STEP_FAILED;
    } else {
      LOG(LS_INFO) << "Playback start successfully!";
    }
  }
  if (result == RERIREZA_OK) {
    talk_base::CritScope lock(&pbc_lock_);
    // Only a fully started controller is listed; execOnDisconnect and execOnPBCStatusChanged act
    // only on listed controllers or the media controller.
    pbc_list_.push_back(pbc);
    LOG(LS_INFO) << "PBCList add - PBCList count:" << pbc_list_.size();
  }

  // The broker's signals are cleared on every outcome, so the next Connect starts with no handlers
  // left from this one.
  broker_->SignalChannelSetupStart.disconnect_all();
  broker_->SignalChannelSetupDone.disconnect_all();
  broker_->SignalAuthStart.disconnect_all();
  broker_->SignalAuthDone.disconnect_all();
  if (result != RERIREZA_OK) {
    // On failure the controller is deleted along with any hubs, and *controller is left untouched.
    ReleaseFailedConnect(pbc, setup_hub, session_hub);
    return result;
  }
  if (controller)
    *controller = pbc;
  return RERIREZA_OK;
}

void RERireza::CancelConnects() {
  // Does nothing before the broker exists.
  if (broker_)
    broker_->CancelClientRoad();
}

void RERireza::ReleaseFailedConnect(PMPlaybackController* controller,
                                    PMStreamHub* setup_hub,
                                    PMStreamHub* session_hub) {
  // Detaching first removes the session hub from both managers and from service_hubs_ before the
  // controller that refers to it is deleted.
  DetachServices(session_hub);
  if (setup_hub)
    broker_->ReturnStreamHub(setup_hub);
  // It deletes the feature.
  delete controller;
}

void RERireza::AttachServices(PMStreamHub* hub,
                              uint32_t required,
                              RERirezaFeature* feature,
                              PMPlaybackController* pbc) {
  CommandService* command_service = nullptr;
  DataService* data_service = nullptr;
  // A null hub yields neither service; each manager is asked only when there is a hub.
  if (!hub || !command_manager_->AddStreamHub(hub, &command_service))
    LOG(LS_INFO) << "No command service";
  if (!hub || !data_manager_->AddStreamHub(hub, &data_service))
    LOG(LS_INFO) << "No Data service";
  // A service is handed over only when the feature asked for it and the manager produced one.
  if ((required & PMSERVICE_COMMAND) && command_service) {
    feature->SetServiceProvider(kRERirezaCommandServiceName, command_service);
    if (pbc)
      pbc->SetServiceProvider(kRERirezaCommandServiceName, command_service);
  }
  if ((required & PMSERVICE_DATA) && data_service) {
    feature->SetServiceProvider(kRERirezaDataServiceName, data_service);
    if (pbc)
      pbc->SetServiceProvider(kRERirezaDataServiceName, data_service);
    // Completions run on the session's thread (the player's own for a feature without a
    // controller); without one they would wait for ever.
    data_service->SetExecThread(pbc ? pbc->GetExecThread() : thread_);
  }
  // Recorded so that ReleaseEndedController can find the hub whose services it must detach.
  if (pbc && hub) {
    talk_base::CritScope lock(&pbc_lock_);
    service_hubs_[pbc] = hub;
  }
}

void RERireza::DetachServices(PMStreamHub* hub) {
  if (!hub)
    return;
  command_manager_->RemoveStreamHub(hub);
  data_manager_->RemoveStreamHub(hub);
  talk_base::CritScope lock(&pbc_lock_);
  // Erases every entry that names the hub, not only the first.
  for (auto it = service_hubs_.begin(); it != service_hubs_.end();) {
    if (it->second == hub)
      it = service_hubs_.erase(it);
    else
      ++it;
  }
}

void RERireza::Disconnect(PMPlaybackController* controller) {
  if (!thread_) {
    LOG(LS_ERROR) << "Disconnect - the player is not initialised";
    return;
  }
  // The stop itself runs on the player's thread through MSG_DISCONNECT; the caller's thread
  // travels with the arguments.
  thread_->Post(this, MSG_DISCONNECT, new DisconnectArgs(controller, talk_base::Thread::Current()));
}

void RERireza::OnFeatureStatusChanged(void* feature, int status) {
  // Status reports are forwarded to the player's thread, and dropped while the player has no
  // thread.
  if (thread_)
    thread_->Post(this, MSG_FEATURE_STATUS_CHANGED, new StatusArgs(feature, status));
}

void RERireza::OnPBCStatusChanged(void* controller, int status) {
  if (thread_)
    thread_->Post(this, MSG_PBC_STATUS_CHANGED, new StatusArgs(controller, status));
}

void RERireza::execOnDisconnect(PMPlaybackController* controller) {
  bool listed = false;
  {
    talk_base::CritScope lock(&pbc_lock_);
    // Only a listed controller is stopped; an unknown or already released pointer is ignored and
    // never dereferenced.
    for (PMPlaybackController* pbc : pbc_list_)
      listed = listed || pbc == controller;
  }
  if (!listed)
    return;
  // It stays listed until it reports its end.
  controller->Stop();
  LOG(LS_INFO) << "PBC Stopped!";
}

void RERireza::execOnPBCStatusChanged(PMPlaybackController* controller, int status) {
  // Only the end state matters; other states and a null controller are ignored.
  if (status != PMCOMPONENT_STATE_ENDED || !controller)
    return;
  bool listed = false;
  bool media = false;
  {
    // A play on the application's thread may be replacing the media controller.
    talk_base::CritScope lock(&pbc_lock_);
    for (PMPlaybackController* pbc : pbc_list_)
      listed = listed || pbc == controller;
    media = controller == media_controller_;
  }
  if (!listed && !media) {
    // Released already (a second end report), or never the player's.
    LOG(LS_WARNING) << "PBC status changed - end of a controller the player does not hold";
    return;
  }
  // The release runs outside this lock; it takes the lock again for each list it changes.
  ReleaseEndedController(controller, media);
}

void RERireza::ReleaseEndedController(PMPlaybackController* controller, bool media) {
  controller->SetServiceProvider(kRERirezaCommandServiceName, nullptr);
  controller->SetServiceProvider(kRERirezaDataServiceName, nullptr);
  // The controller's own hub is the fallback; the hub recorded by AttachServices wins when there
  // is one.
  PMStreamHub* attached = controller->GetStreamHub();
  {
    talk_base::CritScope lock(&pbc_lock_);
    std::map<PMPlaybackController*, PMStreamHub*>::const_iterator it =
        service_hubs_.find(controller);
    if (it != service_hubs_.end())
      attached = it->second;
  }
  DetachServices(attached);
  // The outer hub is detached too, and returned to the broker only after the controller is off the
  // list.
  PMStreamHub* outer = controller->GetOuterStreamHub();
  DetachServices(outer);
  if (media) {
    // The controller owns the media feature: neither may be used again.
    talk_base::CritScope lock(&pbc_lock_);
    playing_ = false;
    media_feature_ = nullptr;
    media_controller_ = nullptr;
  }
  {
    talk_base::CritScope lock(&pbc_lock_);
    for (auto it = pbc_list_.begin(); it != pbc_list_.end(); ++it) {
      if (*it == controller) {
        pbc_list_.erase(it);
        break;
      }
    }
    LOG(LS_INFO) << "PBCList remove - PBCList count:" << pbc_list_.size();
  }
  if (outer)
    broker_->ReturnStreamHub(outer);
  delete controller;
}

void RERireza::execOnFeatureStatusChanged(RERirezaFeature* feature, int status) {
  if (status != PMCOMPONENT_STATE_ENDED || !feature)
    return;
  // A report queued before the feature was stopped and released elsewhere (StopMedia, the
  // service stop) must not reach it.
  const bool media = feature == media_feature_;
  // A hosted feature is handled only while it is still in hosted_features_; erasing it here makes
  // a second end report return early.
  if (!media && hosted_features_.erase(feature) == 0)
    return;
  // Closing returns the feature's hub to the broker before the facility is unregistered and the
  // feature deleted.
  CloseFeature(feature);
  LOG(LS_INFO) << "Player notify UI feature exiting";
  RERirezaPostCheckPoint(kRERirezaCheckPointFeatureExiting);
  FacilityManager::GetFacilityManager()->UnregisterFacility(
      static_cast<int>(feature->GetCategory()), feature->GetName());
  // Disconnected before the delete, so no later report from this feature reaches the player.
  feature->SignalStatusChanged.disconnect(this);
  delete feature;
  // A hosted feature's end is not the media's.
  if (media) {
    playing_ = false;
    media_feature_ = nullptr;
  }
}

// Stops and deletes a feature without the checkpoint, unregistration or hosted-list update that
// execOnFeatureStatusChanged performs.
void RERireza::StopFeature(RERirezaFeature* feature) {
  if (!feature)
    return;
  CloseFeature(feature);
  delete feature;
}

void RERireza::CloseFeature(RERirezaFeature* feature) {
  // Channels are closed before Stop, and the hub is detached and returned only after Stop.
  PMStreamHub* hub = feature->GetStreamHub();
  if (hub)
    hub->CloseAll();
  LOG(LS_INFO) << "All Channels closed!";
  feature->Stop();
  if (hub) {
    DetachServices(hub);
    broker_->ReturnStreamHub(hub);
  }
}

void RERireza::OnAuthStartWithPBC(BelongingsRecord*, AuthRequest*) {}

void RERireza::OnAuthDoneWithPBC(BelongingsRecord*, AuthResponse* response) {
  if (!response)
    return;
  // Keeps the acceptor's token and video port for the SetupChannels call in
  // AuthenticateForController, which zeroed them before authenticating.
  acceptor_token_ = static_cast<uint32_t>(response->AcceptorToken);
  video_port_ = response->VideoPort;
}

void RERireza::OnAuthStart(BelongingsRecord* record, AuthRequest* request) {
  // Without a media feature the request is left as the broker made it.
  if (!request || !media_feature_)
    return;
  // The player's own request never asks for the file transporter.
  request->RequestFeature = media_feature_id_ == 0x100 ? 0 : PMRequestFeatureOf(media_feature_id_);
  request->FeatureRequirements = media_feature_->GetRequirement();
  request->FeatureOptionsDefault = 0;
  request->FeatureOptions = PMRequestOptions(media_feature_->GetSupportOptions(), record);
  unsigned int width = 0;
  unsigned int height = 0;
  media_feature_->GetDefaultVideoDimension(&width, &height);
  // Dimensions are cut to 16 bits: a width of 70000 (0x11170) would be sent as 0x1170 = 4464.
  request->VideoWidth = static_cast<uint16_t>(width & 0xFFFF);
  request->VideoHeight = static_cast<uint16_t>(height & 0xFFFF);
  request->UsingServerVideoDim = 0;
  // The device type code is cut the same way; the default 0xffff passes unchanged.
  request->DeviceID = static_cast<uint16_t>(board_.DeviceID & 0xFFFF);
  // The peer name field is sent all zero.
  std::memset(request->PeerName, 0, sizeof(request->PeerName));
}

void RERireza::OnAuthDone(BelongingsRecord*, AuthResponse* response) {
  if (!response)
    return;
  unsigned int width = 0;
  unsigned int height = 0;
  PMAnswerVideoSize(*response, &width, &height);
  if (media_feature_) {
    unsigned int accepted = 0;
    media_feature_->SetRequirement(response->FeatureRequirements, accepted);
    media_feature_->SetOptions(response->FeatureOptions);
    media_feature_->SetVideoDimension(width, height);
  }
  // The media path also keeps the token and the port, through the controller hook.
  OnAuthDoneWithPBC(nullptr, response);
}

RERireza_Error RERireza::AuthenticateForController(BelongingsRecord* record,
                                                   RERirezaFeature* feature,
                                                   PMPlaybackController* pbc,
                                                   RERireza_Error setupFailure,
                                                   bool readRequiredAfterAuth,
                                                   uint32_t* required,
                                                   PMStreamHub** hub) {
  // The candidate is set before the signals are connected and before Authenticate runs.
  broker_->SetCandidate(record);
  // Connection order is call order: the controller fills the request and adopts the answer
  // before the player keeps the port and the token.
  broker_->SignalChannelSetupStart.connect(feature, &RERirezaFeature::OnChannelSetupStart);
  broker_->SignalChannelSetupDone.connect(feature, &RERirezaFeature::OnChannelSetupDone);
  broker_->SignalAuthStart.connect(pbc, &PMPlaybackController::OnAuthStart);
  broker_->SignalAuthDone.connect(pbc, &PMPlaybackController::OnAuthDone);
  broker_->SignalAuthStart.connect(this, &RERireza::OnAuthStartWithPBC);
  broker_->SignalAuthDone.connect(this, &RERireza::OnAuthDoneWithPBC);
  // Cleared so that an answer lacking them leaves 0 rather than a previous session's values.
  acceptor_token_ = 0;
  video_port_ = 0;
  RERireza_Error result = broker_->Authenticate();
  if (result != RERIREZA_OK)
    return result;
  // A fixed pause follows a successful authentication before the channels are set up.
  PMDelay(kRERirezaAfterAuthenticationPauseMs);
  // With readRequiredAfterAuth the mask is read after the answer was adopted rather than before.
  if (readRequiredAfterAuth)
    *required = feature->GetRequiredServices();
  int error = 0;
  *hub = broker_->SetupChannels(video_port_, RERirezaServiceStreamTypes(*required),
                                static_cast<int>(acceptor_token_), &error);
  if (!*hub) {
    // A set-up that failed without naming why is still a failure.
    result = (error == -1 || error == 0) ? setupFailure : error;
    LOG(LS_INFO) << "Setup channels failed!!";
  }
  return result;
}
