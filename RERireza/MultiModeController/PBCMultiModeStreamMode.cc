// The stream-mode transaction of the multi-mode controller: the side asked locally (under the
// session controller's execSetStreamMode), the peer's two commands and the restart on the main
// thread.
#include <memory>
#include <string>

#include "RERireza/ConferenceControl/PBCPeerCommandNames.h"
#include "RERireza/ConferenceControl/PBCReturnCodes.h"
#include "RERireza/MultiModeController/MMCommandReturnHandler.h"
#include "RERireza/MultiModeController/PBCMultiMode.h"
#include "RERireza/MultiModeController/PBCMultiModeFactory.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaFeature.h"
#include "base/logging.h"
#include "common/PMOperationManager.h"
#include "common/PMPeerArguments.h"
#include "common/PMSystemTick.h"

namespace {

const unsigned int kRestartForResize = 1;

}  // namespace

// ---- The initiator.

int PBCMultiMode::ChangeStreamMode(int mode,
                                   const PMDictionary& args,
                                   const std::string&,
                                   bool* stop) {
  // One return handler serves the request's two commands in turn.
  MMCommandReturnHandler returns(this);
  HoldStreamsForChange();
  PMDictionary begin(args);
  int code = CallPeer(&returns, kPBCPeerSetStreamModeBegin, begin);
  if (code != 0) {
    ContinueStreams();
    LOG(LS_ERROR) << "SetStreamMode - send command to peer failed";
    *stop = true;
    return code;
  }

  StopFeatureForChange(Feature,
                       mode == MODE_PRESENTATION || mode == MODE_VIDEO ? kRestartForMode : 0);
  LOG(LS_INFO) << "SetStreamMode - continuing streams";
  ContinueStreams();
  LOG(LS_INFO) << "SetStreamMode - send command to peer";
  PMDictionary done;
  done["Mode"] = PMObj(mode);
  PMDelay(kBeforeDoneReturnMs);
  code = CallPeer(&returns, kPBCPeerSetStreamModeDone, done);
  if (code != 0) {
    LOG(LS_ERROR) << "SetStreamMode - send command to peer failed, error code:" << code;
    *stop = true;
    return code;
  }

  if (!ApplyStreamMode(mode) && mode == MODE_RESIZE && Feature)
    Feature->SetRestartFlags(kRestartForResize);
  RebuildStreamHub(Feature);
  // The controller goes on when only the pumper refused; the caller hears of it.
  code = StartVideoPumper() ? 0 : kPBCFailed;
  LOG(LS_INFO) << "SetStreamMode - restarting features";
  PMDictionary none;
  PMOperationManager::GetOperationManager()->ExecOperation(kPMGUIThreadExecutorName, this,
                                                           kPMRestartFeatureOperation, none, true);
  return code;
}

// ---- The peer side.

void PBCMultiMode::CMD_SetStreamModeBegin(PMDictionary* args, PMDictionary* result) {
  int mode = 0;
  bool present = false;
  if (!peerargs::Int(*args, "Mode", &present, &mode) || !present ||
      (mode != MODE_PRESENTATION && mode != MODE_VIDEO && mode != MODE_RESIZE)) {
    LOG(LS_ERROR) << "Mode not support";
    PMSetErrorCode(*result, kPBCFailed);
    return;
  }
  if (m_Transaction.RefuseWhileRunning(result, "PBC still in transaction"))
    return;
  LOG(LS_INFO) << "SetMode - Start holding on streams";
  HoldAndStopForPeer(Feature);
  PMSetErrorCode(*result, 0);
  if (mode == MODE_RESIZE && Feature) {
    // A size of another kind than a number counts as absent.
    int width = 0;
    int height = 0;
    bool hasWidth = false;
    bool hasHeight = false;
    peerargs::Int(*args, "Width", &hasWidth, &width);
    peerargs::Int(*args, "Height", &hasHeight, &height);
    if (hasWidth && hasHeight && width != 0 && height != 0)
      Feature->SetVideoDimension(static_cast<unsigned int>(width),
                                 static_cast<unsigned int>(height));
  }
  BeginPeerTransaction(std::string());
}

void PBCMultiMode::CMD_SetStreamModeDone(PMDictionary* args, PMDictionary* result) {
  // The alarm goes before the answer: one expiring between the answer and the restart would
  // end a transaction that succeeded.
  if (!m_Transaction.Drop(nullptr)) {
    LOG(LS_ERROR) << "SetMode - transaction has gone. The command becomes invalid";
    PMSetErrorCode(*result, kPBCFailed);
    return;
  }
  LOG(LS_INFO) << "SetMode - continue streaming";
  ContinueStreams();
  int mode = 0;
  bool present = false;
  if (peerargs::Int(*args, "Mode", &present, &mode) && present)
    ApplyPeerModeConfig(mode);
  PMSetErrorCode(*result, 0);
  PMDictionary none;
  PostPeerRestart(kPMRestartFeatureOperation, none);
}

// ---- The restart on the main thread.

void PBCMultiMode::OnExecute(const std::string& name, PMDictionary*, PMDictionary* result) {
  if (name != kPMRestartFeatureOperation)
    return;
  PBCMultiModeFactory::g_MultiModeFactory.SetCurrentPBC(this);
  // The done that asked for this restart has dropped its alarm already. Nobody waits for the
  // peer side's restart, so an alarm present now belongs to a transaction begun since, and
  // stays.
  LOG(LS_INFO) << "SetMode - stopping transaction timer";
  const bool ok = Feature && Feature->Restart(ExecThread, isHoster());
  if (result)
    PMSetErrorCode(*result, ok ? 0 : kPBCFailed);
  PBCMultiModeFactory::g_MultiModeFactory.SetCurrentPBC(nullptr);
}

void PBCMultiMode::OnReturn(const std::string& name, PMDictionary* result) {
  if (name != kPMRestartFeatureOperation || !result)
    return;
  PMDictionary::const_iterator it = result->find(kPMErrorCodeKey);
  if (it == result->end() || !PMObjIsNumeric(it->second) || static_cast<int>(it->second) != 0)
    LOG(LS_WARNING) << "SetMode - the feature did not restart";
}
