/*
 * Lists the host's IPv4 interfaces through getifaddrs and groups their addresses into Network
 * objects, one per interface name and subnet. IsIgnoredNetwork marks loopback, down and
 * carrier-less interfaces, which CreateNetworks skips unless asked to keep them. Each Network is a
 * heap object appended to the caller's list. DumpNetworks deletes the ones it builds after logging
 * them.
 */
#include "base/network.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>
#include <sstream>

#include "base/ifaddrscalls.h"
#include "base/logging.h"
#include "base/socketaddress.h"

namespace talk_base {

namespace {

// The host-order IPv4 address of |sa|; false when it is not one.
bool IPv4Of(const sockaddr* sa, uint32* ip) {
  if (!sa || sa->sa_family != AF_INET)
    return false;
  const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(sa);
  *ip = ntohl(in->sin_addr.s_addr);
  return true;
}

}  // namespace

Network::Network(const std::string& name,
                 const std::string& description,
                 uint32 prefix,
                 int prefix_length)
    : name_(name),
      description_(description),
      prefix_(prefix),
      prefix_length_(prefix_length),
      ignored_(false) {}

void Network::AddIP(uint32 ip) {
  for (uint32 known : ips_) {
    if (known == ip)
      return;
  }
  ips_.push_back(ip);
}

std::string Network::key() const {
  std::ostringstream os;
  // Two addresses on the same interface and subnet share a key and merge into one Network. A
  // second subnet on that interface gets its own key.
  os << name_ << "%" << SocketAddress::IPToString(prefix_) << "/" << prefix_length_;
  return os.str();
}

std::string Network::ToString() const {
  std::ostringstream os;
  os << "Net[" << description_ << ":" << SocketAddress::IPToString(prefix_) << "/" << prefix_length_
     << "]";
  if (ignored_)
    os << " (ignored)";
  return os.str();
}

uint32 TruncateIP(uint32 ip, int prefix_length) {
  if (prefix_length <= 0)
    return 0;
  if (prefix_length >= 32)
    return ip;
  // Keeps the top prefix_length bits: 0x12345678 with 24 gives 0x12345600. The branches above
  // avoid shifting a 32-bit value by 32.
  return ip & ~(0xFFFFFFFFu >> prefix_length);
}

int CountIPMaskBits(uint32 mask) {
  int bits = 0;
  // Counts leading one bits up to the first zero: 0xFFFFF000 gives 20, and 0xFF00FF00 gives 8.
  while (bits < 32 && (mask & (0x80000000u >> bits)))
    ++bits;
  return bits;
}

BasicNetworkManager::BasicNetworkManager() {}

BasicNetworkManager::~BasicNetworkManager() {}

bool BasicNetworkManager::IsIgnoredNetwork(unsigned int interface_flags) {
  if (interface_flags & IFF_LOOPBACK)
    return true;
  // A sweep of an interface that is down or without carrier would reach nobody.
  return !(interface_flags & IFF_UP) || !(interface_flags & IFF_RUNNING);
}

bool BasicNetworkManager::GetExistNetworks(NetworkList* networks) {
  return CreateNetworks(false, networks);
}

bool BasicNetworkManager::CreateNetworks(bool include_ignored, NetworkList* networks) {
  // Cleared first, without deleting any Networks already in the list.
  networks->clear();
  const IfAddrsCalls& calls = GetIfAddrsCalls();
  ifaddrs* list = NULL;
  if (calls.getifaddrs(&list) != 0) {
    LOG_ERRNO(LS_ERROR) << "getifaddrs failed";
    return false;
  }
  std::map<std::string, Network*> by_key;
  for (ifaddrs* cursor = list; cursor; cursor = cursor->ifa_next) {
    uint32 ip = 0;
    uint32 mask = 0;
    if (!cursor->ifa_name || !IPv4Of(cursor->ifa_addr, &ip) || !IPv4Of(cursor->ifa_netmask, &mask))
      continue;
    const bool ignored = IsIgnoredNetwork(cursor->ifa_flags);
    if (ignored && !include_ignored)
      continue;
    const int length = CountIPMaskBits(mask);
    Network candidate(cursor->ifa_name, cursor->ifa_name, TruncateIP(ip, length), length);
    // Reference to the map slot, which starts null for a new key. The first address of a subnet
    // creates the Network and takes its ignored flag from that entry; later addresses are only
    // added to it.
    Network*& network = by_key[candidate.key()];
    if (!network) {
      network = new Network(candidate);
      network->set_ignored(ignored);
      networks->push_back(network);
    }
    network->AddIP(ip);
  }
  // Reached only after getifaddrs succeeded; on failure the function returned before anything was
  // allocated.
  calls.freeifaddrs(list);
  return true;
}

void BasicNetworkManager::DumpNetworks(bool include_ignored) {
  NetworkList networks;
  // The result is not checked. On failure the list stays empty and the logged count is 0.
  CreateNetworks(include_ignored, &networks);
  LOG(LS_INFO) << "NetworkManager detected " << networks.size() << " networks:";
  for (Network* network : networks) {
    LOG(LS_INFO) << network->ToString() << " own address "
                 << SocketAddress::IPToString(network->ip());
    delete network;
  }
}

}  // namespace talk_base
