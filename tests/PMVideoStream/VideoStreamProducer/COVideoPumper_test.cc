// The token stream through which a frame pool paces its own pipeline.
#include "PMVideoStream/VideoStreamProducer/COVideoPumper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "base/event.h"

using talk_base::SR_BLOCK;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;

namespace co_video_pumper_test {

// One word as the gate reads it.
uint32_t ReadToken(COVideoPumper* pumper, talk_base::StreamResult* result) {
  uint8_t word[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  size_t read = 0;
  *result = pumper->SyncRead(word, sizeof(word), &read, nullptr, -1, 0);
  if (*result != SR_SUCCESS)
    return 0;
  EXPECT_EQ(4u, read);
  return word[0] | word[1] << 8 | word[2] << 16 | static_cast<uint32_t>(word[3]) << 24;
}

TEST(COVideoPumper, FirstWordThenPushedTokensInOrder) {
  COVideoPumper pumper;
  pumper.PushToken(0x66180002);  // before Init: dropped
  pumper.Init();
  pumper.PushToken(0x66180002);  // before Start: dropped
  EXPECT_EQ(talk_base::SS_OPENING, pumper.GetState());
  pumper.Start();
  pumper.PushToken(0x66180000);
  pumper.PushToken(0x66180002);
  pumper.PushToken(0x66180000);
  talk_base::StreamResult result;
  EXPECT_EQ(0x66180001u, ReadToken(&pumper, &result));
  EXPECT_EQ(0x66180000u, ReadToken(&pumper, &result));
  EXPECT_EQ(0x66180002u, ReadToken(&pumper, &result));
  EXPECT_EQ(0x66180000u, ReadToken(&pumper, &result));
  EXPECT_EQ(SR_SUCCESS, result);
}

TEST(COVideoPumper, WordIsLittleEndianOnTheWire) {
  COVideoPumper pumper;
  pumper.Init();
  pumper.Start();
  uint8_t word[4];
  size_t read = 0;
  ASSERT_EQ(SR_SUCCESS, pumper.SyncRead(word, 4, &read, nullptr, 0, 0));
  const uint8_t expected[4] = {
      0x01, 0x00, 0x18, 0x66,  // 0x66180001, least significant byte first
  };
  EXPECT_EQ(0, memcmp(expected, word, 4));
}

TEST(COVideoPumper, NothingIsReadAfterStop) {
  COVideoPumper pumper;
  pumper.Init();
  pumper.Start();
  pumper.Stop();
  pumper.PushToken(0x66180000);
  talk_base::StreamResult result;
  ReadToken(&pumper, &result);
  EXPECT_EQ(SR_ERROR, result);
  EXPECT_EQ(talk_base::SS_CLOSED, pumper.GetState());
}

TEST(COVideoPumper, ShortBufferIsRefusedWithoutWriting) {
  COVideoPumper pumper;
  pumper.Init();
  pumper.Start();
  uint8_t small[3] = {0xEE, 0xEE, 0xEE};
  int error = 0;
  EXPECT_EQ(SR_ERROR, pumper.SyncRead(small, sizeof(small), nullptr, &error, 0, 0));
  EXPECT_EQ(22, error);
  EXPECT_EQ(0xEE, small[0]);
  // The token is still there for a proper read.
  talk_base::StreamResult result;
  EXPECT_EQ(0x66180001u, ReadToken(&pumper, &result));
}

TEST(COVideoPumper, WaitingReadEndsOnStopOrAbortFromAnotherThread) {
  COVideoPumper pumper;
  pumper.Init();
  pumper.Start();
  talk_base::StreamResult result;
  ReadToken(&pumper, &result);  // the first word
  // An abort ends one wait, whenever it comes.
  int error = 0;
  uint8_t word[4];
  std::thread aborter([&] { pumper.AbortWait(); });
  EXPECT_EQ(SR_BLOCK, pumper.SyncRead(word, 4, nullptr, &error, -1, 0));
  EXPECT_EQ(11, error);
  aborter.join();
  std::thread stopper([&] { pumper.Stop(); });
  EXPECT_EQ(SR_ERROR, pumper.SyncRead(word, 4, nullptr, &error, -1, 0));
  stopper.join();
}

// Tells the test when a read has begun, then reads as the pumper does.
class WatchedPumper : public COVideoPumper {
 public:
  talk_base::StreamResult SyncRead(void* buffer,
                                   size_t len,
                                   size_t* read,
                                   int* error,
                                   int seconds,
                                   int microseconds) override {
    reading.Set();
    return COVideoPumper::SyncRead(buffer, len, read, error, seconds, microseconds);
  }
  talk_base::Event reading{true, false};
};

// An abort meant for a read that then found a token is spent with that read: a pumper that lives
// on (a pipeline restarted over the same streams) ends no later wait with it. The later wait
// here ends by the stop only.
TEST(COVideoPumper, AnAbortSpentOnAReadThatFoundATokenEndsNoLaterWait) {
  WatchedPumper pumper;
  pumper.Init();
  pumper.Start();
  pumper.AbortWait();
  talk_base::StreamResult result;
  EXPECT_EQ(0x66180001u, ReadToken(&pumper, &result));
  EXPECT_EQ(SR_SUCCESS, result);

  pumper.reading.Reset();
  std::thread stopper([&] {
    pumper.reading.Wait(talk_base::kForever);
    pumper.Stop();
  });
  int error = 0;
  uint8_t word[4];
  EXPECT_EQ(SR_ERROR, pumper.SyncRead(word, 4, nullptr, &error, -1, 0));
  stopper.join();
}

TEST(COVideoPumper, OtherOperationsDoNothing) {
  COVideoPumper pumper;
  pumper.Init();
  pumper.Start();
  uint8_t buffer[4] = {};
  EXPECT_EQ(SR_ERROR, pumper.Read(buffer, 4, nullptr, nullptr));
  EXPECT_EQ(SR_ERROR, pumper.Write(buffer, 4, nullptr, nullptr));
  EXPECT_EQ(SR_ERROR, pumper.SyncWrite(buffer, 4, nullptr, nullptr, 0, 0));
  EXPECT_EQ(SR_ERROR, pumper.SyncReadAll(buffer, 4, nullptr, nullptr, 1, 0, 0));
  EXPECT_EQ(SR_ERROR, pumper.SyncWriteAll(buffer, 4, nullptr, nullptr));
  pumper.Close();
  EXPECT_EQ(talk_base::SS_CLOSED, pumper.GetState());
}

}  // namespace co_video_pumper_test
