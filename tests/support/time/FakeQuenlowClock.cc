/*
 * Installs the process's fake time as quenlow's clock for this object's life, putting the previous
 * clock back before the time's scope ends.
 */
#include "tests/support/time/FakeQuenlowClock.h"

#include <poll.h>

namespace pmtest {

FakeQuenlowClock::FakeQuenlowClock(int64_t startUs, FakeTime::Mode mode) {
  time()->Reset(startUs, mode);
  previous_ = quenlow::InstallClock(this);
}

FakeQuenlowClock::~FakeQuenlowClock() {
  quenlow::InstallClock(previous_);
  time()->EndScope();
}

bool FakeQuenlowClock::WaitUs(int64_t us, int wakeFd) {
  if (wakeFd < 0) {
    SleepUs(us);
    return false;
  }
  return time()->SleepUnless(us, [wakeFd] {
    // A timeout of 0 makes poll a readiness check that never blocks.
    pollfd p = {wakeFd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  });
}

}  // namespace pmtest
