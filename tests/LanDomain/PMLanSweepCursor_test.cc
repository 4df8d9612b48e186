// The order of the subnet sweep, without a network: which networks are swept and in which
// order, the initial fill from both ends, and the hand-over that closes in on each network,
// played with a pool of probers that come free in turn.
#include "LanDomain/PMLanSweepCursor.h"

#include <arpa/inet.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pm_lan_sweep_cursor_test {

uint32 Ip(const char* dotted) {
  in_addr a;
  inet_pton(AF_INET, dotted, &a);
  return ntohl(a.s_addr);
}

std::vector<PMLanSweepNetwork> OneNetwork(const std::string& prefix, int own) {
  PMLanSweepNetwork n;
  n.prefix = prefix;
  n.own_host = own;
  return {n};
}

std::vector<std::string> Hosts(const std::string& prefix, const std::vector<int>& octets) {
  std::vector<std::string> out;
  for (int o : octets)
    out.push_back(prefix + std::to_string(o));
  return out;
}

// The initial fill, as pairs from the bottom and the top.
std::vector<int> Interleaved(int low, int high, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(low + i);
    out.push_back(high - i);
  }
  return out;
}

// A whole sweep with a pool of probers that come free in the order they were handed a host
// (first in, first out), as probes that all take the same time would. Returns every host
// probed, in order; |idled| counts hand-overs that left a prober idle.
std::vector<std::string> Sweep(const std::vector<PMLanSweepNetwork>& networks, int* idled) {
  PMLanSweepCursor cursor;
  std::vector<std::string> probed = cursor.Start(networks);
  std::deque<int> pool;
  for (size_t i = 0; i < probed.size(); ++i)
    pool.push_back(static_cast<int>(i));
  *idled = 0;
  int bound = 100000;
  while (!pool.empty() && --bound > 0) {
    const int prober = pool.front();
    pool.pop_front();
    std::string host;
    const PMLanSweepCursor::Step step = cursor.Next(&host);
    if (step == PMLanSweepCursor::kProbe) {
      probed.push_back(host);
      pool.push_back(prober);
    } else if (step == PMLanSweepCursor::kIdle) {
      ++*idled;
    }
  }
  EXPECT_GT(bound, 0);
  EXPECT_TRUE(cursor.exhausted());
  return probed;
}

TEST(PMLanSweepCursorTest, InitialFillStartsFromBothEnds) {
  const struct {
    int own;
    std::vector<int> first;
  } cases[] = {
      // .1 to .16 and .254 down to .239; the device's .23 lies beyond.
      {23, Interleaved(1, 254, 16)},
      // The device at .1: the first pass starts nothing, 30 probers (.2-.16, .254-.240).
      {1, Interleaved(2, 254, 15)},
      // The device at .250: that pass starts only its bottom host.
      {250, {1,   254, 2,   253, 3,   252, 4,   251, 5,   6,  249, 7,  248, 8,  247, 9,
             246, 10,  245, 11,  244, 12,  243, 13,  242, 14, 241, 15, 240, 16, 239}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own);
    PMLanSweepCursor cursor;
    EXPECT_EQ(Hosts("192.168.1.", c.first), cursor.Start(OneNetwork("192.168.1.", c.own)));
  }
}

TEST(PMLanSweepCursorTest, HandOverAlternatesFromTheBottomAndTheTop) {
  PMLanSweepCursor cursor;
  cursor.Start(OneNetwork("192.168.1.", 23));
  std::vector<std::string> next;
  std::string host;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(PMLanSweepCursor::kProbe, cursor.Next(&host));
    next.push_back(host);
  }
  EXPECT_EQ(Hosts("192.168.1.", {17, 238, 18, 237, 19, 236, 20, 235}), next);
  // .21, .234, .22, .233, then the device's own .23 leaves that prober idle.
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(PMLanSweepCursor::kProbe, cursor.Next(&host));
  EXPECT_EQ(PMLanSweepCursor::kIdle, cursor.Next(&host));
  ASSERT_EQ(PMLanSweepCursor::kProbe, cursor.Next(&host));
  EXPECT_EQ("192.168.1.232", host);
  ASSERT_EQ(PMLanSweepCursor::kProbe, cursor.Next(&host));
  EXPECT_EQ("192.168.1.24", host);
}

// Every host from 1 to 254 but the device's own is probed exactly once, wherever the device
// sits; 255 never.
TEST(PMLanSweepCursorTest, AWholeNetworkIsProbedOnceWithoutOwnHostAndBroadcast) {
  for (int own : {1, 2, 16, 17, 23, 128, 129, 238, 239, 250, 254}) {
    SCOPED_TRACE(own);
    int idled = 0;
    const std::vector<std::string> probed = Sweep(OneNetwork("10.0.0.", own), &idled);
    EXPECT_EQ(253u, probed.size());
    const std::set<std::string> unique(probed.begin(), probed.end());
    EXPECT_EQ(253u, unique.size());
    EXPECT_EQ(0u, unique.count("10.0.0." + std::to_string(own)));
    EXPECT_EQ(0u, unique.count("10.0.0.255"));
    EXPECT_EQ(0u, unique.count("10.0.0.0"));
    // The own host is met by a hand-over only when the initial fill did not pass it.
    EXPECT_EQ((own > 16 && own < 239) ? 1 : 0, idled);
  }
}

TEST(PMLanSweepCursorTest, NetworksAreSweptInTurnEachFromItsOwnEnds) {
  PMLanSweepNetwork a, b;
  a.prefix = "192.168.59.";
  a.own_host = 5;
  b.prefix = "10.0.0.";
  b.own_host = 7;
  int idled = 0;
  const std::vector<std::string> probed = Sweep({a, b}, &idled);
  ASSERT_EQ(506u, probed.size());
  for (size_t i = 0; i < probed.size(); ++i)
    EXPECT_EQ(i < 253 ? "192.168.59." : "10.0.0.", probed[i].substr(0, i < 253 ? 11 : 7)) << i;
  // The second network starts at its bottom or top end, not where the first one stopped.
  EXPECT_TRUE(probed[253] == "10.0.0.1" || probed[253] == "10.0.0.254") << probed[253];
  EXPECT_EQ(1, idled);  // .7 of the second network
}

// After the last network, every prober that comes free is told so, and stays told.
TEST(PMLanSweepCursorTest, ExhaustedAfterTheLastNetwork) {
  PMLanSweepCursor cursor;
  cursor.Start(OneNetwork("10.0.0.", 1));
  std::string host;
  int handed = 0;
  while (cursor.Next(&host) != PMLanSweepCursor::kExhausted)
    ++handed;
  EXPECT_EQ(253 - 30, handed);
  EXPECT_TRUE(cursor.exhausted());
  EXPECT_EQ(PMLanSweepCursor::kExhausted, cursor.Next(&host));
}

TEST(PMLanSweepCursorTest, SweepNetworksPutsThe59NetworkFirstAndDropsRepeats) {
  std::vector<std::unique_ptr<talk_base::Network>> owned;
  talk_base::NetworkList list;
  auto add = [&](const char* name, const char* prefix, int length, const char* own) {
    owned.emplace_back(new talk_base::Network(name, name, Ip(prefix), length));
    owned.back()->AddIP(Ip(own));
    list.push_back(owned.back().get());
  };
  add("eth0", "10.0.0.0", 8, "10.0.0.7");
  add("eth1", "192.168.59.0", 24, "192.168.59.5");
  add("wlan0", "192.168.1.0", 24, "192.168.1.23");
  add("wlan1", "192.168.1.0", 25, "192.168.1.40");  // the same first three octets: once
  add("eth2", "172.16.0.0", 0, "172.16.0.9");       // no prefix: left out
  add("eth3", "10.59.0.0", 16, "10.59.0.3");        // 59 in the second octet does not count
  add("eth4", "172.20.159.0", 24, "172.20.159.4");  // nor 159 in the third
  const std::vector<PMLanSweepNetwork> sweep = PMLanSweepCursor::SweepNetworks(list);
  std::vector<std::string> prefixes;
  std::vector<int> own;
  for (const PMLanSweepNetwork& n : sweep) {
    prefixes.push_back(n.prefix);
    own.push_back(n.own_host);
  }
  EXPECT_EQ(
      (std::vector<std::string>{"192.168.59.", "10.0.0.", "192.168.1.", "10.59.0.", "172.20.159."}),
      prefixes);
  EXPECT_EQ((std::vector<int>{5, 7, 23, 3, 4}), own);
}

}  // namespace pm_lan_sweep_cursor_test
