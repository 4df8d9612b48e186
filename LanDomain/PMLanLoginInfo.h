// What discovery asks of the LAN domain beyond the live-domain interface: the credentials that
// queries and probe challenges carry. The LAN domain implements it next to PMLiveDomain; the
// tracers find it on their owner domain (a domain that lacks it gives empty credentials).
#ifndef LANDOMAIN_PMLANLOGININFO_H_
#define LANDOMAIN_PMLANLOGININFO_H_

#include <string>

#include "LanDomain/LanAdvQuery.h"

class PMLiveDomain;

class PMLanLoginInfo {
 public:
  virtual ~PMLanLoginInfo();

  // Copies the user name and the password of the last Login (empty after Logout) into the two
  // strings. Called by the tracers on the thread that starts a scan or a probe (the player's
  // thread, which also logs in); does not block.
  virtual void GetLoginInfo(std::string& user_name, std::string& password) = 0;
};

// Who asks, as a query or a challenge says it: the player bulletin board's host name and device
// id (0xffff and an empty name while no player publishes a board) and |owner|'s login, when
// |owner| (may be null) is a PMLanLoginInfo. The calling thread; does not block.
LanAdvQueryInfo PMLanGatherQueryInfo(PMLiveDomain* owner);

#endif  // LANDOMAIN_PMLANLOGININFO_H_
