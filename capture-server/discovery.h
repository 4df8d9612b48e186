// Discovery of the server's current address: once a request to the server went out, the device
// broadcasts "vkt880_multicast,<stored server MAC>" to port 50434 every 1 to 5 s and takes the
// address from the first answer "<MAC>[m]<IPv4 address>" of the server that owns the stored MAC.
//
// The protocol cannot authenticate the server. An answer counts only when it comes from the
// address it announces and that address parses as IPv4, which narrows a hijack to a host that
// answers with its own address.
#ifndef CAPTURE_SERVER_DISCOVERY_H_
#define CAPTURE_SERVER_DISCOVERY_H_

#include <netinet/in.h>

#include <cstddef>

// The most bytes one answer may have; the receive buffer holds one more for the terminator.
constexpr size_t kDiscoveryReplyBytes = 150;

enum class DiscoveryAnswer {
  kIgnored,  // no "[m]", another MAC, no IPv4 address, or a sender other than the address
  kSame,     // the stored server, at the stored address
  kUpdated,  // the stored server at a new address: both files rewritten
};

// Discovery thread (and the fuzz harness). Judges one answer of |length| bytes (at most
// kDiscoveryReplyBytes are used) from |from|; rewrites the address files for kUpdated.
DiscoveryAnswer handle_discovery_reply(const char* data, size_t length, const sockaddr_in& from);

// Thread body, started by main. Ends after the first kSame or kUpdated answer, on sDoAbort
// (within its 1 s receive wait or 100 ms of a sleep), or when its socket cannot be made.
void UpdateServerIP();

#endif  // CAPTURE_SERVER_DISCOVERY_H_
