/*
 * Holds an IPv4 endpoint as a host-order address, a port and an optional host name, and converts
 * it to and from sockaddr_in and dotted text. A name that parses as a dotted literal sets the
 * address at once. Any other name leaves the address 0 until ResolveIP looks it up, and while it
 * is unresolved, printing and equality go by the name.
 */
#include "base/socketaddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <sstream>

namespace talk_base {

SocketAddress::SocketAddress() : ip_(0), port_(0) {}

SocketAddress::SocketAddress(const std::string& hostname, int port) : ip_(0), port_(0) {
  SetIP(hostname);
  SetPort(port);
}

SocketAddress::SocketAddress(uint32 ip, int port) : ip_(ip), port_(0) {
  SetPort(port);
}

void SocketAddress::Clear() {
  hostname_.clear();
  ip_ = 0;
  port_ = 0;
}

bool SocketAddress::IsNil() const {
  return hostname_.empty() && ip_ == 0 && port_ == 0;
}

bool SocketAddress::IsUnresolvedIP() const {
  return ip_ == 0 && !hostname_.empty() && !StringToIP(hostname_, NULL);
}

void SocketAddress::SetIP(uint32 ip) {
  hostname_.clear();
  ip_ = ip;
}

void SocketAddress::SetIP(const std::string& hostname) {
  hostname_ = hostname;
  // Reset first: StringToIP leaves ip_ untouched when the name is not a literal.
  ip_ = 0;
  StringToIP(hostname, &ip_);
}

void SocketAddress::SetResolvedIP(uint32 ip) {
  ip_ = ip;
}

void SocketAddress::SetPort(int port) {
  // Keeps the low 16 bits, so 70000 becomes 4464.
  port_ = static_cast<uint16>(port);
}

std::string SocketAddress::IPAsString() const {
  return IPToString(ip_);
}

std::string SocketAddress::ToString() const {
  std::ostringstream os;
  os << (IsUnresolvedIP() ? hostname_ : IPAsString()) << ":" << port_;
  return os.str();
}

void SocketAddress::ToSockAddr(sockaddr_in* saddr) const {
  memset(saddr, 0, sizeof(*saddr));
  saddr->sin_family = AF_INET;
  saddr->sin_port = htons(port_);
  saddr->sin_addr.s_addr = htonl(ip_);
}

bool SocketAddress::FromSockAddr(const sockaddr_in& saddr) {
  if (saddr.sin_family != AF_INET)
    return false;
  SetIP(ntohl(saddr.sin_addr.s_addr));
  SetPort(ntohs(saddr.sin_port));
  return true;
}

bool SocketAddress::ResolveIP(int* error) {
  if (error)
    *error = 0;
  // An empty name or an already known address needs no look-up and counts as success.
  if (hostname_.empty() || !IsUnresolvedIP())
    return true;
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = NULL;
  int rv = getaddrinfo(hostname_.c_str(), NULL, &hints, &result);
  if (rv != 0 || result == NULL) {
    if (error)
      *error = rv != 0 ? rv : EAI_NONAME;
    if (result)
      freeaddrinfo(result);
    return false;
  }
  // Only the first entry is used; the AF_INET hint makes it a sockaddr_in.
  const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  ip_ = ntohl(sin->sin_addr.s_addr);
  freeaddrinfo(result);
  return true;
}

std::string SocketAddress::IPToString(uint32 ip) {
  std::ostringstream os;
  os << ((ip >> 24) & 0xFF) << "." << ((ip >> 16) & 0xFF) << "." << ((ip >> 8) & 0xFF) << "."
     << (ip & 0xFF);
  return os.str();
}

bool SocketAddress::StringToIP(const std::string& str, uint32* ip) {
  in_addr addr;
  if (inet_pton(AF_INET, str.c_str(), &addr) != 1)
    return false;
  if (ip)
    *ip = ntohl(addr.s_addr);
  return true;
}

bool SocketAddress::operator==(const SocketAddress& other) const {
  if (port_ != other.port_)
    return false;
  // When either side is unresolved, only names are compared, so a host name never equals a numeric
  // address until it is resolved.
  if (IsUnresolvedIP() || other.IsUnresolvedIP())
    return hostname_ == other.hostname_;
  return ip_ == other.ip_;
}

bool SocketAddress::operator<(const SocketAddress& other) const {
  // Address first, then name, then port, so unresolved names (address 0) sort before any nonzero
  // address.
  if (ip_ != other.ip_)
    return ip_ < other.ip_;
  if (hostname_ != other.hostname_)
    return hostname_ < other.hostname_;
  return port_ < other.port_;
}

}  // namespace talk_base
