// The alarm that bounds a stream-mode transaction begun by the peer on the multi-mode controller:
// the conference service's one-shot alarm, under the controller's own name. Armed by Start, it
// emits SignalTimeOut (carrying itself) once, on its own thread, when the time-out passes before
// Stop; Stop coming first suppresses it.
//
// Threads: made, started, stopped and deleted on the controller's thread (under its transaction
// lock), or deleted by the controller's destructor; the signal is emitted on the alarm's thread,
// so its slot must only post.
#ifndef SESSION_CONTROL_MULTIMODECONTROLLER_TRANSACTIONALARM_H_
#define SESSION_CONTROL_MULTIMODECONTROLLER_TRANSACTIONALARM_H_

#include "session-control/ConferenceControl/CSTransactionAlarm.h"

class TransactionAlarm : public CSTransactionAlarm {
 public:
  // |timeOut| in milliseconds.
  explicit TransactionAlarm(int timeOut) : CSTransactionAlarm(timeOut) {}
};

#endif  // SESSION_CONTROL_MULTIMODECONTROLLER_TRANSACTIONALARM_H_
