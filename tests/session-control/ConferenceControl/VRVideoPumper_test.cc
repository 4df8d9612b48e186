// The video-mode pace-token stream: what a reader gets before, during and after a run, which
// data requests queue a token, and a read that waits while the pumper is stopped or the wait is
// aborted from another thread.
#include "session-control/ConferenceControl/VRVideoPumper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "base/event.h"

namespace vr_video_pumper_test {

using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

const int kBoundMs = 20000;

// The pace-control words as the receiver sends them: one little-endian 32-bit word.
const uint8_t kFirstWord[4] = {0x01, 0x00, 0x18, 0x66};    // 0x66180001, the stream may begin
const uint8_t kNothingWord[4] = {0x00, 0x00, 0x18, 0x66};  // 0x66180000, nothing changes

struct ReadOutcome {
  StreamResult result = SR_SUCCESS;
  size_t count = 0;
  uint8_t bytes[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
};

ReadOutcome ReadOne(VRVideoPumper* pumper, size_t len) {
  ReadOutcome out;
  int error = 0;
  out.result = pumper->SyncRead(out.bytes, len, &out.count, &error, 0, 0);
  return out;
}

bool BytesAre(const ReadOutcome& out, const uint8_t (&word)[4]) {
  for (int i = 0; i < 4; ++i) {
    if (out.bytes[i] != word[i])
      return false;
  }
  // Nothing past the word is touched.
  for (int i = 4; i < 8; ++i) {
    if (out.bytes[i] != 0xEE)
      return false;
  }
  return true;
}

// Tells the test when a read has begun, then reads as the pumper does.
class WatchedPumper : public VRVideoPumper {
 public:
  StreamResult SyncRead(void* buffer,
                        size_t len,
                        size_t* read,
                        int* error,
                        int seconds,
                        int microseconds) override {
    reading.Set();
    return VRVideoPumper::SyncRead(buffer, len, read, error, seconds, microseconds);
  }
  talk_base::Event reading{true, false};
};

TEST(VRVideoPumper, NeverStartedAnswersTheErrorAtOnce) {
  VRVideoPumper pumper;
  EXPECT_EQ(talk_base::SS_CLOSED, pumper.GetState());
  ReadOutcome out = ReadOne(&pumper, 4);
  EXPECT_EQ(SR_ERROR, out.result);
  EXPECT_EQ(0u, out.count);
  ASSERT_TRUE(pumper.Init());
  EXPECT_EQ(talk_base::SS_OPENING, pumper.GetState());
  EXPECT_EQ(SR_ERROR, ReadOne(&pumper, 4).result);
  // A request before the start queues nothing for later.
  pumper.OnDataRequest(0, nullptr);
  ASSERT_TRUE(pumper.Start());
  EXPECT_EQ(talk_base::SS_OPEN, pumper.GetState());
  EXPECT_TRUE(BytesAre(ReadOne(&pumper, 4), kFirstWord));
  pumper.Stop();
}

TEST(VRVideoPumper, FirstReadIsTheStartWordWhateverTheLength) {
  for (size_t len : {size_t(4), size_t(5), size_t(8)}) {
    SCOPED_TRACE(len);
    VRVideoPumper pumper;
    ASSERT_TRUE(pumper.Start());
    ReadOutcome out = ReadOne(&pumper, len);
    EXPECT_EQ(SR_SUCCESS, out.result);
    EXPECT_EQ(4u, out.count);
    EXPECT_TRUE(BytesAre(out, kFirstWord));
  }
}

TEST(VRVideoPumper, ABufferShorterThanAWordGetsTheErrorAndNothingWritten) {
  VRVideoPumper pumper;
  ASSERT_TRUE(pumper.Start());
  ReadOutcome out = ReadOne(&pumper, 3);
  EXPECT_EQ(SR_ERROR, out.result);
  EXPECT_EQ(0u, out.count);
  for (uint8_t byte : out.bytes)
    EXPECT_EQ(0xEE, byte);
  // The word is still there for a proper read.
  EXPECT_TRUE(BytesAre(ReadOne(&pumper, 4), kFirstWord));
}

// Only a video request (0 in the low four bits, with or without the change mark 0x10) queues a
// word, one each. Whether a request queued is seen by the read after it: with a word it returns
// that word, without one it waits until the stop ends it with the error.
TEST(VRVideoPumper, VideoRequestsQueueOneNothingWordEach) {
  const struct {
    int type;
    bool queues;
  } kRows[] = {{0, true}, {0x10, true}, {1, false}, {0x11, false}, {2, false}, {0xF, false}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.type);
    WatchedPumper pumper;
    ASSERT_TRUE(pumper.Start());
    ASSERT_TRUE(BytesAre(ReadOne(&pumper, 4), kFirstWord));
    pumper.OnDataRequest(row.type, nullptr);
    if (row.queues) {
      EXPECT_TRUE(BytesAre(ReadOne(&pumper, 4), kNothingWord));
    }
    pumper.reading.Reset();
    ReadOutcome out;
    std::thread reader([&] { out = ReadOne(&pumper, 4); });
    EXPECT_TRUE(pumper.reading.Wait(kBoundMs));
    pumper.Stop();
    reader.join();
    EXPECT_EQ(SR_ERROR, out.result);
  }
}

// A read that waits for a token is ended from another thread by a stop, for good, or by
// AbortWait, once: the gate's way to end the wait of a pipeline that is being torn down. After
// an abort the pumper runs on, and the next read waits for its token again.
TEST(VRVideoPumper, AReadThatWaitsIsEndedByAStopOrOnceByAnAbort) {
  const struct {
    const char* what;
    bool stop;
    StreamResult result;
    int error;
    talk_base::StreamState after;
  } kRows[] = {
      {"stop", true, SR_ERROR, 0, talk_base::SS_CLOSED},
      {"abort", false, talk_base::SR_BLOCK, 11, talk_base::SS_OPEN},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    WatchedPumper pumper;
    ASSERT_TRUE(pumper.Start());
    ASSERT_TRUE(BytesAre(ReadOne(&pumper, 4), kFirstWord));
    pumper.reading.Reset();
    ReadOutcome out;
    int error = 0;
    talk_base::Event returned(true, false);
    std::thread reader([&] {
      out.result = pumper.SyncRead(out.bytes, 4, &out.count, &error, 0, 0);
      returned.Set();
    });
    EXPECT_TRUE(pumper.reading.Wait(kBoundMs));
    if (row.stop)
      pumper.Stop();
    else
      pumper.AbortWait();
    const bool ended = returned.Wait(kBoundMs);
    if (!ended)
      pumper.Stop();  // never leave the reader behind
    reader.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(row.result, out.result);
    EXPECT_EQ(row.error, error);
    EXPECT_EQ(0u, out.count);
    EXPECT_EQ(row.after, pumper.GetState());
    if (row.stop)
      continue;
    // The abort is spent: the next read takes the next token.
    pumper.OnDataRequest(0, nullptr);
    EXPECT_TRUE(BytesAre(ReadOne(&pumper, 4), kNothingWord));
    pumper.Stop();
  }
}

// A token queued while the reader waits wakes it; tokens left at the stop are never returned.
TEST(VRVideoPumper, AWaitingReadTakesTheNextTokenAndAStopDropsTheRest) {
  WatchedPumper pumper;
  ASSERT_TRUE(pumper.Start());
  ASSERT_TRUE(BytesAre(ReadOne(&pumper, 4), kFirstWord));
  pumper.reading.Reset();
  ReadOutcome out;
  std::thread reader([&] { out = ReadOne(&pumper, 4); });
  EXPECT_TRUE(pumper.reading.Wait(kBoundMs));
  pumper.OnDataRequest(0x10, nullptr);
  reader.join();
  EXPECT_EQ(SR_SUCCESS, out.result);
  EXPECT_TRUE(BytesAre(out, kNothingWord));

  pumper.OnDataRequest(0, nullptr);
  pumper.Stop();
  pumper.Stop();  // a second stop changes nothing
  EXPECT_EQ(SR_ERROR, ReadOne(&pumper, 4).result);
  pumper.OnDataRequest(0, nullptr);
  EXPECT_EQ(SR_ERROR, ReadOne(&pumper, 4).result);
}

TEST(VRVideoPumper, TheOtherTransfersAndCloseDoNothingButStop) {
  VRVideoPumper pumper;
  ASSERT_TRUE(pumper.Start());
  uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  size_t count = 7;
  int error = 0;
  EXPECT_EQ(SR_ERROR, pumper.Read(bytes, 4, &count, &error));
  EXPECT_EQ(SR_ERROR, pumper.Write(bytes, 4, &count, &error));
  EXPECT_EQ(SR_ERROR, pumper.SyncWrite(bytes, 4, &count, &error, 0, 0));
  EXPECT_EQ(SR_ERROR, pumper.SyncReadAll(bytes, 4, &count, &error, 1, 0, 0));
  EXPECT_EQ(SR_ERROR, pumper.SyncWriteAll(bytes, 4, &count, &error));
  EXPECT_EQ(7u, count);
  for (uint8_t byte : bytes)
    EXPECT_EQ(0xEE, byte);
  pumper.Close();
  EXPECT_EQ(talk_base::SS_CLOSED, pumper.GetState());
  EXPECT_EQ(SR_ERROR, ReadOne(&pumper, 4).result);
}

}  // namespace vr_video_pumper_test
