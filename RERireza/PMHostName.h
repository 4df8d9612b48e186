// The device host name that the player keeps: the HostName of the player's bulletin board while
// one is published; before that, this unit holds a name of its own (a first one from the system
// at first use, replaced by whatever is set later), so that the command services work without a
// player.
#ifndef RERIREZA_PMHOSTNAME_H_
#define RERIREZA_PMHOSTNAME_H_

#include <string>

// Any thread; never blocks beyond a lock. A copy of the published board's host name; without a
// board, the name last set here, and before any is set, the system host name cut at its first
// dot, or "RERireza" when that cannot be read.
std::string PMGetHostName();

// Any thread; never blocks beyond a lock. Replaces the name (kept exactly as given): the
// published board's, or without a board this unit's own.
void PMSetHostName(const std::string& name);

#endif  // RERIREZA_PMHOSTNAME_H_
