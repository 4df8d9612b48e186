// The one root under which the firmware finds its device files (/proc, /sys, /userdata, /etc,
// /dev and /tmp files), so that tests can run it in a temporary tree.
#ifndef COMMON_PMROOTPATH_H_
#define COMMON_PMROOTPATH_H_

#include <string>

// Any thread; never blocks. |path| (absolute) under the root named by the environment variable
// PM_ROOT, "/" when that is unset or empty: with PM_ROOT=/tmp/t, "/tmp/ifconfig_result" becomes
// "/tmp/t/tmp/ifconfig_result". The variable is read at each call; set it before the threads
// that read device files start.
std::string PMRootPath(const std::string& path);

#endif  // COMMON_PMROOTPATH_H_
