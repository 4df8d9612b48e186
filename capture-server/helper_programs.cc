/*
 * Maps each Helper to an executable path from a fixed table. A folder set at run time, guarded by
 * a mutex, can redirect every entry.
 */
#include "capture-server/helper_programs.h"

#include <mutex>

namespace quenlow {
namespace {

struct Entry {
  Helper helper;
  const char* name;
  const char* path;  // on the device
};

const Entry kHelpers[] = {
    {Helper::kKillall, "killall", "/usr/bin/killall"},
    {Helper::kWpaSupplicant, "wpa_supplicant", "/usr/sbin/wpa_supplicant"},
    {Helper::kWpaCli, "wpa_cli", "/usr/sbin/wpa_cli"},
    {Helper::kBusybox, "busybox", "/bin/busybox"},
    {Helper::kReboot, "reboot", "/sbin/reboot"},
};

std::mutex folder_lock;  // guards folder
std::string folder;

}  // namespace

std::string HelperPath(Helper helper) {
  std::string in;
  {
    std::lock_guard<std::mutex> lock(folder_lock);
    in = folder;
  }
  // The folder is copied under the lock, so the lookup runs unlocked. Example: folder "/tmp/h"
  // makes kWpaCli "/tmp/h/wpa_cli".
  for (const Entry& entry : kHelpers) {
    if (entry.helper == helper)
      return in.empty() ? entry.path : in + "/" + entry.name;
  }
  // A Helper value with no table entry yields an empty string.
  return "";
}

void SetHelperFolder(const std::string& new_folder) {
  std::lock_guard<std::mutex> lock(folder_lock);
  folder = new_folder;
}

}  // namespace quenlow
