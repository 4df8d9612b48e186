// A change of stream mode: the side whose application asks for it (execSetStreamMode) and the
// two steps of the side that receives the feature's streams (execRxSetStreamConfigBegin and
// execRxSetStreamConfigDone), with the settings each mode writes for the producers.
//
// Every wait of the initiator pumps the service thread, so a stop may delete the feature under
// the change: after each wait the feature is looked up again by name and identity, and a change
// whose feature went ends without touching it.
#include <memory>
#include <string>

#include "RERireza/ConferenceControl/CSCommandReturnHandler.h"
#include "RERireza/ConferenceControl/CSTransactionAlarm.h"
#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/ConferenceControl/PBCConferenceServiceFactory.h"
#include "RERireza/ConferenceControl/PBCPeerArguments.h"
#include "RERireza/ConferenceControl/VRVideoPumper.h"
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
const char kVideoModeTransmitter[] = "CS_VS_Transmitter_VR_Adapter";

const int kPresentationMode = 1;
const int kVideoMode = 2;
const int kSizeChange = 3;

const int kRefused = -1;
const int kBadMode = -3;
const int kFeatureNotRunning = -5;
const int kNoPeerReturn = -6;
const int kChangeRunning = -7;

// The feature option by which a feature configures its own streams: it needs no peer steps.
const uint32_t kOptionSelfConfigured = 0x800;
// Every stream but the message transporter's stays held during the change.
const PMStreamTypeFlag kKeepFlowing = 0x4000;
const unsigned int kRestartForMode = 8;
const unsigned int kRestartForSize = 41;
const int kCheckPointModeBegin = 7;

const int kFPSNotConfigured = 999;
const int kFPSDefault = 35;

// Lets the peer's receiving thread put its return in before the done's return is awaited.
const unsigned int kBeforeDoneReturnMs = 100;
// Lets the restarted feature settle before the change is reported.
const unsigned int kAfterRestartMs = 1000;

}  // namespace

PMPropertySheet* PBCConferenceService::ModeSheet() {
  return m_pBulletinBoard ? m_pBulletinBoard->PropertySheet : nullptr;
}

void PBCConferenceService::PostPresentationModeConfig() {
  PMPropertySheet* sheet = ModeSheet();
  if (!sheet)
    return;
  PMObj fps = PBCConferenceServiceConfiguration::g_Config.GetConfig("PM_Feature_Video_FPS");
  int configured = PMObjIsNumeric(fps) ? static_cast<int>(fps) : kFPSNotConfigured;
  if (configured == kFPSNotConfigured)
    configured = kFPSDefault;
  sheet->RemoveProperty("PM_VSP_VSMainTransmitter_Name");
  sheet->SetProperty("PM_Feature_Video_FPS", PMObj(configured));
  sheet->SetProperty("PM_VS_AudioReader_Option_SilencePacket", PMObj(true));
  sheet->SetProperty("PM_VS_Config_Stream_Mode", PMObj(0));
  sheet->SetProperty("PM_VS_PaceControl_Mode", PMObj(0));
}

void PBCConferenceService::PostVideoModeConfig() {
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

bool PBCConferenceService::HoldsFeature(const std::string& name, RERirezaFeature* feature) {
  talk_base::CritScope lock(&FeatureLock);
  std::map<std::string, RERirezaFeature*>::const_iterator it = Features.find(name);
  return it != Features.end() && it->second == feature;
}

// ---- The initiator.

void PBCConferenceService::execSetStreamMode(const std::string& command,
                                             PMDictionary* args,
                                             PMCommandHandler* handler,
                                             const std::string& name) {
  std::unique_ptr<PMDictionary> owned(args);
  PMDictionary reply;
  int mode = 0;
  bool present = false;
  if (!args || !peerargs::Int(*args, "Mode", &present, &mode) || !present) {
    LOG(LS_ERROR) << "Command, SetStreamMode; no numeric Mode, refused";
    PMSetErrorCode(reply, kBadMode);
    ReplyToIssuer(handler, command, reply);
    return;
  }
  LOG(LS_INFO) << "Command, SetStreamMode; Mode:" << mode;
  if (m_isModeChanging) {
    // Dispatched while a running change pumps the queue: that change goes on undisturbed.
    LOG(LS_INFO) << "SetStreamMode - Re-enter";
    PMSetErrorCode(reply, kChangeRunning);
    ReplyToIssuer(handler, command, reply);
    return;
  }
  m_isModeChanging = true;
  bool stopService = false;
  const int code = ChangeStreamMode(mode, *args, name, &stopService);
  m_isModeChanging = false;
  if (code != 0 && stopService) {
    LOG(LS_ERROR) << "MultiMode controller set mode failed. Stop PBC";
    Quit();
  }
  PMSetErrorCode(reply, code);
  ReplyToIssuer(handler, command, reply);
}

int PBCConferenceService::ChangeStreamMode(int mode,
                                           const PMDictionary& args,
                                           const std::string& name,
                                           bool* stopService) {
  if (mode == m_StreamMode)
    return 0;
  if (mode == 0 || mode == 4)
    return kBadMode;
  RERirezaFeature* feature = GetFeature(name);
  if (!feature || !feature->IsRunning())
    return kFeatureNotRunning;
  const bool selfConfigured = (feature->GetOptions() & kOptionSelfConfigured) != 0;

  if (!selfConfigured) {
    LOG(LS_INFO) << "SetStreamMode - Holding on streams";
    if (m_pOuterStreamHub)
      m_pOuterStreamHub->HoldOnStreamExcept(kKeepFlowing);
    LOG(LS_INFO) << "SetStreamMode - send command to peer";
    PMDictionary begin(args);
    begin["FeatureName"] = PMObj(name.c_str());
    PeerCallOutcome outcome = PEER_CALL_NOT_SENT;
    const int code = CallPeer("SetStreamModeBegin", begin, nullptr, &outcome);
    if (code != 0) {
      if (m_pOuterStreamHub)
        m_pOuterStreamHub->Continue();
      // A begin that never left changed nothing on either side: the session goes on.
      *stopService = outcome != PEER_CALL_NOT_SENT;
      LOG(LS_ERROR) << "SetStreamMode - send command to peer failed";
      return code;
    }
    if (!HoldsFeature(name, feature)) {
      if (m_pOuterStreamHub)
        m_pOuterStreamHub->Continue();
      LOG(LS_ERROR) << "SetStreamMode - the feature ended during the change";
      return kFeatureNotRunning;
    }
  }

  if (m_pVideoPumper)
    m_pVideoPumper->Stop();
  LOG(LS_INFO) << "SetStreamMode - stopping features";
  if (mode == kPresentationMode || mode == kVideoMode || mode == kSizeChange)
    feature->SetRestartFlags(kRestartForMode);
  feature->Stop();

  if (!selfConfigured) {
    LOG(LS_INFO) << "SetStreamMode - continuing streams";
    if (m_pOuterStreamHub)
      m_pOuterStreamHub->Continue();
    LOG(LS_INFO) << "Issue command - CS_CMD_SetStreamModeDone";
    PMDictionary done;
    done["Mode"] = PMObj(mode);
    done["FeatureName"] = PMObj(name.c_str());
    PMDelay(kBeforeDoneReturnMs);
    PeerCallOutcome outcome = PEER_CALL_NOT_SENT;
    const int code = CallPeer("SetStreamModeDone", done, nullptr, &outcome);
    if (outcome == PEER_CALL_NOT_SENT)
      return kNoPeerReturn;
    if (code != 0) {
      *stopService = true;
      LOG(LS_ERROR) << "SetStreamMode - send command to peer failed, error code:" << code;
      return code;
    }
    if (!HoldsFeature(name, feature)) {
      LOG(LS_ERROR) << "SetStreamMode - the feature ended during the change";
      return kFeatureNotRunning;
    }
  }

  if (mode == kVideoMode) {
    m_StreamMode = kVideoMode;
    PostVideoModeConfig();
  } else if (mode == kPresentationMode) {
    m_StreamMode = kPresentationMode;
    PostPresentationModeConfig();
  } else if (mode == kSizeChange) {
    feature->SetRestartFlags(kRestartForSize);
    if (selfConfigured) {
      if (PMPropertySheet* sheet = ModeSheet())
        sheet->SetProperty("PM_VS_CONFIG_SendVideoConfigAtStart", PMObj(true));
    }
  }

  PMStreamHub* hub = SetupStreamHub(m_pOuterStreamHub);
  if (Feature)
    Feature->SetStreamHub(hub);
  feature->SetStreamHub(hub);
  feature->SetServiceProvider("PMCom_CommandService", m_CommandService);
  feature->SetServiceProvider("PMCom_DataService", m_DataService);
  bool ok = true;
  if (m_pVideoPumper) {
    ok = m_pVideoPumper->Start();
    if (!ok)
      LOG(LS_ERROR) << "Start Video pumper failed!!!";
  }
  // The restart's own outcome reaches the application through the feature's status.
  RunOperation("SetMode_Restart_Feature_Hoster", feature);
  PMDelay(kAfterRestartMs);
  return ok ? 0 : kRefused;
}

// ---- The side that receives the streams.

int PBCConferenceService::execRxSetStreamConfigBegin(const std::string& name, PMDictionary* args) {
  LOG(LS_INFO) << "SetMode - Start holding on streams";
  int mode = 0;
  bool present = false;
  if (!args || !peerargs::Int(*args, "Mode", &present, &mode) || !present)
    return kRefused;
  int width = 0;
  int height = 0;
  if (mode == kSizeChange &&
      (!peerargs::Int(*args, "Width", &width) || !peerargs::Int(*args, "Height", &height)))
    return kRefused;
  {
    // One change at a time; the dispatcher's own test may have been passed by a begin that
    // came in on another thread.
    talk_base::CritScope lock(&m_TransactionLock);
    if (m_pTransactionAlarm)
      return kRefused;
  }
  RERirezaFeature* feature = GetFeature(name);
  if (!feature)
    return kFeatureNotRunning;
  if (!feature->IsRunning()) {
    LOG(LS_INFO) << "execRxSetStreamConfigBegin - system busy";
    return kFeatureNotRunning;
  }
  if (m_pOuterStreamHub)
    m_pOuterStreamHub->HoldOnStreamExcept(kKeepFlowing);
  LOG(LS_INFO) << "SetMode - Start stopping feature";
  feature->Stop();
  if (mode == kSizeChange && width != 0 && height != 0)
    feature->SetVideoDimension(static_cast<unsigned int>(width), static_cast<unsigned int>(height));
  RERirezaPostCheckPoint(kCheckPointModeBegin);

  CSTransactionAlarm* alarm = new CSTransactionAlarm(m_TransactionTimeOutMs);
  alarm->SignalTimeOut.connect(&m_TransactionAlarmSlot, &TransactionAlarmSlot::OnTimeOut);
  LOG(LS_INFO) << "SetMode - Start transaction timer";
  alarm->m_FeatureName = name;
  {
    talk_base::CritScope lock(&m_TransactionLock);
    m_pTransactionAlarm = alarm;
    alarm->Start();
  }
  return 0;
}

int PBCConferenceService::execRxSetStreamConfigDone(const std::string& name, PMDictionary* args) {
  LOG(LS_INFO) << "SetMode - continue streaming";
  if (m_pOuterStreamHub)
    m_pOuterStreamHub->Continue();
  if (!GetFeature(name))
    return kFeatureNotRunning;
  int mode = 0;
  bool present = false;
  if (!args || !peerargs::Int(*args, "Mode", &present, &mode) || !present)
    return kRefused;
  if (mode == kVideoMode) {
    LOG(LS_INFO) << "Command, SetStreamMode - Mode: Video mode";
    PostVideoModeConfig();
  } else if (mode == kPresentationMode) {
    LOG(LS_INFO) << "Command, SetStreamMode - Mode: Presentation mode";
    PostPresentationModeConfig();
  }
  LOG(LS_INFO) << "SetMode - Restarting feature";
  m_isOperationSucceeded = false;
  // Nothing waits for this restart, and this thread may stop and delete the feature (or the
  // player the service) before the main thread gets to it: the operation names the feature and
  // looks it up when it runs, and holds the service's life.
  PMDictionary restart;
  restart["FeatureName"] = PMObj(name.c_str());
  PMOperationManager::GetOperationManager()->PostOperation(
      kExecutor, this, "SetMode_Restart_Feature_Joiner", restart, m_pOperationLife);
  return 0;
}
