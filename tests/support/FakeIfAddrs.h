// A made-up interface list behind the interface-list seam (base/ifaddrscalls.h), for walks of
// entries that no kernel would list (no netmask, an IPv6 netmask) and for a failing getifaddrs.
#ifndef TESTS_SUPPORT_FAKEIFADDRS_H_
#define TESTS_SUPPORT_FAKEIFADDRS_H_

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <deque>
#include <string>
#include <vector>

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
  explicit FakeIfAddrs(const std::vector<FakeIfEntry>& entries, bool fail = false);
  ~FakeIfAddrs();
  FakeIfAddrs(const FakeIfAddrs&) = delete;
  FakeIfAddrs& operator=(const FakeIfAddrs&) = delete;

  int gets() const { return gets_; }
  int frees() const { return frees_; }

 private:
  sockaddr* Sockaddr(const std::string& text);

  static int Get(ifaddrs** list);
  static void Free(ifaddrs*);

  static FakeIfAddrs* current_;
  const bool fail_;
  int gets_ = 0;
  int frees_ = 0;
  std::deque<std::string> names_;  // deques: elements stay where they are
  std::deque<sockaddr_storage> addresses_;
  std::deque<ifaddrs> nodes_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_FAKEIFADDRS_H_
