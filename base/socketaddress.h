// An IPv4 endpoint: an address and a port, or a host name not yet resolved.

#ifndef BASE_SOCKETADDRESS_H_
#define BASE_SOCKETADDRESS_H_

#include <netinet/in.h>

#include <string>

#include "base/basictypes.h"

namespace talk_base {

// A value type; copy freely. Not shared between threads while it changes.
// The IP address is kept as a host-order integer (127.0.0.1 = 0x7F000001).
class SocketAddress {
 public:
  // The empty address: no host name, 0.0.0.0, port 0.
  SocketAddress();
  // A dotted IPv4 literal is taken as the address; anything else is a host
  // name to resolve (the address stays 0.0.0.0 until then).
  SocketAddress(const std::string& hostname, int port);
  // A numeric address (host order) and port.
  SocketAddress(uint32 ip, int port);

  void Clear();
  // True for the empty address.
  bool IsNil() const;
  // True when a host name is held whose address is not known yet.
  bool IsUnresolvedIP() const;
  // True when the address is 0.0.0.0.
  bool IsAnyIP() const { return ip_ == 0; }
  bool IsLoopbackIP() const { return (ip_ >> 24) == 127; }

  // Sets a numeric address (host order); forgets the host name.
  void SetIP(uint32 ip);
  // As the string constructor, without changing the port.
  void SetIP(const std::string& hostname);
  // Records the address a host name resolved to; the name is kept.
  void SetResolvedIP(uint32 ip);
  void SetPort(int port);

  const std::string& hostname() const { return hostname_; }
  uint32 ip() const { return ip_; }
  uint16 port() const { return port_; }

  // "a.b.c.d".
  std::string IPAsString() const;
  // "a.b.c.d:port", or "name:port" while unresolved.
  std::string ToString() const;

  // To and from the system's form (network byte order).
  void ToSockAddr(sockaddr_in* saddr) const;
  // False (and nothing changed) unless the family is AF_INET.
  bool FromSockAddr(const sockaddr_in& saddr);

  // Resolves the host name to its first IPv4 address (getaddrinfo, AF_INET).
  // Blocks the calling thread for the look-up. True when the address is known
  // afterwards; *error (may be null) takes getaddrinfo's code, 0 on success.
  bool ResolveIP(int* error);

  static std::string IPToString(uint32 ip);
  // Parses a dotted IPv4 literal; false for anything else.
  static bool StringToIP(const std::string& str, uint32* ip);

  bool operator==(const SocketAddress& other) const;
  bool operator!=(const SocketAddress& other) const { return !(*this == other); }
  bool operator<(const SocketAddress& other) const;

 private:
  std::string hostname_;
  uint32 ip_;
  uint16 port_;
};

}  // namespace talk_base

#endif  // BASE_SOCKETADDRESS_H_
