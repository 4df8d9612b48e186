#include "common/PMOperationManager.h"

#include <memory>

PMOperationManager* PMOperationManager::GetOperationManager() {
  // Never destroyed: threads may still hand over operations while static objects are
  // destroyed at exit.
  static PMOperationManager* const manager = new PMOperationManager();
  return manager;
}

bool PMOperationManager::RegisterExecutor(const std::string& name, PMOperationExecutor* executor) {
  talk_base::CritScope cs(&lock_);
  executors_.emplace(name, executor);
  return true;
}

void PMOperationManager::UnregisterExecutor(const std::string& name,
                                            PMOperationExecutor* executor) {
  talk_base::CritScope cs(&lock_);
  auto range = executors_.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == executor) {
      executors_.erase(it);
      return;
    }
  }
}

std::vector<PMOperationExecutor*> PMOperationManager::Executors(const std::string& name) {
  std::vector<PMOperationExecutor*> list;
  talk_base::CritScope cs(&lock_);
  auto range = executors_.equal_range(name);
  for (auto it = range.first; it != range.second; ++it)
    list.push_back(it->second);
  return list;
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
  std::vector<PMOperationExecutor*> list = Executors(executor_name);
  if (list.size() != 1)
    return false;
  PMOperation* operation = new PMOperation();
  operation->SetOperation(target, operation_name, arguments);
  operation->SetObserver(observer);
  list.front()->ExecOperation(operation, synchronous);
  return true;
}

bool PMOperationManager::ExecSelfOperation(const std::string& executor_name,
                                           const std::string& operation_name,
                                           PMDictionary* arguments,
                                           PMDictionary* result) {
  std::vector<PMOperationExecutor*> list = Executors(executor_name);
  if (list.size() != 1)
    return false;
  return list.front()->ExecSelfOperation(operation_name, arguments, result);
}

bool PMOperationManager::SetOperation(const std::string& executor_name,
                                      PMOperationDefs* target,
                                      const std::string& operation_name,
                                      unsigned int id) {
  const PMDictionary no_arguments;
  for (PMOperationExecutor* executor : Executors(executor_name)) {
    std::unique_ptr<PMOperation> operation(new PMOperation());
    operation->SetOperation(target, operation_name, no_arguments);
    if (executor->SetOperation(operation.get(), id))
      operation.release();  // the executor keeps it
  }
  return true;
}

bool PMOperationManager::RemoveOperation(const std::string& executor_name, unsigned int id) {
  for (PMOperationExecutor* executor : Executors(executor_name))
    executor->RemoveOperation(id);
  return true;
}
