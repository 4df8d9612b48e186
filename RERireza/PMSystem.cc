#include "RERireza/PMSystem.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "RERireza/BelongingsManager.h"
#include "RERireza/BelongingsScanObserver.h"
#include "RERireza/PMLiveDomain.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaLinuxTranslator.h"
#include "base/event.h"
#include "base/logging.h"
#include "base/socketserver.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "common/PMOperationManager.h"

namespace {

const char kLanDomainName[] = "LiveDomain_Lan";
const char kDomainStatusNotification[] = "PM_Notification_Domain_Status_Changed";
const TDeviceType kTransmitterDeviceType = 6;
const int kAdvProtocol = 1;

typedef MessageArg2<int, PMLiveDomain*> DomainStateArgs;

void PostValue(const char* key, const PMObj& value) {
  PMDictionary payload;
  payload["VALUE"] = value;
  NotificationManager::GetNotificationManager()->PostNotification(key, &payload);
}

}  // namespace

// An operation on its way to the main thread. Whichever way the request ends (run, or dropped
// with the queue or the facade), the operation is deleted and a synchronous caller released.
class PMSystem::OperationRequest : public MessageArg3<PMOperation*, bool, talk_base::Event*> {
 public:
  OperationRequest(PMOperation* operation, bool synchronous, talk_base::Event* done)
      : MessageArg3(operation, synchronous, done) {}
  ~OperationRequest() override {
    delete arg1;
    if (arg3)
      arg3->Set();
  }
};

std::string PMSystem::LanDomainUserName;
std::string PMSystem::LanDomainUserPassword;
std::atomic<PMSystem*> PMSystem::g_PMSystem(nullptr);

PMSystem::PMSystem(const std::string& logFile, talk_base::Thread* mainThread)
    : Translator(nullptr),
      current_domain_(nullptr),
      belongings_(nullptr),
      command_manager_(nullptr),
      main_thread_(mainThread),
      closing_(false) {
  // A player setting: the player opens the file when it initialises.
  if (!logFile.empty())
    PostValue("PM_Player_Config_LogFile", PMObj(logFile.c_str()));

  Translator = new RERirezaLinuxTranslator();
  Translator->SetDeviceType(kTransmitterDeviceType);
  Translator->Init();
  belongings_ = Translator->GetBelongingsManager();
  command_manager_ = Translator->GetCommandManager();

  NotificationManager::GetNotificationManager()->AddNotification(kDomainStatusNotification, this);
  Translator->LoginDomain(kLanDomainName, LanDomainUserName, LanDomainUserPassword,
                          kDomainStatusNotification);
  if (belongings_)
    belongings_->SignalStatusReport.connect(this, &PMSystem::OnScanReport);
  PMOperationManager::GetOperationManager()->RegisterExecutor(kPMGUIThreadExecutorName, this);
  // Read by the LAN discovery when a scan starts, which the application asks for later.
  PostValue("PM_LanDomain_Config_AdvProtocol", PMObj(kAdvProtocol));
  g_PMSystem = this;
}

PMSystem::~PMSystem() {
  {
    talk_base::CritScope cs(&exec_lock_);
    closing_ = true;
  }
  // Dropping the queued requests releases their synchronous callers, whose calls the manager
  // then no longer waits for in vain.
  main_thread_->Clear(this, MSG_EXEC_OPERATION);
  PMOperationManager::GetOperationManager()->UnregisterExecutor(kPMGUIThreadExecutorName, this);

  // The player goes first: its thread posts the domain states and its domains report scans.
  disconnect_all();
  delete Translator;
  Translator = nullptr;
  NotificationManager::GetNotificationManager()->RemoveNotification(kDomainStatusNotification,
                                                                    this);
  main_thread_->Clear(this);
  PMSystem* self = this;
  g_PMSystem.compare_exchange_strong(self, nullptr);
}

PMSystem* PMSystem::GetDefaultPMSystem() {
  return g_PMSystem;
}

void PMSystem::ReleaseDefaultPMSystem() {
  g_PMSystem = nullptr;
}

void PMSystem::SetHostName(const std::string& name) {
  Translator->SetHostName(name);
}

bool PMSystem::StartScanBelongings() {
  belongings_->StartScanBelongings();
  return true;
}

void PMSystem::StopScanBelongings() {
  belongings_->StopScanBelongings();
}

bool PMSystem::StartProbeLanDomain() {
  PMLiveDomain* domain = current_domain_;
  if (!domain)
    return false;
  return belongings_->StartProbeDomain(domain);
}

void PMSystem::StopProbeLanDomain() {
  if (PMLiveDomain* domain = current_domain_)
    belongings_->StopProbeDomain(domain);
}

bool PMSystem::ProbeBelonging(BelongingsRecord record) {
  if (!current_domain_)
    return false;
  return belongings_->ProbeBelonging(record);
}

bool PMSystem::AddBelongingsObserver(BelongingsScanObserver* observer) {
  talk_base::CritScope cs(&observers_lock_);
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
  return true;
}

bool PMSystem::RemoveBelongingsObserver(BelongingsScanObserver* observer) {
  {
    talk_base::CritScope cs(&observers_lock_);
    auto it = std::find(observers_.begin(), observers_.end(), observer);
    if (it == observers_.end())
      return false;
    observers_.erase(it);
  }
  // No call of it starts from now on; the ones already under way are recorded.
  observer_calls_.WaitForOthers(observer);
  return true;
}

void PMSystem::OnScanReport(PMLiveDomain*, int event, BelongingsRecord& record) {
  // No lock is held while an observer runs: one that waits for the main thread must not keep
  // the main thread from adding or removing an observer meanwhile.
  DispatchBelongingsScanReport(
      [this](const std::function<void(BelongingsScanObserver*)>& call) {
        observer_calls_.CallEachRegistered(&observers_lock_, observers_, call);
      },
      event, record);
}

void PMSystem::OnNotified(const std::string& name, PMDictionary* payload) {
  if (name != kDomainStatusNotification || !payload)
    return;
  auto state = payload->find("STATE");
  auto handle = payload->find("DOMAINHANDLE");
  // The conversions would throw on the poster's thread.
  if (state == payload->end() || !PMObjIsNumeric(state->second) || handle == payload->end() ||
      handle->second.GetType() != OT_PTR) {
    LOG(LS_WARNING) << "Domain status notification without a state or a domain ignored";
    return;
  }
  PMLiveDomain* domain = static_cast<PMLiveDomain*>(handle->second.GetPtr());
  main_thread_->Post(this, MSG_DOMAIN_STATE,
                     new DomainStateArgs(static_cast<int>(state->second), domain));
}

void PMSystem::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_DOMAIN_STATE: {
      std::unique_ptr<DomainStateArgs> args(static_cast<DomainStateArgs*>(msg->pdata));
      if (args->arg1 == PMLIVEDOMAIN_STATE_LOGGED_IN) {
        current_domain_ = args->arg2;
        SignalLiveDomainUp(args->arg2);
      }
      break;
    }
    case MSG_EXEC_OPERATION: {
      std::unique_ptr<OperationRequest> request(static_cast<OperationRequest*>(msg->pdata));
      request->arg1->ExecOperation();
      break;  // the request deletes the operation and releases a synchronous caller
    }
    default:
      delete msg->pdata;
      break;
  }
}

bool PMSystem::IsExecutorThread() {
  return main_thread_ && main_thread_->IsCurrent();
}

void PMSystem::ExecOperation(PMOperation* operation, bool synchronous) {
  // The main thread would wait for itself.
  if (synchronous && main_thread_->IsCurrent()) {
    operation->ExecOperation();
    delete operation;
    return;
  }
  talk_base::Event done(false, false);
  {
    talk_base::CritScope cs(&exec_lock_);
    if (closing_) {
      LOG(LS_WARNING) << "Operation " << operation->GetOperationName()
                      << " dropped: the system is shutting down";
      delete operation;
      return;
    }
    main_thread_->Post(this, MSG_EXEC_OPERATION,
                       new OperationRequest(operation, synchronous, synchronous ? &done : nullptr));
  }
  if (synchronous)
    done.Wait(talk_base::kForever);
}
