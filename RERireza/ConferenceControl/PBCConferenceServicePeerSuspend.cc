// The peer's suspend and resume commands for a feature this side hosts, and the two commands
// that open and close a stream-mode change on the side that receives the feature's streams.
// Each reads what it needs before anything changes: an argument of the wrong kind, or a
// stream-mode command without a numeric "Mode", is answered "ErrorCode" -1 with nothing held,
// stopped or posted, and nothing throws.
#include <string>

#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/ConferenceControl/PBCReturnCodes.h"
#include "RERireza/PMCommandErrors.h"
#include "base/event.h"
#include "base/logging.h"
#include "common/MessageArg.h"
#include "common/PMPeerArguments.h"

namespace {

// The feature name of a request: empty when absent; false for a value of another kind.
bool ReadFeatureName(const PMDictionary& args, std::string* name) {
  return peerargs::Text(args, "FeatureName", name);
}

// Whether the request carries a "Mode" the stream-mode steps can read as a number.
bool HasNumericMode(const PMDictionary& args) {
  bool present = false;
  int mode = 0;
  return peerargs::Int(args, "Mode", &present, &mode) && present;
}

}  // namespace

void PBCConferenceService::CS_CMD_HostSuspendFeature(PMDictionary* args, PMDictionary* result) {
  PeerSuspendOrResume(*args, result, MSG_SETUP_CHANNEL_SUSPEND_FEATURE,
                      "CS_CMD_HostSuspendFeature failed - feature not found!!!");
}

void PBCConferenceService::CS_CMD_HostResumeFeature(PMDictionary* args, PMDictionary* result) {
  PeerSuspendOrResume(*args, result, MSG_SETUP_CHANNEL_RESUME_FEATURE,
                      "CS_CMD_HostResumeFeature failed - feature not found!!!");
}

void PBCConferenceService::CS_CMD_HostSuspendFeatureAudio(PMDictionary* args,
                                                          PMDictionary* result) {
  PeerSuspendOrResume(*args, result, MSG_SUSPEND_FEATURE_AUDIO,
                      "CS_CMD_HostSuspendFeatureAudio failed - feature not found!!!");
}

void PBCConferenceService::CS_CMD_HostResumeFeatureAudio(PMDictionary* args, PMDictionary* result) {
  // The audio resume has always reported its failure with the plain resume's text.
  PeerSuspendOrResume(*args, result, MSG_RESUME_FEATURE_AUDIO,
                      "CS_CMD_HostResumeFeature failed - feature not found!!!");
}

void PBCConferenceService::PeerSuspendOrResume(const PMDictionary& args,
                                               PMDictionary* result,
                                               uint32_t messageId,
                                               const char* notFound) {
  std::string name;
  if (!ReadFeatureName(args, &name)) {
    LOG(LS_ERROR) << notFound;
    PMSetErrorCode(*result, kPBCFailed);
    return;
  }
  if (!GetFeature(name)) {
    LOG(LS_ERROR) << notFound;
    PMSetErrorCode(*result, kPBCFailed);
    return;
  }
  LOG(LS_INFO) << "feature name: " << name;
  // The answer does not wait for, nor tell, the operation's outcome.
  RunHereOrPost(messageId, new FeatureArgs(name));
  PMSetErrorCode(*result, 0);
}

void PBCConferenceService::CS_CMD_SetStreamModeBegin(PMDictionary* args, PMDictionary* result) {
  std::string name;
  if (!ReadFeatureName(*args, &name) || !HasNumericMode(*args)) {
    LOG(LS_ERROR) << "CS_CMD_SetStreamModeBegin - malformed request refused";
    PMSetErrorCode(*result, kPBCFailed);
    return;
  }
  if (!GetFeature(name)) {
    LOG(LS_INFO) << "CS_CMD_SetStreamModeBegin - feature not exist!!!";
    PMSetErrorCode(*result, kPBCFeatureNotRunning);
    return;
  }
  // A begin while the alarm of another change is pending would leave that alarm to end the new
  // change's feature.
  if (m_Transaction.RefuseWhileRunning(
          result, "CS_CMD_SetStreamModeBegin - a transaction is running, refused"))
    return;
  LOG(LS_INFO) << "CS_CMD_SetStreamModeBegin feature name: " << name;
  PMSetErrorCode(*result, RunStreamConfigStep(MSG_RX_SET_STREAM_CONFIG_BEGIN, name, args));
}

void PBCConferenceService::CS_CMD_SetStreamModeDone(PMDictionary* args, PMDictionary* result) {
  std::string name;
  if (!ReadFeatureName(*args, &name) || !HasNumericMode(*args)) {
    // The transaction stays: its alarm still ends the change if no proper done comes.
    LOG(LS_ERROR) << "CS_CMD_SetStreamModeDone - malformed request refused";
    PMSetErrorCode(*result, kPBCFailed);
    return;
  }
  if (!m_Transaction.Drop(nullptr)) {
    LOG(LS_INFO) << "SetMode - transaction has gone. The command becomes invalid";
    PMSetErrorCode(*result, kPBCFailed);
    return;
  }
  LOG(LS_INFO) << "SetMode - stopping transaction timer";
  if (!GetFeature(name)) {
    LOG(LS_INFO) << "CS_CMD_SetStreamModeDone - feature not exist!!!";
    PMSetErrorCode(*result, kPBCFeatureNotRunning);
    return;
  }
  LOG(LS_INFO) << "CS_CMD_SetStreamModeDone feature name: " << name;
  PMSetErrorCode(*result, RunStreamConfigStep(MSG_RX_SET_STREAM_CONFIG_DONE, name, args));
}

int PBCConferenceService::RunStreamConfigStep(uint32_t messageId,
                                              const std::string& name,
                                              PMDictionary* args) {
  int step_result = 0;
  if (IsCurrent()) {
    talk_base::Message msg;
    msg.phandler = this;
    msg.message_id = messageId;
    msg.pdata = new StreamConfigArgs(name, args, &step_result, nullptr);
    OnMessage(&msg);
    return step_result;
  }
  // The service thread answers through the event, also when it discards the message at its end.
  talk_base::Event done(false, false);
  Post(this, messageId, new StreamConfigArgs(name, args, &step_result, &done));
  done.Wait(talk_base::kForever);
  return step_result;
}
