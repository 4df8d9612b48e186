/*
 * Keeps one process-wide manager in an atomic pointer, which is set on construction and cleared on
 * destruction. Each stream hub gets its own command service in services_. The issuing calls use
 * only the front service, and the Can* queries answer only when exactly one service exists. Global
 * handlers live in a multimap under handlerLock_, and their calls are tracked so that removing a
 * handler can wait for them. Each authorized command runs on its own executor, which stays listed
 * until it signals that it has finished. Init must run before CreateCommandReturn can produce
 * anything.
 */
#include "RERireza/CommandManager.h"

#include <cstdlib>

#include "base/logging.h"
#include "common/PMPeerArguments.h"

namespace {

const char kAuthorizedSignature[] =
    "bool PMCommandManager::IssueAuthorizedCommand(BelongingsRecord&, const string&, "
    "PMDictionary&, PMCommandHandler*)";
const char kCreateReturnSignature[] =
    "static int PMCommandManager::CreateCommandReturn(uint8_t*, int, PMDictionary&, uint8_t**)";

}  // namespace

// Starts null, so GetCommandManager and CreateCommandReturn find no manager until one is
// constructed.
std::atomic<PMCommandManager*> PMCommandManager::g_pCommandManager(NULL);

PMCommandManager::PMCommandManager() : translator_(NULL), broker_(NULL) {
  g_pCommandManager = this;
}

PMCommandManager::~PMCommandManager() {
  disconnect_all();
  PMCommandManager* self = this;
  // The global is cleared only while it still points here, so destroying an older manager after a
  // newer one was constructed leaves the newer one registered.
  g_pCommandManager.compare_exchange_strong(self, NULL);
  delete translator_;
}

bool PMCommandManager::Init() {
  // A repeated Init keeps the existing translator.
  if (!translator_)
    translator_ = new XMLCommandMsgTranslator();
  return true;
}

void PMCommandManager::SetBroker(PMBroker* broker) {
  broker_ = broker;
}

bool PMCommandManager::AddStreamHub(PMStreamHub* hub) {
  return AddStreamHub(hub, NULL);
}

bool PMCommandManager::AddStreamHub(PMStreamHub* hub, CommandService** out) {
  if (!hub)
    return false;
  // The service is created before it is bound; when binding fails it is deleted and *out is left
  // unchanged.
  CommandServiceImp* service = new CommandServiceImp(this);
  bool bound = service->SetStreamHub(hub);
  LOG(LS_INFO) << "Before Add CMD service, count:" << services_.size();
  if (bound) {
    services_.push_back(service);
    if (out)
      *out = service;
  } else {
    delete service;
  }
  LOG(LS_INFO) << "Add CMD service, count:" << services_.size();
  return bound;
}

void PMCommandManager::RemoveStreamHub(PMStreamHub* hub) {
  LOG(LS_INFO) << "Before Remove CMD service, count:" << services_.size();
  for (auto it = services_.begin(); it != services_.end(); ++it) {
    if ((*it)->GetStreamHub() == hub) {
      CommandServiceImp* service = *it;
      // The iterator is invalid after erase, so the loop must stop; only the first service bound
      // to |hub| is removed per call.
      services_.erase(it);
      service->SetStreamHub(NULL);
      delete service;
      break;
    }
  }
  LOG(LS_INFO) << "Remove CMD service, count:" << services_.size();
}

bool PMCommandManager::CanSendCommand() {
  // With two hubs added this is false even if both services could send.
  return services_.size() == 1 && services_.front()->CanSendCommand();
}

bool PMCommandManager::CanReceiveCommand() {
  return services_.size() == 1 && services_.front()->CanReceiveCommand();
}

CommandService* PMCommandManager::GetCommandService(PMStreamHub* hub) {
  (void)hub;
  return services_.size() == 1 ? services_.front() : NULL;
}

bool PMCommandManager::IssueCommand(const std::string& name,
                                    PMDictionary& args,
                                    PMCommandHandler* handler) {
  if (services_.empty())
    return false;
  // With several services, only the first one added issues the command.
  return services_.front()->IssueCommand(name, args, handler, 0, NULL);
}

PMJob* PMCommandManager::IssueJob(const std::string& name,
                                  PMDictionary& args,
                                  PMJobEventHandler* eventHandler) {
  if (services_.empty())
    return NULL;
  return services_.front()->IssueJob(name, args, eventHandler);
}

void PMCommandManager::DispatchError(int32_t code) {
  if (!services_.empty())
    services_.front()->NotifyException(code);
}

bool PMCommandManager::AddCommandHandler(const std::string& name, PMCommandHandler* handler) {
  talk_base::CritScope cs(&handlerLock_);
  // Duplicates are kept: adding the same handler twice under one name makes two entries, and each
  // RemoveCommandHandler call takes away one.
  globalHandlers_.insert(std::make_pair(name, handler));
  return true;
}

void PMCommandManager::RemoveCommandHandler(const std::string& name, PMCommandHandler* handler) {
  {
    talk_base::CritScope cs(&handlerLock_);
    auto range = globalHandlers_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == handler) {
        globalHandlers_.erase(it);
        break;
      }
    }
  }
  // Calls taken before the removal are recorded; none starts through this registration now.
  handlerCalls_.WaitForOthers(handler);
}

bool PMCommandManager::CallCommandHandler(const std::string& name,
                                          PMDictionary* args,
                                          PMDictionary* result) {
  PMCommandHandler* handler = NULL;
  {
    talk_base::CritScope cs(&handlerLock_);
    auto range = globalHandlers_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
      // Equal keys keep insertion order, so the loop ends on the newest entry. With two handlers
      // under "Play", the duplicate is logged and only the second one runs.
      if (handler)
        LOG(LS_ERROR) << "Command handler for command, " << name << " duplicate!!!";
      handler = it->second;
    }
    if (handler)
      handlerCalls_.Begin(handler);
  }
  if (!handler)
    return false;
  PMCallTracker::Ending ending(&handlerCalls_, handler);
  // Runs outside handlerLock_, so the handler may add or remove handlers without blocking on this
  // lock.
  handler->OnCommand(name, args, result);
  return true;
}

bool PMCommandManager::IssueAuthorizedCommand(BelongingsRecord& record,
                                              const std::string& name,
                                              PMDictionary& args,
                                              PMCommandHandler* handler) {
  // Without a broker or a channel, no executor is created.
  PMStream* channel = broker_ ? broker_->GetAuthChannel(&record) : NULL;
  if (!channel)
    return false;
  ThreadedCommandExecutor* executor = new ThreadedCommandExecutor();
  executor->Init(this);
  executor->SetCommandChannel(channel, NULL, true);
  if (!executor->SetAuthorizedCommand(name, args, handler, record.GetUserName(),
                                      record.GetPassword())) {
    LOG(LS_ERROR) << kAuthorizedSignature << ": "
                  << "Parse command error";
    delete executor;
    return false;
  }
  // Connected before Start, so the executor's finish always reaches the slot that unlists it.
  executor->SignalCommandFinished.connect(this, &PMCommandManager::OnCommandRunFinished);
  {
    talk_base::CritScope cs(&executorLock_);
    // Listed before Start, because the finished slot may run on the executor's thread as soon as
    // it starts.
    authorizedExecutors_.push_back(executor);
  }
  if (!executor->Start()) {
    // No thread: nothing will answer, so the caller hears it now.
    {
      talk_base::CritScope cs(&executorLock_);
      authorizedExecutors_.remove(executor);
    }
    delete executor;
    return false;
  }
  return true;
}

void PMCommandManager::OnCommandRunFinished(CommandExecutor* executor) {
  talk_base::CritScope cs(&executorLock_);
  authorizedExecutors_.remove(executor);
}

PMCommandManager* PMCommandManager::GetCommandManager() {
  return g_pCommandManager;
}

int PMCommandManager::CreateCommandReturn(uint8_t* data,
                                          int length,
                                          PMDictionary& result,
                                          uint8_t** out) {
  PMCommandManager* manager = g_pCommandManager;
  CommandMsgTranslator* translator = manager ? manager->translator_ : NULL;
  // Null data or a zero length returns 0 and leaves *out unwritten.
  if (!translator || !data || length < 1)
    return 0;
  std::string name;
  PMDictionary args;
  bool wantReturn = false;
  if (!translator->FromCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND,
                                  reinterpret_cast<const char*>(data), length, name, args,
                                  wantReturn)) {
    LOG(LS_ERROR) << kCreateReturnSignature << ": "
                  << "Parse Command Msg error!";
    return 0;
  }
  std::string returnName;
  // An absent or empty EventCallName means no return was asked for.
  if (!peerargs::required::Text(args, "EventCallName", &returnName) || returnName.empty())
    return 0;
  unsigned char* block = NULL;
  // The return is addressed to the caller's event call name and carries |result|.
  int n = translator->ToCommandMsg(CommandMsgTranslator::MSG_FORM_RETURN, returnName, result, false,
                                   &block);
  *out = block;
  return n;
}
