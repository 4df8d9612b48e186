#include "common/PMSystemTick.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/FacilityManager.h"
#include "common/PMClockCalls.h"
#include "gtest/gtest.h"
#include "tests/support/time/FakeTick.h"

namespace pm_system_tick_test {

std::unique_ptr<PMSystemTick> NewPosixTick() {
  void* made =
      FacilityManager::GetFacilityManager()->CreateFacility(std::string(kPMSystemTickPosixName));
  return std::unique_ptr<PMSystemTick>(static_cast<PMSystemTick*>(made));
}

// The operating system's clocks as the test sets them, behind the clock seam. A sleep records
// its request and answers with the next scripted result (then 0: slept the whole time).
class FakeClocks {
 public:
  struct Sleep {
    int result;  // 0, or -1 with errno |error| and |remaining| written back
    int error;
    timespec remaining;
  };

  FakeClocks() {
    table_ = PMSystemClockCalls();
    table_.clock_gettime = &ClockGetTime;
    table_.gettimeofday = &GetTimeOfDay;
    table_.nanosleep = &NanoSleep;
    Current() = this;
    PMSetClockCalls(&table_);
  }
  ~FakeClocks() {
    PMSetClockCalls(nullptr);
    Current() = nullptr;
  }

  bool monotonic_fails = false;
  timespec monotonic = {0, 0};
  timeval wall = {0, 0};
  std::deque<Sleep> sleeps;
  std::vector<timespec> requests;

 private:
  static FakeClocks*& Current() {
    static FakeClocks* current = nullptr;
    return current;
  }
  static int ClockGetTime(clockid_t clock, timespec* now) {
    EXPECT_EQ(CLOCK_MONOTONIC, clock);
    if (Current()->monotonic_fails) {
      errno = EINVAL;
      return -1;
    }
    *now = Current()->monotonic;
    return 0;
  }
  static int GetTimeOfDay(timeval* now) {
    *now = Current()->wall;
    return 0;
  }
  static int NanoSleep(const timespec* request, timespec* remaining) {
    FakeClocks* c = Current();
    c->requests.push_back(*request);
    if (c->sleeps.empty())
      return 0;
    Sleep s = c->sleeps.front();
    c->sleeps.pop_front();
    if (s.result == 0)
      return 0;
    *remaining = s.remaining;
    errno = s.error;
    return -1;
  }

  PMClockCalls table_;
};

TEST(PMSystemTickTest, ProcessWideTickIsThePosixFacilityOfCategory27) {
  FacilityManager* fm = FacilityManager::GetFacilityManager();
  EXPECT_NE(nullptr, fm->GetFacilityFactory(kPMSystemTickPosixName));
  PMSystemTick* tick = PMGetSystemTick();
  ASSERT_NE(nullptr, tick);
  EXPECT_EQ(tick, PMGetSystemTick());
  EXPECT_NE(nullptr, dynamic_cast<PosixSystemTick*>(tick));
  // Category 27 creates a fresh one each time it is asked.
  std::unique_ptr<PMSystemTick> other(static_cast<PMSystemTick*>(fm->CreateFacility(27)));
  ASSERT_NE(nullptr, other.get());
  EXPECT_NE(tick, other.get());
}

TEST(PMSystemTickTest, FactoryServesOnlyItsName) {
  PosixSystemTickFactory* factory = static_cast<PosixSystemTickFactory*>(
      FacilityManager::GetFacilityManager()->GetFacilityFactory(kPMSystemTickPosixName));
  ASSERT_NE(nullptr, factory);
  EXPECT_EQ(nullptr, factory->CreateFacility("PM_SYSUtils_Tick"));
  EXPECT_EQ(nullptr, factory->CreateFacility(""));
}

// Milliseconds since Init from the monotonic clock: the sub-second part divides toward zero and
// the sum is cut to 32 bits.
TEST(PMSystemTickTest, TicksCountMillisecondsSinceInit) {
  struct Case {
    timespec start, now;
    uint32_t ticks;
  } cases[] = {
      {{100, 0}, {100, 0}, 0u},                 // right after Init
      {{100, 0}, {101, 500000000}, 1500u},      // 1.5 s later
      {{100, 0}, {100, 1999999}, 1u},           // 1.999999 ms: truncated
      {{5, 900000000}, {7, 100000000}, 1200u},  // the nanoseconds borrow from the seconds
      {{5, 900000000}, {5, 900999999}, 0u},     // less than a millisecond
      {{0, 0}, {4294967, 296000000}, 0u},       // 2^32 ms: the tick wraps to 0
      {{0, 0}, {4294967, 297000000}, 1u},       // and counts on from there
      {{10, 0}, {4294977, 295000000}, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    FakeClocks clocks;
    clocks.monotonic = c.start;
    std::unique_ptr<PMSystemTick> tick = NewPosixTick();
    ASSERT_NE(nullptr, tick.get());
    clocks.monotonic = c.now;
    EXPECT_EQ(c.ticks, tick->GetTicks()) << c.now.tv_sec << " s " << c.now.tv_nsec << " ns";
    EXPECT_EQ(1000000000, tick->GetPerformanceFrequency());
    EXPECT_EQ(static_cast<int64_t>(c.now.tv_sec) * 1000000000 + c.now.tv_nsec,
              tick->GetPerformanceCounter());
  }
}

// Without a monotonic clock the tick counts the wall clock from Init, in microseconds.
TEST(PMSystemTickTest, FallsBackToTheWallClock) {
  FakeClocks clocks;
  clocks.monotonic_fails = true;
  clocks.wall = {1700000000, 999000};
  std::unique_ptr<PMSystemTick> tick = NewPosixTick();
  EXPECT_EQ(0u, tick->GetTicks());
  // 1002.999 ms later: 2 s, and the microseconds' difference -997001 divided toward zero.
  clocks.wall = {1700000002, 1999};
  EXPECT_EQ(1003u, tick->GetTicks());
  EXPECT_EQ(1000000, tick->GetPerformanceFrequency());
  EXPECT_EQ(INT64_C(1700000002) * 1000000 + 1999, tick->GetPerformanceCounter());
}

// The whole time is asked for at once; a sleep cut short by a signal goes on with what was left,
// any other failure ends the delay.
TEST(PMSystemTickTest, DelayAsksForTheTimeAndSleepsOnAcrossSignals) {
  struct Case {
    unsigned int ms;
    std::vector<FakeClocks::Sleep> sleeps;
    std::vector<timespec> requests;
  } cases[] = {
      {0, {}, {{0, 0}}},  // returns at once: one sleep of nothing
      {1500, {}, {{1, 500000000}}},
      {1500,
       {{-1, EINTR, {1, 0}}, {-1, EINTR, {0, 300000000}}},
       {{1, 500000000}, {1, 0}, {0, 300000000}}},
      {2000, {{-1, EINVAL, {0, 0}}}, {{2, 0}}},  // not an interruption: ends early, unreported
  };
  for (const Case& c : cases) {
    FakeClocks clocks;
    clocks.sleeps.assign(c.sleeps.begin(), c.sleeps.end());
    std::unique_ptr<PMSystemTick> tick = NewPosixTick();
    tick->Delay(c.ms);
    ASSERT_EQ(c.requests.size(), clocks.requests.size()) << c.ms << " ms";
    for (size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(c.requests[i].tv_sec, clocks.requests[i].tv_sec) << c.ms << " ms, sleep " << i;
      EXPECT_EQ(c.requests[i].tv_nsec, clocks.requests[i].tv_nsec) << c.ms << " ms, sleep " << i;
    }
  }
}

// The real clock: ticks lie between two monotonic readings taken around Init and the read.
TEST(PMSystemTickTest, RealTicksFollowTheMonotonicClock) {
  auto monotonic_ms = [] {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  };
  int64_t before = monotonic_ms();
  std::unique_ptr<PMSystemTick> tick = NewPosixTick();
  int64_t after_init = monotonic_ms();
  ASSERT_NE(nullptr, tick.get());
  tick->Delay(150);
  int64_t before_read = monotonic_ms();
  uint32_t ticks = tick->GetTicks();
  int64_t after_read = monotonic_ms();
  // ±1 for the millisecond truncation on both sides.
  EXPECT_GE(static_cast<int64_t>(ticks), before_read - after_init - 1);
  EXPECT_LE(static_cast<int64_t>(ticks), after_read - before + 1);
  EXPECT_GE(ticks, 150u);
}

std::atomic<int> g_signals{0};
void CountSignal(int) {
  ++g_signals;
}

// Real signals that interrupt the real sleep do not shorten it. The seam only counts the
// interrupted sleeps; a delay that happened to see none (a starved signalling thread) is
// repeated, so the test never depends on how the threads were scheduled.
TEST(PMSystemTickTest, DelaySleepsOnAcrossRealSignals) {
  static std::atomic<int> interrupted{0};
  PMClockCalls counting = PMSystemClockCalls();
  counting.nanosleep = [](const timespec* request, timespec* remaining) {
    int r = PMSystemClockCalls().nanosleep(request, remaining);
    if (r != 0 && errno == EINTR)
      ++interrupted;
    return r;
  };
  PMSetClockCalls(&counting);
  std::unique_ptr<PMSystemTick> tick = NewPosixTick();

  struct sigaction sa = {};
  sa.sa_handler = CountSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: nanosleep returns EINTR
  struct sigaction old;
  ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));

  std::atomic<bool> done{false};
  pthread_t sleeper = pthread_self();
  std::thread pester([&] {
    struct timespec gap = {0, 20 * 1000000};
    while (!done) {
      pthread_kill(sleeper, SIGUSR1);
      nanosleep(&gap, nullptr);
    }
  });
  for (int round = 0; round < 100 && interrupted == 0; ++round) {
    const uint32_t start = tick->GetTicks();
    tick->Delay(300);
    EXPECT_GE(tick->GetTicks() - start, 300u) << "round " << round;
  }
  done = true;
  pester.join();
  sigaction(SIGUSR1, &old, nullptr);
  PMSetClockCalls(nullptr);
  EXPECT_GT(interrupted.load(), 0);
  EXPECT_GT(g_signals.load(), 0);
}

TEST(PMSystemTickTest, TickDifferenceSurvivesTheWrap) {
  struct Case {
    uint32_t a, b;
    int32_t diff;
  } cases[] = {
      {10u, 5u, 5},
      {5u, 10u, -5},
      {0x00000010u, 0xFFFFFFF0u, 0x20},  // a is after the wrap
      {0xFFFFFFF0u, 0x00000010u, -0x20},
      {0x7FFFFFFFu, 0u, 0x7FFFFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.diff, PMTickDiff(c.a, c.b)) << std::hex << c.a << " - " << c.b;
}

// ---- The settable process-wide source ---------------------------------------------------------

TEST(PMSystemTickSource, AnInstalledSourceStandsInForTheRegistrysUntilItsScopeEnds) {
  PMSystemTick* registry = PMGetSystemTick();
  ASSERT_NE(nullptr, dynamic_cast<PosixSystemTick*>(registry));
  {
    pmtest::ScopedFakeTick clock(5000);
    EXPECT_EQ(static_cast<PMSystemTick*>(clock.tick()), PMGetSystemTick());
    EXPECT_EQ(5000u, PMGetTicks());
    clock.Advance(20001);
    EXPECT_EQ(25001u, PMGetTicks());
    PMGetSystemTick()->Delay(1500);  // time passes at once
    EXPECT_EQ(26501u, PMGetTicks());
    {
      pmtest::ScopedFakeTick inner(7);  // the same clock, set anew
      EXPECT_EQ(7u, PMGetTicks());
    }
    EXPECT_EQ(static_cast<PMSystemTick*>(clock.tick()), PMGetSystemTick());
    clock.Set(0xFFFFFFF0u);
    clock.Advance(0x20);
    EXPECT_EQ(0x10u, PMGetTicks());  // wraps like the real tick
    EXPECT_EQ(0x20, PMTickDiff(PMGetTicks(), 0xFFFFFFF0u));
  }
  EXPECT_EQ(registry, PMGetSystemTick());
  EXPECT_EQ(nullptr, PMSetSystemTick(nullptr)) << "the registry's was back in place";
}

// Every pause of the system goes through the process-wide source: the manual clock moves on at
// once, the registry's sleeps through the clock seam.
TEST(PMSystemTickSource, PMDelayPausesOnTheProcessWideSource) {
  {
    pmtest::ScopedFakeTick clock(100);
    PMDelay(1500);
    EXPECT_EQ(1600u, PMGetTicks());
  }
  FakeClocks clocks;
  PMDelay(1500);
  ASSERT_EQ(1u, clocks.requests.size());
  EXPECT_EQ(1, clocks.requests[0].tv_sec);
  EXPECT_EQ(500000000, clocks.requests[0].tv_nsec);
}

// Readers on other threads see the clock move forward while the test moves it and while the
// source is swapped under them (the sanitizer build checks the rest).
TEST(PMSystemTickSource, AnyThreadMayReadWhileTheTestSetsIt) {
  std::atomic<bool> stop{false};
  std::atomic<int> backwards{0};
  std::vector<std::thread> readers;
  pmtest::ScopedFakeTick clock(0);
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      uint32_t last = 0;
      while (!stop) {
        const uint32_t now = pmtest::FakeTick::Instance()->Now();
        if (PMTickDiff(now, last) < 0)
          ++backwards;
        last = now;
        PMGetTicks();  // whichever source is in place
      }
    });
  }
  for (int i = 0; i < 10000; ++i) {
    clock.Advance(1);
    if (i % 100 == 0)
      PMSetSystemTick(PMSetSystemTick(nullptr));  // out and back in
  }
  stop = true;
  for (std::thread& t : readers)
    t.join();
  EXPECT_EQ(0, backwards.load());
  EXPECT_EQ(10000u, PMGetTicks());
}

}  // namespace pm_system_tick_test
