/*
 * Keeps one mutex-guarded list of declared IPv4 subnets (network and mask in host order), plus a
 * refusal count and the set of destination texts already logged. Subnets are declared singly, from
 * a comma list, or from the environment. PMDestinationAllowed checks a sockaddr against the
 * loopback and the list. PMRefuseDestination adds counting, logging once per address, and errno.
 * ForgetTestSubnets resets all three.
 */
#include "common/PMTestSubnets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>

#include "base/logging.h"

const char kPMTestSubnetsVariable[] = "PM_TEST_SUBNETS";

namespace {

struct Subnet {
  uint32_t network;  // host order
  uint32_t mask;     // host order
};

std::mutex g_lock;  // guards the three below
std::vector<Subnet> g_subnets;
std::set<std::string> g_logged;  // addresses whose refusal was logged
int g_refused = 0;

uint32_t MaskOf(int prefixLength) {
  // The guards avoid a shift by 32, which C++ leaves undefined. Prefix 0 gives mask 0, which
  // matches every address; 24 gives 0xffffff00.
  if (prefixLength <= 0)
    return 0;
  if (prefixLength >= 32)
    return 0xffffffffu;
  return 0xffffffffu << (32 - prefixLength);
}

// |address| in host order.
bool V4Allowed(uint32_t address) {
  // Top octet 127 is the loopback /8, accepted without taking the lock.
  if ((address >> 24) == 127)
    return true;
  std::lock_guard<std::mutex> lock(g_lock);
  for (const Subnet& subnet : g_subnets) {
    if ((address & subnet.mask) == subnet.network)
      return true;
  }
  return false;
}

// The destination as text for the log: the dotted address, or the family.
std::string AddressText(const sockaddr* to, socklen_t length) {
  char text[INET6_ADDRSTRLEN] = "";
  // The length is checked before each copy, so the copy never reads past the caller's buffer.
  if (to->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in;
    memcpy(&in, to, sizeof(in));
    if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text)))
      return text;
  } else if (to->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6;
    memcpy(&in6, to, sizeof(in6));
    if (inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof(text)))
      return text;
  }
  // Reached for other families, for addresses too short to format, or when inet_ntop fails.
  return "an address of family " + std::to_string(to->sa_family);
}

}  // namespace

bool DeclareTestSubnet(const std::string& network, int prefixLength) {
  in_addr address;
  if (prefixLength < 0 || prefixLength > 32 || inet_pton(AF_INET, network.c_str(), &address) != 1)
    return false;
  const uint32_t mask = MaskOf(prefixLength);
  std::lock_guard<std::mutex> lock(g_lock);
  g_subnets.push_back({ntohl(address.s_addr) & mask, mask});
  return true;
}

std::vector<std::string> DeclareTestSubnets(const std::string& list) {
  std::vector<std::string> bad;
  std::stringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    const size_t slash = item.find('/');
    // Without "/", the whole item is one address: substr(0, npos) keeps all of it.
    int prefix = 32;
    if (slash != std::string::npos) {
      const std::string digits = item.substr(slash + 1);
      char* end = nullptr;
      const long value = strtol(digits.c_str(), &end, 10);
      // Accepts only one or two decimal digits. "40" passes here and is rejected by
      // DeclareTestSubnet; "+8" or "033" become -1. An empty item from ",," fails inet_pton and is
      // reported as bad.
      const bool number = !digits.empty() && digits.size() <= 2 && *end == '\0' &&
                          digits.find_first_not_of("0123456789") == std::string::npos;
      prefix = number ? static_cast<int>(value) : -1;
    }
    if (!DeclareTestSubnet(item.substr(0, slash), prefix))
      bad.push_back(item);
  }
  return bad;
}

void PMDeclareTestSubnetsFromEnvironment() {
#if !defined(PM_DEVICE_BUILD)
  const char* list = getenv(kPMTestSubnetsVariable);
  if (!list)
    return;
  for (const std::string& item : DeclareTestSubnets(list))
    LOG(LS_ERROR) << kPMTestSubnetsVariable << ": " << item << " is no subnet";
#endif
}

void ForgetTestSubnets() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_subnets.clear();
  g_logged.clear();
  g_refused = 0;
}

bool PMDestinationAllowed(const sockaddr* to, socklen_t length) {
#if defined(PM_DEVICE_BUILD)
  (void)to;
  (void)length;
  return true;
#else
  // A null destination is a send on a connected socket, whose destination was checked at connect.
  if (!to)
    return true;
  // Too short to hold even the family field, so the destination is refused.
  if (length < static_cast<socklen_t>(sizeof(sa_family_t)))
    return false;
  if (to->sa_family == AF_INET) {
    if (length < static_cast<socklen_t>(sizeof(sockaddr_in)))
      return false;
    sockaddr_in in;
    memcpy(&in, to, sizeof(in));
    return V4Allowed(ntohl(in.sin_addr.s_addr));
  }
  if (to->sa_family == AF_INET6) {
    if (length < static_cast<socklen_t>(sizeof(sockaddr_in6)))
      return false;
    sockaddr_in6 in6;
    memcpy(&in6, to, sizeof(in6));
    if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr))
      return true;
    // In an IPv4-mapped address, the last four bytes are the IPv4 address in network order, so it
    // gets the IPv4 check. Any other IPv6 address is refused.
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      uint32_t v4;
      memcpy(&v4, &in6.sin6_addr.s6_addr[12], sizeof(v4));
      return V4Allowed(ntohl(v4));
    }
    return false;
  }
  return true;  // a local socket (AF_UNIX, netlink): no host is reached
#endif
}

bool PMRefuseDestination(const sockaddr* to, socklen_t length) {
  if (PMDestinationAllowed(to, length))
    return false;
  const std::string text =
      length >= static_cast<socklen_t>(sizeof(sa_family_t)) ? AddressText(to, length) : "?";
  bool first;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    ++g_refused;
    // insert reports true only the first time a text is seen. The log line is written after the
    // lock is released.
    first = g_logged.insert(text).second;
  }
  if (first) {
    LOG(LS_ERROR) << "Destination " << text
                  << " refused: outside 127.0.0.0/8 and the subnets a test declared";
  }
  // Set after logging, so the log call cannot overwrite errno before the caller reads it.
  errno = ENETUNREACH;
  return true;
}

int PMRefusedDestinations() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_refused;
}
