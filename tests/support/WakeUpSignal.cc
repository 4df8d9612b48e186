/*
 * Delegates waiting and waking to a null socket server and also sets the woken event on every
 * WakeUp, so a test can observe each one.
 */
#include "tests/support/WakeUpSignal.h"

namespace pmtest {

bool WakeUpSignal::Wait(int cms, bool process_io) {
  return inner_.Wait(cms, process_io);
}

void WakeUpSignal::WakeUp() {
  inner_.WakeUp();
  woken.Set();
}

}  // namespace pmtest
