/*
 * Checks how BasicNetworkManager turns an interface list into networks: first the mask arithmetic,
 * then a faked list whose reads and releases are counted, then a list that cannot be read, then a
 * real network namespace. Describe flattens a result into one string per network, so a whole list
 * can be compared at once, in order. Free deletes the Network objects that each call hands to the
 * caller.
 */
#include "base/network.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/socketaddress.h"
#include "tests/support/FakeIfAddrs.h"
#include "tests/support/NetNamespace.h"

using talk_base::BasicNetworkManager;
using talk_base::Network;
using talk_base::NetworkList;
using talk_base::SocketAddress;

namespace network_test {

// "name prefix/length own-addresses..." for each network, "(ignored)" appended where marked.
std::vector<std::string> Describe(const NetworkList& networks) {
  std::vector<std::string> out;
  for (const Network* n : networks) {
    std::string line = n->name() + " " + SocketAddress::IPToString(n->prefix()) + "/" +
                       std::to_string(n->prefix_length());
    for (uint32 ip : n->ips())
      line += " " + SocketAddress::IPToString(ip);
    if (n->ignored())
      line += " (ignored)";
    out.push_back(line);
  }
  return out;
}

// The returned list owns its Network objects. Without this, each enumeration would leak them, and
// leak checks would report it.
void Free(NetworkList* networks) {
  for (Network* n : *networks)
    delete n;
  networks->clear();
}

TEST(NetworkTest, MaskBitsAndPrefixes) {
  struct Case {
    const char* mask;
    int bits;
    const char* ip;
    const char* prefix;
  } cases[] = {
      {"255.255.255.0", 24, "192.168.1.5", "192.168.1.0"}, {"255.0.0.0", 8, "10.0.0.7", "10.0.0.0"},
      {"255.255.255.255", 32, "172.16.0.9", "172.16.0.9"}, {"0.0.0.0", 0, "172.16.0.9", "0.0.0.0"},
      {"255.255.240.0", 20, "172.16.77.9", "172.16.64.0"},
  };
  for (const Case& c : cases) {
    uint32 mask = 0, ip = 0;
    ASSERT_TRUE(SocketAddress::StringToIP(c.mask, &mask));
    ASSERT_TRUE(SocketAddress::StringToIP(c.ip, &ip));
    EXPECT_EQ(c.bits, talk_base::CountIPMaskBits(mask)) << c.mask;
    EXPECT_EQ(c.prefix, SocketAddress::IPToString(talk_base::TruncateIP(ip, c.bits))) << c.ip;
  }
}

// Entries that no kernel lists side by side: what is skipped, ignored, merged and kept apart.
TEST(NetworkTest, EnumerationSkipsIgnoresAndMergesListedEntries) {
  pmtest::FakeIfAddrs list({
      {"lo", IFF_LOOPBACK | pmtest::kUpRunning, "127.0.0.1", "255.0.0.0"},
      {"wlan0", pmtest::kUpRunning, "packet", ""},
      {"wlan0", pmtest::kUpRunning, "192.168.1.5", "255.255.255.0"},
      {"eth1", IFF_UP, "172.16.5.1", "255.255.0.0"},  // no carrier
      {"eth2", pmtest::kUpRunning, "10.1.0.1", ""},   // no netmask
      {"eth3", pmtest::kUpRunning, "v6", "v6"},
      {"eth5", 0, "10.5.0.1", "255.255.0.0"},  // down
      {"wlan0", pmtest::kUpRunning, "10.0.0.7", "255.0.0.0"},
      {"wlan0", pmtest::kUpRunning, "192.168.1.6", "255.255.255.0"},
      {"wlan0", pmtest::kUpRunning, "192.168.1.5", "255.255.255.0"},  // listed twice
      {"eth4", pmtest::kUpRunning, "172.16.0.9", "255.255.255.255"},
  });
  BasicNetworkManager manager;
  NetworkList networks;
  ASSERT_TRUE(manager.GetExistNetworks(&networks));
  EXPECT_EQ(
      (std::vector<std::string>{"wlan0 192.168.1.0/24 192.168.1.5 192.168.1.6",
                                "wlan0 10.0.0.0/8 10.0.0.7", "eth4 172.16.0.9/32 172.16.0.9"}),
      Describe(networks));
  // A network's ip() is the first address listed for it.
  EXPECT_EQ("192.168.1.5", SocketAddress::IPToString(networks[0]->ip()));
  Free(&networks);

  // Passing true also returns the loopback, no-carrier and down interfaces, marked ignored, in
  // list order. Entries without an IPv4 address or netmask are still dropped.
  ASSERT_TRUE(manager.CreateNetworks(true, &networks));
  EXPECT_EQ(
      (std::vector<std::string>{
          "lo 127.0.0.0/8 127.0.0.1 (ignored)", "wlan0 192.168.1.0/24 192.168.1.5 192.168.1.6",
          "eth1 172.16.0.0/16 172.16.5.1 (ignored)", "eth5 10.5.0.0/16 10.5.0.1 (ignored)",
          "wlan0 10.0.0.0/8 10.0.0.7", "eth4 172.16.0.9/32 172.16.0.9"}),
      Describe(networks));
  Free(&networks);
  manager.DumpNetworks(true);
  // Each list read from the fake was released again.
  EXPECT_EQ(list.gets(), list.frees());
}

TEST(NetworkTest, AListThatCannotBeReadGivesNoNetworks) {
  pmtest::FakeIfAddrs list({}, /*fail=*/true);
  BasicNetworkManager manager;
  NetworkList networks;
  networks.push_back(nullptr);  // cleared, not freed
  // A failed read returns false and leaves the output empty, with nothing to release.
  EXPECT_FALSE(manager.GetExistNetworks(&networks));
  EXPECT_TRUE(networks.empty());
  EXPECT_EQ(1, list.gets());
  EXPECT_EQ(0, list.frees());
}

// The kernel's own list, in a namespace of the test: loopback and a link that is down are
// ignored, two addresses of one subnet are one network, another subnet on the same link is a
// network of its own.
TEST(NetworkTest, EnumeratesTheNetworksOfANamespace) {
  PM_NETNS_OR_SKIP(ns);
  ASSERT_TRUE(ns->AddLink("wlan0"));
  ASSERT_TRUE(ns->AddAddress("wlan0", "192.168.1.5/24"));
  ASSERT_TRUE(ns->AddAddress("wlan0", "10.0.0.7/8"));
  ASSERT_TRUE(ns->AddAddress("wlan0", "192.168.1.6/24"));
  ASSERT_TRUE(ns->AddLink("eth1"));
  ASSERT_TRUE(ns->AddAddress("eth1", "172.16.0.9/32"));
  ASSERT_TRUE(ns->AddLink("eth2"));
  ASSERT_TRUE(ns->AddAddress("eth2", "172.17.5.1/16"));
  ASSERT_TRUE(ns->Ip({"link", "set", "eth2", "down"}));

  std::vector<std::string> found;
  ns->RunInside([&] {
    BasicNetworkManager manager;
    NetworkList networks;
    // An ASSERT inside the lambda only returns from the lambda. found then stays empty, and the
    // comparison below fails.
    ASSERT_TRUE(manager.GetExistNetworks(&networks));
    found = Describe(networks);
    Free(&networks);
  });
  EXPECT_EQ(
      (std::vector<std::string>{"wlan0 192.168.1.0/24 192.168.1.5 192.168.1.6",
                                "wlan0 10.0.0.0/8 10.0.0.7", "eth1 172.16.0.9/32 172.16.0.9"}),
      found);
}

}  // namespace network_test
