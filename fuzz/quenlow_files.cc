// The capture server's stored files through their loaders: the input is split at its first two
// 0xFF bytes into the content of ipinfo.txt, server_mac.txt and wifiinfo.txt, which are written to
// a temporary device root and loaded by init_server_data and SetWifiThread, whose Wi-Fi commands go
// to a recording runner. Checked on every input: the buffers hold only what their filters allow, at
// most 127 bytes, zeros after; Wi-Fi is configured exactly when the file holds "[p]", with the
// eight commands and the name and pass phrase each one argument in double quotes.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "capture-server/helper_programs.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_reset.h"
#include "capture-server/quenlow_state.h"
#include "capture-server/server_address.h"
#include "capture-server/wifi.h"
#include "tests/support/RecordingRunner.h"

namespace {

void Check(bool ok) {
  if (!ok)
    std::abort();
}

void Write(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void CheckBuffer(const char* buffer, const char* allowed) {
  const size_t length = strnlen(buffer, kAddressBufSize);
  Check(length <= kAddressBufSize - 1);
  for (size_t i = 0; i < length; ++i)
    Check(strchr(allowed, buffer[i]) != nullptr);
  for (size_t i = length; i < kAddressBufSize; ++i)
    Check(buffer[i] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    quenlow::SetLogSink([](const std::string&) {});
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quenlow_filesXXXXXX";
    Check(mkdtemp(&pattern[0]) != nullptr);
    setenv("PM_ROOT", pattern.c_str(), 1);
    Check(mkdir((pattern + "/userdata").c_str(), 0700) == 0);
    quenlow::SetHelperFolder("/h");
    return pattern;
  }();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t first = input.find('\xff');
  const size_t second = first == std::string::npos ? first : input.find('\xff', first + 1);
  const std::string ip = input.substr(0, first);
  const std::string mac =
      first == std::string::npos ? "" : input.substr(first + 1, second - first - 1);
  const std::string wifi = second == std::string::npos ? "" : input.substr(second + 1);
  Write(root + "/userdata/ipinfo.txt", ip);
  Write(root + "/userdata/server_mac.txt", mac);
  Write(root + "/userdata/wifiinfo.txt", wifi);
  reset_quenlow_state();
  init_server_data();
  {
    std::lock_guard<std::mutex> lock(ip_lock);
    CheckBuffer(SERVERIP_buf, "0123456789.");
  }
  {
    std::lock_guard<std::mutex> lock(mac_lock);
    CheckBuffer(SERVERMAC_buf, ":0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  }
  pmtest::RecordingRunner runner;
  runner.end_at_once = true;
  SetWifiThread();
  const std::string stored = wifi.substr(0, 127);
  const bool configures = std::string(stored.c_str()).find("[p]") != std::string::npos;
  const std::vector<std::string> started = runner.started();
  Check(started.size() == (configures ? 8u : 0u));
  for (size_t n = 3; n < 5 && configures; ++n) {
    const auto program = runner.program(n);
    Check(program && program->argv.size() == 6);
    const std::string& value = program->argv[5];
    Check(value.size() >= 2 && value.front() == '"' && value.back() == '"');
  }
  return 0;
}
