// The consumer's pace-control words, its key-frame command and its single failure report: one
// table of request sequences against a stream that records the words (and can fail or block a
// write), then the same sender over a real loopback pair from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RERireza/PMComponentState.h"
#include "base/event.h"
#include "common/NotificationManager.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/videostream/ConsumerTestSupport.h"
#include "tests/support/videostream/ProducerTestSupport.h"

using vsctest::Words;

namespace video_stream_consumer_extended_pace_test {

// Counts the check points posted while it lives.
class CheckPoints : public PMNotification {
 public:
  // Subscribed only while it lives; the case loop creates it after Start, so only check points
  // posted after Start are counted.
  CheckPoints() {
    NotificationManager::GetNotificationManager()->AddNotification("Notification_CheckPoints",
                                                                   this);
  }
  ~CheckPoints() {
    NotificationManager::GetNotificationManager()->RemoveNotification("Notification_CheckPoints",
                                                                      this);
  }
  // A null payload counts as -1. The mutex guards values because OnNotified and Values may run on
  // different threads.
  void OnNotified(const std::string&, PMDictionary* payload) override {
    std::lock_guard<std::mutex> lock(mu);
    values.push_back(payload ? static_cast<int>((*payload)["CHECKPOINT"]) : -1);
  }
  std::vector<int> Values() {
    std::lock_guard<std::mutex> lock(mu);
    return values;
  }

 private:
  std::mutex mu;
  std::vector<int> values;
};

// In the table, posting 2 yields the word 0x66180012 and a reported scale of 1; posting 1 and 3
// yields reports 0 and 2.
void PostScale(int scale) {
  PMDictionary payload;
  payload["VALUE"] = PMObj(scale);
  NotificationManager::GetNotificationManager()->PostNotification("VS_Config_Scale", &payload);
}

// Steps of a request sequence.
enum Step {
  kRequest,     // a data request of the receiver
  kKeyFrame,    // the command "PM_VS_CMD_RequestKeyFrame"
  kScale1,      // "VS_Config_Scale" 1
  kScale2,      // "VS_Config_Scale" 2
  kScale3,      // "VS_Config_Scale" 3
  kFailWrite,   // the next write fails
  kBlockWrite,  // the next write blocks
};

// One request sequence and everything it must produce.
struct PaceCase {
  const char* name;
  // Passed to SetDelayScale before Start.
  bool delayScale;
  std::vector<Step> steps;
  // The pace-control words written, in order.
  std::vector<uint32_t> words;
  // Scales reported to the attached reports, in order.
  std::vector<int> scales;
  int failures;      // 1007 reports
  int initialTries;  // "VSC sends VSP the initial video streamming" lines
  // Every row that writes the first word expects the single check point 4.
  std::vector<int> checkpoints;
};

// The fixture wires a scripted stream as the pace-control stream. The table test builds its own
// per row, and the fixture's consumer is still stopped in TearDown.
class PaceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    hub.Set(PMSTREAM_TYPE_PACE_CONTROL, &pace);
    consumer = vsctest::MakeConsumer();
    ASSERT_NE(nullptr, consumer);
    consumer->AddStreamHub(&hub);
    reports.Attach(consumer);
  }
  void TearDown() override {
    if (consumer)
      consumer->Stop();
  }

  producertest::FeatureBoards boards;
  vsctest::ScriptedStream pace;
  pmtest::MapStreamHub hub;
  vsctest::Reports reports;
  VideoStreamConsumerExtended* consumer = nullptr;
};

TEST_F(PaceFixture, WordsPerRequestSequence) {
  // F is the first word, N the plain word and K the key-frame word. Scale words replace the low
  // byte, e.g. scale 2 gives 0x66180012.
  const uint32_t F = 0x66180001, N = 0x66180000, K = 0x66180002;
  const std::vector<PaceCase> cases = {
      {"first word once, then plain",
       false,
       {kRequest, kRequest, kRequest},
       {F, N, N},
       {},
       0,
       1,
       {4}},
      {"scale 2 then plain",
       false,
       {kRequest, kScale2, kRequest, kRequest},
       {F, 0x66180012, N},
       {1},
       0,
       1,
       {4}},
      {"scale 1 and 3",
       false,
       {kRequest, kScale1, kRequest, kScale3, kRequest},
       {F, 0x66180011, 0x66180013},
       {0, 2},
       0,
       1,
       {4}},
      {"key frame at once after the first word",
       false,
       {kRequest, kKeyFrame, kRequest},
       {F, K, N},
       {},
       0,
       1,
       {4}},
      {"key frame waits behind a scale word",
       false,
       {kRequest, kScale3, kKeyFrame, kRequest, kRequest},
       {F, 0x66180013, K, N},
       {2},
       0,
       1,
       {4}},
      {"key frame before the first word", false, {kKeyFrame, kRequest}, {F, K}, {}, 0, 1, {4}},
      {"blocked write only logs",
       false,
       {kRequest, kBlockWrite, kRequest, kRequest},
       {F, N},
       {},
       0,
       1,
       {4}},
      {"failed plain write reports once",
       false,
       {kRequest, kFailWrite, kRequest, kFailWrite, kRequest, kRequest},
       {F, N},
       {},
       1,
       1,
       {4}},
      {"failed first write closes and reports once",
       false,
       {kFailWrite, kRequest, kRequest, kRequest},
       {},
       {},
       1,
       3,
       {}},
      {"delayed scale signal",
       true,
       {kRequest, kScale2, kRequest, kRequest, kRequest, kRequest},
       {F, 0x66180012, N, N, N},
       {1},
       0,
       1,
       {4}},
  };
  for (const PaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // These shadow the fixture's members, so the kFailWrite and kBlockWrite scripts reach this
    // row's stream.
    vsctest::ScriptedStream pace;
    pmtest::MapStreamHub hub;
    hub.Set(PMSTREAM_TYPE_PACE_CONTROL, &pace);
    vsctest::Reports reports;
    VideoStreamConsumerExtended* consumer = vsctest::MakeConsumer();
    consumer->AddStreamHub(&hub);
    reports.Attach(consumer);
    // The hub offers no media streams, so Init needs no renders, as in the no-streams row of the
    // init table.
    ASSERT_TRUE(consumer->Init(nullptr, nullptr));
    consumer->SetDelayScale(c.delayScale);
    consumer->Start();
    CheckPoints checkpoints;
    producertest::LogLines log;
    // Steps run in order on the test thread. kFailWrite and kBlockWrite only queue the outcome of
    // the next write, which is why a failing row writes fewer words than it makes requests.
    for (Step s : c.steps) {
      PMDictionary none;
      switch (s) {
        case kRequest:
          consumer->OnDataRequest(0, nullptr);
          break;
        case kKeyFrame:
          EXPECT_EQ(0, consumer->Command("PM_VS_CMD_RequestKeyFrame", none, nullptr));
          break;
        case kScale1:
        case kScale2:
        case kScale3:
          PostScale(s == kScale1 ? 1 : s == kScale2 ? 2 : 3);
          break;
        case kFailWrite:
          pace.script.push_back(talk_base::SR_ERROR);
          break;
        case kBlockWrite:
          pace.script.push_back(talk_base::SR_BLOCK);
          break;
      }
    }
    // Lets the worker finish any queued sends before the written words are compared.
    ASSERT_TRUE(vsctest::Barrier::Drain(consumer->worker()));
    EXPECT_EQ(c.words, Words(pace.written));
    EXPECT_EQ(c.scales, reports.Scales());
    EXPECT_EQ(c.failures, reports.Failures());
    EXPECT_EQ(c.initialTries, log.Count("VSC sends VSP the initial video streamming"));
    EXPECT_EQ(c.checkpoints, checkpoints.Values());
    // The error line appears only when a failure was reported and the initial word was tried more
    // than once, as in "failed first write closes and reports once" (1 failure, 3 tries).
    EXPECT_EQ(c.failures > 0 && c.initialTries > 1,
              log.Has("VSC - initial video streamming error"));
    if (c.name == std::string("blocked write only logs")) {
      EXPECT_TRUE(log.Has("Send pacecontrol msg timeout"));
    }
    if (c.name == std::string("failed plain write reports once")) {
      EXPECT_TRUE(log.Has(" Send pacecontrol msg error:88"));
    }
    consumer->Stop();
  }
}

// A slot of the scale signal that asks for a key frame from another thread and waits for that
// word: it must not find the pace lock held by the thread that emits.
struct ScaleSlot : public sigslot::has_slots<> {
  VideoStreamConsumerExtended* consumer = nullptr;
  std::vector<std::thread> askers;  // joined by the test, never inside the emission
  talk_base::Event asked{true, false};
  int heard = 0;
  int lockHeld = 0;
  // Asks for a key frame from a new thread and waits up to 5000 for it. If that command blocked on
  // a lock held during emission, the wait times out and lockHeld counts it.
  void OnScale(int) {
    ++heard;
    askers.emplace_back([this] {
      PMDictionary none;
      consumer->Command("PM_VS_CMD_RequestKeyFrame", none, nullptr);
      asked.Set();
    });
    if (!asked.Wait(5000))
      ++lockHeld;
  }
};

TEST_F(PaceFixture, TheScaleSignalIsEmittedWithoutThePaceLock) {
  ASSERT_TRUE(consumer->Init(nullptr, nullptr));
  consumer->Start();
  ScaleSlot slot;
  slot.consumer = consumer;
  consumer->SignalScale.connect(&slot, &ScaleSlot::OnScale);
  consumer->OnDataRequest(0, nullptr);
  PostScale(2);
  consumer->OnDataRequest(0, nullptr);
  for (std::thread& t : slot.askers)
    t.join();
  EXPECT_EQ(1, slot.heard);
  EXPECT_EQ(0, slot.lockHeld);
  // The scale word went out first, then the key frame asked from the slot.
  EXPECT_EQ((std::vector<uint32_t>{0x66180001, 0x66180012, 0x66180002}), Words(pace.written));
}

TEST_F(PaceFixture, UnknownCommandAndSendPaceControlMsg) {
  ASSERT_TRUE(consumer->Init(nullptr, nullptr));
  PMDictionary none;
  EXPECT_EQ(-1, consumer->Command("PM_VS_CMD_NoSuchCommand", none, nullptr));
  // Returns true only when the write succeeds; a blocked or failed write returns false and adds
  // nothing to written.
  EXPECT_TRUE(consumer->SendPaceControlMsg(0, 0x66180000));
  pace.script.push_back(talk_base::SR_BLOCK);
  EXPECT_FALSE(consumer->SendPaceControlMsg(0, 0x66180002));
  pace.script.push_back(talk_base::SR_ERROR);
  EXPECT_FALSE(consumer->SendPaceControlMsg(0, 0x66180002));
  EXPECT_EQ(std::vector<uint32_t>{0x66180000}, Words(pace.written));
}

// Receiver requests, key-frame commands and repairs (which run the sender on the worker) at once
// over a real loopback pair: every word arrives whole, the first word exactly once, and one word
// per request.
TEST(ConsumerPaceLock, ConcurrentRequestsEachSendOneWholeWord) {
  producertest::FeatureBoards boards;
  PMSocketManager manager;
  vsctest::Connection pace(&manager);
  pmtest::MapStreamHub hub;
  hub.Set(PMSTREAM_TYPE_PACE_CONTROL, pace.near.get());
  VideoStreamConsumerExtended* consumer = vsctest::MakeConsumer();
  consumer->AddStreamHub(&hub);
  ASSERT_TRUE(consumer->Init(nullptr, nullptr));
  consumer->Start();

  // 3 threads x 200 iterations = 600 calls. Thread 0 only requests, thread 1 only asks for key
  // frames, and thread 2 requests on each iteration and also posts scale 2 on every tenth (20
  // posts).
  const int kThreads = 3;
  const int kPerThread = 200;
  std::atomic<int> scales{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      PMDictionary none;
      for (int i = 0; i < kPerThread; ++i) {
        if (t == 0) {
          consumer->OnDataRequest(0, nullptr);
        } else if (t == 1) {
          consumer->Command("PM_VS_CMD_RequestKeyFrame", none, nullptr);
        } else if (i % 10 == 0) {
          PostScale(2);
          scales++;
          consumer->OnDataRequest(0, nullptr);
        } else {
          consumer->OnDataRequest(0, nullptr);
        }
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  // One word per call: 600 words, i.e. 2400 bytes to read.
  const size_t expected = kThreads * kPerThread;
  std::string bytes;
  bytes.resize(expected * 4);
  size_t read = 0;
  int error = 0;
  // Success means all 2400 bytes arrived; the words are then split and each must be one of the
  // four known words.
  ASSERT_EQ(talk_base::SR_SUCCESS,
            pace.far->SyncReadAll(&bytes[0], bytes.size(), &read, &error, 3, 0, 0));
  consumer->Stop();
  std::vector<uint32_t> words = Words(bytes);
  int first = 0;
  for (uint32_t w : words) {
    EXPECT_TRUE(w == 0x66180000 || w == 0x66180001 || w == 0x66180002 || w == 0x66180012)
        << std::hex << w;
    first += w == 0x66180001;
  }
  // The first word must be sent exactly once and be the first word on the wire, whichever thread
  // got there first.
  EXPECT_EQ(1, first);
  EXPECT_EQ(0x66180001u, words.front());
  // Nothing beyond one word per request.
  char extra = 0;
  size_t more = 0;
  // A further 1-byte read must not succeed, or more words were sent than calls were made.
  EXPECT_NE(talk_base::SR_SUCCESS, pace.far->SyncRead(&extra, 1, &more, &error, 0, 200000));
}

}  // namespace video_stream_consumer_extended_pace_test
