/*
 * Registers this factory under the LAN domain's facility name for as long as it lives, and builds
 * a new PMLanDomain only when asked for exactly that name.
 */
#include "LanDomain/LanDomainFactory.h"

#include "LanDomain/PMLanDomain.h"

LanDomainFactory::LanDomainFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(PM_LIVEDOMAIN_LAN, this);
}

LanDomainFactory::~LanDomainFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(PM_LIVEDOMAIN_LAN);
}

void* LanDomainFactory::CreateFacility(const std::string& name) {
  if (name != PM_LIVEDOMAIN_LAN)
    return nullptr;
  PMLiveDomain* domain = new PMLanDomain;
  return domain;
}
