// The seam under every walk of the machine's interface addresses: getifaddrs and freeifaddrs
// go through one table, so tests can hand the walkers a list of their own (or a failure) while
// the real code runs.
#ifndef BASE_IFADDRSCALLS_H_
#define BASE_IFADDRSCALLS_H_

#include <ifaddrs.h>

namespace talk_base {

struct IfAddrsCalls {
  // As getifaddrs(3): 0 and a list that freeifaddrs releases, or -1.
  int (*getifaddrs)(ifaddrs** list);
  void (*freeifaddrs)(ifaddrs* list);
};

// The system's own calls. Any thread.
const IfAddrsCalls& SystemIfAddrsCalls();

// The table in use. Any thread; never blocks.
const IfAddrsCalls& GetIfAddrsCalls();

// Test set-up, before the code under test walks the interfaces: installs |calls| (not owned;
// must outlive its use), or the system's calls again with null.
void SetIfAddrsCalls(const IfAddrsCalls* calls);

}  // namespace talk_base

#endif  // BASE_IFADDRSCALLS_H_
