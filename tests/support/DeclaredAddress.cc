/*
 * Adds an address to a namespace link and, only when that worked, declares its subnet.
 */
#include "tests/support/DeclaredAddress.h"

#include "common/PMTestSubnets.h"

namespace pmtest {

bool AddDeclaredAddress(NetNamespace& ns, const std::string& link, const std::string& cidr) {
  // An empty answer from DeclareTestSubnets counts as success, and the && keeps a failed
  // AddAddress from declaring anything.
  return ns.AddAddress(link, cidr) && DeclareTestSubnets(cidr).empty();
}

}  // namespace pmtest
