// The stage lifecycle on a stage of the test's own, driven through the one-stage harness on the
// stepped clock: a pushed record wakes the worker, an idle worker never pauses on the clock, a
// stop and a suspension are answered whatever the worker blocks in, wake-ups that get lost are
// repeated, and the one bound of a waiting owner holds to the millisecond.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"
#include "PMVideoStream/VideoStreamCommon/VSSleep.h"
#include "PMVideoStream/VideoStreamCommon/VSStageLifecycle.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "RERireza/PMComponentState.h"
#include "base/event.h"
#include "common/PMSignalThread.h"
#include "tests/support/media/OneStage.h"

namespace vs_stage_lifecycle_test {

const uint32_t kSuspendMsg = 200;
const uint32_t kResumeMsg = 201;

// What the test stage's worker blocks in once it has taken a record.
enum class Block {
  kNothing,  // waits for work as stages do
  kDeaf,     // a wait that each wake-up ends once, three times over (a read with three tries)
  kStuck,    // a wait that no wake-up of the stage ends
  kFail,     // the loop ends by itself on a failure
  kPause,    // pauses 5 ms of the clock a pass, as a stage with a periodic check does
};

// A stage of the test's own on the lifecycle: records pushed in are queued, and the worker emits
// them one per pass.
class TestStage : public VSPipelineStage, public PMSignalThread {
 public:
  explicit TestStage(Block block) : block_(block), life_(worker(), "TestStage") {
    life_.SetStopWake([this] {
      Count(&stopWakes_);
      deaf_.Set();
    });
    life_.SetSuspendWake([this] { Count(&suspendWakes_); });
  }

  bool Init() override {
    life_.SetState(PMCOMPONENT_STATE_INITIALISED);
    return true;
  }
  void OnDataReady(int, void* record) override {
    VideoData* v = static_cast<VideoData*>(record);
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.emplace_back(reinterpret_cast<const char*>(v->buffer), v->length);
    }
    life_.Wake();
  }
  void OnDataRequest(int, void*) override {}
  void OnServiceRequest(std::string, void**) override {}

  bool Suspend(int boundMs) {
    if (!life_.IsRunning())
      return false;
    if (!life_.SuspendRequested())
      worker()->Post(this, kSuspendMsg);
    return life_.WaitSuspended(boundMs);
  }
  void Resume() { worker()->Post(this, kResumeMsg); }
  bool PreStop() { return life_.PreStop(); }

  void OnMessage(talk_base::Message* msg) override {
    if (msg->message_id == kSuspendMsg)
      life_.RequestSuspend(true);
    else if (msg->message_id == kResumeMsg)
      life_.RequestSuspend(false);
    else
      PMSignalThread::OnMessage(msg);
  }

  VSStageLifecycle& life() { return life_; }
  int stopWakes() { return Read(&stopWakes_); }
  int passes() { return Read(&passes_); }
  int suspendWakes() { return Read(&suspendWakes_); }
  // Wait at most |ms| of real time until the counter has reached |n|.
  bool WaitStopWakes(int n) { return WaitFor(&stopWakes_, n, 20000); }
  bool WaitSuspendWakes(int n) { return WaitFor(&suspendWakes_, n, 20000); }
  bool WaitPasses(int n, int ms = 20000) { return WaitFor(&passes_, n, ms); }
  void Unstick() { stuck_.Set(); }

 protected:
  ~TestStage() override {}
  void OnWorkStart() override { life_.WorkerStarting(true); }
  void OnWorkStop() override { life_.Release(); }
  void OnWorkDone() override { SignalComponentStatus(this, PMCOMPONENT_STATE_ENDED); }
  void DoWork() override {
    while (life_.IsRunning() && ContinueWork()) {
      Count(&passes_);
      if (life_.Park())
        continue;
      std::string bytes;
      if (!Take(&bytes)) {
        if (block_ == Block::kPause)
          VSSleepMs(5);
        else
          life_.WaitForWork(-1);
        continue;
      }
      Emit(bytes);
      if (block_ == Block::kDeaf) {
        for (int tries = 0; tries < 3; ++tries)
          deaf_.Wait(-1);
      } else if (block_ == Block::kStuck) {
        stuck_.Wait(-1);
      } else if (block_ == Block::kFail) {
        life_.Transition(PMCOMPONENT_STATE_RUNNING, PMCOMPONENT_STATE_WORKER_FAILED);
      }
    }
    life_.AcknowledgeStop();
  }

 private:
  void Count(int* counter) {
    {
      std::lock_guard<std::mutex> lock(countMu_);
      ++*counter;
    }
    counted_.notify_all();
  }
  int Read(int* counter) {
    std::lock_guard<std::mutex> lock(countMu_);
    return *counter;
  }
  bool WaitFor(int* counter, int n, int ms) {
    std::unique_lock<std::mutex> lock(countMu_);
    return counted_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return *counter >= n; });
  }
  bool Take(std::string* bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_.empty())
      return false;
    *bytes = queue_.front();
    queue_.pop_front();
    return true;
  }
  void Emit(const std::string& bytes) {
    VideoData* v = new VideoData();
    if (v->AllocBuffer(static_cast<int>(bytes.size())))
      bytes.copy(reinterpret_cast<char*>(v->buffer), bytes.size());
    v->AddRef();
    SignalDataReady(VS_MEDIA_VIDEO, v);
    v->Release();
  }

  const Block block_;
  VSStageLifecycle life_;
  std::mutex mu_;
  std::deque<std::string> queue_;
  talk_base::Event deaf_{false, false};
  talk_base::Event stuck_{false, false};
  std::mutex countMu_;
  std::condition_variable counted_;
  int stopWakes_ = 0;     // guarded by countMu_
  int suspendWakes_ = 0;  // guarded by countMu_
  int passes_ = 0;        // guarded by countMu_
};

class Lifecycle : public ::testing::Test {
 protected:
  TestStage* Make(Block block) {
    stage = new TestStage(block);
    harness.Attach(stage);
    stage->Init();
    stage->Start();
    return stage;
  }
  void TearDown() override {
    if (stage)
      stage->Destroy(true);
  }

  pmtest::OneStage harness{pmtest::OneStage::kConsumerRecords};
  TestStage* stage = nullptr;
};

TEST_F(Lifecycle, PushedRecordWakesTheWorkerAndAnIdleWorkerNeverPausesOnTheClock) {
  Make(Block::kNothing);
  for (const char* bytes : {"one", "two", "three"}) {
    harness.PushVideo(bytes, 0);
    pmtest::StageOutput out;
    ASSERT_TRUE(harness.Pull(&out));
    EXPECT_EQ(bytes, out.bytes);
  }
  // The clock never moved: nothing waited on it. A worker that polled would sit in the clock's
  // pause now.
  EXPECT_EQ(1000u, harness.clock()->Now());
  EXPECT_FALSE(harness.clock()->WaitSleepers(1, 100));
  EXPECT_TRUE(stage->PreStop());
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, stage->life().State());
  EXPECT_TRUE(stage->PreStop());  // stopped: nothing to ask
}

// A worker that needs three wake-ups to leave what it blocks in (a read with three tries) still
// answers: the owner repeats its wake-up while it waits.
TEST_F(Lifecycle, StopRepeatsAWakeUpThatGetsLost) {
  Make(Block::kDeaf);
  harness.PushVideo("x", 0);
  pmtest::StageOutput out;
  ASSERT_TRUE(harness.Pull(&out));
  EXPECT_TRUE(stage->PreStop());
  EXPECT_GE(stage->stopWakes(), 3);
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, stage->life().State());
}

// The one bound of a stop, on the process clock: an owner whose worker never answers gives up
// after exactly kStopWaitMs, and Destroy still waits for the worker.
TEST_F(Lifecycle, StopGivesUpAfterItsBound) {
  Make(Block::kStuck);
  harness.PushVideo("x", 0);
  pmtest::StageOutput out;
  ASSERT_TRUE(harness.Pull(&out));
  std::atomic<int> result{-1};
  std::thread owner([&] { result = stage->PreStop() ? 1 : 0; });
  // A repeated wake-up is made only after the owner looked at the clock.
  ASSERT_TRUE(stage->WaitStopWakes(2));
  harness.Step(VSStageLifecycle::kStopWaitMs - 1);
  ASSERT_TRUE(stage->WaitStopWakes(stage->stopWakes() + 2));
  EXPECT_EQ(-1, result.load());
  harness.Step(1);
  owner.join();
  EXPECT_EQ(0, result.load());
  EXPECT_EQ(PMCOMPONENT_STATE_STOP_ASKED, stage->life().State());
  stage->Unstick();
}

TEST_F(Lifecycle, SuspensionParksTheWorkerUntilResumed) {
  Make(Block::kNothing);
  EXPECT_TRUE(stage->Suspend(-1));
  EXPECT_TRUE(stage->life().IsSuspended());
  EXPECT_TRUE(stage->Suspend(-1));  // asked already: only waits for the answer
  harness.PushVideo("held", 0);
  pmtest::StageOutput out;
  EXPECT_FALSE(harness.Pull(&out, 50));
  stage->Resume();
  ASSERT_TRUE(harness.Pull(&out));
  EXPECT_EQ("held", out.bytes);
  EXPECT_FALSE(stage->life().IsSuspended());
  // A parked worker answers a stop too.
  EXPECT_TRUE(stage->Suspend(-1));
  EXPECT_TRUE(stage->PreStop());
  EXPECT_FALSE(stage->Suspend(-1));  // not running
}

TEST_F(Lifecycle, SuspensionOfABlockedWorkerGivesUpAfterItsBound) {
  Make(Block::kStuck);
  harness.PushVideo("x", 0);
  pmtest::StageOutput out;
  ASSERT_TRUE(harness.Pull(&out));
  std::atomic<int> result{-1};
  std::thread owner([&] { result = stage->Suspend(VSStageLifecycle::kSuspendWaitMs) ? 1 : 0; });
  // The stage's suspend wake-up does not reach the stuck wait, so nothing answers.
  ASSERT_TRUE(stage->WaitSuspendWakes(2));
  harness.Step(VSStageLifecycle::kSuspendWaitMs - 1);
  ASSERT_TRUE(stage->WaitSuspendWakes(stage->suspendWakes() + 2));
  EXPECT_EQ(-1, result.load());
  harness.Step(1);
  owner.join();
  EXPECT_EQ(0, result.load());
  stage->Unstick();
}

TEST_F(Lifecycle, ALoopThatEndedByItselfIsNotWaitedFor) {
  Make(Block::kFail);
  harness.PushVideo("x", 0);
  ASSERT_TRUE(harness.PumpUntilStatus(PMCOMPONENT_STATE_ENDED));
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, stage->life().State());
  EXPECT_TRUE(stage->PreStop());
  EXPECT_EQ(0, stage->stopWakes());
}

TEST_F(Lifecycle, AStageNeverStartedStopsAtOnce) {
  stage = new TestStage(Block::kNothing);
  stage->Init();
  EXPECT_TRUE(stage->PreStop());
  EXPECT_FALSE(stage->Suspend(-1));
}

// A stage whose Part wants a periodic check pauses on the process clock: one pass per step of
// its period, and none while the clock stands.
TEST_F(Lifecycle, APeriodicCheckRunsOnTheSteppedClock) {
  Make(Block::kPause);
  ASSERT_TRUE(harness.clock()->WaitSleepers(1));
  const int before = stage->passes();
  for (int i = 1; i <= 4; ++i) {
    harness.Step(5);
    ASSERT_TRUE(stage->WaitPasses(before + i));
    // Counted before its pause: the sleeper seen now is the next pass's.
    ASSERT_TRUE(harness.clock()->WaitSleepers(1));
    EXPECT_EQ(before + i, stage->passes());
  }
  harness.Step(4);  // short of a period: no pass
  EXPECT_FALSE(stage->WaitPasses(before + 5, 100)) << "a pass before its period";
  std::thread owner([&] { stage->PreStop(); });
  // The stop is asked (its wake-up ran) and seen at the end of the pause.
  ASSERT_TRUE(stage->WaitStopWakes(1));
  harness.Step(1);
  owner.join();
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, stage->life().State());
}

}  // namespace vs_stage_lifecycle_test
