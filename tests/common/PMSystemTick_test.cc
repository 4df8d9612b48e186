#include "common/PMSystemTick.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/FacilityManager.h"
#include "gtest/gtest.h"

namespace {

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::unique_ptr<PMSystemTick> NewPosixTick() {
  void* made =
      FacilityManager::GetFacilityManager()->CreateFacility(std::string(kPMSystemTickPosixName));
  return std::unique_ptr<PMSystemTick>(static_cast<PMSystemTick*>(made));
}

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

TEST(PMSystemTickTest, TicksCountMillisecondsSinceInit) {
  int64_t before = MonotonicMs();
  std::unique_ptr<PMSystemTick> tick = NewPosixTick();
  int64_t after_init = MonotonicMs();
  ASSERT_NE(nullptr, tick.get());
  EXPECT_LE(tick->GetTicks(), 5u);
  tick->Delay(150);
  int64_t before_read = MonotonicMs();
  uint32_t ticks = tick->GetTicks();
  int64_t after_read = MonotonicMs();
  // Bounded by the clock read around Init and around GetTicks (±1 for the
  // millisecond truncation on both sides).
  EXPECT_GE(static_cast<int64_t>(ticks), before_read - after_init - 1);
  EXPECT_LE(static_cast<int64_t>(ticks), after_read - before + 1);
  EXPECT_GE(ticks, 150u);
}

TEST(PMSystemTickTest, PerformanceCounterIsTheMonotonicClockInNanoseconds) {
  std::unique_ptr<PMSystemTick> tick = NewPosixTick();
  EXPECT_EQ(1000000000, tick->GetPerformanceFrequency());
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  int64_t counter = tick->GetPerformanceCounter();
  clock_gettime(CLOCK_MONOTONIC, &b);
  EXPECT_GE(counter, static_cast<int64_t>(a.tv_sec) * 1000000000 + a.tv_nsec);
  EXPECT_LE(counter, static_cast<int64_t>(b.tv_sec) * 1000000000 + b.tv_nsec);
}

TEST(PMSystemTickTest, DelayZeroReturnsAtOnce) {
  int64_t start = MonotonicMs();
  PMGetSystemTick()->Delay(0);
  EXPECT_LT(MonotonicMs() - start, 50);
}

std::atomic<int> g_signals{0};
void CountSignal(int) {
  ++g_signals;
}

// Signals that interrupt the sleep do not shorten it.
TEST(PMSystemTickTest, DelaySleepsOnAcrossSignals) {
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
  int64_t start = MonotonicMs();
  PMGetSystemTick()->Delay(300);
  int64_t slept = MonotonicMs() - start;
  done = true;
  pester.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GE(slept, 300);
  EXPECT_GT(g_signals.load(), 2);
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

}  // namespace
