// The frame of a change of stream mode that both controllers share: the initiator's refusals and
// reply, the steps both sides take on their streams and feature, the joining side's transaction
// alarm, and the settings each mode writes for the producers.
#include <memory>
#include <string>

#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "RERireza/ConferenceControl/CSTransactionAlarm.h"
#include "RERireza/ConferenceControl/PBCReturnCodes.h"
#include "RERireza/ConferenceControl/PBCSessionController.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMFeatureBulletinBoardConfiguration.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "RERireza/RERirezaFeature.h"
#include "RERireza/RERirezaMessages.h"
#include "base/logging.h"
#include "common/PMOperationManager.h"
#include "common/PMPeerArguments.h"
#include "common/PMPropertySheet.h"

namespace {

// Every stream but the message transporter's stays held during the change.
const PMStreamTypeFlag kKeepFlowing = 0x4000;
// Posted as the first step of the joining side's transaction, before its alarm is made.
const int kCheckPointModeBegin = 7;
// The frame rate of video mode, and of presentation mode when none is configured.
const int kFPSDefault = 35;

}  // namespace

// ---- Settings.

PMPropertySheet* PBCSessionController::ModeSheet() {
  // Null without a bulletin board. Both mode writers then return before writing anything.
  return m_pBulletinBoard ? m_pBulletinBoard->PropertySheet : nullptr;
}

// fps keeps kFPSDefault unless GetVideoFPS overwrites it. The transmitter key is removed when the
// profile names none, so a transmitter written by video mode does not remain in presentation mode.
void PBCSessionController::PostPresentationModeConfig() {
  PMPropertySheet* sheet = ModeSheet();
  if (!sheet)
    return;
  int fps = kFPSDefault;
  PMFeatureBulletinBoardConfiguration::g_FeatureBulletinBoardConfigurationConfig.GetVideoFPS(&fps);
  if (profile_.presentation_transmitter)
    sheet->SetProperty(kVSPMainTransmitterName, PMObj(profile_.presentation_transmitter));
  else
    sheet->RemoveProperty(kVSPMainTransmitterName);
  sheet->SetProperty(kVSFeatureVideoFPS, PMObj(fps));
  sheet->SetProperty(kVSAudioReaderSilencePacket, PMObj(profile_.presentation_silence_packets));
  sheet->SetProperty(kVSConfigStreamMode, PMObj(0));
  sheet->SetProperty(kVSPaceControlMode, PMObj(0));
}

// Every value is fixed except the transmitter. kVSCurrentBPS is reset to 0, which the
// VRTransmitAdapter observing it reads as no rate limit.
void PBCSessionController::PostVideoModeConfig() {
  PMPropertySheet* sheet = ModeSheet();
  if (!sheet)
    return;
  sheet->SetProperty(kVSPaceControlMode, PMObj(2));
  sheet->SetProperty(kVSCurrentBPS, PMObj(0));
  sheet->SetProperty(kVSPMainTransmitterName, PMObj(profile_.video_transmitter));
  sheet->SetProperty(kVSFeatureVideoFPS, PMObj(kFPSDefault));
  sheet->SetProperty(kVSAudioReaderSilencePacket, PMObj(true));
  sheet->SetProperty(kVSConfigStreamMode, PMObj(1));
}

// ---- The initiator.

void PBCSessionController::execSetStreamMode(const std::string& command,
                                             PMDictionary* args,
                                             PMCommandHandler* handler,
                                             const std::string& name) {
  // Owns args from here on, so it is freed on every return, refusals included. args may be null.
  std::unique_ptr<PMDictionary> owned(args);
  PMDictionary reply;
  int mode = 0;
  bool present = false;
  int code = 0;
  // A refusal here still reaches the reply below, with kPBCNotPossible.
  if (!args || !peerargs::Int(*args, "Mode", &present, &mode) || !present) {
    LOG(LS_ERROR) << "Command, SetStreamMode; no numeric Mode, refused";
    code = kPBCNotPossible;
  } else {
    LOG(LS_INFO) << "Command, SetStreamMode; Mode:" << mode;
    if (m_isModeChanging) {
      // Dispatched while a running change pumps the queue: that change goes on undisturbed.
      LOG(LS_INFO) << "SetStreamMode - Re-enter";
      code = kPBCChangeRunning;
    } else if (mode != m_StreamMode.load()) {
      if (mode == 0 || mode == MODE_VIDEO_SETUP) {
        code = kPBCNotPossible;
      } else {
        // The flag is held for the whole change, so a nested dispatch gets kPBCChangeRunning. It
        // is cleared before Quit can run.
        m_isModeChanging = true;
        bool stop = false;
        code = ChangeStreamMode(mode, *args, name, &stop);
        m_isModeChanging = false;
        // Quits only when the change failed and also asked for a stop. A plain failure only
        // returns its code.
        if (code != 0 && stop) {
          LOG(LS_ERROR) << "MultiMode controller set mode failed. Stop PBC";
          Quit();
        }
      }
    }
  }
  // The reply is always built. It goes to the handler, if any, under the command name plus
  // "Return", for example "SetStreamModeReturn".
  PMSetErrorCode(reply, code);
  if (handler)
    handler->OnCommand(command + "Return", &reply, nullptr);
}

void PBCSessionController::HoldStreamsForChange() {
  LOG(LS_INFO) << "SetStreamMode - Holding on streams";
  if (m_pOuterStreamHub)
    m_pOuterStreamHub->HoldOnStreamExcept(kKeepFlowing);
  LOG(LS_INFO) << "SetStreamMode - send command to peer";
}

void PBCSessionController::ContinueStreams() {
  if (m_pOuterStreamHub)
    m_pOuterStreamHub->Continue();
}

// The video pumper is stopped even when there is no feature. Restart flags are set only when
// nonzero, so 0 leaves the feature's earlier flags as they were.
void PBCSessionController::StopFeatureForChange(RERirezaFeature* feature,
                                                unsigned int restartFlags) {
  if (m_pVideoPumper)
    m_pVideoPumper->Stop();
  LOG(LS_INFO) << "SetStreamMode - stopping features";
  if (!feature)
    return;
  if (restartFlags != 0)
    feature->SetRestartFlags(restartFlags);
  feature->Stop();
}

// m_StreamMode is stored before the sheet is written. Any other mode returns false and changes
// neither.
bool PBCSessionController::ApplyStreamMode(int mode) {
  if (mode == MODE_VIDEO) {
    m_StreamMode = MODE_VIDEO;
    PostVideoModeConfig();
    return true;
  }
  if (mode == MODE_PRESENTATION) {
    m_StreamMode = MODE_PRESENTATION;
    PostPresentationModeConfig();
    return true;
  }
  return false;
}

// Both the controller's own Feature and a different |feature| get the new hub. The check against
// Feature keeps the same feature from being set twice.
PMStreamHub* PBCSessionController::RebuildStreamHub(RERirezaFeature* feature) {
  PMStreamHub* hub = SetupStreamHub(m_pOuterStreamHub);
  if (Feature)
    Feature->SetStreamHub(hub);
  if (feature && feature != Feature)
    feature->SetStreamHub(hub);
  return hub;
}

// Having no pumper counts as success; false comes only from a failed Start.
bool PBCSessionController::StartVideoPumper() {
  if (!m_pVideoPumper || m_pVideoPumper->Start())
    return true;
  LOG(LS_ERROR) << "Start Video pumper failed!!!";
  return false;
}

// ---- The joining side.

void PBCSessionController::HoldAndStopForPeer(RERirezaFeature* feature) {
  // The same hold as the initiator's, but the pumper is not stopped and no restart flags are set.
  if (m_pOuterStreamHub)
    m_pOuterStreamHub->HoldOnStreamExcept(kKeepFlowing);
  LOG(LS_INFO) << "SetMode - Start stopping feature";
  if (feature)
    feature->Stop();
}

void PBCSessionController::BeginPeerTransaction(const std::string& name) {
  RERirezaPostCheckPoint(kCheckPointModeBegin);
  // The alarm's timeout is taken from the transaction itself. On expiry it reaches
  // OnTransactionTimeOut.
  CSTransactionAlarm* alarm = NewTransactionAlarm(m_Transaction.TimeOutMs());
  LOG(LS_INFO) << "SetMode - Start transaction timer";
  m_Transaction.Begin(alarm, name);
}

// Unlike ApplyStreamMode, m_StreamMode is not stored. Modes other than video and presentation
// write nothing.
void PBCSessionController::ApplyPeerModeConfig(int mode) {
  if (mode == MODE_VIDEO) {
    LOG(LS_INFO) << "Command, SetStreamMode - Mode: Video mode";
    PostVideoModeConfig();
  } else if (mode == MODE_PRESENTATION) {
    LOG(LS_INFO) << "Command, SetStreamMode - Mode: Presentation mode";
    PostPresentationModeConfig();
  }
}

void PBCSessionController::PostPeerRestart(const char* operation, PMDictionary& args) {
  LOG(LS_INFO) << "SetMode - Restarting feature";
  // The restart runs later on the GUI executor's thread, tied to m_pOperationLife, and not on the
  // calling thread.
  PMOperationManager::GetOperationManager()->PostOperation(kPMGUIThreadExecutorName, this,
                                                           operation, args, m_pOperationLife);
}

void PBCSessionController::OnTransactionTimeOut(CSTransactionAlarm*) {
  // The alarm's thread only posts. The timeout is handled when this controller dispatches
  // MSG_TRANSACTION_TIME_OUT.
  Post(this, MSG_TRANSACTION_TIME_OUT);
}
