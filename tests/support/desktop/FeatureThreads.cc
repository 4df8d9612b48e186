/*
 * Sets up the feature and main threads for desktop tests and tears them down in reverse order.
 */
#include "tests/support/desktop/FeatureThreads.h"

namespace desktoptest {

FeatureThreads::FeatureThreads() : executor_(&main_) {
  feature_ = talk_base::ThreadManager::WrapCurrentThread();
  main_.SetName("test-main", nullptr);
  main_.Start();
  PMOperationManager::GetOperationManager()->RegisterExecutor("GUIThreadExecutor", &executor_);
}

FeatureThreads::~FeatureThreads() {
  PMOperationManager::GetOperationManager()->UnregisterExecutor("GUIThreadExecutor", &executor_);
  main_.Stop();
  talk_base::ThreadManager::UnwrapCurrentThread();
}

void FeatureThreads::RunFeatureQueue() {
  // A zero wait handles only what is already queued, then returns.
  feature_->ProcessMessages(0);
}

}  // namespace desktoptest
