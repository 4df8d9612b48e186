// The player's entry for one live domain it has created: the domain, the facility name under
// which it was created and the notification name under which its state changes are posted.
#ifndef RERIREZA_LIVEDOMAININFO_H_
#define RERIREZA_LIVEDOMAININFO_H_

#include <string>

class PMLiveDomain;

// A plain record owned by the player, which also owns the domain; used on the player's thread.
struct LiveDomainInfo {
  LiveDomainInfo() : Domain(nullptr) {}

  PMLiveDomain* Domain;          // not owned by the entry
  std::string DomainName;        // the facility name the domain was created under
  std::string NotificationName;  // the domain's state changes are posted under this name
};

#endif  // RERIREZA_LIVEDOMAININFO_H_
