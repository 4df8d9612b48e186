/*
 * Stores and applies the Wi-Fi credentials. save_wifi_info replaces the credentials file
 * atomically under wifi_lock. SetWifiThread reads the file's first 127 bytes under the same lock,
 * and writes the default text when the file cannot be read. It then splits the text at the first
 * "[p]" into name and pass phrase and passes them to connect_wifi, which runs the supplicant
 * commands one after another.
 */
#include "capture-server/wifi.h"

#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "capture-server/atomic_file.h"
#include "capture-server/helper_programs.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"
#include "common/PMCommandRunner.h"
#include "common/PMRootPath.h"

namespace {

constexpr char kWifiInfoPath[] = "/userdata/wifiinfo.txt";
constexpr char kSupplicantConf[] = "/userdata/cfg/wpa_supplicant.conf";
constexpr mode_t kWifiInfoMode = 0600;
constexpr size_t kWifiInfoBytes = 127;
// Opening the file is tried this often, writing the default between tries.
constexpr int kOpenTries = 3;

// Joins the arguments with one space between them, only to build a log line; the runner still
// receives the separate arguments.
std::string joined(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv)
    line += (line.empty() ? "" : " ") + arg;
  return line;
}

}  // namespace

int connect_wifi(const char* ssid, const char* psk) {
  using quenlow::Helper;
  using quenlow::HelperPath;
  const std::string killall = HelperPath(Helper::kKillall);
  const std::string cli = HelperPath(Helper::kWpaCli);
  const std::vector<std::vector<std::string>> commands = {
      {killall, "-9", "wpa_supplicant"},
      {HelperPath(Helper::kWpaSupplicant), "-Dnl80211", "-c", PMRootPath(kSupplicantConf),
       "-iwlan0", "-B"},
      {cli, "-iwlan0", "add_network"},
      {cli, "-iwlan0", "set_network", "0", "ssid", std::string("\"") + ssid + "\""},
      {cli, "-iwlan0", "set_network", "0", "psk", std::string("\"") + psk + "\""},
      {cli, "-iwlan0", "select_network", "0"},
      {killall, "-9", "udhcpc"},
      {cli, "-iwlan0", "status"},
  };
  // The list always holds eight commands, so the result is the status of the last one, wpa_cli
  // status.
  int status = -1;
  for (size_t i = 0; i < commands.size(); ++i) {
    // Positions 3 and 4 are the ssid and psk commands, so reordering the list changes which
    // commands reach the log.
    if (i == 3 || i == 4)
      quenlow_log("cmd[%s]\n", joined(commands[i]).c_str());
    // Network 0 is configured whatever the earlier commands gave.
    status = PMCommandRunner::Get()->Run(commands[i]);
  }
  return status;
}

void save_wifi_info(const char* info, size_t length) {
  const std::string text(info, length);
  quenlow_log("info[%s] len:%d\n", text.c_str(), static_cast<int>(length));
  quenlow_log("%s  -- %d\n", "save_wifi_info", 3626);
  std::lock_guard<std::mutex> lock(wifi_lock);
  quenlow_log("%s  -- %d\n", "save_wifi_info", 3628);
  if (!quenlow::WriteFileAtomically(PMRootPath(kWifiInfoPath), text, kWifiInfoMode)) {
    quenlow_log("open %s fail\n", kWifiInfoPath);
    return;
  }
  quenlow_log("%s  -- %d\n", "save_wifi_info", 3640);
}

void SetWifiThread() {
  const std::string path = PMRootPath(kWifiInfoPath);
  std::string text;
  {
    std::unique_lock<std::mutex> lock(wifi_lock);
    bool loaded = quenlow::ReadFilePrefix(path, kWifiInfoBytes, &text);
    // Each failed read writes the default and reads again. After three writes whose reread still
    // fails, the thread returns, so the file is read at most four times. A failed write returns at
    // once.
    for (int tries = 0; !loaded; ++tries) {
      quenlow_log("can not find %s, exit the %s thread", kWifiInfoPath, "SetWifiThread");
      if (tries == kOpenTries ||
          !quenlow::WriteFileAtomically(path, kDefaultWifiInfo, kWifiInfoMode)) {
        quenlow_log("create %s fail\n", kWifiInfoPath);
        return;
      }
      // Dropping and retaking wifi_lock lets a save_wifi_info that is already waiting replace the
      // default before the reread.
      lock.unlock();
      lock.lock();
      loaded = quenlow::ReadFilePrefix(path, kWifiInfoBytes, &text);
    }
  }
  // The text ends at its first NUL, as the stored C string did.
  text.resize(strnlen(text.c_str(), text.size()));
  // Only the first "[p]" splits the text: "home[p]a[p]b" gives the name "home" and the pass phrase
  // "a[p]b". Text without the marker configures nothing.
  const size_t mark = text.find("[p]");
  if (mark == std::string::npos)
    return;
  const std::string ssid = text.substr(0, mark);
  const std::string psk = text.substr(mark + 3);
  quenlow_log("ssid[%s] psk[%s]\n", ssid.c_str(), psk.c_str());
  connect_wifi(ssid.c_str(), psk.c_str());
  quenlow_log("SetWifiThread Out");
}
