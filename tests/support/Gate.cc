/*
 * Pass signals entry, then blocks until release or the bound ends.
 */
#include "tests/support/Gate.h"

namespace pmtest {

Gate::Gate(int boundMs) : entered(true, false), release(true, false), bound(boundMs) {}

void Gate::Pass() {
  entered.Set();
  release.Wait(bound);
  returned = true;
}

}  // namespace pmtest
