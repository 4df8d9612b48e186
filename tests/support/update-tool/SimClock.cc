/*
 * Publishes the live clock in a global so the captureless lambdas in its time-seam table can reach
 * it. The library's Sleep adds to the sleep total and count, then moves the tick like Advance. The
 * pointer is set before the table is installed and cleared only after the old table is back.
 */
#include "tests/support/update-tool/SimClock.h"

namespace sim {

namespace {
std::atomic<SimClock*> g_clock{nullptr};
}  // namespace

SimClock::SimClock(DWORD start) : now_(start) {
  table_.Sleep = [](DWORD ms) {
    SimClock* c = g_clock.load();
    c->slept_ += ms;
    ++c->sleeps_;
    c->Advance(ms);
  };
  table_.TickCount = []() -> DWORD { return g_clock.load()->Now(); };
  g_clock.store(this);
  old_ = w32::TimeSeam().Install(&table_);
}

SimClock::~SimClock() {
  w32::TimeSeam().Install(old_);
  g_clock.store(nullptr);
}

void SimClock::Advance(DWORD ms) {
  // Example: tick 1000, `at` 1030, Advance(50): 1030 − 1000 = 30 ≤ 50, so the tick becomes `to`.
  // The exchange lets only one of several concurrent callers make the jump.
  DWORD before = now_.fetch_add(ms);
  // Reached `at` during this step (modulo 2^32).
  if (jump_armed_.load() && jump_at_.load() - before <= ms && jump_armed_.exchange(false))
    now_.store(jump_to_.load());
}

void SimClock::JumpAt(DWORD at, DWORD to) {
  jump_at_.store(at);
  jump_to_.store(to);
  jump_armed_.store(true);
}

SimClock* SimClock::Active() {
  return g_clock.load();
}

void SimClock::AdvanceActive(DWORD ms) {
  if (SimClock* c = g_clock.load())
    c->Advance(ms);
}

}  // namespace sim
