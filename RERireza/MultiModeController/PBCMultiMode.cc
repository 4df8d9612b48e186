#include "RERireza/MultiModeController/PBCMultiMode.h"

#include <algorithm>
#include <memory>

#include "RERireza/ConferenceControl/VRStreamHub.h"
#include "RERireza/DataService.h"
#include "RERireza/LanDomain/PMLanStreamHub.h"
#include "RERireza/MultiModeController/PBCMultiModeFactory.h"
#include "RERireza/MultiModeController/TransactionAlarm.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/PMPBCGUIDelegate.h"
#include "RERireza/PMPBCService.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "RERireza/RERirezaFeature.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMScheduler.h"
#include "common/PMSocketManager.h"
#include "common/PMSystemTick.h"

namespace {

const char kSetStreamMode[] = "PM_PBC_CMD_Set_StreamMode";
const char* const kPeerCommands[] = {"SetStreamModeBegin", "SetStreamModeDone"};
// The bit-rate-report stream that the feature is asked to take.
const unsigned int kBitRateRequirement = 0x2000;
const int kTransactionTimeOutMs = 10000;
const int kSliceMs = 100;

// Withdraws the live registration of a feature that allows no concurrent instance, when the
// registry holds this very feature under its name.
void UnregisterFacilityOf(RERirezaFeature* feature) {
  if (feature->SupportConcurrent())
    return;
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  const std::string name = feature->GetName();
  if (registry->GetFacility(name) != static_cast<void*>(feature))
    return;
  registry->UnregisterFacility(static_cast<int>(feature->GetCategory()), name);
}

}  // namespace

// ---- Life.

PBCMultiMode::PBCMultiMode()
    : m_pOuterStreamHub(nullptr),
      m_pStreamHub(nullptr),
      m_pVideoPumper(nullptr),
      m_Mode(0),
      m_CommandService(nullptr),
      m_DataService(nullptr),
      m_ReplyCode(0),
      m_isReplied(false),
      m_ReplyEvent(false, false),
      m_pTransactionAlarm(nullptr),
      m_TransactionLock(),
      m_pOperationLife(std::make_shared<PMOperationLife>()),
      m_isModeChanging(false),
      m_TransactionTimeOutMs(kTransactionTimeOutMs),
      m_Scheduler(nullptr),
      m_pPBCService(nullptr),
      m_AlarmSlot(this) {}

PBCMultiMode::~PBCMultiMode() {
  // Before anything goes: waits for a restart running on the main thread now.
  m_pOperationLife->End();
  // A controller that never ran may carry a session's socket manager that its hub owns: the
  // stop below must not wake it. A run gives it back itself.
  if (!started())
    set_socketserver(nullptr);
  talk_base::Thread::Stop();
  set_socketserver(nullptr);
  if (PBCMultiModeFactory::g_MultiModeFactory.GetCurrentPBC() == this)
    PBCMultiModeFactory::g_MultiModeFactory.SetCurrentPBC(nullptr);
  if (m_pPBCService && PMPBCServiceManager::Instance()->GetCurrentPBCService() == m_pPBCService)
    PMPBCServiceManager::Instance()->SetCurrentPBCService(nullptr);
  DropTransactionAlarm();
  delete m_Scheduler;
  delete m_pPBCService;
  delete m_pVideoPumper;
  delete m_pStreamHub;
}

bool PBCMultiMode::Init(talk_base::Thread* thread,
                        RERirezaFeature* feature,
                        unsigned int featureId,
                        RERirezaBulletinBoard* board,
                        bool isHoster) {
  if (!PMPlaybackController::Init(thread, feature, featureId, board, isHoster))
    return false;
  m_Mode = MODE_PRESENTATION;
  PostPresentationModeConfig();
  ExecThread = this;
  PBCMultiModeFactory::g_MultiModeFactory.SetCurrentPBC(this);
  delete m_Scheduler;
  m_Scheduler = new PMScheduler();
  m_Scheduler->Init(ExecThread);
  delete m_pPBCService;
  m_pPBCService = new PMPBCService(ExecThread, m_Scheduler);
  PMPBCServiceManager::Instance()->SetCurrentPBCService(m_pPBCService);
  return true;
}

bool PBCMultiMode::Start() {
  if (!PMPlaybackController::Start())
    return false;
  return talk_base::Thread::Start();
}

void PBCMultiMode::StopService() {
  // From the controller's thread this only quits; the teardown follows when the handler returns.
  talk_base::Thread::Stop();
}

bool PBCMultiMode::SetupFeature(BelongingsRecord*, RERirezaFeature* feature) {
  m_Mode = MODE_VIDEO_SETUP;
  PostVideoModeConfig();
  if (!Feature)
    return false;
  const unsigned int before = (feature ? feature : Feature)->GetRequirement();
  unsigned int after = 0;
  if (!Feature->SetRequirement(kBitRateRequirement, after)) {
    LOG(LS_ERROR) << "Feature - Set requirement failed!";
    return false;
  }
  if (after != before && GUIDelegate)
    GUIDelegate->OnFeatureRequirementChanged(Feature->GetName(), before, after);
  unsigned int width = 0;
  unsigned int height = 0;
  Feature->MatchVideoDimension(true, &width, &height);
  Feature->SetVideoDimension(width, height);
  Feature->SetOptions(Feature->GetDefaultOptions());
  return true;
}

// ---- Hubs and services.

PMStreamHub* PBCMultiMode::SetupStreamHub(PMStreamHub* hub) {
  delete m_pStreamHub;
  m_pStreamHub = nullptr;
  delete m_pVideoPumper;
  m_pVideoPumper = nullptr;
  if (m_Mode.load() == MODE_PRESENTATION) {
    m_pStreamHub = new ProxyStreamHub(hub, this);
  } else {
    m_pVideoPumper = CreateVideoPumper();
    m_pStreamHub = new VRStreamHub(m_pVideoPumper, hub, this);
  }
  m_pOuterStreamHub = hub;
  if (PMLanStreamHub* lan = dynamic_cast<PMLanStreamHub*>(hub)) {
    if (ExecThread)
      ExecThread->set_socketserver(lan->GetSessionSocketManager());
  }
  return m_pStreamHub;
}

PMStreamHub* PBCMultiMode::GetStreamHub() {
  return m_pStreamHub;
}

PMStreamHub* PBCMultiMode::GetOuterStreamHub() {
  return m_pOuterStreamHub;
}

bool PBCMultiMode::SetServiceProvider(std::string name, void* provider) {
  if (name == kRERirezaCommandServiceName) {
    m_CommandService = static_cast<CommandService*>(provider);
    if (m_CommandService) {
      for (const char* command : kPeerCommands)
        m_CommandService->AddCommandHandler(command, this, true);
      m_CommandService->AddExceptionObserver(this);
    }
  } else if (name == kRERirezaDataServiceName) {
    m_DataService = static_cast<DataService*>(provider);
  }
  return true;
}

bool PBCMultiMode::GetServiceProvider(std::string name, void** provider) {
  if (!provider)
    return false;
  *provider = nullptr;
  if (name == kRERirezaCommandServiceName && m_CommandService)
    *provider = m_CommandService;
  else if (name == kRERirezaDataServiceName && m_DataService)
    *provider = m_DataService;
  return *provider != nullptr;
}

bool PBCMultiMode::Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) {
  if (name != kSetStreamMode)
    return false;
  // The mode is converted on the controller's thread: a request without a numeric one is
  // refused here instead.
  PMDictionary::const_iterator mode = args.find("Mode");
  if (mode == args.end() || !PMObjIsNumeric(mode->second)) {
    LOG(LS_ERROR) << "Command, SetStreamMode; no numeric Mode, refused";
    return false;
  }
  Post(this, MSG_SET_STREAM_MODE, new SetStreamModeArgs(name, new PMDictionary(args), handler));
  return true;
}

bool PBCMultiMode::IssueCommand2Peer(const std::string& name,
                                     PMDictionary& args,
                                     PMCommandHandler* handler,
                                     unsigned int exchangeId) {
  if (!m_CommandService)
    return false;
  return m_CommandService->IssueCommand(name, args, handler, exchangeId, nullptr);
}

PMJob* PBCMultiMode::IssueJob2Peer(const std::string& name,
                                   PMDictionary& args,
                                   PMJobEventHandler* handler) {
  if (!m_CommandService)
    return nullptr;
  return m_CommandService->IssueJob(name, args, handler);
}

bool PBCMultiMode::AddCommandHandler(const std::string& name, PMCommandHandler* handler) {
  if (!m_CommandService)
    return false;
  return m_CommandService->AddCommandHandler(name, handler, true);
}

void PBCMultiMode::RemoveCommandHandler(const std::string& name, PMCommandHandler* handler) {
  if (m_CommandService)
    m_CommandService->RemoveCommandHandler(name, handler, true);
}

void PBCMultiMode::OnCommandError(const std::string& name, int32_t) {
  if (!name.empty())
    return;
  LOG(LS_ERROR) << "Command service error, PBC quit!!!";
  Quit();
}

// ---- Feature status.

void PBCMultiMode::OnFeatureStatusChanged(void* feature, int status) {
  if (feature && feature == static_cast<void*>(Feature) && status == PMCOMPONENT_STATE_ENDED)
    Quit();
  if (status == PMCOMPONENT_STATE_STOPPED) {
    // Only a stop reported on the controller's own thread reaches the delegate.
    if (ExecThread && ExecThread->IsCurrent() && GUIDelegate && feature) {
      PMDictionary info;
      GUIDelegate->OnFeatureStatusChanged(static_cast<RERirezaFeature*>(feature)->GetName(),
                                          feature, status, info);
    }
    return;
  }
  if (ExecThread)
    ExecThread->Post(this, MSG_FEATURE_STATUS_CHANGED, new FeatureStatusArgs(feature, status));
}

void PBCMultiMode::execOnFeatureStatusChanged(void* feature, int status) {
  // The report may have waited while the feature was deleted: only the controller's own counts.
  if (!feature || feature != static_cast<void*>(Feature))
    return;
  if (status == PMCOMPONENT_STATE_RUNNING) {
    if (GUIDelegate) {
      PMDictionary info;
      PMObj display;
      std::string key = "DisplayID";
      if (Feature->GetProperty(key, display))
        info["DisplayID"] = display;
      GUIDelegate->OnFeatureStatusChanged(Feature->GetName(), Feature, status, info);
    }
    LOG(LS_INFO) << "PBC::execOnFeatureStatusChanged - infos delegate that the feature becomes "
                    "running. Delegate:"
                 << static_cast<void*>(GUIDelegate);
  } else if (status == PMCOMPONENT_STATE_SUSPENDED && GUIDelegate) {
    PMDictionary info;
    GUIDelegate->OnFeatureStatusChanged(Feature->GetName(), Feature, status, info);
  }
}

// ---- The thread.

void PBCMultiMode::OnMessage(talk_base::Message* msg) {
  std::unique_ptr<talk_base::MessageData> payload(msg->pdata);
  msg->pdata = nullptr;
  switch (msg->message_id) {
    case MSG_SET_STREAM_MODE:
      if (SetStreamModeArgs* args = static_cast<SetStreamModeArgs*>(payload.get()))
        execSetStreamMode(args->arg2, args->arg3);
      break;
    case MSG_FEATURE_STATUS_CHANGED:
      if (FeatureStatusArgs* args = static_cast<FeatureStatusArgs*>(payload.get()))
        execOnFeatureStatusChanged(args->arg1, args->arg2);
      break;
    case MSG_TRANSACTION_TIME_OUT:
      if (m_pOuterStreamHub)
        m_pOuterStreamHub->Continue();
      Quit();
      break;
    case MSG_WAKE_UP:
    default:
      break;
  }
}

bool PBCMultiMode::ProcessMessagesUntil(std::atomic<bool>& flag, int timeout) {
  const uint32_t deadline = PMGetTicks() + static_cast<uint32_t>(timeout);
  int slice = std::min(timeout, kSliceMs);
  while (!flag.load()) {
    talk_base::Message msg;
    if (Get(&msg, slice))
      Dispatch(&msg);
    else if (IsQuitting())
      return false;
    const int delay = m_Scheduler ? m_Scheduler->DispatchEvents() : -1;
    const int32_t left = PMTickDiff(deadline, PMGetTicks());
    if (flag.load())
      break;
    if (left <= 0)
      return false;
    slice = std::min(kSliceMs, static_cast<int>(left));
    if (delay >= 0)
      slice = std::min(slice, delay);
  }
  return true;
}

void PBCMultiMode::ProcessMessagesWithScheduler() {
  int next = -1;
  while (true) {
    talk_base::Message msg;
    if (Get(&msg, next < 0 ? talk_base::kForever : next))
      Dispatch(&msg);
    else if (IsQuitting())
      return;
    next = m_Scheduler->DispatchEvents();
  }
}

void PBCMultiMode::Run() {
  PBCMultiModeFactory::g_MultiModeFactory.SetCurrentPBC(this);
  if (m_pPBCService)
    PMPBCServiceManager::Instance()->SetCurrentPBCService(m_pPBCService);
  bool ok = !m_Scheduler || m_Scheduler->Start();
  if (ok && m_pVideoPumper && !m_pVideoPumper->Start()) {
    LOG(LS_ERROR) << "Start Video pumper failed!!!";
    ok = false;
  }
  if (ok) {
    LOG(LS_INFO) << "PBC process msgs start";
    while (!IsQuitting()) {
      if (m_pPBCService && m_Scheduler)
        ProcessMessagesWithScheduler();
      else
        ProcessMessages(talk_base::kForever);
    }
    LOG(LS_INFO) << "PBC process msgs end";
  }

  // Teardown. Messages left in the queue are released without action.
  talk_base::MessageList discarded;
  Clear(nullptr, talk_base::MQID_ANY, &discarded);
  for (talk_base::Message& msg : discarded) {
    if (msg.phandler == this && msg.message_id == MSG_SET_STREAM_MODE) {
      if (SetStreamModeArgs* args = static_cast<SetStreamModeArgs*>(msg.pdata))
        delete args->arg2;
    }
    delete msg.pdata;
  }
  set_socketserver(nullptr);
  if (m_Scheduler)
    m_Scheduler->Stop();
  if (m_CommandService) {
    for (const char* command : kPeerCommands)
      m_CommandService->RemoveCommandHandler(command, this, true);
    m_CommandService->RemoveExceptionObserver(this);
  }
  if (m_pVideoPumper)
    m_pVideoPumper->Stop();
  if (m_pOuterStreamHub) {
    m_pOuterStreamHub->CloseAll();
    LOG(LS_INFO) << "Outer streamHub all channel closed!!!";
  }
  PMPlaybackController::Stop();

  std::map<std::string, RERirezaFeature*> features;
  {
    talk_base::CritScope lock(&FeatureLock);
    features.swap(Features);
  }
  for (auto& entry : features) {
    entry.second->Stop();
    UnregisterFacilityOf(entry.second);
    delete entry.second;
  }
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
  PBCMultiModeFactory::g_MultiModeFactory.SetCurrentPBC(nullptr);
  PMPBCServiceManager::Instance()->SetCurrentPBCService(nullptr);
  LOG(LS_INFO) << "PBCMultiMode exited!!!";
  // The player deletes the controller on this emission; nothing of it is touched afterwards.
  SignalStatusChanged(static_cast<PMPlaybackController*>(this), PMCOMPONENT_STATE_ENDED);
}
