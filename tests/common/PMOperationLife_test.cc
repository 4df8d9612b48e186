// An operation that holds its target's life: calls the target only while the life lasts, and the
// life's end waits for a call under way on another thread but not for one on its own.
#include "common/PMOperationLife.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/event.h"
#include "base/thread.h"
#include "common/PMOperation.h"
#include "common/PMOperationManager.h"
#include "common/PMThreadExecutor.h"

namespace pm_operation_life_test {

const int kWaitMs = 10000;

// Counts the calls it gets; OnExecute may wait for |release| and may end |life| itself.
class Target : public PMOperationDefs {
 public:
  void OnExecute(const std::string&, PMDictionary*, PMDictionary*) override {
    ++executes;
    entered.Set();
    if (hold)
      release.Wait(kWaitMs);
    if (end_own_life)
      end_own_life->End();
  }
  void OnReturn(const std::string&, PMDictionary*) override { ++returns; }
  std::atomic<int> executes{0};
  std::atomic<int> returns{0};
  bool hold = false;
  PMOperationLife* end_own_life = nullptr;
  talk_base::Event entered{true, false};
  talk_base::Event release{true, false};
};

class Observer : public PMOperationObserver {
 public:
  void OnOperationDone(int) override { ++done; }
  int done = 0;
};

// Each way an executor runs an operation, with the life ended before: the target is not called,
// the observer still is.
TEST(PMOperationLifeTest, AnOperationWhoseTargetsLifeEndedCallsNothingButItsObserver) {
  const struct {
    const char* way;
    int observed;
  } kWays[] = {{"plain", 1}, {"extra", 1}, {"return", 0}};
  for (const auto& row : kWays) {
    SCOPED_TRACE(row.way);
    for (bool ended : {false, true}) {
      Target target;
      Observer observer;
      std::shared_ptr<PMOperationLife> life = std::make_shared<PMOperationLife>();
      PMOperation operation;
      operation.SetOperation(&target, "Restart_Feature", PMDictionary());
      operation.SetObserver(&observer);
      operation.SetLife(life);
      if (ended)
        life->End();
      const std::string way = row.way;
      PMDictionary extra;
      PMDictionary* result = nullptr;
      if (way == "plain") {
        operation.ExecOperation();
      } else if (way == "extra") {
        operation.ExecOperation(&extra, &result);
        ASSERT_NE(nullptr, result);
        delete result;
      } else {
        operation.ReturnOperation(&extra);
      }
      const int calls = target.executes + target.returns;
      EXPECT_EQ(ended ? 0 : (way == "plain" ? 2 : 1), calls) << "ended " << ended;
      EXPECT_EQ(row.observed, observer.done);
    }
  }
}

TEST(PMOperationLifeTest, TheEndWaitsForACallUnderWayOnAnotherThread) {
  Target target;
  target.hold = true;
  std::shared_ptr<PMOperationLife> life = std::make_shared<PMOperationLife>();
  PMOperation operation;
  operation.SetOperation(&target, "Restart_Feature", PMDictionary());
  operation.SetLife(life);
  std::thread executor([&] { operation.ExecOperation(); });
  ASSERT_TRUE(target.entered.Wait(kWaitMs));
  talk_base::Event ended(true, false);
  std::thread owner([&] {
    life->End();
    ended.Set();
  });
  EXPECT_FALSE(ended.Wait(100)) << "the end returned while the target was still called";
  target.release.Set();
  EXPECT_TRUE(ended.Wait(kWaitMs));
  executor.join();
  owner.join();
  EXPECT_EQ(1, target.executes.load());
  // The end came during OnExecute: OnReturn is not made.
  EXPECT_EQ(0, target.returns.load());
}

TEST(PMOperationLifeTest, ATargetEndingItsLifeFromItsOwnCallDoesNotWaitForItself) {
  Target target;
  std::shared_ptr<PMOperationLife> life = std::make_shared<PMOperationLife>();
  target.end_own_life = life.get();
  PMOperation operation;
  operation.SetOperation(&target, "Restart_Feature", PMDictionary());
  operation.SetLife(life);
  operation.ExecOperation();
  EXPECT_EQ(1, target.executes.load());
  // OnReturn comes after the end: not called.
  EXPECT_EQ(0, target.returns.load());
}

// Through the manager and a thread's executor: posted while the life lasts it runs; queued when
// the life ends it does not, and the queue lets it go.
TEST(PMOperationLifeTest, PostedOperationsRunOnlyWhileTheLifeLasts) {
  talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
  ASSERT_NE(nullptr, main);
  {
    PMThreadExecutor executor(main);
    PMOperationManager* manager = PMOperationManager::GetOperationManager();
    manager->RegisterExecutor("PMOperationLifeTest", &executor);
    Target target;
    std::shared_ptr<PMOperationLife> life = std::make_shared<PMOperationLife>();
    std::weak_ptr<PMOperationLife> watched = life;
    ASSERT_TRUE(
        manager->PostOperation("PMOperationLifeTest", &target, "Restart_Feature", {}, life));
    main->ProcessMessages(0);
    EXPECT_EQ(1, target.executes.load());
    ASSERT_TRUE(
        manager->PostOperation("PMOperationLifeTest", &target, "Restart_Feature", {}, life));
    life->End();
    life.reset();
    EXPECT_FALSE(watched.expired()) << "the queued operation holds the life";
    main->ProcessMessages(0);
    EXPECT_EQ(1, target.executes.load());
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(
        manager->PostOperation("PMOperationLifeTest-none", &target, "Restart_Feature", {}, life));
    manager->UnregisterExecutor("PMOperationLifeTest", &executor);
  }
  talk_base::ThreadManager::UnwrapCurrentThread();
}

}  // namespace pm_operation_life_test
