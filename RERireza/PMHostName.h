// The device host name that the player keeps (the HostName of the player's bulletin board), and
// how the device's first name is read at start-up.
#ifndef RERIREZA_PMHOSTNAME_H_
#define RERIREZA_PMHOSTNAME_H_

#include <cstddef>
#include <string>

// Any thread; never blocks beyond the board's lock. A copy of the published board's host name;
// while no player exists, the name the device would start with (PMDeviceHostName), read at each
// call.
std::string PMGetHostName();

// How the system's host name is asked for: gethostname's shape. 0 on success.
typedef int (*PMHostNameCall)(char* name, size_t length);

// Caller's thread; blocks only to read the file. The device's start-up host name: the first line
// of the file |ifconfig_result| when it can be opened (at most 63 characters, without its line
// break; an empty file gives an empty name); otherwise what |call| answers (at most 63
// characters) cut at its first "."; "RERireza" when |call| fails or answers nothing.
std::string PMReadDeviceHostName(const std::string& ifconfig_result, PMHostNameCall call);

// Caller's thread; blocks only to read the file. The device's start-up host name as the player
// takes it: PMReadDeviceHostName of the rooted "/tmp/ifconfig_result" and the system's host name.
std::string PMDeviceHostName();

#endif  // RERIREZA_PMHOSTNAME_H_
