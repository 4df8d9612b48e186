/*
 * Keeps the table in use in an atomic pointer that starts at the system calls, so readers and the
 * test setter may run on different threads.
 */
#include "base/ifaddrscalls.h"

#include <atomic>

namespace talk_base {

namespace {

int SystemGetIfAddrs(ifaddrs** list) {
  return ::getifaddrs(list);
}

void SystemFreeIfAddrs(ifaddrs* list) {
  ::freeifaddrs(list);
}

const IfAddrsCalls kSystemCalls = {&SystemGetIfAddrs, &SystemFreeIfAddrs};

std::atomic<const IfAddrsCalls*> g_calls(&kSystemCalls);

}  // namespace

const IfAddrsCalls& SystemIfAddrsCalls() {
  return kSystemCalls;
}

const IfAddrsCalls& GetIfAddrsCalls() {
  return *g_calls.load();
}

void SetIfAddrsCalls(const IfAddrsCalls* calls) {
  g_calls.store(calls ? calls : &kSystemCalls);
}

}  // namespace talk_base
