// The call tracker lives in common/ now; this name stays until DataService.h and
// CommandManager_Job.h include it from there.
#ifndef RERIREZA_PMCALLTRACKER_H_
#define RERIREZA_PMCALLTRACKER_H_

#include "common/PMCallTracker.h"

#endif  // RERIREZA_PMCALLTRACKER_H_
