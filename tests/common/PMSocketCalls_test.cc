// The system's socket calls refuse, in a build of this PC, every destination off the loopback
// that no test declared. The calls run inside a namespace of the test whose one link leads
// nowhere and carries the default route: there the kernel itself would send to any address, so
// a refusal can only be the seam's (its count tells it apart from the kernel's own errors).
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/PMSocketCalls.h"
#include "common/PMTestSubnets.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/net/socket_test_util.h"

namespace pm_socket_calls_test {

#if defined(PM_DEVICE_BUILD)
const bool kDeviceBuild = true;
#else
const bool kDeviceBuild = false;
#endif

sockaddr_in Address(const char* dotted, uint16_t port) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  EXPECT_EQ(1, inet_pton(AF_INET, dotted, &to.sin_addr)) << dotted;
  return to;
}

// A UDP socket that may broadcast; closed with the object.
struct Udp {
  Udp() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  }
  ~Udp() { close(fd); }
  const int fd;
};

class SocketCallsDestinationTest : public testing::Test {
 protected:
  void SetUp() override {
    ForgetTestSubnets();
    PM_MAKE_NETNS_OR_SKIP(ns_);
    ASSERT_TRUE(ns_->AddLink("eth0"));
    ASSERT_TRUE(ns_->AddAddress("eth0", "10.201.0.1/24"));
    ASSERT_TRUE(ns_->Ip({"route", "add", "default", "dev", "eth0"}));
  }
  void TearDown() override { ForgetTestSubnets(); }

  std::unique_ptr<pmtest::NetNamespace> ns_;
};

TEST_F(SocketCallsDestinationTest, OffTheLoopbackOnlyWhatATestDeclared) {
  struct Case {
    const char* what;
    const char* declared;  // the test's declarations, PM_TEST_SUBNETS' form
    const char* to;
    bool allowed;
  } cases[] = {
      {"the loopback", "", "127.0.0.1", true},
      {"anywhere in 127.0.0.0/8", "", "127.45.6.7", true},
      {"a host of the declared subnet", "10.201.0.0/24", "10.201.0.7", true},
      {"the declared subnet's broadcast", "10.201.0.0/24", "10.201.0.255", true},
      {"a host next to the declared subnet", "10.201.0.0/24", "10.201.1.7", false},
      {"the broadcast address, declared", "10.201.0.0/24,255.255.255.255/32", "255.255.255.255",
       true},
      {"the broadcast address, not declared", "10.201.0.0/24", "255.255.255.255", false},
      {"a declared single address", "10.201.0.9", "10.201.0.9", true},
      {"another host of the subnet of a single address", "10.201.0.9", "10.201.0.10", false},
      {"a host nobody declared", "", "192.0.2.1", false},
      {"a host nobody declared, beside a declaration", "10.201.0.0/24", "192.0.2.1", false},
  };
  const bool ran = ns_->RunInside([&] {
    const PMSocketCalls& calls = PMSockCalls();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ForgetTestSubnets();
      ASSERT_TRUE(DeclareTestSubnets(c.declared).empty());
      const bool allowed = c.allowed || kDeviceBuild;
      const sockaddr_in to = Address(c.to, 9);
      const sockaddr* address = reinterpret_cast<const sockaddr*>(&to);
      const char payload[] = "probe";

      Udp sender;
      ASSERT_GE(sender.fd, 0);
      errno = 0;
      const ssize_t sent =
          calls.sendto(sender.fd, payload, sizeof(payload), 0, address, sizeof(to));
      const int send_error = errno;
      Udp connected;
      ASSERT_GE(connected.fd, 0);
      errno = 0;
      const int connect_result = calls.connect(connected.fd, address, sizeof(to));
      const int connect_error = errno;

      if (allowed) {
        EXPECT_EQ(static_cast<ssize_t>(sizeof(payload)), sent) << strerror(send_error);
        EXPECT_EQ(0, connect_result) << strerror(connect_error);
        EXPECT_EQ(0, PMRefusedDestinations());
      } else {
        EXPECT_EQ(-1, sent);
        EXPECT_EQ(ENETUNREACH, send_error);
        EXPECT_EQ(-1, connect_result);
        EXPECT_EQ(ENETUNREACH, connect_error);
        EXPECT_EQ(2, PMRefusedDestinations());
      }
    }
  });
  EXPECT_TRUE(ran);
}

#if !defined(PM_DEVICE_BUILD)
// A sweep or a retry loop meets the same refused address again and again: each refusal fails
// its call, and each address is logged once.
TEST_F(SocketCallsDestinationTest, EachRefusedAddressIsLoggedOnce) {
  sockettest::LogCapture log(talk_base::LS_ERROR);
  const bool ran = ns_->RunInside([&] {
    Udp sender;
    ASSERT_GE(sender.fd, 0);
    const char payload[] = "x";
    for (const char* to : {"192.0.2.1", "192.0.2.1", "192.0.2.2", "192.0.2.1"}) {
      const sockaddr_in address = Address(to, 9);
      EXPECT_EQ(-1,
                PMSockCalls().sendto(sender.fd, payload, sizeof(payload), 0,
                                     reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
    }
  });
  ASSERT_TRUE(ran);
  EXPECT_EQ(4, PMRefusedDestinations());
  EXPECT_EQ(1, log.Count("Destination 192.0.2.1 refused"));
  EXPECT_EQ(1, log.Count("Destination 192.0.2.2 refused"));
  // Forgotten with the declarations: the next test's refusals are logged again.
  ForgetTestSubnets();
  const sockaddr_in again = Address("192.0.2.1", 9);
  EXPECT_TRUE(PMRefuseDestination(reinterpret_cast<const sockaddr*>(&again), sizeof(again)));
  EXPECT_EQ(2, log.Count("Destination 192.0.2.1 refused"));
}
#endif

TEST(TestSubnetListTest, EveryItemThatIsNoSubnetIsNamedAndNothingOfItDeclared) {
  struct Case {
    const char* list;
    std::vector<std::string> bad;
    const char* reachable;  // an address the good items allow, or null
  } cases[] = {
      {"10.66.0.0/24,255.255.255.255/32", {}, "10.66.0.200"},
      {"10.66.0.2/24", {}, "10.66.0.77"},  // the host bits are ignored
      {"10.66.0.2", {}, "10.66.0.2"},      // one address
      {"10.66.0.0/33", {"10.66.0.0/33"}, nullptr},
      {"10.66.0.0/-1", {"10.66.0.0/-1"}, nullptr},
      {"10.66.0.0/", {"10.66.0.0/"}, nullptr},
      {"10.66.0.0/2x", {"10.66.0.0/2x"}, nullptr},
      {"10.66.0/24", {"10.66.0/24"}, nullptr},
      {"receiver/24,10.67.0.0/16", {"receiver/24"}, "10.67.3.4"},
      {" 10.66.0.0/24", {" 10.66.0.0/24"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    ForgetTestSubnets();
    EXPECT_EQ(c.bad, DeclareTestSubnets(c.list));
    if (c.reachable) {
      const sockaddr_in to = Address(c.reachable, 9);
      EXPECT_TRUE(PMDestinationAllowed(reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
    }
    if (!kDeviceBuild) {
      const sockaddr_in other = Address("10.66.1.1", 9);
      EXPECT_FALSE(PMDestinationAllowed(reinterpret_cast<const sockaddr*>(&other), sizeof(other)))
          << "a bad item declared something";
    }
  }
  ForgetTestSubnets();
}

}  // namespace pm_socket_calls_test
