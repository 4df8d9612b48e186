/*
 * Maps the millisecond tick interface onto FakeTime's microseconds, widening to 64 bits before
 * multiplying by 1000 so that large tick values cannot overflow; the scope resets the time before
 * installing the tick, and at its end lets the clock run free before restoring the previous
 * source.
 */
#include "tests/support/time/FakeTick.h"

namespace pmtest {

FakeTick* FakeTick::Instance() {
  static FakeTick* const tick = new FakeTick();
  return tick;
}

void FakeTick::Delay(unsigned int milliseconds) {
  time()->Sleep(static_cast<int64_t>(milliseconds) * 1000);
}

void FakeTick::Set(uint32_t ms) {
  time()->Set(static_cast<int64_t>(ms) * 1000);
}

void FakeTick::Advance(uint32_t ms) {
  time()->Advance(static_cast<int64_t>(ms) * 1000);
}

ScopedFakeTick::ScopedFakeTick(uint32_t startMs, FakeTime::Mode mode) {
  FakeTime::Instance()->Reset(static_cast<int64_t>(startMs) * 1000, mode);
  previous_ = PMSetSystemTick(FakeTick::Instance());
}

ScopedFakeTick::~ScopedFakeTick() {
  FakeTime::Instance()->EndScope();
  PMSetSystemTick(previous_);
}

}  // namespace pmtest
