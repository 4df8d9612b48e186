/*
 * Runs a session's conference control on its own thread. Init sets presentation mode and creates
 * the scheduler and the PBC service on that thread. SetupStreamHub wraps the outer hub, and
 * SetServiceProvider registers the profile's peer commands, which OnCommand dispatches through the
 * profile's table. CallPeer sends a command and pumps the thread's messages until the return slot
 * fills or a bound passes. Feature status reports from other threads are posted and handled on the
 * thread against the features still held. A run goes StartServing, Serve, StopServing,
 * ReleaseSession, EndRun, and EndThread precedes destruction.
 */
#include "RERireza/ConferenceControl/PBCSessionController.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "RERireza/ConferenceControl/CSTransactionAlarm.h"
#include "RERireza/ConferenceControl/PBCConferenceServiceFactory.h"
#include "RERireza/ConferenceControl/PBCPeerReturnSlot.h"
#include "RERireza/ConferenceControl/PBCReturnCodes.h"
#include "RERireza/ConferenceControl/VRStreamHub.h"
#include "RERireza/DataService.h"
#include "RERireza/LanDomain/PMLanStreamHub.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMPBCGUIDelegate.h"
#include "RERireza/PMPBCService.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "RERireza/RERirezaFeature.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/MessageArg.h"
#include "common/PMPeerArguments.h"
#include "common/PMScheduler.h"
#include "common/PMSocketManager.h"
#include "common/PMSystemTick.h"

namespace {

// Longest single wait for a message, so the flag, the deadline and the scheduler are rechecked at
// least this often.
const int kSliceMs = 100;
// Configuration key of CallPeer's bound; 20000 ms is used when it is missing, not an integer, or
// not positive.
const char kPeerReturnTimeoutKey[] = "PM_PBC_PeerReturn_TimeOut";
const int kPeerReturnTimeoutDefaultMs = 20000;

}  // namespace

// Always reports success.
bool PBCConferenceControllerFace::Stop() {
  StopService();
  return true;
}

// ---- Life.

PBCSessionController::PBCSessionController(const PBCSessionProfile& profile)
    : m_pStreamHub(nullptr),
      m_pOuterStreamHub(nullptr),
      m_pVideoPumper(nullptr),
      m_CommandService(nullptr),
      m_DataService(nullptr),
      m_StreamMode(0),
      m_isModeChanging(false),
      m_pOperationLife(std::make_shared<PMOperationLife>()),
      m_isPeerReturned(false),
      m_PeerErrorCode(0),
      m_Scheduler(nullptr),
      m_pPBCService(nullptr),
      profile_(profile) {}

// Runs only after the thread has stopped, so Run no longer touches the members deleted here.
PBCSessionController::~PBCSessionController() {
  // The derived destructor has ended the thread (EndThread); this only makes sure of it.
  talk_base::Thread::Stop();
  // Clears the manager's current service only when it is this controller's, so another session's
  // stays.
  if (m_pPBCService && PMPBCServiceManager::Instance()->GetCurrentPBCService() == m_pPBCService)
    PMPBCServiceManager::Instance()->SetCurrentPBCService(nullptr);
  delete m_Scheduler;
  delete m_pPBCService;
  delete m_pStreamHub;
  delete m_pVideoPumper;
}

void PBCSessionController::EndThread() {
  // Before anything goes: waits for a restart running on the main thread now.
  m_pOperationLife->End();
  // A controller that never ran may still carry a session's socket manager, which its hub may
  // have taken along already: the stop below must not wake it. A run gives it back itself.
  if (!started())
    set_socketserver(nullptr);
  // The thread runs Run, which uses the members.
  talk_base::Thread::Stop();
  set_socketserver(nullptr);
  MarkCurrent(false);
}

bool PBCSessionController::Init(talk_base::Thread* thread,
                                RERirezaFeature* feature,
                                unsigned int featureId,
                                RERirezaBulletinBoard* board,
                                bool isHoster) {
  // If the base init fails, nothing of this controller is changed.
  if (!PMPlaybackController::Init(thread, feature, featureId, board, isHoster))
    return false;
  // SetupStreamHub reads this mode to choose the proxy hub.
  m_StreamMode = MODE_PRESENTATION;
  PostPresentationModeConfig();
  // The controller is its own exec thread: the scheduler and the PBC service run on it.
  ExecThread = this;
  MarkCurrent(true);
  // Deleted before being replaced, so a repeated Init does not keep two schedulers or services.
  delete m_Scheduler;
  m_Scheduler = new PMScheduler();
  m_Scheduler->Init(ExecThread);
  delete m_pPBCService;
  m_pPBCService = new PMPBCService(ExecThread, m_Scheduler);
  PMPBCServiceManager::Instance()->SetCurrentPBCService(m_pPBCService);
  return true;
}

bool PBCSessionController::Start() {
  if (!PMPlaybackController::Start())
    return false;
  // The thread starts only after the base has started.
  return talk_base::Thread::Start();
}

void PBCSessionController::StopService() {
  // From the controller's thread this only quits; the end procedure follows when the handler
  // returns.
  talk_base::Thread::Stop();
}

// Withdraws an entry only for a non-concurrent feature whose registered facility is this very
// object.
void PBCSessionController::UnregisterFacilityOf(RERirezaFeature* feature) {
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

void PBCSessionController::ReleaseFeature(RERirezaFeature* feature) {
  if (!feature)
    return;
  // Order: stop, withdraw the facility, disconnect the status slot so no later report arrives from
  // it, then delete. A null feature is ignored.
  feature->Stop();
  UnregisterFacilityOf(feature);
  feature->SignalStatusChanged.disconnect(static_cast<PMPlaybackController*>(this));
  delete feature;
}

// ---- Hubs and services.

VRVideoPumper* PBCSessionController::CreateVideoPumper() {
  return new VRVideoPumper();
}

// Replaces any earlier inner hub and pumper. Presentation mode gets a proxy; any other mode gets a
// VR hub with a new pumper. The outer hub is stored but never deleted here, and the returned inner
// hub stays owned by the controller.
PMStreamHub* PBCSessionController::SetupStreamHub(PMStreamHub* hub) {
  delete m_pStreamHub;
  m_pStreamHub = nullptr;
  delete m_pVideoPumper;
  m_pVideoPumper = nullptr;
  if (m_StreamMode.load() == MODE_PRESENTATION) {
    m_pStreamHub = new ProxyStreamHub(hub, this);
  } else {
    m_pVideoPumper = CreateVideoPumper();
    m_pStreamHub = new VRStreamHub(m_pVideoPumper, hub, this);
  }
  m_pOuterStreamHub = hub;
  // Only a LAN hub lends its session socket manager to the thread's socket server.
  if (PMLanStreamHub* lan = dynamic_cast<PMLanStreamHub*>(hub)) {
    if (ExecThread)
      ExecThread->set_socketserver(lan->GetSessionSocketManager());
  }
  return m_pStreamHub;
}

PMStreamHub* PBCSessionController::GetStreamHub() {
  return m_pStreamHub;
}

PMStreamHub* PBCSessionController::GetOuterStreamHub() {
  return m_pOuterStreamHub;
}

bool PBCSessionController::SetServiceProvider(std::string name, void* provider) {
  if (name == kRERirezaCommandServiceName) {
    // A null provider is simply stored: nothing is registered, and the command functions then
    // fail.
    m_CommandService = static_cast<CommandService*>(provider);
    if (m_CommandService) {
      // Each command of the profile's table gets this controller as handler; RemovePeerCommands
      // undoes exactly this.
      for (size_t i = 0; i < profile_.peer_command_count; ++i)
        m_CommandService->AddCommandHandler(profile_.peer_commands[i].name, this, true);
      m_CommandService->AddExceptionObserver(this);
    }
  } else if (name == kRERirezaDataServiceName) {
    m_DataService = static_cast<DataService*>(provider);
    if (m_DataService && profile_.data_service_on_own_thread)
      m_DataService->SetExecThread(this);
  }
  // Always true; names other than the two services are ignored.
  return true;
}

bool PBCSessionController::GetServiceProvider(std::string name, void** provider) {
  if (!provider)
    return false;
  *provider = nullptr;
  if (name == kRERirezaCommandServiceName && m_CommandService)
    *provider = m_CommandService;
  else if (name == kRERirezaDataServiceName && m_DataService)
    *provider = m_DataService;
  return *provider != nullptr;
}

bool PBCSessionController::IssueCommand2Peer(const std::string& name,
                                             PMDictionary& args,
                                             PMCommandHandler* handler,
                                             unsigned int exchangeId) {
  if (!m_CommandService)
    return false;
  return m_CommandService->IssueCommand(name, args, handler, exchangeId, nullptr);
}

PMJob* PBCSessionController::IssueJob2Peer(const std::string& name,
                                           PMDictionary& args,
                                           PMJobEventHandler* handler) {
  if (!m_CommandService)
    return nullptr;
  return m_CommandService->IssueJob(name, args, handler);
}

bool PBCSessionController::AddCommandHandler(const std::string& name, PMCommandHandler* handler) {
  if (!m_CommandService)
    return false;
  return m_CommandService->AddCommandHandler(name, handler, true);
}

void PBCSessionController::RemoveCommandHandler(const std::string& name,
                                                PMCommandHandler* handler) {
  if (m_CommandService)
    m_CommandService->RemoveCommandHandler(name, handler, true);
}

// ---- The peer's commands and the returns of ours.

const PBCPeerCommand* PBCSessionController::FindPeerCommand(const std::string& name) const {
  for (size_t i = 0; i < profile_.peer_command_count; ++i) {
    if (name == profile_.peer_commands[i].name)
      return &profile_.peer_commands[i];
  }
  return nullptr;
}

void PBCSessionController::OnCommand(const std::string& name,
                                     PMDictionary* args,
                                     PMDictionary* result) {
  const PBCPeerCommand* command = FindPeerCommand(name);
  // An unknown name, a command without a procedure, or a null result gets no answer.
  if (!command || !command->procedure || !result)
    return;
  // A null argument set becomes an empty dictionary, so a procedure can always dereference its
  // arguments.
  PMDictionary none;
  (this->*command->procedure)(args ? args : &none, result);
}

// The error code is not used.
void PBCSessionController::OnCommandError(const std::string& name, int32_t) {
  // Only a channel failure (no command name) ends the session.
  if (!name.empty())
    return;
  LOG(LS_ERROR) << "Command service error, PBC quit!!!";
  Quit();
}

// Example: 5000 configured gives 5000; -1, a string or no entry gives 20000; 3000000000 as a
// 64-bit value is clamped to INT_MAX.
int PBCSessionController::PeerReturnTimeout() {
  PMObj configured = PBCConferenceServiceConfiguration::g_Config.GetConfig(kPeerReturnTimeoutKey);
  const int type = configured.GetType();
  if (type != OT_S32 && type != OT_U32 && type != OT_S64 && type != OT_U64)
    return kPeerReturnTimeoutDefaultMs;
  const long long ms = static_cast<long long>(configured);
  if (ms <= 0)
    return kPeerReturnTimeoutDefaultMs;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void PBCSessionController::OnCommandReturn(const std::string& name,
                                           PMDictionary* values,
                                           PMDictionary*,
                                           PBCPeerReturnSlot* slot) {
  const PBCPeerCommand* command = FindPeerCommand(name);
  // Only the returns of table commands marked as awaited are stored.
  if (!command || !command->return_awaited)
    return;
  PMDictionary copy;
  if (values)
    copy = *values;
  // A peer decides what it sends: any other kind than a whole number (or none) counts as a
  // failure instead of a conversion that throws.
  int code = kPBCFailed;
  bool present = false;
  // A missing ErrorCode and a non-integer one both become -1.
  if (!peerargs::Int(copy, kPMErrorCodeKey, &present, &code) || !present) {
    code = kPBCFailed;
    LOG(LS_WARNING) << "PBC return of " << name << " without a numeric ErrorCode, taken as "
                    << kPBCFailed;
  }
  {
    // Also kept as the controller's latest return, beside the slot's copy.
    talk_base::CritScope lock(&m_PeerReturnLock);
    m_PeerErrorCode = code;
    m_PeerReturn = copy;
    m_isPeerReturned = true;
  }
  // The slot is filled before the wake-up is posted, so the pump's recheck after waking sees its
  // flag.
  if (slot)
    slot->SetReturn(code, copy);
  // Wakes the pump that waits on the slot's flag.
  talk_base::Thread::Post(this, MSG_WAKE_UP);
}

// Arms the slot, sends the command with the slot as handler, then pumps until the return or the
// bound. Outcomes: no service, no slot, or a send that failed without a return give NOT_SENT and
// -6. A sent but unanswered command gives NO_RETURN and -6. A return gives RETURNED with the
// peer's code, and values receives its dictionary when not null.
int PBCSessionController::CallPeer(PBCPeerReturnSlot* slot,
                                   const std::string& name,
                                   PMDictionary& args,
                                   PMDictionary* values,
                                   PeerCallOutcome* outcome) {
  PeerCallOutcome ending = PEER_CALL_NOT_SENT;
  int code = kPBCNoPeerReturn;
  if (m_CommandService && slot) {
    slot->Arm();
    void* handle = nullptr;
    const bool sent = m_CommandService->IssueCommand(name, args, slot, 0, &handle);
    if (sent) {
      const int bound = PeerReturnTimeout();
      // Returns false when the session quits or the bound passes.
      if (!ProcessMessagesUntil(slot->ReturnedFlag(), bound)) {
        if (IsQuitting())
          LOG(LS_WARNING) << "PBC command " << name << ": the session ends before its return";
        else
          LOG(LS_WARNING) << "PBC command " << name << ": no return within " << bound << " ms";
      }
    } else {
      LOG(LS_ERROR) << "PBC command " << name << " could not be sent";
    }
    // A command that was issued and not answered is withdrawn before its slot goes: once the
    // abort has returned, no return handler of it runs or will run. A failed write may have
    // left it registered too.
    if (!slot->IsReturned() && handle)
      m_CommandService->AbortCommand(handle);
    // Checked again after the abort: a return that came just before it still counts.
    if (slot->IsReturned()) {
      ending = PEER_CALL_RETURNED;
      code = slot->GetErrorCode();
      if (values)
        *values = slot->GetValues();
    } else if (sent) {
      ending = PEER_CALL_NO_RETURN;
    }
  }
  if (outcome)
    *outcome = ending;
  return code;
}

// ---- Feature status.

void PBCSessionController::OnFeatureStatusChanged(void* feature, int status) {
  // The session feature's end quits the thread, whichever thread reports it.
  if (feature && feature == static_cast<void*>(Feature) && status == PMCOMPONENT_STATE_ENDED)
    Quit();
  // A stop reported on the controller's own thread goes to the GUI at once and is not posted.
  if (status == PMCOMPONENT_STATE_STOPPED && ExecThread && ExecThread->IsCurrent()) {
    if (GUIDelegate && feature) {
      RERirezaFeature* reporter = static_cast<RERirezaFeature*>(feature);
      PMDictionary info;
      GUIDelegate->OnFeatureStatusChanged(reporter->GetName(), feature, status, info);
    }
    return;
  }
  // Any other report is posted; DispatchSessionMessage takes ownership of the arguments. Without
  // an exec thread, the report is dropped.
  if (ExecThread) {
    ExecThread->Post(this, profile_.feature_status_message, new FeatureStatusArgs(feature, status));
  }
}

// Receives a held feature's name on its end; nothing is done with it here.
void PBCSessionController::OnHeldFeatureEnded(const std::string&) {}

void PBCSessionController::execOnFeatureStatusChanged(void* feature, int status) {
  // The report carries a bare pointer and may have waited in the queue while the feature was
  // stopped and deleted on this thread: only a feature the controller still holds is touched.
  // Features are deleted only on this thread, so one found here stays valid for this call.
  RERirezaFeature* live = nullptr;
  // Filled only for a held feature; it stays empty for the session feature.
  std::string name;
  if (feature && feature == static_cast<void*>(Feature)) {
    live = Feature;
  } else if (Features.NameOf(feature, &name)) {
    live = static_cast<RERirezaFeature*>(feature);
  }
  if (!live) {
    LOG(LS_WARNING) << "PBC::execOnFeatureStatusChanged - status " << status
                    << " of a feature no longer held dropped";
    return;
  }
  // Running passes the feature's DisplayID when it has one, and suspended passes an empty info. An
  // end reaches only held features, and every other status, including a posted stop, is ignored.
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
      // The session feature's end has quit the thread already.
      if (live != Feature)
        OnHeldFeatureEnded(name);
      break;
    default:
      break;
  }
}

// ---- The thread.

bool PBCSessionController::WaitForMessage(talk_base::Message* msg, int cms) {
  return Get(msg, cms);
}

// True once the flag is set, or at once if it already is. False when the thread quits or the
// deadline passes; a timeout of -1 has no deadline. Each wait lasts the smallest of 100 ms, the
// time left and the scheduler's next delay. Example: with a 250 ms timeout and a delay of 30, the
// first slice is 30. At 180 ms in, with the scheduler idle (-1), the slice is min(100, 70) = 70.
bool PBCSessionController::ProcessMessagesUntil(bool& flag, int timeout) {
  const uint32_t deadline = PMGetTicks() + static_cast<uint32_t>(timeout);
  int slice = timeout == -1 ? kSliceMs : std::min(timeout, kSliceMs);
  int delay = m_Scheduler ? m_Scheduler->DispatchEvents() : -1;
  if (delay > 0)
    slice = std::min(delay, slice);
  if (profile_.logs_waits)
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
    if (profile_.logs_waits)
      LOG(LS_INFO) << "recheck semphore, time-out:" << slice;
  }
  return true;
}

// Runs until the thread quits and then always returns true. It blocks without limit when the
// scheduler has nothing due, and otherwise until the next event. Serve calls it only when a PBC
// service exists, which Init creates together with the scheduler this dereferences.
bool PBCSessionController::ProcessMessagesWithScheduler() {
  int next = m_Scheduler->DispatchEvents();
  if (profile_.logs_waits)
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

// Handles two ids and returns false for any other, so the caller dispatches those elsewhere.
bool PBCSessionController::DispatchSessionMessage(talk_base::Message* msg) {
  if (msg->message_id == profile_.feature_status_message) {
    // Owned from here: the payload is deleted after handling, even when it is null or its feature
    // is gone.
    std::unique_ptr<talk_base::MessageData> payload(msg->pdata);
    msg->pdata = nullptr;
    if (FeatureStatusArgs* args = static_cast<FeatureStatusArgs*>(payload.get()))
      execOnFeatureStatusChanged(args->arg1, args->arg2);
    return true;
  }
  if (msg->message_id == MSG_WAKE_UP) {
    // Only wakes a waiting ProcessMessagesUntil.
    delete msg->pdata;
    msg->pdata = nullptr;
    return true;
  }
  return false;
}

bool PBCSessionController::StartServing() {
  MarkCurrent(true);
  if (m_pPBCService)
    PMPBCServiceManager::Instance()->SetCurrentPBCService(m_pPBCService);
  // Fails without a scheduler, that is, before Init.
  if (!m_Scheduler || !m_Scheduler->Start())
    return false;
  // A pumper exists only outside presentation mode.
  if (m_pVideoPumper && !m_pVideoPumper->Start()) {
    LOG(LS_ERROR) << "Start Video pumper failed!!!";
    return false;
  }
  return true;
}

void PBCSessionController::Serve() {
  while (!IsQuitting()) {
    if (m_pPBCService)
      ProcessMessagesWithScheduler();
    else
      ProcessMessages(talk_base::kForever);
  }
}

void PBCSessionController::DiscardMessage(talk_base::Message* msg) {
  delete msg->pdata;
  msg->pdata = nullptr;
}

// Takes every queued message of every handler and frees its payload without dispatching it.
void PBCSessionController::DiscardQueued() {
  talk_base::MessageList discarded;
  Clear(nullptr, talk_base::MQID_ANY, &discarded);
  for (talk_base::Message& msg : discarded)
    DiscardMessage(&msg);
}

// The socket server is detached before the scheduler stops.
void PBCSessionController::StopServing() {
  if (ExecThread)
    ExecThread->set_socketserver(nullptr);
  if (m_Scheduler)
    m_Scheduler->Stop();
}

void PBCSessionController::RemovePeerCommands() {
  if (!m_CommandService)
    return;
  for (size_t i = 0; i < profile_.peer_command_count; ++i)
    m_CommandService->RemoveCommandHandler(profile_.peer_commands[i].name, this, true);
  m_CommandService->RemoveExceptionObserver(this);
}

// Order: stop the pumper, close every outer channel, stop the base, release the held features,
// then the session feature.
void PBCSessionController::ReleaseSession() {
  if (m_pVideoPumper)
    m_pVideoPumper->Stop();
  if (m_pOuterStreamHub) {
    m_pOuterStreamHub->CloseAll();
    LOG(LS_INFO) << "Outer streamHub all channel closed!!!";
  }
  PMPlaybackController::Stop();

  // The held set is emptied first, so a report that arrives afterwards finds no feature and is
  // dropped.
  for (auto& entry : Features.TakeAll())
    ReleaseFeature(entry.second);
  if (Feature) {
    // The session feature is not stopped here, only unregistered, disconnected and deleted.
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
}

void PBCSessionController::EndRun(const char* farewell) {
  // The current marks are cleared before the emission, since the controller may not exist after
  // it.
  MarkCurrent(false);
  PMPBCServiceManager::Instance()->SetCurrentPBCService(nullptr);
  LOG(LS_INFO) << farewell;
  // The player deletes the controller on this emission; nothing of it is touched afterwards.
  SignalStatusChanged(static_cast<PMPlaybackController*>(this), PMCOMPONENT_STATE_ENDED);
}
