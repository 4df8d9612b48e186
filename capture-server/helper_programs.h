// The programs the capture server starts, by absolute path from one table: the command runner
// searches no PATH, and tests and runs on this PC point the whole table at a folder of stand-in
// scripts, so that no real Wi-Fi program and no reboot is ever run there.
#ifndef CAPTURE_SERVER_HELPER_PROGRAMS_H_
#define CAPTURE_SERVER_HELPER_PROGRAMS_H_

#include <string>

namespace quenlow {

enum class Helper {
  kKillall,
  kWpaSupplicant,
  kWpaCli,
  kBusybox,
  kReboot,
};

// Any thread. The absolute path of |helper|: the device's own, or <folder>/<name> after
// SetHelperFolder.
std::string HelperPath(Helper helper);

// Any thread, before the threads that start programs run. Every helper is then taken from
// |folder| by its plain name (killall, wpa_supplicant, wpa_cli, busybox, reboot); an empty
// folder puts the device's paths back.
void SetHelperFolder(const std::string& folder);

}  // namespace quenlow

#endif  // CAPTURE_SERVER_HELPER_PROGRAMS_H_
