/*
 * Runs a conference session on its own thread, serving peer and local commands that start, stop,
 * suspend and resume features, open data exchanges and share documents, and hosting a desktop
 * preview service. Local commands and peer procedures arrive as messages on the service thread,
 * where OnMessage unpacks each payload and calls the matching exec method. Messages dropped
 * without processing go through DiscardMessage, which frees the dictionaries they own and releases
 * any sender waiting on them. Run starts serving, joins the conference when hosting, starts the
 * preview service and serves, then tears down in a fixed order: queued messages, serving,
 * exchanges, peer commands, preview service, session and conference. Feature restarts, suspends
 * and resumes run as operations on another executor, and OnExecute and OnReturn pass their outcome
 * back to RunOperation.
 */
#include "RERireza/ConferenceControl/PBCConferenceService.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <utility>

#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "RERireza/BelongingsRecord.h"
#include "RERireza/ConferenceControl/CSTransactionAlarm.h"
#include "RERireza/ConferenceControl/CS_VRTransmitAdapter.h"
#include "RERireza/ConferenceControl/DesktopPreviewServiceCommon.h"
#include "RERireza/ConferenceControl/DesktopPreviewServiceFactory.h"
#include "RERireza/ConferenceControl/PBCConferenceServiceFactory.h"
#include "RERireza/ConferenceControl/PBCPeerCommandNames.h"
#include "RERireza/ConferenceControl/PBCReturnCodes.h"
#include "RERireza/ConferenceControl/PBCSessionExchanges.h"
#include "RERireza/ConferenceControl/VRStreamHub.h"
#include "RERireza/ConferenceControl/VRVideoPumper.h"
#include "RERireza/DataService.h"
#include "RERireza/LanDomain/PMLanStreamHub.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/PMPBCGUIDelegate.h"
#include "RERireza/PMPBCService.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "RERireza/RERirezaFeature.h"
#include "RERireza/RERirezaMessages.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMOperationManager.h"
#include "common/PMPeerArguments.h"
#include "common/PMPropertySheet.h"
#include "common/PMScheduler.h"
#include "common/PMSocketManager.h"
#include "common/PMStream.h"
#include "common/PMSystemTick.h"

namespace {

// Requested as the peer's feature in OnAuthStart.
const uint32_t kConferenceInfoFeatureID = 0x80;
// Posted once the end procedure has finished.
const int kCheckPointServiceExited = 8;

// The operations run on the main thread, and whether they restart (as host or joiner).
bool IsRestartOperation(const std::string& name, bool* host) {
  // |host| is written only when true is returned.
  if (name == kPMRestartFeatureHoster || name == kPMSetModeRestartFeatureHoster) {
    *host = true;
    return true;
  }
  if (name == kPMRestartFeatureJoiner || name == kPMSetModeRestartFeatureJoiner) {
    *host = false;
    return true;
  }
  return false;
}

// Zero-fills a name field of the authentication request and copies at most its size of |name|.
void FillNameField(char* field, size_t size, const std::string& name) {
  // Zero-filling first terminates a shorter name and leaves no stale bytes, and std::min keeps the
  // copy inside the field. Example: a nine-character name in an eight-byte field copies eight
  // bytes and has no terminator.
  std::memset(field, 0, size);
  std::memcpy(field, name.data(), std::min(size, name.size()));
}

}  // namespace

// The peer commands the service serves, in the order they are registered and removed, and
// whether the service also sends each and waits for its return.
const PBCPeerCommand PBCConferenceService::kPeerCommands[] = {
    {kPBCPeerSetAttributes, PeerProcedure(&PBCConferenceService::CS_CMD_SetAttributes), true},
    {kPBCPeerStartFeature, PeerProcedure(&PBCConferenceService::CS_CMD_StartFeature), true},
    {kPBCPeerStopFeature, PeerProcedure(&PBCConferenceService::CS_CMD_StopFeature), false},
    {kPBCPeerHostStartFeature, PeerProcedure(&PBCConferenceService::CS_CMD_HostStartFeature), true},
    {kPBCPeerHostSuspendFeature, PeerProcedure(&PBCConferenceService::CS_CMD_HostSuspendFeature),
     true},
    {kPBCPeerHostResumeFeature, PeerProcedure(&PBCConferenceService::CS_CMD_HostResumeFeature),
     true},
    {kPBCPeerSetStreamModeBegin, PeerProcedure(&PBCConferenceService::CS_CMD_SetStreamModeBegin),
     true},
    {kPBCPeerSetStreamModeDone, PeerProcedure(&PBCConferenceService::CS_CMD_SetStreamModeDone),
     true},
    {kPBCPeerOpenExchange, PeerProcedure(&PBCConferenceService::CS_CMD_OpenExchange), true},
    {kPBCPeerOpenMsgDataExchange, PeerProcedure(&PBCConferenceService::CS_CMD_OpenMsgDataExchange),
     true},
    {kPBCPeerOpenMsgDataExchangeExistFirst,
     PeerProcedure(&PBCConferenceService::CS_CMD_OpenMsgDataExchange_ExistFirst), false},
    {kPBCPeerOpenMultiMsgDataExchange,
     PeerProcedure(&PBCConferenceService::CS_CMD_OpenMultiMsgDataExchange), true},
    {kPBCPeerHostSuspendFeatureAudio,
     PeerProcedure(&PBCConferenceService::CS_CMD_HostSuspendFeatureAudio), true},
    {kPBCPeerHostResumeFeatureAudio,
     PeerProcedure(&PBCConferenceService::CS_CMD_HostResumeFeatureAudio), true},
};
// Counted from the table, so a new entry needs no other change here.
const size_t PBCConferenceService::kPeerCommandCount =
    sizeof(PBCConferenceService::kPeerCommands) / sizeof(PBCConferenceService::kPeerCommands[0]);

namespace {

// What the conference service writes in its own way: presentation mode removes the main
// transmitter and keeps the silence packets; its data service dispatches on its thread; its
// waits log.
const PBCSessionProfile kProfile = {
    "CS_VS_Transmitter_VR_Adapter",
    nullptr,
    true,
    PBCConferenceService::kPeerCommands,
    PBCConferenceService::kPeerCommandCount,
    PBCConferenceService::MSG_FEATURE_STATUS_CHANGED,
    true,
    true,
};

}  // namespace

// ---- Life.

PBCConferenceService::PBCConferenceService()
    : PBCSessionController(kProfile),
      m_DefaultFeature(0),
      m_isOperationSucceeded(false),
      m_RoleType(0),
      m_pOperatingFeature(nullptr),
      m_isAdminExist(false),
      m_isConferenceControlDisable(false),
      m_isHostControlBackChannel(false),
      m_pPreviewService(nullptr),
      m_Exchanges(new PBCSessionExchanges(this)) {}

// Run clears the member after deleting it, so this delete cannot free it twice.
PBCConferenceService::~PBCConferenceService() {
  EndThread();
  // Chosen but never run (a run deletes it at its end).
  delete m_pPreviewService;
}

void PBCConferenceService::MarkCurrent(bool current) {
  PBCConferenceServiceFactory::g_Factory.MarkCurrent(this, current);
}

CSTransactionAlarm* PBCConferenceService::NewTransactionAlarm(int timeOutMs) {
  return new CSTransactionAlarm(timeOutMs);
}

bool PBCConferenceService::SetupFeature(BelongingsRecord*, RERirezaFeature*) {
  return false;
}

RERirezaFeature* PBCConferenceService::GetFeature() {
  return Feature;
}

// OnExecute reads a null result as a feature that has gone.
RERirezaFeature* PBCConferenceService::GetFeature(std::string name) {
  return Features.Find(name);
}

// ---- Local commands and properties.

bool PBCConferenceService::Command(const std::string& name,
                                   PMDictionary& args,
                                   PMCommandHandler* handler) {
  // A name known to m_LocalCommands returns whether its message was posted; any other name falls
  // through to the base controller's Command.
  bool known = false;
  const bool posted = m_LocalCommands.Run(name, args, handler, &known);
  return known ? posted : PMPlaybackController::Command(name, args, handler);
}

// The reply carries the command's name plus "Return", e.g. PM_PBC_CMD_StartFeature is answered as
// PM_PBC_CMD_StartFeatureReturn; a null handler gets no reply.
void PBCConferenceService::ReplyToIssuer(PMCommandHandler* handler,
                                         const std::string& command,
                                         PMDictionary& values) {
  if (handler)
    handler->OnCommand(command + "Return", &values, nullptr);
}

// Any other name returns false and leaves |value| untouched.
bool PBCConferenceService::GetProperty(std::string& name, PMObj& value) {
  if (name == "IsAdminExist")
    value = PMObj(m_isAdminExist);
  else if (name == "IsConferenceControlDisable")
    value = PMObj(m_isConferenceControlDisable);
  else if (name == "IsRxControlBackChannel")
    value = PMObj(m_isHostControlBackChannel);
  else
    return false;
  return true;
}

// ---- Authentication.

void PBCConferenceService::OnAuthStart(BelongingsRecord* record, AuthRequestType* request) {
  // Without a request nothing is filled and m_JoinerID keeps its previous value.
  if (!request)
    return;
  // The peer serves a session of this controller with its conference info feature.
  request->FeatureRequirements = 0;
  request->FeatureOptionsDefault = 0;
  request->FeatureOptions = 0;
  request->RequestFeature = kConferenceInfoFeatureID;
  // With no record the default feature is 0; the device id keeps the low 16 bits of the bulletin
  // board's, e.g. 0x12345 becomes 0x2345.
  request->DefaultFeature = record ? record->DefaultFeature : 0;
  request->DeviceID =
      static_cast<uint16_t>(m_pBulletinBoard ? m_pBulletinBoard->DeviceID & 0xFFFF : 0);
  // The record's local name is used unless it is empty, and then the host name is used.
  std::string joiner = record ? record->LocalName : std::string();
  if (joiner.empty() && m_pBulletinBoard)
    joiner = m_pBulletinBoard->GetHostName();
  // A name of the field's size fills it without a terminator (the reader stops at the field's
  // end); a longer one is cut there, while the joiner id keeps it whole.
  FillNameField(request->PeerName, sizeof(request->PeerName), joiner);
  m_JoinerID = joiner;
  // Cut to its field in the same way as the peer name.
  FillNameField(request->PBCName, sizeof(request->PBCName), Name);
}

// ---- The thread.

void PBCConferenceService::Run() {
  // Each start step runs only after the previous one succeeded; a failure skips Serve but not the
  // end procedure below, which runs on every path.
  bool ok = StartServing();
  if (ok) {
    // Only a host joins the conference here, and only a host leaves it at the end, with the same
    // joiner id.
    if (isHoster()) {
      CSInfo info;
      info.RoleType = 1;
      info.JoinerID = m_JoinerID;
      info.DefaultFeature = m_DefaultFeature;
      info.Service = this;
      ok = JoinConference(info);
    }
    // The preview service needs both services. It is given ExecThread as its preview thread, so
    // its posted messages are handled there. A configuration naming no service leaves it null, and
    // it is then skipped.
    if (ok && m_CommandService && m_DataService) {
      ConfigDesktopPreviewService();
      if (m_pPreviewService) {
        m_pPreviewService->Init(ExecThread, m_CommandService, m_DataService);
        m_pPreviewService->Start();
      }
    }
  }
  LOG(LS_INFO) << "PBC operation start";
  if (ok)
    Serve();

  // End procedure.
  DiscardQueued();
  LOG(LS_INFO) << "PBC end procedure start";
  StopServing();
  if (m_Exchanges->LeaveAll()) {
    // What came in meanwhile is dropped as the first discard dropped the rest.
    DiscardQueued();
  }
  RemovePeerCommands();
  if (m_pPreviewService) {
    m_pPreviewService->Stop();
    delete m_pPreviewService;
    m_pPreviewService = nullptr;
  }
  ReleaseSession();
  if (isHoster()) {
    CSInfo info;
    info.JoinerID = m_JoinerID;
    info.Service = this;
    LeaveConference(info);
  }
  LOG(LS_INFO) << "CurrentPresenter exit PBC";
  LOG(LS_INFO) << "Player notify UI PBC exiting";
  RERirezaPostCheckPoint(kCheckPointServiceExited);
  EndRun("PBC Conference Service exited!!!");
}

// Releases what a message owns beyond its payload object before the base class handles the
// message: a stream-config sender gets -1 and its event is set, and the dictionaries of
// stream-mode and open-exchange messages are deleted. Messages for other handlers go straight to
// the base class.
void PBCConferenceService::DiscardMessage(talk_base::Message* msg) {
  if (msg->phandler == this) {
    switch (msg->message_id) {
      case MSG_RX_SET_STREAM_CONFIG_BEGIN:
      case MSG_RX_SET_STREAM_CONFIG_DONE: {
        // The sender waits on the event without a time-out.
        StreamConfigArgs* args = static_cast<StreamConfigArgs*>(msg->pdata);
        if (args) {
          if (args->arg3)
            *args->arg3 = -1;
          if (args->arg4)
            args->arg4->Set();
        }
        break;
      }
      // The stream-mode dictionary belongs to the message, so an unprocessed one is deleted here.
      case MSG_SET_STREAM_MODE:
        if (StreamModeArgs* args = static_cast<StreamModeArgs*>(msg->pdata))
          delete args->arg2;
        break;
      case MSG_OPEN_EXCHANGE:
      case MSG_OPEN_MSG_DATA_EXCHANGE:
      case MSG_OPEN_MULTI_MSG_DATA_EXCHANGE:
        if (ExchangeCommandArgs* args = static_cast<ExchangeCommandArgs*>(msg->pdata))
          delete args->arg2;
        break;
      default:
        break;
    }
  }
  PBCSessionController::DiscardMessage(msg);
}

// Session-controller messages are taken first. For the rest, the payload moves into a unique_ptr,
// so it is freed after dispatch whichever case runs, and msg->pdata is cleared so that nothing
// frees it twice. Each case checks for a null payload before unpacking it.
void PBCConferenceService::OnMessage(talk_base::Message* msg) {
  if (DispatchSessionMessage(msg))
    return;
  std::unique_ptr<talk_base::MessageData> payload(msg->pdata);
  msg->pdata = nullptr;
  switch (msg->message_id) {
    case MSG_SET_ATTRIBUTES: {
      if (AttributesArgs* args = static_cast<AttributesArgs*>(payload.get()))
        execSetAttributes(args->arg1, args->arg2, args->arg3, args->arg4);
      break;
    }
    case MSG_START_FEATURE:
    case MSG_HOST_START_FEATURE: {
      StartFeatureArgs* args = static_cast<StartFeatureArgs*>(payload.get());
      // Both ids carry StartFeatureArgs; the id picks the exec method.
      if (args && msg->message_id == MSG_START_FEATURE)
        execStartFeature(args->arg1, args->arg2, args->arg3);
      else if (args)
        execHostStartFeature(args->arg1, args->arg2, args->arg3);
      break;
    }
    case MSG_HOST_CHANNEL_START_FEATURE:
    case MSG_SETUP_CHANNEL_START_FEATURE: {
      PeerStartArgs* args = static_cast<PeerStartArgs*>(payload.get());
      if (args && msg->message_id == MSG_HOST_CHANNEL_START_FEATURE)
        execHostChannel_StartFeature(args->arg1, args->arg2);
      else if (args)
        execSetupChannel_StartFeature(args->arg1, args->arg2);
      break;
    }
    case MSG_STOP_FEATURE:
      if (FeatureNameArgs* args = static_cast<FeatureNameArgs*>(payload.get()))
        execStopFeature(args->arg1, args->arg2);
      break;
    case MSG_HOST_SUSPEND_FEATURE:
      if (FeatureNameArgs* args = static_cast<FeatureNameArgs*>(payload.get()))
        execHostSuspendFeature(args->arg1, args->arg2);
      break;
    case MSG_HOST_RESUME_FEATURE:
      if (FeatureNameArgs* args = static_cast<FeatureNameArgs*>(payload.get()))
        execHostResumeFeature(args->arg1, args->arg2);
      break;
    case MSG_SETUP_CHANNEL_SUSPEND_FEATURE:
      if (FeatureArgs* args = static_cast<FeatureArgs*>(payload.get()))
        execSetupChannel_SuspendFeature(args->arg1);
      break;
    case MSG_SETUP_CHANNEL_RESUME_FEATURE:
      if (FeatureArgs* args = static_cast<FeatureArgs*>(payload.get()))
        execSetupChannel_ResumeFeature(args->arg1);
      break;
    case MSG_HOST_SUSPEND_FEATURE_AUDIO:
      if (FeatureNameArgs* args = static_cast<FeatureNameArgs*>(payload.get()))
        execHostSuspendFeatureAudio(args->arg1, args->arg2);
      break;
    case MSG_HOST_RESUME_FEATURE_AUDIO:
      if (FeatureNameArgs* args = static_cast<FeatureNameArgs*>(payload.get()))
        execHostResumeFeatureAudio(args->arg1, args->arg2);
      break;
    case MSG_SUSPEND_FEATURE_AUDIO:
      if (FeatureArgs* args = static_cast<FeatureArgs*>(payload.get()))
        execSuspendFeatureAudio(args->arg1);
      break;
    case MSG_RESUME_FEATURE_AUDIO:
      if (FeatureArgs* args = static_cast<FeatureArgs*>(payload.get()))
        execResumeFeatureAudio(args->arg1);
      break;
    case MSG_SET_STREAM_MODE:
      if (StreamModeArgs* args = static_cast<StreamModeArgs*>(payload.get()))
        execSetStreamMode(args->arg1, args->arg2, args->arg3, args->arg4);
      break;
    case MSG_ENABLE_BLANK_DESKTOP:
      if (MessageArg1<bool>* args = static_cast<MessageArg1<bool>*>(payload.get()))
        execEnableBlankDesktop(args->arg1);
      break;
    case MSG_SET_FPS:
      if (MessageArg1<int>* args = static_cast<MessageArg1<int>*>(payload.get()))
        execOnSetFPS(args->arg1);
      break;
    case MSG_OPEN_EXCHANGE:
      if (ExchangeCommandArgs* args = static_cast<ExchangeCommandArgs*>(payload.get()))
        execOpenExchange(args->arg1, args->arg2, args->arg3);
      break;
    case MSG_OPEN_MSG_DATA_EXCHANGE:
      if (ExchangeCommandArgs* args = static_cast<ExchangeCommandArgs*>(payload.get()))
        execOpenMsgDataExchange(args->arg1, args->arg2, args->arg3);
      break;
    case MSG_OPEN_MULTI_MSG_DATA_EXCHANGE:
      if (ExchangeCommandArgs* args = static_cast<ExchangeCommandArgs*>(payload.get()))
        execOpenMultiMsgDataExchange(args->arg1, args->arg2, args->arg3);
      break;
    case MSG_REQUEST_EXCHANGE:
    case MSG_REQUEST_DATA_EXCHANGE:
    case MSG_REQUEST_DISJOINT_EXCHANGE:
    case MSG_REQUEST_DISJOINT_DATA_EXCHANGE: {
      ExchangeIdArgs* args = static_cast<ExchangeIdArgs*>(payload.get());
      if (!args)
        break;
      // The two request ids join an exchange and the two disjoint ids leave one; the data flag is
      // true only for the data variants.
      const uint32_t id = msg->message_id;
      if (id == MSG_REQUEST_EXCHANGE || id == MSG_REQUEST_DATA_EXCHANGE)
        m_Exchanges->Join(id == MSG_REQUEST_DATA_EXCHANGE, args->arg1);
      else
        m_Exchanges->Disjoin(id == MSG_REQUEST_DISJOINT_DATA_EXCHANGE, args->arg1);
      break;
    }
    case MSG_TRANSACTION_TIME_OUT:
      execOnTransactionTimeOut();
      break;
    case MSG_RX_SET_STREAM_CONFIG_BEGIN:
    case MSG_RX_SET_STREAM_CONFIG_DONE: {
      StreamConfigArgs* args = static_cast<StreamConfigArgs*>(payload.get());
      if (args) {
        // The result is stored before the event is set, because the waiting sender reads it as
        // soon as it is released; DiscardMessage fills the same pair with -1.
        const int result = msg->message_id == MSG_RX_SET_STREAM_CONFIG_BEGIN
                               ? execRxSetStreamConfigBegin(args->arg1, args->arg2)
                               : execRxSetStreamConfigDone(args->arg1, args->arg2);
        if (args->arg3)
          *args->arg3 = result;
        if (args->arg4)
          args->arg4->Set();
      }
      break;
    }
    case MSG_START_DOCUMENT_SHARE:
      if (DocumentShareArgs* args = static_cast<DocumentShareArgs*>(payload.get()))
        execStartDocumentShare(args->arg1, args->arg2);
      break;
    case MSG_STOP_DOCUMENT_SHARE:
      if (DocumentShareArgs* args = static_cast<DocumentShareArgs*>(payload.get()))
        execStopDocumentShare(args->arg1, args->arg2);
      break;
    case MSG_SET_BITRATE:  // the bit rate is not applied
    default:
      // The procedures of the other ids come with the commands that post them; until then the
      // message is released without action.
      break;
  }
}

// ---- Operations on the main thread.

void PBCConferenceService::OnExecute(const std::string& name,
                                     PMDictionary* arguments,
                                     PMDictionary* result) {
  // Runs on the executor RunOperation names, for the feature it set. Each branch marks this
  // service current in the factory only around the feature call. Only restarts answer, with an
  // ErrorCode of kPBCDone or kPBCFailed, which OnReturn reads; suspend and resume answer nothing.
  RERirezaFeature* feature = m_pOperatingFeature;
  if (name == kPMSetModeRestartFeatureJoiner) {
    // Nobody waits for this one: the service thread may have stopped and deleted the feature
    // meanwhile, so it is found by name now.
    std::string featureName;
    bool present = false;
    // Without FeatureName no feature is looked up and nothing is restarted.
    if (arguments)
      peerargs::Text(*arguments, "FeatureName", &present, &featureName);
    feature = present ? GetFeature(featureName) : nullptr;
    if (!feature) {
      LOG(LS_WARNING) << "PBC SetMode_Restart_Feature_Joiner - feature " << featureName
                      << " has gone, nothing restarted";
      return;
    }
  }
  if (!feature)
    return;
  bool host = false;
  // Hoster operations restart as host and joiner ones as joiner, on ExecThread.
  if (IsRestartOperation(name, &host)) {
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(this);
    if (GUIDelegate)
      GUIDelegate->BeforeFeatureStart(feature->GetName(), feature);
    const bool ok = feature->Restart(ExecThread, host);
    if (result)
      (*result)["ErrorCode"] = PMObj(ok ? kPBCDone : kPBCFailed);
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(nullptr);
  } else if (name == kPMSuspendFeatureHoster || name == kPMSuspendFeatureJoiner) {
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(this);
    feature->Suspend();
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(nullptr);
  } else if (name == kPMResumeFeatureHoster || name == kPMResumeFeatureJoiner) {
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(this);
    feature->Resume();
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(nullptr);
  }
}

// A restart succeeds only with a numeric ErrorCode of 0 in its result; any other operation counts
// as succeeded. Example: no result, no ErrorCode, or a string ErrorCode leaves
// m_isOperationSucceeded false.
void PBCConferenceService::OnReturn(const std::string& name, PMDictionary* result) {
  bool host = false;
  if (!IsRestartOperation(name, &host)) {
    m_isOperationSucceeded = true;
    return;
  }
  bool ok = false;
  if (result) {
    PMDictionary::const_iterator it = result->find("ErrorCode");
    ok = it != result->end() && PMObjIsNumeric(it->second) && static_cast<int>(it->second) == 0;
  }
  m_isOperationSucceeded = ok;
}

// The flag is reset first so an earlier operation's outcome cannot carry over. The feature is set
// for OnExecute to read and is cleared once ExecOperation returns. The result is true only when
// the operation ran and OnReturn recorded success.
bool PBCConferenceService::RunOperation(const char* operation, RERirezaFeature* feature) {
  m_pOperatingFeature = feature;
  m_isOperationSucceeded = false;
  PMDictionary arguments;
  const bool ran = PMOperationManager::GetOperationManager()->ExecOperation(
      kPMGUIThreadExecutorName, this, operation, arguments, true);
  m_pOperatingFeature = nullptr;
  return ran && m_isOperationSucceeded;
}

// A held feature that ended is stopped as a local stop, with no handler to reply to.
void PBCConferenceService::OnHeldFeatureEnded(const std::string& name) {
  execStopFeature(name, nullptr);
}

// ---- Settings.

void PBCConferenceService::OnAdapterExit(CS_VRTransmitAdapter*) {}

// Writes the frame rate into the bulletin board's property sheet; without a board or a sheet, the
// value is dropped.
void PBCConferenceService::execOnSetFPS(int fps) {
  if (m_pBulletinBoard && m_pBulletinBoard->PropertySheet)
    m_pBulletinBoard->PropertySheet->SetProperty(kVSFeatureVideoFPS, PMObj(fps));
}

// Takes the same path as the frame rate, under the blank-desktop key.
void PBCConferenceService::execEnableBlankDesktop(bool enable) {
  if (m_pBulletinBoard && m_pBulletinBoard->PropertySheet)
    m_pBulletinBoard->PropertySheet->SetProperty("PM_DESKTOP_CONFIG_BlankDesktop", PMObj(enable));
}

// "Default" creates the facility of the preview category, an empty name creates none, and any
// other string creates the facility of that name. Run checks the member for null before Init.
void PBCConferenceService::ConfigDesktopPreviewService() {
  PMObj configured =
      PBCConferenceServiceConfiguration::g_Config.GetConfig("PM_DesktopPreviewService_Name");
  // A value that is not a string counts as an empty name, so no preview service is made.
  const std::string name = configured.GetType() == OT_STR ? configured.GetStr() : "";
  m_pPreviewService = nullptr;
  if (name == "Default") {
    LOG(LS_INFO) << "PBCConferenceService::ConfigDesktopPreviewService-default";
    m_pPreviewService = static_cast<DesktopPreviewServiceCommon*>(
        FacilityManager::GetFacilityManager()->CreateFacility(
            static_cast<int>(PM_DESKTOP_PREVIEW_SERVICE_CATEGORY)));
  } else if (name.empty()) {
    LOG(LS_INFO) << "PBCConferenceService::ConfigDesktopPreviewService-none";
  } else {
    LOG(LS_INFO) << "PBCConferenceService::ConfigDesktopPreviewService-android";
    m_pPreviewService = static_cast<DesktopPreviewServiceCommon*>(
        FacilityManager::GetFacilityManager()->CreateFacility(name));
  }
}
