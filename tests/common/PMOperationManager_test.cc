/*
 * Tests of the shared operation manager and its registry of named executors. The executors are a
 * thread executor around the test's own main thread, counting executors that run operations inline
 * on the caller's thread, one that answers self operations, and one that blocks inside a call.
 * Each test posts operations synchronously or asynchronously and checks which thread runs the
 * definitions' callbacks, when a synchronous request returns, and how zero, one or two executors
 * under one name change the answers. Tests that register executors unregister them before ending,
 * because later tests reach the same manager.
 */
#include "common/PMOperationManager.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/event.h"
#include "base/thread.h"
#include "common/PMThreadExecutor.h"

namespace pm_operation_manager_test {

// Every call goes through GetOperationManager, so a name registered in one test is still visible
// to the next until it is unregistered.
PMOperationManager* Manager() {
  return PMOperationManager::GetOperationManager();
}


// Records where and in which order its operations ran.
class ThreadRecordingDefs : public PMOperationDefs {
 public:
  void OnExecute(const std::string& name, PMDictionary* arguments, PMDictionary*) override {
    // thread_ok never turns true again: a single callback on the wrong thread fails the test even
    // if later callbacks run on the right one.
    thread_ok = thread_ok && pthread_equal(pthread_self(), expected_thread);
    // Copies the dictionary, so the test can still read it after the operation that owned it is
    // gone.
    arguments_seen = *arguments;
    calls.push_back("execute " + name);
  }
  void OnReturn(const std::string& name, PMDictionary*) override {
    thread_ok = thread_ok && pthread_equal(pthread_self(), expected_thread);
    calls.push_back("return " + name);
  }
  // Set on the constructing thread, which in the fixture tests is the main thread that the
  // executor wraps.
  pthread_t expected_thread = pthread_self();
  bool thread_ok = true;
  PMDictionary arguments_seen;
  std::vector<std::string> calls;
};

// Sets a flag on the thread it is posted to, so a ProcessMessagesUntil there sees it without
// a cross-thread write.
class FlagSetter : public talk_base::MessageHandler {
 public:
  void OnMessage(talk_base::Message*) override { done = true; }
  bool done = false;
};

// The test's main thread, wrapped so that operations can be posted to it.
class MainThreadExecutorTest : public ::testing::Test {
 protected:
  // Wraps the running thread so that operations posted to it run only inside ProcessMessages calls
  // made by the test itself.
  void SetUp() override {
    main_ = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(main_, nullptr);
    executor_ = std::make_unique<PMThreadExecutor>(main_);
    // The name carries the test's name, for example
    // "Test_GUIThreadExecutor_TellsWhetherTheCallerIsOnTheExecutorsThread", so no two tests
    // register under the same name in the shared manager.
    name_ = "Test_GUIThreadExecutor_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Manager()->RegisterExecutor(name_, executor_.get());
  }
  // The reverse of SetUp: the executor is unregistered before it is destroyed, so the manager
  // never holds a pointer to a freed executor, and the thread is unwrapped last.
  void TearDown() override {
    Manager()->UnregisterExecutor(name_, executor_.get());
    executor_.reset();
    talk_base::ThreadManager::UnwrapCurrentThread();
  }

  talk_base::Thread* main_ = nullptr;
  std::unique_ptr<PMThreadExecutor> executor_;
  std::string name_;
};

TEST_F(MainThreadExecutorTest, SynchronousRequestFromAnotherThreadReturnsAfterTheRun) {
  ThreadRecordingDefs defs;
  FlagSetter finished;
  std::vector<std::string> calls_at_return;
  bool handed_over = false;
  // The request must come from another thread: a synchronous request on the main thread would wait
  // for a run that only this same thread can perform.
  std::thread caller([&] {
    PMDictionary args;
    args["Role"] = PMObj("Hoster");
    // True only means an executor took the request; what the operation did shows in defs.
    handed_over = Manager()->ExecOperation(name_, &defs, "Restart_Feature_Hoster", args, true);
    calls_at_return = defs.calls;  // the executor's writes happened before the event was set
    main_->Post(&finished);
  });
  // The main thread runs the posted operation first and the FlagSetter later, because the caller
  // posts it only after its synchronous call has returned. The wait is bounded at 10000 ms.
  EXPECT_TRUE(main_->ProcessMessagesUntil(finished.done, 10000));
  caller.join();
  EXPECT_TRUE(handed_over);
  // Both callbacks had already run by the time the synchronous call returned.
  EXPECT_EQ(calls_at_return, (std::vector<std::string>{"execute Restart_Feature_Hoster",
                                                       "return Restart_Feature_Hoster"}));
  EXPECT_TRUE(defs.thread_ok);
  EXPECT_STREQ(defs.arguments_seen["Role"].GetStr(), "Hoster");
}

TEST_F(MainThreadExecutorTest, TellsWhetherTheCallerIsOnTheExecutorsThread) {
  EXPECT_TRUE(Manager()->IsExecutorThread(name_));
  bool elsewhere = true;
  std::thread other([&] { elsewhere = Manager()->IsExecutorThread(name_); });
  other.join();
  EXPECT_FALSE(elsewhere);
  // An unknown name gives false rather than failing.
  EXPECT_FALSE(Manager()->IsExecutorThread(name_ + "_absent"));
  // The base executor does not know its thread.
  class Plain : public PMOperationExecutor {
   public:
    // Takes ownership of the operation and deletes it without running it.
    void ExecOperation(PMOperation* operation, bool) override { delete operation; }
  } plain;
  Manager()->RegisterExecutor(name_ + "_plain", &plain);
  EXPECT_FALSE(Manager()->IsExecutorThread(name_ + "_plain"));
  Manager()->UnregisterExecutor(name_ + "_plain", &plain);
}

TEST_F(MainThreadExecutorTest, AsynchronousRequestReturnsAtOnceWithItsOwnArguments) {
  ThreadRecordingDefs defs;
  PMDictionary args;
  args["A"] = PMObj(1);
  // Returns true before anything has run; the operation runs at the next ProcessMessages on this
  // thread.
  EXPECT_TRUE(Manager()->ExecOperation(name_, &defs, "FeatureInit", args, false));
  EXPECT_TRUE(defs.calls.empty());
  // The caller reuses its dictionary at once.
  args["A"] = PMObj(2);
  args["B"] = PMObj(3);
  EXPECT_TRUE(main_->ProcessMessages(0));
  EXPECT_EQ(defs.calls, (std::vector<std::string>{"execute FeatureInit", "return FeatureInit"}));
  // The operation saw the arguments as they were when it was posted: A is 1 and B is missing.
  EXPECT_EQ(static_cast<int>(defs.arguments_seen["A"]), 1);
  EXPECT_EQ(defs.arguments_seen.count("B"), 0u);
}

TEST_F(MainThreadExecutorTest, ObserverHearsStatusTwoOnTheExecutorThread) {
  class Observer : public PMOperationObserver {
   public:
    void OnOperationDone(int status) override {
      statuses.push_back(status);
      on_main = pthread_equal(pthread_self(), main_thread);
    }
    pthread_t main_thread = pthread_self();
    std::vector<int> statuses;
    bool on_main = false;
  } observer;
  ThreadRecordingDefs defs;
  FlagSetter finished;
  std::thread caller([&] {
    // Synchronous request with an observer; the observer is called on the executor's thread, not
    // on the caller's.
    Manager()->ExecOperation(name_, &defs, "FeatureStart", PMDictionary(), &observer, true);
    main_->Post(&finished);
  });
  EXPECT_TRUE(main_->ProcessMessagesUntil(finished.done, 10000));
  caller.join();
  EXPECT_EQ(observer.statuses, (std::vector<int>{2}));
  EXPECT_TRUE(observer.on_main);
}

// Counts what reaches it; keeps standing operations it accepts.
class CountingExecutor : public PMOperationExecutor {
 public:
  explicit CountingExecutor(bool accept_standing = false) : accept_standing_(accept_standing) {}
  // Runs each operation inline on the calling thread and owns it, so it deletes the operation
  // afterwards.
  void ExecOperation(PMOperation* operation, bool) override {
    ++exec_calls;
    operation->ExecOperation();
    delete operation;
  }
  // Returning false leaves the refused operation with the manager. Accepted ones are kept in
  // standing and freed when the executor is destroyed.
  bool SetOperation(PMOperation* operation, unsigned int id) override {
    set_ids.push_back(id);
    if (!accept_standing_)
      return false;
    standing.emplace_back(operation);
    return true;
  }
  // Only records the id; an accepted standing operation stays in standing.
  bool RemoveOperation(unsigned int id) override {
    removed_ids.push_back(id);
    return true;
  }
  int exec_calls = 0;
  std::vector<unsigned int> set_ids;
  std::vector<unsigned int> removed_ids;
  std::vector<std::unique_ptr<PMOperation>> standing;

 private:
  bool accept_standing_;
};

class SelfExecutor : public CountingExecutor {
 public:
  // Answers by writing the operation's name into the caller's result.
  bool ExecSelfOperation(const std::string& name, PMDictionary*, PMDictionary* result) override {
    (*result)["Name"] = PMObj(name.c_str());
    return true;
  }
};

TEST(PMOperationManagerTest, NoExecutorMeansFalseAndNothingCalled) {
  ThreadRecordingDefs defs;
  // With no executor under a name, both kinds of ExecOperation and ExecSelfOperation give false.
  // SetOperation and RemoveOperation still give true, and no callback runs.
  EXPECT_TRUE(Manager()->Init());
  EXPECT_FALSE(Manager()->ExecOperation("GUIHIDExecutor", &defs, "PMDT_OP_SendHIDEvent",
                                        PMDictionary(), false));
  EXPECT_FALSE(Manager()->ExecOperation("GUIStatusInfoExecutor", &defs, "PM_OP_StatusInfo_Update",
                                        PMDictionary(), true));
  PMDictionary result;
  EXPECT_FALSE(Manager()->ExecSelfOperation("GUIHIDExecutor", "X", nullptr, &result));
  EXPECT_TRUE(Manager()->SetOperation("GUIHIDExecutor", &defs, "PMDT_OP_SendHIDEvent", 1));
  EXPECT_TRUE(Manager()->RemoveOperation("GUIHIDExecutor", 1));
  EXPECT_TRUE(defs.calls.empty());
  EXPECT_TRUE(result.empty());
}

TEST(PMOperationManagerTest, TwoExecutorsUnderOneNameRefuseRunsButBothGetStandingOperations) {
  ThreadRecordingDefs defs;
  CountingExecutor keeps(true), refuses(false);
  Manager()->RegisterExecutor("Test_TwoExecutors", &keeps);
  // A second executor under the same name is kept alongside the first, not in place of it.
  Manager()->RegisterExecutor("Test_TwoExecutors", &refuses);

  EXPECT_FALSE(Manager()->ExecOperation("Test_TwoExecutors", &defs, "Op", PMDictionary(), false));
  PMDictionary result;
  EXPECT_FALSE(Manager()->ExecSelfOperation("Test_TwoExecutors", "Op", nullptr, &result));
  EXPECT_EQ(keeps.exec_calls + refuses.exec_calls, 0);
  EXPECT_TRUE(defs.calls.empty());

  // A refused standing operation is not leaked (ASan's leak check watches this).
  EXPECT_TRUE(Manager()->SetOperation("Test_TwoExecutors", &defs, "PMDT_OP_SendHIDEvent", 7));
  EXPECT_TRUE(Manager()->RemoveOperation("Test_TwoExecutors", 7));
  EXPECT_EQ(keeps.set_ids, (std::vector<unsigned int>{7}));
  EXPECT_EQ(refuses.set_ids, (std::vector<unsigned int>{7}));
  EXPECT_EQ(keeps.removed_ids, (std::vector<unsigned int>{7}));
  EXPECT_EQ(refuses.removed_ids, (std::vector<unsigned int>{7}));
  ASSERT_EQ(keeps.standing.size(), 1u);
  EXPECT_EQ(keeps.standing[0]->GetOperationName(), "PMDT_OP_SendHIDEvent");
  // Running the kept standing operation calls OnExecute and then OnReturn, which gives two calls.
  keeps.standing[0]->ExecOperation();
  EXPECT_EQ(defs.calls.size(), 2u);

  // With one of them gone, the name has exactly one executor again.
  Manager()->UnregisterExecutor("Test_TwoExecutors", &refuses);
  // Unregistering an executor that is no longer registered changes nothing.
  Manager()->UnregisterExecutor("Test_TwoExecutors", &refuses);  // no longer there
  // Runs inline through keeps, so the synchronous call needs no message loop.
  EXPECT_TRUE(Manager()->ExecOperation("Test_TwoExecutors", &defs, "Op", PMDictionary(), true));
  EXPECT_EQ(keeps.exec_calls, 1);
  Manager()->UnregisterExecutor("Test_TwoExecutors", &keeps);
  EXPECT_FALSE(Manager()->ExecOperation("Test_TwoExecutors", &defs, "Op", PMDictionary(), true));
}

TEST(PMOperationManagerTest, ExecSelfOperationGivesTheExecutorsAnswer) {
  // Does not override ExecSelfOperation, so the default answers false and leaves result untouched.
  CountingExecutor plain;  // keeps the default, like the main-thread executor
  SelfExecutor self;
  Manager()->RegisterExecutor("Test_Plain", &plain);
  Manager()->RegisterExecutor("Test_Self", &self);
  PMDictionary result;
  EXPECT_FALSE(Manager()->ExecSelfOperation("Test_Plain", "Op", nullptr, &result));
  EXPECT_TRUE(result.empty());
  EXPECT_TRUE(Manager()->ExecSelfOperation("Test_Self", "Op", nullptr, &result));
  EXPECT_STREQ(result["Name"].GetStr(), "Op");
  Manager()->UnregisterExecutor("Test_Plain", &plain);
  Manager()->UnregisterExecutor("Test_Self", &self);
}

// An executor whose ExecOperation is still running must not be unregistered from under it: the
// caller of UnregisterExecutor destroys the executor as soon as the call returns.
TEST(PMOperationManagerTest, UnregisterWaitsForACallIntoTheExecutor) {
  // Kept outside the executor, which the test destroys once it is unregistered.
  talk_base::Event entered(false, false);
  talk_base::Event unregistered(true, false);
  std::atomic<bool> returned_early(false);
  class SlowExecutor : public PMOperationExecutor {
   public:
    SlowExecutor(talk_base::Event* entered,
                 talk_base::Event* unregistered,
                 std::atomic<bool>* returned_early)
        : entered_(entered), unregistered_(unregistered), returned_early_(returned_early) {}
    void ExecOperation(PMOperation* operation, bool) override {
      // The pointers are copied to locals before entered is set, because the executor object may
      // be destroyed once the call is under way. The events they point to live outside it.
      talk_base::Event* unregistered = unregistered_;
      std::atomic<bool>* returned_early = returned_early_;
      entered_->Set();
      // Gives UnregisterExecutor time to return early; it must not.
      returned_early->store(unregistered->Wait(200));
      delete operation;
    }

   private:
    talk_base::Event* entered_;
    talk_base::Event* unregistered_;
    std::atomic<bool>* returned_early_;
  };
  auto executor = std::make_unique<SlowExecutor>(&entered, &unregistered, &returned_early);
  Manager()->RegisterExecutor("Test_Slow", executor.get());
  ThreadRecordingDefs defs;
  std::thread caller(
      [&] { Manager()->ExecOperation("Test_Slow", &defs, "Op", PMDictionary(), false); });
  // The remover starts only once the call is inside the executor, so the unregister really
  // overlaps the call.
  ASSERT_TRUE(entered.Wait(10000));
  std::thread remover([&] {
    Manager()->UnregisterExecutor("Test_Slow", executor.get());
    unregistered.Set();
    executor.reset();  // what an owner does once it is unregistered
  });
  caller.join();
  remover.join();
  EXPECT_FALSE(returned_early.load());
  // The name has no executor left, so the request is refused.
  EXPECT_FALSE(Manager()->ExecOperation("Test_Slow", &defs, "Op", PMDictionary(), false));
}

}  // namespace pm_operation_manager_test
