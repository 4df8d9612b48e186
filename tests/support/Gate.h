// Holds a thread inside a call until the test lets it go, so that a test can act while the call
// is known to be in progress.
#ifndef TESTS_SUPPORT_GATE_H_
#define TESTS_SUPPORT_GATE_H_

#include <atomic>

#include "base/event.h"

namespace pmtest {

struct Gate {
  // |boundMs|: the longest a held thread waits, so that a failing test still ends.
  explicit Gate(int boundMs = 60000);
  // The held thread: says it is inside, waits for release, then says it returns.
  void Pass();
  talk_base::Event entered;
  talk_base::Event release;
  std::atomic<bool> returned{false};
  const int bound;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_GATE_H_
