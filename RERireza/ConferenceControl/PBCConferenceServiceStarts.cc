// The feature starts: the two local ones, which ask the peer to host the feature and join it
// here, and the two the peer asked for, which host it here. All run on the service thread.
#include <string>

#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/ConferenceControl/PBCPeerCommandNames.h"
#include "RERireza/ConferenceControl/PBCReturnCodes.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/PMPBCGUIDelegate.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "RERireza/RERirezaFeature.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMPropertySheet.h"

namespace {

const char kStartReply[] = "PM_PBC_CMD_StartFeature";
// The display mode that asks for no display properties.
const uint32_t kNoDisplayMode = 0xFFFFFFFF;
// A returned option that asks for them whatever the mode.
const uint32_t kDisplayOption = 0x4000;

// A value of the peer's return: absent, nil or of a kind that is not a number counts as 0 (or
// false), so that a malformed return cannot throw out of the start.
uint32_t ReturnedU32(const PMDictionary& values, const char* key) {
  PMDictionary::const_iterator it = values.find(key);
  if (it == values.end() || !PMObjIsNumeric(it->second))
    return 0;
  return static_cast<unsigned int>(it->second);
}

bool ReturnedFlag(const PMDictionary& values, const char* key, bool* present) {
  PMDictionary::const_iterator it = values.find(key);
  *present = it != values.end() && PMObjIsNumeric(it->second);
  return *present && static_cast<bool>(it->second);
}

// The size a local start asks for: the command's where given, else the feature's default.
void RequestedDimension(RERirezaFeature* feature,
                        const PBCConferenceService::StartFeatureInfo& info,
                        unsigned int* width,
                        unsigned int* height) {
  *width = 0;
  *height = 0;
  feature->GetDefaultVideoDimension(width, height);
  if (info.m_Width != 0)
    *width = info.m_Width;
  if (info.m_Height != 0)
    *height = info.m_Height;
}

// Records the types a set-up tells its feature, also when the feature is gone by then.
class SetupDoneRecorder : public sigslot::has_slots<> {
 public:
  void OnDone(unsigned int types) {
    done = true;
    obtained = types;
  }
  bool done = false;
  unsigned int obtained = 0;
};

}  // namespace

PBCConferenceService::StartOutcome PBCConferenceService::OpenChannelsAndRestart(
    const std::string& name,
    RERirezaFeature* feature,
    const char* operation,
    bool inTable) {
  SetupDoneRecorder recorder;
  SignalChannelSetupStart.connect(feature, &RERirezaFeature::OnChannelSetupStart);
  SignalChannelSetupDone.connect(feature, &RERirezaFeature::OnChannelSetupDone);
  SignalChannelSetupDone.connect(&recorder, &SetupDoneRecorder::OnDone);
  // The channels this set-up brought into the hub (a stream the hub held before serves another
  // feature): the only ones a start whose feature went away may hand back.
  PMStreamTypeFlag own = 0;
  bool channels = false;
  if (isHoster()) {
    channels = m_Channels.NewHostChannels(0);
    own = recorder.done ? recorder.obtained : 0;
  } else {
    channels = m_Channels.SetupNewChannels(0, &own);
    // The channel list names video channels only together with the video bit.
    for (int i = 0; i < kPMMaxVideoChannels; ++i) {
      if (own & PMVideoChannelType(i))
        own |= PMSTREAM_TYPE_VIDEO;
    }
  }
  SignalChannelSetupDone.disconnect(&recorder);

  // The waits above pumped this thread: a stop may have deleted a feature of the table (its
  // slots went with it), and the service may be ending.
  const bool gone = inTable ? !Features.Holds(name, feature) : IsQuitting();
  if (gone) {
    // A host's timed-out set-up also leaves the channels it accepted meanwhile.
    if (own != 0) {
      m_Channels.CloseStreams(own);
      m_Channels.ReturnStreams(own);
    }
    if (!inTable) {
      SignalChannelSetupStart.disconnect(feature);
      SignalChannelSetupDone.disconnect(feature);
    }
    LOG(LS_WARNING) << "Start of " << name
                    << " ends: the feature was stopped or the service quits while it waited";
    return START_FEATURE_GONE;
  }
  SignalChannelSetupStart.disconnect(feature);
  SignalChannelSetupDone.disconnect(feature);
  if (!channels)
    return START_FAILED;

  feature->SetStreamHub(m_pStreamHub);
  feature->SetServiceProvider(kRERirezaCommandServiceName, m_CommandService);
  feature->SetServiceProvider(kRERirezaDataServiceName, m_DataService);
  feature->SignalStatusChanged.connect(static_cast<PMPlaybackController*>(this),
                                       &PMPlaybackController::OnFeatureStatusChanged);
  // Without "GUIThreadExecutor" the operation does not run: that is a failure too.
  if (!RunOperation(operation, feature)) {
    LOG(LS_ERROR) << "Start of " << name << ": " << operation << " failed";
    feature->SignalStatusChanged.disconnect(static_cast<PMPlaybackController*>(this));
    return START_FAILED;
  }
  LOG(LS_INFO) << "Start of " << name << " done: " << operation;
  return START_SUCCEEDED;
}

void PBCConferenceService::execStartFeature(std::string name,
                                            StartFeatureInfo info,
                                            PMCommandHandler* handler) {
  LOG(LS_INFO) << "Command, StartFeature; FeatureName:" << name;
  PMDictionary result;
  int code = kPBCFailed;
  RERirezaFeature* feature = nullptr;
  if (Features.Contains(name)) {
    LOG(LS_ERROR) << "Feature running";
  } else if (!(feature = static_cast<RERirezaFeature*>(
                   FacilityManager::GetFacilityManager()->CreateFacility(name)))) {
    LOG(LS_ERROR) << "Feature not support";
  } else {
    feature->SetBulletinBoard(GetBulletinBoard());
    unsigned int width = 0;
    unsigned int height = 0;
    RequestedDimension(feature, info, &width, &height);
    PMDictionary args;
    args["FeatureName"] = PMObj(name.c_str());
    args["Requirement"] = PMObj(static_cast<unsigned int>(feature->GetRequirement()));
    args["Options"] = PMObj(static_cast<unsigned int>(feature->GetSupportOptions()));
    args["HostResolution"] = PMObj(info.m_UseHostResolution);
    args["TxResolution"] = PMObj(info.m_UseTxResolution);
    args["VideoWidth"] = PMObj(width);
    args["VideoHeight"] = PMObj(height);
    PMDictionary peerReturn;
    PeerCallOutcome outcome = PEER_CALL_NOT_SENT;
    const int peerCode = CallPeer(kPBCPeerStartFeature, args, &peerReturn, &outcome);
    if (outcome != PEER_CALL_RETURNED) {
      code = kPBCNoPeerReturn;
    } else if (peerCode != 0) {
      code = peerCode;
    } else {
      LOG(LS_INFO) << "CS_CMD_StartFeature succeed!!";
      const unsigned int before = feature->GetRequirement();
      unsigned int accepted = 0;
      feature->SetRequirement(ReturnedU32(peerReturn, "Requirement"), accepted);
      if (accepted != before && GUIDelegate)
        GUIDelegate->OnFeatureRequirementChanged(name, before, accepted);
      feature->SetOptions(ReturnedU32(peerReturn, "Options"));
      feature->SetVideoDimension(ReturnedU32(peerReturn, "VideoWidth"),
                                 ReturnedU32(peerReturn, "VideoHeight"));
      if (OpenChannelsAndRestart(name, feature, kPMRestartFeatureJoiner, false) == START_SUCCEEDED)
        code = 0;
    }
  }
  if (code == 0) {
    // A start of the same name may have completed inside this one's waits.
    if (!Features.Enter(name, feature)) {
      LOG(LS_ERROR) << "Feature running";
      feature->Stop();
      code = kPBCFailed;
    }
  }
  if (code != 0 && feature) {
    feature->SignalStatusChanged.disconnect(static_cast<PMPlaybackController*>(this));
    delete feature;
  }
  PMSetErrorCode(result, code);
  ReplyToIssuer(handler, kStartReply, result);
}

void PBCConferenceService::execHostStartFeature(std::string name,
                                                StartFeatureInfo info,
                                                PMCommandHandler* handler) {
  LOG(LS_INFO) << "Command, Host StartFeature; FeatureName:" << name;
  PMDictionary result;
  int code = kPBCFailed;
  unsigned int returnedWidth = 0;
  unsigned int returnedHeight = 0;
  RERirezaFeature* feature = nullptr;
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  if (Features.Contains(name)) {
    LOG(LS_ERROR) << "Feature running";
    code = kPBCAlreadyRunning;
  } else if (registry->GetFacility(name)) {
    LOG(LS_ERROR) << "Create Feature failed!! This feature won't allow concurrent instance!!";
    code = kPBCAlreadyRunning;
  } else if (!(feature = static_cast<RERirezaFeature*>(registry->CreateFacility(name)))) {
    LOG(LS_ERROR) << "Feature not support";
    code = kPBCNotPossible;
  } else {
    feature->SetActAsHost(false);
    feature->SetBulletinBoard(GetBulletinBoard());
    const unsigned int requirement =
        info.m_Requirement != 0 ? info.m_Requirement : feature->GetRequirement();
    const unsigned int options = feature->GetSupportOptions();
    LOG(LS_INFO) << "SupportOptions:" << std::hex << options << std::dec;
    unsigned int width = 0;
    unsigned int height = 0;
    RequestedDimension(feature, info, &width, &height);
    PMDictionary args;
    args["FeatureName"] = PMObj(name.c_str());
    args["Requirement"] = PMObj(requirement);
    args["Options"] = PMObj(options);
    args["HostResolution"] = PMObj(info.m_UseHostResolution);
    args["TxResolution"] = PMObj(info.m_UseTxResolution);
    args["VideoWidth"] = PMObj(width);
    args["VideoHeight"] = PMObj(height);
    if (info.m_DisplayMode != 0) {
      args["DisplayMode"] = PMObj(static_cast<unsigned int>(info.m_DisplayMode));
      args["DisplayViewID"] = PMObj(static_cast<unsigned int>(info.m_DisplayViewID));
    }
    if (info.m_RTD1185ResIndex != -1)
      args["rtd1185ResIndex"] = PMObj(info.m_RTD1185ResIndex);
    if (info.m_InitAudioSuspend)
      args["InitAudioSuspend"] = PMObj(true);

    LOG(LS_INFO) << "execHostStartFeature waits for command return - Start";
    PMDictionary peerReturn;
    PeerCallOutcome outcome = PEER_CALL_NOT_SENT;
    const int peerCode = CallPeer(kPBCPeerHostStartFeature, args, &peerReturn, &outcome);
    if (outcome == PEER_CALL_NOT_SENT) {
      code = kPBCNoPeerReturn;
    } else if (outcome == PEER_CALL_NO_RETURN) {
      LOG(LS_ERROR) << "execHostStartFeature waits for command return - no reponse!!!";
      code = kPBCNoPeerReturn;
    } else if (peerCode != 0) {
      LOG(LS_ERROR) << "execHostStartFeature waits for command return - error occuried!!!";
      code = kPBCFailed;
    } else {
      LOG(LS_INFO) << "CS_CMD_StartFeature succeed!!";
      bool present = false;
      bool useReturned = ReturnedFlag(peerReturn, "TxResolution", &present);
      if (!present)
        useReturned = ReturnedFlag(peerReturn, "HostResolution", &present);
      const unsigned int returnedRequirement = ReturnedU32(peerReturn, "Requirement");
      const unsigned int returnedOptions = ReturnedU32(peerReturn, "Options");
      returnedWidth = ReturnedU32(peerReturn, "VideoWidth");
      returnedHeight = ReturnedU32(peerReturn, "VideoHeight");
      LOG(LS_INFO) << "ResponseOptions:" << std::hex << returnedOptions << std::dec;
      const unsigned int before = feature->GetRequirement();
      unsigned int accepted = 0;
      feature->SetRequirement(returnedRequirement, accepted);
      if (accepted != before && GUIDelegate)
        GUIDelegate->OnFeatureRequirementChanged(name, before, accepted);
      feature->SetOptions(returnedOptions);
      if (useReturned)
        feature->SetVideoDimension(returnedWidth, returnedHeight);
      else
        feature->SetVideoDimension(width, height);
      PMPropertySheet* sheet = m_pBulletinBoard ? m_pBulletinBoard->PropertySheet : nullptr;
      if (sheet &&
          (info.m_DisplayMode != kNoDisplayMode || (returnedOptions & kDisplayOption) != 0)) {
        sheet->SetProperty("PM_Display_Mode", PMObj(static_cast<unsigned int>(info.m_DisplayMode)));
        sheet->SetProperty("PM_Display_DisplayViewID",
                           PMObj(static_cast<unsigned int>(info.m_DisplayViewID)));
      }
      bool kept = false;
      if (execHostChannel_StartFeatureJoiner(name, feature, kept))
        code = 0;
    }
  }
  if (code == 0) {
    // A start of the same name, or another session's instance of a non-concurrent feature, may
    // have completed inside this one's waits.
    bool entered = false;
    if (feature->SupportConcurrent() || !registry->GetFacility(name))
      entered = Features.Enter(name, feature);
    if (!entered) {
      LOG(LS_ERROR) << "Feature running";
      feature->Stop();
      code = kPBCAlreadyRunning;
    } else if (!feature->SupportConcurrent()) {
      registry->RegisterFacility(static_cast<int>(feature->GetCategory()), feature->GetName(),
                                 feature);
    }
  }
  if (code != 0 && feature) {
    feature->SignalStatusChanged.disconnect(static_cast<PMPlaybackController*>(this));
    delete feature;
  }
  PMSetErrorCode(result, code);
  if (code == 0) {
    result["VideoWidth"] = PMObj(returnedWidth);
    result["VideoHeight"] = PMObj(returnedHeight);
  }
  ReplyToIssuer(handler, kStartReply, result);
}

bool PBCConferenceService::execHostChannel_StartFeatureJoiner(std::string name,
                                                              RERirezaFeature* feature,
                                                              bool& kept) {
  LOG(LS_INFO) << "execHostChannel_StartFeatureJoiner - start";
  kept = false;
  const StartOutcome outcome =
      OpenChannelsAndRestart(name, feature, kPMRestartFeatureJoiner, false);
  if (outcome == START_SUCCEEDED) {
    kept = true;
    return true;
  }
  if (outcome == START_FAILED) {
    const uint32_t used = feature->GetUsedStreamType();
    m_Channels.CloseStreams(used);
    m_Channels.ReturnStreams(used);
  }
  return false;
}

void PBCConferenceService::execHostChannel_StartFeature(std::string name,
                                                        RERirezaFeature* feature) {
  LOG(LS_INFO) << "execHostChannel_StartFeature - start";
  StartPeerRequestedFeature(name, feature);
}

void PBCConferenceService::execSetupChannel_StartFeature(std::string name,
                                                         RERirezaFeature* feature) {
  LOG(LS_INFO) << "execSetupChannel_StartFeature - start";
  StartPeerRequestedFeature(name, feature);
}

void PBCConferenceService::StartPeerRequestedFeature(const std::string& name,
                                                     RERirezaFeature* feature) {
  // The message may have waited while a stop took the feature out of the table.
  if (!feature || !Features.Holds(name, feature)) {
    LOG(LS_WARNING) << "Start of " << name << " dropped: the feature is no longer running";
    return;
  }
  const StartOutcome outcome = OpenChannelsAndRestart(name, feature, kPMRestartFeatureHoster, true);
  if (outcome != START_FAILED)
    return;

  const uint32_t used = feature->GetUsedStreamType();
  m_Channels.CloseStreams(used);
  Features.Remove(name, feature);
  if (GUIDelegate) {
    PMDictionary info;
    GUIDelegate->OnFeatureStatusChanged(name, feature, PMCOMPONENT_STATE_STOPPED, info);
  }
  feature->SignalStatusChanged.disconnect(static_cast<PMPlaybackController*>(this));
  delete feature;
  m_Channels.ReturnStreams(used);
  // The peer was answered success before the channels: without a word it would keep its half
  // of the feature (a joiner waiting for frames). Its own stop runs on this command.
  PMDictionary args;
  args["FeatureName"] = PMObj(name.c_str());
  if (!IssueCommand2Peer(kPBCPeerStopFeature, args, nullptr, 0))
    LOG(LS_ERROR) << "Start of " << name << " failed and the peer could not be told";
}
