// The address handler: the walk of a datagram and the message handler on datagrams written out
// from the rtnetlink format, and the thread against the kernel's own address events in a network
// namespace with links named wlan0 and eth0, including a datagram forged by another process.
#include "linux/RV1126/common/IPNLHandler.h"

#include <linux/if_addr.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/NotificationManager.h"
#include "linux/RV1126/common/PairingState.h"
#include "linux/RV1126/common/ReceiverLogin.h"
#include "tests/linux/RV1126/common/PairTestSupport.h"
#include "tests/linux/RV1126/common/StreamerCallsDouble.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/python3.h"

namespace ipnl_handler_test {

using nltest::StreamerCallsDouble;

const int kWaitMs = 30000;
const char kLogin[] = "login 192.168.7.20 6618 128 TKWarden4627";

// Little-endian byte writers for the datagrams below (the machine's order, as netlink's).
void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
bool LittleEndian() {
  const uint16_t one = 1;
  return *reinterpret_cast<const uint8_t*>(&one) == 1;
}

// An attribute: length (header included), type, the data, padding to 4 bytes with |pad|.
std::vector<uint8_t> Attr(uint16_t type, const std::string& data, uint8_t pad = 0) {
  std::vector<uint8_t> out;
  Put16(&out, static_cast<uint16_t>(4 + data.size()));  // rta_len
  Put16(&out, type);                                    // rta_type
  out.insert(out.end(), data.begin(), data.end());
  while (out.size() % 4)
    out.push_back(pad);
  return out;
}

// An address message: the 16-byte header, the 8-byte ifaddrmsg, then |attrs|. |length| replaces
// the header's length field when not 0.
std::vector<uint8_t> AddrMsg(uint16_t type,
                             const std::vector<uint8_t>& attrs,
                             uint32_t length = 0) {
  std::vector<uint8_t> out;
  Put32(&out, length ? length : static_cast<uint32_t>(24 + attrs.size()));  // nlmsg_len
  Put16(&out, type);                                                        // nlmsg_type
  Put16(&out, 0);                                                           // nlmsg_flags
  Put32(&out, 0);                                                           // nlmsg_seq
  Put32(&out, 0);                                                           // nlmsg_pid
  out.push_back(2);                                                         // ifa_family AF_INET
  out.push_back(24);                                                        // ifa_prefixlen
  out.push_back(0);                                                         // ifa_flags
  out.push_back(0);                                                         // ifa_scope
  Put32(&out, 3);                                                           // ifa_index
  out.insert(out.end(), attrs.begin(), attrs.end());
  return out;
}

// A bare header of |type| and |length| (no payload unless the length asks for it: zeros).
std::vector<uint8_t> Header(uint16_t type, uint32_t length = 16) {
  std::vector<uint8_t> out;
  Put32(&out, length);
  Put16(&out, type);
  Put16(&out, 0);
  Put32(&out, 0);
  Put32(&out, 0);
  out.resize(length < 16 ? 16 : length, 0);
  return out;
}

std::vector<uint8_t> Join(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

void StoreReceiver(const std::string& ip, const std::string& name) {
  std::lock_guard<std::mutex> lock(PairingTextLock());
  snprintf(sRX_IP, sizeof(sRX_IP), "%s", ip.c_str());
  snprintf(sRX_Name, sizeof(sRX_Name), "%s", name.c_str());
}

// Hands |datagram| to the walk from the kernel (port 0) or from |port|, as it came off a socket
// (copied into an aligned buffer of its exact size).
int Dispatch(StreamerCallsDouble* streamer,
             const std::vector<uint8_t>& datagram,
             uint32_t port = 0) {
  std::vector<uint32_t> aligned((datagram.size() + 3) / 4);
  if (!datagram.empty())
    memcpy(aligned.data(), datagram.data(), datagram.size());
  sockaddr_nl sender = {};
  sender.nl_family = AF_NETLINK;
  sender.nl_pid = port;
  return DispatchNetlinkDatagram(aligned.data(), datagram.size(), &sender, streamer, msg_handler);
}

class AddressMessageTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LittleEndian());
    pairtest::ResetPairingValues();
  }
  void TearDown() override { pairtest::ResetPairingValues(); }
};

// What one datagram from the kernel leads to, with and without a stored receiver.
TEST_F(AddressMessageTest, DatagramsAsTable) {
  const std::vector<uint8_t> wlan =
      AddrMsg(RTM_NEWADDR, Attr(IFA_LABEL, std::string("wlan0\0", 6)));
  struct Case {
    const char* what;
    bool stored;
    std::vector<uint8_t> datagram;
    int result;
    std::vector<std::string> calls;
    const char* logged;  // a log line that must appear; null: none
  };
  const Case cases[] = {
      {"wlan0, no receiver stored", false, wlan, 0, {"discovery"}, "RTM_NEWADDR wlan0"},
      {"wlan0, receiver stored", true, wlan, 0, {kLogin}, "RX-12 192.168.7.20"},
      {"eth0",
       true,
       AddrMsg(RTM_NEWADDR, Attr(IFA_LABEL, std::string("eth0\0", 5))),
       0,
       {},
       nullptr},
      {"no IFA_LABEL: interface na",
       false,
       AddrMsg(RTM_NEWADDR, Attr(IFA_ADDRESS, std::string("\x0a\x00\x00\x05", 4))),
       0,
       {},
       nullptr},
      {"RTM_DELADDR without label logs na",
       true,
       AddrMsg(RTM_DELADDR, {}),
       0,
       {},
       "RTM_DELADDR na"},
      {"RTM_DELADDR wlan0 only logs",
       true,
       AddrMsg(RTM_DELADDR, Attr(IFA_LABEL, std::string("wlan0\0", 6))),
       0,
       {},
       "RTM_DELADDR wlan0"},
      {"two RTM_NEWADDR in one datagram: the second login refused",
       true,
       Join({wlan, wlan}),
       0,
       {kLogin, "login refused"},
       nullptr},
      {"label not terminated within its attribute, padding and a next attribute after it",
       false,
       AddrMsg(RTM_NEWADDR, Join({Attr(IFA_LABEL, "wlan0", 'X'), Attr(IFA_ADDRESS, "XXXX")})),
       0,
       {"discovery"},
       "RTM_NEWADDR wlan0"},
      {"label longer than an interface name",
       false,
       AddrMsg(RTM_NEWADDR, Attr(IFA_LABEL, "wlan0wlan0wlan0wlan0wlan0")),
       0,
       {},
       nullptr},
      {"later label replaces the earlier",
       false,
       AddrMsg(RTM_NEWADDR, Join({Attr(IFA_LABEL, std::string("eth0\0", 5)),
                                  Attr(IFA_LABEL, std::string("wlan0\0", 6))})),
       0,
       {"discovery"},
       nullptr},
      {"attribute longer than the message: not taken",
       false,
       AddrMsg(RTM_NEWADDR, Join({Attr(IFA_LABEL, std::string("wlan0\0", 6))}), 24 + 4),
       0,
       {},
       nullptr},
      {"message shorter than header and ifaddrmsg skipped, the next one acted on",
       false,
       Join({Header(RTM_NEWADDR, 20), wlan}),
       0,
       {"discovery"},
       nullptr},
      {"length below 16 ends the walk",
       false,
       Join({Header(RTM_NEWADDR, 8), wlan}),
       0,
       {},
       nullptr},
      {"length beyond the datagram ends the walk",
       false,
       Join({wlan, Header(RTM_NEWADDR, 64)}),
       0,
       {"discovery"},
       nullptr},
      {"NLMSG_DONE ends the walk", false, Join({Header(NLMSG_DONE), wlan}), 0, {}, nullptr},
      {"NLMSG_ERROR drops the rest",
       false,
       Join({wlan, Header(NLMSG_ERROR, 36), wlan}),
       -1,
       {"discovery"},
       nullptr},
      {"other message types ignored",
       false,
       Join({AddrMsg(RTM_NEWLINK, Attr(IFA_LABEL, std::string("wlan0\0", 6)))}),
       0,
       {},
       nullptr},
      {"fewer than 16 bytes",
       false,
       std::vector<uint8_t>(wlan.begin(), wlan.begin() + 15),
       0,
       {},
       nullptr},
      {"empty datagram", false, {}, 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pairtest::ResetPairingValues();
    if (c.stored)
      StoreReceiver("192.168.7.20", "RX-12");
    StreamerCallsDouble streamer;
    sockettest::LogCapture log(talk_base::LS_INFO);
    EXPECT_EQ(c.result, Dispatch(&streamer, c.datagram));
    EXPECT_EQ(c.calls, streamer.calls());
    if (c.logged) {
      EXPECT_EQ(1, log.Count(c.logged));
    }
    EXPECT_EQ(0, log.Count("RTM_NEWADDR na"));
  }
}

// The login record the handler hands the controller.
TEST_F(AddressMessageTest, LoginRecordHoldsTheStoredReceiver) {
  StoreReceiver("192.168.7.20", "RX-12");
  StreamerCallsDouble streamer;
  Dispatch(&streamer, AddrMsg(RTM_NEWADDR, Attr(IFA_LABEL, std::string("wlan0\0", 6))));
  const BelongingsRecord r = streamer.last_login();
  EXPECT_EQ(1, r.Valid);
  EXPECT_EQ("192.168.7.20", r.IP);
  EXPECT_EQ(6618u, r.Port);
  EXPECT_EQ(128u, r.RequestFeature);
  EXPECT_EQ(1u, r.State);   // present
  EXPECT_EQ(0u, r.Source);  // entered by hand
  EXPECT_EQ("TKWarden4627", r.GetPassword());
  EXPECT_EQ(0x20001u, r.Version);
}

// The password is a setting: a posted value is what the next login carries, and a value that is
// not a text carries none.
TEST_F(AddressMessageTest, LoginPasswordIsTheSettingsValue) {
  auto post = [](const PMObj& value) {
    PMDictionary payload;
    payload["VALUE"] = value;
    NotificationManager::GetNotificationManager()->PostNotification("PM_Receiver_LoginPassword",
                                                                    &payload);
  };
  const struct {
    PMObj value;
    const char* expected;
  } cases[] = {{PMObj("Another-Password"), "Another-Password"}, {PMObj(7), ""}};
  for (const auto& c : cases) {
    post(c.value);
    BelongingsRecord r;
    FillReceiverLoginRecord(&r);
    EXPECT_EQ(c.expected, r.GetPassword());
  }
  post(PMObj("TKWarden4627"));
  BelongingsRecord r;
  FillReceiverLoginRecord(&r);
  EXPECT_EQ("TKWarden4627", r.GetPassword());
}

// Only the kernel's messages count: the same datagram from another port does nothing.
TEST_F(AddressMessageTest, MessagesNotFromTheKernelAreIgnored) {
  const std::vector<uint8_t> wlan =
      AddrMsg(RTM_NEWADDR, Attr(IFA_LABEL, std::string("wlan0\0", 6)));
  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored" : "not stored");
    pairtest::ResetPairingValues();
    if (stored)
      StoreReceiver("192.168.7.20", "RX-12");
    StreamerCallsDouble streamer;
    EXPECT_EQ(0, Dispatch(&streamer, wlan, 4242));
    EXPECT_TRUE(streamer.calls().empty());
  }
}

// A failed receive is logged with the system's text and its result returned; a datagram that
// did not come through netlink (here a datagram socket pair) has no kernel sender and is ignored.
TEST_F(AddressMessageTest, ReadNetlinkFailureAndForeignSocket) {
  StreamerCallsDouble streamer;
  {
    sockettest::LogCapture log(talk_base::LS_INFO);
    EXPECT_EQ(-1, read_netlink(-1, &streamer, msg_handler));
    EXPECT_EQ(1, log.Count("int read_netlink(SOCKET, ScreenStreamerInstance*, int "
                           "(*)(ScreenStreamerInstance*, sockaddr_nl*, nlmsghdr*)): " +
                           std::string(strerror(EBADF))));
  }
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair));
  const std::vector<uint8_t> wlan =
      AddrMsg(RTM_NEWADDR, Attr(IFA_LABEL, std::string("wlan0\0", 6)));
  ASSERT_EQ(static_cast<ssize_t>(wlan.size()), write(pair[1], wlan.data(), wlan.size()));
  EXPECT_EQ(0, read_netlink(pair[0], &streamer, msg_handler));
  EXPECT_EQ(0, read_netlink(pair[0], &streamer, msg_handler));  // nothing waiting
  close(pair[0]);
  close(pair[1]);
  EXPECT_TRUE(streamer.calls().empty());
}

TEST(ParseRtattr, FillsByTypeWithinTheLength) {
  const int kWhole = 1000;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int len;                   // kWhole: the whole of |bytes|
    std::vector<int> offsets;  // per type 0..3: the offset stored, -1 for none
  };
  const Case cases[] = {
      {"three attributes",
       Join({Attr(1, "ab"), Attr(3, "wlan0"), Attr(2, "")}),
       kWhole,
       {-1, 0, 20, 8}},
      {"type above the highest ignored",
       Join({Attr(9, "x"), Attr(2, "y")}),
       kWhole,
       {-1, -1, 8, -1}},
      {"later of one type replaces", Join({Attr(1, "a"), Attr(1, "b")}), kWhole, {-1, 8, -1, -1}},
      {"length beyond what remains stops",
       Join({Attr(1, "a"), Attr(2, "bcdefgh")}),
       14,
       {-1, 0, -1, -1}},
      {"length below the header stops",
       Join({Attr(1, "a"), {2, 0, 2, 0}, Attr(3, "c")}),
       kWhole,
       {-1, 0, -1, -1}},
      {"negative length", Attr(1, "a"), -4, {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> aligned((c.bytes.size() + 3) / 4 + 1);
    memcpy(aligned.data(), c.bytes.data(), c.bytes.size());
    rtattr* first = reinterpret_cast<rtattr*>(aligned.data());
    rtattr* tb[4] = {};
    parse_rtattr(tb, 3, first, c.len == kWhole ? static_cast<int>(c.bytes.size()) : c.len);
    for (int type = 0; type < 4; ++type) {
      const int offset =
          tb[type]
              ? static_cast<int>(reinterpret_cast<char*>(tb[type]) - reinterpret_cast<char*>(first))
              : -1;
      EXPECT_EQ(c.offsets[type], offset) << "type " << type;
    }
  }
}

// The thread in a namespace of its own with dummy links wlan0 and eth0.
struct Rig {
  // Fails the test (or skips it) when the namespace cannot be made.
  bool Make() {
    std::string why;
    ns = pmtest::NetNamespace::Create(&why);
    if (!ns) {
      if (pmtest::InCI())
        ADD_FAILURE() << pmtest::NetNamespaceUnavailable(why);
      return false;
    }
    return ns->AddLink("wlan0") && ns->AddLink("eth0");
  }
  // Starts the handler on a thread of the namespace and waits until it listens.
  void StartHandler() {
    handler.reset(new IPNLHandler(&streamer));
    ASSERT_TRUE(ns->RunInside([&] { ASSERT_TRUE(handler->Start()); }));
    ASSERT_TRUE(handler->WaitUntilListening(kWaitMs));
    ASSERT_NE(0u, handler->PortId());
  }
  // Removes |cidr| from wlan0: an event that only logs, after which every event before it has
  // been handled.
  void Settle(const std::string& cidr) {
    log.Watch("RTM_DELADDR wlan0");
    ASSERT_TRUE(ns->Ip({"addr", "del", cidr, "dev", "wlan0"}));
    ASSERT_TRUE(log.WaitFor(kWaitMs));
  }

  std::unique_ptr<pmtest::NetNamespace> ns;
  StreamerCallsDouble streamer;
  sockettest::LogCapture log{talk_base::LS_INFO};
  std::unique_ptr<IPNLHandler> handler;  // goes first
};

class AddressHandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    pairtest::ResetPairingValues();
    rig_.reset(new Rig());
    if (!rig_->Make())
      GTEST_SKIP() << "network namespaces cannot be made here";
  }
  void TearDown() override {
    rig_.reset();
    pairtest::ResetPairingValues();
  }
  std::unique_ptr<Rig> rig_;
};

TEST(AddressHandler, AddressEventsAsTable) {
  struct Case {
    const char* what;
    bool stored;
    bool address_before_start;  // wlan0 has 10.2.0.5/24 before the thread starts
    std::vector<std::string> calls_at_start;
    std::vector<std::string> calls;  // after eth0 and then wlan0 (10.3.0.5/24) got an address
  };
  const Case cases[] = {
      {"no receiver stored", false, false, {}, {"discovery"}},
      {"receiver stored", true, false, {}, {kLogin}},
      {"receiver stored, wlan0 addressed before the start: at once",
       true,
       true,
       {kLogin},
       {kLogin, "login refused"}},
      {"no receiver stored, wlan0 addressed before the start: only the event",
       false,
       true,
       {},
       {"discovery"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pairtest::ResetPairingValues();
    // Gone before the pairing values are reset for the next case.
    Rig rig;
    if (!rig.Make()) {
      if (!pmtest::InCI())
        GTEST_SKIP() << "network namespaces cannot be made here";
      return;
    }
    if (c.stored)
      StoreReceiver("192.168.7.20", "RX-12");
    if (c.address_before_start) {
      ASSERT_TRUE(rig.ns->AddAddress("wlan0", "10.2.0.5/24"));
    }
    rig.StartHandler();
    EXPECT_EQ(c.calls_at_start, rig.streamer.calls());
    if (c.address_before_start && c.stored) {
      EXPECT_EQ(1, rig.log.Count("virtual void IPNLHandler::Run(): 10.2.0.5"));
      EXPECT_EQ(1, rig.log.Count("virtual void IPNLHandler::Run(): RX-12 192.168.7.20"));
    }
    ASSERT_TRUE(rig.ns->AddAddress("eth0", "10.1.0.5/24"));
    ASSERT_TRUE(rig.ns->AddAddress("wlan0", "10.3.0.5/24"));
    ASSERT_TRUE(rig.streamer.WaitForCalls(c.calls.size(), kWaitMs));
    rig.Settle("10.3.0.5/24");
    EXPECT_EQ(c.calls, rig.streamer.calls());
    EXPECT_EQ(1, rig.log.Count("RTM_NEWADDR wlan0"));
    EXPECT_EQ(0, rig.log.Count("RTM_NEWADDR eth0"));
  }
  pairtest::ResetPairingValues();
}

// Another process of the namespace sends the handler's socket an RTM_NEWADDR for wlan0 (built by
// python3 from the format): ignored. The kernel's event that follows is acted on once.
TEST_F(AddressHandlerTest, DatagramForgedByAnotherProcessIsIgnored) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 is not installed";
  rig_->StartHandler();
  const char* script = R"(
import socket, struct, sys
port = int(sys.argv[1])
s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)
s.bind((0, 0))
label = b"wlan0\0"
attr = struct.pack("=HH", 4 + len(label), 3) + label  # rta_len, rta_type IFA_LABEL
attr += b"\0" * (-len(attr) % 4)
ifa = struct.pack("=BBBBI", 2, 24, 0, 0, 1)  # AF_INET, prefix, flags, scope, index
body = ifa + attr
# nlmsg_len, RTM_NEWADDR, flags, seq, and a port id that claims to be the kernel's
hdr = struct.pack("=IHHII", 16 + len(body), 20, 0, 1, 0)
print(s.sendto(hdr + body, (port, 0)))
)";
  std::unique_ptr<pmtest::ChildProcess> child =
      rig_->ns->Spawn({python, "-c", script, std::to_string(rig_->handler->PortId())});
  ASSERT_TRUE(child);
  std::string sent;
  ASSERT_TRUE(child->ReadLine(&sent, kWaitMs));
  EXPECT_EQ("36", sent);  // 16 header, 8 ifaddrmsg, 12 label
  EXPECT_EQ(0, child->Wait(kWaitMs));

  ASSERT_TRUE(rig_->ns->AddAddress("wlan0", "10.3.0.5/24"));
  ASSERT_TRUE(rig_->streamer.WaitForCalls(1, kWaitMs));
  rig_->Settle("10.3.0.5/24");
  EXPECT_EQ(std::vector<std::string>{"discovery"}, rig_->streamer.calls());
  EXPECT_EQ(1, rig_->log.Count("RTM_NEWADDR wlan0"));
}

// With nothing waiting, a read returns 0 at once; Stop ends the thread's wait.
TEST_F(AddressHandlerTest, ReadWithNothingWaitingAndStop) {
  ASSERT_TRUE(rig_->ns->RunInside([] {
    const int fd = open_netlink();
    ASSERT_GE(fd, 0);
    StreamerCallsDouble streamer;
    EXPECT_EQ(0, read_netlink(fd, &streamer, msg_handler));
    close(fd);
  }));
  rig_->StartHandler();
  rig_->handler->Stop();
  EXPECT_EQ(0u, rig_->handler->PortId());
}

}  // namespace ipnl_handler_test
