// A made-up interface list behind the interface-list seam (base/ifaddrscalls.h), for walks of
// entries that no kernel would list (no netmask, an IPv6 netmask) and for a failing getifaddrs.
#ifndef TESTS_SUPPORT_FAKEIFADDRS_H_
#define TESTS_SUPPORT_FAKEIFADDRS_H_

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <deque>
#include <string>
#include <vector>

#include "base/ifaddrscalls.h"

namespace pmtest {

// One entry: |address| and |netmask| are dotted IPv4 texts, "v6" for an IPv6 address, "packet"
// for a link-layer entry, or empty for none.
struct FakeIfEntry {
  std::string name;
  unsigned int flags;
  std::string address;
  std::string netmask;
};

const unsigned int kUpRunning = IFF_UP | IFF_RUNNING;

// Installs the list while it lives (one at a time; the test's thread). Counts the calls.
class FakeIfAddrs {
 public:
  // |fail|: getifaddrs answers -1.
  explicit FakeIfAddrs(const std::vector<FakeIfEntry>& entries, bool fail = false) : fail_(fail) {
    for (const FakeIfEntry& e : entries) {
      names_.push_back(e.name);
      nodes_.emplace_back();
      ifaddrs& node = nodes_.back();
      node = ifaddrs();
      node.ifa_name = &names_.back()[0];
      node.ifa_flags = e.flags;
      node.ifa_addr = Sockaddr(e.address);
      node.ifa_netmask = Sockaddr(e.netmask);
    }
    for (size_t i = 0; i + 1 < nodes_.size(); ++i)
      nodes_[i].ifa_next = &nodes_[i + 1];
    current_ = this;
    static const talk_base::IfAddrsCalls calls = {&Get, &Free};
    talk_base::SetIfAddrsCalls(&calls);
  }
  ~FakeIfAddrs() {
    talk_base::SetIfAddrsCalls(nullptr);
    current_ = nullptr;
  }
  FakeIfAddrs(const FakeIfAddrs&) = delete;
  FakeIfAddrs& operator=(const FakeIfAddrs&) = delete;

  int gets() const { return gets_; }
  int frees() const { return frees_; }

 private:
  sockaddr* Sockaddr(const std::string& text) {
    if (text.empty())
      return nullptr;
    addresses_.emplace_back();
    sockaddr_storage& storage = addresses_.back();
    storage = sockaddr_storage();
    if (text == "v6") {
      storage.ss_family = AF_INET6;
    } else if (text == "packet") {
      storage.ss_family = AF_PACKET;
    } else {
      sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      inet_pton(AF_INET, text.c_str(), &in->sin_addr);
    }
    return reinterpret_cast<sockaddr*>(&storage);
  }

  static int Get(ifaddrs** list) {
    ++current_->gets_;
    if (current_->fail_)
      return -1;
    *list = current_->nodes_.empty() ? nullptr : &current_->nodes_[0];
    return 0;
  }
  static void Free(ifaddrs*) { ++current_->frees_; }

  static FakeIfAddrs* current_;
  const bool fail_;
  int gets_ = 0;
  int frees_ = 0;
  std::deque<std::string> names_;  // deques: elements stay where they are
  std::deque<sockaddr_storage> addresses_;
  std::deque<ifaddrs> nodes_;
};

inline FakeIfAddrs* FakeIfAddrs::current_ = nullptr;

}  // namespace pmtest

#endif  // TESTS_SUPPORT_FAKEIFADDRS_H_
