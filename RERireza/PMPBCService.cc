#include "RERireza/PMPBCService.h"

#include "base/logging.h"

PMPBCServiceManager* PMPBCServiceManager::Instance() {
  // A function-local static is initialised once, even by concurrent first callers.
  static PMPBCServiceManager* const manager = new PMPBCServiceManager();
  return manager;
}

PMPBCServiceManager::PMPBCServiceManager() {
  // No destructor function: the slot only points at a service its controller owns.
  if (pthread_key_create(&key_, NULL) != 0)
    LOG(LS_ERROR) << "PMPBCServiceManager - no thread-local slot";
}

PMPBCServiceManager::~PMPBCServiceManager() {
  pthread_key_delete(key_);
}

void PMPBCServiceManager::SetCurrentPBCService(PMPBCService* service) {
  pthread_setspecific(key_, service);
}

PMPBCService* PMPBCServiceManager::GetCurrentPBCService() {
  return static_cast<PMPBCService*>(pthread_getspecific(key_));
}
