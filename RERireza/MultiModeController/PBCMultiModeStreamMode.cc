// The stream-mode transaction of the multi-mode controller: the side asked locally
// (execSetStreamMode), the peer's two commands, the restart on the main thread, the alarm's end,
// and the settings each mode writes for the feature's pipeline.
#include <memory>
#include <string>

#include "RERireza/ConferenceControl/PBCConferenceServiceFactory.h"
#include "RERireza/ConferenceControl/PBCPeerArguments.h"
#include "RERireza/MultiModeController/MMCommandReturnHandler.h"
#include "RERireza/MultiModeController/PBCMultiMode.h"
#include "RERireza/MultiModeController/PBCMultiModeFactory.h"
#include "RERireza/MultiModeController/TransactionAlarm.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "RERireza/RERirezaFeature.h"
#include "RERireza/RERirezaMessages.h"
#include "base/logging.h"
#include "common/PMOperationManager.h"
#include "common/PMPropertySheet.h"
#include "common/PMSystemTick.h"

namespace {

const char kExecutor[] = "GUIThreadExecutor";
const char kRestartFeature[] = "Restart_Feature";
const char kBegin[] = "SetStreamModeBegin";
const char kDone[] = "SetStreamModeDone";
const char kVideoModeTransmitter[] = "VS_Transmitter_VR_Adapter";

const int kRefused = -1;
const int kBadMode = -3;
const int kNoPeerReturn = -6;
const int kChangeRunning = -7;

// Every stream but the message transporter's stays held during the transaction.
const PMStreamTypeFlag kKeepFlowing = 0x4000;
const unsigned int kRestartForMode = 8;
const unsigned int kRestartForResize = 1;
const int kCheckPointModeBegin = 7;
const int kFPSNotConfigured = 999;
const int kFPSDefault = 35;
// Lets the peer's receiving thread put its reply in before the done's reply is awaited.
const unsigned int kBeforeDoneReplyMs = 100;

bool IsPeerCommand(const std::string& name) {
  return name == kBegin || name == kDone;
}

}  // namespace

// ---- Settings.

PMPropertySheet* PBCMultiMode::ModeSheet() {
  return m_pBulletinBoard ? m_pBulletinBoard->PropertySheet : nullptr;
}

void PBCMultiMode::PostPresentationModeConfig() {
  PMPropertySheet* sheet = ModeSheet();
  if (!sheet)
    return;
  PMObj fps = PBCConferenceServiceConfiguration::g_Config.GetConfig("PM_Feature_Video_FPS");
  int configured = PMObjIsNumeric(fps) ? static_cast<int>(fps) : kFPSNotConfigured;
  if (configured == kFPSNotConfigured)
    configured = kFPSDefault;
  sheet->SetProperty("PM_VSP_VSMainTransmitter_Name", PMObj("Default"));
  sheet->SetProperty("PM_Feature_Video_FPS", PMObj(configured));
  sheet->SetProperty("PM_VS_AudioReader_Option_SilencePacket", PMObj(false));
  sheet->SetProperty("PM_VS_Config_Stream_Mode", PMObj(0));
  sheet->SetProperty("PM_VS_PaceControl_Mode", PMObj(0));
}

void PBCMultiMode::PostVideoModeConfig() {
  PMPropertySheet* sheet = ModeSheet();
  if (!sheet)
    return;
  sheet->SetProperty("PM_VS_PaceControl_Mode", PMObj(2));
  sheet->SetProperty("PM_VS_Current_BPS", PMObj(0));
  sheet->SetProperty("PM_VSP_VSMainTransmitter_Name", PMObj(kVideoModeTransmitter));
  sheet->SetProperty("PM_Feature_Video_FPS", PMObj(kFPSDefault));
  sheet->SetProperty("PM_VS_AudioReader_Option_SilencePacket", PMObj(true));
  sheet->SetProperty("PM_VS_Config_Stream_Mode", PMObj(1));
}

// ---- The initiator.

void PBCMultiMode::execSetStreamMode(PMDictionary* args, PMCommandHandler* handler) {
  std::unique_ptr<PMDictionary> owned(args);
  std::unique_ptr<MMCommandReturnHandler> returns(new MMCommandReturnHandler(this));
  PMDictionary result;
  int mode = 0;
  bool present = false;
  int code = 0;
  bool stop = false;
  if (!args || !peerargs::Int(*args, "Mode", &present, &mode) || !present) {
    // Command() lets none of these through; a message posted by other means is refused.
    code = kBadMode;
  } else if (m_isModeChanging) {
    // Dispatched while a running request waits for its peer: that request goes on undisturbed.
    LOG(LS_INFO) << "Command, SetStreamMode; Mode:" << mode << " - a change is running, refused";
    code = kChangeRunning;
  } else {
    LOG(LS_INFO) << "Command, SetStreamMode; Mode:" << mode;
    m_isModeChanging = true;
    code = ChangeMode(mode, *args, returns.get(), &stop);
    m_isModeChanging = false;
  }
  returns.reset();
  owned.reset();
  PMSetErrorCode(result, code);
  if (code != 0 && stop) {
    LOG(LS_ERROR) << "MultiMode controller set mode failed. Stop PBC";
    Quit();
  }
  if (handler)
    handler->OnCommand("PM_PBC_CMD_Set_StreamModeReturn", &result, nullptr);
}

int PBCMultiMode::ChangeMode(int mode,
                             const PMDictionary& args,
                             MMCommandReturnHandler* handler,
                             bool* stop) {
  if (mode == m_Mode.load())
    return 0;
  if (mode == 0 || mode == MODE_VIDEO_SETUP)
    return kBadMode;

  LOG(LS_INFO) << "SetStreamMode - Holding on streams";
  if (m_pOuterStreamHub)
    m_pOuterStreamHub->HoldOnStreamExcept(kKeepFlowing);
  LOG(LS_INFO) << "SetStreamMode - send command to peer";
  PMDictionary begin(args);
  int code = CallPeer(kBegin, begin, handler);
  if (code != 0) {
    if (m_pOuterStreamHub)
      m_pOuterStreamHub->Continue();
    LOG(LS_ERROR) << "SetStreamMode - send command to peer failed";
    *stop = true;
    return code;
  }

  if (m_pVideoPumper)
    m_pVideoPumper->Stop();
  LOG(LS_INFO) << "SetStreamMode - stopping features";
  if (Feature && (mode == MODE_PRESENTATION || mode == MODE_VIDEO))
    Feature->SetRestartFlags(kRestartForMode);
  if (Feature)
    Feature->Stop();
  LOG(LS_INFO) << "SetStreamMode - continuing streams";
  if (m_pOuterStreamHub)
    m_pOuterStreamHub->Continue();
  LOG(LS_INFO) << "SetStreamMode - send command to peer";
  PMDictionary done;
  done["Mode"] = PMObj(mode);
  PMDelay(kBeforeDoneReplyMs);
  code = CallPeer(kDone, done, handler);
  if (code != 0) {
    LOG(LS_ERROR) << "SetStreamMode - send command to peer failed, error code:" << code;
    *stop = true;
    return code;
  }

  if (mode == MODE_VIDEO) {
    m_Mode = MODE_VIDEO;
    PostVideoModeConfig();
  } else if (mode == MODE_PRESENTATION) {
    m_Mode = MODE_PRESENTATION;
    PostPresentationModeConfig();
  } else if (mode == MODE_RESIZE && Feature) {
    Feature->SetRestartFlags(kRestartForResize);
  }
  PMStreamHub* hub = SetupStreamHub(m_pOuterStreamHub);
  if (Feature)
    Feature->SetStreamHub(hub);
  code = 0;
  if (m_pVideoPumper && !m_pVideoPumper->Start()) {
    // The controller goes on; the caller hears of it.
    LOG(LS_ERROR) << "Start Video pumper failed!!!";
    code = kRefused;
  }
  LOG(LS_INFO) << "SetStreamMode - restarting features";
  PMDictionary none;
  PMOperationManager::GetOperationManager()->ExecOperation(kExecutor, this, kRestartFeature, none,
                                                           true);
  return code;
}

int PBCMultiMode::CallPeer(const std::string& name,
                           PMDictionary& args,
                           MMCommandReturnHandler* handler) {
  if (!m_CommandService)
    return kNoPeerReturn;
  m_ReplyCode = 0;
  m_isReplied = false;
  void* handle = nullptr;
  if (!m_CommandService->IssueCommand(name, args, handler, 0, &handle)) {
    LOG(LS_ERROR) << "PBC command " << name << " could not be sent";
    if (handle)
      m_CommandService->AbortCommand(handle);
    return kNoPeerReturn;
  }
  const int bound = PBCConferenceService::PeerReturnTimeout();
  if (!ProcessMessagesUntil(m_isReplied, bound)) {
    LOG(LS_WARNING) << "PBC command " << name << ": no reply within " << bound << " ms";
    // Once the abort has returned no reply reaches the handler, which the caller deletes.
    if (handle)
      m_CommandService->AbortCommand(handle);
    if (!m_isReplied.load())
      return kNoPeerReturn;
  }
  return m_ReplyCode.load();
}

void PBCMultiMode::OnCommandReturn(const std::string& name, PMDictionary* values, PMDictionary*) {
  if (!IsPeerCommand(name))
    return;
  int code = kRefused;
  bool present = false;
  if (!values || !peerargs::Int(*values, kPMErrorCodeKey, &present, &code) || !present) {
    code = kRefused;
    LOG(LS_WARNING) << "PBC return of " << name << " without a numeric ErrorCode, taken as -1";
  }
  m_ReplyCode = code;
  m_isReplied = true;
  m_ReplyEvent.Set();
  // Wakes the pump that waits for the flag.
  Post(this, MSG_WAKE_UP);
}

// ---- The peer side.

void PBCMultiMode::OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) {
  if (!result)
    return;
  if (name == kBegin)
    CMD_SetStreamModeBegin(args, result);
  else if (name == kDone)
    CMD_SetStreamModeDone(args, result);
}

void PBCMultiMode::CMD_SetStreamModeBegin(PMDictionary* args, PMDictionary* result) {
  int mode = 0;
  bool present = false;
  if (!args || !peerargs::Int(*args, "Mode", &present, &mode) || !present ||
      (mode != MODE_PRESENTATION && mode != MODE_VIDEO && mode != MODE_RESIZE)) {
    LOG(LS_ERROR) << "Mode not support";
    PMSetErrorCode(*result, kRefused);
    return;
  }
  if (HasTransactionAlarm()) {
    LOG(LS_ERROR) << "PBC still in transaction";
    PMSetErrorCode(*result, kRefused);
    return;
  }
  LOG(LS_INFO) << "SetMode - Start holding on streams";
  if (m_pOuterStreamHub)
    m_pOuterStreamHub->HoldOnStreamExcept(kKeepFlowing);
  LOG(LS_INFO) << "SetMode - Start stopping feature";
  if (Feature)
    Feature->Stop();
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
  RERirezaPostCheckPoint(kCheckPointModeBegin);
  TransactionAlarm* alarm = new TransactionAlarm(m_TransactionTimeOutMs);
  alarm->SignalTimeOut.connect(&m_AlarmSlot, &AlarmSlot::OnTimeOut);
  LOG(LS_INFO) << "SetMode - Start transaction timer";
  talk_base::CritScope lock(&m_TransactionLock);
  m_pTransactionAlarm = alarm;
  alarm->Start();
}

void PBCMultiMode::CMD_SetStreamModeDone(PMDictionary* args, PMDictionary* result) {
  // The alarm goes before the answer: one expiring between the answer and the restart would
  // end a transaction that succeeded.
  if (!DropTransactionAlarm()) {
    LOG(LS_ERROR) << "SetMode - transaction has gone. The command becomes invalid";
    PMSetErrorCode(*result, kRefused);
    return;
  }
  LOG(LS_INFO) << "SetMode - continue streaming";
  if (m_pOuterStreamHub)
    m_pOuterStreamHub->Continue();
  int mode = 0;
  bool present = false;
  if (args && peerargs::Int(*args, "Mode", &present, &mode) && present) {
    if (mode == MODE_VIDEO) {
      LOG(LS_INFO) << "Command, SetStreamMode - Mode: Video mode";
      PostVideoModeConfig();
    } else if (mode == MODE_PRESENTATION) {
      LOG(LS_INFO) << "Command, SetStreamMode - Mode: Presentation mode";
      PostPresentationModeConfig();
    }
  }
  PMSetErrorCode(*result, 0);
  LOG(LS_INFO) << "SetMode - Restarting feature";
  PMDictionary none;
  PMOperationManager::GetOperationManager()->PostOperation(kExecutor, this, kRestartFeature, none,
                                                           m_pOperationLife);
}

bool PBCMultiMode::HasTransactionAlarm() {
  talk_base::CritScope lock(&m_TransactionLock);
  return m_pTransactionAlarm != nullptr;
}

bool PBCMultiMode::DropTransactionAlarm() {
  talk_base::CritScope lock(&m_TransactionLock);
  if (!m_pTransactionAlarm)
    return false;
  // Stop waits for the alarm's thread, whose slot only posts: holding the lock is safe.
  m_pTransactionAlarm->Stop();
  delete m_pTransactionAlarm;
  m_pTransactionAlarm = nullptr;
  return true;
}

void PBCMultiMode::OnTransactionTimeOut(CSTransactionAlarm*) {
  LOG(LS_ERROR) << "Transaction time out. Something wrong!!! Stop PBC!!!";
  Post(this, MSG_TRANSACTION_TIME_OUT);
}

// ---- The restart on the main thread.

void PBCMultiMode::OnExecute(const std::string& name, PMDictionary*, PMDictionary* result) {
  if (name != kRestartFeature)
    return;
  PBCMultiModeFactory::g_MultiModeFactory.SetCurrentPBC(this);
  // The done that asked for this restart has dropped its alarm already. Nobody waits for the
  // peer side's restart, so an alarm present now belongs to a transaction begun since, and
  // stays.
  LOG(LS_INFO) << "SetMode - stopping transaction timer";
  const bool ok = Feature && Feature->Restart(ExecThread, isHoster());
  if (result)
    PMSetErrorCode(*result, ok ? 0 : kRefused);
  PBCMultiModeFactory::g_MultiModeFactory.SetCurrentPBC(nullptr);
}

void PBCMultiMode::OnReturn(const std::string& name, PMDictionary* result) {
  if (name != kRestartFeature || !result)
    return;
  PMDictionary::const_iterator it = result->find(kPMErrorCodeKey);
  if (it == result->end() || !PMObjIsNumeric(it->second) || static_cast<int>(it->second) != 0)
    LOG(LS_WARNING) << "SetMode - the feature did not restart";
}
