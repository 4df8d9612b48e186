// The device host name that the player keeps. Until the player core owns it, this unit holds it:
// a first name from the system at first use, replaced by whatever is set later.
#ifndef RERIREZA_PMHOSTNAME_H_
#define RERIREZA_PMHOSTNAME_H_

#include <string>

// Any thread; never blocks. A copy of the name last set; before any is set, the system host
// name cut at its first dot, or "RERireza" when that cannot be read.
std::string PMGetHostName();

// Any thread; never blocks. Replaces the name (kept exactly as given).
void PMSetHostName(const std::string& name);

#endif  // RERIREZA_PMHOSTNAME_H_
