// Holding a hub's streams with real sockets over 127.0.0.1: which streams are held, that held
// streams answer SR_BLOCK while what their peers send is drained, what Continue drops, the
// bounds of a hold-on and a watch that fails.
#include "LanDomain/LanStreamHoldOn.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "LanDomain/PMLanStreamHub.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "tests/support/lan/ChannelTestSupport.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/time/WaitUntil.h"

namespace lan_stream_hold_on_test {

using channeltest::kWaitMs;
using sockettest::Fault;
using sockettest::FaultCalls;

// A hub whose channels are socket streams of its blocking manager, each linked to a plain peer
// descriptor.
class HoldOnTest : public ::testing::Test {
 protected:
  HoldOnTest() : hub_(NULL) {}
  void SetUp() override { FaultCalls::Install(); }
  void TearDown() override {
    FaultCalls::Uninstall();
    for (int fd : peers_)
      close(fd);
  }

  // Attaches a new channel of |type|; returns the stream, its peer descriptor in |peer|.
  PMLanStream* Add(PMStreamTypeFlag type, int* peer = NULL) {
    int ours = -1, theirs = -1;
    sockettest::TcpPair(&ours, &theirs);
    PMLanStream* s = new PMLanStream(hub_.GetBlockingSocketManager()->WrapSocket(ours));
    s->SetStreamType(type);
    EXPECT_TRUE(hub_.AttachStream(type, s));
    peers_.push_back(theirs);
    if (peer)
      *peer = theirs;
    return s;
  }

  // Whether |s| is held: a held stream's write answers SR_BLOCK at once and sends nothing.
  static bool Held(PMLanStream* s) {
    return s->SyncWrite("w", 1, NULL, NULL, 5, 0) == talk_base::SR_BLOCK;
  }

  PMLanStreamHub hub_;
  std::vector<int> peers_;
};

TEST_F(HoldOnTest, TransporterKeepsItsChannelAndTheStreamsItCarries) {
  int hid_peer = -1;
  PMLanStream* hid = Add(PMSTREAM_TYPE_HID, &hid_peer);
  PMLanStream* video = Add(PMSTREAM_TYPE_VIDEO_CHANNEL0);
  PMLanStream* audio = Add(PMSTREAM_TYPE_AUDIO);
  PMLanStream* extra = Add(PMSTREAM_TYPE_EXTRA);
  PMLanStream* transport = Add(PMSTREAM_TYPE_TRANSPORTER);
  PMLanStream* kept[] = {Add(PMSTREAM_TYPE_COMMAND_IN), Add(PMSTREAM_TYPE_COMMAND_OUT),
                         Add(PMSTREAM_TYPE_DATA_IN), Add(PMSTREAM_TYPE_DATA_OUT), Add(0)};
  channeltest::FakeStream* plain =
      new channeltest::FakeStream;  // a non-socket stream outside the kept set
  ASSERT_TRUE(hub_.AttachStream(PMSTREAM_TYPE_BITRATE_REPORT, plain));

  ASSERT_TRUE(hub_.HoldOnStreamExcept(PMSTREAM_TYPE_TRANSPORTER));
  EXPECT_FALSE(hub_.HoldOnStreamExcept(PMSTREAM_TYPE_TRANSPORTER));  // one at a time
  for (PMLanStream* s : {hid, video, audio, extra})
    EXPECT_TRUE(Held(s)) << s->GetSocket();
  EXPECT_FALSE(Held(transport));
  for (PMLanStream* s : kept)
    EXPECT_FALSE(Held(s));
  EXPECT_FALSE(plain->held);
  char b[4];
  size_t n = 0;
  int error = 0;
  EXPECT_EQ(talk_base::SR_BLOCK, hid->SyncRead(b, 4, &n, &error, 5, 0));
  EXPECT_EQ(11, error);

  // What the peer sends meanwhile is read and dropped: far more than the socket buffers hold
  // goes through.
  std::vector<char> flood(4 << 20, 'f');
  std::thread writer([&] {
    sockettest::WriteAll(hid_peer, flood.data(), flood.size());
    // Wait until the last bytes have left the peer's send queue (nothing signals that).
    pmtest::WaitUntil(
        [hid_peer] {
          int queued = 0;
          return ioctl(hid_peer, SIOCOUTQ, &queued) != 0 || queued == 0;
        },
        10000);
  });
  writer.join();

  hub_.Continue();
  hub_.Continue();  // no hold-on any more: nothing
  for (PMLanStream* s : {hid, video, audio, extra})
    EXPECT_FALSE(Held(s));
  // Nothing of the flood is left: the next bytes read are the ones sent after Continue.
  ASSERT_TRUE(sockettest::WriteAll(hid_peer, "next", 4));
  ASSERT_EQ(talk_base::SR_SUCCESS, hid->SyncRead(b, 4, &n, &error, 5, 0));
  EXPECT_EQ("next", std::string(b, 4));

  // Another hold-on may follow.
  ASSERT_TRUE(hub_.HoldOnStreamExcept(PMSTREAM_TYPE_PACE_CONTROL | PMSTREAM_TYPE_AUDIO));
  EXPECT_FALSE(Held(video));  // 0x800 keeps video channel 0
  EXPECT_FALSE(Held(audio));
  EXPECT_TRUE(Held(hid));
  EXPECT_TRUE(Held(transport));
  EXPECT_TRUE(Held(kept[0]));
  EXPECT_FALSE(plain->held);
}

TEST_F(HoldOnTest, ReturnAndCloseAllEndTheHoldOnFirst) {
  PMLanStream* hid = Add(PMSTREAM_TYPE_HID);
  PMLanStream* audio = Add(PMSTREAM_TYPE_AUDIO);
  ASSERT_TRUE(hub_.HoldOnStreamExcept(PMSTREAM_TYPE_TRANSPORTER));
  hub_.ReturnConnectedStream(hid);
  EXPECT_FALSE(Held(audio));
  EXPECT_EQ(NULL, hub_.GetStream(PMSTREAM_TYPE_HID));

  ASSERT_TRUE(hub_.HoldOnStreamExcept(PMSTREAM_TYPE_TRANSPORTER));
  hub_.CloseAll();
  EXPECT_EQ(talk_base::SS_CLOSED, audio->GetState());
  EXPECT_TRUE(hub_.HoldOnStreamExcept(PMSTREAM_TYPE_TRANSPORTER));  // the old one is gone
}

TEST_F(HoldOnTest, MoreStreamsThanRoomAreRefusedAndNothingIsHeld) {
  std::vector<PMLanStream*> streams;
  for (int i = 0; i < kLanStreamHoldOnMax + 1; ++i)
    streams.push_back(Add(PMSTREAM_TYPE_HID));
  EXPECT_FALSE(hub_.HoldOnStreamExcept(PMSTREAM_TYPE_TRANSPORTER));
  for (PMLanStream* s : streams)
    EXPECT_FALSE(Held(s));
  hub_.ReturnConnectedStream(streams.back());
  streams.pop_back();
  ASSERT_TRUE(hub_.HoldOnStreamExcept(PMSTREAM_TYPE_TRANSPORTER));
  for (PMLanStream* s : streams)
    EXPECT_TRUE(Held(s));
}

TEST_F(HoldOnTest, AFailedWatchLetsTheStreamsGo) {
  PMLanStream* hid = Add(PMSTREAM_TYPE_HID);
  struct Failure : public sigslot::has_slots<> {
    talk_base::Event seen{true, false};
    void On() { seen.Set(); }
  } failure;
  hub_.SignalHoldOnFailed.connect(&failure, &Failure::On);
  ASSERT_TRUE(hub_.HoldOnStreamExcept(PMSTREAM_TYPE_TRANSPORTER));
  ASSERT_TRUE(Held(hid));
  // The helper thread is the only one selecting: its next watch fails.
  FaultCalls::Add(Fault::SELECT, -1, ENOMEM);
  ASSERT_TRUE(failure.seen.Wait(kWaitMs));
  EXPECT_FALSE(Held(hid));
  EXPECT_FALSE(hub_.HoldOnStreamExcept(PMSTREAM_TYPE_TRANSPORTER));  // until Continue
  hub_.Continue();
  EXPECT_TRUE(hub_.HoldOnStreamExcept(PMSTREAM_TYPE_TRANSPORTER));
  EXPECT_TRUE(Held(hid));
}

TEST_F(HoldOnTest, HubEndsAHoldOnWithItself) {
  int peer = -1;
  std::unique_ptr<PMLanStreamHub> hub(new PMLanStreamHub(NULL));
  int ours = -1;
  sockettest::TcpPair(&ours, &peer);
  PMLanStream* s = new PMLanStream(hub->GetBlockingSocketManager()->WrapSocket(ours));
  ASSERT_TRUE(hub->AttachStream(PMSTREAM_TYPE_HID, s));
  ASSERT_TRUE(hub->HoldOnStreamExcept(0));
  hub.reset();                                             // stops the helper, deletes the stream
  EXPECT_TRUE(channeltest::ReceiveFrom(peer, 1).empty());  // the end of the connection
  close(peer);
}

TEST(LanStreamHoldOnTest, StopBeforeAndWithoutAHold) {
  PMSocketManager target;
  {
    LanStreamHoldOn idle(&target);  // never started
  }
  LanStreamHoldOn holder(&target);
  ASSERT_TRUE(holder.Start());
  EXPECT_TRUE(holder.Start());  // once
  EXPECT_FALSE(holder.IsHoldOn());
  holder.StopHoldOn();  // not holding: nothing
  PMLanStream* none[1] = {NULL};
  EXPECT_FALSE(holder.HoldOnTarget(none, kLanStreamHoldOnMax + 1));
  ASSERT_TRUE(holder.HoldOnTarget(none, 0));  // a hold of nothing still holds until stopped
  EXPECT_TRUE(holder.IsHoldOn());
  holder.Stop();
  EXPECT_FALSE(holder.IsHoldOn());
}

}  // namespace lan_stream_hold_on_test
