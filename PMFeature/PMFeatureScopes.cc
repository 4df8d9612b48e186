/*
 * Implements the two scopes. The board scope remembers whether its thread-facility registration
 * succeeded and undoes only that registration, at most once. The thread scope saves the current
 * talk_base thread before switching and puts it back on destruction.
 */
#include "PMFeature/PMFeatureScopes.h"

#include "base/thread.h"
#include "common/FacilityManager.h"

const char kPMFeatureBoardFacility[] = "PMFeature_BulletinBoard";

PMFeatureBoardScope::PMFeatureBoardScope(PMFeatureBulletinBoard* board)
    : registered_(
          FacilityManager::GetFacilityManager()->RegisterThreadFacility(kPMFeatureBoardFacility,
                                                                        board)) {}

PMFeatureBoardScope::~PMFeatureBoardScope() {
  End();
}

void PMFeatureBoardScope::End() {
  if (!registered_)
    return;
  // The flag is cleared before unregistering, so an explicit End followed by the destructor
  // unregisters only once.
  registered_ = false;
  FacilityManager::GetFacilityManager()->UnregisterThreadFacility(kPMFeatureBoardFacility);
}

PMCurrentThreadScope::PMCurrentThreadScope(talk_base::Thread* thread)
    : previous_(talk_base::ThreadManager::CurrentThread()) {
  talk_base::ThreadManager::SetCurrent(thread);
}

PMCurrentThreadScope::~PMCurrentThreadScope() {
  talk_base::ThreadManager::SetCurrent(previous_);
}
