// The seam between the system tick and the operating system's clocks: the
// POSIX tick reads and sleeps through one table of function pointers, so tests
// can feed it chosen clock readings and interrupted sleeps while the real code
// runs.

#ifndef COMMON_PMCLOCKCALLS_H_
#define COMMON_PMCLOCKCALLS_H_

#include <sys/time.h>
#include <time.h>

struct PMClockCalls {
  int (*clock_gettime)(clockid_t clock, timespec* now);
  int (*gettimeofday)(timeval* now);
  int (*nanosleep)(const timespec* request, timespec* remaining);
};

// The system's own calls. Any thread.
const PMClockCalls& PMSystemClockCalls();

// The table in use. Any thread; never blocks.
const PMClockCalls& PMClkCalls();

// Test set-up, before the tick under test is made: installs `calls` (not
// owned; must outlive its use), or the system's calls again with NULL. A table
// may forward to PMSystemClockCalls() for the calls it does not change.
void PMSetClockCalls(const PMClockCalls* calls);

#endif  // COMMON_PMCLOCKCALLS_H_
