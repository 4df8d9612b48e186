// A change of stream mode: the steps of the side whose application asks for it (ChangeStreamMode,
// under the session controller's execSetStreamMode) and the two steps of the side that receives
// the feature's streams (execRxSetStreamConfigBegin and execRxSetStreamConfigDone).
//
// Every wait of the initiator pumps the service thread, so a stop may delete the feature under
// the change: after each wait the feature is looked up again by name and identity, and a change
// whose feature went ends without touching it.
#include <memory>
#include <string>

#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/ConferenceControl/PBCPeerCommandNames.h"
#include "RERireza/ConferenceControl/PBCReturnCodes.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaFeature.h"
#include "base/logging.h"
#include "common/PMPeerArguments.h"
#include "common/PMPropertySheet.h"
#include "common/PMSystemTick.h"

namespace {

// The feature option by which a feature configures its own streams: it needs no peer steps.
const uint32_t kOptionSelfConfigured = 0x800;
const unsigned int kRestartForSize = 41;

// Lets the restarted feature settle before the change is reported.
const unsigned int kAfterRestartMs = 1000;

}  // namespace

// ---- The initiator (the frame and the refusals are the session controller's).

int PBCConferenceService::ChangeStreamMode(int mode,
                                           const PMDictionary& args,
                                           const std::string& name,
                                           bool* stopService) {
  RERirezaFeature* feature = GetFeature(name);
  if (!feature || !feature->IsRunning())
    return kPBCFeatureNotRunning;
  const bool selfConfigured = (feature->GetOptions() & kOptionSelfConfigured) != 0;

  if (!selfConfigured) {
    HoldStreamsForChange();
    PMDictionary begin(args);
    begin["FeatureName"] = PMObj(name.c_str());
    PeerCallOutcome outcome = PEER_CALL_NOT_SENT;
    const int code = CallPeer(kPBCPeerSetStreamModeBegin, begin, nullptr, &outcome);
    if (code != 0) {
      ContinueStreams();
      // A begin that never left changed nothing on either side: the session goes on.
      *stopService = outcome != PEER_CALL_NOT_SENT;
      LOG(LS_ERROR) << "SetStreamMode - send command to peer failed";
      return code;
    }
    if (!Features.Holds(name, feature)) {
      ContinueStreams();
      LOG(LS_ERROR) << "SetStreamMode - the feature ended during the change";
      return kPBCFeatureNotRunning;
    }
  }

  const bool flagged = mode == MODE_PRESENTATION || mode == MODE_VIDEO || mode == MODE_RESIZE;
  StopFeatureForChange(feature, flagged ? kRestartForMode : 0);

  if (!selfConfigured) {
    LOG(LS_INFO) << "SetStreamMode - continuing streams";
    ContinueStreams();
    LOG(LS_INFO) << "Issue command - CS_CMD_SetStreamModeDone";
    PMDictionary done;
    done["Mode"] = PMObj(mode);
    done["FeatureName"] = PMObj(name.c_str());
    PMDelay(kBeforeDoneReturnMs);
    PeerCallOutcome outcome = PEER_CALL_NOT_SENT;
    const int code = CallPeer(kPBCPeerSetStreamModeDone, done, nullptr, &outcome);
    if (outcome == PEER_CALL_NOT_SENT)
      return kPBCNoPeerReturn;
    if (code != 0) {
      *stopService = true;
      LOG(LS_ERROR) << "SetStreamMode - send command to peer failed, error code:" << code;
      return code;
    }
    if (!Features.Holds(name, feature)) {
      LOG(LS_ERROR) << "SetStreamMode - the feature ended during the change";
      return kPBCFeatureNotRunning;
    }
  }

  if (!ApplyStreamMode(mode) && mode == MODE_RESIZE) {
    feature->SetRestartFlags(kRestartForSize);
    if (selfConfigured) {
      if (PMPropertySheet* sheet = ModeSheet())
        sheet->SetProperty("PM_VS_CONFIG_SendVideoConfigAtStart", PMObj(true));
    }
  }

  RebuildStreamHub(feature);
  feature->SetServiceProvider(kRERirezaCommandServiceName, m_CommandService);
  feature->SetServiceProvider(kRERirezaDataServiceName, m_DataService);
  const bool ok = StartVideoPumper();
  // The restart's own outcome reaches the application through the feature's status.
  RunOperation(kPMSetModeRestartFeatureHoster, feature);
  PMDelay(kAfterRestartMs);
  return ok ? 0 : kPBCFailed;
}

// ---- The side that receives the streams.

int PBCConferenceService::execRxSetStreamConfigBegin(const std::string& name, PMDictionary* args) {
  LOG(LS_INFO) << "SetMode - Start holding on streams";
  int mode = 0;
  bool present = false;
  if (!args || !peerargs::Int(*args, "Mode", &present, &mode) || !present)
    return kPBCFailed;
  int width = 0;
  int height = 0;
  if (mode == MODE_RESIZE &&
      (!peerargs::Int(*args, "Width", &width) || !peerargs::Int(*args, "Height", &height)))
    return kPBCFailed;
  // One change at a time; the dispatcher's own test may have been passed by a begin that came
  // in on another thread.
  if (HasTransactionAlarm())
    return kPBCFailed;
  RERirezaFeature* feature = GetFeature(name);
  if (!feature)
    return kPBCFeatureNotRunning;
  if (!feature->IsRunning()) {
    LOG(LS_INFO) << "execRxSetStreamConfigBegin - system busy";
    return kPBCFeatureNotRunning;
  }
  HoldAndStopForPeer(feature);
  if (mode == MODE_RESIZE && width != 0 && height != 0)
    feature->SetVideoDimension(static_cast<unsigned int>(width), static_cast<unsigned int>(height));
  BeginPeerTransaction(name);
  return 0;
}

int PBCConferenceService::execRxSetStreamConfigDone(const std::string& name, PMDictionary* args) {
  LOG(LS_INFO) << "SetMode - continue streaming";
  ContinueStreams();
  if (!GetFeature(name))
    return kPBCFeatureNotRunning;
  int mode = 0;
  bool present = false;
  if (!args || !peerargs::Int(*args, "Mode", &present, &mode) || !present)
    return kPBCFailed;
  ApplyPeerModeConfig(mode);
  m_isOperationSucceeded = false;
  // Nothing waits for this restart, and this thread may stop and delete the feature (or the
  // player the service) before the main thread gets to it: the operation names the feature and
  // looks it up when it runs, and holds the service's life.
  PMDictionary restart;
  restart["FeatureName"] = PMObj(name.c_str());
  PostPeerRestart(kPMSetModeRestartFeatureJoiner, restart);
  return 0;
}
