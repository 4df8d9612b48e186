// The states that features, controllers and pipeline stages report about themselves, through
// their status signals and to their owners. Owners act only on PMCOMPONENT_STATE_ENDED.
#ifndef RERIREZA_PMCOMPONENTSTATE_H_
#define RERIREZA_PMCOMPONENTSTATE_H_

enum : int {
  PMCOMPONENT_STATE_CREATED = 1000,  // made, not yet initialised
  PMCOMPONENT_STATE_INITIALISED = 1001,
  PMCOMPONENT_STATE_RUNNING = 1002,
  PMCOMPONENT_STATE_STOP_ASKED = 1003,  // a stop was asked; the worker has not yet stopped
  PMCOMPONENT_STATE_STOPPED = 1004,
  PMCOMPONENT_STATE_SUSPENDED = 1005,      // a feature whose streams are held
  PMCOMPONENT_STATE_WORKER_FAILED = 1006,  // a worker loop ended by itself after a failure
  PMCOMPONENT_STATE_ENDED = 1007,          // failed or ended: the owner tears the component down
};

#endif  // RERIREZA_PMCOMPONENTSTATE_H_
