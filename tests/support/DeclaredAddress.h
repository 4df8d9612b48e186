// Addresses for the links of a network namespace that a test made, which the transmitter's and
// the capture server's socket calls may then reach: in a build of this PC they refuse every
// destination off the loopback that no test declared (common/PMTestSubnets.h). The subnet of
// the address is declared for the rest of the test program.
#ifndef TESTS_SUPPORT_DECLAREDADDRESS_H_
#define TESTS_SUPPORT_DECLAREDADDRESS_H_

#include <string>

#include "tests/support/NetNamespace.h"

namespace pmtest {

// Adds |cidr| ("192.168.1.5/24") to |link| in |ns| and declares its subnet (192.168.1.0/24,
// with its broadcast address); false when either failed.
bool AddDeclaredAddress(NetNamespace& ns, const std::string& link, const std::string& cidr);

}  // namespace pmtest

#endif  // TESTS_SUPPORT_DECLAREDADDRESS_H_
