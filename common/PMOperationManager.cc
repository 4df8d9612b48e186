/*
 * Looks up executors by name and forwards requests to them, wrapping each lookup in a Calls
 * object. Calls records each executor in calls_ from the moment it is copied under lock_ until the
 * request returns. UnregisterExecutor erases under the same lock and then waits on calls_, which
 * covers each call that already copied the executor, while later lookups no longer find it.
 * Single-target methods act only on exactly one match; SetOperation and RemoveOperation go to all
 * matches.
 */
#include "common/PMOperationManager.h"

#include <memory>

// The executors under one name in registration order, copied under the manager's lock, each
// with its call recorded until the object goes, so that UnregisterExecutor can wait for them.
class PMOperationManager::Calls {
 public:
  Calls(PMOperationManager* manager, const std::string& name) : manager_(manager) {
    talk_base::CritScope cs(&manager_->lock_);
    auto range = manager_->executors_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
      list_.push_back(it->second);
      // Begin is recorded before the lock is released, so there is no moment when a copied
      // executor is unrecorded and UnregisterExecutor could miss it.
      manager_->calls_.Begin(it->second);
    }
  }
  ~Calls() {
    // Runs when the forwarding method returns, after the executor's call has returned, so a
    // synchronous ExecOperation keeps its executor recorded for the whole wait.
    for (PMOperationExecutor* executor : list_)
      manager_->calls_.End(executor);
  }
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  const std::vector<PMOperationExecutor*>& list() const { return list_; }

 private:
  PMOperationManager* manager_;
  std::vector<PMOperationExecutor*> list_;
};

// The function-local static is initialised once even when first calls race, as C++11 guarantees.
PMOperationManager* PMOperationManager::GetOperationManager() {
  // Never destroyed: threads may still hand over operations while static objects are
  // destroyed at exit.
  static PMOperationManager* const manager = new PMOperationManager();
  return manager;
}

bool PMOperationManager::RegisterExecutor(const std::string& name, PMOperationExecutor* executor) {
  talk_base::CritScope cs(&lock_);
  // A multimap accepts duplicates, so the same pair entered twice needs two unregistrations.
  executors_.emplace(name, executor);
  return true;
}

void PMOperationManager::UnregisterExecutor(const std::string& name,
                                            PMOperationExecutor* executor) {
  {
    talk_base::CritScope cs(&lock_);
    auto range = executors_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == executor) {
        executors_.erase(it);
        break;
      }
    }
  }
  // Waiting after the lock is released lets other lookups and registrations proceed during what
  // may be a long wait.
  calls_.WaitForOthers(executor);
}

bool PMOperationManager::ExecOperation(const std::string& executor_name,
                                       PMOperationDefs* target,
                                       const std::string& operation_name,
                                       const PMDictionary& arguments,
                                       bool synchronous) {
  return ExecOperation(executor_name, target, operation_name, arguments, nullptr, synchronous);
}

bool PMOperationManager::ExecOperation(const std::string& executor_name,
                                       PMOperationDefs* target,
                                       const std::string& operation_name,
                                       const PMDictionary& arguments,
                                       PMOperationObserver* observer,
                                       bool synchronous) {
  Calls calls(this, executor_name);
  // Zero and several executors both refuse; e.g. after two registrations under one name, no
  // single-target request under it succeeds.
  if (calls.list().size() != 1)
    return false;
  PMOperation* operation = new PMOperation();
  operation->SetOperation(target, operation_name, arguments);
  operation->SetObserver(observer);
  calls.list().front()->ExecOperation(operation, synchronous);
  return true;
}

bool PMOperationManager::PostOperation(const std::string& executor_name,
                                       PMOperationDefs* target,
                                       const std::string& operation_name,
                                       const PMDictionary& arguments,
                                       const std::shared_ptr<PMOperationLife>& life) {
  Calls calls(this, executor_name);
  if (calls.list().size() != 1)
    return false;
  PMOperation* operation = new PMOperation();
  operation->SetOperation(target, operation_name, arguments);
  // No observer is set; the operation reaches the target only through the life.
  operation->SetLife(life);
  // Handed over without waiting, so the operation may run after this returns, even after the
  // target has ended its life.
  calls.list().front()->ExecOperation(operation, false);
  return true;
}

bool PMOperationManager::ExecSelfOperation(const std::string& executor_name,
                                           const std::string& operation_name,
                                           PMDictionary* arguments,
                                           PMDictionary* result) {
  Calls calls(this, executor_name);
  if (calls.list().size() != 1)
    return false;
  return calls.list().front()->ExecSelfOperation(operation_name, arguments, result);
}

bool PMOperationManager::IsExecutorThread(const std::string& executor_name) {
  Calls calls(this, executor_name);
  return calls.list().size() == 1 && calls.list().front()->IsExecutorThread();
}

bool PMOperationManager::SetOperation(const std::string& executor_name,
                                      PMOperationDefs* target,
                                      const std::string& operation_name,
                                      unsigned int id) {
  // One empty dictionary serves every operation built below, since SetOperation copies its
  // entries.
  const PMDictionary no_arguments;
  Calls calls(this, executor_name);
  for (PMOperationExecutor* executor : calls.list()) {
    // A separate operation per executor, since each accepting executor owns its own; a refused one
    // is deleted by the unique_ptr at the end of the iteration.
    std::unique_ptr<PMOperation> operation(new PMOperation());
    operation->SetOperation(target, operation_name, no_arguments);
    if (executor->SetOperation(operation.get(), id))
      operation.release();  // the executor keeps it
  }
  return true;
}

bool PMOperationManager::RemoveOperation(const std::string& executor_name, unsigned int id) {
  Calls calls(this, executor_name);
  for (PMOperationExecutor* executor : calls.list())
    executor->RemoveOperation(id);
  return true;
}
