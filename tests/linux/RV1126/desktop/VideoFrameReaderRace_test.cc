// The HDMI frame reader's pipeline under its three threads at once: the producer's Stop against
// the bridge handler's source change and restartRk, while the stand-in's encoder delivers and a
// consumer takes frames. Meant to run under TSan as well.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "linux/RV1126/desktop/VideoFrameReaderRV1126HDMI.h"
#include "tests/support/rv1126/RV1126CaptureTestSupport.h"

namespace video_frame_reader_race_test {

using rkmedia_test::CallRecord;
using rkmedia_test::EmittedUnit;

const int kRounds = 200;
// Frames let go each round; what a round does not use carries over, so that frames keep flowing
// while the pipeline is torn down and rebuilt.
const int kFramesPerRound = 8;

// Runs |first| and |second| on two threads released together, and waits for both.
template <typename A, typename B>
void RunTogether(A first, B second) {
  std::atomic<int> ready{0};
  auto gate = [&ready] {
    ++ready;
    while (ready.load() < 2)
      std::this_thread::yield();
  };
  std::thread a([&] {
    gate();
    first();
  });
  std::thread b([&] {
    gate();
    second();
  });
  a.join();
  b.join();
}

// Takes frames from |reader| into its own buffers, as the producer's video reader thread does,
// until told to stop.
class Consumer {
 public:
  explicit Consumer(VideoFrameReaderRV1126HDMI* reader)
      : list_(reader->GetFrameBufferList()), thread_([this, reader] { Run(reader); }) {}
  ~Consumer() {
    done_ = true;
    thread_.join();
  }
  uint64_t taken() const { return taken_.load(); }

 private:
  void Run(VideoFrameReaderRV1126HDMI* reader) {
    while (!done_.load()) {
      if (reader->CaptureFrameToFrameBuffer(list_->GetCurrent())) {
        ++taken_;
        list_->Next();
      } else {
        std::this_thread::yield();
      }
    }
  }
  VSFrameBufferList* list_;
  std::atomic<bool> done_{false};
  std::atomic<uint64_t> taken_{0};
  std::thread thread_;
};

// What the call log and the delivered units of one round say: every call found its channel
// (nothing was injected, so every result is 0); builds and tear-downs alternate, starting with a
// build; no unit reached the callback between an encoder's destroy and the next encoder's
// creation. Returns the number of tear-downs.
int CheckRound(const std::vector<CallRecord>& calls, const std::vector<EmittedUnit>& units) {
  int teardowns = 0;
  bool built = false;
  for (const CallRecord& r : calls) {
    EXPECT_EQ(0, r.result) << r.call << " at " << r.sequence;
    if (r.call == "RK_MPI_VI_EnableChn") {
      EXPECT_FALSE(built) << "a build over a standing pipeline at " << r.sequence;
      built = true;
    } else if (r.call == "RK_MPI_VI_DisableChn") {
      EXPECT_TRUE(built) << "a tear-down without a pipeline at " << r.sequence;
      built = false;
      ++teardowns;
    }
  }
  EXPECT_FALSE(built) << "the round ended with a pipeline";
  for (const EmittedUnit& u : units) {
    // The encoder event just before the unit's callback.
    const CallRecord* last = nullptr;
    for (const CallRecord& r : calls) {
      if (r.sequence > u.sequence)
        break;
      if (r.call == "RK_MPI_VENC_CreateChn" || r.call == "RK_MPI_VENC_DestroyChn")
        last = &r;
    }
    EXPECT_TRUE(last && last->call == "RK_MPI_VENC_CreateChn")
        << "unit " << u.index << " delivered at " << u.sequence << " after "
        << (last ? last->call + " at " + std::to_string(last->sequence) : "no encoder");
  }
  return teardowns;
}

// Stop on the producer's thread against a source change and restartRk on the bridge's thread,
// with frames flowing: either the rebuild comes first and Stop tears it down, or Stop comes first
// and restartRk leaves the stopped reader alone. Never an SDK call on a missing channel, no
// callback after the encoder's destroy, no media buffer kept, and no pipeline after Stop.
TEST(VideoFrameReaderRaceTest, StopAgainstRestartLeavesNoPipeline) {
  // Hundreds of builds' step lines would only slow the rounds down.
  const int console = talk_base::LogMessage::GetLogToDebug();
  talk_base::LogMessage::LogToDebug(talk_base::LS_WARNING);
  std::string error;
  ASSERT_TRUE(rv1126test::PrepareReplay({{1280, 720}}, &error)) << error;
  rv1126test::Bridge bridge;
  bridge.Video("1920x1080@60");
  std::unique_ptr<VideoFrameReaderRV1126HDMI> reader = rv1126test::MakeReader();
  ASSERT_TRUE(reader);
  reader->SetupBuffers(2, rv1126test::Rect(1280, 720));

  int rebuilt = 0;
  uint64_t taken = 0;
  {
    Consumer consumer(reader.get());
    for (int round = 0; round < kRounds && !testing::Test::HasFailure(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      rkmedia_test::ClearCallLog();
      rkmedia_test::ClearEmitted();
      reader->Start();
      ASSERT_EQ(VideoFrameReaderRV1126HDMI::kStarted, reader->State());
      rkmedia_test::StepFrames(kFramesPerRound);
      // The second frame needs the first one's acknowledgement: the consumer took it.
      ASSERT_TRUE(rkmedia_test::WaitEmitted(2, rv1126test::kWaitMs));

      RunTogether([&] { reader->Stop(); },
                  [&] {
                    reader->isRkSourceChanged(1280, 720, 60.0f);
                    reader->restartRk();
                  });

      EXPECT_EQ(VideoFrameReaderRV1126HDMI::kStopped, reader->State());
      EXPECT_TRUE(rv1126test::NoChannels());
      const int teardowns = CheckRound(rkmedia_test::CallLog(), rkmedia_test::EmittedUnits());
      EXPECT_TRUE(teardowns == 1 || teardowns == 2) << teardowns;
      rebuilt += teardowns == 2;
    }
    taken = consumer.taken();
  }
  // Which of the two came first is the scheduler's choice; both orders must be sound.
  RecordProperty("rebuilt", rebuilt);
  EXPECT_GE(taken, static_cast<uint64_t>(kRounds));

  reader.reset();
  EXPECT_TRUE(rv1126test::NoChannels());
  EXPECT_EQ(0u, rkmedia_test::OutstandingMediaBuffers());
  rkmedia_test::Reset();
  talk_base::LogMessage::LogToDebug(console);
}

}  // namespace video_frame_reader_race_test
