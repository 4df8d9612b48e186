// The Wi-Fi handler: its set-up steps, each failure ending only its thread with its message, lost
// events, the erased pairing; nlCallback on libnl-built nl80211 events (the numbers taken from the
// kernel's header); and the handler on this PC, which has no nl80211.
#include "linux/RV1126/common/IWNLHandler.h"

#include <linux/nl80211.h>
#include <netlink/genl/ctrl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/RV1126/common/PairingState.h"
#include "tests/linux/RV1126/common/GenlHandlerTestSupport.h"
#include "tests/linux/RV1126/common/PairTestSupport.h"
#include "tests/linux/RV1126/common/StreamerCallsDouble.h"
#include "tests/support/GenlReplaySource.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/net/socket_test_util.h"

namespace iwnl_handler_test {

using nltest::StreamerCallsDouble;
using pmtest::GenlMessage;
using pmtest::GenlReplaySource;

const int kFamily = 0x22;
const char* const kGroupNames[] = {"config", "mlme", "scan", "regulatory", "nan", "vendor"};
const char kSubscribed[] =
    "\n\t Run: Subcribed group ids:: CONFIG: 11, MLME: 12, SCAN: 13, RGLRY: 14, NAN: 15, "
    "VENDOR: 16\n";

// Every group found, with ids 11 to 16; |missing| (may be null) is not found (-12).
GenlReplaySource::Script WifiScript(const char* missing = nullptr) {
  GenlReplaySource::Script script;
  int id = 11;
  for (const char* group : kGroupNames) {
    if (!missing || std::string(missing) != group)
      script.groups[std::string("nl80211/") + group] = id;
    ++id;
  }
  return script;
}

std::vector<std::string> SetUpSteps() {
  std::vector<std::string> steps = {"allocate", "connect"};
  for (const char* group : kGroupNames)
    steps.push_back(std::string("resolve nl80211/") + group);
  steps.push_back("join 11 12 13 14 15 16");
  steps.push_back("sequence check off");
  steps.push_back("callback");
  return steps;
}

// An nl80211 event |cmd|; with |reason| >= 0 it carries NL80211_ATTR_REASON_CODE.
std::vector<uint8_t> WifiEvent(uint8_t cmd, int reason = -1) {
  return GenlMessage(kFamily, cmd, [reason](nl_msg* m) {
    nla_put_u32(m, NL80211_ATTR_IFINDEX, 3);
    if (reason >= 0)
      nla_put_u16(m, NL80211_ATTR_REASON_CODE, static_cast<uint16_t>(reason));
  });
}

class WifiHandlerTest : public nltest::GenlHandlerTest<IWNLHandler> {
 protected:
  void SetUp() override { pairtest::ResetPairingValues(); }
  void TearDown() override {
    GenlHandlerTest::TearDown();
    pairtest::ResetPairingValues();
  }
};

TEST_F(WifiHandlerTest, SetUpStepsThenEventsUntilStop) {
  pmtest::StdoutCapture out;
  Start(WifiScript());
  ASSERT_TRUE(source_->WaitForReceive(1));
  EXPECT_EQ(SetUpSteps(), source_->steps());
  ASSERT_TRUE(source_->Deliver(WifiEvent(NL80211_CMD_NEW_INTERFACE)));
  EXPECT_EQ(6, ucLED_Blink_State.load());
  handler_->Stop();
  EXPECT_EQ("free", source_->steps().back());
  EXPECT_EQ(std::string(kSubscribed) + "nlCallback: Event Commmand: 7\n" +
                "nlCallback: cmd: NL80211_CMD_NEW_INTERFACE \n",
            out.Take());
  EXPECT_TRUE(streamer_.calls().empty());
}

// Each failed step prints its message and ends only this thread.
TEST_F(WifiHandlerTest, SetUpFailureEndsOnlyTheThread) {
  GenlReplaySource::Script no_socket, no_connect = WifiScript(), no_join = WifiScript(),
                                      no_callback = WifiScript();
  no_socket.allocate = -NLE_NOMEM;
  no_connect.connect = -NLE_BAD_SOCK;
  no_join.memberships = -NLE_NOACCESS;
  no_callback.callback = -NLE_NOMEM;
  ExpectSetUpFailures({
      {"no socket", no_socket, "allocate", " ?Run: Unable to allocate Netlink socket\n"},
      {"no connection", no_connect, "free", " ?Run: genl_connect ret = -3\n"},
      {"no config", WifiScript("config"), "free", " ?Run: CONFIG group not found : -12\n"},
      {"no mlme", WifiScript("mlme"), "free", " ?Run: MLME group not found : -12\n"},
      {"no scan", WifiScript("scan"), "free", " ?Run: SCAN group not found : -12\n"},
      {"no regulatory", WifiScript("regulatory"), "free",
       " ?Run: REGULATORY group not found : -12\n"},
      {"no nan", WifiScript("nan"), "free", "main(): ERROR : NAN group not found : -12\n"},
      {"no vendor", WifiScript("vendor"), "free", " ?Run: VENDOR group not found : -12\n"},
      {"groups not joined", no_join, "free",
       std::string(kSubscribed) + " ?Run: Unable to join multicast group ret = -27\n"},
      {"callback refused", no_callback, "free",
       std::string(kSubscribed) + " ?Run: Unable to register callback ret = -5\n"},
  });
}

// A receive that reports lost events (ENOBUFS, -NLE_NOMEM from libnl) is logged and reading goes
// on; any other failed receive is logged and ends the thread, not the process.
TEST_F(WifiHandlerTest, ReceiveErrors) {
  // What the handler relies on: libnl's receive turns the kernel's ENOBUFS into this code.
  ASSERT_EQ(NLE_NOMEM, nl_syserr2nlerr(ENOBUFS));
  sockettest::LogCapture log(talk_base::LS_INFO);
  Start(WifiScript());
  ASSERT_TRUE(source_->DeliverError(-NLE_NOMEM));
  // The next event is dispatched after the handler came back from the failed receive.
  ASSERT_TRUE(source_->Deliver(WifiEvent(NL80211_CMD_DISCONNECT, 15)));
  EXPECT_EQ(1, log.Count("IWNLHandler::Run: nl80211 events lost"));
  EXPECT_EQ(7, ucLED_Blink_State.load());
  ASSERT_TRUE(source_->DeliverError(-NLE_BAD_SOCK));
  ASSERT_TRUE(source_->WaitForStep("free"));
  EXPECT_EQ(1, log.Count("IWNLHandler::Run: receive failed, no more Wi-Fi events"));
  EXPECT_EQ((std::vector<int>{-NLE_NOMEM, 0, -NLE_BAD_SOCK}), source_->results());
  handler_->Stop();
  EXPECT_EQ(3, source_->receives());
}

// Once the pairing data are erased no event is read, and Stop still ends the thread at once.
TEST_F(WifiHandlerTest, ErasedPairingStopsReading) {
  bPairedDataIsCleared = true;
  Start(WifiScript());
  ASSERT_TRUE(source_->WaitForStep("callback"));
  handler_->Stop();
  EXPECT_EQ(0, source_->receives());
  EXPECT_EQ("free", source_->steps().back());
}

// nlCallback on each command of the table, called as libnl calls it with a message libnl made;
// the LED blink state before is 1.
TEST(NlCallback, CommandTable) {
  struct Case {
    int cmd;
    int reason;  // -1: no reason attribute
    const char* printed;
    int blink;  // after
    int result;
  };
  const Case cases[] = {
      {NL80211_CMD_NEW_INTERFACE, -1, "nlCallback: cmd: NL80211_CMD_NEW_INTERFACE \n", 6, 0},
      {NL80211_CMD_NEW_STATION, -1, "nlCallback: cmd: NL80211_CMD_NEW_STATION \n", 1, 0},
      {NL80211_CMD_DEL_STATION, -1, "nlCallback: cmd: NL80211_CMD_DEL_STATION\n", 1, 0},
      {NL80211_CMD_TRIGGER_SCAN, -1, "nlCallback: cmd: NL80211_CMD_TRIGGER_SCAN \n", 1, 0},
      {NL80211_CMD_NEW_SCAN_RESULTS, -1, "nlCallback: cmd: NL80211_CMD_NEW_SCAN_RESULTS \n", 1, 0},
      {NL80211_CMD_SCAN_ABORTED, -1, " nlCallback: cmd NL80211_CMD_SCAN_ABORTED\n", 1, 0},
      {NL80211_CMD_AUTHENTICATE, -1, "nlCallback: cmd: NL80211_CMD_AUTHENTICATE\n", 1, 0},
      {NL80211_CMD_ASSOCIATE, -1, "nlCallback: cmd: NL80211_CMD_ASSOCIATE\n", 1, 0},
      {NL80211_CMD_DEAUTHENTICATE, -1, "nlCallback: cmd: NL80211_CMD_DEAUTHENTICATE\n", 1, 0},
      {NL80211_CMD_DISASSOCIATE, -1, "nlCallback: cmd: NL80211_CMD_DISASSOCIATE\n", 1, 0},
      {NL80211_CMD_CONNECT, -1, "nlCallback: cmd: NL80211_CMD_CONNECT \n", 1, 0},
      {NL80211_CMD_ROAM, -1, "nlCallback: cmd: NL80211_CMD_ROAM\n", 1, 0},
      {NL80211_CMD_DISCONNECT, 2, " nlCallback: cmd NL80211_CMD_DISCONNECT, reason = 2\r\n", 7, 0},
      {NL80211_CMD_DISCONNECT, 14, " nlCallback: cmd NL80211_CMD_DISCONNECT, reason = 14\r\n", 7,
       0},
      {NL80211_CMD_DISCONNECT, 15, " nlCallback: cmd NL80211_CMD_DISCONNECT, reason = 15\r\n", 7,
       0},
      {NL80211_CMD_DISCONNECT, 3, " nlCallback: cmd NL80211_CMD_DISCONNECT, reason = 3\r\n", 6, 0},
      {NL80211_CMD_DISCONNECT, 1, " nlCallback: cmd NL80211_CMD_DISCONNECT, reason = 1\r\n", 1, 0},
      {NL80211_CMD_DISCONNECT, -1, " nlCallback: cmd NL80211_CMD_DISCONNECT, no reason!\r\n", 6, 0},
      {NL80211_CMD_GET_WIPHY, -1, "nlCallback: Default multicast event: 1\n", 1, 1},
      {NL80211_CMD_DEL_INTERFACE, -1, "nlCallback: Default multicast event: 8\n", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    ucLED_Blink_State = 1;
    const std::vector<uint8_t> bytes = WifiEvent(static_cast<uint8_t>(c.cmd), c.reason);
    nl_msg* msg = nlmsg_convert(reinterpret_cast<nlmsghdr*>(const_cast<uint8_t*>(bytes.data())));
    ASSERT_TRUE(msg);
    pmtest::StdoutCapture out;
    EXPECT_EQ(c.result, nlCallback(msg, nullptr));
    EXPECT_EQ("nlCallback: Event Commmand: " + std::to_string(c.cmd) + "\n" + c.printed,
              out.Take());
    EXPECT_EQ(c.blink, ucLED_Blink_State.load());
    nlmsg_free(msg);
  }
  ucLED_Blink_State = 0;
}

// A reason attribute too short for 16 bits counts as no reason.
TEST(NlCallback, ShortReasonIsNoReason) {
  ucLED_Blink_State = 1;
  const std::vector<uint8_t> bytes = GenlMessage(kFamily, NL80211_CMD_DISCONNECT, [](nl_msg* m) {
    const uint8_t one = 2;
    nla_put(m, NL80211_ATTR_REASON_CODE, 1, &one);
  });
  nl_msg* msg = nlmsg_convert(reinterpret_cast<nlmsghdr*>(const_cast<uint8_t*>(bytes.data())));
  pmtest::StdoutCapture out;
  EXPECT_EQ(0, nlCallback(msg, nullptr));
  EXPECT_EQ(
      "nlCallback: Event Commmand: 48\n nlCallback: cmd NL80211_CMD_DISCONNECT, no reason!\r\n",
      out.Take());
  EXPECT_EQ(6, ucLED_Blink_State.load());
  nlmsg_free(msg);
  ucLED_Blink_State = 0;
}

// This PC has no nl80211: the handler on a libnl socket prints that the first group is not found
// and its thread ends; the program goes on.
TEST(WifiHandlerOnThisMachine, NoNl80211EndsTheThread) {
  PM_GENL_NETNS_OR_SKIP(ns);
  bool have_nl80211 = false;
  ASSERT_TRUE(ns->RunInside([&] {
    nl_sock* probe = nl_socket_alloc();
    ASSERT_TRUE(probe);
    ASSERT_EQ(0, genl_connect(probe));
    have_nl80211 = genl_ctrl_resolve(probe, "nl80211") >= 0;
    nl_socket_free(probe);
  }));
  if (have_nl80211)
    GTEST_SKIP() << "this machine has nl80211";
  StreamerCallsDouble streamer;
  pmtest::StdoutCapture out;
  nltest::WatchedHandler<IWNLHandler> handler(&streamer);
  ASSERT_TRUE(ns->RunInside([&] { ASSERT_TRUE(handler.Start()); }));
  ASSERT_TRUE(handler.ended.Wait(30000));
  EXPECT_EQ(nullptr, sk.load());
  handler.Stop();
  EXPECT_EQ(" ?Run: CONFIG group not found : -12\n", out.Take());
}

// In a child process of its own (a forked one: the emulator of the ARM build cannot start the
// test program again as death tests do).
TEST(NlFatalExit, EndsTheProcessWithTheStatus) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
    nl_fatal_exit(3);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(3, WEXITSTATUS(status));
}

TEST(MacAddrN2a, LowerCaseHexPairs) {
  const unsigned char addr[6] = {0x00, 0x1a, 0x2b, 0xc3, 0x4d, 0xfe};
  char buf[18];
  memset(buf, 'X', sizeof(buf));
  mac_addr_n2a(buf, addr);
  EXPECT_EQ(std::string("00:1a:2b:c3:4d:fe"), std::string(buf, 17));
  EXPECT_EQ('\0', buf[17]);
}

}  // namespace iwnl_handler_test
