// The streams a desktop original's pipeline gets instead of a peer's channels: the hub that
// hands out attached streams, the blocking byte channel and the stream that carries nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "PMDesktop/CODummyChannel.h"
#include "PMDesktop/COFifoChannel.h"
#include "PMDesktop/COStreamHub.h"
#include "PMVideoStream/VideoStreamProducer/COVideoPumper.h"
#include "tests/support/net/socket_test_util.h"

using talk_base::SR_BLOCK;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

namespace copy_channels_test {

// The cache size every fixture channel is initialised with; the oversize test sends one byte more
// than this.
const int kHidCache = 1024;

// Waits (bounded) until a reader of |channel| waits for data.
bool WaitForWaiter(COFifoChannel* channel) {
  // Yield-polls up to five million times instead of sleeping, so a reader that never reaches its
  // wait fails the test rather than hanging it; false means the bound ran out.
  for (int i = 0; i < 5000000; ++i) {
    if (channel->HasWaiter())
      return true;
    std::this_thread::yield();
  }
  return false;
}

class FifoChannelTest : public ::testing::Test {
 protected:
  // Init then Start bring the channel to SS_OPEN, as the state test shows, so each fixture test
  // begins with an open, empty channel.
  FifoChannelTest() : channel_("CopyOriginal hid channel") {
    channel_.Init(kHidCache);
    channel_.Start();
  }
  COFifoChannel channel_;
};

// Types are bit values: attaching 0x2, 0x800 and 0x1000 yields AttachedTypes 0x1802, their OR. The
// test never deletes the attached streams; the next test shows a stream becomes the caller's again
// only once detached.
TEST(COStreamHub, ServesAttachedStreamsByTypeAndAudioConfigFallsBackToAudio) {
  COStreamHub hub;
  CODummyChannel* audio = new CODummyChannel();
  COVideoPumper* pumper = new COVideoPumper();
  ASSERT_TRUE(hub.AttachStream(0x2, audio));
  ASSERT_TRUE(hub.AttachStream(0x800, pumper));
  EXPECT_EQ(pumper, hub.GetStream(0x800));
  EXPECT_EQ(audio, hub.GetStream(0x1000));  // no 0x1000 attached: the audio stream
  // 0x80 has neither an attached stream nor a fallback, so the lookup yields null.
  EXPECT_EQ(nullptr, hub.GetStream(0x80));
  CODummyChannel* config = new CODummyChannel();
  ASSERT_TRUE(hub.AttachStream(0x1000, config));
  EXPECT_EQ(config, hub.GetStream(0x1000));
  EXPECT_EQ(0x1802u, hub.AttachedTypes());
}

TEST(COStreamHub, RefusesAPairTwiceAndForgetsADetachedStream) {
  COStreamHub hub;
  CODummyChannel* stream = new CODummyChannel();
  ASSERT_TRUE(hub.AttachStream(0x4, stream));
  // The same type and stream pair is refused a second time; detaching succeeds once, and a
  // repeated detach of the pair fails.
  EXPECT_FALSE(hub.AttachStream(0x4, stream));
  EXPECT_TRUE(hub.DeattachStream(0x4, stream));
  EXPECT_EQ(nullptr, hub.GetStream(0x4));
  EXPECT_FALSE(hub.DeattachStream(0x4, stream));
  EXPECT_EQ(0u, hub.AttachedTypes());
  delete stream;  // a detached stream is the caller's again
}

// Both streams are opened before being attached, so CloseAll shows as SS_OPEN turning to SS_CLOSED
// on each.
TEST(COStreamHub, CloseAllStopsEveryStream) {
  COStreamHub hub;
  COVideoPumper* pumper = new COVideoPumper();
  COFifoChannel* hid = new COFifoChannel("CopyOriginal hid channel");
  pumper->Init();
  pumper->Start();
  hid->Init(kHidCache);
  hid->Start();
  hub.AttachStream(0x800, pumper);
  hub.AttachStream(0x4, hid);
  EXPECT_EQ(talk_base::SS_OPEN, pumper->GetState());
  hub.CloseAll();
  EXPECT_EQ(talk_base::SS_CLOSED, pumper->GetState());
  EXPECT_EQ(talk_base::SS_CLOSED, hid->GetState());
}

TEST_F(FifoChannelTest, BlockingReadWaitsUntilDataIsSent) {
  uint8_t got[20] = {};
  size_t read = 0;
  int error = -5;
  StreamResult result = SR_ERROR;
  // The read runs on its own thread with a 10 second, 0 microsecond wait, so the main thread can
  // send once it is waiting.
  std::thread reader([&] { result = channel_.SyncRead(got, sizeof(got), &read, &error, 10, 0); });
  // Sending only after the reader is seen waiting makes this cover the wake-up path, not data
  // already queued.
  ASSERT_TRUE(WaitForWaiter(&channel_));
  uint8_t sent[20];
  for (int i = 0; i < 20; ++i)
    sent[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(SR_SUCCESS, channel_.SendData(sent, sizeof(sent)));
  reader.join();
  EXPECT_EQ(SR_SUCCESS, result);
  EXPECT_EQ(20u, read);
  EXPECT_EQ(0, memcmp(sent, got, sizeof(sent)));
}

TEST_F(FifoChannelTest, StopEndsAWaitingReadWithBlockAndError11) {
  uint8_t got[20];
  size_t read = 99;
  int error = 0;
  StreamResult result = SR_SUCCESS;
  std::thread reader([&] { result = channel_.SyncRead(got, sizeof(got), &read, &error, 10, 0); });
  ASSERT_TRUE(WaitForWaiter(&channel_));
  // Stop wakes the waiting reader: it returns SR_BLOCK with error 11 and resets read from 99 to 0.
  channel_.Stop();
  reader.join();
  EXPECT_EQ(SR_BLOCK, result);
  EXPECT_EQ(11, error);
  EXPECT_EQ(0u, read);
  // Once stopped, reads fail at once.
  EXPECT_EQ(SR_ERROR, channel_.SyncRead(got, sizeof(got), &read, &error, 10, 0));
  // After Stop, SyncRead and Read both fail immediately with SR_ERROR and error 88.
  EXPECT_EQ(88, error);
  EXPECT_EQ(SR_ERROR, channel_.Read(got, sizeof(got), &read, &error));
  EXPECT_EQ(88, error);
}

TEST_F(FifoChannelTest, ReadAllGivesUpAfterMaxTriesOfEmptyPasses) {
  // Captures log lines at LS_INFO so the give-up message can be counted.
  sockettest::LogCapture log(talk_base::LS_INFO);
  uint8_t got[8];
  size_t read = 0;
  int error = 0;
  std::atomic<bool> done(false);
  StreamResult result = SR_SUCCESS;
  std::thread reader([&] {
    // Arguments 3, 10, 0 are the maximum tries and a 10 second wait per try; each aborted wait is
    // one empty pass, and after the tries run out the call returns SR_ERROR with error -1 and logs
    // once.
    result = channel_.SyncReadAll(got, sizeof(got), &read, &error, 3, 10, 0);
    done = true;
  });
  // Every wait is ended empty.
  while (!done.load()) {
    // Checking HasWaiter first aborts only a wait that is actually in progress; the loop ends once
    // the reader thread sets done.
    if (channel_.HasWaiter())
      channel_.AbortWait();
    std::this_thread::yield();
  }
  reader.join();
  EXPECT_EQ(SR_ERROR, result);
  EXPECT_EQ(-1, error);
  EXPECT_EQ(1, log.Count("channel, CopyOriginal hid channel Try to read data over max try time - "
                         "failed"));
}

TEST_F(FifoChannelTest, ReadAllWithoutLimitKeepsTryingUntilComplete) {
  uint8_t got[8];
  size_t read = 0;
  int error = 0;
  StreamResult result = SR_ERROR;
  std::thread reader(
      [&] { result = channel_.SyncReadAll(got, sizeof(got), &read, &error, 0, 10, 0); });
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(WaitForWaiter(&channel_));
    channel_.AbortWait();
  }
  const uint8_t sent[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight bytes arrive in two sends of 3 and 5; ReadAll gathers both into the buffer before
  // returning.
  EXPECT_EQ(SR_SUCCESS, channel_.SendData(sent, 3));
  EXPECT_EQ(SR_SUCCESS, channel_.SendData(sent + 3, 5));
  reader.join();
  EXPECT_EQ(SR_SUCCESS, result);
  EXPECT_EQ(8u, read);
  EXPECT_EQ(0, memcmp(sent, got, sizeof(sent)));
}

TEST_F(FifoChannelTest, ReadOnAnEmptyStartedChannelBlocksAtOnce) {
  uint8_t got[4];
  size_t read = 0;
  // A null error pointer is accepted, and an open channel with no data returns SR_BLOCK without
  // waiting.
  EXPECT_EQ(SR_BLOCK, channel_.Read(got, sizeof(got), &read, nullptr));
}

TEST_F(FifoChannelTest, BlockLargerThanTheCacheIsRefusedAtOnce) {
  // 1025 bytes, one over the cache, are refused whole rather than partly queued.
  std::vector<uint8_t> block(kHidCache + 1, 0x5A);
  EXPECT_EQ(SR_ERROR, channel_.SendData(block.data(), block.size()));
  // A block that fills the cache exactly fits.
  EXPECT_EQ(SR_SUCCESS, channel_.SendData(block.data(), kHidCache));
}

TEST_F(FifoChannelTest, WriteThroughTheStreamInterfaceIsRefused) {
  const uint8_t byte = 1;
  // Data enters only through SendData: all three write entry points return SR_ERROR.
  EXPECT_EQ(SR_ERROR, channel_.Write(&byte, 1, nullptr, nullptr));
  EXPECT_EQ(SR_ERROR, channel_.SyncWrite(&byte, 1, nullptr, nullptr, 1, 0));
  EXPECT_EQ(SR_ERROR, channel_.SyncWriteAll(&byte, 1, nullptr, nullptr));
}

TEST(COFifoChannel, StatesAsStreamStates) {
  COFifoChannel channel("c");
  // Closed before Init, opening after Init, open after Start, closed again after Close.
  EXPECT_EQ(talk_base::SS_CLOSED, channel.GetState());
  channel.Init(16);
  EXPECT_EQ(talk_base::SS_OPENING, channel.GetState());
  channel.Start();
  EXPECT_EQ(talk_base::SS_OPEN, channel.GetState());
  channel.Close();
  EXPECT_EQ(talk_base::SS_CLOSED, channel.GetState());
}

TEST(CODummyChannel, WritesSucceedOnlyWhileRunningAndReadsNever) {
  CODummyChannel dummy;
  const uint8_t byte = 1;
  uint8_t got = 0;
  dummy.Init();
  // Writes fail before Start, succeed after it without touching written (77 stays), and fail again
  // after Close; every read fails.
  EXPECT_EQ(SR_ERROR, dummy.Write(&byte, 1, nullptr, nullptr));
  dummy.Start();
  size_t written = 77;
  EXPECT_EQ(SR_SUCCESS, dummy.Write(&byte, 1, &written, nullptr));
  EXPECT_EQ(77u, written);  // no count reported
  EXPECT_EQ(SR_SUCCESS, dummy.SyncWrite(&byte, 1, nullptr, nullptr, 1, 0));
  EXPECT_EQ(SR_SUCCESS, dummy.SyncWriteAll(&byte, 1, nullptr, nullptr));
  EXPECT_EQ(SR_ERROR, dummy.Read(&got, 1, nullptr, nullptr));
  EXPECT_EQ(SR_ERROR, dummy.SyncRead(&got, 1, nullptr, nullptr, 1, 0));
  EXPECT_EQ(SR_ERROR, dummy.SyncReadAll(&got, 1, nullptr, nullptr, 1, 1, 0));
  dummy.Close();
  EXPECT_EQ(SR_ERROR, dummy.SyncWriteAll(&byte, 1, nullptr, nullptr));
}

}  // namespace copy_channels_test
