#include "common/PMSignalThread.h"

#include <atomic>
#include <memory>
#include <thread>

#include "base/event.h"
#include "base/sigslot.h"
#include "base/thread.h"
#include "gtest/gtest.h"

namespace pm_signal_thread_test {

const int kPumpLimitMs = 5000;

// What a worker did, kept outside the worker so that it survives the object.
struct Record {
  std::atomic<int> starts{0};
  std::atomic<int> works{0};
  std::atomic<int> stops{0};
  std::atomic<int> dones{0};
  std::atomic<int> finished{0};
  std::atomic<int> deleted{0};
  bool deleted_flag = false;  // set on the deleting thread, for ProcessMessagesUntil
  bool finished_flag = false;
  std::atomic<bool> hooks_on_creator{true};
  talk_base::Thread* creator = nullptr;
  talk_base::Event work_started{false, false};
  talk_base::Event work_may_end{false, false};
};

// DoWork either loops on ContinueWork until stopped (kUntilStopped) or waits
// for the test to let it end (kUntilAllowed).
class TestWorker : public PMSignalThread {
 public:
  enum Mode { kUntilStopped, kUntilAllowed };
  TestWorker(Record* record, Mode mode) : record_(record), mode_(mode), wake_(false, false) {}

 protected:
  ~TestWorker() override {
    ++record_->deleted;
    record_->deleted_flag = true;
  }
  void OnWorkStart() override {
    ++record_->starts;
    CheckOnCreator();
  }
  void DoWork() override {
    ++record_->works;
    record_->work_started.Set();
    if (mode_ == kUntilStopped) {
      while (ContinueWork())
        wake_.Wait(-1);
    } else {
      record_->work_may_end.Wait(-1);
    }
  }
  void OnWorkStop() override {
    ++record_->stops;
    wake_.Set();
  }
  void OnWorkDone() override {
    ++record_->dones;
    CheckOnCreator();
  }

 private:
  void CheckOnCreator() {
    if (talk_base::Thread::Current() != record_->creator)
      record_->hooks_on_creator = false;
  }
  Record* const record_;
  const Mode mode_;
  talk_base::Event wake_;
};

class FinishListener : public sigslot::has_slots<> {
 public:
  explicit FinishListener(Record* record) : record_(record) {}
  void OnFinished(PMSignalThread* t) {
    ++record_->finished;
    record_->finished_flag = true;
    last = t;
  }
  PMSignalThread* last = nullptr;

 private:
  Record* const record_;
};

class PMSignalThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = talk_base::ThreadManager::WrapCurrentThread();
    record_.creator = main_;
  }
  void TearDown() override {
    main_->Clear(nullptr);
    talk_base::ThreadManager::UnwrapCurrentThread();
    EXPECT_TRUE(record_.hooks_on_creator);
  }

  TestWorker* Make(TestWorker::Mode mode) {
    TestWorker* t = new TestWorker(&record_, mode);
    t->SignalWorkFinished.connect(&listener_, &FinishListener::OnFinished);
    return t;
  }
  // A worker of |mode|, started and inside its work; null when the work did not begin in time.
  TestWorker* Working(TestWorker::Mode mode) {
    TestWorker* t = Make(mode);
    t->Start();
    return record_.work_started.Wait(kPumpLimitMs) ? t : nullptr;
  }
  // A worker whose work has ended, its done notice waiting in the creator's queue; null when
  // the notice did not come in time.
  TestWorker* Ended() {
    TestWorker* t = Make(TestWorker::kUntilAllowed);
    t->Start();
    record_.work_may_end.Set();
    return WaitForNotice() ? t : nullptr;
  }
  // Dispatches the creator's messages until the flag is set.
  bool PumpUntil(bool& flag) { return main_->ProcessMessagesUntil(flag, kPumpLimitMs); }
  // Waits, without dispatching, until the done notice sits in the creator's
  // queue.
  bool WaitForNotice() {
    talk_base::Message msg;
    return main_->Peek(&msg, kPumpLimitMs);
  }

  talk_base::Thread* main_ = nullptr;
  Record record_;
  FinishListener listener_{&record_};
};

// init --Start--> running --done notice--> complete --Start--> running ...
TEST_F(PMSignalThreadTest, RunsToCompletionAndRestartsOnAFreshThread) {
  TestWorker* t = Make(TestWorker::kUntilAllowed);
  EXPECT_TRUE(t->SetName("Renamed", t));
  t->Start();
  EXPECT_EQ(1, record_.starts);
  ASSERT_TRUE(record_.work_started.Wait(kPumpLimitMs));
  EXPECT_FALSE(t->SetName("TooLate", t));
  t->Start();  // running: nothing
  record_.work_may_end.Set();
  ASSERT_TRUE(PumpUntil(record_.finished_flag));
  EXPECT_EQ(1, record_.dones);
  EXPECT_EQ(t, listener_.last);
  EXPECT_FALSE(t->worker()->started());  // joined by the notice

  record_.finished_flag = false;
  t->Start();  // complete: runs again
  EXPECT_EQ(2, record_.starts);
  ASSERT_TRUE(record_.work_started.Wait(kPumpLimitMs));
  EXPECT_EQ(2, record_.works);
  record_.work_may_end.Set();
  ASSERT_TRUE(PumpUntil(record_.finished_flag));
  EXPECT_EQ(2, record_.dones);
  EXPECT_EQ(2, record_.finished);
  EXPECT_EQ(0, record_.deleted);

  t->Release();  // complete: freed at once
  EXPECT_EQ(1, record_.deleted);
  EXPECT_EQ(0, record_.stops);
}

// running --Release--> releasing --done notice--> deleted (with done and signal).
TEST_F(PMSignalThreadTest, ReleaseWhileRunningFreesAfterTheWork) {
  TestWorker* t = Working(TestWorker::kUntilAllowed);
  ASSERT_NE(t, nullptr);
  t->Release();
  t->Start();  // releasing: nothing
  EXPECT_EQ(1, record_.starts);
  EXPECT_EQ(0, record_.deleted);
  record_.work_may_end.Set();
  ASSERT_TRUE(PumpUntil(record_.deleted_flag));
  EXPECT_EQ(1, record_.dones);
  EXPECT_EQ(1, record_.finished);
  EXPECT_EQ(0, record_.stops);
  EXPECT_EQ(1, record_.works);
}

// running --Destroy(false)--> stopping --done notice--> deleted (done, no signal).
TEST_F(PMSignalThreadTest, DestroyWithoutWaitFreesOnTheDoneNotice) {
  TestWorker* t = Working(TestWorker::kUntilStopped);
  ASSERT_NE(t, nullptr);
  t->Destroy(false);
  EXPECT_EQ(1, record_.stops);
  t->Destroy(false);  // stopping: nothing
  t->Start();         // stopping: nothing
  EXPECT_EQ(1, record_.stops);
  EXPECT_EQ(1, record_.starts);
  ASSERT_TRUE(PumpUntil(record_.deleted_flag));
  EXPECT_EQ(1, record_.dones);
  EXPECT_EQ(0, record_.finished);
}

// running / releasing --Destroy(true)--> freed on return; no done, no signal.
TEST_F(PMSignalThreadTest, DestroyWithWaitJoinsAndFrees) {
  for (bool release_first : {false, true}) {
    SCOPED_TRACE(release_first ? "releasing" : "running");
    Record record;
    record.creator = main_;
    TestWorker* t = new TestWorker(&record, TestWorker::kUntilStopped);
    t->Start();
    ASSERT_TRUE(record.work_started.Wait(kPumpLimitMs));
    if (release_first)
      t->Release();
    t->Destroy(true);
    EXPECT_EQ(1, record.deleted);
    EXPECT_EQ(1, record.stops);
    EXPECT_EQ(1, record.works);
    // Nothing stale is left for the creator: dispatching now is harmless.
    EXPECT_TRUE(main_->ProcessMessages(0));
    EXPECT_EQ(0, record.dones);
    EXPECT_TRUE(record.hooks_on_creator);
  }
}

// init and complete --Destroy--> freed at once.
TEST_F(PMSignalThreadTest, DestroyBeforeStartAndAfterCompletion) {
  TestWorker* never = Make(TestWorker::kUntilAllowed);
  never->Destroy(true);
  EXPECT_EQ(1, record_.deleted);
  EXPECT_EQ(0, record_.starts + record_.stops + record_.dones + record_.works);

  TestWorker* t = Make(TestWorker::kUntilAllowed);
  t->Start();
  record_.work_may_end.Set();
  ASSERT_TRUE(PumpUntil(record_.finished_flag));
  t->Destroy(false);
  EXPECT_EQ(2, record_.deleted);
  EXPECT_EQ(0, record_.stops);
}

// A Destroy with wait on another thread while the creator is busy: the object
// is gone when it returns.
TEST_F(PMSignalThreadTest, DestroyWithWaitFromAnotherThread) {
  TestWorker* t = Working(TestWorker::kUntilStopped);
  ASSERT_NE(t, nullptr);
  std::thread other([t] { t->Destroy(true); });
  other.join();
  EXPECT_EQ(1, record_.deleted);
  EXPECT_TRUE(main_->ProcessMessages(0));
  EXPECT_EQ(0, record_.dones);
}

// The work ended and its notice waits in the creator's queue when another
// thread destroys with wait: the notice, not the destroyer, frees the object,
// and the done hook is still not called.
TEST_F(PMSignalThreadTest, DestroyWithWaitFromAnotherThreadAfterTheWorkEnded) {
  TestWorker* t = Ended();
  ASSERT_NE(t, nullptr);
  std::thread other([t] { t->Destroy(true); });
  other.join();
  ASSERT_TRUE(PumpUntil(record_.deleted_flag));
  EXPECT_EQ(0, record_.dones);
  EXPECT_EQ(0, record_.finished);
  EXPECT_EQ(1, record_.stops);
}

// The same on the creator's own thread: freed at once, the queued notice goes
// with it.
TEST_F(PMSignalThreadTest, DestroyWithWaitOnTheCreatorAfterTheWorkEnded) {
  TestWorker* t = Ended();
  ASSERT_NE(t, nullptr);
  t->Destroy(true);
  EXPECT_EQ(1, record_.deleted);
  EXPECT_TRUE(main_->ProcessMessages(0));
  EXPECT_TRUE(main_->empty());
  EXPECT_EQ(0, record_.dones);
}

// Messages other than the done notice are ignored (and their data freed).
TEST_F(PMSignalThreadTest, IgnoresOtherMessageIds) {
  TestWorker* t = Make(TestWorker::kUntilAllowed);
  main_->Post(t, 7, new talk_base::TypedMessageData<int>(3));
  EXPECT_TRUE(main_->ProcessMessages(0));
  EXPECT_EQ(0, record_.dones);
  t->Destroy(true);
  EXPECT_EQ(1, record_.deleted);
}

// Without a known creator no notice is posted; Destroy with wait still frees.
TEST_F(PMSignalThreadTest, ForgottenCreatorGetsNoNotice) {
  TestWorker* t = Make(TestWorker::kUntilAllowed);
  t->OnMainThreadDestroyed();
  t->Start();
  record_.work_may_end.Set();
  t->Destroy(true);
  EXPECT_EQ(1, record_.deleted);
  EXPECT_TRUE(main_->empty());
}

}  // namespace pm_signal_thread_test
