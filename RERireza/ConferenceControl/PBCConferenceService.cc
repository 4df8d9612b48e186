#include "RERireza/ConferenceControl/PBCConferenceService.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <utility>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/ConferenceControl/CSTransactionAlarm.h"
#include "RERireza/ConferenceControl/CS_VRTransmitAdapter.h"
#include "RERireza/ConferenceControl/DesktopPreviewServiceCommon.h"
#include "RERireza/ConferenceControl/DesktopPreviewServiceFactory.h"
#include "RERireza/ConferenceControl/PBCConferenceServiceFactory.h"
#include "RERireza/ConferenceControl/PBCPeerArguments.h"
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
#include "common/PMPropertySheet.h"
#include "common/PMScheduler.h"
#include "common/PMSocketManager.h"
#include "common/PMStream.h"
#include "common/PMSystemTick.h"

namespace {

const char kExecutor[] = "GUIThreadExecutor";
const uint32_t kConferenceInfoFeatureID = 0x80;
const int kCheckPointServiceExited = 8;
const int kSliceMs = 100;
// How long a begun stream-mode change waits for its done.
const int kTransactionTimeOutMs = 10000;

// The payload of messages 3, 8, 9, 29 and 30: the feature's name and the caller to reply to.
typedef MessageArg2<std::string, PMCommandHandler*> FeatureNameArgs;

// The peer commands the service serves, in the order they are registered and removed.
const char* const kPeerCommands[] = {"SetAttributes",
                                     "StartFeature",
                                     "StopFeature",
                                     "HostStartFeature",
                                     "HostSuspendFeature",
                                     "HostResumeFeature",
                                     "SetStreamModeBegin",
                                     "SetStreamModeDone",
                                     "OpenExchange",
                                     "OpenMsgDataExchange",
                                     "OpenMsgDataExchange_ExistFirst",
                                     "OpenMultiMsgDataExchange",
                                     "HostSuspendFeatureAudio",
                                     "HostResumeFeatureAudio"};

// The operations run on the main thread, and whether they restart (as host or joiner).
bool IsRestartOperation(const std::string& name, bool* host) {
  if (name == "Restart_Feature_Hoster" || name == "SetMode_Restart_Feature_Hoster") {
    *host = true;
    return true;
  }
  if (name == "Restart_Feature_Joiner" || name == "SetMode_Restart_Feature_Joiner") {
    *host = false;
    return true;
  }
  return false;
}

// Zero-fills a name field of the authentication request and copies at most its size of |name|.
void FillNameField(char* field, size_t size, const std::string& name) {
  std::memset(field, 0, size);
  std::memcpy(field, name.data(), std::min(size, name.size()));
}

}  // namespace

bool PBCConferenceControllerFace::Stop() {
  StopService();
  return true;
}

// ---- Life.

PBCConferenceService::PBCConferenceService()
    : m_pStreamHub(nullptr),
      m_pOuterStreamHub(nullptr),
      m_DefaultFeature(0),
      m_pVideoPumper(nullptr),
      m_CommandService(nullptr),
      m_DataService(nullptr),
      m_isPeerReturned(false),
      m_PeerErrorCode(0),
      m_isOperationSucceeded(false),
      m_RoleType(0),
      m_pOperatingFeature(nullptr),
      m_AcceptedVideoChannels(0),
      m_isAllChannelsAccepted(false),
      m_isChannelsReady(false),
      m_isAdminExist(false),
      m_isConferenceControlDisable(false),
      m_isHostControlBackChannel(false),
      m_StreamMode(0),
      m_pTransactionAlarm(nullptr),
      m_pOperationLife(std::make_shared<PMOperationLife>()),
      m_OpeningExchangeID(0),
      m_pPreviewService(nullptr),
      m_pMessageExchangeHandler(new MessageExchangeEventHandler()),
      m_pDataExchangeHandler(new DataExchangeEventHandler()),
      m_pPBCService(nullptr),
      m_Scheduler(nullptr),
      m_isModeChanging(false),
      m_TransactionTimeOutMs(kTransactionTimeOutMs),
      m_TransactionAlarmSlot(this) {
  m_pMessageExchangeHandler->Init(this);
  m_pDataExchangeHandler->Init(this);
}

PBCConferenceService::~PBCConferenceService() {
  // Before anything goes: waits for a restart running on the main thread now.
  m_pOperationLife->End();
  // A service that never ran may still carry a session's socket manager, which its hub may have
  // taken along already: the stop below must not wake it. A run gives it back itself.
  if (!started())
    set_socketserver(nullptr);
  // The thread runs Run, which uses the members below.
  talk_base::Thread::Stop();
  if (PBCConferenceServiceFactory::g_Factory.GetCurrentPBC() == this)
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(nullptr);
  if (m_pPBCService && PMPBCServiceManager::Instance()->GetCurrentPBCService() == m_pPBCService)
    PMPBCServiceManager::Instance()->SetCurrentPBCService(nullptr);
  delete m_Scheduler;
  delete m_pPBCService;
  delete m_pStreamHub;
  delete m_pVideoPumper;
  {
    talk_base::CritScope lock(&m_TransactionLock);
    delete m_pTransactionAlarm;
    m_pTransactionAlarm = nullptr;
  }
  delete m_pMessageExchangeHandler;
  delete m_pDataExchangeHandler;
  // Chosen but never run (a run deletes it at its end).
  delete m_pPreviewService;
}

bool PBCConferenceService::Init(talk_base::Thread* thread,
                                RERirezaFeature* feature,
                                unsigned int featureId,
                                RERirezaBulletinBoard* board,
                                bool isHoster) {
  if (!PMPlaybackController::Init(thread, feature, featureId, board, isHoster))
    return false;
  m_StreamMode = 1;
  PostPresentationModeConfig();
  ExecThread = this;
  PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(this);
  delete m_Scheduler;
  m_Scheduler = new PMScheduler();
  m_Scheduler->Init(ExecThread);
  delete m_pPBCService;
  m_pPBCService = new PMPBCService(ExecThread, m_Scheduler);
  PMPBCServiceManager::Instance()->SetCurrentPBCService(m_pPBCService);
  PrepareCommandHandlers();
  return true;
}

bool PBCConferenceService::Start() {
  if (!PMPlaybackController::Start())
    return false;
  return talk_base::Thread::Start();
}

void PBCConferenceService::StopService() {
  // From the service thread this only quits; the end procedure follows when the handler returns.
  talk_base::Thread::Stop();
}

bool PBCConferenceService::SetupFeature(BelongingsRecord*, RERirezaFeature*) {
  return false;
}

RERirezaFeature* PBCConferenceService::GetFeature() {
  return Feature;
}

RERirezaFeature* PBCConferenceService::GetFeature(std::string name) {
  talk_base::CritScope lock(&FeatureLock);
  std::map<std::string, RERirezaFeature*>::const_iterator it = Features.find(name);
  return it == Features.end() ? nullptr : it->second;
}

// ---- Hubs and services.

PMStreamHub* PBCConferenceService::SetupStreamHub(PMStreamHub* hub) {
  delete m_pStreamHub;
  m_pStreamHub = nullptr;
  delete m_pVideoPumper;
  m_pVideoPumper = nullptr;
  if (m_StreamMode == 1) {
    m_pStreamHub = new ProxyStreamHub(hub, this);
  } else {
    m_pVideoPumper = new VRVideoPumper();
    m_pStreamHub = new VRStreamHub(m_pVideoPumper, hub, this);
  }
  m_pOuterStreamHub = hub;
  if (hub) {
    if (PMLanStreamHub* lan = dynamic_cast<PMLanStreamHub*>(hub)) {
      if (ExecThread)
        ExecThread->set_socketserver(lan->GetSessionSocketManager());
    }
  }
  return m_pStreamHub;
}

PMStreamHub* PBCConferenceService::GetStreamHub() {
  return m_pStreamHub;
}

PMStreamHub* PBCConferenceService::GetOuterStreamHub() {
  return m_pOuterStreamHub;
}

bool PBCConferenceService::SetServiceProvider(std::string name, void* provider) {
  if (name == kRERirezaCommandServiceName) {
    m_CommandService = static_cast<CommandService*>(provider);
    if (m_CommandService) {
      for (const char* command : kPeerCommands)
        m_CommandService->AddCommandHandler(command, this, true);
      m_CommandService->AddExceptionObserver(this);
    }
  } else if (name == kRERirezaDataServiceName) {
    m_DataService = static_cast<DataService*>(provider);
    if (m_DataService)
      m_DataService->SetExecThread(this);
  }
  return true;
}

bool PBCConferenceService::GetServiceProvider(std::string name, void** provider) {
  if (!provider)
    return false;
  *provider = nullptr;
  if (name == kRERirezaCommandServiceName && m_CommandService) {
    *provider = m_CommandService;
    return true;
  }
  if (name == kRERirezaDataServiceName && m_DataService) {
    *provider = m_DataService;
    return true;
  }
  return false;
}

bool PBCConferenceService::Command(const std::string& name,
                                   PMDictionary& args,
                                   PMCommandHandler* handler) {
  std::map<std::string, CommandHandler>::const_iterator it = m_CommandHandlers.find(name);
  if (it != m_CommandHandlers.end())
    return (this->*(it->second))(name, args, handler);
  return PMPlaybackController::Command(name, args, handler);
}

bool PBCConferenceService::IssueCommand2Peer(const std::string& name,
                                             PMDictionary& args,
                                             PMCommandHandler* handler,
                                             unsigned int exchangeId) {
  if (!m_CommandService)
    return false;
  return m_CommandService->IssueCommand(name, args, handler, exchangeId, nullptr);
}

PMJob* PBCConferenceService::IssueJob2Peer(const std::string& name,
                                           PMDictionary& args,
                                           PMJobEventHandler* handler) {
  if (!m_CommandService)
    return nullptr;
  return m_CommandService->IssueJob(name, args, handler);
}

bool PBCConferenceService::AddCommandHandler(const std::string& name, PMCommandHandler* handler) {
  if (!m_CommandService)
    return false;
  return m_CommandService->AddCommandHandler(name, handler, true);
}

void PBCConferenceService::RemoveCommandHandler(const std::string& name,
                                                PMCommandHandler* handler) {
  if (m_CommandService)
    m_CommandService->RemoveCommandHandler(name, handler, true);
}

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
  if (!request)
    return;
  // The peer serves a session of this controller with its conference info feature.
  request->FeatureRequirements = 0;
  request->FeatureOptionsDefault = 0;
  request->FeatureOptions = 0;
  request->RequestFeature = kConferenceInfoFeatureID;
  request->DefaultFeature = record ? record->DefaultFeature : 0;
  request->DeviceID =
      static_cast<uint16_t>(m_pBulletinBoard ? m_pBulletinBoard->DeviceID & 0xFFFF : 0);
  std::string joiner = record ? record->LocalName : std::string();
  if (joiner.empty() && m_pBulletinBoard)
    joiner = m_pBulletinBoard->GetHostName();
  // A name of the field's size fills it without a terminator (the reader stops at the field's
  // end); a longer one is cut there, while the joiner id keeps it whole.
  FillNameField(request->PeerName, sizeof(request->PeerName), joiner);
  m_JoinerID = joiner;
  FillNameField(request->PBCName, sizeof(request->PBCName), Name);
}

// ---- The thread.

bool PBCConferenceService::WaitForMessage(talk_base::Message* msg, int cms) {
  return Get(msg, cms);
}

bool PBCConferenceService::ProcessMessagesUntil(bool& flag, int timeout) {
  const uint32_t deadline = PMGetTicks() + static_cast<uint32_t>(timeout);
  int slice = timeout == -1 ? kSliceMs : std::min(timeout, kSliceMs);
  int delay = m_Scheduler ? m_Scheduler->DispatchEvents() : -1;
  if (delay > 0)
    slice = std::min(delay, slice);
  LOG(LS_INFO) << "In. check semphore, time-out:" << timeout;
  // Another thread sets the flag and then posts 22, so the load must see its store.
  while (!__atomic_load_n(&flag, __ATOMIC_ACQUIRE)) {
    talk_base::Message msg;
    if (WaitForMessage(&msg, slice))
      Dispatch(&msg);
    else if (IsQuitting())
      return false;
    delay = m_Scheduler ? m_Scheduler->DispatchEvents() : -1;
    if (timeout == -1) {
      slice = delay < 0 ? kSliceMs : std::min(delay, kSliceMs);
    } else {
      const int32_t left = PMTickDiff(deadline, PMGetTicks());
      if (left <= 0)
        return false;
      slice = std::min(kSliceMs, static_cast<int>(left));
      if (delay >= 0)
        slice = std::min(slice, delay);
    }
    LOG(LS_INFO) << "recheck semphore, time-out:" << slice;
  }
  return true;
}

bool PBCConferenceService::ProcessMessagesWithScheduler() {
  int next = m_Scheduler->DispatchEvents();
  LOG(LS_INFO) << "ProcessMessagesWithScheduler start - m_Scheduler Next Schedule : " << next;
  while (true) {
    talk_base::Message msg;
    if (WaitForMessage(&msg, next < 0 ? talk_base::kForever : next))
      Dispatch(&msg);
    else if (IsQuitting())
      return true;
    next = m_Scheduler->DispatchEvents();
  }
}

void PBCConferenceService::Run() {
  PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(this);
  if (m_pPBCService)
    PMPBCServiceManager::Instance()->SetCurrentPBCService(m_pPBCService);
  bool ok = m_Scheduler && m_Scheduler->Start();
  if (ok && m_pVideoPumper) {
    ok = m_pVideoPumper->Start();
    if (!ok)
      LOG(LS_ERROR) << "Start Video pumper failed!!!";
  }
  if (ok) {
    if (isHoster()) {
      CSInfo info;
      info.RoleType = 1;
      info.JoinerID = m_JoinerID;
      info.DefaultFeature = m_DefaultFeature;
      info.Service = this;
      ok = JoinConference(info);
    }
    if (ok && m_CommandService && m_DataService) {
      ConfigDesktopPreviewService();
      if (m_pPreviewService) {
        m_pPreviewService->Init(ExecThread, m_CommandService, m_DataService);
        m_pPreviewService->Start();
      }
    }
  }
  LOG(LS_INFO) << "PBC operation start";
  while (ok && !IsQuitting()) {
    if (m_pPBCService)
      ProcessMessagesWithScheduler();
    else
      ProcessMessages(talk_base::kForever);
  }

  // End procedure.
  talk_base::MessageList discarded;
  Clear(nullptr, talk_base::MQID_ANY, &discarded);
  for (talk_base::Message& msg : discarded)
    DiscardMessage(&msg);
  LOG(LS_INFO) << "PBC end procedure start";
  if (ExecThread)
    ExecThread->set_socketserver(nullptr);
  if (m_Scheduler)
    m_Scheduler->Stop();
  DisjointAllExchanges();
  if (m_CommandService) {
    for (const char* command : kPeerCommands)
      m_CommandService->RemoveCommandHandler(command, this, true);
    m_CommandService->RemoveExceptionObserver(this);
  }
  if (m_pPreviewService) {
    m_pPreviewService->Stop();
    delete m_pPreviewService;
    m_pPreviewService = nullptr;
  }
  if (m_pVideoPumper)
    m_pVideoPumper->Stop();
  if (m_pOuterStreamHub) {
    m_pOuterStreamHub->CloseAll();
    LOG(LS_INFO) << "Outer streamHub all channel closed!!!";
  }
  PMPlaybackController::Stop();

  std::list<RERirezaFeature*> features;
  {
    talk_base::CritScope lock(&FeatureLock);
    for (const auto& entry : Features)
      features.push_back(entry.second);
    Features.clear();
  }
  for (RERirezaFeature* feature : features)
    ReleaseFeature(feature);

  if (Feature) {
    UnregisterFacilityOf(Feature);
    Feature->SignalStatusChanged.disconnect(static_cast<PMPlaybackController*>(this));
    delete Feature;
    Feature = nullptr;
  }

  LOG(LS_INFO) << "PBC Stopped and notify UI";
  if (GUIDelegate) {
    PMDictionary info;
    GUIDelegate->OnPBCStatusChanged(this, PMCOMPONENT_STATE_STOPPED, info);
  }
  if (isHoster()) {
    CSInfo info;
    info.JoinerID = m_JoinerID;
    info.Service = this;
    LeaveConference(info);
  }
  LOG(LS_INFO) << "CurrentPresenter exit PBC";
  LOG(LS_INFO) << "Player notify UI PBC exiting";
  RERirezaPostCheckPoint(kCheckPointServiceExited);
  PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(nullptr);
  PMPBCServiceManager::Instance()->SetCurrentPBCService(nullptr);
  LOG(LS_INFO) << "PBC Conference Service exited!!!";
  // The player deletes the service on this emission; nothing of it is touched afterwards.
  SignalStatusChanged(static_cast<PMPlaybackController*>(this), PMCOMPONENT_STATE_ENDED);
}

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
  delete msg->pdata;
  msg->pdata = nullptr;
}

void PBCConferenceService::UnregisterFacilityOf(RERirezaFeature* feature) {
  if (feature->SupportConcurrent())
    return;
  // Another session's instance may hold the name (this one was then refused): only our own
  // entry is withdrawn.
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  const std::string name = feature->GetName();
  if (registry->GetFacility(name) != static_cast<void*>(feature))
    return;
  registry->UnregisterFacility(static_cast<int>(feature->GetCategory()), name);
}

void PBCConferenceService::ReleaseFeature(RERirezaFeature* feature) {
  if (!feature)
    return;
  feature->Stop();
  UnregisterFacilityOf(feature);
  feature->SignalStatusChanged.disconnect(static_cast<PMPlaybackController*>(this));
  delete feature;
}

void PBCConferenceService::OnMessage(talk_base::Message* msg) {
  std::unique_ptr<talk_base::MessageData> payload(msg->pdata);
  msg->pdata = nullptr;
  switch (msg->message_id) {
    case MSG_SET_ATTRIBUTES: {
      typedef MessageArg4<int, std::string, std::string, PMCommandHandler*> AttributesArgs;
      if (AttributesArgs* args = static_cast<AttributesArgs*>(payload.get()))
        execSetAttributes(args->arg1, args->arg2, args->arg3, args->arg4);
      break;
    }
    case MSG_START_FEATURE:
    case MSG_HOST_START_FEATURE: {
      typedef MessageArg3<std::string, StartFeatureInfo, PMCommandHandler*> StartArgs;
      StartArgs* args = static_cast<StartArgs*>(payload.get());
      if (args && msg->message_id == MSG_START_FEATURE)
        execStartFeature(args->arg1, args->arg2, args->arg3);
      else if (args)
        execHostStartFeature(args->arg1, args->arg2, args->arg3);
      break;
    }
    case MSG_HOST_CHANNEL_START_FEATURE:
    case MSG_SETUP_CHANNEL_START_FEATURE: {
      typedef MessageArg2<std::string, RERirezaFeature*> PeerStartArgs;
      PeerStartArgs* args = static_cast<PeerStartArgs*>(payload.get());
      if (args && msg->message_id == MSG_HOST_CHANNEL_START_FEATURE)
        execHostChannel_StartFeature(args->arg1, args->arg2);
      else if (args)
        execSetupChannel_StartFeature(args->arg1, args->arg2);
      break;
    }
    case MSG_FEATURE_STATUS_CHANGED: {
      FeatureStatusArgs* args = static_cast<FeatureStatusArgs*>(payload.get());
      if (args)
        execOnFeatureStatusChanged(args->arg1, args->arg2);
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
      if (MessageArg1<std::string>* args = static_cast<MessageArg1<std::string>*>(payload.get()))
        execSetupChannel_SuspendFeature(args->arg1);
      break;
    case MSG_SETUP_CHANNEL_RESUME_FEATURE:
      if (MessageArg1<std::string>* args = static_cast<MessageArg1<std::string>*>(payload.get()))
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
      if (MessageArg1<std::string>* args = static_cast<MessageArg1<std::string>*>(payload.get()))
        execSuspendFeatureAudio(args->arg1);
      break;
    case MSG_RESUME_FEATURE_AUDIO:
      if (MessageArg1<std::string>* args = static_cast<MessageArg1<std::string>*>(payload.get()))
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
      MessageArg1<uint32_t>* args = static_cast<MessageArg1<uint32_t>*>(payload.get());
      if (!args)
        break;
      if (msg->message_id == MSG_REQUEST_EXCHANGE)
        execRequestExchange(args->arg1);
      else if (msg->message_id == MSG_REQUEST_DATA_EXCHANGE)
        execRequestDataExchange(args->arg1);
      else if (msg->message_id == MSG_REQUEST_DISJOINT_EXCHANGE)
        execRequestDisjointExchange(args->arg1);
      else
        execRequestDisjointDataExchange(args->arg1);
      break;
    }
    case MSG_TRANSACTION_TIME_OUT:
      execOnTransactionTimeOut();
      break;
    case MSG_RX_SET_STREAM_CONFIG_BEGIN:
    case MSG_RX_SET_STREAM_CONFIG_DONE: {
      StreamConfigArgs* args = static_cast<StreamConfigArgs*>(payload.get());
      if (args) {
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
    case MSG_WAKE_UP:      // only wakes a waiting ProcessMessagesUntil
    default:
      // The procedures of the other ids come with the commands that post them; until then the
      // message is released without action.
      break;
  }
}

// ---- Errors of the command channels (the peer's commands: PBCConferenceServicePeerCommands.cc).

void PBCConferenceService::OnCommandError(const std::string& name, int32_t) {
  // Only a channel failure (no command name) ends the session.
  if (!name.empty())
    return;
  LOG(LS_ERROR) << "Command service error, PBC quit!!!";
  Quit();
}

// ---- Operations on the main thread.

void PBCConferenceService::OnExecute(const std::string& name,
                                     PMDictionary* arguments,
                                     PMDictionary* result) {
  RERirezaFeature* feature = m_pOperatingFeature;
  if (name == "SetMode_Restart_Feature_Joiner") {
    // Nobody waits for this one: the service thread may have stopped and deleted the feature
    // meanwhile, so it is found by name now.
    std::string featureName;
    bool present = false;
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
  if (IsRestartOperation(name, &host)) {
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(this);
    if (GUIDelegate)
      GUIDelegate->BeforeFeatureStart(feature->GetName(), feature);
    const bool ok = feature->Restart(ExecThread, host);
    if (result)
      (*result)["ErrorCode"] = PMObj(ok ? 0 : -1);
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(nullptr);
  } else if (name == "Suspend_Feature_Hoster" || name == "Suspend_Feature_Joiner") {
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(this);
    feature->Suspend();
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(nullptr);
  } else if (name == "Resume_Feature_Hoster" || name == "Resume_Feature_Joiner") {
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(this);
    feature->Resume();
    PBCConferenceServiceFactory::g_Factory.SetCurrentPBC(nullptr);
  }
}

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

bool PBCConferenceService::RunOperation(const char* operation, RERirezaFeature* feature) {
  m_pOperatingFeature = feature;
  m_isOperationSucceeded = false;
  PMDictionary arguments;
  const bool ran = PMOperationManager::GetOperationManager()->ExecOperation(
      kExecutor, this, operation, arguments, true);
  m_pOperatingFeature = nullptr;
  return ran && m_isOperationSucceeded;
}

// ---- Feature status.

void PBCConferenceService::OnFeatureStatusChanged(void* feature, int status) {
  if (feature && feature == static_cast<void*>(Feature) && status == PMCOMPONENT_STATE_ENDED)
    Quit();
  if (status == PMCOMPONENT_STATE_STOPPED && ExecThread && ExecThread->IsCurrent()) {
    if (GUIDelegate) {
      RERirezaFeature* reporter = static_cast<RERirezaFeature*>(feature);
      PMDictionary info;
      GUIDelegate->OnFeatureStatusChanged(reporter->GetName(), feature, status, info);
    }
    return;
  }
  if (ExecThread)
    ExecThread->Post(this, MSG_FEATURE_STATUS_CHANGED, new FeatureStatusArgs(feature, status));
}

void PBCConferenceService::execOnFeatureStatusChanged(void* feature, int status) {
  // The report carries a bare pointer and may have waited in the queue while the feature was
  // stopped and deleted on this thread: only a feature the service still holds is touched.
  // Features are deleted only on this thread, so one found here stays valid for this call.
  RERirezaFeature* live = nullptr;
  std::string name;
  if (feature && feature == static_cast<void*>(Feature)) {
    live = Feature;
  } else {
    talk_base::CritScope lock(&FeatureLock);
    for (const auto& entry : Features) {
      if (static_cast<void*>(entry.second) == feature) {
        live = entry.second;
        name = entry.first;
        break;
      }
    }
  }
  if (!live) {
    LOG(LS_WARNING) << "PBC::execOnFeatureStatusChanged - status " << status
                    << " of a feature no longer held dropped";
    return;
  }
  switch (status) {
    case PMCOMPONENT_STATE_RUNNING: {
      if (GUIDelegate) {
        PMDictionary info;
        PMObj display;
        std::string key = "DisplayID";
        if (live->GetProperty(key, display))
          info["DisplayID"] = display;
        GUIDelegate->OnFeatureStatusChanged(live->GetName(), live, status, info);
      }
      LOG(LS_INFO) << "PBC::execOnFeatureStatusChanged - infos delegate that the feature "
                      "becomes running. Delegate:"
                   << static_cast<void*>(GUIDelegate);
      break;
    }
    case PMCOMPONENT_STATE_SUSPENDED:
      if (GUIDelegate) {
        PMDictionary info;
        GUIDelegate->OnFeatureStatusChanged(live->GetName(), live, status, info);
      }
      break;
    case PMCOMPONENT_STATE_ENDED:
      // The session feature's end has quit the thread already; a feature of the table is
      // stopped by its name, with the peer told.
      if (live != Feature)
        execStopFeature(name, nullptr);
      break;
    default:
      break;
  }
}

// ---- Settings.

void PBCConferenceService::SetAdapter(CS_VRTransmitAdapter* adapter) {
  if (!adapter)
    return;
  if (m_pVideoPumper)
    adapter->SignalVideoDataRequest.connect(m_pVideoPumper, &VRVideoPumper::OnDataRequest);
  adapter->SetStreamHub(m_pOuterStreamHub);
}

void PBCConferenceService::OnAdapterExit(CS_VRTransmitAdapter*) {}

void PBCConferenceService::execOnSetFPS(int fps) {
  if (m_pBulletinBoard && m_pBulletinBoard->PropertySheet)
    m_pBulletinBoard->PropertySheet->SetProperty("PM_Feature_Video_FPS", PMObj(fps));
}

void PBCConferenceService::execEnableBlankDesktop(bool enable) {
  if (m_pBulletinBoard && m_pBulletinBoard->PropertySheet)
    m_pBulletinBoard->PropertySheet->SetProperty("PM_DESKTOP_CONFIG_BlankDesktop", PMObj(enable));
}

void PBCConferenceService::ConfigDesktopPreviewService() {
  PMObj configured =
      PBCConferenceServiceConfiguration::g_Config.GetConfig("PM_DesktopPreviewService_Name");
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
