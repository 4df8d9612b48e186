#include "linux/TessaviewModel/TVXServer.h"

#include <functional>
#include <memory>
#include <utility>

#include "RERireza/CommandManager.h"
#include "RERireza/PBCCommandAssistant.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/PMSystem.h"
#include "RERireza/RERirezaLinuxTranslator.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "common/NotificationManager.h"
#include "common/PMSystemTick.h"
#include "linux/TessaviewModel/TVXJoiner.h"

TVXServer* TVXServer::g_TVXServer = nullptr;

namespace {

const char* const kSessionCommands[] = {"ChangeToConfCtrl", "ChangeToNormal", "TQ_CMD_Replay",
                                        "NotifyDS_ShareSessionStarted",
                                        "NotifyDS_ShareSessionStopped"};

// Deletes a player system on the thread that runs it.
class SystemDeleter : public talk_base::MessageHandler {
 public:
  explicit SystemDeleter(PMSystem* system) : system_(system) {}
  void OnMessage(talk_base::Message*) override { delete system_; }

 private:
  PMSystem* system_;
};

PMCommandManager* CommandManagerOf(PMSystem* system) {
  if (!system || !system->Translator)
    return nullptr;
  return system->Translator->GetCommandManager();
}

// Runs a call on the thread it is sent to.
class CallOn : public talk_base::MessageHandler {
 public:
  explicit CallOn(std::function<void()> call) : call_(std::move(call)) {}
  void OnMessage(talk_base::Message*) override { call_(); }

 private:
  std::function<void()> call_;
};

// Follows a disconnect through the player thread. Its first run comes after the player has
// handled the disconnect, which stops the controller and joins its thread: nothing on that thread
// calls the delegate any more, and the controller, still listed, is withdrawn from it. By then
// the controller's thread has queued its end report, on which the player releases it: the second
// run, queued behind that report, tells the waiter that the player is done with the session.
class PlayerDrain : public talk_base::MessageHandler {
 public:
  PlayerDrain(RERirezaLinuxTranslator* translator, PMPlaybackController* pbc)
      : translator_(translator), pbc_(pbc) {}
  void OnMessage(talk_base::Message*) override {
    if (first_) {
      first_ = false;
      for (PMPlaybackController* held : translator_->GetPlaybackControllers())
        listed = listed || held == pbc_;
      if (listed)
        pbc_->SetGUIDelegate(nullptr);
      translator_->GetPlayerThread()->Post(this);
      return;
    }
    done.Set();
  }
  talk_base::Event done{true, false};
  // Whether the player held the controller when it had handled the disconnect; read once |done|
  // is set. One it did not hold had ended and reported so already, or was never the player's.
  bool listed = false;

 private:
  RERirezaLinuxTranslator* translator_;
  PMPlaybackController* pbc_;
  bool first_ = true;
};

}  // namespace

TVXServer::TVXServer(const std::string& logFile, talk_base::Thread* thread)
    : m_bOwnPMSystem(false),
      m_pThread(thread),
      m_bIsAdm(false),
      m_bConfCtrlDisabled(false),
      m_bAdminExist(false),
      m_bRxControlBackChannel(false),
      m_pCurrentFeature(nullptr),
      m_pAssistant(nullptr),
      m_pJob(nullptr),
      m_pPBC(nullptr),
      m_pSessionPBC(nullptr),
      m_LogoutEvent(false, false),
      m_nSetAttrResult(-1),
      m_SetAttrEvent(false, false),
      m_pSelfJoiner(nullptr),
      m_pOperatingJoiner(nullptr),
      m_nCancelCode(0),
      m_pPendingFeature(nullptr),
      m_bFindCameraDevice(false),
      m_bFindSpeakerDevice(false),
      m_bCameraAcquired(false),
      own_thread_(false),
      own_system_(nullptr),
      own_feature_(nullptr),
      outstanding_(kNothingOutstanding),
      outstanding_since_(0),
      watch_posted_(false),
      busy_joiner_(nullptr),
      busy_joiner_retired_(false) {
  if (!m_pThread) {
    m_pThread = new talk_base::Thread();
    m_pThread->Start();
    own_thread_ = true;
  }
  if (!PMSystem::GetDefaultPMSystem()) {
    // The player system runs its operations on the application thread, so it gets the thread
    // the server made when none was given.
    own_system_ = new PMSystem(logFile, m_pThread);
    m_bOwnPMSystem = true;
  }
  g_TVXServer = this;
  PMDictionary options;
  options["VALUE"] = PMObj(1847u);
  NotificationManager::GetNotificationManager()->PostNotification("PM_Desktop_SupportOptions",
                                                                  &options);
  m_pAssistant = new PBCCommandAssistant();
}

TVXServer::~TVXServer() {
  // A session left up would go on reporting to a delegate that is gone, and its thread would go
  // on using the player's sockets after the player system went. Ended on the application thread,
  // where its reports are applied. Its changes reach nobody any more: whoever followed them may
  // be (a part of this object) going already.
  SignalConnectStatusChanged.disconnect_all();
  SignalFeatureStatusChanged.disconnect_all();
  SignalFullScreenStatusChanged.disconnect_all();
  SignalControlModeChanged.disconnect_all();
  SignalFeatureIncoming.disconnect_all();
  SignalJoinersChanged.disconnect_all();
  if (m_pPBC) {
    if (m_pThread->IsCurrent()) {
      CloseSession();
    } else {
      CallOn close([this] { CloseSession(); });
      m_pThread->Send(&close);
    }
  }
  // A receiver's command must not reach a server that is gone.
  if (m_pSessionPBC)
    RegisterSessionCommands(false);
  RegisterAdminCommands(false);
  m_pThread->Clear(this);
  delete m_pAssistant;
  delete m_pJob;
  DeleteJoiners();
  ReleaseOwnFeature();
  if (g_TVXServer == this)
    g_TVXServer = nullptr;
  // What the server made for itself goes with it: the player system on its application thread,
  // then that thread when it is the server's own.
  if (own_system_) {
    if (PMSystem::GetDefaultPMSystem() == own_system_)
      PMSystem::ReleaseDefaultPMSystem();
    SystemDeleter deleter(own_system_);
    if (m_pThread->IsCurrent())
      deleter.OnMessage(nullptr);
    else
      m_pThread->Send(&deleter);
    own_system_ = nullptr;
  }
  if (own_thread_) {
    m_pThread->Stop();
    delete m_pThread;
  }
}

TVXServer* TVXServer::GetDefaultTVXServer() {
  if (!g_TVXServer)
    new TVXServer("", nullptr);
  return g_TVXServer;
}

void TVXServer::ReleaseDefaultTVXServer() {
  if (g_TVXServer && g_TVXServer->m_bOwnPMSystem)
    PMSystem::ReleaseDefaultPMSystem();
  g_TVXServer = nullptr;
}

PMSystem* TVXServer::GetPMSystem() {
  return PMSystem::GetDefaultPMSystem();
}

// ---- Login and the session ----------------------------------------------------------------

int TVXServer::Login(BelongingsRecord& record) {
  if (m_nConnectStatus != 1)
    return 18;
  if (record.Version < 0x20000)
    return 27;
  PMSystem* system = GetPMSystem();
  RERirezaLinuxTranslator* translator = system ? system->Translator : nullptr;
  record.Valid = 1;
  record.Port = 6618;
  record.RequestFeature = 0x80;
  setConnectStatus(2);
  setCurrentControlMode(0);
  setisAdm(false);
  PMPlaybackController* pbc = nullptr;
  const int result =
      translator ? static_cast<int>(translator->Connect(&record, "PBC_ConferenceService", &pbc))
                 : 22;
  if (result != 0 || !pbc) {
    setConnectStatus(1);
    return result != 0 ? result : 22;
  }
  m_pPBC = pbc;
  // Known as the session's controller before it can report to us: an end reported right after
  // the delegate is set must not be taken for another controller's.
  m_pSessionPBC = pbc;
  pbc->SetGUIDelegate(this);
  m_CurrentLoginRecord = record;
  m_LastLoginRecord = record;
  m_bAdminExist = false;
  const auto property = [pbc](const char* key) {
    std::string name = key;
    PMObj value;
    return pbc->GetProperty(name, value) && value.GetType() == OT_BLN && static_cast<bool>(value);
  };
  m_bRxControlBackChannel = property("IsRxControlBackChannel");
  m_bConfCtrlDisabled = property("IsConferenceControlDisable");
  m_bAdminExist = property("IsAdminExist");
  setCurrentControlMode(m_bAdminExist ? 1 : 0);
  setisAdm(false);
  RegisterSessionCommands(true);
  setFeatureStatus(5);
  setConnectStatus(0);
  return 0;
}

int TVXServer::Relogin() {
  if (m_LastLoginRecord.Valid != 1)
    return 22;
  BelongingsRecord record = m_LastLoginRecord;
  return Login(record);
}

void TVXServer::Logout() {
  if (m_nConnectStatus != 0 || m_nFeatureStatus != 5)
    return;
  CloseSession();
}

void TVXServer::CloseSession() {
  PMPlaybackController* pbc = m_pPBC;
  if (!pbc)
    return;
  setConnectStatus(3);
  PMSystem* system = GetPMSystem();
  RERirezaLinuxTranslator* translator = system ? system->Translator : nullptr;
  // The controller's end report is not its last act: its thread goes on (and uses the player's
  // sockets) until the player has joined it, so the wait lasts until the player is done with it
  // too.
  std::unique_ptr<PlayerDrain> drain;
  if (translator && translator->GetPlayerThread()) {
    translator->Disconnect(pbc);
    drain.reset(new PlayerDrain(translator, pbc));
    translator->GetPlayerThread()->Post(drain.get());
  }
  // The controller may have reported its end just before the logout began: that report waits
  // in our queue as the session's end and never sets the event. So the wait keeps this thread's
  // messages running and takes either as the end. A controller the player no longer held has
  // nothing left to report.
  bool ended = false;
  bool drained = !drain;
  const auto finished = [&] { return drained && (ended || (drain && !drain->listed)); };
  while (!finished()) {
    if (m_pThread->IsCurrent()) {
      ended = ended || m_LogoutEvent.Wait(0) || m_nConnectStatus != 3;
      drained = drained || drain->done.Wait(0);
      if (!finished())
        m_pThread->ProcessMessages(kWatchIntervalMs);
    } else if (!drained) {
      drain->done.Wait(-1);
      drained = true;
    } else {
      m_LogoutEvent.Wait(-1);
      ended = true;
    }
  }
  EndSession();
  m_LastLoginRecord = m_CurrentLoginRecord;
  m_CurrentLoginRecord.Valid = 0;
}

void TVXServer::RegisterSessionCommands(bool add) {
  PMCommandManager* manager = CommandManagerOf(GetPMSystem());
  if (!manager)
    return;
  for (const char* name : kSessionCommands) {
    if (add)
      manager->AddCommandHandler(name, this);
    else
      manager->RemoveCommandHandler(name, this);
  }
}

void TVXServer::EndSession() {
  m_pAssistant->CancelWait();
  setConnectStatus(1);
  RegisterSessionCommands(false);
  if (m_pPBC) {
    m_pPBC = nullptr;
    m_pSessionPBC = nullptr;
  }
  DeleteJoiners();
}

bool TVXServer::CanFeatureStart(std::string) {
  return true;
}

void TVXServer::OnPBCStatusChanged(void* controller, int status, PMDictionary&) {
  // Written on the application thread before the controller could report.
  if (!m_pSessionPBC || controller != m_pSessionPBC || status != 1004)
    return;
  if (m_nConnectStatus.Get() == 3) {
    m_LogoutEvent.Set();
    return;
  }
  SendToApplication(MSG_SESSION_END, nullptr);
}

void TVXServer::SendToApplication(uint32_t id, PMQueuedCallData* data) {
  // Posted, not Sent: the report keeps its place behind work already queued for the application
  // thread (a logout posted before a session's end report); the caller is still released when
  // the thread quits or drops the message.
  PMPostAndWait(m_pThread, this, id, data ? data : new PMQueuedCallData());
}

// ---- Messages and commands ----------------------------------------------------------------

void TVXServer::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_FEATURE_RUNNING:
    case MSG_FEATURE_STOPPED:
    case MSG_FEATURE_SUSPENDED: {
      auto* data = static_cast<FeatureReport*>(msg->pdata);
      ApplyFeatureReport(msg->message_id, data->feature);
      delete data;  // releases the reporting thread
      break;
    }
    case MSG_SESSION_END:
    case MSG_FULLSCREEN_ON:
    case MSG_FULLSCREEN_OFF: {
      if (msg->message_id == MSG_SESSION_END)
        EndSession();
      else
        setFullScreenStatus(msg->message_id == MSG_FULLSCREEN_ON ? 1 : 0);
      delete msg->pdata;  // releases the reporting thread
      break;
    }
    case MSG_CONTROL_MODE: {
      auto* data = static_cast<MessageArg2<int, bool>*>(msg->pdata);
      setCurrentControlMode(data->arg1);
      setisAdm(data->arg2);
      delete data;
      break;
    }
    case MSG_ADD_JOINER:
    case MSG_REMOVE_JOINER:
    case MSG_ADM_PLAY:
    case MSG_ADM_STOP:
    case MSG_ADM_FULLSCREEN: {
      auto* data = static_cast<MessageArg1<PMDictionary*>*>(msg->pdata);
      std::unique_ptr<PMDictionary> args(data->arg1);
      delete data;
      if (args)
        ApplyAdminNotification(msg->message_id, *args);
      break;
    }
    case MSG_OPERATION_WATCH:
      watch_posted_ = false;
      CheckOverdueOperation();
      break;
    default:
      delete msg->pdata;
      break;
  }
}

void TVXServer::OnCommand(const std::string& name, PMDictionary* args, PMDictionary*) {
  static const char* const kAdmin[] = {"AddJoiner", "RemoveJoiner", "UpdateAdmUIPlay",
                                       "UpdateAdmUIStop", "UpdateAdmUIFullScreen"};
  for (uint32_t i = 0; i < 5; ++i) {
    if (name == kAdmin[i]) {
      m_pThread->Post(
          this, MSG_ADD_JOINER + i,
          new MessageArg1<PMDictionary*>(args ? new PMDictionary(*args) : new PMDictionary()));
      return;
    }
  }
  if (name == "ChangeToConfCtrl")
    m_pThread->Post(this, MSG_CONTROL_MODE, new MessageArg2<int, bool>(1, false));
  else if (name == "ChangeToNormal")
    m_pThread->Post(this, MSG_CONTROL_MODE, new MessageArg2<int, bool>(0, false));
}

void TVXServer::OnFullScreenStatusChanged(int value) {
  if (value != 0 && value != 1)
    return;
  SendToApplication(value == 1 ? MSG_FULLSCREEN_ON : MSG_FULLSCREEN_OFF, nullptr);
}

// ---- TVXServerCommandHandler --------------------------------------------------------------

TVXServerCommandHandler::TVXServerCommandHandler(TVXServer* server,
                                                 ReturnFunction function,
                                                 bool autoDelete,
                                                 PMCommandHandler* target)
    : m_pServer(server), m_pfnReturn(function), m_bAutoDelete(autoDelete), m_pTarget(target) {}

void TVXServerCommandHandler::OnCommand(const std::string& name,
                                        PMDictionary* args,
                                        PMDictionary* result) {
  if (m_pServer && m_pfnReturn)
    (m_pServer->*m_pfnReturn)(this, name, args, result, m_pTarget);
  if (m_bAutoDelete)
    delete this;
}

void TVXServerCommandHandler::OnCommandError(const std::string&, int32_t) {}
