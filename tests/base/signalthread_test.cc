#include "base/signalthread.h"

#include <gtest/gtest.h>

#include "base/event.h"

namespace talk_base {
namespace signalthread_test {

// Where each hook ran, and when the object went away.
struct Observations {
  Thread* work_start_on = nullptr;
  Thread* work_on = nullptr;
  Thread* work_stop_on = nullptr;
  Thread* work_done_on = nullptr;
  Thread* message_on = nullptr;
  int work_done = 0;
  bool destroyed = false;  // every deletion here runs on the test thread
  Event work_ended{true, false};
};

// Works until told to stop when `wait_for_stop`, else returns at once.
class TestSignalThread : public SignalThread {
 public:
  TestSignalThread(Observations* obs, bool wait_for_stop)
      : obs_(obs), wait_for_stop_(wait_for_stop), stop_(false, false) {}

  using SignalThread::worker;

 protected:
  ~TestSignalThread() override { obs_->destroyed = true; }
  void OnWorkStart() override { obs_->work_start_on = Thread::Current(); }
  void DoWork() override {
    obs_->work_on = Thread::Current();
    worker()->Post(this, ST_MSG_FIRST_AVAILABLE);
    while (wait_for_stop_ && ContinueWork())
      stop_.Wait(10000);  // OnWorkStop wakes it
    ContinueWork();       // delivers the message posted above
    obs_->work_ended.Set();
  }
  void OnWorkStop() override {
    obs_->work_stop_on = Thread::Current();
    stop_.Set();
  }
  void OnWorkDone() override {
    obs_->work_done_on = Thread::Current();
    ++obs_->work_done;
  }
  void OnMessage(Message* msg) override {
    if (msg->message_id == ST_MSG_FIRST_AVAILABLE)
      obs_->message_on = Thread::Current();
    else
      SignalThread::OnMessage(msg);
  }

 private:
  Observations* obs_;
  bool wait_for_stop_;
  Event stop_;
};

class SignalThreadTest : public testing::Test, public sigslot::has_slots<> {
 protected:
  void SetUp() override {
    main_ = ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main_);
  }
  void TearDown() override { ThreadManager::UnwrapCurrentThread(); }

 public:
  void OnWorkDone(SignalThread* t) {
    signalled_on_ = Thread::Current();
    ++signals_;
    if (release_in_slot_)
      t->Release();
    signalled_ = true;
  }

 protected:
  void Listen(SignalThread* t) { t->SignalWorkDone.connect(this, &SignalThreadTest::OnWorkDone); }

  // Dispatches the test thread's messages until `flag` or ten seconds.
  bool PumpUntil(bool& flag) { return main_->ProcessMessagesUntil(flag, 10000); }

  Thread* main_ = nullptr;
  Thread* signalled_on_ = nullptr;
  int signals_ = 0;
  bool signalled_ = false;
  bool release_in_slot_ = false;
};

TEST_F(SignalThreadTest, WorkDoneArrivesOnTheCreatorThread) {
  Observations obs;
  TestSignalThread* t = new TestSignalThread(&obs, false);
  Listen(t);
  release_in_slot_ = true;
  t->Start();
  EXPECT_EQ(main_, obs.work_start_on);  // before the worker started
  ASSERT_TRUE(PumpUntil(signalled_));
  EXPECT_NE(nullptr, obs.work_on);
  EXPECT_NE(main_, obs.work_on);
  EXPECT_EQ(obs.work_on, obs.message_on);  // worker messages reach OnMessage there
  EXPECT_EQ(main_, obs.work_done_on);
  EXPECT_EQ(main_, signalled_on_);
  EXPECT_EQ(1, signals_);
  EXPECT_TRUE(obs.destroyed);  // the Release in the slot deleted it
  EXPECT_EQ(nullptr, obs.work_stop_on);
}

TEST_F(SignalThreadTest, ReleaseWhileRunningDeletesAfterDelivery) {
  Observations obs;
  TestSignalThread* t = new TestSignalThread(&obs, false);
  Listen(t);
  t->Start();
  t->Release();
  ASSERT_TRUE(PumpUntil(signalled_));
  EXPECT_EQ(1, obs.work_done);
  EXPECT_TRUE(obs.destroyed);
}

TEST_F(SignalThreadTest, DestroyWaitingStopsTheWorkWithoutSignal) {
  Observations obs;
  TestSignalThread* t = new TestSignalThread(&obs, true);
  Listen(t);
  t->Start();
  t->Destroy(true);  // returns once DoWork has ended
  EXPECT_TRUE(obs.work_ended.Wait(0));
  EXPECT_TRUE(obs.destroyed);
  EXPECT_EQ(main_, obs.work_stop_on);
  // The work-done message went with the object: nothing arrives.
  EXPECT_TRUE(main_->ProcessMessages(50));
  EXPECT_EQ(0, signals_);
  EXPECT_EQ(0, obs.work_done);
}

TEST_F(SignalThreadTest, DestroyAfterWorkEndedDropsThePendingWorkDone) {
  // The work-done message is waiting in the test thread's queue when the
  // object goes; ASan would report its delivery to the deleted object.
  Observations obs;
  TestSignalThread* t = new TestSignalThread(&obs, false);
  Listen(t);
  t->Start();
  ASSERT_TRUE(obs.work_ended.Wait(10000));
  t->Destroy(true);
  EXPECT_TRUE(obs.destroyed);
  EXPECT_TRUE(main_->ProcessMessages(50));
  EXPECT_EQ(0, signals_);
}

TEST_F(SignalThreadTest, DestroyWithoutWaitingDeletesWhenWorkDoneArrives) {
  Observations obs;
  TestSignalThread* t = new TestSignalThread(&obs, true);
  Listen(t);
  t->Start();
  t->Destroy(false);
  EXPECT_EQ(main_, obs.work_stop_on);
  ASSERT_TRUE(PumpUntil(obs.destroyed));  // deleted on this thread
  EXPECT_EQ(0, signals_);
  EXPECT_EQ(1, obs.work_done);
}

TEST_F(SignalThreadTest, NeverStartedIsDeletedByDestroy) {
  Observations obs;
  TestSignalThread* t = new TestSignalThread(&obs, false);
  t->Destroy(false);
  EXPECT_TRUE(obs.destroyed);
}

TEST_F(SignalThreadTest, CompletedThreadStartsAgain) {
  Observations obs;
  TestSignalThread* t = new TestSignalThread(&obs, false);
  Listen(t);
  t->Start();
  ASSERT_TRUE(PumpUntil(signalled_));
  signalled_ = false;
  t->Start();
  ASSERT_TRUE(PumpUntil(signalled_));
  EXPECT_EQ(2, signals_);
  EXPECT_FALSE(obs.destroyed);
  t->Release();  // completed: deleted now
  EXPECT_TRUE(obs.destroyed);
}

}  // namespace signalthread_test
}  // namespace talk_base
