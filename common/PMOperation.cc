#include "common/PMOperation.h"

#include <memory>

bool PMOperation::SetOperation(PMOperationDefs* target,
                               const std::string& name,
                               const PMDictionary& arguments) {
  target_ = target;
  name_ = name;
  for (const auto& entry : arguments)
    arguments_[entry.first] = entry.second;
  return true;
}

bool PMOperation::ExecOperation() {
  PMDictionary result;
  target_->OnExecute(name_, &arguments_, &result);
  target_->OnReturn(name_, &result);
  if (observer_)
    observer_->OnOperationDone(PMOperationObserver::kStatusDone);
  return true;
}

bool PMOperation::ExecOperation(PMDictionary* extra, PMDictionary** result) {
  std::unique_ptr<PMDictionary> fresh(new PMDictionary());
  if (extra) {
    PMDictionary merged;
    for (const auto& entry : *extra)
      merged[entry.first] = entry.second;
    for (const auto& entry : arguments_)
      merged[entry.first] = entry.second;
    target_->OnExecute(name_, &merged, fresh.get());
  } else {
    target_->OnExecute(name_, &arguments_, fresh.get());
  }
  if (observer_)
    observer_->OnOperationDone(PMOperationObserver::kStatusDone);
  if (result)
    *result = fresh.release();
  return true;
}

void PMOperation::ReturnOperation(PMDictionary* result) {
  target_->OnReturn(name_, result);
}

bool PMOperationExecutor::ExecSelfOperation(const std::string& /*name*/,
                                            PMDictionary* /*arguments*/,
                                            PMDictionary* /*result*/) {
  return false;
}

bool PMOperationExecutor::SetOperation(PMOperation* /*operation*/, unsigned int /*id*/) {
  return false;
}

bool PMOperationExecutor::RemoveOperation(unsigned int /*id*/) {
  return false;
}

bool PMOperationExecutor::IsExecutorThread() {
  return false;
}
