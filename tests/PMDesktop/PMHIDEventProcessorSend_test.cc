// The sending end of the HID channel: each send writes its block unchanged, only in send mode,
// and blocks from several threads reach the peer whole.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PMDesktop/PMHIDEventProcessor.h"
#include "tests/support/desktop/HIDChannel.h"
#include "tests/support/desktop/HIDRecords.h"
#include "tests/support/net/socket_test_util.h"

namespace pmhid_event_processor_send_test {

using hidtest::AllTypes;

// Fixture whose processor is in send mode (Init(true)) and writes into the test channel's stream;
// SetUp stops the test if either call fails.
class HIDSendTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(processor_.Init(true));
    ASSERT_TRUE(processor_.SetHIDChannel(channel_.stream()));
  }

  hidtest::HIDChannel channel_;
  PMHIDEventProcessor processor_;
};

TEST_F(HIDSendTest, EachSendWritesItsBlockUnchanged) {
  HIDEvent key = {HID_EVENT_KEYBOARD, 8, 0x41, 0, 0};
  processor_.SendHIDEvent(key);
  // PeerRead(20) takes exactly one 20-byte record, so this also checks that nothing was written
  // before it.
  EXPECT_EQ(AllTypes()[1].bytes, channel_.PeerRead(20));

  struct Case {
    int index;
    // A pointer to member lets one loop drive the three block senders against table entries 3, 5
    // and 6.
    void (PMHIDEventProcessor::*send)(const void*, int32_t);
  };
  const Case cases[] = {
      {3, &PMHIDEventProcessor::SendHIDTouchEvent},
      {5, &PMHIDEventProcessor::SendHIDUARTEvent},
      {6, &PMHIDEventProcessor::SendHIDIREvent},
  };
  // A local copy of the table, because the reference taken below into a temporary table would
  // dangle.
  const std::vector<hidtest::RecordCase> all = AllTypes();
  for (const Case& c : cases) {
    const std::string& block = all[c.index].bytes;
    (processor_.*c.send)(block.data(), static_cast<int32_t>(block.size()));
    EXPECT_EQ(block, channel_.PeerRead(block.size())) << all[c.index].name;
  }
}

// A record built in memory is the bytes of the layout table.
TEST_F(HIDSendTest, RecordInMemoryIsTheWireLayout) {
  HIDEvent mouse = {HID_EVENT_MOUSE, 0, 0, 100, 200};
  EXPECT_EQ(0, memcmp(&mouse, AllTypes()[0].bytes.data(), sizeof(mouse)));
  HIDTouchContact contact = {1, 7, 300, 400};
  // The contact is compared past the record's first 20 bytes, where the touch payload starts.
  EXPECT_EQ(0, memcmp(&contact, AllTypes()[3].bytes.data() + 20, sizeof(contact)));
}

TEST_F(HIDSendTest, ReceiveModeWritesNothingAndSendModeStartsNoThread) {
  // In send mode Start starts no receive thread.
  processor_.Start();
  EXPECT_FALSE(processor_.started());
  // Init(false) switches to receive mode, where both sends below must write nothing; Init(true)
  // switches back.
  processor_.Init(false);
  HIDEvent mouse = {HID_EVENT_MOUSE, 0, 0, 100, 200};
  processor_.SendHIDEvent(mouse);
  processor_.SendHIDUARTEvent(AllTypes()[5].bytes.data(), 23);
  processor_.Init(true);
  HIDEvent key = {HID_EVENT_KEYBOARD, 8, 0x41, 0, 0};
  processor_.SendHIDEvent(key);
  // Only the record sent in send mode arrives.
  EXPECT_EQ(AllTypes()[1].bytes, channel_.PeerRead(20));
  processor_.Stop();
}

TEST(HIDSendNoChannelTest, SendWithoutChannelWritesNothing) {
  PMHIDEventProcessor processor;
  processor.Init(true);
  HIDEvent key = {HID_EVENT_KEYBOARD, 8, 0x41, 0, 0};
  // Only checks that the send returns without a channel.
  processor.SendHIDEvent(key);  // nothing to write to, nothing breaks
}

// Four threads send touch blocks at once; the peer reads only whole blocks.
TEST_F(HIDSendTest, BlocksFromSeveralThreadsArriveWhole) {
  const int kThreads = 4;
  const int kEach = 50;
  std::vector<std::string> blocks;
  for (int t = 0; t < kThreads; ++t) {
    std::string block = AllTypes()[3].bytes;
    // Each thread's payload bytes, from offset 20 on, hold its own letter, so a block mixed from
    // two threads matches none of the four.
    for (size_t i = 20; i < block.size(); ++i)
      block[i] = static_cast<char>('a' + t);
    blocks.push_back(block);
  }
  const size_t size = blocks[0].size();
  std::string received;
  // The reader runs alongside the senders and asks for the exact total, 4 × 50 blocks.
  std::thread reader([&] { received = channel_.PeerRead(size * kThreads * kEach); });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        processor_.SendHIDTouchEvent(blocks[t].data(), static_cast<int32_t>(size));
    });
  }
  for (std::thread& s : senders)
    s.join();
  reader.join();
  ASSERT_EQ(size * kThreads * kEach, received.size());
  const std::set<std::string> known(blocks.begin(), blocks.end());
  // Each block-sized slice must equal one whole known block.
  for (size_t off = 0; off < received.size(); off += size)
    EXPECT_EQ(1u, known.count(received.substr(off, size))) << "block at " << off;
}

}  // namespace pmhid_event_processor_send_test
