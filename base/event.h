// A settable event for waiting across threads.

#ifndef BASE_EVENT_H_
#define BASE_EVENT_H_

#include <pthread.h>

#include "base/basictypes.h"

namespace talk_base {

// Any thread may Set, Reset and Wait. A manual-reset event stays signalled
// until Reset(); an auto-reset event lets exactly one waiter through per
// Set() and is unsignalled again afterwards. Time-outs use the monotonic
// clock, so changing the wall clock does not stretch or cut a wait.
class Event {
 public:
  Event(bool manual_reset, bool initially_signaled);
  ~Event();

  // Never blocks (beyond the internal lock). Wakes the waiters.
  void Set();
  // Never blocks (beyond the internal lock).
  void Reset();
  // Blocks the calling thread until the event is signalled or `cms`
  // milliseconds have passed (-1: no limit; 0: just tests). Returns false on
  // time-out. An auto-reset event is reset by a successful wait.
  bool Wait(int cms);

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  const bool manual_reset_;
  bool signaled_;  // guarded by mutex_
  DISALLOW_COPY_AND_ASSIGN(Event);
};

}  // namespace talk_base

#endif  // BASE_EVENT_H_
