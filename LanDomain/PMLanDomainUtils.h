// Stateless operations over the host's network interfaces: reading a hardware address, sending
// one datagram as a directed broadcast on every IPv4 interface, sending one datagram to a given
// address. Discovery (the scanner, the advertiser, the announcer) sends with them.
#ifndef LANDOMAIN_PMLANDOMAINUTILS_H_
#define LANDOMAIN_PMLANDOMAINUTILS_H_

#include <netinet/in.h>
#include <stddef.h>
#include <stdio.h>

namespace talk_base {
class SocketAddress;
}

// Interface walk of the all-interface operations: the entries of getifaddrs in its order,
// skipping interfaces whose name begins with "lo" and entries without an IPv4 address and
// IPv4 netmask; an interface with several IPv4 addresses is visited once per address. The
// directed broadcast address of an entry is its address with every bit clear in the netmask
// set.
//
// Threads: any, several at once; every sending operation opens its own UDP socket for the call
// and closes it before it returns. Each blocks only for its sends (and the interface list).
// Data and buffers stay the caller's. Sends go through the socket-call seam (PMSocketCalls)
// and the walk through the interface-list seam (talk_base::IfAddrsCalls).
class PMLanDomainUtils {
 public:
  // Where BroadcastAllInterfaceWithRxAddress stamps each interface's address, and the buffer
  // size that this needs.
  static const size_t kRxAddressOffset = 140;
  static const size_t kRxAddressMinBuffer = kRxAddressOffset + 4;

  // Writes the 6-byte hardware address of |interface_name| into |mac|: 0; -1 (|mac| untouched)
  // when there is no such interface, the name is null or longer than an interface name (15
  // characters), or the request fails. Logs nothing.
  static int GetMacAddr(char* mac, const char* interface_name);
  // Not supported: -1, nothing written.
  static int GetMacAddr(char* mac, in_addr address);
  static int GetDefaultMacAddr(char* mac);
  static int GetBroadcastAddrFromNetInterface(unsigned int* address, char* interface_name);
  // Multicast is not supported: both return -1 and send nothing.
  static int InitMulticast();
  static int Multicast(const void* data, unsigned int length, int flags);

  // One datagram of |length| bytes to the directed broadcast address of every visited entry,
  // at the port of |address| (its IP is not used), with broadcasting allowed and a 10000000-byte
  // send buffer. The result of the last send (bytes sent or -1); -1 when nothing was visited.
  // An entry whose broadcast address cannot be resolved is left out. Logs nothing.
  static int BroadcastAllSubnetOnce(const void* data,
                                    unsigned int length,
                                    const talk_base::SocketAddress& address);
  // As BroadcastAllSubnetOnce with the default send buffer. A send that fails is logged and the
  // walk goes on; a socket that cannot be opened or a broadcast address that cannot be
  // resolved is logged and ends the call with -1. -1 when nothing was visited.
  static int BroadcastAllInterface(const void* data,
                                   unsigned int length,
                                   const talk_base::SocketAddress& address);
  // As BroadcastAllInterface; before each entry's datagram it writes the entry's address into
  // the 4 bytes at kRxAddressOffset of |data| (least significant byte first, for 192.168.1.5
  // the bytes 5, 1, 168, 192). The stamp stays in the caller's buffer (the last entry's). The
  // buffer must hold |buffer_size| writable bytes, at least kRxAddressMinBuffer and at least
  // |length|: otherwise the call is refused (logged, -1, nothing written or sent).
  static int BroadcastAllInterfaceWithRxAddress(void* data,
                                                unsigned int length,
                                                const talk_base::SocketAddress& address,
                                                size_t buffer_size);
  // Writes into |ip| (at least 16 bytes) the dotted address of the first visited entry whose
  // network (address AND netmask) holds |source|'s address: 1. 0 (|ip| untouched) when none
  // does or |source| is null.
  static int GetAdapterIpBySourceSocketAddr(char* ip, sockaddr_in* source);
  // One datagram to the IP and port of |address|, with broadcasting allowed: the result of the
  // send (bytes sent or -1).
  static int Broadcast(const void* data,
                       unsigned int length,
                       const talk_base::SocketAddress& address);
  // As Broadcast; first, when |copy| is not null, appends the data to it and flushes it,
  // whether or not the send then succeeds. |copy| stays the caller's.
  static int BroadcastOnce(const void* data,
                           unsigned int length,
                           const talk_base::SocketAddress& address,
                           FILE* copy);
};

#endif  // LANDOMAIN_PMLANDOMAINUTILS_H_
