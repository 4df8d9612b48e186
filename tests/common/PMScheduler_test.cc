#include "common/PMScheduler.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/event.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/PMSystemTick.h"
#include "gtest/gtest.h"
#include "tests/support/time/FakeTick.h"

namespace pm_scheduler_test {

// The fake tick, which the tests move by hand, registered in category 27 in place of the POSIX
// tick, so that every scheduler of this program takes its time from it.
bool g_fake_tick_created = false;

class FakeTickFactory : public FacilityFactory {
 public:
  void* CreateFacility(const std::string& name) override {
    if (name != "Test_Fake_Tick")
      return nullptr;
    g_fake_tick_created = true;
    return static_cast<PMSystemTick*>(pmtest::FakeTick::Instance());
  }
};

FakeTickFactory g_fake_tick_factory;

pmtest::FakeTick* InstallFakeTick() {
  if (!g_fake_tick_created) {
    FacilityManager* fm = FacilityManager::GetFacilityManager();
    fm->UnregisterFactory(PM_SYSTEM_TICK_CATEGORY, kPMSystemTickPosixName);
    fm->RegisterFactory(PM_SYSTEM_TICK_CATEGORY, "Test_Fake_Tick", &g_fake_tick_factory);
  }
  PMSystemTick* tick = PMGetSystemTick();
  EXPECT_EQ(static_cast<PMSystemTick*>(pmtest::FakeTick::Instance()), tick);
  return pmtest::FakeTick::Instance();
}

// Records every call; returns `next` (or what `action` returns, when set).
class Handler : public PMScheduleEventHandler {
 public:
  Handler(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  unsigned int OnSchedule(unsigned int interval, void* data) override {
    calls.push_back(pmtest::FakeTick::Instance()->Now());
    last_interval = interval;
    last_data = data;
    if (log_)
      log_->push_back(name_);
    return action ? action() : next;
  }
  unsigned int next = 0;
  std::function<unsigned int()> action;
  std::vector<uint32_t> calls;
  unsigned int last_interval = 0;
  void* last_data = nullptr;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class PMSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tick_ = InstallFakeTick();
    tick_->Set(1000);
    ASSERT_TRUE(scheduler_.Init(&owner_));
  }
  // Moves the tick to `at` and runs one pass.
  int PassAt(uint32_t at) {
    tick_->Set(at);
    return scheduler_.DispatchEvents();
  }

  pmtest::FakeTick* tick_ = nullptr;
  talk_base::Thread owner_;  // never started: only receives the wake-ups
  PMScheduler scheduler_;
  std::vector<std::string> log_;
};

TEST_F(PMSchedulerTest, TakesItsTimeFromCategory27) {
  EXPECT_EQ(static_cast<PMSystemTick*>(tick_), PMGetSystemTick());
  EXPECT_EQ(nullptr,
            FacilityManager::GetFacilityManager()->GetFacilityFactory(kPMSystemTickPosixName));
}

TEST_F(PMSchedulerTest, IdsCountUpAlsoWhenRecordsAreReused) {
  Handler once("once", nullptr);
  int data = 0;
  EXPECT_EQ(1, scheduler_.AddSchedule(10, &once, &data));
  EXPECT_EQ(2, scheduler_.AddSchedule(10, &once, &data));
  PassAt(1010);  // both end, their records go to the free list
  EXPECT_EQ(2u, once.calls.size());
  EXPECT_EQ(10u, once.last_interval);
  EXPECT_EQ(&data, once.last_data);
  EXPECT_EQ(3, scheduler_.AddSchedule(10, &once, nullptr));
  EXPECT_EQ(4, scheduler_.AddSchedule(10, &once, nullptr));
  EXPECT_EQ(5, scheduler_.AddSchedule(10, &once, nullptr));
}

TEST_F(PMSchedulerTest, AddSchedulePostsAWakeUpToItsThread) {
  Handler h("h", nullptr);
  EXPECT_TRUE(owner_.empty());
  scheduler_.AddSchedule(100, &h, nullptr);
  EXPECT_FALSE(owner_.empty());
}

// A periodic handler's next call is measured from the start of the pass that
// called it, not from the end of its own (slow) run.
TEST_F(PMSchedulerTest, PeriodIsMeasuredFromThePassStart) {
  Handler periodic("p", nullptr);
  periodic.action = [this] {
    tick_->Advance(30);  // the handler takes 30 ms
    return 100u;
  };
  scheduler_.AddSchedule(100, &periodic, nullptr);
  EXPECT_EQ(99, PassAt(1001));
  EXPECT_TRUE(periodic.calls.empty());
  EXPECT_EQ(70, PassAt(1100));  // next due 1200; the pass took 30
  EXPECT_EQ(1, PassAt(1199));
  EXPECT_EQ(70, PassAt(1200));  // due 1200 although the previous call ended at 1130
  EXPECT_EQ((std::vector<uint32_t>{1100, 1200}), periodic.calls);
}

TEST_F(PMSchedulerTest, OneShotIsCalledOnce) {
  Handler once("once", nullptr);
  scheduler_.AddSchedule(5, &once, nullptr);
  EXPECT_LT(PassAt(1005), 0);
  EXPECT_LT(PassAt(1100), 0);
  EXPECT_EQ(1u, once.calls.size());
}

TEST_F(PMSchedulerTest, EqualDueTicksKeepTheirOrder) {
  Handler a("a", &log_), b("b", &log_), c("c", &log_);
  // Added before the same pass: newest first.
  scheduler_.AddSchedule(50, &a, nullptr);
  scheduler_.AddSchedule(50, &b, nullptr);
  // c is already on the due list before d is inserted with the same due tick.
  scheduler_.AddSchedule(100, &c, nullptr);
  PassAt(1010);
  Handler d("d", &log_);
  scheduler_.AddSchedule(90, &d, nullptr);  // due 1100, like c
  PassAt(1200);
  EXPECT_EQ((std::vector<std::string>{"b", "a", "c", "d"}), log_);
}

TEST_F(PMSchedulerTest, RemovedScheduleIsNeverCalled) {
  Handler h("h", nullptr), other("other", nullptr);
  int id = scheduler_.AddSchedule(10, &h, nullptr);
  scheduler_.AddSchedule(10, &other, nullptr);
  PassAt(1005);
  EXPECT_TRUE(scheduler_.RemoveSchedule(id));
  EXPECT_FALSE(scheduler_.RemoveSchedule(id));
  EXPECT_FALSE(scheduler_.RemoveSchedule(999));
  PassAt(1010);
  EXPECT_TRUE(h.calls.empty());
  EXPECT_EQ(1u, other.calls.size());
}

TEST_F(PMSchedulerTest, RemoveOfAnEndedScheduleFails) {
  Handler once("once", nullptr);
  int id = scheduler_.AddSchedule(10, &once, nullptr);
  PassAt(1010);
  EXPECT_FALSE(scheduler_.RemoveSchedule(id));
  // Its record is reused by the next schedule, which the old id cannot touch.
  Handler next("next", nullptr);
  next.next = 10;
  int id2 = scheduler_.AddSchedule(10, &next, nullptr);
  EXPECT_FALSE(scheduler_.RemoveSchedule(id));
  PassAt(1020);
  EXPECT_EQ(1u, next.calls.size());
  EXPECT_TRUE(scheduler_.RemoveSchedule(id2));
}

TEST_F(PMSchedulerTest, RemoveByHandlerCancelsAllOfItsSchedules) {
  Handler h("h", nullptr), keep("keep", nullptr);
  h.next = 10;
  keep.next = 10;
  int id1 = scheduler_.AddSchedule(10, &h, nullptr);
  int id2 = scheduler_.AddSchedule(20, &h, nullptr);
  scheduler_.AddSchedule(10, &keep, nullptr);
  PassAt(1010);
  EXPECT_EQ(1u, h.calls.size());
  scheduler_.RemoveSchedule(&h);
  PassAt(1020);
  PassAt(1030);
  EXPECT_EQ(1u, h.calls.size());
  EXPECT_EQ(3u, keep.calls.size());
  EXPECT_FALSE(scheduler_.RemoveSchedule(id1));
  EXPECT_FALSE(scheduler_.RemoveSchedule(id2));
}

TEST_F(PMSchedulerTest, HandlerMayRemoveItself) {
  Handler h("h", nullptr);
  int id = 0;
  h.action = [&] {
    EXPECT_TRUE(scheduler_.RemoveSchedule(id));
    return 10u;
  };
  id = scheduler_.AddSchedule(10, &h, nullptr);
  PassAt(1010);
  PassAt(1020);
  PassAt(1030);
  EXPECT_EQ(1u, h.calls.size());
}

TEST_F(PMSchedulerTest, DispatchEventsResults) {
  EXPECT_LT(scheduler_.DispatchEvents(), 0);  // nothing scheduled

  Handler slow("slow", nullptr), later("later", nullptr);
  slow.action = [this] {
    tick_->Advance(20);
    return 0u;
  };
  scheduler_.AddSchedule(10, &slow, nullptr);
  scheduler_.AddSchedule(510, &later, nullptr);  // due 1510
  EXPECT_EQ(480, PassAt(1010));                  // 500 left at the pass start, 20 spent

  // A pass that runs past the next due tick asks for no wait.
  Handler slower("slower", nullptr);
  slower.action = [this] {
    tick_->Advance(600);
    return 0u;
  };
  scheduler_.AddSchedule(0, &slower, nullptr);
  EXPECT_EQ(0, PassAt(1030));
}

TEST_F(PMSchedulerTest, NoScheduleLeftGivesANegativeWaitLessTheElapsedTime) {
  Handler slow("slow", nullptr);
  slow.action = [this] {
    tick_->Advance(7);
    return 0u;
  };
  scheduler_.AddSchedule(0, &slow, nullptr);
  EXPECT_EQ(-1 - 7, PassAt(1000));
}

TEST_F(PMSchedulerTest, ScheduleAddedByAHandlerWaitsForTheNextPass) {
  Handler inner("inner", &log_), outer("outer", &log_);
  outer.action = [&] {
    scheduler_.AddSchedule(0, &inner, nullptr);  // due at once
    return 0u;
  };
  scheduler_.AddSchedule(0, &outer, nullptr);
  PassAt(1000);
  EXPECT_EQ((std::vector<std::string>{"outer"}), log_);
  EXPECT_LT(PassAt(1000), 0);
  EXPECT_EQ((std::vector<std::string>{"outer", "inner"}), log_);
}

// Ticks that wrap past 2^32 keep the order and the due test right.
TEST_F(PMSchedulerTest, SurvivesTheTickWrap) {
  Handler before("before", &log_), after("after", &log_), periodic("periodic", &log_);
  tick_->Set(0xFFFFFF00u);
  scheduler_.AddSchedule(0x200, &after, nullptr);  // due 0x100 after the wrap
  scheduler_.AddSchedule(0x80, &before, nullptr);  // due 0xFFFFFF80
  periodic.next = 0xF0;
  scheduler_.AddSchedule(0xF0, &periodic, nullptr);  // due 0xFFFFFFF0
  EXPECT_EQ(0x80, scheduler_.DispatchEvents());
  EXPECT_EQ(0x70, PassAt(0xFFFFFF80u));
  EXPECT_EQ((std::vector<std::string>{"before"}), log_);
  EXPECT_EQ(0xF0, PassAt(0x00000000u));  // periodic now due 0xF0
  EXPECT_EQ((std::vector<std::string>{"before", "periodic"}), log_);
  EXPECT_EQ(0x10, PassAt(0xF0));  // periodic again, due 0x1E0; after due 0x100
  EXPECT_EQ(0xE0, PassAt(0x100));
  EXPECT_EQ((std::vector<std::string>{"before", "periodic", "periodic", "after"}), log_);
  EXPECT_EQ((std::vector<uint32_t>{0x0u, 0xF0u}), periodic.calls);
}

// RemoveSchedule on another thread returns only after a running call of the
// handler has ended, and the handler is not called again.
TEST_F(PMSchedulerTest, RemoveWaitsForARunningHandler) {
  talk_base::Event entered(false, false), may_return(false, false), removed(false, false);
  std::atomic<bool> returned_before_remove{false};
  std::atomic<bool> remove_done{false};
  Handler h("h", nullptr);
  h.action = [&] {
    entered.Set();
    may_return.Wait(-1);
    returned_before_remove = !remove_done;
    return 10u;
  };
  int id = scheduler_.AddSchedule(10, &h, nullptr);
  tick_->Set(1010);
  std::thread pass([this] { scheduler_.DispatchEvents(); });
  ASSERT_TRUE(entered.Wait(5000));
  bool result = false;
  std::thread remover([&] {
    result = scheduler_.RemoveSchedule(id);
    remove_done = true;
    removed.Set();
  });
  // The remover must still be blocked while the handler runs.
  EXPECT_FALSE(removed.Wait(50));
  may_return.Set();
  ASSERT_TRUE(removed.Wait(5000));
  remover.join();
  pass.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(returned_before_remove);
  PassAt(1020);
  PassAt(1030);
  EXPECT_EQ(1u, h.calls.size());
}

// Own-thread mode: the thread sleeps until a schedule is added, then runs it.
TEST(PMSchedulerOwnThreadTest, RunsSchedulesOnItsOwnThread) {
  InstallFakeTick();
  talk_base::Event called(false, false);
  struct Signaller : PMScheduleEventHandler {
    explicit Signaller(talk_base::Event* e) : event(e) {}
    unsigned int OnSchedule(unsigned int, void*) override {
      on_thread = talk_base::Thread::Current();
      event->Set();
      return 0;
    }
    talk_base::Event* event;
    std::atomic<talk_base::Thread*> on_thread{nullptr};
  } handler(&called);

  PMScheduler scheduler;
  ASSERT_TRUE(scheduler.Init(nullptr));
  ASSERT_TRUE(scheduler.Start());
  EXPECT_FALSE(scheduler.Start());
  EXPECT_EQ(1, scheduler.AddSchedule(0, &handler, nullptr));
  ASSERT_TRUE(called.Wait(5000));
  EXPECT_NE(nullptr, handler.on_thread.load());
  EXPECT_NE(talk_base::Thread::Current(), handler.on_thread.load());
  scheduler.Stop();
  EXPECT_TRUE(scheduler.Start());  // restartable after Stop
  EXPECT_EQ(2, scheduler.AddSchedule(0, &handler, nullptr));
  ASSERT_TRUE(called.Wait(5000));
  // Destroyed while running: the destructor stops the thread first.
}

TEST(PMSchedulerOwnThreadTest, ProcessWideSchedulerIsOne) {
  InstallFakeTick();
  PMScheduler* s = PMGetScheduler();
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(s, PMGetScheduler());
  EXPECT_FALSE(s->Start());  // already running
}

}  // namespace pm_scheduler_test
