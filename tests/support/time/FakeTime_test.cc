#include "tests/support/time/FakeTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace pmtest {
namespace fake_time_test {

const int kWaitMs = 20000;

class FakeTimeTest : public ::testing::Test {
 protected:
  void TearDown() override { time_->EndScope(); }

  // A thread that sleeps |us| on the fake time and then says so.
  void SleepOnAnotherThread(int64_t us) {
    sleeper_ = std::thread([this, us] {
      time_->Sleep(us);
      woke_ = true;
    });
  }
  void JoinSleeper() {
    if (sleeper_.joinable())
      sleeper_.join();
  }

  FakeTime* time_ = FakeTime::Instance();
  std::thread sleeper_;
  std::atomic<bool> woke_{false};
};

// Running free, every sleep moves the time on by its own length (a negative one by nothing), is
// counted, and is handed to the hook with its length.
TEST_F(FakeTimeTest, FreeSleepsMoveTheTimeByTheirLengths) {
  time_->Reset(5000, FakeTime::Mode::kRunsFree);
  std::vector<int64_t> hooked;
  time_->OnSleep([&](int64_t us) { hooked.push_back(us); });
  for (int64_t us : {1000, 0, -7, 250000})
    time_->Sleep(us);
  EXPECT_EQ(5000 + 1000 + 250000, time_->NowUs());
  EXPECT_EQ(4, time_->Sleeps());
  EXPECT_EQ(251000, time_->SleptUs());
  EXPECT_EQ((std::vector<int64_t>{1000, 0, 0, 250000}), hooked);
  EXPECT_EQ(0, time_->Sleepers());
}

// Held, a sleep ends once the test has moved the time to its end, and not a step before.
TEST_F(FakeTimeTest, AHeldSleepEndsWhenTheTestReachesItsEnd) {
  time_->Reset(1000, FakeTime::Mode::kHeld);
  SleepOnAnotherThread(300);
  ASSERT_TRUE(time_->WaitSleepers(1, kWaitMs));
  EXPECT_EQ(1, time_->Sleeps());
  time_->Advance(299);
  EXPECT_FALSE(woke_.load());
  EXPECT_EQ(1, time_->Sleepers());
  time_->Advance(1);
  JoinSleeper();
  EXPECT_TRUE(woke_.load());
  EXPECT_EQ(1300, time_->NowUs()) << "a held sleep does not move the time itself";
  EXPECT_EQ(0, time_->Sleepers());
}

// A held sleep also ends when the clock is let run free, when the scope ends, and when the next
// scope begins (held again): a sleeper is never left behind by the test that held it.
TEST_F(FakeTimeTest, AHeldSleepIsReleased) {
  struct Case {
    const char* name;
    void (*release)(FakeTime*);
  } cases[] = {
      {"RunFree", [](FakeTime* t) { t->RunFree(); }},
      {"EndScope", [](FakeTime* t) { t->EndScope(); }},
      {"Reset held", [](FakeTime* t) { t->Reset(0, FakeTime::Mode::kHeld); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    time_->Reset(1000, FakeTime::Mode::kHeld);
    woke_ = false;
    SleepOnAnotherThread(1000000);
    ASSERT_TRUE(time_->WaitSleepers(1, kWaitMs));
    c.release(time_);
    JoinSleeper();
    EXPECT_TRUE(woke_.load());
  }
}

// A held sleep that something else may end ends when that says so, without the time moving; a
// free one ends at once and still reports it.
TEST_F(FakeTimeTest, ASleepUnlessEndsEarlyWhenWoken) {
  time_->Reset(1000, FakeTime::Mode::kHeld);
  std::atomic<bool> wake{false};
  std::atomic<bool> result{false};
  std::thread sleeper([&] { result = time_->SleepUnless(5000, [&] { return wake.load(); }); });
  ASSERT_TRUE(time_->WaitSleepers(1, kWaitMs));
  wake = true;
  sleeper.join();
  EXPECT_TRUE(result.load());
  EXPECT_EQ(1000, time_->NowUs());

  EXPECT_TRUE(time_->SleepUnless(5000, [] { return true; })) << "woken before it began";
  EXPECT_EQ(1, time_->Sleeps()) << "a sleep that never began is not counted";
  time_->RunFree();
  EXPECT_FALSE(time_->SleepUnless(5000, [] { return false; }));
  EXPECT_EQ(6000, time_->NowUs());
}

// The jump happens once, the first time the time moves forward onto or past its point, by a
// test's step or by a sleep; setting the time does not pass through it.
TEST_F(FakeTimeTest, JumpHappensOnceWhereTheTimePassesItsPoint) {
  struct Case {
    const char* name;
    int64_t at, to;
    bool by_sleep;
    std::vector<int64_t> steps;
    int64_t end;
  } cases[] = {
      {"short of it", 2500, 100, false, {1000, 499}, 2499},
      {"onto it", 2500, 100, false, {1500}, 100},
      {"past it", 2500, 100, true, {1000, 2000}, 100},
      {"once only", 2500, 100, true, {1500, 2400, 500}, 3000},
      {"forward", 1200, 9000, false, {300, 1}, 9001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    time_->Reset(1000, FakeTime::Mode::kRunsFree);
    time_->JumpAt(c.at, c.to);
    for (int64_t step : c.steps) {
      if (c.by_sleep)
        time_->Sleep(step);
      else
        time_->Advance(step);
    }
    EXPECT_EQ(c.end, time_->NowUs());
  }
  time_->Reset(1000, FakeTime::Mode::kRunsFree);
  time_->JumpAt(2500, 100);
  time_->Set(3000);
  time_->Advance(1);
  EXPECT_EQ(3001, time_->NowUs()) << "Set jumped over the point without taking the jump";
  time_->Reset(1000, FakeTime::Mode::kRunsFree);
  time_->Advance(5000);
  EXPECT_EQ(6000, time_->NowUs()) << "Reset drops an armed jump";
}

// The waits for sleepers give up at their bound, in real time.
TEST_F(FakeTimeTest, WaitsForSleepersEndAtTheirBound) {
  time_->Reset(0, FakeTime::Mode::kHeld);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(time_->WaitSleepers(1, 30));
  EXPECT_FALSE(time_->WaitSleeps(1, 30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

}  // namespace fake_time_test
}  // namespace pmtest
