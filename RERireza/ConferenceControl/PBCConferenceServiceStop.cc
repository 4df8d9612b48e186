// The stop, suspend and resume of the features that run in the session. A stop is mirrored on
// both sides: the peer hears it first, then the feature goes here. A suspend or resume asked for
// here is carried out by the peer (the feature's hoster) first and then, for the whole feature,
// here on the main thread; the audio variants act on the peer's side only.
#include <map>
#include <string>

#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/ConferenceControl/PBCPeerCommandNames.h"
#include "RERireza/ConferenceControl/PBCReturnCodes.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMPBCGUIDelegate.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaFeature.h"
#include "RERireza/RERirezaMessages.h"
#include "base/logging.h"

namespace {

// The audio half of a feature's stream.
const int kAudioPart = 0;

void ArgsOf(const std::string& name, PMDictionary* args) {
  (*args)["FeatureName"] = PMObj(name.c_str());
}

}  // namespace

void PBCConferenceService::execStopFeature(const std::string& name, PMCommandHandler* handler) {
  // A stop that came from the peer is echoed back; the peer has removed its feature by then and
  // refuses the echo, which nobody hears as no return handler is given.
  if (m_CommandService) {
    PMDictionary args;
    ArgsOf(name, &args);
    m_CommandService->IssueCommand(kPBCPeerStopFeature, args, nullptr, 0, nullptr);
  }
  LOG(LS_INFO) << "execStopFeature enter";
  RERirezaFeature* feature = Features.Take(name);
  if (!feature && Feature && Feature->GetName() == name) {
    // The session feature: the session ends with it, and the end procedure releases the rest.
    // Its streams stay with the hub, which the end procedure closes as a whole.
    m_Channels.CloseStreams(Feature->GetUsedStreamType());
    Feature->Stop();
    Quit();
  } else if (feature) {
    const uint32_t types = feature->GetUsedStreamType();
    m_Channels.CloseStreams(types);
    feature->Stop();
    LOG(LS_INFO) << "execStopFeature - Feture stop success!!!";
    UnregisterFacilityOf(feature);
    if (GUIDelegate) {
      PMDictionary info;
      GUIDelegate->OnFeatureStatusChanged(name, feature, PMCOMPONENT_STATE_ENDED, info);
    }
    // A report it still sends while going would reach a deleted object.
    feature->SignalStatusChanged.disconnect(static_cast<PMPlaybackController*>(this));
    delete feature;
    m_Channels.ReturnStreams(types);
  }
  PMDictionary result;
  PMSetErrorCode(result, 0);
  ReplyToIssuer(handler, "PM_PBC_CMD_StopFeature", result);
  LOG(LS_INFO) << "Player notify UI feature exiting";
  RERirezaPostCheckPoint(kRERirezaCheckPointFeatureExiting);
}

void PBCConferenceService::execHostSuspendFeature(const std::string& name,
                                                  PMCommandHandler* handler) {
  HostSuspendOrResume(true, name, handler);
}

void PBCConferenceService::execHostResumeFeature(const std::string& name,
                                                 PMCommandHandler* handler) {
  HostSuspendOrResume(false, name, handler);
}

void PBCConferenceService::HostSuspendOrResume(bool suspend,
                                               const std::string& name,
                                               PMCommandHandler* handler) {
  LOG(LS_INFO) << (suspend ? "Command, Host SuspendFeature; FeatureName:"
                           : "Command, Host ResumeFeature; FeatureName:")
               << name;
  PMDictionary args;
  ArgsOf(name, &args);
  PeerCallOutcome outcome = PEER_CALL_NOT_SENT;
  const int code = CallPeer(suspend ? kPBCPeerHostSuspendFeature : kPBCPeerHostResumeFeature, args,
                            nullptr, &outcome);
  PMDictionary result;
  if (outcome != PEER_CALL_RETURNED) {
    PMSetErrorCode(result, kPBCFailed);
  } else if (code != 0) {
    PMSetErrorCode(result, code);
  } else {
    LOG(LS_INFO) << (suspend ? "CS_CMD_SuspendFeature succeed!!"
                             : "CS_CMD_ResumeFeature succeed!!");
    // Other messages ran during the wait: the feature may have been stopped meanwhile.
    RERirezaFeature* feature = GetFeature(name);
    if (!feature) {
      LOG(LS_WARNING) << "PBC " << (suspend ? "suspend" : "resume") << " of " << name
                      << " accepted by the peer, but the feature no longer runs here";
      PMSetErrorCode(result, kPBCFeatureNotRunning);
    } else {
      RunOperation(suspend ? kPMSuspendFeatureJoiner : kPMResumeFeatureJoiner, feature);
      PMSetErrorCode(result, 0);
    }
  }
  ReplyToIssuer(handler, suspend ? "PM_PBC_CMD_SuspendFeature" : "PM_PBC_CMD_ResumeFeature",
                result);
}

void PBCConferenceService::execSetupChannel_SuspendFeature(const std::string& name) {
  SetupChannelSuspendOrResume(true, name);
}

void PBCConferenceService::execSetupChannel_ResumeFeature(const std::string& name) {
  SetupChannelSuspendOrResume(false, name);
}

void PBCConferenceService::SetupChannelSuspendOrResume(bool suspend, const std::string& name) {
  LOG(LS_INFO) << (suspend ? "execSetupChannel_SuspendFeature - start"
                           : "execSetupChannel_ResumeFeature - start");
  if (RERirezaFeature* feature = GetFeature(name))
    RunOperation(suspend ? kPMSuspendFeatureHoster : kPMResumeFeatureHoster, feature);
}

void PBCConferenceService::execHostSuspendFeatureAudio(const std::string& name,
                                                       PMCommandHandler* handler) {
  HostSuspendOrResumeAudio(true, name, handler);
}

void PBCConferenceService::execHostResumeFeatureAudio(const std::string& name,
                                                      PMCommandHandler* handler) {
  HostSuspendOrResumeAudio(false, name, handler);
}

void PBCConferenceService::HostSuspendOrResumeAudio(bool suspend,
                                                    const std::string& name,
                                                    PMCommandHandler* handler) {
  LOG(LS_INFO) << (suspend ? "Command, Host SuspendFeatureAudio; FeatureName:"
                           : "Command, Host ResumeFeatureAudio; FeatureName:")
               << name;
  {
    talk_base::CritScope lock(&m_PeerReturnLock);
    m_PeerErrorCode = 0;
    m_PeerReturn.clear();
  }
  const char* command = suspend ? kPBCPeerHostSuspendFeatureAudio : kPBCPeerHostResumeFeatureAudio;
  PMDictionary args;
  ArgsOf(name, &args);
  int code = kPBCFailed;
  if (!m_CommandService) {
    code = kPBCFailed;
  } else if (handler) {
    PeerCallOutcome outcome = PEER_CALL_NOT_SENT;
    const int returned = CallPeer(command, args, nullptr, &outcome);
    code = outcome == PEER_CALL_RETURNED ? returned : kPBCFailed;
  } else {
    // Nobody is to be told the outcome: the command goes out and nothing waits for it.
    code = m_CommandService->IssueCommand(command, args, nullptr, 0, nullptr) ? 0 : kPBCFailed;
  }
  if (code == 0) {
    LOG(LS_INFO) << (suspend ? "CS_CMD_SuspendFeatureAudio succeed!!"
                             : "execHostResumeFeatureAudio succeed!!");
  }
  PMDictionary result;
  PMSetErrorCode(result, code);
  ReplyToIssuer(handler,
                suspend ? "PM_PBC_CMD_SuspendFeatureAudio" : "PM_PBC_CMD_ResumeFeatureAudio",
                result);
}

void PBCConferenceService::execSuspendFeatureAudio(const std::string& name) {
  SuspendOrResumeAudio(true, name);
}

void PBCConferenceService::execResumeFeatureAudio(const std::string& name) {
  SuspendOrResumeAudio(false, name);
}

void PBCConferenceService::SuspendOrResumeAudio(bool suspend, const std::string& name) {
  RERirezaFeature* feature = GetFeature(name);
  if (!feature)
    return;
  m_pOperatingFeature = feature;
  if (suspend)
    feature->Suspend(kAudioPart);
  else
    feature->Resume(kAudioPart);
  // The feature may be stopped later on; no pointer to it stays behind.
  m_pOperatingFeature = nullptr;
}
