// The peer's feature commands: "StartFeature" and "HostStartFeature" create and configure the
// named feature on the command's thread, enter it in the feature table and answer; its channels
// come up later on the service thread (messages 5 and 6), so the answer tells whether the
// feature was accepted and configured, not whether its channels came. "StopFeature" hands the
// stop to the service thread.
#include <memory>
#include <string>

#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/ConferenceControl/PBCConferenceServiceFactory.h"
#include "RERireza/ConferenceControl/PBCPeerCommandNames.h"
#include "RERireza/ConferenceControl/PBCReturnCodes.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMPBCGUIDelegate.h"
#include "RERireza/RERirezaFeature.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/MessageArg.h"
#include "common/NotificationManager.h"
#include "common/PMPeerArguments.h"

namespace {

// The start commands' log lines carry the dispatcher's signature.
const char kSignature[] =
    "virtual void PBCConferenceService::OnCommand(const string&, PMDictionary*, PMDictionary*)";

const char kResolutionNotification[] = "PM_Desktop_RTD1185_Res";
const char kAndroidEncoder[] = "Android_Software_Encoder";

// Option bits as a host start treats them: the feature's own bits survive where it supports
// them, the requester's pass-through bits survive as they are, and the audio-suspend bit goes to
// the feature only.
const uint32_t kFeatureOptionBits = 0xFFFF;
const uint32_t kPassThroughOptionBits = 0x00FF0000;
const uint32_t kInitAudioSuspendOption = 0x01000000;

// What a start command asks for, with the defaults of a request that leaves a key out.
struct StartRequest {
  uint32_t requirement = 0;
  uint32_t options = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool txResolution = false;
  int resolutionIndex = -1;
  bool initAudioSuspend = false;
};

void Refuse(PMDictionary* result) {
  PMSetErrorCode(*result, kPBCFailed);
}

void LogStartError(const char* text) {
  LOG(LS_ERROR) << kSignature << ": " << text;
}

// A value of another kind than the command takes: refused before anything changes.
void LogArgumentError(const char* command) {
  LOG(LS_ERROR) << kSignature << ": " << command << " - argument of a wrong kind, refused";
}

RERirezaFeature* CreateFeature(const std::string& name) {
  return static_cast<RERirezaFeature*>(FacilityManager::GetFacilityManager()->CreateFacility(name));
}

bool UsesAndroidEncoder() {
  const PMObj encoder =
      PBCConferenceServiceConfiguration::g_Config.GetConfig("PM_VSP_Software_Encoder");
  return encoder.GetType() == OT_STR && std::string(encoder.GetStr()) == kAndroidEncoder;
}

void AnswerStart(PMDictionary* result,
                 uint32_t granted,
                 uint32_t options,
                 const char* resolutionKey,
                 bool matched,
                 uint32_t width,
                 uint32_t height) {
  PMSetErrorCode(*result, 0);
  (*result)["Requirement"] = PMObj(granted);
  (*result)["Options"] = PMObj(options);
  (*result)[resolutionKey] = PMObj(matched);
  (*result)["VideoWidth"] = PMObj(matched ? width : 0u);
  (*result)["VideoHeight"] = PMObj(matched ? height : 0u);
}

// The feature name of a start command: false, with the refusal answered and logged, when it is
// not a text, empty, or already running here.
bool ReadStartName(PBCConferenceService* service,
                   const char* command,
                   const PMDictionary& args,
                   PMDictionary* result,
                   std::string* name) {
  const char* error = nullptr;
  if (!peerargs::Text(args, "FeatureName", name)) {
    LogArgumentError(command);
  } else if (name->empty()) {
    error = "Feature name error";
  } else if (service->GetFeature(*name)) {
    error = "Feature running";
  } else {
    return true;
  }
  if (error)
    LogStartError(error);
  Refuse(result);
  return false;
}

}  // namespace

void PBCConferenceService::CS_CMD_HostStartFeature(PMDictionary* args, PMDictionary* result) {
  std::string name;
  if (!ReadStartName(this, kPBCPeerHostStartFeature, *args, result, &name))
    return;
  if (GUIDelegate && !GUIDelegate->CanFeatureStart(name)) {
    LogStartError("GUI prevent feature from starting!!!");
    Refuse(result);
    return;
  }
  StartRequest request;
  // "TxResolution" wins whenever the key is there, even nil; the answer uses the same key.
  const bool txKey = peerargs::Has(*args, "TxResolution");
  if (!peerargs::Bits(*args, "Requirement", &request.requirement) ||
      !peerargs::Bits(*args, "Options", &request.options) ||
      !peerargs::Bits(*args, "VideoWidth", &request.width) ||
      !peerargs::Bits(*args, "VideoHeight", &request.height) ||
      !peerargs::Flag(*args, txKey ? "TxResolution" : "HostResolution", &request.txResolution) ||
      !peerargs::Int(*args, "rtd1185ResIndex", &request.resolutionIndex) ||
      !peerargs::Flag(*args, "InitAudioSuspend", &request.initAudioSuspend)) {
    LogArgumentError(kPBCPeerHostStartFeature);
    Refuse(result);
    return;
  }

  if (request.resolutionIndex != -1) {
    PMDictionary payload;
    payload["VALUE"] = PMObj(request.resolutionIndex);
    NotificationManager::GetNotificationManager()->PostNotification(kResolutionNotification,
                                                                    &payload);
  }

  std::unique_ptr<RERirezaFeature> feature(CreateFeature(name));
  if (!feature) {
    LogStartError("Feature not support");
    Refuse(result);
    return;
  }
  feature->SetActAsHost(true);
  feature->SetBulletinBoard(GetBulletinBoard());
  const uint32_t previous = feature->GetRequirement();
  unsigned int granted = 0;
  if (!feature->SetRequirement(request.requirement, granted)) {
    LogStartError("Requirement not matching");
    Refuse(result);
    return;
  }
  if (granted != previous && GUIDelegate)
    GUIDelegate->OnFeatureRequirementChanged(name, previous, granted);

  if (UsesAndroidEncoder())
    request.txResolution = true;
  if (!request.txResolution)
    feature->SetDisplayViewDimension(request.width, request.height);
  unsigned int width = request.width;
  unsigned int height = request.height;
  const bool matched = feature->MatchVideoDimension(request.txResolution, &width, &height);

  const uint32_t hostOptions =
      (request.options & feature->GetSupportOptions() & kFeatureOptionBits) |
      (request.options & kPassThroughOptionBits);
  feature->SetOptions(request.initAudioSuspend ? hostOptions | kInitAudioSuspendOption
                                               : hostOptions);
  feature->SetVideoDimension(width, height);

  RERirezaFeature* entered = feature.get();
  if (!Features.Enter(name, entered)) {
    // Another start of the same name came first while this one was being configured.
    LogStartError("Feature running");
    Refuse(result);
    return;
  }
  feature.release();
  Post(this, MSG_SETUP_CHANNEL_START_FEATURE, new PeerStartArgs(name, entered));
  AnswerStart(result, granted, hostOptions, txKey ? "TxResolution" : "HostResolution", matched,
              width, height);
}

void PBCConferenceService::CS_CMD_StartFeature(PMDictionary* args, PMDictionary* result) {
  std::string name;
  if (!ReadStartName(this, kPBCPeerStartFeature, *args, result, &name))
    return;
  StartRequest request;
  if (!peerargs::Bits(*args, "Requirement", &request.requirement) ||
      !peerargs::Bits(*args, "Options", &request.options) ||
      !peerargs::Bits(*args, "VideoWidth", &request.width) ||
      !peerargs::Bits(*args, "VideoHeight", &request.height) ||
      !peerargs::Flag(*args, "TxResolution", &request.txResolution)) {
    LogArgumentError(kPBCPeerStartFeature);
    Refuse(result);
    return;
  }

  std::unique_ptr<RERirezaFeature> feature(CreateFeature(name));
  if (!feature) {
    LogStartError("Feature not support");
    Refuse(result);
    return;
  }
  feature->SetBulletinBoard(GetBulletinBoard());
  unsigned int width = request.width;
  unsigned int height = request.height;
  const bool matched = feature->MatchVideoDimension(request.txResolution, &width, &height);
  const uint32_t options = request.options & feature->GetSupportOptions();
  const uint32_t previous = feature->GetRequirement();
  unsigned int granted = 0;
  if (!feature->SetRequirement(request.requirement, granted)) {
    LogStartError("Requirement not matching");
    Refuse(result);
    return;
  }
  if (granted != previous && GUIDelegate)
    GUIDelegate->OnFeatureRequirementChanged(name, previous, granted);
  feature->SetOptions(options);
  feature->SetVideoDimension(width, height);

  RERirezaFeature* entered = feature.get();
  if (!Features.Enter(name, entered)) {
    LogStartError("Feature running");
    Refuse(result);
    return;
  }
  feature.release();
  Post(this, MSG_HOST_CHANNEL_START_FEATURE, new PeerStartArgs(name, entered));
  AnswerStart(result, granted, options, "TxResolution", matched, width, height);
}

void PBCConferenceService::CS_CMD_StopFeature(PMDictionary* args, PMDictionary* result) {
  bool named = false;
  std::string name;
  if (!peerargs::Text(*args, "FeatureName", &named, &name)) {
    LOG(LS_ERROR) << "CMD_StopFeature - argument of a wrong kind, refused";
    Refuse(result);
    return;
  }
  // Without a name there is nothing to look up: the stop is that of the session feature when
  // its name is empty, and of nothing otherwise.
  if (named && !GetFeature(name)) {
    LOG(LS_ERROR) << "CMD_StopFeature failed - feature not found!!!";
    Refuse(result);
    return;
  }
  LOG(LS_INFO) << "feature name: " << name;
  RunHereOrPost(MSG_STOP_FEATURE, new FeatureNameArgs(name, nullptr));
  PMSetErrorCode(*result, 0);
}

void PBCConferenceService::RunHereOrPost(uint32_t id, talk_base::MessageData* payload) {
  if (!IsCurrent()) {
    Post(this, id, payload);
    return;
  }
  talk_base::Message msg;
  msg.phandler = this;
  msg.message_id = id;
  msg.pdata = payload;
  OnMessage(&msg);
}
