// USB pairing over the gadget stand-in's host-block queue, with the manual clock: the blocks
// handed to the host, credentials and server addresses taken from host blocks, the window.
#include "capture-server/pairing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture-server/helper_programs.h"
#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/server_address.h"
#include "platform/hidgadget/standin_gadget.h"
#include "tests/support/QuenlowLog.h"
#include "tests/support/RecordingRunner.h"
#include "tests/support/TempRoot.h"
#include "tests/support/time/FakeQuenlowClock.h"

namespace pairing_test {

using Bytes = hidgadget::StandinGadget::Bytes;

constexpr int64_t kMs = 1000;
constexpr int64_t kSecond = 1000 * kMs;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A 64-byte block: |first| then |text|, zeros after.
Bytes Block(uint8_t first, const std::string& text) {
  Bytes block(64, 0);
  block[0] = first;
  std::copy(text.begin(), text.end(), block.begin() + 1);
  return block;
}

class PairingTest : public ::testing::Test {
 protected:
  // Reset before the test so no earlier test's pairing flag, buffers or addresses carry over; the
  // .keep file makes /userdata exist in the temporary root, the fake MAC fixes what the first
  // handed block holds, and /h is the prefix the recorded helper commands are checked against.
  void SetUp() override {
    reset_quenlow_state();
    ASSERT_TRUE(root_.Write("/userdata/.keep", ""));
    quenlow::SetFakeMac("02:00:00:AB:CD:EF");
    quenlow::SetHelperFolder("/h");
    runner_.end_at_once = true;
    gadget_ = new hidgadget::StandinGadget;
    hidg0.reset(gadget_);
    init_server_data();
    // Taken after the set-up steps, so Pair measures only the pairing's own clock time.
    start_ = clock_.NowUs();
  }
  void TearDown() override {
    reset_quenlow_state();
    quenlow::SetFakeMac("");
    quenlow::SetHelperFolder("");
  }

  // Runs the pairing on the test thread; the clock time it took.
  int64_t Pair() {
    // PairHandle clears the flag when it ends, which the next line checks.
    sPairing = true;  // claimed by the button thread
    PairHandle();
    EXPECT_FALSE(sPairing);
    return clock_.NowUs() - start_;
  }

  pmtest::TempRoot root_;
  pmtest::FakeQuenlowClock clock_;
  pmtest::QuenlowLog log_;
  pmtest::RecordingRunner runner_;
  hidgadget::StandinGadget* gadget_ = nullptr;  // owned by hidg0
  int64_t start_ = 0;
};

TEST_F(PairingTest, AnnouncesTheMacAndEndsWithNone) {
  // The first fetch fails, so the pairing hands over its announcement, fails to read and hands
  // over the closing block at once.
  gadget_->FailFetches(1);
  Pair();
  const Bytes pair = {
      5,                                                      // block type
      'p', 'a', 'i', 'r', ',',                                // "pair,"
      '0', '2', ':', '0', '0', ':', '0', '0', ':', 'A', 'B',  // wlan0 MAC ...
      ':', 'C', 'D', ':', 'E', 'F',                           // ... 17 characters
      0,                                                      // NUL, then zeros to 64
  };
  Bytes none = pair;
  // The closing block differs only in its four letters: "none," in place of "pair,", same MAC and
  // padding.
  none[1] = 'n', none[2] = 'o', none[3] = 'n', none[4] = 'e';  // "none,"
  Bytes pair64 = pair, none64 = none;
  pair64.resize(64, 0);
  none64.resize(64, 0);
  EXPECT_EQ((std::vector<Bytes>{pair64, none64}), gadget_->HandedBlocks());
  EXPECT_EQ(1u, log_.Count("set AMB_DATA_STREAM_WR_CMD success\n"));
  EXPECT_EQ(1u, log_.Count("set AMB_DATA_STREAM_RD_CMD fail\n"));
  EXPECT_EQ(1u, log_.Count("set AMB_DATA_STREAM_WR_CMD none success\n"));
}

TEST_F(PairingTest, CredentialsAreSavedConfiguredAndEndThePairing) {
  gadget_->QueueHostBlock(Block(0, ""));
  gadget_->QueueHostBlock(Block(23, "homenet[p]secret123456"));
  gadget_->QueueHostBlock(Block(23, "othernet[p]never-taken"));
  // The type-0 block is taken at 200 ms and logged as an error; the credentials at 400 ms end the
  // pairing, so the third block is never taken and othernet never reaches the file.
  EXPECT_EQ(400 * kMs, Pair());
  EXPECT_EQ("homenet[p]secret123456", ReadFile(root_.root() + "/userdata/wifiinfo.txt"));
  const std::vector<std::string> started = runner_.started();
  // Of the eight recorded helper commands, the fourth and fifth set the network's name and key
  // split at "[p]".
  ASSERT_EQ(8u, started.size());
  EXPECT_EQ("/h/wpa_cli -iwlan0 set_network 0 ssid \"homenet\"", started[3]);
  EXPECT_EQ("/h/wpa_cli -iwlan0 set_network 0 psk \"secret123456\"", started[4]);
  EXPECT_EQ(1u, log_.Count("usb read amb_stream_rd[0]=0 error\n"));
  EXPECT_EQ(1u, log_.Count("usb read 23 [homenet[p]secret123456]\n"));
  EXPECT_EQ(1u, log_.Count("ssid[homenet] psk[secret123456]\n"));
  EXPECT_EQ(2u, gadget_->HandedBlocks().size());
}

TEST_F(PairingTest, ServerAddressRewritesBothFilesAndLeaves478Seconds) {
  gadget_->QueueHostBlock(Block(29, "11:22:33:44:55:66[m]10.9.8.7"));
  // Fetched at 200 ms; then the window has 478 s left, polled in 200 ms steps.
  EXPECT_EQ(200 * kMs + 478 * kSecond, Pair());
  EXPECT_EQ("10.9.8.7", ReadFile(root_.root() + "/userdata/ipinfo.txt"));
  EXPECT_EQ("11:22:33:44:55:66", ReadFile(root_.root() + "/userdata/server_mac.txt"));
  EXPECT_EQ("10.9.8.7", server_ip_copy());
  EXPECT_EQ("11:22:33:44:55:66", server_mac_copy());
  EXPECT_EQ(1u, log_.Count("mac[11:22:33:44:55:66] ip[10.9.8.7]\n"));
  EXPECT_EQ(1u, log_.Count("mac_len[17] ip_len[8]\n"));
  // An address block starts no helper program.
  EXPECT_EQ(std::vector<std::string>(), runner_.started());
}

TEST_F(PairingTest, EmptyBlocksEndAfter480Seconds) {
  // With nothing queued every 200 ms poll reads an empty block: 480 000 ms / 200 ms gives 2400
  // error lines.
  EXPECT_EQ(480 * kSecond, Pair());
  EXPECT_EQ(2400u, log_.Count("usb read amb_stream_rd[0]=0 error\n"));
}

// The logged text is at most length minus one bytes after the type byte, cut at the first NUL and
// at the block's 63 text bytes: length 4 over "abcdef" gives "abc".
TEST_F(PairingTest, HostLengthsAreClampedToTheBlockAndTheFirstNul) {
  const struct {
    const char* name;
    Bytes block;
    const char* logged;
  } cases[] = {
      {"length within the text", Block(4, "abcdef"), "usb read 4 [abc]\n"},
      {"NUL before the length", Block(60, std::string("ab\0cd", 5)), "usb read 60 [ab]\n"},
      {"length past the block", Block(255, std::string(63, 'x')), nullptr},
      {"length 1 is empty", Block(1, "abc"), "usb read 1 []\n"},
  };
  // None of these types ends the pairing, so all four are read in turn.
  for (const auto& c : cases)
    gadget_->QueueHostBlock(c.block);
  // Four blocks, then the window of the last one runs out.
  Pair();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.logged) {
      EXPECT_EQ(1u, log_.Count(c.logged));
    }
  }
  // The clamped case is checked here because its expected line is built at run time: 255 still
  // logs as the length, but only 63 characters follow.
  EXPECT_EQ(1u, log_.Count("usb read 255 [" + std::string(63, 'x') + "]\n"));
}

TEST_F(PairingTest, AFailedHandOverGoesOnAndAFailedFetchEndsAtOnce) {
  // gadget_ now dangles; the pairing still announces, fails its first fetch after one 200 ms step
  // and hands over the closing block, both hand-overs failing.
  hidg0.reset();  // no node: both block calls fail
  EXPECT_EQ(200 * kMs, Pair());
  EXPECT_EQ(1u, log_.Count("set AMB_DATA_STREAM_WR_CMD fail\n"));
  EXPECT_EQ(1u, log_.Count("set AMB_DATA_STREAM_WR_CMD none fail\n"));
}

}  // namespace pairing_test
