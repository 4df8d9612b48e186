// The machine's IPv4 networks, enumerated from its interface addresses: what a subnet sweep
// walks. IPv6 is not used by the system and is left out.
#ifndef BASE_NETWORK_H_
#define BASE_NETWORK_H_

#include <string>
#include <vector>

#include "base/basictypes.h"

namespace talk_base {

// One network of one interface: the interface's name, the network's prefix (the host-order
// address with the host bits clear) and prefix length, and this machine's own addresses in it.
// A value; copy freely.
class Network {
 public:
  Network(const std::string& name,
          const std::string& description,
          uint32 prefix,
          int prefix_length);

  const std::string& name() const { return name_; }
  // Text for log lines; the interface's name.
  const std::string& description() const { return description_; }
  uint32 prefix() const { return prefix_; }
  int prefix_length() const { return prefix_length_; }
  // The first of this machine's addresses in the network (host order), 0 when none.
  uint32 ip() const { return ips_.empty() ? 0 : ips_.front(); }
  const std::vector<uint32>& ips() const { return ips_; }
  // Adds an own address unless it is known already.
  void AddIP(uint32 ip);
  // Whether the manager that made it leaves it out of GetExistNetworks.
  bool ignored() const { return ignored_; }
  void set_ignored(bool ignored) { ignored_ = ignored; }

  // "name%a.b.c.d/len": one interface's network.
  std::string key() const;
  // "Net[name:a.b.c.d/len]", with " (ignored)" for an ignored one.
  std::string ToString() const;

 private:
  std::string name_;
  std::string description_;
  uint32 prefix_;
  int prefix_length_;
  std::vector<uint32> ips_;
  bool ignored_;
};

typedef std::vector<Network*> NetworkList;

// The prefix of |ip| with the host bits of a |prefix_length| netmask clear (host order).
uint32 TruncateIP(uint32 ip, int prefix_length);
// The number of leading one bits of a host-order netmask.
int CountIPMaskBits(uint32 mask);

// Enumerates the machine's IPv4 networks through getifaddrs (see base/ifaddrscalls.h). Each
// distinct (interface, prefix, length) is one network, in the order in which the system lists
// its first address; further addresses of the same interface in it are added to it. Entries
// without an IPv4 address and netmask are skipped. Ignored, and so left out of
// GetExistNetworks: loopback interfaces, and interfaces that are down or have no carrier.
//
// Holds no state between calls: any thread may call it, several at once.
class BasicNetworkManager {
 public:
  BasicNetworkManager();
  ~BasicNetworkManager();

  // Blocks for the enumeration (a netlink round trip). Clears |networks| and fills it with new
  // networks owned by the caller, not the ignored ones. False (the list empty) when the
  // system's list cannot be read.
  bool GetExistNetworks(NetworkList* networks);

  // As GetExistNetworks, and with |include_ignored| the ignored networks too (marked).
  bool CreateNetworks(bool include_ignored, NetworkList* networks);

  // Blocks for an enumeration. Logs every network, with |include_ignored| the ignored ones too,
  // at the informational level.
  void DumpNetworks(bool include_ignored);

  // Whether a network of an interface with |interface_flags| (IFF_*) is ignored.
  static bool IsIgnoredNetwork(unsigned int interface_flags);

 private:
  BasicNetworkManager(const BasicNetworkManager&) = delete;
  BasicNetworkManager& operator=(const BasicNetworkManager&) = delete;
};

}  // namespace talk_base

#endif  // BASE_NETWORK_H_
