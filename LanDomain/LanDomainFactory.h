// Makes the LAN domain by its facility name, "LiveDomain_Lan".
#ifndef LANDOMAIN_LANDOMAINFACTORY_H_
#define LANDOMAIN_LANDOMAINFACTORY_H_

#include <string>

#include "common/FacilityManager.h"

// One instance lives for the life of the process: it is built during static initialisation
// together with the LAN configuration (so that a program that links either has both) and
// registers "LiveDomain_Lan" with the facility registry, by name only; its destruction at exit
// withdraws the name.
class LanDomainFactory : public FacilityFactory {
 public:
  LanDomainFactory();
  ~LanDomainFactory() override;

  // Any thread; never blocks. "LiveDomain_Lan": a new PMLanDomain, as a PMLiveDomain* converted
  // to void*, owned by the caller (not initialised, not logged in). Any other name: null.
  void* CreateFacility(const std::string& name) override;

  // The one instance.
  static LanDomainFactory g_LanDomainFactory;
};

#endif  // LANDOMAIN_LANDOMAINFACTORY_H_
