// The player's older client road: one feature (the media) played to a peer or to a group and
// kept in the player, with its stop, suspend and resume.
#include <arpa/inet.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/CommandManager.h"
#include "RERireza/DataManager.h"
#include "RERireza/PMBroker.h"
#include "RERireza/PMLiveDomainGroup.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERireza.h"
#include "RERireza/RERirezaFeature.h"
#include "RERireza/RERirezaMessages.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/PMSystemTick.h"

namespace {

// Prefixes for the error log, one per road. They are handed to CreateMediaFeature so that a
// refusal names the entry point that hit it.
const char kPlaySignature[] = "RERireza_Error RERireza::execPlayMedia(BelongingsRecord*)";
const char kPlayWithPBCSignature[] =
    "RERireza_Error RERireza::execPlayMedia(BelongingsRecord*, std::__cxx11::string)";
const char kBroadcastSignature[] =
    "RERireza_Error RERireza::execBroadcastMedia(PMLiveDomainGroup*)";

// The peer that wants to receive only, without authentication.
const uint32_t kReceiveOnlyPeer = 0x200;

// Columns of the feature table.
enum Road { kRoadPlain = 0, kRoadWithPBC = 1, kRoadGroup = 2 };

// One row per feature id. cells is indexed by the Road value, so a feature id can be created,
// refused or unknown independently on each road.
struct MediaEntry {
  uint32_t id;
  // Per road: the facility name; null with |category| >= 0 for creation by category; null with
  // |refusal| for an id the road refuses; all null for an id outside the road's column.
  struct Cell {
    const char* name;
    int category;
    const char* refusal;
  } cells[3];
};

// Examples: id 0x2 on kRoadPlain has a null name and category 1, so it is created by category. On
// kRoadGroup it carries a refusal, which is logged and gives NOT_SUPPORTED. Id 0x80 on kRoadPlain
// is all null, so it gives NOT_SUPPORTED without a log line.
const MediaEntry kMediaTable[] = {
    {0x1,
     {{"PM_Feature_Desktop", -1, nullptr},
      {"PM_Feature_Desktop", -1, nullptr},
      {nullptr, -1, "Desktop Feature not support"}}},
    {0x2, {{nullptr, 1, nullptr}, {nullptr, 1, nullptr}, {nullptr, -1, "Cam Feature not support"}}},
    {0x4,
     {{"PM_Feature_PushDesktop", -1, nullptr},
      {"PM_Feature_PushDesktop", -1, nullptr},
      {"PM_Feature_PushDesktop", -1, nullptr}}},
    {0x8,
     {{"PM_Feature_PushCam", -1, nullptr},
      {"PM_Feature_PushCam", -1, nullptr},
      {"PM_Feature_PushCam", -1, nullptr}}},
    {0x40,
     {{"PM_Feature_ImageCast", -1, nullptr},
      {"PM_Feature_ImageCast", -1, nullptr},
      {"PM_Feature_ImageCast", -1, nullptr}}},
    {0x80,
     {{nullptr, -1, nullptr}, {"PM_Feature_ConferenceInfo", -1, nullptr}, {nullptr, -1, nullptr}}},
    {0x100,
     {{nullptr, -1, nullptr}, {"PM_FEATURE_FileTransporter", -1, nullptr}, {nullptr, -1, nullptr}}},
    {0x200, {{"PM_Feature_OnlyRX", -1, nullptr}, {nullptr, -1, nullptr}, {nullptr, -1, nullptr}}},
    {0x800,
     {{"PM_Feature_DesktopCopy", -1, nullptr},
      {"PM_Feature_DesktopCopy", -1, nullptr},
      {nullptr, -1, nullptr}}},
    {0x1000,
     {{"PM_Feature_AudioInputOutput", -1, nullptr},
      {"PM_Feature_AudioInputOutput", -1, nullptr},
      {nullptr, -1, "AudioInputOutput Feature not support"}}},
};

// Maps the calling thread to |thread| in the thread manager while it exists, as the feature's
// set-up expects, and gives the caller its own mapping back afterwards.
class ScopedCurrentThread {
 public:
  // The previous mapping is read before it is replaced, so the destructor can restore it on every
  // way out of the scope, early returns included.
  explicit ScopedCurrentThread(talk_base::Thread* thread)
      : previous_(talk_base::ThreadManager::CurrentThread()) {
    talk_base::ThreadManager::SetCurrent(thread);
  }
  ~ScopedCurrentThread() { talk_base::ThreadManager::SetCurrent(previous_); }

 private:
  talk_base::Thread* previous_;
};

// Runs the player's stop of what plays on the player thread, for a play on another thread.
class MediaStopper : public talk_base::MessageHandler {
 public:
  explicit MediaStopper(std::function<void()> stop) : stop_(std::move(stop)) {}
  // Runs the stored call on whichever thread handles the message. When delivered with Send, the
  // sender stays blocked until the call has finished.
  void OnMessage(talk_base::Message*) override { stop_(); }

 private:
  std::function<void()> stop_;
};

}  // namespace

// A call while something already plays returns OK without starting anything. playing_ becomes true
// only when the play succeeds.
RERireza_Error RERireza::PlayMedia(BelongingsRecord* record) {
  if (playing_)
    return RERIREZA_OK;
  const RERireza_Error result = execPlayMedia(record);
  if (result == RERIREZA_OK)
    playing_ = true;
  return result;
}

// Unlike the other roads, this one replaces whatever plays instead of keeping it.
RERireza_Error RERireza::PlayMedia(BelongingsRecord* record, std::string pbcName) {
  if (playing_ && thread_) {
    // What plays is stopped before its pointers are replaced, so that nothing runs on unowned.
    MediaStopper stopper([this] { StopRunningMedia(); });
    // Send blocks here until StopRunningMedia has run on the player thread. media_controller_ and
    // media_feature_ are therefore cleared before execPlayMedia overwrites them.
    thread_->Send(&stopper);
  }
  const RERireza_Error result = execPlayMedia(record, pbcName);
  if (result == RERIREZA_OK)
    playing_ = true;
  return result;
}

RERireza_Error RERireza::BroadcastMedia(PMLiveDomainGroup* group) {
  if (playing_)
    return RERIREZA_OK;
  const RERireza_Error result = execBroadcastMedia(group);
  if (result == RERIREZA_OK)
    playing_ = true;
  return result;
}

void RERireza::StopMedia() {
  if (!playing_ || !thread_)
    return;
  // The stop itself runs later on the player thread. StopMedia returns before anything has
  // stopped, and playing_ is still true when it returns.
  stopping_thread_ = talk_base::Thread::Current();
  thread_->Post(this, MSG_STOP_MEDIA);
}

void RERireza::SuspendMedia() {
  // Does nothing unless something plays and a feature pointer is held.
  if (playing_ && media_feature_)
    media_feature_->Suspend();
}

void RERireza::ResumeMedia() {
  if (playing_ && media_feature_)
    media_feature_->Resume();
}

bool RERireza::IsMediaPlaying() {
  return playing_;
}

// Looks up the row for featureId, then the cell for road, which must be one of the Road values. It
// creates the feature by name when the cell has one, otherwise by category. The result becomes
// media_feature_, owned by the player until a controller takes it.
RERireza_Error RERireza::CreateMediaFeature(uint32_t featureId, int road, const char* signature) {
  const MediaEntry::Cell* cell = nullptr;
  for (const MediaEntry& entry : kMediaTable) {
    if (entry.id == featureId)
      cell = &entry.cells[road];
  }
  // An unknown id, or a cell with nothing in it, fails without a log line. Only explicit refusals
  // are logged.
  if (!cell || (!cell->name && cell->category < 0 && !cell->refusal))
    return RERIREZA_ERROR_NOT_SUPPORTED;
  if (cell->refusal) {
    LOG(LS_ERROR) << signature << ": " << cell->refusal;
    return RERIREZA_ERROR_NOT_SUPPORTED;
  }
  FacilityManager* facilities = FacilityManager::GetFacilityManager();
  // Recorded before creation is attempted, so it is set even when creation fails.
  media_feature_id_ = featureId;
  media_feature_ =
      static_cast<RERirezaFeature*>(cell->name ? facilities->CreateFacility(cell->name)
                                               : facilities->CreateFacility(cell->category));
  if (!media_feature_) {
    LOG(LS_ERROR) << signature << ": "
                  << "Feature not support";
    return RERIREZA_ERROR_NOT_SUPPORTED;
  }
  return RERIREZA_OK;
}

// The candidate is set before the branch, so both the receive-only way and the authenticated way
// talk to the same peer.
RERireza_Error RERireza::execPlayMedia(BelongingsRecord* record) {
  if (!record || !broker_)
    return RERIREZA_ERROR_NOT_SUPPORTED;
  RERireza_Error result = CreateMediaFeature(record->RequestFeature, kRoadPlain, kPlaySignature);
  if (result != RERIREZA_OK)
    return result;
  broker_->SetCandidate(record);
  // Exact equality: a peer whose SupportFeatures has kReceiveOnlyPeer together with other bits
  // goes the authenticated way.
  if (record->SupportFeatures == kReceiveOnlyPeer)
    return PlayReceiveOnly(record);
  return PlayAuthenticated(record);
}

RERireza_Error RERireza::PlayReceiveOnly(BelongingsRecord* record) {
  ScopedCurrentThread as_player(thread_);
  board_.PeerFeature = record->RequestFeature;
  board_.PeerDeviceID = record->DeviceID;
  media_feature_->SetBulletinBoard(&board_);
  // There is no hub on this way, so a failed init releases only the feature.
  if (!media_feature_->Init(thread_, false)) {
    LOG(LS_INFO) << "Feature init failed!!";
    ReleaseMediaFeature(nullptr);
    return RERIREZA_ERROR_STEP_FAILED;
  }
  LOG(LS_INFO) << "Feature init successfully!";
  in_addr address = {};
  board_.PeerAddress =
      inet_pton(AF_INET, record->IP.c_str(), &address) == 1 ? ntohl(address.s_addr) : 0;
  media_feature_->Play();
  LOG(LS_INFO) << "Feature play successfully!";
  return RERIREZA_OK;
}

RERireza_Error RERireza::PlayAuthenticated(BelongingsRecord*) {
  // The auth signals are connected only for this call. disconnect_all afterwards drops every slot
  // on them, not only this player's.
  broker_->SignalAuthStart.connect(this, &RERireza::OnAuthStart);
  broker_->SignalAuthDone.connect(this, &RERireza::OnAuthDone);
  const RERireza_Error result = AuthenticateMediaFeature(RERIREZA_ERROR_PLAY_CHANNELS);
  broker_->SignalAuthStart.disconnect_all();
  broker_->SignalAuthDone.disconnect_all();
  return result;
}

// setupFailure lets each caller choose the error reported when channels cannot be set up:
// PLAY_CHANNELS for a peer, GROUP_CHANNELS for a group. On any failure the feature is released,
// and so is the hub if one was obtained. A failed Authenticate leaves hub null, so only the
// feature is deleted.
RERireza_Error RERireza::AuthenticateMediaFeature(RERireza_Error setupFailure) {
  broker_->SignalChannelSetupStart.connect(media_feature_, &RERirezaFeature::OnChannelSetupStart);
  broker_->SignalChannelSetupDone.connect(media_feature_, &RERirezaFeature::OnChannelSetupDone);
  media_feature_->SetBulletinBoard(&board_);
  PMStreamHub* hub = nullptr;
  RERireza_Error result = broker_->Authenticate();
  if (result == RERIREZA_OK) {
    PMDelay(kRERirezaAfterAuthenticationPauseMs);
    const uint32_t required = media_feature_->GetRequiredServices();
    // Only the stream types for the services the feature asks for are requested. A feature
    // requiring neither command nor data asks for flags 0.
    hub = broker_->SetupChannels(RERirezaServiceStreamTypes(required));
    if (!hub) {
      LOG(LS_INFO) << "Setup channels failed!!";
      result = setupFailure;
    } else {
      LOG(LS_INFO) << "Setup channels successfully!";
      result = StartMediaFeature(hub, required);
    }
  }
  broker_->SignalChannelSetupStart.disconnect_all();
  broker_->SignalChannelSetupDone.disconnect_all();
  if (result != RERIREZA_OK)
    ReleaseMediaFeature(hub);
  return result;
}

RERireza_Error RERireza::StartMediaFeature(PMStreamHub* hub, uint32_t required) {
  media_feature_->SetStreamHub(hub);
  // The hub is registered with both managers before either is asked for its service on that hub.
  command_manager_->AddStreamHub(hub);
  data_manager_->AddStreamHub(hub);
  if (required & PMSERVICE_COMMAND) {
    media_feature_->SetServiceProvider(kRERirezaCommandServiceName,
                                       command_manager_->GetCommandService(hub));
  }
  if (required & PMSERVICE_DATA) {
    DataService* data_service = data_manager_->GetDataService(hub);
    media_feature_->SetServiceProvider(kRERirezaDataServiceName, data_service);
    // The feature's own thread takes the completions.
    if (data_service)
      data_service->SetExecThread(thread_);
  }
  ScopedCurrentThread as_player(thread_);
  if (!media_feature_->Init(thread_, false)) {
    LOG(LS_INFO) << "Feature init failed!!";
    return RERIREZA_ERROR_STEP_FAILED;
  }
  LOG(LS_INFO) << "Feature init successfully!";
  // The status connection is made only after a successful Init, so a feature that failed init
  // never reports to the player. The cleanup is left to AuthenticateMediaFeature.
  media_feature_->SignalStatusChanged.connect(this, &RERireza::OnFeatureStatusChanged);
  media_feature_->Play();
  LOG(LS_INFO) << "Feature play successfully!";
  return RERIREZA_OK;
}

void RERireza::ReleaseMediaFeature(PMStreamHub* hub) {
  if (media_feature_) {
    // Disconnected before deletion, so the player's slot is not left on a deleted feature's
    // signal.
    media_feature_->SignalStatusChanged.disconnect(this);
    delete media_feature_;
    media_feature_ = nullptr;
  }
  if (hub) {
    // Detached from the services before the hub goes back to the broker.
    DetachServices(hub);
    broker_->ReturnStreamHub(hub);
  }
}

// The controller road. It creates the feature and a controller named pbcName, hands the feature to
// the controller, then either sets it up without authentication or authenticates. It then wires
// the hub and services, inits the feature on the controller's thread and starts the controller. On
// any failure it unwinds in one place at the end.
RERireza_Error RERireza::execPlayMedia(BelongingsRecord* record, std::string pbcName) {
  if (!record || !broker_)
    return RERIREZA_ERROR_NOT_SUPPORTED;
  RERireza_Error result =
      CreateMediaFeature(record->RequestFeature, kRoadWithPBC, kPlayWithPBCSignature);
  if (result != RERIREZA_OK)
    return result;
  // Kept locally because the failure path clears media_feature_ before deleting the controller.
  RERirezaFeature* feature = media_feature_;
  PMPlaybackController* pbc = static_cast<PMPlaybackController*>(
      FacilityManager::GetFacilityManager()->CreateFacility(pbcName));
  if (!pbc) {
    LOG(LS_ERROR) << kPlayWithPBCSignature << ": "
                  << "Playback controller not support";
    // The controller has not taken the feature yet, so the player deletes it directly.
    ReleaseMediaFeature(nullptr);
    return RERIREZA_ERROR_NOT_SUPPORTED;
  }
  {
    // Written under pbc_lock_ because StopRunningMedia reads and clears it under the same lock,
    // possibly from another thread.
    talk_base::CritScope lock(&pbc_lock_);
    media_controller_ = pbc;
  }
  PMStreamHub* hub = nullptr;
  uint32_t required = 0;
  // From here on the controller owns the feature.
  if (!pbc->Init(thread_, feature, media_feature_id_, &board_, false)) {
    LOG(LS_INFO) << "Playback controller init failed!!";
    result = RERIREZA_ERROR_STEP_FAILED;
  }
  if (result == RERIREZA_OK) {
    pbc->SetName(pbcName);
    feature->SetBulletinBoard(pbc->GetBulletinBoard());
    // A record in BELONGINGS_STATE_NO_AUTH has the controller set the feature up from the record,
    // with no authentication and no hub.
    if (record->State == BELONGINGS_STATE_NO_AUTH) {
      if (!pbc->SetupFeature(record, feature)) {
        LOG(LS_INFO) << "Playback controller setup feature failed!!";
        result = RERIREZA_ERROR_STEP_FAILED;
      }
    } else {
      result =
          AuthenticateForController(record, feature, pbc, RERIREZA_ERROR_PLAY_CHANNELS, true, &required, &hub);
    }
  }
  if (result == RERIREZA_OK) {
    ScopedCurrentThread as_player(thread_);
    if (!hub) {
      // Only the way without a hub wires the controller's channel set-up signals to the feature.
      pbc->SignalChannelSetupStart.connect(feature, &RERirezaFeature::OnChannelSetupStart);
      pbc->SignalChannelSetupDone.connect(feature, &RERirezaFeature::OnChannelSetupDone);
    }
    feature->SetStreamHub(pbc->SetupStreamHub(hub));
    AttachServices(hub, required, feature, pbc);
    if (!feature->Init(pbc->GetExecThread(), false)) {
      LOG(LS_INFO) << "Feature init failed!!";
      result = RERIREZA_ERROR_STEP_FAILED;
    } else {
      LOG(LS_INFO) << "Feature init successfully!";
      pbc->SignalStatusChanged.connect(this, &RERireza::OnPBCStatusChanged);
      if (!pbc->Start()) {
        LOG(LS_INFO) << "Playback controller start failed!!";
        result = RERIREZA_ERROR_STEP_FAILED;
      } else {
        LOG(LS_INFO) << "Playback start successfully!";
        talk_base::CritScope lock(&pbc_lock_);
        // Listed only after Start has succeeded, so pbc_list_ holds only started controllers.
        pbc_list_.push_back(pbc);
        LOG(LS_INFO) << "PBCList add - PBCList count:" << pbc_list_.size();
      }
    }
  }
  // Cleared on every outcome, so no slot made for this play survives it.
  broker_->SignalChannelSetupStart.disconnect_all();
  broker_->SignalChannelSetupDone.disconnect_all();
  broker_->SignalAuthStart.disconnect_all();
  broker_->SignalAuthDone.disconnect_all();
  if (result != RERIREZA_OK) {
    if (hub) {
      DetachServices(hub);
      broker_->ReturnStreamHub(hub);
    }
    {
      talk_base::CritScope lock(&pbc_lock_);
      // Cleared under the lock before the delete, so StopRunningMedia cannot pick up a controller
      // that is being deleted.
      media_controller_ = nullptr;
      media_feature_ = nullptr;
    }
    delete pbc;  // it deletes the feature
  }
  return result;
}

RERireza_Error RERireza::execBroadcastMedia(PMLiveDomainGroup* group) {
  if (!group || !broker_)
    return RERIREZA_ERROR_NOT_SUPPORTED;
  BelongingsRecord common;
  // The group's common RequestFeature chooses the cell. Example: 0x4 is created as
  // PM_Feature_PushDesktop. 0x1 is refused with a log line. 0x800 fails silently.
  group->GetCommonProperties(common);
  RERireza_Error result =
      CreateMediaFeature(common.RequestFeature, kRoadGroup, kBroadcastSignature);
  if (result != RERIREZA_OK)
    return result;
  // Unlike the plain road, the group road has no receive-only way: it always authenticates.
  broker_->SetCandidate(group);
  return AuthenticateMediaFeature(RERIREZA_ERROR_GROUP_CHANNELS);
}

void RERireza::execStopMedia() {
  // Plain and group plays are torn down here at once. A controller play only asks the controller
  // to stop, and playing_ stays as it is until that controller is dealt with.
  if (!media_controller_) {
    if (media_feature_) {
      RERirezaFeature* feature = media_feature_;
      // Its end is this stop: no report of it may reach the player afterwards.
      feature->SignalStatusChanged.disconnect(this);
      CloseFeature(feature);
      delete feature;
      media_feature_ = nullptr;
      playing_ = false;
    }
  } else {
    // Released when it reports its end.
    media_controller_->Stop();
  }
  LOG(LS_INFO) << "Peer Media Stopped!";
}

void RERireza::StopRunningMedia() {
  PMPlaybackController* pbc = nullptr;
  {
    talk_base::CritScope lock(&pbc_lock_);
    pbc = media_controller_;
    if (pbc) {
      // It stays listed and is released when it reports its end, as any session.
      media_controller_ = nullptr;
      media_feature_ = nullptr;
      playing_ = false;
    }
  }
  if (pbc) {
    pbc->Stop();
    LOG(LS_INFO) << "Peer Media Stopped!";
  } else {
    // With no controller, the plain or group stop runs directly. It is already on the player
    // thread when reached through the Send in PlayMedia.
    execStopMedia();
  }
}
