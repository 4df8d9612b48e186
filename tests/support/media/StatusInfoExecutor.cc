/*
 * Registers itself under "GUIStatusInfoExecutor" for its lifetime. Under one mutex, it copies the
 * arguments of each status update and counts requests of any other name, and tests read both back.
 */
#include "tests/support/media/StatusInfoExecutor.h"

#include "common/PMOperationManager.h"

StatusInfoExecutor::StatusInfoExecutor() {
  PMOperationManager::GetOperationManager()->RegisterExecutor("GUIStatusInfoExecutor", this);
}

StatusInfoExecutor::~StatusInfoExecutor() {
  PMOperationManager::GetOperationManager()->UnregisterExecutor("GUIStatusInfoExecutor", this);
}

void StatusInfoExecutor::ExecOperation(PMOperation* operation, bool) {
  // Queued operations are only discarded, so updates reach the test through ExecSelfOperation
  // alone.
  delete operation;
}

bool StatusInfoExecutor::ExecSelfOperation(const std::string& name,
                                           PMDictionary* args,
                                           PMDictionary*) {
  std::lock_guard<std::mutex> lock(mu_);
  if (name != "PM_OP_StatusInfo_Update" || !args) {
    ++others_;
    return false;
  }
  updates_.push_back(*args);
  return true;
}

std::vector<PMDictionary> StatusInfoExecutor::Updates() {
  std::lock_guard<std::mutex> lock(mu_);
  return updates_;
}

int StatusInfoExecutor::Others() {
  std::lock_guard<std::mutex> lock(mu_);
  return others_;
}
