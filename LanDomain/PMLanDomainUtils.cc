/*
 * Sends UDP datagrams, either to one address or to the broadcast address of every non-loopback
 * IPv4 interface, and looks up interface facts such as a hardware address or the local address on
 * a given subnet. WalkInterfaces lists the interfaces and hands each IPv4 address and netmask to a
 * callback. BroadcastOnEveryInterface uses it to derive each subnet's broadcast address and send
 * on one broadcast socket. The three public all-interface broadcasts differ only in the
 * BroadcastStyle they pass: logging, send buffer size, and whether each interface's address is
 * written into the payload first.
 */
#include "LanDomain/PMLanDomainUtils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>

#include "base/ifaddrscalls.h"
#include "base/logging.h"
#include "base/socketaddress.h"
#include "common/PMSocketCalls.h"

namespace {

// Send buffer size in bytes, applied only for the style with large_send_buffer, which
// BroadcastAllSubnetOnce alone sets.
const int kSubnetSendBuffer = 10000000;

const char kBroadcastAllInterface[] =
    "static int PMLanDomainUtils::BroadcastAllInterface(const void*, unsigned int, const "
    "talk_base::SocketAddress&)";
const char kBroadcastAllInterfaceWithRxAddress[] =
    "static int PMLanDomainUtils::BroadcastAllInterfaceWithRxAddress(const void*, unsigned int, "
    "const talk_base::SocketAddress&)";

// (interface name, host-order address, host-order netmask) of one visited entry; false stops
// the walk.
typedef std::function<bool(const char*, uint32_t, uint32_t)> Visitor;

// False for a null address or a non-IPv4 family, so the walk skips entries without an IPv4 address
// or netmask.
bool IPv4Of(const sockaddr* sa, uint32_t* ip) {
  if (!sa || sa->sa_family != AF_INET)
    return false;
  *ip = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
  return true;
}

// The interface walk; returns how many entries were visited.
int WalkInterfaces(const Visitor& visit) {
  const talk_base::IfAddrsCalls& calls = talk_base::GetIfAddrsCalls();
  ifaddrs* list = NULL;
  if (calls.getifaddrs(&list) != 0)
    return 0;
  int visited = 0;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // The prefix test drops every name starting with lo, such as lo or lo0.
    if (!entry->ifa_name || strncmp(entry->ifa_name, "lo", 2) == 0)
      continue;
    uint32_t address = 0;
    uint32_t netmask = 0;
    if (!IPv4Of(entry->ifa_addr, &address) || !IPv4Of(entry->ifa_netmask, &netmask))
      continue;
    // The entry that makes the visitor stop is still counted.
    ++visited;
    if (!visit(entry->ifa_name, address, netmask))
      break;
  }
  // The list is freed after the loop, whether it ran out or the visitor stopped it.
  calls.freeifaddrs(list);
  return visited;
}

// The broadcast address as dotted text, resolved back by the host-name resolution (reentrant:
// the broadcasts run on several threads at once). False when it does not resolve.
bool ResolveBroadcast(uint32_t broadcast, in_addr* resolved) {
  char text[16];
  snprintf(text, sizeof(text), "%d.%d.%d.%d", static_cast<int>(broadcast >> 24),
           static_cast<int>((broadcast >> 16) & 0xFF), static_cast<int>((broadcast >> 8) & 0xFF),
           static_cast<int>(broadcast & 0xFF));
  hostent host;
  hostent* result = NULL;
  char work[1024];
  int herr = 0;
  // A nonzero return, no result, a non-IPv4 result or an empty address list each count as not
  // resolved.
  if (gethostbyname_r(text, &host, work, sizeof(work), &result, &herr) != 0 || !result ||
      result->h_addrtype != AF_INET || !result->h_addr_list || !result->h_addr_list[0])
    return false;
  memcpy(resolved, result->h_addr_list[0], sizeof(*resolved));
  return true;
}

int OpenBroadcastSocket() {
  const PMSocketCalls& calls = PMSockCalls();
  const int fd = calls.socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd >= 0) {
    const int on = 1;
    // Without SO_BROADCAST, sendto to a broadcast address is refused; the option's own result is
    // not checked.
    calls.setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  }
  return fd;
}

void CloseSocket(int fd) {
  if (fd >= 0)
    PMSockCalls().close(fd);
}

int SendTo(int fd, const void* data, unsigned int length, in_addr ip, uint16_t port) {
  sockaddr_in to;
  memset(&to, 0, sizeof(to));
  to.sin_family = AF_INET;
  to.sin_addr = ip;
  to.sin_port = htons(port);
  return static_cast<int>(PMSockCalls().sendto(fd, data, length, 0,
                                               reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
}

// What differs between the three all-interface broadcasts.
struct BroadcastStyle {
  const char* signature;  // logs under this name; null: logs nothing, socket not checked
  // When set, SO_SNDBUF is raised to kSubnetSendBuffer on the socket before any send.
  bool large_send_buffer;
  unsigned char* stamp;  // where to write each entry's address, or null
};

int BroadcastOnEveryInterface(const void* data,
                              unsigned int length,
                              const talk_base::SocketAddress& address,
                              const BroadcastStyle& style) {
  const int fd = OpenBroadcastSocket();
  if (fd < 0 && style.signature) {
    LOG(LS_ERROR) << "Create broadcast socket failed!!!";
    return -1;
  }
  if (style.large_send_buffer && fd >= 0)
    PMSockCalls().setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSubnetSendBuffer,
                             sizeof(kSubnetSendBuffer));
  int result = -1;
  const int visited = WalkInterfaces([&](const char*, uint32_t ip, uint32_t netmask) {
    if (style.stamp) {
      for (int i = 0; i < 4; ++i)
        style.stamp[i] = static_cast<unsigned char>(ip >> (8 * i));
    }
    in_addr to;
    if (!ResolveBroadcast(ip | ~netmask, &to)) {
      // The quiet style skips an unresolved interface and goes on; the logged styles stop the walk
      // and return -1.
      if (!style.signature)
        return true;  // left out
      LOG(LS_ERROR) << "gethostbyname failed!!!";
      result = -1;
      return false;
    }
    // Each send overwrites result, so the caller sees the outcome of the last interface sent to.
    result = SendTo(fd, data, length, to, address.port());
    if (result <= 0 && style.signature)
      LOG(LS_INFO) << style.signature << ": "
                   << "Broadcast msg error";
    return true;
  });
  CloseSocket(fd);
  // Nothing sent is no success: the callers test for a negative result.
  return visited == 0 ? -1 : result;
}

int SendOnce(const void* data, unsigned int length, const talk_base::SocketAddress& address) {
  const int fd = OpenBroadcastSocket();
  in_addr to;
  // The address holds its IP in host order, so it is converted to network order for sockaddr_in.
  to.s_addr = htonl(address.ip());
  const int result = SendTo(fd, data, length, to, address.port());
  CloseSocket(fd);
  return result;
}

}  // namespace

// These out-of-class definitions give the in-class constants storage, which is needed because the
// logging below binds kRxAddressMinBuffer to a reference.
const size_t PMLanDomainUtils::kRxAddressOffset;
const size_t PMLanDomainUtils::kRxAddressMinBuffer;

int PMLanDomainUtils::GetMacAddr(char* mac, const char* interface_name) {
  ifreq request;
  // A name that would fill ifr_name leaves no room for its terminator and is refused; mac must
  // have room for the six bytes copied below.
  if (!mac || !interface_name || strlen(interface_name) >= sizeof(request.ifr_name))
    return -1;
  const int fd = PMSockCalls().socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0)
    return -1;
  memset(&request, 0, sizeof(request));
  strncpy(request.ifr_name, interface_name, sizeof(request.ifr_name) - 1);
  const int rc = ioctl(fd, SIOCGIFHWADDR, &request);
  CloseSocket(fd);
  if (rc != 0)
    return -1;
  memcpy(mac, request.ifr_hwaddr.sa_data, 6);
  return 0;
}

int PMLanDomainUtils::GetMacAddr(char* /*mac*/, in_addr /*address*/) {
  return -1;
}

int PMLanDomainUtils::GetDefaultMacAddr(char* /*mac*/) {
  return -1;
}

int PMLanDomainUtils::GetBroadcastAddrFromNetInterface(unsigned int* /*address*/,
                                                       char* /*interface_name*/) {
  return -1;
}

int PMLanDomainUtils::InitMulticast() {
  return -1;
}

int PMLanDomainUtils::Multicast(const void* /*data*/, unsigned int /*length*/, int /*flags*/) {
  // Nothing is sent, and saying so lets the callers report it.
  return -1;
}

int PMLanDomainUtils::BroadcastAllSubnetOnce(const void* data,
                                             unsigned int length,
                                             const talk_base::SocketAddress& address) {
  return BroadcastOnEveryInterface(data, length, address, BroadcastStyle{NULL, true, NULL});
}

int PMLanDomainUtils::BroadcastAllInterface(const void* data,
                                            unsigned int length,
                                            const talk_base::SocketAddress& address) {
  return BroadcastOnEveryInterface(data, length, address,
                                   BroadcastStyle{kBroadcastAllInterface, false, NULL});
}

int PMLanDomainUtils::BroadcastAllInterfaceWithRxAddress(void* data,
                                                         unsigned int length,
                                                         const talk_base::SocketAddress& address,
                                                         size_t buffer_size) {
  // The payload is stamped in place, so the buffer must reach the stamp position and hold the
  // whole payload; on return it keeps the address of the last interface visited.
  if (!data || buffer_size < kRxAddressMinBuffer || length > buffer_size) {
    LOG(LS_ERROR) << kBroadcastAllInterfaceWithRxAddress << ": "
                  << "buffer of " << buffer_size << " bytes for " << length
                  << " refused: the interface address needs " << kRxAddressMinBuffer;
    return -1;
  }
  unsigned char* stamp = static_cast<unsigned char*>(data) + kRxAddressOffset;
  return BroadcastOnEveryInterface(
      data, length, address, BroadcastStyle{kBroadcastAllInterfaceWithRxAddress, false, stamp});
}

int PMLanDomainUtils::GetAdapterIpBySourceSocketAddr(char* ip, sockaddr_in* source) {
  if (!ip || !source)
    return 0;
  const uint32_t wanted = ntohl(source->sin_addr.s_addr);
  int found = 0;
  WalkInterfaces([&](const char*, uint32_t address, uint32_t netmask) {
    if ((address & netmask) != (wanted & netmask))
      return true;
    const std::string text = talk_base::SocketAddress::IPToString(address);
    snprintf(ip, 16, "%s", text.c_str());
    found = 1;
    return false;
  });
  return found;
}

int PMLanDomainUtils::Broadcast(const void* data,
                                unsigned int length,
                                const talk_base::SocketAddress& address) {
  return SendOnce(data, length, address);
}

int PMLanDomainUtils::BroadcastOnce(const void* data,
                                    unsigned int length,
                                    const talk_base::SocketAddress& address,
                                    FILE* copy) {
  // The copy gets the exact bytes and is flushed before the send, whatever the send's result.
  if (copy) {
    fwrite(data, 1, length, copy);
    fflush(copy);
  }
  return SendOnce(data, length, address);
}
